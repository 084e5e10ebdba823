// Power loss at the VFS seam: the power is cut at each write and each sync of an
// operation in turn, and the writes not yet synced are lost, kept or torn. After
// the power comes back the next open finds a sound database holding every
// transaction committed before the cut and nothing half-done: the state after
// the last commit, or after the one in flight if its commit had become durable.
#include <gtest/gtest.h>

#include <cstdio>

#include "reliability/CrashVfs.h"
#include "reliability/OperationCases.h"
#include "vcl/Dialogs.h"

namespace {

constexpr PowerCut kCuts[] = {PowerCut::kLoseUnsynced, PowerCut::kKeepUnsynced,
                              PowerCut::kTearUnsynced};

class PowerLoss : public ::testing::TestWithParam<std::tuple<Flavour, Operation>> {};

TEST_P(PowerLoss, NoCommittedChangeLostNothingHalfDone) {
    const auto& [flavour, operation] = GetParam();
    if (!Applies(flavour, operation)) GTEST_SKIP() << "the controller opens plain files only";
    TMessageRecorder messages;  // the controller's messages for failed statements
    CrashVfs vfs;
    CaseFixture fixture(vfs, flavour, operation);
    int events = 0;
    fixture.RecordCleanRun([&] { vfs.Count(); }, [&] { events = vfs.Events(); });
    int cuts = 0, rolled_forward = 0;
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
            EXPECT_EQ(state.integrity, "ok\n");
            const bool in_flight_made = fixture.Matches(state, committed + 1);
            EXPECT_TRUE(fixture.Matches(state, committed) || in_flight_made)
                << committed << " transactions committed before the cut; found "
                << fixture.IndexOf(state) << ":\n"
                << Describe(state);
            EXPECT_FALSE(reported) << "success reported across a power cut";
            if (in_flight_made && !fixture.Matches(state, committed)) ++rolled_forward;
            ++cuts;
        }
    }
    std::printf(
        "power loss, %s: %d cuts (%d writes and syncs x %zu fates); %d found the "
        "transaction in flight durable\n",
        CaseName(flavour, operation).c_str(), cuts, events, std::size(kCuts), rolled_forward);
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerLoss,
                         ::testing::Combine(::testing::ValuesIn(Flavours()),
                                            ::testing::ValuesIn(Operations())),
                         [](const auto& info) {
                             return CaseName(std::get<0>(info.param), std::get<1>(info.param));
                         });

}  // namespace
