// Fuzz target: arbitrary bytes opened as the product database by the tool's
// controller (CZelUnlockerCtrl), which loads the locks and the logins and
// removes the first few of each in one transaction, then loads again.
//
// Expected: no crash, no hang, no leak; construction succeeds (the file
// exists); every message is the controller's compile-failure message for
// the statement at hand; and on a database that was sound before, a removal
// reported as done has really deleted every row with those IDs, and leaves
// the database sound. The whole input is the database file.
#include <sqlite3.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "CZelUnlockerCtrl/CZelUnlockerCtrl.h"
#include "EngineSandbox.h"
#include "FuzzSupport.h"
#include "vcl/Dialogs.h"

namespace {

using namespace zelfuzz;

constexpr size_t kRemovedPerBatch = 3;

std::string DatabasePath() {
    return PrivateFolder() + "/product.s3db";
}

// A second, plain connection for looking at the file around the
// controller's work.
class Inspector {
  public:
    explicit Inspector(const std::string& path) {
        // Read-write, not create: a database in write-ahead-log mode needs its
        // index file, which a read-only connection may not make.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~Inspector() { FUZZ_CHECK(sqlite3_close(db_) == SQLITE_OK); }
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    // The first column of the first row as text; "" when there is none.
    std::string Text(const char* sql, sqlite3_int64 bound = 0) {
        sqlite3_stmt* statement = nullptr;
        std::string answer;
        if (db_ != nullptr && sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(statement, 1, bound);
            if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
                answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return answer;
    }

    // Sound, with Locks a plain table and no trigger that could put a
    // deleted row back: there a removal must do exactly what it says.
    bool PlainAndSound() {
        return Text("PRAGMA quick_check;") == "ok" &&
               Text("SELECT count(*) FROM sqlite_master WHERE type = 'trigger';") == "0" &&
               Text("SELECT type FROM sqlite_master WHERE name = 'Locks';") == "table";
    }

  private:
    sqlite3* db_ = nullptr;
};

// Every message the controller shows names its unit and the statement.
void CheckMessages(const QStringList& messages, std::initializer_list<int> allowedNumbers) {
    for (const QString& message : messages) {
        bool known = false;
        for (int number : allowedNumbers) {
            const QString prefix = QStringLiteral("CZelUnlockerCtrl.cpp:%1 ").arg(number);
            known = known || (message.startsWith(prefix) && message.size() > prefix.size());
        }
        FUZZ_CHECK(known);
    }
}

template <typename List>
List FirstFew(const List& list) {
    List few;
    for (auto it = list.begin(); it != list.end() && few.size() < kRemovedPerBatch; ++it)
        few.push_back(*it);
    return few;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SandboxEngine();
    InitAnsiCodeSet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = DatabasePath();
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) RemoveFile(path + suffix);
    FUZZ_CHECK(WriteWholeFile(path, std::string(reinterpret_cast<const char*>(data), size)));
    ResetEngineBudget();
    const bool sound = Inspector(path).PlainAndSound();

    TMessageRecorder recorder;
    SPersonLockList removedLocks;
    bool locksRemoved = false;
    {
        CZelUnlockerCtrl ctrl(QString::fromStdString(path));  // an existing file: never throws
        SPersonLockList locks;
        SLoggedUserList logins;
        const bool locksLoaded = ctrl.LoadPersonLocks(locks);
        const bool loginsLoaded = ctrl.LoadLoggedUsers(logins);
        FUZZ_CHECK(locksLoaded || locks.empty());
        FUZZ_CHECK(loginsLoaded || logins.empty());
        CheckMessages(recorder.Messages(), {37, 136});
        FUZZ_CHECK(recorder.Messages().size() == (locksLoaded ? 0 : 1) + (loginsLoaded ? 0 : 1));
        recorder.Clear();

        removedLocks = FirstFew(locks);
        locksRemoved = ctrl.RemoveLocks(removedLocks);
        // Any answer is right for an arbitrary file: only the messages and
        // the file's integrity are checked.
        (void)ctrl.RemoveLoggedUsers(FirstFew(logins));
        CheckMessages(recorder.Messages(), {63, 92, 180, 195});

        locks.clear();
        logins.clear();
        (void)ctrl.LoadPersonLocks(locks);
        (void)ctrl.LoadLoggedUsers(logins);
    }

    if (sound) {
        ResetEngineBudget();
        Inspector after(path);
        FUZZ_CHECK(after.Text("PRAGMA quick_check;") == "ok");
        if (locksRemoved) {
            for (const SPersonLock& lock : removedLocks)
                FUZZ_CHECK(after.Text("SELECT count(*) FROM Locks WHERE ID = ?;", lock.ID) == "0");
        }
    }
    return 0;
}
