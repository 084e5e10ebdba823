# What is installed besides the programs, and the Debian packages made from it
# with CPack's DEB generator (scripts/package). Each install rule names its
# component; one component is one package:
#
#   gui        zel-unlocker        the window, desktop entry, icons, metainfo,
#                                  the file type of .s3db databases
#   cli        zel-unlocker-cli    the command-line companion
#   shell      zel-sqlite3         SQLite's shell on the engine, zel-sqlite-run
#   engine     libzelsqlite3-0     the engine library and its private
#                                  libsqlite3.so.0 link
#   enginedev  libzelsqlite3-dev   the engine's headers, link, CMake package
#                                  and pkg-config file (C, no Qt)
#   dev        libzeldatabase-dev  headers, static libraries of the database
#                                  layer, CMake package and pkg-config file
#
# The version of every package is the project's (project(VERSION)). The
# library packages are Multi-Arch: same, so nothing in them may differ
# between architectures outside the architecture's own folders: that is why
# zel-sqlite-run, whose text names the multiarch folder, is in zel-sqlite3.
include(CMakePackageConfigHelpers)

set(ZEL_PACKAGE_MAINTAINER "ZEL Tarvo Unlocker developers <zel-unlocker@zeltarvo.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")
# AppStream 1.0 (Debian 13's validator) asks every component for one.
set(ZEL_PACKAGE_HOMEPAGE "${ZEL_PRODUCT_HOMEPAGE}"
    CACHE STRING "The product's homepage, named in the AppStream metainfo")
