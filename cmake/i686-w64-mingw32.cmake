# Cross build for 32-bit Windows with Debian's MinGW-w64; programs run under wine.
set(ZIDIZ_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
# SSE2 is the baseline of the 32-bit module.
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
