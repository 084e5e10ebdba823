# Cross toolchain for the windows preset: the MinGW-w64 compilers (POSIX
# threads, 64-bit Windows) of the Windows suite (scripts/windows-version; on
# another host the build runs in a chroot of it, scripts/windows-env), the
# ones Qt's DLLs were built with: the programs share their runtime DLLs
# (libgcc_s, libstdc++, winpthread), shipped beside them with Qt's
# (cmake/windows/Runtime.cmake).
#
# ZEL_WINDOWS_DEPS_DIR is the prefix scripts/windows-deps fills: qt6/ (shared
# Qt for this target) and openssl/ (static libcrypto). The suite's own Qt
# tools (moc, rcc, uic, of the same version) are the host tools.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT ZEL_WINDOWS_DEPS_DIR)
    get_filename_component(ZEL_WINDOWS_DEPS_DIR "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps"
                           ABSOLUTE)
endif()
set(ZEL_WINDOWS_DEPS_DIR "${ZEL_WINDOWS_DEPS_DIR}" CACHE PATH
    "Prefix with the shared Qt (qt6/) and static OpenSSL (openssl/) for Windows (scripts/windows-deps)")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${ZEL_WINDOWS_DEPS_DIR}/qt6
                         ${ZEL_WINDOWS_DEPS_DIR}/openssl)
set(CMAKE_PREFIX_PATH ${ZEL_WINDOWS_DEPS_DIR}/qt6)
set(OPENSSL_ROOT_DIR ${ZEL_WINDOWS_DEPS_DIR}/openssl)
set(OPENSSL_USE_STATIC_LIBS ON)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs the build runs (drawing the pictures, seed corpora) and the
# tests run under Wine.
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run"
                       ABSOLUTE)
