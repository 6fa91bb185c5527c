# spihost's own lines: --help and --version on standard output with exit 0,
# usage errors in the tools' one style with exit 2, and a plug-in that cannot
# be loaded named with the reason in words next to the Windows error number,
# exit 1.
# cmake -DWINE=wine -DSPIHOST=spihost.exe -DVERSION=1.1.0 -DWORK=dir
#       -DFOREIGN_MODULE=a-module-of-the-other-architecture.dll
#       -DFOREIGN_REASON="a 64-bit plug-in needs the 64-bit host" -P check_spihost_messages.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/a-directory.spi")
file(WRITE "${WORK}/text.spi" "not a module\n")

set(failures "")
# case(NAME EXIT STDOUT_REGEX STDERR_REGEX ARGS...): an empty regex means nothing may be printed there.
function(case name exit outRegex errRegex)
  execute_process(COMMAND ${WINE} "${SPIHOST}" ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(wrong "")
  if(NOT result STREQUAL "${exit}")
    string(APPEND wrong " exit ${result}, not ${exit};")
  endif()
  foreach(stream out err)
    set(regex "${${stream}Regex}")
    if((regex STREQUAL "" AND NOT "${${stream}}" STREQUAL "") OR (NOT regex STREQUAL "" AND NOT "${${stream}}" MATCHES "${regex}"))
      string(APPEND wrong " std${stream} [${${stream}}] does not match [${regex}];")
    endif()
  endforeach()
  if(wrong)
    set(failures "${failures}\n${name}:${wrong}" PARENT_SCOPE)
  endif()
endfunction()

case(help 0 "^usage: spihost PLUGIN about\r?\n.*spihost --help \\| --version\r?\n" "" --help)
case(version 0 "^spihost ${VERSION}\r?\n$" "" --version)
# usage(NAME COMPLAINT ARGS...): COMPLAINT is a regex of the line after "spihost: ".
function(usage name complaint)
  case(${name} 2 "" "^spihost: ${complaint}\r?\nTry 'spihost --help'\\.\r?\n$" ${ARGN})
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
usage(no_command "give a PLUGIN and a command" "${WORK}/missing.spi")
usage(unknown_command "unknown command bogus" "${WORK}/missing.spi" bogus)
usage(about_file "about takes no FILE" "${WORK}/missing.spi" about x.trn)
usage(check_two "check takes one FILE" "${WORK}/missing.spi" check x.trn y.trn)
usage(info_none "info takes one FILE" "${WORK}/missing.spi" info)
usage(convert_one "convert takes a FILE and an OUT\\.bmp" "${WORK}/missing.spi" convert x.trn)
usage(unknown_option "unknown option --fast" "${WORK}/missing.spi" info x.trn --fast)
usage(offset_word "--offset takes a byte offset from 0 to [0-9]+, not 'ten'"
  "${WORK}/missing.spi" info x.trn --offset ten)
usage(offset_negative "--offset takes a byte offset from 0 to [0-9]+, not '-1'"
  "${WORK}/missing.spi" info x.trn --offset=-1)
usage(offset_missing "--offset needs a byte offset from 0 to [0-9]+" "${WORK}/missing.spi" info x.trn --offset)
usage(repeat_zero "--repeat takes a count from 1 to 1000000, not '0'"
  "${WORK}/missing.spi" convert x.trn x.bmp --repeat 0)
usage(repeat_info "--repeat goes with convert" "${WORK}/missing.spi" info x.trn --repeat 2)
usage(memory_check "--offset and --memory go with info and convert" "${WORK}/missing.spi" check x.trn --memory)
case(missing 1 "" "^spihost: cannot load [^\r\n]*missing\\.spi: not found \\(error [0-9]+\\)\r?\n$"
  "${WORK}/missing.spi" about)
case(directory 1 "" "^spihost: cannot load [^\r\n]*a-directory\\.spi: is a directory \\(error [0-9]+\\)\r?\n$"
  "${WORK}/a-directory.spi" about)
case(text 1 "" "^spihost: cannot load [^\r\n]*text\\.spi: not a Windows module \\(error [0-9]+\\)\r?\n$"
  "${WORK}/text.spi" about)
case(foreign 1 ""
  "^spihost: cannot load [^\r\n]*: not a module for this architecture: ${FOREIGN_REASON} \\(error 193\\)\r?\n$"
  "${FOREIGN_MODULE}" about)

if(failures)
  message(FATAL_ERROR "spihost's messages:${failures}")
endif()
