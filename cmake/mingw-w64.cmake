# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model).
#   cmake -S . -B build-win -G Ninja --toolchain cmake/mingw-w64.cmake \
#         -DKAVRO_APP=OFF -DKAVRO_BENCH=OFF
# The programs are linked with a static runtime, so the .exe files need no
# MinGW DLLs beside them (they run as they are on Windows and under wine).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAVRO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVRO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVRO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVRO_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KAVRO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static libgcc, libstdc++ and winpthread for every program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and test discovery run the programs under wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(KAVRO_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
    if(KAVRO_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${KAVRO_WINE})
    endif()
endif()
