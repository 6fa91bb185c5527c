# Tests of the cross build run under wine (the toolchain's emulator), in a
# prefix of their own inside the build tree so no user prefix is touched.
set(ZIDIZ_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "wine prefix for the cross-built tests")

function(zidiz_add_windows_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "WINEPREFIX=${ZIDIZ_WINEPREFIX};WINEARCH=win32;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endfunction()