set(ZEL_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(ZEL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/zel)

set(ZEL_PACKAGE_gui zel-unlocker)
set(ZEL_PACKAGE_cli zel-unlocker-cli)
set(ZEL_PACKAGE_shell zel-sqlite3)
set(ZEL_PACKAGE_engine libzelsqlite3-${ZEL_ENGINE_SOVERSION})
set(ZEL_PACKAGE_enginedev libzelsqlite3-dev)
set(ZEL_PACKAGE_dev libzeldatabase-dev)
set(ZEL_COMPONENTS gui cli shell engine enginedev dev)
set(ZEL_MULTIARCH_SAME_PACKAGES ${ZEL_PACKAGE_engine} ${ZEL_PACKAGE_enginedev} ${ZEL_PACKAGE_dev})

# ---- the window's package (the program, desktop entry and icons: src/Fmain)
# The AppStream metainfo under the application's id (ZEL_APPLICATION_ID, set
# with the desktop entry in src/Fmain), and the file type of the product's
# databases (*.s3db), which the desktop entry opens; the distribution's
# shared-mime-info and desktop-file-utils packages update their databases by
# their own triggers when these files come or go.
include(${CMAKE_SOURCE_DIR}/cmake/Screenshot.cmake)
configure_file(${ZEL_PACKAGING_DIR}/zel-unlocker.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${ZEL_APPLICATION_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${ZEL_APPLICATION_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT gui)
install(FILES ${ZEL_PACKAGING_DIR}/zel-unlocker-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME zel-unlocker.xml COMPONENT gui)

# ---- the engine package --------------------------------------------------
install(TARGETS zel_engine
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT engine NAMELINK_COMPONENT enginedev)

# <libdir>/zel/libsqlite3.so.0 -> ../libzelsqlite3.so.0: with LD_LIBRARY_PATH
# pointing there, a program linked against the distribution's SQLite loads
# the engine instead. The same link in the build tree (lib/zel) serves tests.
set(_link_dir ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/zel)
file(MAKE_DIRECTORY ${_link_dir})
file(CREATE_LINK ../libzelsqlite3.so.${ZEL_ENGINE_SOVERSION} ${_link_dir}/libsqlite3.so.0 SYMBOLIC)
install(FILES ${_link_dir}/libsqlite3.so.0 DESTINATION ${ZEL_PRIVATE_LIBDIR} COMPONENT engine)

# zel-sqlite-run finds the private folder relative to its own location.
file(RELATIVE_PATH ZEL_RUN_LIBDIR_FROM_BINDIR /${CMAKE_INSTALL_BINDIR} /${ZEL_PRIVATE_LIBDIR})
# (Configured for the installed layout only, so it stays out of the build
# tree's bin folder.)
configure_file(${ZEL_PACKAGING_DIR}/zel-sqlite-run.in ${CMAKE_BINARY_DIR}/packaging/zel-sqlite-run
               @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/zel-sqlite-run
        DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT shell)
zel_install_man(zel-sqlite-run.1 COMPONENT shell SOURCE_DIR ${ZEL_PACKAGING_DIR})

# ---- the engine's development package (C, no Qt) -------------------------
set(ZEL_INCLUDE_SUBDIR zel)
set(_include ${CMAKE_INSTALL_INCLUDEDIR}/${ZEL_INCLUDE_SUBDIR})
install(FILES ${ZEL_ENGINE_INCLUDE_DIR}/sqlite3.h ${ZEL_ENGINE_INCLUDE_DIR}/sqlite3ext.h
        DESTINATION ${_include} COMPONENT enginedev)
# (Its CMake package and pkg-config file follow with the layer's below.)
# The key calls' manual pages (section 3; the _v2 pages point to the others).
foreach(_page sqlite3_key.3 sqlite3_key_v2.3 sqlite3_rekey.3 sqlite3_rekey_v2.3 sqlite3_activate_see.3)
    zel_install_man(${_page} COMPONENT enginedev SOURCE_DIR ${ZEL_PACKAGING_DIR}/man3)
endforeach()

# ---- the development package of the database layer ------------------------
install(FILES ${CMAKE_SOURCE_DIR}/src/engine/EngineKeys.h DESTINATION ${_include}/engine COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/src/Zeldatabase/Zeldatabase.h
              ${CMAKE_SOURCE_DIR}/src/Zeldatabase/ZeldatabaseStatement.h
        DESTINATION ${_include}/Zeldatabase COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/src/vcl/SysUtils.h ${CMAKE_SOURCE_DIR}/src/vcl/Dialogs.h
              ${CMAKE_SOURCE_DIR}/src/vcl/SecretBytes.h ${CMAKE_SOURCE_DIR}/src/vcl/SecureMemory.h
        DESTINATION ${_include}/vcl COMPONENT dev)
# The database layer, the stand-in's non-GUI part it builds on and the memory
# its keys live in (libzelsecure.a), as static
# libraries without their debug information (as Debian's tools strip them);
# the engine stays the shared library.
find_program(ZEL_STRIP NAMES ${CMAKE_STRIP} strip REQUIRED)
foreach(_archive zel_database:libzeldatabase.a zel_vcl_core:libzelvcl.a zel_secure_memory:libzelsecure.a)
    string(REPLACE ":" ";" _archive "${_archive}")
    list(GET _archive 0 _target)
    list(GET _archive 1 _name)
    set(_stripped ${CMAKE_BINARY_DIR}/packaging/lib/${_name})
    add_custom_command(OUTPUT ${_stripped}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/lib
        COMMAND ${ZEL_STRIP} --strip-debug --remove-section=.comment --remove-section=.note
                --enable-deterministic-archives -o ${_stripped} $<TARGET_FILE:${_target}>
        DEPENDS ${_target} VERBATIM)
    add_custom_target(zel_package_${_target} ALL DEPENDS ${_stripped})
    install(FILES ${_stripped} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endforeach()

set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ZelDatabase)
file(RELATIVE_PATH ZEL_PREFIX_FROM_CMAKE_DIR /${_cmake_dir} /)
string(REGEX REPLACE "/$" "" ZEL_PREFIX_FROM_CMAKE_DIR "${ZEL_PREFIX_FROM_CMAKE_DIR}")
# (Both packages' folders lie at the same depth, so one relative prefix fits.)
configure_file(${ZEL_PACKAGING_DIR}/ZelSQLite3Config.cmake.in
               ${CMAKE_BINARY_DIR}/packaging/ZelSQLite3Config.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/ZelSQLite3ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/ZelSQLite3Config.cmake
              ${CMAKE_BINARY_DIR}/packaging/ZelSQLite3ConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZelSQLite3 COMPONENT enginedev)
configure_file(${ZEL_PACKAGING_DIR}/ZelDatabaseConfig.cmake.in
               ${CMAKE_BINARY_DIR}/packaging/ZelDatabaseConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/ZelDatabaseConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/ZelDatabaseConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/ZelDatabaseConfigVersion.cmake
        DESTINATION ${_cmake_dir} COMPONENT dev)

include(${CMAKE_SOURCE_DIR}/cmake/PkgConfigFile.cmake)
zel_install_pkgconfig(zeldatabase COMPONENT dev)
zel_install_pkgconfig(zelsqlite3 COMPONENT enginedev)

# ---- each package's copyright and changelog ------------------------------
configure_file(${ZEL_PACKAGING_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${_changelog_gz}
    COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh ${ZEL_GZIP} ${CMAKE_BINARY_DIR}/packaging/changelog
            ${_changelog_gz}
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(zel_package_changelog ALL DEPENDS ${_changelog_gz})
foreach(component IN LISTS ZEL_COMPONENTS)
    set(_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZEL_PACKAGE_${component}})
    install(FILES ${ZEL_PACKAGING_DIR}/copyright ${_changelog_gz}
            DESTINATION ${_doc} COMPONENT ${component})
endforeach()

# ---- CPack: one Debian package per component -----------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ZEL_COMPONENTS})
set(CPACK_PACKAGE_NAME zel-unlocker)
set(CPACK_PACKAGE_VENDOR "ZEL Tarvo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Programs and libraries are stripped by the DEB generator's debug-package
# step, which keeps their debug information in a -dbgsym package (.ddeb)
# beside each package, as Debian's tools do (CPACK_STRIP_FILES would strip
# them first and leave nothing for it).
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on system libraries from dpkg-shlibdeps; on the engine, exact,
# since the packages are built together. The engine package declares its
# library in a shlibs file for packages built against it later.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(_engine_dependency "${ZEL_PACKAGE_engine} (= ${PROJECT_VERSION})")

foreach(component IN LISTS ZEL_COMPONENTS)
    string(TOUPPER ${component} C)
    set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${ZEL_PACKAGE_${component}})
endforeach()
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION database)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION database)
set(CPACK_DEBIAN_SHELL_PACKAGE_SECTION database)
set(CPACK_DEBIAN_ENGINE_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_ENGINEDEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "${_engine_dependency}")
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "${_engine_dependency}")
set(CPACK_DEBIAN_SHELL_PACKAGE_DEPENDS "${_engine_dependency}")
set(CPACK_DEBIAN_ENGINEDEV_PACKAGE_DEPENDS "${_engine_dependency}")
set(CPACK_DEBIAN_ENGINEDEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ZEL_PACKAGE_enginedev} (= ${PROJECT_VERSION}), qt6-base-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_GUI_PACKAGE_SUGGESTS "${ZEL_PACKAGE_cli}")
set(CPACK_DEBIAN_ENGINE_PACKAGE_SUGGESTS "${ZEL_PACKAGE_shell}")
# The engine's symbols file (every exported name with the version that first
# had it; engine_exports_test keeps it in step with the library), and dpkg's
# ldconfig trigger, which refreshes the dynamic linker's cache as for
# Debian's own libraries. CPack adds maintainer scripts that call ldconfig
# themselves; cmake/PackagePostBuild.cmake takes them out again, and gives
# the library packages their Multi-Arch field, which CPack cannot write.
set(CPACK_DEBIAN_ENGINE_PACKAGE_CONTROL_EXTRA ${ZEL_PACKAGING_DIR}/engine/triggers
                                              ${ZEL_PACKAGING_DIR}/engine/symbols)
