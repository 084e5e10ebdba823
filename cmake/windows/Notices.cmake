# ZEL_WINDOWS_NOTICES: THIRD-PARTY-NOTICES.txt of the Windows packages
# (cmake/windows/make-notices.py), made at configure time from what this
# build ships: the product's copyright file, the engine's SQLite version, the
# Qt and OpenSSL prefixes (their source packages, Qt's SBOM and licence
# texts, the patches), and the Debian packages of the compiler's runtime
# DLLs and the MinGW-w64 runtime with their copyright files.
set(ZEL_WINDOWS_NOTICES ${CMAKE_BINARY_DIR}/packaging/THIRD-PARTY-NOTICES.txt)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
# notices_package VAR FILE: "source-package version" of the Debian package
# that installed FILE, and its copyright file in VAR_COPYRIGHT.
function(notices_package var file)
    execute_process(COMMAND dpkg-query -S ${file} OUTPUT_VARIABLE owner
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE ":.*" "" package "${owner}")
    string(REGEX REPLACE ":[^:]*$" "" package "${package}")
    execute_process(COMMAND dpkg-query -W -f=\${source:Package}\ \${source:Version} ${package}
                    OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(${var} "${source}" PARENT_SCOPE)
    set(${var}_COPYRIGHT /usr/share/doc/${package}/copyright PARENT_SCOPE)
endfunction()
set(zel_gcc_runtime "")
set(zel_mingw_runtime "")
foreach(dll IN LISTS ZEL_WINDOWS_SHIPPED_DLLS)
    get_filename_component(name ${dll} NAME)
    if(name STREQUAL "libstdc++-6.dll" OR name STREQUAL "libwinpthread-1.dll")
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                        OUTPUT_VARIABLE origin OUTPUT_STRIP_TRAILING_WHITESPACE)
        get_filename_component(origin ${origin} REALPATH)
        if(name STREQUAL "libstdc++-6.dll")
            notices_package(zel_gcc_runtime ${origin})
        else()
            notices_package(zel_mingw_runtime ${origin})
        endif()
    endif()
endforeach()
set(zel_notices_inputs ${CMAKE_SOURCE_DIR}/cmake/windows/make-notices.py
    ${CMAKE_SOURCE_DIR}/cmake/windows/delay-load-system32.c
    ${CMAKE_SOURCE_DIR}/packaging/copyright ${ZEL_WINDOWS_DEPS_DIR}/qt6/zel-source
    ${ZEL_WINDOWS_DEPS_DIR}/openssl/zel-source)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zel_notices_inputs})
execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/windows/make-notices.py ${ZEL_WINDOWS_NOTICES}
            product=${CMAKE_SOURCE_DIR}/packaging/copyright
            sqlite=${ZEL_SQLITE_BUILT_VERSION}
            qt=${ZEL_WINDOWS_DEPS_DIR}/qt6
            patches=${CMAKE_SOURCE_DIR}/cmake/windows/qt6-base-patches
            helper=${CMAKE_SOURCE_DIR}/cmake/windows/delay-load-system32.c
            openssl=${ZEL_WINDOWS_DEPS_DIR}/openssl
            compiler=${CMAKE_CXX_COMPILER_VERSION} "gcc=${zel_gcc_runtime}" gcc_copyright=${zel_gcc_runtime_COPYRIGHT}
            "mingw=${zel_mingw_runtime}" mingw_copyright=${zel_mingw_runtime_COPYRIGHT}
            licenses=/usr/share/common-licenses
    COMMAND_ERROR_IS_FATAL ANY)
