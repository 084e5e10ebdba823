# The project's SQLite engine: the distribution's SQLite source, turned into an
# amalgamation by scripts/fetch-sqlite-source and compiled through one C file of
# src/engine together with the engine glue. Nothing links the system libsqlite3.
#
# ZEL_SQLITE_SOURCE (optional): an unpacked SQLite source tree, or a folder that
# already holds sqlite3.c and sqlite3.h, for building without network access.

set(ZEL_SQLITE_SOURCE "" CACHE PATH
    "Unpacked SQLite source tree or amalgamation folder (empty: fetch the distribution's source)")
set(ZEL_ENGINE_DIR "${CMAKE_SOURCE_DIR}/build/engine" CACHE PATH
    "Where the fetched engine source and the generated amalgamation are kept")

set(_fetch ${CMAKE_SOURCE_DIR}/scripts/fetch-sqlite-source)
if(ZEL_SQLITE_SOURCE AND EXISTS "${ZEL_SQLITE_SOURCE}/sqlite3.c")
    set(ZEL_AMALGAMATION_DIR "${ZEL_SQLITE_SOURCE}")
elseif(ZEL_SQLITE_SOURCE)
    string(MD5 _tag "${ZEL_SQLITE_SOURCE}")
    set(_out "${ZEL_ENGINE_DIR}/tree-${_tag}")
    execute_process(COMMAND ${_fetch} ${_out} --tree ${ZEL_SQLITE_SOURCE} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "Could not generate the SQLite amalgamation from ${ZEL_SQLITE_SOURCE}")
    endif()
    set(ZEL_AMALGAMATION_DIR "${_out}/amalgamation")
else()
    execute_process(COMMAND ${_fetch} ${ZEL_ENGINE_DIR}/debian RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "Could not fetch the distribution's SQLite source "
                            "(set ZEL_SQLITE_SOURCE to a local source tree or amalgamation)")
    endif()
    set(ZEL_AMALGAMATION_DIR "${ZEL_ENGINE_DIR}/debian/amalgamation")
endif()
message(STATUS "SQLite engine source: ${ZEL_AMALGAMATION_DIR}")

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
