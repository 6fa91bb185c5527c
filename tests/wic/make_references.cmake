# The pictures of the codec's comparison and trnconv's decode of each: in
# WORK, NAME.trn with NAME.bmp, or NAME.failed holding what trnconv printed.
# The generated pictures come from the test program itself, under wine.
# cmake -DWINE=wine -DTESTS=zidiz_wic_tests.exe -DTRNCONV=... -DSAMPLES=dir
#       -DREGRESSIONS=dir -DWORK=dir -P make_references.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND ${WINE} "${TESTS}" "--write-pictures=${WORK}" RESULT_VARIABLE result ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "writing the generated pictures failed (${result}): ${out}")
endif()

file(GLOB samples "${SAMPLES}/*.trn")
file(GLOB regressions "${REGRESSIONS}/*.trn")
foreach(picture IN LISTS samples regressions)
  # A fixture about a refused allocation decodes, given the memory, to a
  # plane of a gigabyte: of no use here, and too large to write out.
  string(REGEX REPLACE "\\.trn$" ".expected" expected "${picture}")
  if(EXISTS "${expected}")
    file(READ "${expected}" verdict)
    if(verdict MATCHES "status=outOfMemory")
      continue()
    endif()
  endif()
  file(COPY "${picture}" DESTINATION "${WORK}")
endforeach()

file(GLOB pictures "${WORK}/*.trn")
list(LENGTH pictures count)
set(failed 0)
foreach(picture IN LISTS pictures)
  string(REGEX REPLACE "\\.trn$" "" base "${picture}")
  execute_process(COMMAND "${TRNCONV}" "${picture}" "${base}.bmp" RESULT_VARIABLE result ERROR_VARIABLE out OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    file(REMOVE "${base}.bmp")
    file(WRITE "${base}.failed" "${out}")
    math(EXPR failed "${failed} + 1")
  endif()
endforeach()
message(STATUS "${count} pictures in ${WORK}; trnconv refused ${failed} of them")
