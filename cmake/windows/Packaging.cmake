# The Windows packages, made by scripts/package windows with CPack:
#
#   zel-unlocker-<version>-win64.zip   portable: the programs, the engine
#                                      DLL, Qt's DLLs and plugins and the
#                                      notices in one folder, run from anywhere
#   zel-unlocker-<version>-setup.exe   NSIS installer (Debian's makensis) into
#                                      Program Files for all users, or for the
#                                      current user alone, with Start-menu
#                                      entries for the window and a command
#                                      prompt for the CLI, an uninstaller listed
#                                      in Apps & features, and the options "Open
#                                      with" for .s3db files, a desktop shortcut
#                                      and a PATH entry
#
# Both hold the install component "windows" only; the Linux install rules of
# the subfolders (man pages, desktop entry, icons) stay out.
set(ZEL_WINDOWS_COMPONENT windows)
install(TARGETS zel-unlocker zel-unlocker-cli zel-sqlite3 zel_engine
        RUNTIME DESTINATION . COMPONENT ${ZEL_WINDOWS_COMPONENT})
# Qt's DLLs, the compiler's runtime, Qt's plugins in their folders and
# qt.conf, beside the programs (cmake/windows/Runtime.cmake).
install(FILES ${ZEL_WINDOWS_SHIPPED_DLLS} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/qt.conf DESTINATION .
        COMPONENT ${ZEL_WINDOWS_COMPONENT})
foreach(plugin IN LISTS ZEL_WINDOWS_SHIPPED_PLUGINS)
    get_filename_component(folder ${plugin} DIRECTORY)
    install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${plugin} DESTINATION ${folder}
            COMPONENT ${ZEL_WINDOWS_COMPONENT})
endforeach()
# The licences and notices of everything shipped (cmake/windows/Notices.cmake),
# installed and shown on the installer's licence page.
include(${CMAKE_SOURCE_DIR}/cmake/windows/Notices.cmake)
install(FILES ${ZEL_WINDOWS_NOTICES} DESTINATION . COMPONENT ${ZEL_WINDOWS_COMPONENT})
# A short guide for whoever unpacks the zip (also in the installed folder).
configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/README.txt.in ${CMAKE_BINARY_DIR}/packaging/README.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION .
        COMPONENT ${ZEL_WINDOWS_COMPONENT})

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${ZEL_WINDOWS_COMPONENT};/")
set(CPACK_PACKAGE_NAME zel-unlocker)
set(CPACK_PACKAGE_VENDOR "ZEL Tarvo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Removes stale person locks and logins from a ZEL Tarvo database")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "ZEL Tarvo Unlocker")
set(CPACK_RESOURCE_FILE_LICENSE ${ZEL_WINDOWS_NOTICES})
set(CPACK_STRIP_FILES ON)
# The file name per generator (cmake/windows/CPackOptions.cmake).
set(CPACK_PACKAGE_FILE_NAME zel-unlocker-${PROJECT_VERSION}-win64)
set(ZEL_SETUP_FILE_NAME zel-unlocker-${PROJECT_VERSION}-setup)
configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/CPackOptions.cmake.in
               ${CMAKE_BINARY_DIR}/CPackWindowsOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackWindowsOptions.cmake)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

# ---- NSIS: a 64-bit Unicode installer (a 32-bit one would need 32-bit Wine to
# be tested, and would see the 32-bit Program Files and registry), from the
# project's own script (cmake/windows/nsis/NSIS.template.in: its pages,
# options and switches are described there), which CPack fills in.
set(CPACK_MODULE_PATH ${CMAKE_SOURCE_DIR}/cmake/windows/nsis)
set(CPACK_NSIS_PACKAGE_NAME "ZEL Tarvo Unlocker")
set(CPACK_NSIS_DISPLAY_NAME "ZEL Tarvo Unlocker")
set(CPACK_NSIS_MUI_ICON ${ZEL_MAIN_ICON})
set(CPACK_NSIS_MUI_UNIICON ${ZEL_MAIN_ICON})
set(CPACK_NSIS_URL_INFO_ABOUT "${ZEL_PRODUCT_HOMEPAGE}")
# The wizard's pictures, drawn with the main icon (src/Fmain/assets).
set(CPACK_ZEL_INSTALLER_SIDE_BITMAP ${CMAKE_BINARY_DIR}/src/Fmain/assets/installer-side.bmp)
set(CPACK_ZEL_INSTALLER_HEADER_BITMAP ${CMAKE_BINARY_DIR}/src/Fmain/assets/installer-header.bmp)
# setup.exe's version resource, as the programs' (cmake/windows/Resources.cmake).
set(CPACK_ZEL_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(CPACK_ZEL_COPYRIGHT_LINE "${ZEL_COPYRIGHT_LINE}")

include(CPack)
