# The distribution's hardening flags on every binary of the project (the
# engine's unit included), as a Debian package build would set them: taken
# from dpkg-buildflags with every hardening feature on, and only those flags
# (stack protector, format checks, _FORTIFY_SOURCE, full RELRO with -z now);
# optimisation and debug flags stay the presets'. _FORTIFY_SOURCE needs an
# optimising build, so the Debug configuration goes without it. The sanitizer
# and fuzz builds have their own instrumentation and stay as they are.
#
# The Windows build gets the same protections by name (dpkg-buildflags speaks
# for ELF targets): the strong stack protector, whose guard and failure
# routine come from MinGW-w64's own runtime (libmingwex, linked into every
# image; GCC's libssp would be one more DLL to ship); _FORTIFY_SOURCE=2, which
# MinGW-w64's headers turn into the checked forms of the string and memory
# functions (from libmingwex too); the format
# checks; and, spelled out although they are the linker's defaults, images
# that may be loaded anywhere (ASLR with the 64-bit address range) and keep
# data out of execution (NX). tests/windows/pe-hardening.sh checks the images.
option(ZEL_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags)" ON)
if(NOT ZEL_HARDENING OR ZEL_SANITIZE OR ZEL_FUZZ)
    return()
endif()
if(WIN32)
    add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
                        $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    # Not on the link line: there GCC would add libssp (a DLL) to the link.
    add_link_options(-Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
    message(STATUS "Hardening flags (Windows): stack protector, _FORTIFY_SOURCE=2, ASLR, NX")
    return()
endif()
find_program(ZEL_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT ZEL_DPKG_BUILDFLAGS)
    message(WARNING "dpkg-buildflags not found: building without the distribution's hardening flags")
    return()
endif()

function(zel_hardening_flags kind out)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${ZEL_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags INCLUDE REGEX
         "^(-fstack-protector|-fstack-clash-protection|-fcf-protection|-D_FORTIFY_SOURCE=|-Wformat|-Werror=format-security|-Wl,-z,)")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()

zel_hardening_flags(CPPFLAGS _cpp)
zel_hardening_flags(CFLAGS _c)
zel_hardening_flags(CXXFLAGS _cxx)
zel_hardening_flags(LDFLAGS _ld)
foreach(_flag IN LISTS _cpp)
    if(_flag MATCHES "^-D_FORTIFY_SOURCE")
        add_compile_options($<$<NOT:$<CONFIG:Debug>>:${_flag}>)
    else()
        add_compile_options(${_flag})
    endif()
endforeach()
foreach(_flag IN LISTS _c)
    add_compile_options($<$<COMPILE_LANGUAGE:C>:${_flag}>)
endforeach()
foreach(_flag IN LISTS _cxx)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${_flag}>)
endforeach()
add_link_options(${_ld})
message(STATUS "Hardening flags: ${_cpp} ${_cxx} ${_ld}")