set(CPACK_DEBIAN_ENGINE_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackagePostBuild.cmake)
set(CPACK_ZEL_MULTIARCH_SAME_PACKAGES ${ZEL_MULTIARCH_SAME_PACKAGES})
set(CPACK_ZEL_LDCONFIG_PACKAGE ${ZEL_PACKAGE_engine})

set(CPACK_COMPONENT_GUI_DESCRIPTION
    "remove stale person locks and logins from a ZEL Tarvo database
ZEL Tarvo Unlocker is the desktop maintenance tool for the shared SQLite
database (.s3db) of the ZEL Tarvo product family. It shows which persons are
locked and which users are logged in, and removes the stale entries that a
crashed or moved workstation left behind, each batch in one transaction.")
set(CPACK_COMPONENT_CLI_DESCRIPTION
    "list and remove stale locks and logins of a ZEL Tarvo database
zel-unlocker-cli is the command-line companion of ZEL Tarvo Unlocker, for
administrators on servers and for scripts: it lists the person locks and
logins of a ZEL Tarvo product database, removes chosen ones in one
transaction (text or JSON output, exit codes) and checks that the file
system under a shared database keeps SQLite's locking working.")
set(CPACK_COMPONENT_SHELL_DESCRIPTION
    "SQLite shell on the ZEL Tarvo engine with page encryption
zel-sqlite3 is SQLite's own command-line shell built against the engine of
the ZEL Tarvo product family, so it also opens encrypted product databases
(PRAGMA key as the first statement) and can encrypt, re-key or decrypt one.
.
zel-sqlite-run PROGRAM [ARGS] runs another program, such as Python or
Debian's sqlite3, on the engine in place of the system's SQLite.")
set(CPACK_COMPONENT_ENGINE_DESCRIPTION
    "SQLite engine with page encryption of the ZEL Tarvo product family
libzelsqlite3 is SQLite ${ZEL_SQLITE_PINNED_VERSION} built from Debian's source with
the product family's page codec. It exports SQLite's C API plus
sqlite3_key, sqlite3_key_v2, sqlite3_rekey, sqlite3_rekey_v2 and
sqlite3_activate_see.
.
A private link named libsqlite3.so.0 lets programs built against the
distribution's SQLite run on this engine; zel-sqlite-run PROGRAM [ARGS]
(in zel-sqlite3) starts a program that way, so that, for instance, Python's
sqlite3 module opens an encrypted database with PRAGMA key.")
set(CPACK_COMPONENT_ENGINEDEV_DESCRIPTION
    "SQLite engine with page encryption (development files)
The headers of libzelsqlite3, SQLite ${ZEL_SQLITE_PINNED_VERSION} with the ZEL Tarvo
product family's page codec: its sqlite3.h declares SQLite's C API
together with the key calls (sqlite3_key, sqlite3_key_v2, sqlite3_rekey,
sqlite3_rekey_v2, sqlite3_activate_see). With the link libzelsqlite3.so,
the pkg-config file zelsqlite3.pc and a CMake package
(find_package(ZelSQLite3), target ZelSQLite3::zelsqlite3), for C and C++
programs; no Qt needed.")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "ZEL Tarvo database access layer and engine (development files)
The headers of the ZEL Tarvo database access layer (C++, on QtCore), the
layer as static libraries, a CMake package (find_package(ZelDatabase),
target ZelDatabase::zeldatabase) and the pkg-config file zeldatabase.pc.
Programs link the engine as the shared library libzelsqlite3.so.0, whose
headers come with libzelsqlite3-dev.")

include(CPack)
