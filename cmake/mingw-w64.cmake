# What both Windows cross builds share; the toolchain file that includes this
# sets ZIDIZ_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ZIDIZ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZIDIZ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZIDIZ_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZIDIZ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# Link the compiler's runtime into every program and module: a bare Windows (and
# a fresh wine prefix) has no MinGW runtime DLLs, so the module may import only
# system DLLs and the test programs must run on their own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
