// Power loss at the VFS seam: the power is cut at each write and each sync of an
// operation in turn, and the writes not yet synced are lost, kept or torn. After
// the power comes back the next open finds a sound database holding every
// transaction committed before the cut (its journal deleted: the commit point)
// and nothing of the one in flight.
#include <gtest/gtest.h>

#include <cstdio>

#include "reliability/CrashVfs.h"
#include "reliability/OperationCases.h"

namespace {

constexpr PowerCut kCuts[] = {PowerCut::LoseUnsynced, PowerCut::KeepUnsynced,
                              PowerCut::TearUnsynced};

class PowerLoss : public CaseTest {};

TEST_P(PowerLoss, NoCommittedChangeLostNothingHalfDone) {
    CrashVfs vfs;
    CaseFixture fixture(vfs, CaseFlavour(), CaseOperation());
    int events = 0;
    fixture.RecordCleanRun([&] { vfs.Count(); }, [&] { events = vfs.Events(); });
    int cuts = 0;
    for (const PowerCut cut : kCuts) {
        for (int n = 1; n <= events; ++n) {
            SCOPED_TRACE(testing::Message()
                         << "power cut at write or sync " << n << ", " << PowerCutName(cut));
            const bool reported =
                fixture.Run([&] { vfs.Arm(n, cut, static_cast<std::uint32_t>(n)); });
            const int committed = vfs.Commits();
            ASSERT_TRUE(vfs.PowerFailed()) << "the cut was not reached";
            vfs.PowerOn();
            const DbState state = fixture.Current();
            EXPECT_EQ(state.Integrity, "ok\n");
            EXPECT_TRUE(fixture.Matches(state, committed))
                << committed << " transactions committed before the cut; found state "
                << fixture.IndexOf(state) << ":\n"
                << Describe(state);
            EXPECT_FALSE(reported) << "success reported across a power cut";
            ++cuts;
        }
    }
    std::printf("power loss, %s: %d cuts (%d writes and syncs x %zu fates of unsynced writes)\n",
                Name().c_str(), cuts, events, std::size(kCuts));
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerLoss, AllCases(), CaseTestName);

}  // namespace
