# zel_library_headers(<target> <folder> [INTERFACE])
# Makes <target>'s headers reachable as "<folder>/Name.h" by whoever links it,
# and only those: each library exports an include root of its own holding its
# folder alone (a link to src/<folder> in the build tree), not all of src/. A
# library can then include only the headers of itself and of the libraries it
# links, so a lower layer cannot include a higher one's header by accident.
function(zel_library_headers target folder)
    set(root ${CMAKE_BINARY_DIR}/include/${folder})
    if(NOT EXISTS ${root}/${folder})
        file(MAKE_DIRECTORY ${root})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    set(scope PUBLIC)
    if(ARGN STREQUAL "INTERFACE")
        set(scope INTERFACE)
    endif()
    target_include_directories(${target} ${scope} ${root})
endfunction()
