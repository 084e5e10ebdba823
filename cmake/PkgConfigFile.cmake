# zel_install_pkgconfig(<name> COMPONENT <component>)
# Installs packaging/<name>.pc.in as <libdir>/pkgconfig/<name>.pc. The file is
# written when it is installed, since only then is the prefix known (CPack
# installs under /usr whatever prefix the build tree was configured with):
# `prefix` is that folder, and libdir and includedir are ${prefix}-relative,
# as pkg-config's conventions expect. So the flags name plain folders
# (-I/usr/include/zel, never .../pkgconfig/../../..), pkg-config drops the
# system's own folders from them, and --define-variable=prefix=FOLDER moves
# the whole file.
function(zel_install_pkgconfig name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
    foreach(kind LIBDIR INCLUDEDIR)
        if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
            set(${kind} "${CMAKE_INSTALL_${kind}}")
        else()
            set(${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
        endif()
    endforeach()
    set(in ${ZEL_PACKAGING_DIR}/${name}.pc.in)
    set(out ${CMAKE_BINARY_DIR}/packaging/pkgconfig/${name}.pc)
    install(CODE "block()
        cmake_path(SET prefix NORMALIZE \"\${CMAKE_INSTALL_PREFIX}\")
        string(REGEX REPLACE \"(.)/$\" \"\\\\1\" prefix \"\${prefix}\")
        set(libdir [[${LIBDIR}]])
        set(includedir [[${INCLUDEDIR}/${ZEL_INCLUDE_SUBDIR}]])
        set(version [[${PROJECT_VERSION}]])
        configure_file([[${in}]] [[${out}]] @ONLY)
    endblock()" COMPONENT ${arg_COMPONENT})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${arg_COMPONENT})
endfunction()
