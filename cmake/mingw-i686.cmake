# Cross toolchain for the 32-bit Windows stubs (Debian's MinGW-w64 packages).
# The win32 thread variant is used throughout: it needs no libwinpthread, so the
# fully static link below leaves nothing but Windows system DLLs to import.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(BX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${BX_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${BX_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER  ${BX_MINGW_TRIPLE}-windres)
set(CMAKE_AR           ${BX_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${BX_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP      ${BX_MINGW_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_STRIP        ${BX_MINGW_TRIPLE}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${BX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc_s / libstdc++ DLLs next to a downloaded stub.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
