# Windows with Debian's mingw-w64: i686 for Quillon, x86_64 only for the
# service life-cycle test under wine64 (-DPELLWICK_WINDOWS_ARCH=x86_64).
set(PELLWICK_WINDOWS_ARCH i686 CACHE STRING "i686 or x86_64")
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${PELLWICK_WINDOWS_ARCH})
set(CMAKE_C_COMPILER ${PELLWICK_WINDOWS_ARCH}-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER ${PELLWICK_WINDOWS_ARCH}-w64-mingw32-g++)
set(CMAKE_RC_COMPILER ${PELLWICK_WINDOWS_ARCH}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PELLWICK_WINDOWS_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# No link time in the PE header: a build is the same bytes whenever it runs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
