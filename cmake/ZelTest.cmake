# zel_add_test(NAME <name> SOURCES <files...> LIBS <libs...> [GUI] [OWN_MAIN]
#              [STATIC_ENGINE])
# Builds one GoogleTest program and registers it with CTest. It runs on the
# engine's shared library, as the programs do; STATIC_ENGINE links the
# engine's static form instead, for a test that calls the codec's internal
# entry points, which the shared library does not export (the libraries it
# links then bring the static form too: see zel_engine_selected). GUI tests run on
# Qt's offscreen platform so they need no display (Windows: on a virtual one);
# outside the sanitizer build they run a second time under valgrind's memcheck,
# which fails the test on any memory error or definite leak.
if(WIN32 AND CMAKE_CROSSCOMPILING AND (ZEL_BUILD_TESTS OR ZEL_BUILD_BENCH))
    # GoogleTest for the cross build: Debian's sources (package googletest),
    # built with the cross compiler as part of this build.
    set(ZEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${ZEL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(lib gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${lib})
            add_library(GTest::${lib} ALIAS ${lib})
        endif()
    endforeach()
else()
    find_package(GTest QUIET)
    find_program(ZEL_VALGRIND valgrind)
endif()
function(zel_add_test)
    cmake_parse_arguments(T "GUI;OWN_MAIN;STATIC_ENGINE" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zel_test_support GTest::gtest GTest::gmock zel_warnings)
    target_link_libraries(${T_NAME} PRIVATE zel_engine_selected)
    if(T_STATIC_ENGINE)
        set_target_properties(${T_NAME} PROPERTIES ZEL_STATIC_ENGINE ON)
    endif()
    if(NOT T_OWN_MAIN)
        target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set(env "LC_ALL=C.UTF-8")
    if(T_GUI AND WIN32)
        # Windows' own platform, on a virtual X display that scripts/wine-run
        # starts (Qt's offscreen platform on Windows delivers no close event
        # to a window closed by the program, so a main window never ends the run).
        list(APPEND env "QT_QPA_PLATFORM=windows" "ZEL_WINE_VIRTUAL_DISPLAY=1")
    elseif(T_GUI)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
    if(T_GUI AND ZEL_VALGRIND AND NOT ZEL_SANITIZE)
        add_test(NAME ${T_NAME}_valgrind
            COMMAND ${ZEL_VALGRIND} --error-exitcode=99 --leak-check=full
                    --errors-for-leak-kinds=definite --num-callers=30 $<TARGET_FILE:${T_NAME}>)
        set_tests_properties(${T_NAME}_valgrind PROPERTIES ENVIRONMENT "${env}" TIMEOUT 900)
    endif()
endfunction()
