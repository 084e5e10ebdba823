# The Windows packages, made by scripts/package windows with CPack:
#
#   zel-unlocker-<version>-win64.zip   portable: the programs, the engine
#                                      DLL, Qt's DLLs and plugins and the
#                                      notices in one folder, run from anywhere
#   zel-unlocker-<version>-setup.exe   NSIS installer (Debian's makensis) into
#                                      Program Files, with Start-menu entries for
#                                      the window and a command prompt for the
#                                      CLI, an uninstaller listed in Apps &
#                                      features, and, when the user agrees, "Open
#                                      with" for .s3db files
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
# be tested, and would see the 32-bit Program Files and registry).
set(CPACK_NSIS_DEFINES "Target amd64-unicode\n!include FileFunc.nsh")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "ZEL Tarvo Unlocker")
set(CPACK_NSIS_DISPLAY_NAME "ZEL Tarvo Unlocker")
set(CPACK_NSIS_PUBLISHER "ZEL Tarvo")
set(CPACK_NSIS_MUI_ICON ${ZEL_MAIN_ICON})
set(CPACK_NSIS_MUI_UNIICON ${ZEL_MAIN_ICON})
set(CPACK_NSIS_INSTALLED_ICON_NAME zel-unlocker.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_PACKAGE_EXECUTABLES zel-unlocker "ZEL Tarvo Unlocker")
# A command prompt in the program folder, for zel-unlocker-cli.
set(CPACK_NSIS_CREATE_ICONS_EXTRA [=[
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\ZEL Tarvo Unlocker command prompt.lnk" "$SYSDIR\cmd.exe" '/k "cd /d "$INSTDIR" && zel-unlocker-cli --help"' "$INSTDIR\zel-unlocker-cli.exe" 0
]=])
set(CPACK_NSIS_DELETE_ICONS_EXTRA [=[
  Delete "$SMPROGRAMS\$MUI_TEMP\ZEL Tarvo Unlocker command prompt.lnk"
]=])
# The uninstall entry as Apps & features reads it: where the program lies,
# its icon, its size, the silent uninstall, and (as numbers, not text) that it
# offers neither a change nor a repair.
set(zel_uninstall_key "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_DIRECTORY}")
set(zel_vendor_key "Software\\${CPACK_PACKAGE_VENDOR}")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  WriteRegStr SHCTX \"${zel_uninstall_key}\" \"InstallLocation\" \"$INSTDIR\"
  WriteRegStr SHCTX \"${zel_uninstall_key}\" \"DisplayIcon\" \"$INSTDIR\\zel-unlocker.exe,0\"
  WriteRegStr SHCTX \"${zel_uninstall_key}\" \"QuietUninstallString\" '\"$INSTDIR\\Uninstall.exe\" /S'
  WriteRegDWORD SHCTX \"${zel_uninstall_key}\" \"NoModify\" 1
  WriteRegDWORD SHCTX \"${zel_uninstall_key}\" \"NoRepair\" 1
  \${GetSize} \"$INSTDIR\" \"/S=0K\" $0 $1 $2
  WriteRegDWORD SHCTX \"${zel_uninstall_key}\" \"EstimatedSize\" $0
")
# "Open with" for .s3db files, when the user agrees (an interactive install
# asks; a silent one takes /ASSOCIATE on its command line). The program is
# added to the list the file type offers, never made its only program.
string(APPEND CPACK_NSIS_EXTRA_INSTALL_COMMANDS [=[
  StrCpy $0 ""
  IfSilent 0 zel_ask_association
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/ASSOCIATE" $2
    IfErrors zel_association_done zel_associate
  zel_ask_association:
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Offer ZEL Tarvo Unlocker in $\"Open with$\" for .s3db database files?" IDNO zel_association_done
  zel_associate:
    WriteRegStr SHCTX "Software\Classes\ZelTarvo.Database" "" "ZEL Tarvo database"
    WriteRegStr SHCTX "Software\Classes\ZelTarvo.Database\DefaultIcon" "" "$INSTDIR\zel-unlocker.exe,0"
    WriteRegStr SHCTX "Software\Classes\ZelTarvo.Database\shell\open\command" "" '"$INSTDIR\zel-unlocker.exe" "%1"'
    WriteRegStr SHCTX "Software\Classes\.s3db\OpenWithProgids" "ZelTarvo.Database" ""
  zel_association_done:
]=])
# The uninstaller removes what the installer made, and no key it wrote stays
# behind empty. This runs first in CPack's uninstall section, while the
# Start-menu folder the user chose is known ($START_MENU, read from the
# uninstall entry): CPack's own code after it looks for the folder under a key
# it has just deleted, so it finds only the default folder. The association's
# keys go when nothing else is in them (a key with another program's values
# stays), the installer's own key, and the vendor's when it is empty.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [=[
  StrCmp "$START_MENU" "" zel_start_menu_done
    Delete "$SMPROGRAMS\$START_MENU\ZEL Tarvo Unlocker.lnk"
    Delete "$SMPROGRAMS\$START_MENU\ZEL Tarvo Unlocker command prompt.lnk"
    Delete "$SMPROGRAMS\$START_MENU\Uninstall.lnk"
    StrCpy $0 "$SMPROGRAMS\$START_MENU"
    zel_start_menu_folder:
      ClearErrors
      RMDir $0
      IfErrors zel_start_menu_done
      GetFullPathName $0 "$0\.."
      StrCmp $0 $SMPROGRAMS zel_start_menu_done zel_start_menu_folder
  zel_start_menu_done:
  DeleteRegValue SHCTX "Software\Classes\.s3db\OpenWithProgids" "ZelTarvo.Database"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.s3db\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.s3db"
  DeleteRegKey SHCTX "Software\Classes\ZelTarvo.Database"
]=])
string(APPEND CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  DeleteRegKey SHCTX \"${zel_vendor_key}\\${CPACK_PACKAGE_INSTALL_DIRECTORY}\"
  DeleteRegKey /ifempty SHCTX \"${zel_vendor_key}\"
")
# CPack copies these texts into CPackConfig.cmake inside double quotes as
# they stand: backslashes, quotes and dollar signs are escaped for it here.
foreach(text CPACK_NSIS_CREATE_ICONS_EXTRA CPACK_NSIS_DELETE_ICONS_EXTRA
             CPACK_NSIS_EXTRA_INSTALL_COMMANDS CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS)
    string(REPLACE "\\" "\\\\" escaped "${${text}}")
    string(REPLACE "\"" "\\\"" escaped "${escaped}")
    string(REPLACE "$" "\\$" escaped "${escaped}")
    set(${text} "${escaped}")
endforeach()
# The programs lie at the top of the installation, not in bin/.
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)

include(CPack)
