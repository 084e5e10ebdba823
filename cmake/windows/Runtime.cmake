# The DLLs the Windows programs load, copied beside them into the build's
# bin/ at configure time (the build runs its drawing program there under Wine,
# the tests run there) and listed for the packages (cmake/windows/Packaging.cmake):
#
#   ZEL_WINDOWS_SHIPPED_DLLS      (their copies in bin/) Qt's DLLs (from
#                                 ZEL_WINDOWS_DEPS_DIR/qt6/bin)
#                                 and the compiler's runtime they and the
#                                 programs share (libgcc_s, libstdc++,
#                                 winpthread: the same compiler built both)
#   ZEL_WINDOWS_SHIPPED_PLUGINS   Qt's plugins, as <folder>/<name>.dll under
#                                 bin/: the
#                                 windows platform and the style
#   qt.conf                       cmake/windows/qt.conf: Qt's paths inside the
#                                 program's own folder
#
# Qt as DLLs (not linked in) lets a user replace it. Only the build has the
# test library and the offscreen and minimal platforms. The image formats the
# programs read (PNG) are built into Qt's Gui DLL, so no image plugin ships.
if(NOT WIN32)
    return()
endif()
set(zel_qt_dir ${ZEL_WINDOWS_DEPS_DIR}/qt6)
set(zel_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

set(ZEL_WINDOWS_SHIPPED_DLLS)
foreach(module Core Gui Widgets Xml)
    list(APPEND ZEL_WINDOWS_SHIPPED_DLLS ${zel_qt_dir}/bin/Qt6${module}.dll)
endforeach()
foreach(runtime libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}")
        message(FATAL_ERROR "The compiler's runtime ${runtime} was not found (${CMAKE_CXX_COMPILER})")
    endif()
    list(APPEND ZEL_WINDOWS_SHIPPED_DLLS ${file})
endforeach()
set(ZEL_WINDOWS_SHIPPED_PLUGINS platforms/qwindows.dll styles/qmodernwindowsstyle.dll)
set(zel_build_only_dlls ${zel_qt_dir}/bin/Qt6Test.dll)
set(zel_build_only_plugins platforms/qoffscreen.dll platforms/qminimal.dll)

# Copied stripped of their symbols (as the packages' programs are), at every
# configure; a new prefix configures again.
function(zel_copy_stripped from to)
    get_filename_component(folder ${to} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    execute_process(COMMAND ${CMAKE_STRIP} -o ${to} ${from} COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${from})
endfunction()
set(zel_shipped)
foreach(dll IN LISTS ZEL_WINDOWS_SHIPPED_DLLS zel_build_only_dlls)
    get_filename_component(name ${dll} NAME)
    zel_copy_stripped(${dll} ${zel_bin}/${name})
    if(dll IN_LIST ZEL_WINDOWS_SHIPPED_DLLS)
        list(APPEND zel_shipped ${zel_bin}/${name})
    endif()
endforeach()
foreach(plugin IN LISTS ZEL_WINDOWS_SHIPPED_PLUGINS zel_build_only_plugins)
    zel_copy_stripped(${zel_qt_dir}/plugins/${plugin} ${zel_bin}/${plugin})
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/qt.conf ${zel_bin}/qt.conf COPYONLY)
# From here on: the copies in bin/, as they ship.
set(ZEL_WINDOWS_SHIPPED_DLLS ${zel_shipped})
