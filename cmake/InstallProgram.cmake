# zel_install_program(<target> COMPONENT <component>)
# Installs a program into the binary folder. On ELF platforms the program is
# installed as a file rather than as a target, with its RUNPATH removed on the
# way: CMake gives every program it installs as a target a build-tree RUNPATH
# that ends in an empty element (room it keeps for rewriting the path at
# install time), and the dynamic linker reads an empty element as the current
# folder, so a library planted in whatever folder the program is started from
# would be loaded. Installed as a file, the program keeps the build tree's
# plain RUNPATH (its library folder alone) and the installed copy none.
function(zel_install_program target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
    if(WIN32)
        install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${arg_COMPONENT})
        return()
    endif()
    install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT ${arg_COMPONENT})
    install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\")"
            COMPONENT ${arg_COMPONENT})
endfunction()
