# zel_install_man(<page> COMPONENT <component> [SOURCE_DIR <dir>]): installs
# the manual page <page> (such as zel-unlocker.1, in <dir> or else the calling
# folder) compressed, as
# Debian's policy wants it: gzip -9n, so the archive carries no time stamp.
find_program(ZEL_GZIP gzip REQUIRED)
add_custom_target(zel_man_pages ALL)
function(zel_install_man page)
    cmake_parse_arguments(M "" "COMPONENT;SOURCE_DIR" "" ${ARGN})
    if(NOT M_SOURCE_DIR)
        set(M_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    string(REGEX MATCH "[0-9]$" section "${page}")
    set(source ${M_SOURCE_DIR}/${page})
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh ${ZEL_GZIP} ${source} ${compressed}
        DEPENDS ${source} VERBATIM)
    string(MAKE_C_IDENTIFIER "man_${page}" target)
    add_custom_target(${target} DEPENDS ${compressed})
    add_dependencies(zel_man_pages ${target})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
            COMPONENT ${M_COMPONENT})
endfunction()
