// Memory for secrets (vcl/SecureMemory.h, vcl/SecretBytes.h): locked, out of
// core dumps, zero-filled; the process makes no core dump while a program that
// asked holds a secret; the layer's GetKey copy lives there too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Zeldatabase/Zeldatabase.h"
#include "support/TempDir.h"
#include "vcl/SecretBytes.h"
#include "vcl/SecureMemory.h"

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#if defined(__linux__)
// The VmFlags of the mapping of /proc/self/smaps that holds `address`, or
// empty when none does.
std::string MappingFlags(const void* address) {
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= where && where < end;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line;
        }
    }
    return {};
}

bool HasFlag(const std::string& flags, const char* flag) {
    return (flags + " ").find(std::string(" ") + flag + " ") != std::string::npos;
}
#endif

TEST(SecureMemory, SecretsAreZeroFilledLockedAndOutOfCoreDumps) {
    const int before = HeldSecrets();
    {
        SecretBytes secret(100);
        ASSERT_EQ(secret.Size(), 100U);
        for (std::size_t i = 0; i < secret.Size(); ++i) ASSERT_EQ(secret.Data()[i], 0) << i;
        EXPECT_EQ(HeldSecrets(), before + 1);
#if defined(__linux__)
        const std::string flags = MappingFlags(secret.Data());
        EXPECT_TRUE(HasFlag(flags, "dd")) << "not out of core dumps: " << flags;
        // (AddressSanitizer's runtime turns mlock into a call that does nothing.)
#if !defined(__SANITIZE_ADDRESS__)
        struct rlimit memlock {};
        getrlimit(RLIMIT_MEMLOCK, &memlock);
        if (memlock.rlim_cur == RLIM_INFINITY || memlock.rlim_cur >= (1U << 20)) {
            EXPECT_TRUE(HasFlag(flags, "lo")) << "not locked: " << flags;
        }
#endif
#endif
        SecretBytes moved = std::move(secret);
        EXPECT_EQ(secret.Data(), nullptr);
        EXPECT_EQ(moved.Size(), 100U);
        EXPECT_EQ(HeldSecrets(), before + 1) << "a move hands the memory over";
    }
    EXPECT_EQ(HeldSecrets(), before);
    const char text[] = "pass phrase";
    const SecretBytes copy(text, static_cast<int>(sizeof text - 1));
    EXPECT_EQ(std::memcmp(copy.Data(), text, sizeof text - 1), 0);
    EXPECT_EQ(SecretBytes(text, -3).Size(), 0U) << "no bytes for a negative length";
}

TEST(SecureMemory, TheLayersKeyCopyIsASecret) {
    CZelDatabase_SQLite db("ZelDB30");
    const char key[] = "remembered";
    ASSERT_TRUE(db.SetKey(key, static_cast<int>(sizeof key - 1)));
    const int before = HeldSecrets();
    {
        CKeyCopy copy;
        int length = 0;
        ASSERT_TRUE(db.GetKey(&copy, &length));
        ASSERT_EQ(length, static_cast<int>(sizeof key - 1));
        EXPECT_EQ(std::memcmp(copy.get(), key, sizeof key - 1), 0);
        EXPECT_EQ(HeldSecrets(), before + 1);
#if defined(__linux__)
        EXPECT_TRUE(HasFlag(MappingFlags(copy.get()), "dd")) << MappingFlags(copy.get());
#endif
    }
    EXPECT_EQ(HeldSecrets(), before) << "the copy is released with its owner";
}

#if defined(__linux__)
// In a child: a program that guards its dumps, holding a secret or not, then
// crashing with cores allowed into `folder`. Answers whether it dumped core.
bool CrashDumpsCore(const std::string& folder, bool holdSecret) {
    const pid_t child = fork();
    if (child == 0) {
        struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &unlimited);
        if (chdir(folder.c_str()) != 0) _exit(3);
        KeepCoreDumpsFreeOfSecrets();
        SecretBytes* secret = holdSecret ? new SecretBytes("k", 1) : nullptr;
        (void)secret;
        std::abort();
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WCOREDUMP(status);
}

TEST(SecureMemory, NoCoreDumpWhileASecretIsHeld) {
    const int before = HeldSecrets();
    ASSERT_EQ(before, 0) << "the test expects to start without secrets";
    ASSERT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
    // The guard in this process: dumping goes off with the first secret and
    // comes back with the last.
    KeepCoreDumpsFreeOfSecrets();
    {
        SecretBytes first(8);
        EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
        {
            SecretBytes second(8);
            EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
        }
        EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0) << "one secret is still held";
    }
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);

    // A real crash: a child that holds no secret dumps core (where the
    // system writes cores at all), one that holds a secret does not.
    TempDir dir;
    if (!CrashDumpsCore(dir.Path(), false)) {
        GTEST_SKIP() << "this system writes no core dumps (core_pattern), nothing to compare";
    }
    EXPECT_FALSE(CrashDumpsCore(dir.Path(), true));
}
#endif

}  // namespace
