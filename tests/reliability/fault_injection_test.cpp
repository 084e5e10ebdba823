// Fault injection at the VFS seam: each read, write, sync, lock and truncation
// that an operation makes is failed in turn, once and from then on. After each
// fault the operation reports success only when its change is made (a failed
// commit is never a success), no lock outlives it, and the next open finds a
// sound database in the state before or after the operation (or, for an
// operation of several transactions, after one of its committed steps), never
// a mix.
#include <gtest/gtest.h>

#include <cstdio>

#include "reliability/FaultVfs.h"
#include "reliability/OperationCases.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"

namespace {

struct FaultKind {
    const char* Name;
    IoCall Call;
    int Code;
    bool ShortRead;
    bool PersistentToo;  // also failed from the n-th call on
};
constexpr FaultKind kFaultKinds[] = {
    {"read error", IoCall::Read, SQLITE_IOERR_READ, false, true},
    {"short read", IoCall::Read, SQLITE_IOERR_READ, true, true},
    {"write error", IoCall::Write, SQLITE_IOERR_WRITE, false, true},
    {"disk full", IoCall::Write, SQLITE_FULL, false, true},
    {"sync error", IoCall::Sync, SQLITE_IOERR_FSYNC, false, true},
    {"lock error", IoCall::Lock, SQLITE_IOERR_LOCK, false, true},
    // Another workstation's lock, once: the busy handler waits and retries. Held
    // for good, it makes the handler give up only after two minutes: see
    // CommitTheBusyHandlerGivesUpOnIsRolledBack.
    {"lock busy", IoCall::Lock, SQLITE_BUSY, false, false},
    {"truncate error", IoCall::Truncate, SQLITE_IOERR_TRUNCATE, false, true},
};

class FaultInjection : public CaseTest {};

TEST_P(FaultInjection, EveryFailedCallLeavesTheStateBeforeOrAfter) {
    FaultVfs vfs;
    CaseFixture fixture(vfs, CaseFlavour(), CaseOperation());
    int calls[kIoCallKinds] = {};
    fixture.RecordCleanRun([&] { vfs.Count(); },
                           [&] {
                               for (int k = 0; k < kIoCallKinds; ++k) {
                                   calls[k] = vfs.Calls(static_cast<IoCall>(k));
                               }
                           });
    const int after = static_cast<int>(fixture.States().size()) - 1;
    // Outcomes: failure reported with the state before, with a committed step
    // short of the end, with the change made; success reported (change made).
    int failedBefore = 0, failedPartial = 0, failedAfter = 0, succeeded = 0;
    for (const FaultKind& kind : kFaultKinds) {
        for (const bool persistent : {false, true}) {
            if (persistent && !kind.PersistentToo) continue;
            for (int n = 1; n <= calls[static_cast<int>(kind.Call)]; ++n) {
                SCOPED_TRACE(testing::Message() << kind.Name << (persistent ? " from " : " at ")
                                                << IoCallName(kind.Call) << " " << n);
                bool unlocked = false;
                const bool reported = fixture.Run(
                    [&] {
                        vfs.Arm({kind.Call, n, persistent, kind.Code, kind.ShortRead});
                    },
                    [&] {
                        vfs.Disarm();
                        unlocked = fixture.NothingLocked();
                    });
                ASSERT_GE(vfs.Failed(), 1) << "the fault was not reached";
                EXPECT_TRUE(unlocked) << "a lock outlived the operation";
                const DbState state = fixture.Current();
                EXPECT_EQ(state.Integrity, "ok\n");
                EXPECT_NE(fixture.IndexOf(state), -1) << "a state no clean run passes through:\n"
                                                      << Describe(state);
                if (reported) {
                    EXPECT_TRUE(fixture.Matches(state, after))
                        << "success reported, the change not made";
                    ++succeeded;
                } else if (fixture.Matches(state, 0)) {
                    ++failedBefore;
                } else if (fixture.Matches(state, after)) {
                    ++failedAfter;
                } else {
                    ++failedPartial;
                }
            }
        }
    }
    std::printf(
        "fault injection, %s: %d faults (calls: %d reads, %d writes, %d syncs, %d locks, "
        "%d truncations); failure reported %d times with the state before, %d with a "
        "committed step short of the end, %d with the change made; success %d times (change "
        "made)\n",
        Name().c_str(), failedBefore + failedPartial + failedAfter + succeeded, calls[0], calls[1],
        calls[2], calls[3], calls[4], failedBefore, failedPartial, failedAfter, succeeded);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultInjection, AllCases(), CaseTestName);

// The lookup of Change_Log fails (its schema read fails) while the statements
// after it succeed: creating the log triggers then would leave triggers that
// insert into a table that does not exist, and every later change of Locks, by
// any workstation, would fail.
TEST(ChangeLogInstall, FailedTableLookupCreatesNothing) {
    FaultVfs vfs;
    TempDir dir;
    const std::string path = dir.File("product.s3db");
    MakeProductDb(path);
    CZelDatabase_SQLite db("ZelDB30");
    // The header read at open succeeds; the schema cannot be read.
    vfs.Arm({IoCall::Read, 2, true, SQLITE_IOERR_READ, false});
    ASSERT_TRUE(db.Open(QString::fromStdString(path)));
    vfs.Arm({IoCall::Read, 1, false, SQLITE_IOERR_READ, false});
    EXPECT_TRUE(db.InstallChangeLog("Locks")) << "the lookup failed: failure";
    vfs.Disarm();
    EXPECT_EQ(QueryInt(path, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 0);
    ExecSql(path, "INSERT INTO Locks VALUES (7, 'WS-1', 45000.0)");
    EXPECT_FALSE(db.InstallChangeLog("Locks")) << "a second call installs the log";
    ExecSql(path, "DELETE FROM Locks WHERE ID = 7");
    EXPECT_EQ(QueryText(path, "SELECT TableName || TableID || Event FROM Change_Log"), "Locks7D");
}

// A commit that another workstation's lock keeps failing, once the busy handler
// gives up (after 120000 retries of 1 ms, two minutes; here the sleeps return
// at once), leaves the transaction open in the engine: the controller must roll
// it back, report failure and hold no lock.
TEST(ControllerCommit, CommitTheBusyHandlerGivesUpOnIsRolledBack) {
    const Flavour& plain = Flavours().front();
    const Operation& removal = Operations().front();
    FaultVfs vfs;
    vfs.InstantSleep = true;
    CaseFixture fixture(vfs, plain, removal);
    int locks = 0;
    fixture.RecordCleanRun([&] { vfs.Count(); }, [&] { locks = vfs.Calls(IoCall::Lock); });
    bool unlocked = false;
    int sleeps = 0;
    const bool reported = fixture.Run(
        [&] {
            vfs.Arm({IoCall::Lock, locks, true, SQLITE_BUSY, false});
        },  // the commit's lock
        [&] {
            sleeps = vfs.Sleeps();
            vfs.Disarm();
            unlocked = fixture.NothingLocked();
        });
    EXPECT_FALSE(reported);
    EXPECT_EQ(sleeps, CZelDatabase_SQLite::kBusyRetries + 1) << "the handler waited to its end";
    EXPECT_TRUE(unlocked) << "the failed commit's transaction is still open";
    EXPECT_EQ(fixture.IndexOf(fixture.Current()), 0);
}

// A load that the busy handler gives up on (another workstation holds its lock
// for good) is a failed load with the engine's reason, never a short list.
TEST(ControllerLoad, ALoadTheBusyHandlerGivesUpOnFails) {
    FaultVfs vfs;
    vfs.InstantSleep = true;
    TempDir dir;
    const std::string path = dir.File("product.s3db");
    MakeProductDb(path,
                  "INSERT INTO Persons VALUES (1, 'A', 'B');"
                  "INSERT INTO Locks VALUES (1, 'WS', 1.0);");
    CZelUnlockerCtrl ctrl(QString::fromStdString(path));
    TMessageRecorder messages;
    SPersonLockList locks;
    vfs.Arm({IoCall::Lock, 1, true, SQLITE_BUSY, false});
    EXPECT_FALSE(ctrl.LoadPersonLocks(locks));
    EXPECT_GT(vfs.Sleeps(), CZelDatabase_SQLite::kBusyRetries);
    vfs.Disarm();
    EXPECT_TRUE(locks.empty());
    EXPECT_EQ(messages.Messages(), QStringList{"CZelUnlockerCtrl.cpp:37 database is locked"});
    EXPECT_TRUE(ctrl.LoadPersonLocks(locks)) << "the lock given up, it loads again";
    EXPECT_EQ(locks.size(), 1u);
}

}  // namespace
