// The operations that the fault-injection and power-loss harnesses drive, the
// database flavours they run in, and how a database is judged afterwards.
//
// A case is one flavour (plain, or encrypted under a key) and one operation.
// Its fixture runs the operation once cleanly and records the state of the
// database at every commit point: before, after each committed transaction.
// After a fault or a power cut the database must open sound and hold exactly
// one of those states; an operation that reported success must have reached
// the last one.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CZelUnlockerCtrl/CZelUnlockerCtrl.h"
#include "Zeldatabase/Zeldatabase.h"
#include "reliability/ShimVfs.h"
#include "support/TempDir.h"
#include "vcl/Dialogs.h"

struct Flavour {
    const char* Name;
    const char* Key;  // null: a plain database
};
// Every flavour the cases run in (a function, so that test registration at
// start-up never sees the table before it is made).
const std::vector<Flavour>& Flavours();

// What an operation works through: the controller, as the window opens it (it
// never gives a key), or the database object, given the flavour's key.
struct Subject {
    std::unique_ptr<CZelUnlockerCtrl> Ctrl;
    std::unique_ptr<CZelDatabase_SQLite> Db;
};

struct Operation {
    const char* Name;
    bool ThroughController;         // the controller opens plain databases only
    const char* KeyAfter;           // the key the file has after a re-key; null: unchanged
    bool (*Run)(Subject& subject);  // true when the operation reported success
};
// Every operation under test.
const std::vector<Operation>& Operations();

// A database as a fresh connection finds it.
struct DbState {
    bool Readable = false;  // some candidate key opened it
    std::string Key;        // the key that opened it ("" plain)
    std::string Integrity;  // the integrity report, "ok\n" when sound
    std::string Content;    // schema and rows, each table's rows sorted
};

class CaseFixture {
  public:
    // Makes the fixture database for `flavour` in a folder of its own. Every
    // open goes through the default VFS, which `vfs` is expected to be.
    CaseFixture(ShimVfs& vfs, const Flavour& flavour, const Operation& operation);

    // Runs the operation once on a fresh copy of the fixture: `before` just
    // before the operation, `after` just after it returned with the subject still
    // open. Answers what the operation reported.
    bool Run(const std::function<void()>& before, const std::function<void()>& after = {});
    // Runs cleanly and records the state at each commit point; `counted` is
    // called right after the operation, while the VFS's counts are its alone.
    // Fails the test when the clean run does not succeed.
    void RecordCleanRun(const std::function<void()>& before, const std::function<void()>& counted);

    const std::vector<DbState>& States() const { return states_; }  // [0]: before
    // The state of the database file now.
    DbState Current() const;
    // Whether `state` is the recorded state `index` (states may repeat: a VACUUM
    // changes no content).
    bool Matches(const DbState& state, int index) const;
    // Index of the first recorded state that `state` matches; -1 when none.
    int IndexOf(const DbState& state) const;
    // True when no connection holds a lock on the file: another one can take an
    // exclusive lock at once.
    bool NothingLocked() const;

  private:
    std::vector<const char*> Keys() const;  // the flavour's, then a re-key's new one
    DbState ReadState(const std::string& path) const;

    ShimVfs& vfs_;
    const Flavour& flavour_;
    const Operation& operation_;
    TempDir dir_;
    std::string path_;
    std::string fixture_;  // the fixture file's bytes
    std::vector<DbState> states_;
};

// Readable form of a state for failure messages.
std::string Describe(const DbState& state);

// Test parameters print by name.
void PrintTo(const Flavour& flavour, std::ostream* os);
void PrintTo(const Operation& operation, std::ostream* os);

// A test name made of the flavour's and the operation's names.
std::string CaseName(const Flavour& flavour, const Operation& operation);

// A test over every flavour and operation: instantiate it with
// INSTANTIATE_TEST_SUITE_P(Cases, <Test>, AllCases(), CaseTestName). Cases that
// cannot run (the controller in an encrypted flavour) are skipped; messages
// the product shows are recorded, not shown.
class CaseTest : public ::testing::TestWithParam<std::tuple<Flavour, Operation>> {
  protected:
    void SetUp() override;
    const Flavour& CaseFlavour() const { return std::get<0>(GetParam()); }
    const Operation& CaseOperation() const { return std::get<1>(GetParam()); }
    std::string Name() const { return CaseName(CaseFlavour(), CaseOperation()); }

  private:
    TMessageRecorder messages_;
};
inline auto AllCases() {
    return ::testing::Combine(::testing::ValuesIn(Flavours()), ::testing::ValuesIn(Operations()));
}
std::string CaseTestName(const ::testing::TestParamInfo<CaseTest::ParamType>& info);
