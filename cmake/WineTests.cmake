# Tests of the cross build run under wine (the toolchain's emulator), in a
# prefix of their own inside the build tree so no user prefix is touched.
#
# Every test added with zidiz_add_windows_test needs the fixture wine_session:
# its setup creates the prefix when it does not exist yet (10 to 45 s the first
# time) and starts a wine server that stays up until the fixture's cleanup
# stops it, so the tests pay no server and system process start-up each.
# Tests that show windows also need an X display; run the tests as
#   xvfb-run -a ctest --test-dir BUILD
#
# Included from the top-level CMakeLists; also run as a script by the
# fixture's tests: cmake -DACTION=start|stop|display [-D...] -P WineTests.cmake.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(ACTION STREQUAL "start")
    set(prefix "$ENV{WINEPREFIX}")
    if(prefix STREQUAL "")
      message(FATAL_ERROR "WINEPREFIX is not set")
    endif()
    # The server wants its prefix to exist; wine fills an empty one itself.
    file(MAKE_DIRECTORY "${prefix}")
    # Persistent until stopped; its output must not hold this test's pipes.
    execute_process(COMMAND "${WINESERVER}" -p
      INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
    if(NOT EXISTS "${prefix}/system.reg")
      message(STATUS "creating the wine prefix ${prefix}")
    endif()
    # Creates or updates the prefix and starts its system processes, once.
    execute_process(COMMAND "${WINEBOOT}"
      INPUT_FILE /dev/null OUTPUT_FILE "${prefix}.log" ERROR_FILE "${prefix}.log"
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "wineboot failed (${result}); see ${prefix}.log")
    endif()
    # Drive N: reports itself as a network drive, for the files a test wants
    # copied rather than mapped; it is a folder of the prefix.
    set(network_drive "${prefix}/dosdevices/n:")
    execute_process(COMMAND "${WINE}" reg query "HKLM\\Software\\Wine\\Drives" /v n: /reg:64
      INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE drive_unset)
    if(drive_unset OR NOT EXISTS "${network_drive}")
      set(new_drive TRUE)
      file(MAKE_DIRECTORY "${prefix}/network-drive")
      file(CREATE_LINK ../network-drive "${network_drive}" SYMBOLIC)
    endif()
    # Windows the window manager does not manage: with none running (Xvfb),
    # wine would otherwise wait 2 s for each closed window to be withdrawn.
    # And no crash dialog: a crashing test must end, not wait for a click.
    # And drive N: a network drive.
    foreach(setting
        "HKCU\\Software\\Wine\\X11 Driver;Managed;REG_SZ;N"
        "HKCU\\Software\\Wine\\WineDbg;ShowCrashDialog;REG_DWORD;0"
        "HKLM\\Software\\Wine\\Drives;n:;REG_SZ;network")
      list(GET setting 0 key)
      list(GET setting 1 value)
      list(GET setting 2 type)
      list(GET setting 3 data)
      # The 64-bit view, which a 64-bit prefix's system processes read; a
      # 32-bit prefix has only the one.
      execute_process(COMMAND "${WINE}" reg add "${key}" /v ${value} /t ${type} /d ${data} /f /reg:64
        INPUT_FILE /dev/null OUTPUT_FILE "${prefix}.log" ERROR_FILE "${prefix}.log"
        RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "setting ${key}\\${value} in the wine prefix failed (${result}); see ${prefix}.log")
      endif()
    endforeach()
    if(new_drive)
      # Drives and their types are read when the system processes start: a
      # new one needs them started again.
      foreach(step "${WINESERVER};-k" "${WINESERVER};-w" "${WINESERVER};-p" "${WINEBOOT}")
        execute_process(COMMAND ${step}
          INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
      endforeach()
    endif()
  elseif(ACTION STREQUAL "stop")
    # Only the server of this prefix (WINEPREFIX) is stopped.
    execute_process(COMMAND "${WINESERVER}" -k
      INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
  elseif(ACTION STREQUAL "display")
    if("$ENV{DISPLAY}" STREQUAL "")
      message(FATAL_ERROR "these tests show windows and need an X display: run them as `xvfb-run -a ctest ...`")
    endif()
  else()
    message(FATAL_ERROR "unknown ACTION '${ACTION}'")
  endif()
  return()
endif()

set(ZIDIZ_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "wine prefix for the cross-built tests")
find_program(ZIDIZ_WINESERVER wineserver REQUIRED)
find_program(ZIDIZ_WINEBOOT wineboot REQUIRED)
# mscoree and mshtml off: a fresh prefix would otherwise offer to install
# Mono and Gecko in dialogs nobody answers.
# A 64-bit build's tests need a prefix that runs 64-bit programs; one made by
# the 32-bit loader alone cannot.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_zidiz_wine_arch win64)
else()
  set(_zidiz_wine_arch win32)
endif()
set(ZIDIZ_WINE_ENVIRONMENT
  "WINEPREFIX=${ZIDIZ_WINEPREFIX}" "WINEARCH=${_zidiz_wine_arch}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")

set(_zidiz_wine_script "${CMAKE_CURRENT_LIST_FILE}")
add_test(NAME wine_session_start COMMAND ${CMAKE_COMMAND}
  -DACTION=start -DWINESERVER=${ZIDIZ_WINESERVER} -DWINEBOOT=${ZIDIZ_WINEBOOT}
  "-DWINE=${CMAKE_CROSSCOMPILING_EMULATOR}" -P ${_zidiz_wine_script})
add_test(NAME wine_session_stop COMMAND ${CMAKE_COMMAND}
  -DACTION=stop -DWINESERVER=${ZIDIZ_WINESERVER} -P ${_zidiz_wine_script})
add_test(NAME wine_display COMMAND ${CMAKE_COMMAND} -DACTION=display -P ${_zidiz_wine_script})
set_tests_properties(wine_session_start PROPERTIES
  FIXTURES_SETUP wine_session ENVIRONMENT "${ZIDIZ_WINE_ENVIRONMENT}" TIMEOUT 300)
set_tests_properties(wine_session_stop PROPERTIES
  FIXTURES_CLEANUP wine_session ENVIRONMENT "${ZIDIZ_WINE_ENVIRONMENT}" TIMEOUT 60)
set_tests_properties(wine_display PROPERTIES FIXTURES_SETUP wine_display TIMEOUT 10)

# zidiz_add_windows_test(name command args...): a test that runs under wine in
# the session above. A cross-built program given as its target name or as
# $<TARGET_FILE:target> runs through the emulator; any other command (a CMake
# script that calls wine itself, say) runs as it is, with the same environment.
function(zidiz_add_windows_test name command)
  if(command MATCHES "^\\$<TARGET_FILE:([^>]+)>$" AND TARGET "${CMAKE_MATCH_1}")
    set(command "${CMAKE_MATCH_1}")
  endif()
  add_test(NAME ${name} COMMAND ${command} ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ZIDIZ_WINE_ENVIRONMENT}" TIMEOUT 120)
  set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED wine_session)
endfunction()

# For a test added above that shows windows (message boxes).
function(zidiz_windows_test_needs_display name)
  set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED wine_display)
endfunction()
