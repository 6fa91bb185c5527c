# The codec registered with regsvr32 as a user would, found by WIC, then
# unregistered with regsvr32 /u: WIC no longer finds it and HKLM\Software is
# as it was, a value of another program's under .trn included.
# cmake -DWINE=wine -DTESTS=zidiz_wic_tests.exe -DCODEC=zidiz-wic.dll
#       -DPICTURE=file.trn -DWORK=dir -P check_registration.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out
    WORKING_DIRECTORY "${WORK}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}): ${ARGN}\n${out}")
  endif()
endfunction()

# HKLM\Software as UTF-8 text, in WORK/NAME.txt.
function(export_registry name)
  run("reg export" ${WINE} reg export "HKLM\\Software" "${WORK}/${name}.reg" /y)
  run("iconv" iconv -f UTF-16LE -t UTF-8 "${WORK}/${name}.reg" -o "${WORK}/${name}.txt")
endfunction()

set(foreign_key "HKLM\\Software\\Classes\\.trn")
# What a run that stopped half-way left behind goes first.
execute_process(COMMAND ${WINE} regsvr32 /u /s "${CODEC}" OUTPUT_QUIET ERROR_QUIET)
run("marking .trn as another program's" ${WINE} reg add "${foreign_key}" /ve /d OtherViewer.trn /f)
export_registry(before)

run("regsvr32" ${WINE} regsvr32 /s "${CODEC}")
run("the registered codec's tests" ${WINE} "${TESTS}" "--codec=${CODEC}" "--registered=${PICTURE}"
  --gtest_filter=Registered.*)
run("regsvr32 /u" ${WINE} regsvr32 /u /s "${CODEC}")
run("the unregistered codec's tests" ${WINE} "${TESTS}" "--codec=${CODEC}" "--registered=${PICTURE}"
  --gtest_filter=Unregistered.*)

export_registry(after)
run("removing the other program's value" ${WINE} reg delete "${foreign_key}" /f)
execute_process(COMMAND diff -u "${WORK}/before.txt" "${WORK}/after.txt" RESULT_VARIABLE differ OUTPUT_VARIABLE difference)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the registry differs after regsvr32 /u:\n${difference}")
endif()
message(STATUS "registered, found by WIC, unregistered: HKLM\\Software as before")
