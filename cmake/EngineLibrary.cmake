# zel_engine: the project's engine as the shared library libzelsqlite3.so.0,
# built from the objects of zel_engine_static (src/engine/CMakeLists.txt), so
# the engine unit is compiled once.
#
# It exports SQLite's C API, every name that the engine's sqlite3.h declares
# SQLITE_API, which includes the key calls (sqlite3_key, sqlite3_key_v2,
# sqlite3_rekey, sqlite3_rekey_v2 and sqlite3_activate_see; see
# cmake/Engine.cmake), and nothing else: the codec, the cipher and the engine
# glue stay internal. Symbols are unversioned, like those of the
# distribution's libsqlite3.so.0, so a program built against that one runs on
# this one (the private link in <libdir>/zel, see cmake/Packaging.cmake).
# (Cache entries: this file is read in src/engine's scope, the packaging and
# the tests use them elsewhere.)
set(ZEL_ENGINE_SOVERSION 0 CACHE INTERNAL "")
set(ZEL_ENGINE_KEY_CALLS sqlite3_key sqlite3_key_v2 sqlite3_rekey sqlite3_rekey_v2 sqlite3_activate_see
    CACHE INTERNAL "")

file(STRINGS "${ZEL_ENGINE_INCLUDE_DIR}/sqlite3.h" _api_lines REGEX "^SQLITE_API ")
set(_api_names)
foreach(_line IN LISTS _api_lines)
    # The declared name is the first sqlite3... identifier followed by "(",
    # "[" or ";" (return types such as sqlite3_int64 are followed by a name).
    if(_line MATCHES "(sqlite3[A-Za-z0-9_]*) *[[(;]")
        list(APPEND _api_names ${CMAKE_MATCH_1})
    endif()
endforeach()
list(APPEND _api_names ${ZEL_ENGINE_KEY_CALLS})
list(REMOVE_DUPLICATES _api_names)
list(SORT _api_names)
list(LENGTH _api_names _api_count)
if(_api_count LESS 200)
    message(FATAL_ERROR "Found only ${_api_count} API names in ${ZEL_ENGINE_INCLUDE_DIR}/sqlite3.h")
endif()
set(ZEL_ENGINE_EXPORTS ${CMAKE_BINARY_DIR}/engine-exports.txt CACHE INTERNAL "")
list(JOIN _api_names "\n" _exports_text)
file(CONFIGURE OUTPUT ${ZEL_ENGINE_EXPORTS} CONTENT "${_exports_text}\n")
list(JOIN _api_names ";\n    " _script_names)
set(ZEL_ENGINE_VERSION_SCRIPT ${CMAKE_BINARY_DIR}/libzelsqlite3.map)
file(CONFIGURE OUTPUT ${ZEL_ENGINE_VERSION_SCRIPT}
     CONTENT "/* Generated from sqlite3.h: SQLite's C API and the key calls. */\n{\n  global:\n    ${_script_names};\n  local: *;\n};\n")

if(WIN32)
    # zelsqlite3.dll: the same names through a module-definition file. The PE
    # linker refuses to export a name that is not defined, and sqlite3.h
    # declares a few that the build options leave out, so the file lists the
    # names the engine's objects define; it adds the engine's sqlite3_win32_*
    # calls, which the shell uses. Made at build time from the objects.
    set(_def ${CMAKE_BINARY_DIR}/zelsqlite3.def)
    add_custom_command(OUTPUT ${_def}
        COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:zel_engine_static>
                -DEXPORTS=${ZEL_ENGINE_EXPORTS} -DOUTPUT=${_def}
                -P ${CMAKE_SOURCE_DIR}/cmake/windows/EngineDef.cmake
        DEPENDS zel_engine_static ${ZEL_ENGINE_EXPORTS} ${CMAKE_SOURCE_DIR}/cmake/windows/EngineDef.cmake
        COMMENT "Listing the engine library's exports"
        VERBATIM)
    add_library(zel_engine SHARED $<TARGET_OBJECTS:zel_engine_static> $<TARGET_OBJECTS:zel_codec>
                                  ${_def})
    set_target_properties(zel_engine PROPERTIES OUTPUT_NAME zelsqlite3 PREFIX "")
    zel_windows_resources(zel_engine "ZEL Tarvo SQLite engine with page encryption")
else()
    add_library(zel_engine SHARED $<TARGET_OBJECTS:zel_engine_static> $<TARGET_OBJECTS:zel_codec>)
    # The file is named after its soname's version, as the platform's
    # libraries are: libzelsqlite3.so.0.<minor>.<patch>, with the soname link
    # libzelsqlite3.so.0 and the development link libzelsqlite3.so.
    set_target_properties(zel_engine PROPERTIES
        OUTPUT_NAME zelsqlite3
        VERSION ${ZEL_ENGINE_SOVERSION}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
        SOVERSION ${ZEL_ENGINE_SOVERSION}
        LINK_DEPENDS ${ZEL_ENGINE_VERSION_SCRIPT})
    target_link_options(zel_engine PRIVATE -Wl,--version-script=${ZEL_ENGINE_VERSION_SCRIPT})
endif()
zel_library_headers(zel_engine engine)
target_include_directories(zel_engine PUBLIC ${ZEL_ENGINE_INCLUDE_DIR})
target_link_libraries(zel_engine PRIVATE zel_codec_core zel_cipher Threads::Threads ${CMAKE_DL_LIBS} m)
if(NOT ZEL_SANITIZE)
    # Every reference resolved at link time (the sanitizers' runtimes come
    # from the program that loads the library).
    target_link_options(zel_engine PRIVATE -Wl,--no-undefined)
endif()

# zel_engine_selected: the engine a program ends up with, chosen where it is
# finally linked. Libraries above the engine (the database layer) link this,
# so that one program never carries two engines: the shared library, or, for a
# test program whose ZEL_STATIC_ENGINE property is set because it calls the
# codec's internal entry points, the static form.
add_library(zel_engine_selected INTERFACE)
target_link_libraries(zel_engine_selected INTERFACE
    $<IF:$<BOOL:$<TARGET_PROPERTY:ZEL_STATIC_ENGINE>>,zel_engine_static,zel_engine>)

# The engine's headers alone, for code that is linked with one engine or the
# other (the tests' support library).
add_library(zel_engine_headers INTERFACE)
zel_library_headers(zel_engine_headers engine INTERFACE)
target_include_directories(zel_engine_headers INTERFACE ${ZEL_ENGINE_INCLUDE_DIR})
