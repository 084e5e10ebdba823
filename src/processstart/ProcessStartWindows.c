/*
** The DLL search of every Windows program (ProcessStart.h).
*/
#include "processstart/ProcessStart.h"

#include <windows.h>

int zelRestrictDllSearch(void) {
    if (SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                 LOAD_LIBRARY_SEARCH_APPLICATION_DIR)) {
        return 1;
    }
    SetDllDirectoryW(L"");
    return 0;
}

/* Priority 101, the first a program may use: before the initialisers of the
** libraries linked in, any of which may load a DLL by name. */
__attribute__((constructor(101))) static void restrictDllSearchAtStart(void) {
    (void)zelRestrictDllSearch();
}
