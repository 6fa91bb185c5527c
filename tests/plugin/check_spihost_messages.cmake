# spihost's own lines: --help and --version on standard output with exit 0,
# and a plug-in that cannot be loaded named with the reason in words next to
# the Windows error number, exit 1.
# cmake -DWINE=wine -DSPIHOST=spihost.exe -DVERSION=1.0.0 -DWORK=dir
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
