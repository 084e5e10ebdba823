# zel_embed_text(<target> FILE <file> HEADER <include path> SYMBOL <name>)
# Makes the text of <file> a C++ constant for the sources of <target>: a header
# <include path> (below the build folder's generated/ folder, which becomes an
# include folder of <target>) that defines `inline constexpr char <name>[]`.
# The header is written at configure time; a change of <file> configures again.
# <target> is an INTERFACE library.
function(zel_embed_text target)
    cmake_parse_arguments(E "" "FILE;HEADER;SYMBOL" "" ${ARGN})
    get_filename_component(source ${E_FILE} ABSOLUTE)
    file(READ ${source} text)
    set(delimiter zel_embedded)
    string(FIND "${text}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${source} holds the raw-string delimiter ${delimiter}")
    endif()
    file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${source})
    set(generated ${CMAKE_BINARY_DIR}/generated)
    set(header ${generated}/${E_HEADER})
    file(WRITE ${header}.new
"// Generated from ${shown} by zel_embed_text (cmake/EmbedText.cmake): edit that file.
#pragma once

inline constexpr char ${E_SYMBOL}[] = R\"${delimiter}(${text})${delimiter}\";
")
    # Written only when it changed, so that nothing is rebuilt for nothing.
    file(COPY_FILE ${header}.new ${header} ONLY_IF_DIFFERENT)
    file(REMOVE ${header}.new)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    target_include_directories(${target} INTERFACE ${generated})
endfunction()
