# The module's bitmap of each sample picture, through spihost from the file,
# from memory, and from the last of repeated decodes, must equal trnconv's BMP
# of it byte for byte.
# cmake -DTRNCONV=... -DWINE=wine -DSPIHOST=spihost.exe -DMODULE=zidiz.spi
#       -DSAMPLES=dir -DWORK=dir -P compare_with_trnconv.cmake

file(GLOB samples "${SAMPLES}/*.trn")
list(SORT samples)
if(NOT samples)
  message(FATAL_ERROR "no sample pictures (*.trn) in ${SAMPLES}")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
endfunction()

set(mismatches "")
foreach(sample IN LISTS samples)
  get_filename_component(name "${sample}" NAME_WE)
  set(reference "${WORK}/${name}.trnconv.bmp")
  run("${TRNCONV}" "${sample}" "${reference}")
  foreach(way file memory repeated)
    set(output "${WORK}/${name}.${way}.bmp")
    set(options "")
    if(way STREQUAL "memory")
      set(options --memory)
    elseif(way STREQUAL "repeated")
      set(options --repeat 3)
    endif()
    run(${WINE} "${SPIHOST}" "${MODULE}" convert "${sample}" "${output}" ${options})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${reference}" "${output}" RESULT_VARIABLE differ)
    if(differ)
      list(APPEND mismatches "${name} (${way})")
    endif()
  endforeach()
endforeach()

list(LENGTH samples count)
if(mismatches)
  message(FATAL_ERROR "the module's bitmap differs from trnconv's for: ${mismatches}\n(outputs in ${WORK})")
endif()
message(STATUS "${count} samples: the module's bitmaps equal trnconv's, from files, from memory and repeated")
