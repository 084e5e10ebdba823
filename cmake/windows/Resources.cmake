# zel_windows_resources(<target> <description> [MANIFEST <file>])
# On Windows, gives <target> a VERSIONINFO resource (the project's version,
# <description>, its file name) and, for a program, the main icon drawn by
# src/Fmain (ZEL_MAIN_ICON) and, if given, an application manifest. Every
# image that is shipped gets its resources here, so this is also where it is
# made safe to start from any folder (zel_windows_shipped_image). Does nothing
# elsewhere.
set(ZEL_MAIN_ICON ${CMAKE_BINARY_DIR}/src/Fmain/assets/zel-unlocker.ico)
if(WIN32)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    get_filename_component(ZEL_WINDOWS_DEPS_REAL "${ZEL_WINDOWS_DEPS_DIR}" REALPATH)
endif()

# zel_windows_shipped_image(<target>): a program starts with the DLL search
# restricted to System32 and its own folder (src/processstart), and no image
# holds a folder of the build machine: the names of source files (assertion
# texts) lose their folder after the link (clear-build-paths.py), and any
# other such text fails the build. Qt's own paths are those of the qt.conf
# beside the programs (cmake/windows/Runtime.cmake).
function(zel_windows_shipped_image target)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        target_link_libraries(${target} PRIVATE zel_process_start)
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/windows/clear-build-paths.py
                $<TARGET_FILE:${target}> ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                ${ZEL_WINDOWS_DEPS_DIR} ${ZEL_WINDOWS_DEPS_REAL}
        VERBATIM)
endfunction()
function(zel_windows_resources target description)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(R "" "MANIFEST" "" ${ARGN})
    zel_windows_shipped_image(${target})
    get_target_property(type ${target} TYPE)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    if(type STREQUAL "EXECUTABLE")
        set(ZEL_RC_FILE_NAME ${name}.exe)
        set(ZEL_RC_FILE_TYPE VFT_APP)
        set(ZEL_RC_ICON "1 ICON \"${ZEL_MAIN_ICON}\"")
        add_dependencies(${target} zel_main_icon)
    else()
        set(ZEL_RC_FILE_NAME ${name}.dll)
        set(ZEL_RC_FILE_TYPE VFT_DLL)
        set(ZEL_RC_ICON "")
    endif()
    set(ZEL_RC_MANIFEST "")
    if(R_MANIFEST)
        get_filename_component(manifest ${R_MANIFEST} ABSOLUTE)
        # CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST
        set(ZEL_RC_MANIFEST "1 24 \"${manifest}\"")
    endif()
    set(ZEL_RC_DESCRIPTION "${description}")
    set(ZEL_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.rc)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/resources.rc.in ${rc} @ONLY)
    set(depends ${CMAKE_SOURCE_DIR}/cmake/windows/resources.rc.in)
    if(type STREQUAL "EXECUTABLE")
        list(APPEND depends ${ZEL_MAIN_ICON})
    endif()
    if(R_MANIFEST)
        list(APPEND depends ${manifest})
    endif()
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${depends}")
    target_sources(${target} PRIVATE ${rc})
endfunction()
