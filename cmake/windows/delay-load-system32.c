/*
 * The delay-load helper linked into each of Qt's DLLs and plugins
 * (build-qt6.sh): the system DLLs they delay-import are loaded from System32
 * alone, never from the program's folder, the current folder or PATH, so a
 * DLL of that name planted beside the programs is never loaded. (The
 * runtime's own helper loads through the default search, which looks in the
 * program's folder first.)
 *
 * Called by the import thunks on the first call of each function: loads the
 * DLL once per image, resolves the function and writes its address into the
 * image's delay import address table, which the linker places in a read-only
 * section (opened for the one write, under a lock, so that two threads never
 * overlap their writes and protections). A DLL or function that cannot be
 * found raises the same exceptions as the usual helper (an unhandled one ends
 * the program, as a missing import would have stopped it from starting).
 */
#include <windows.h>

#include <delayimp.h>

extern IMAGE_DOS_HEADER __ImageBase;

static SRWLOCK slot_lock = SRWLOCK_INIT;

static void* from_descriptor(const ImgDelayDescr* descriptor, DWORD value) {
    /* Version 2 descriptors hold image-relative addresses; older ones, pointers. */
    return (descriptor->grAttrs & dlattrRva) ? (void*)((char*)&__ImageBase + value)
                                             : (void*)(ULONG_PTR)value;
}

/* Writes a pointer into the image's tables, which may lie in a read-only
 * section; the caller holds slot_lock. */
static void write_slot(void* volatile* slot, void* value) {
    DWORD protection;
    if (VirtualProtect((void*)slot, sizeof *slot, PAGE_READWRITE, &protection)) {
        *slot = value;
        VirtualProtect((void*)slot, sizeof *slot, protection, &protection);
    }
}

static void fail(DWORD error, const ImgDelayDescr* descriptor) {
    ULONG_PTR argument = (ULONG_PTR)descriptor;
    RaiseException(VcppException(ERROR_SEVERITY_ERROR, error), 0, 1, &argument);
}

FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* slot) {
    const char* name = from_descriptor(descriptor, descriptor->rvaDLLName);
    HMODULE* handle = from_descriptor(descriptor, descriptor->rvaHmod);
    const IMAGE_THUNK_DATA* table = from_descriptor(descriptor, descriptor->rvaIAT);
    const IMAGE_THUNK_DATA* names = from_descriptor(descriptor, descriptor->rvaINT);
    const IMAGE_THUNK_DATA* entry = names + ((const IMAGE_THUNK_DATA*)slot - table);

    HMODULE module = (HMODULE)InterlockedCompareExchangePointer((void* volatile*)handle, 0, 0);
    if (module == 0) {
        module = LoadLibraryExA(name, 0, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == 0) {
            fail(ERROR_MOD_NOT_FOUND, descriptor);
            return 0;
        }
        HMODULE loaded = module;
        AcquireSRWLockExclusive(&slot_lock);
        if (*handle == 0) {
            write_slot((void* volatile*)handle, module);
            loaded = 0;
        } else {
            module = *handle; /* another thread loaded it meanwhile */
        }
        ReleaseSRWLockExclusive(&slot_lock);
        if (loaded != 0) FreeLibrary(loaded);
    }

    FARPROC function;
    if (IMAGE_SNAP_BY_ORDINAL(entry->u1.Ordinal)) {
        function = GetProcAddress(module, (LPCSTR)(ULONG_PTR)IMAGE_ORDINAL(entry->u1.Ordinal));
    } else {
        const IMAGE_IMPORT_BY_NAME* by_name =
            from_descriptor(descriptor, (DWORD)entry->u1.AddressOfData);
        function = GetProcAddress(module, (LPCSTR)by_name->Name);
    }
    if (function == 0) {
        fail(ERROR_PROC_NOT_FOUND, descriptor);
        return 0;
    }
    AcquireSRWLockExclusive(&slot_lock);
    write_slot((void* volatile*)slot, (void*)function);
    ReleaseSRWLockExclusive(&slot_lock);
    return function;
}
