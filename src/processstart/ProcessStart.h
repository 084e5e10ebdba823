/*
** What every Windows program of the project does before anything else: the
** system may look for a DLL named without a folder only in its own folder
** (System32) and in the program's folder, never in the current folder or the
** folders of PATH, where any user may leave a DLL with a system DLL's name.
**
** ProcessStartWindows.c runs it from a constructor that precedes every other
** initialiser of the program (Qt's and the C++ runtime's run at the default
** priority); zel_windows_resources (cmake/windows/Resources.cmake) links it
** into every program.
*/
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Restricts the search for DLLs named without a folder to System32 and the
** program's folder. Returns nonzero when the system took the restriction;
** where it cannot (a Windows without SetDefaultDllDirectories), at least the
** current folder is taken out of the search, and 0 is returned. */
int zelRestrictDllSearch(void);

#ifdef __cplusplus
}
#endif
