# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread
# model, needed for std::thread and std::mutex).
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
#
# The libraries for the target (libcurl, the header-only libraries) come from
# one prefix of their own, made by scripts/setup-windows.sh; nothing is taken
# from the build machine's /usr/include or /usr/lib.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tintora_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tintora_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tintora_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${tintora_mingw}-windres)

# The prefix of target libraries made by scripts/setup-windows.sh:
# TINTORA_WINDOWS_DEPS from the environment, else the per-user cache it uses
# by default (outside the checkout, so fresh clones reuse it).
if(DEFINED ENV{TINTORA_WINDOWS_DEPS})
  set(TINTORA_WINDOWS_DEPS $ENV{TINTORA_WINDOWS_DEPS})
else()
  set(TINTORA_WINDOWS_DEPS $ENV{HOME}/.cache/tintora/windows-deps)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${tintora_mingw} ${TINTORA_WINDOWS_DEPS})
set(CMAKE_PREFIX_PATH ${TINTORA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Header-only libraries (msgpack-cxx, nlohmann-json, stb) are found there the
# way /usr/include serves them natively; -isystem keeps their warnings out.
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${TINTORA_WINDOWS_DEPS}/include)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${TINTORA_WINDOWS_DEPS}/include)

# DWARF 4, the version Wine's symbol engine (DbgHelp) reads, at level 1:
# functions and line numbers, which is what stack frames show. Full type
# and variable information (-g) crashes Wine's DbgHelp inside the crash
# handler, so the configurations use -g1. They are forced into the cache:
# the usual -g would otherwise come after flags given here, and a build
# folder configured earlier would keep its older flags.
set(CMAKE_C_FLAGS_INIT "-gdwarf-4")
set(CMAKE_CXX_FLAGS_INIT "-gdwarf-4")
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "" FORCE)
  set(CMAKE_${lang}_FLAGS_DEBUG "-O0 -g1" CACHE STRING "" FORCE)
endforeach()
# Static runtime (libgcc, libstdc++, winpthread): the DLL and the test
# programs need nothing beyond the system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run through Wine (add_test commands naming a target get it).
find_program(TINTORA_WINE NAMES wine wine64)
if(TINTORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TINTORA_WINE})
endif()
