# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS,
# with CPACK_PACKAGE_FILES naming them). Two things CPack's DEB generator
# cannot be told, done to the finished packages:
# - the library packages (CPACK_ZEL_MULTIARCH_SAME_PACKAGES) get
#   "Multi-Arch: same", so that the libraries of several architectures can be
#   installed side by side;
# - the engine package (CPACK_ZEL_LDCONFIG_PACKAGE) loses the postinst and
#   postrm CPack writes for every library in /usr/lib, which only call
#   ldconfig: the package's ldconfig trigger does that job, as in Debian's own
#   libraries. A script that does anything else stops the build instead;
# - the debug-symbol packages (.ddeb) get what CPack leaves out or gets wrong:
#   md5sums with the paths inside the package (CPack writes its own build
#   paths), the documentation folder as a link to the package's own (as
#   Debian's dbgsym packages have it), and plain file modes for the debug
#   files.
cmake_policy(VERSION 3.25)
find_program(_dpkg_deb dpkg-deb REQUIRED)
# Rebuilds the package file `deb` from the tree `root` and removes the tree.
function(zel_rebuild_package root deb)
    execute_process(COMMAND ${_dpkg_deb} --root-owner-group -Zgzip -b ${root} ${deb}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${root})
endfunction()

# A debug-symbol package, mended in place.
function(zel_mend_debug_package ddeb)
    set(root ${ddeb}.tree)
    file(REMOVE_RECURSE ${root})
    execute_process(COMMAND ${_dpkg_deb} -R ${ddeb} ${root} COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${_dpkg_deb} -f ${ddeb} Package Depends OUTPUT_VARIABLE fields
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCH "Package: ([^\n]*)" _ "${fields}")
    set(package ${CMAKE_MATCH_1})
    string(REGEX MATCH "Depends: ([^ \n]*)" _ "${fields}")
    set(main ${CMAKE_MATCH_1})
    file(MAKE_DIRECTORY ${root}/usr/share/doc)
    file(CREATE_LINK ${main} ${root}/usr/share/doc/${package} SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/usr/*)
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
        if(IS_SYMLINK ${root}/${file})
            continue()
        endif()
        file(CHMOD ${root}/${file} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        file(MD5 ${root}/${file} sum)
        string(APPEND sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE ${root}/DEBIAN/md5sums "${sums}")
    zel_rebuild_package(${root} ${ddeb})
endfunction()

foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
    if(_deb MATCHES "\\.ddeb$")
        zel_mend_debug_package(${_deb})
        continue()
    elseif(NOT _deb MATCHES "\\.deb$")
        continue()
    endif()
    execute_process(COMMAND ${_dpkg_deb} -f ${_deb} Package OUTPUT_VARIABLE _package
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(_multiarch OFF)
    if(_package IN_LIST CPACK_ZEL_MULTIARCH_SAME_PACKAGES)
        set(_multiarch ON)
    endif()
    set(_ldconfig OFF)
    if(_package STREQUAL CPACK_ZEL_LDCONFIG_PACKAGE)
        set(_ldconfig ON)
    endif()
    if(NOT _multiarch AND NOT _ldconfig)
        continue()
    endif()

    set(_root ${_deb}.tree)
    file(REMOVE_RECURSE ${_root})
    execute_process(COMMAND ${_dpkg_deb} -R ${_deb} ${_root} COMMAND_ERROR_IS_FATAL ANY)
    if(_multiarch)
        file(READ ${_root}/DEBIAN/control _control)
        if(NOT _control MATCHES "(^|\n)Multi-Arch:")
            string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n"
                   _control "${_control}")
            file(WRITE ${_root}/DEBIAN/control "${_control}")
        endif()
    endif()
    if(_ldconfig)
        foreach(_script postinst postrm)
            if(EXISTS ${_root}/DEBIAN/${_script})
                file(STRINGS ${_root}/DEBIAN/${_script} _lines)
                foreach(_line IN LISTS _lines)
                    string(STRIP "${_line}" _line)
                    if(NOT _line STREQUAL "" AND NOT _line MATCHES "^(#|set -e$|ldconfig$|if |then$|fi$|exit 0$)")
                        message(FATAL_ERROR "${_deb}: ${_script} does more than call ldconfig: ${_line}")
                    endif()
                endforeach()
                file(REMOVE ${_root}/DEBIAN/${_script})
            endif()
        endforeach()
    endif()
    zel_rebuild_package(${_root} ${_deb})
endforeach()
