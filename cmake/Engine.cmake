# The project's SQLite engine: Debian's SQLite source of the suite and version
# scripts/engine-version names (the same for every build and host), turned into
# an amalgamation by scripts/fetch-sqlite-source and compiled through one C file
# of src/engine together with the engine glue. Nothing links the system
# libsqlite3.
#
# ZEL_SQLITE_SOURCE (optional): an unpacked SQLite source tree, or a folder that
# already holds sqlite3.c and sqlite3.h, for building without network access.
# ZEL_SQLITE_SUITE (optional): another Debian suite's newest sqlite3 (to try the
# next version; the version check below then only warns).

file(STRINGS "${CMAKE_SOURCE_DIR}/scripts/engine-version" _pin REGEX "^ZEL_SQLITE_(SUITE|VERSION)=")
foreach(_line IN LISTS _pin)
    string(REGEX MATCH "^(ZEL_SQLITE_[A-Z]+)=(.*)$" _ "${_line}")
    set(_pinned_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
set(ZEL_SQLITE_PINNED_VERSION "${_pinned_ZEL_SQLITE_VERSION}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/engine-version)

set(ZEL_SQLITE_SOURCE "" CACHE PATH
    "Unpacked SQLite source tree or amalgamation folder (empty: fetch Debian's source)")
set(ZEL_SQLITE_SUITE "" CACHE STRING
    "Debian suite whose sqlite3 source is fetched (empty: the one scripts/engine-version names)")
set(ZEL_ENGINE_DIR "${CMAKE_SOURCE_DIR}/build/engine" CACHE PATH
    "Where the fetched engine source and the generated amalgamation are kept")

set(_fetch ${CMAKE_SOURCE_DIR}/scripts/fetch-sqlite-source)
set(_pinned_source TRUE)
if(ZEL_SQLITE_SOURCE AND EXISTS "${ZEL_SQLITE_SOURCE}/sqlite3.c")
    set(ZEL_AMALGAMATION_DIR "${ZEL_SQLITE_SOURCE}")
    set(_pinned_source FALSE)
elseif(ZEL_SQLITE_SOURCE)
    string(MD5 _tag "${ZEL_SQLITE_SOURCE}")
    set(_out "${ZEL_ENGINE_DIR}/tree-${_tag}")
    execute_process(COMMAND ${_fetch} ${_out} --tree ${ZEL_SQLITE_SOURCE} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "Could not generate the SQLite amalgamation from ${ZEL_SQLITE_SOURCE}")
    endif()
    set(ZEL_AMALGAMATION_DIR "${_out}/amalgamation")
    set(_pinned_source FALSE)
else()
    set(_suite "${_pinned_ZEL_SQLITE_SUITE}")
    if(ZEL_SQLITE_SUITE)
        set(_suite "${ZEL_SQLITE_SUITE}")
    endif()
    if(NOT _suite STREQUAL _pinned_ZEL_SQLITE_SUITE)
        set(_pinned_source FALSE)
    endif()
    execute_process(COMMAND ${_fetch} ${ZEL_ENGINE_DIR}/${_suite} --suite ${_suite} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "Could not fetch Debian's SQLite source of ${_suite} "
                            "(set ZEL_SQLITE_SOURCE to a local source tree or amalgamation)")
    endif()
    set(ZEL_AMALGAMATION_DIR "${ZEL_ENGINE_DIR}/${_suite}/amalgamation")
endif()
message(STATUS "SQLite engine source: ${ZEL_AMALGAMATION_DIR}")

# The engine is the pinned version; a source given by hand or another suite
# may be another (a trial), which is said.
file(STRINGS "${ZEL_AMALGAMATION_DIR}/sqlite3.h" _version_line REGEX "^#define SQLITE_VERSION ")
string(REGEX MATCH "\"([^\"]*)\"" _ "${_version_line}")
set(ZEL_SQLITE_BUILT_VERSION "${CMAKE_MATCH_1}")
if(NOT ZEL_SQLITE_BUILT_VERSION STREQUAL ZEL_SQLITE_PINNED_VERSION)
    if(_pinned_source)
        message(FATAL_ERROR "${ZEL_AMALGAMATION_DIR} is SQLite ${ZEL_SQLITE_BUILT_VERSION}, "
                            "scripts/engine-version names ${ZEL_SQLITE_PINNED_VERSION}")
    endif()
    message(WARNING "The engine is SQLite ${ZEL_SQLITE_BUILT_VERSION}, not the pinned "
                    "${ZEL_SQLITE_PINNED_VERSION} (scripts/engine-version)")
endif()

# The distribution's feature options, as recorded next to the amalgamation (or
# the project's copy of them for a bare amalgamation).
if(EXISTS "${ZEL_AMALGAMATION_DIR}/engine-flags.txt")
    file(STRINGS "${ZEL_AMALGAMATION_DIR}/engine-flags.txt" _flags REGEX "^-D")
else()
    file(STRINGS "${CMAKE_SOURCE_DIR}/cmake/engine-flags.txt" _flags REGEX "^-D")
endif()
set(ZEL_ENGINE_DEFINITIONS)
foreach(_f IN LISTS _flags)
    string(REGEX REPLACE "^-D" "" _f "${_f}")
    list(APPEND ZEL_ENGINE_DEFINITIONS "${_f}")
endforeach()
if(WIN32)
    # Windows: the engine's own win32 VFS (os_win.c) under the codec. What
    # configure found on the Linux build machine (sqlite_cfg.h, HAVE_*) and
    # the unix VFS do not apply there.
    list(FILTER ZEL_ENGINE_DEFINITIONS EXCLUDE REGEX "^(SQLITE_OS_UNIX|_HAVE_SQLITE_CONFIG_H|HAVE_)")
    list(APPEND ZEL_ENGINE_DEFINITIONS SQLITE_OS_WIN=1)
endif()
# Temporary files and statement journals never reach the disk: a plain copy of
# an encrypted database must not land in a temporary file.
list(APPEND ZEL_ENGINE_DEFINITIONS SQLITE_TEMP_STORE=3 SQLITE_STMTJRNL_SPILL=-1)

# The engine's public headers (ZEL_ENGINE_INCLUDE_DIR): SQLite's sqlite3.h with
# the key calls declared where SQLite's own API ends (inside its extern "C"
# block and include guard), and sqlite3ext.h beside it. The project compiles
# against these and the development package installs them, so a program
# calls sqlite3_key and the others with no header of its own.
set(ZEL_ENGINE_INCLUDE_DIR ${CMAKE_BINARY_DIR}/engine-include)
set(_key_calls ${CMAKE_SOURCE_DIR}/src/engine/sqlite3-keys.h.part)
file(READ "${ZEL_AMALGAMATION_DIR}/sqlite3.h" _header)
file(READ "${_key_calls}" _key_text)
set(_api_end "#ifdef __cplusplus\n}  /* End of the 'extern \"C\"' block */\n#endif\n#endif /* SQLITE3_H */")
string(FIND "${_header}" "${_api_end}" _at)
if(_at LESS 0)
    message(FATAL_ERROR "${ZEL_AMALGAMATION_DIR}/sqlite3.h: the end of SQLite's API was not found")
endif()
string(SUBSTRING "${_header}" 0 ${_at} _before)
string(SUBSTRING "${_header}" ${_at} -1 _after)
# (Written beside and copied only when changed, so a configure run does not
# make every unit that includes it stale.)
file(WRITE ${CMAKE_BINARY_DIR}/engine-include.new/sqlite3.h "${_before}${_key_text}${_after}")
configure_file(${CMAKE_BINARY_DIR}/engine-include.new/sqlite3.h ${ZEL_ENGINE_INCLUDE_DIR}/sqlite3.h
               COPYONLY)
configure_file(${ZEL_AMALGAMATION_DIR}/sqlite3ext.h ${ZEL_ENGINE_INCLUDE_DIR}/sqlite3ext.h COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${ZEL_AMALGAMATION_DIR}/sqlite3.h ${_key_calls})
