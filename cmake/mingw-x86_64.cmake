# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread model):
# the 64-bit twin ZIDav64.dll, beside the 32-bit tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Tests of the Windows tree run under Wine in a private 64-bit (WoW64) prefix,
# through the 64-bit loader: /usr/bin/wine is the 32-bit one while wine32 is
# installed.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ZIDAV_WINEARCH=win64
    ZIDAV_WINE_LOADER=/usr/lib/wine/wine64 ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
