# SPDX-License-Identifier: MIT
# Cross-builds 64-bit Windows programs with Debian's mingw-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

# Static runtime: the programs need nothing but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Header-only libraries of the build machine that the Windows build may use
# are made visible through a small root of their own, so that nothing else of
# the build machine's /usr leaks into the cross build.
set(_cross_root ${CMAKE_BINARY_DIR}/cross-root)
foreach(_link include/CLI share/cmake/CLI11 include/nlohmann share/cmake/nlohmann_json)
  if(EXISTS /usr/${_link} AND NOT EXISTS ${_cross_root}/${_link})
    get_filename_component(_parent ${_cross_root}/${_link} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    file(CREATE_LINK /usr/${_link} ${_cross_root}/${_link} SYMBOLIC)
  endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${_cross_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and generators run through Wine.
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()

# GCC 12 warns of overlapping copies inside its own std::string at -O3, a
# known false alarm of that release (its bug 105329).
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")
