# zel_windows_resources(<target> <description> [WINDOW])
# On Windows, gives <target> a VERSIONINFO resource (the project's version,
# <description>, its file name, the product's copyright line) and, for a
# program, the main icon drawn by src/Fmain (ZEL_MAIN_ICON) and an application
# manifest (program.manifest.in: the supported systems, long paths, no
# elevation; WINDOW: a windowed program, which also gets the common controls
# of version 6 and per-monitor DPI awareness). Every image that is shipped
# gets its resources here, so this is also where it is made safe to start
# from any folder (zel_windows_shipped_image). Does nothing elsewhere.
set(ZEL_MAIN_ICON ${CMAKE_BINARY_DIR}/src/Fmain/assets/zel-unlocker.ico)
if(WIN32)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    get_filename_component(ZEL_WINDOWS_DEPS_REAL "${ZEL_WINDOWS_DEPS_DIR}" REALPATH)
    # The copyright line of the product's licence text, its one home.
    file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/copyright ZEL_COPYRIGHT_LINE REGEX "^Copyright " LIMIT_COUNT 1)
    if(NOT ZEL_COPYRIGHT_LINE)
        message(FATAL_ERROR "packaging/copyright holds no line beginning with \"Copyright \"")
    endif()
    string(REGEX REPLACE "\\.$" "" ZEL_COPYRIGHT_LINE "${ZEL_COPYRIGHT_LINE}")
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
    cmake_parse_arguments(R "WINDOW" "" "" ${ARGN})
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
    set(ZEL_RC_DESCRIPTION "${description}")
    set(ZEL_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    set(ZEL_RC_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
    set(ZEL_RC_MANIFEST "")
    set(manifest "")
    if(type STREQUAL "EXECUTABLE")
        # The assembly's name: the file name in PascalCase (zel-unlocker-cli: ZelUnlockerCli).
        string(REPLACE "-" ";" words "${name}")
        set(ZEL_MANIFEST_NAME "")
        foreach(word IN LISTS words)
            string(SUBSTRING "${word}" 0 1 first)
            string(SUBSTRING "${word}" 1 -1 rest)
            string(TOUPPER "${first}" first)
            string(APPEND ZEL_MANIFEST_NAME "${first}${rest}")
        endforeach()
        set(ZEL_MANIFEST_WINDOW_PARTS "")
        set(ZEL_MANIFEST_DPI "")
        if(R_WINDOW)
            set(ZEL_MANIFEST_WINDOW_PARTS [=[
  <!-- The common controls of version 6: the system's current look for dialogs. -->
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
                        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>]=])
            set(ZEL_MANIFEST_DPI [=[
      <!-- Sharp on every monitor: scaled per monitor, not stretched by the system. -->
      <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>
      <dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>]=])
        endif()
        set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
        configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/program.manifest.in ${manifest} @ONLY)
        # CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST
        set(ZEL_RC_MANIFEST "1 24 \"${manifest}\"")
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.rc)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/resources.rc.in ${rc} @ONLY)
    set(depends ${CMAKE_SOURCE_DIR}/cmake/windows/resources.rc.in)
    if(type STREQUAL "EXECUTABLE")
        list(APPEND depends ${ZEL_MAIN_ICON})
    endif()
    if(manifest)
        list(APPEND depends ${manifest})
    endif()
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${depends}")
    target_sources(${target} PRIVATE ${rc})
endfunction()
