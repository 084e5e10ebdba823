# cmake -DSOURCE=<sqlite3.c> -DOUTPUT=<patched sqlite3.c> -DPATCH=<patch program>
#       -DPATCHES=<patch files, ;-separated> -P PatchEngine.cmake
# Copies the amalgamation and applies the project's engine patches to the copy,
# in the order given, each exactly where it was made (no fuzz: a patch whose
# context moved is refreshed, not guessed). The fetched source itself is never
# changed.
set(_work "${OUTPUT}.work")
file(REMOVE "${_work}")
file(COPY_FILE "${SOURCE}" "${_work}")
foreach(_patch IN LISTS PATCHES)
    execute_process(
        COMMAND "${PATCH}" --batch --forward --fuzz=0 --silent --no-backup-if-mismatch
                --reject-file=- -i "${_patch}" "${_work}"
        RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
        file(REMOVE "${_work}")
        message(FATAL_ERROR "Engine patch ${_patch} does not apply to ${SOURCE}:\n${_out}${_err}")
    endif()
endforeach()
file(RENAME "${_work}" "${OUTPUT}")
