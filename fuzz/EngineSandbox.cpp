#include "EngineSandbox.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzSupport.h"

namespace zelfuzz {

namespace {

constexpr sqlite3_int64 kHeapLimitBytes = 512LL << 20;
constexpr int kStepsPerCallback = 1000;
// About 0.2 seconds of steps, far more than any input of the targets' size
// needs when its database is not built to loop.
constexpr long kCallbacksPerInput = 20000;

long Callbacks = 0;
int (*PlatformUnlink)(const char*) = nullptr;

int OverBudget(void*) {
    return ++Callbacks > kCallbacksPerInput ? 1 : 0;
}

int OnOpen(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_progress_handler(db, kStepsPerCallback, OverBudget, nullptr);
    return SQLITE_OK;
}

bool InPrivateFolder(const char* path) {
    const std::string& folder = PrivateFolder();
    return std::strncmp(path, folder.c_str(), folder.size()) == 0 && path[folder.size()] == '/' &&
           std::strstr(path + folder.size(), "/..") == nullptr;
}

int ConfinedUnlink(const char* path) {
    if (!InPrivateFolder(path)) {
        std::fprintf(stderr, "fuzz: the engine tried to remove %s, outside %s\n", path,
                     PrivateFolder().c_str());
        CheckFailed("removal confined to the private folder", __FILE__, __LINE__);
    }
    return PlatformUnlink(path);
}

}  // namespace

void SandboxEngine() {
    sqlite3_initialize();
    sqlite3_hard_heap_limit64(kHeapLimitBytes);
    // The hook's documented type is a plain function pointer; the engine calls
    // it with the entry point's real arguments.
    sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(OnOpen));
    sqlite3_vfs* platform = sqlite3_vfs_find("unix");
    FUZZ_CHECK(platform != nullptr && platform->iVersion >= 3);
    PlatformUnlink =
        reinterpret_cast<int (*)(const char*)>(platform->xGetSystemCall(platform, "unlink"));
    FUZZ_CHECK(PlatformUnlink != nullptr);
    FUZZ_CHECK(platform->xSetSystemCall(platform, "unlink",
                                        reinterpret_cast<sqlite3_syscall_ptr>(ConfinedUnlink)) ==
               SQLITE_OK);
    PrivateFolder();  // made now, before the first input
}

void ResetEngineBudget() {
    Callbacks = 0;
}

}  // namespace zelfuzz
