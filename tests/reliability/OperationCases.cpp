#include "reliability/OperationCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/ProductDb.h"

// ---- the table of flavours and operations ------------------------------------
//
// The encrypted flavour runs the database-object operations under its key (the
// controller's never give a key, so they run plain only). A re-key is one more
// row of Operations(), like the re-key below: the states after it are read with
// the key its row names.

const std::vector<Flavour>& Flavours() {
    static const std::vector<Flavour> kFlavours = {
        {"plain", nullptr},
        {"encrypted", "workstation secret"},
    };
    return kFlavours;
}

namespace {

// IDs and user names of the batches, spread over the tables' pages.
constexpr int kBatch[] = {1, 75, 150};

bool RemoveLockBatch(Subject& subject) {
    SPersonLockList locks;
    for (int id : kBatch) locks.emplace_back().ID = id;
    return subject.Ctrl->RemoveLocks(locks);
}

bool RemoveLoginBatch(Subject& subject) {
    SLoggedUserList logins;
    for (int id : kBatch) logins.emplace_back().UserName = QStringLiteral("user%1").arg(id);
    return subject.Ctrl->RemoveLoggedUsers(logins);
}

// A batch through the database object, handled as the controller handles its
// own: the batch stands for removals in every flavour, encrypted ones included.
bool DeleteBatchThroughDatabase(Subject& subject) {
    CZelDatabase_SQLite& db = *subject.Db;
    if (!db.BeginTransaction()) return false;
    if (sqlite3_exec(db.GetHandle(), "DELETE FROM Locks WHERE ID IN (1, 75, 150);", nullptr,
                     nullptr, nullptr) == SQLITE_OK &&
        db.Commit()) {
        return true;
    }
    (void)db.Rollback();  // the batch has failed whatever the rollback answers
    return false;
}

bool VacuumDatabase(Subject& subject) {
    return subject.Db->Vacuum();
}

bool InstallLocksChangeLog(Subject& subject) {
    return !subject.Db->InstallChangeLog("Locks");  // true means failure
}

// Encrypts a plain file, or changes the key of an encrypted one; the states
// after it are read with the new key.
constexpr char kNewKey[] = "the administrator's new key";

bool ReKeyDatabase(Subject& subject) {
    return subject.Db->ChangeKey(kNewKey, static_cast<int>(sizeof kNewKey - 1));
}

}  // namespace

const std::vector<Operation>& Operations() {
    static const std::vector<Operation> kOperations = {
        {"remove a batch of locks", true, nullptr, RemoveLockBatch},
        {"remove a batch of logins", true, nullptr, RemoveLoginBatch},
        {"delete a batch through the database object", false, nullptr, DeleteBatchThroughDatabase},
        {"vacuum", false, nullptr, VacuumDatabase},
        {"install the change log", false, nullptr, InstallLocksChangeLog},
        {"re-key", false, kNewKey, ReKeyDatabase},
    };
    return kOperations;
}

// ---- the fixture -------------------------------------------------------------

namespace {

// 150 persons, users, locks and logins, each table over a few pages, and free
// pages left by a dropped table for VACUUM to reclaim.
constexpr char kFixtureRows[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
    "INSERT INTO Persons SELECT i, 'First' || i, 'Last' || i FROM n;"
    "INSERT INTO Users SELECT 'user' || ID, ID FROM Persons;"
    "INSERT INTO Locks SELECT ID, printf('WS-%d-%030d', ID % 7, ID), 45000 + ID / 1000.0 "
    "FROM Persons;"
    "INSERT INTO LoggedUsers SELECT 'user' || ID, 45100 + ID / 1000.0, "
    "printf('WS-%d-%030d', ID % 5, ID) FROM Persons;"
    "CREATE TABLE Scratch(x);"
    "INSERT INTO Scratch SELECT zeroblob(2000) FROM Persons WHERE ID <= 24;"
    "DROP TABLE Scratch;";

std::unique_ptr<CZelDatabase_SQLite> OpenDatabase(const std::string& path, const char* key) {
    auto db = std::make_unique<CZelDatabase_SQLite>("ZelDB30");
    if (key != nullptr && !db->SetKey(key, static_cast<int>(std::strlen(key)))) return nullptr;
    if (!db->Open(QString::fromStdString(path))) db.reset();
    return db;
}

std::string ColumnText(sqlite3_stmt* row, int column) {
    switch (sqlite3_column_type(row, column)) {
        case SQLITE_NULL:
            return "null";
        case SQLITE_INTEGER:
            return "i:" + std::to_string(sqlite3_column_int64(row, column));
        case SQLITE_FLOAT: {
            char text[40];
            std::snprintf(text, sizeof text, "f:%.17g", sqlite3_column_double(row, column));
            return text;
        }
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
            return "t:" +
                   std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
        }
        default: {
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(row, column));
            std::string hex = "b:";
            for (int i = 0; i < sqlite3_column_bytes(row, column); ++i) {
                static constexpr char kDigits[] = "0123456789abcdef";
                hex += kDigits[bytes[i] >> 4];
                hex += kDigits[bytes[i] & 15];
            }
            return hex;
        }
    }
}

// Every row of `sql` as one line, the columns joined by '|'; empty on error.
std::vector<std::string> Rows(sqlite3* db, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string line;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            line += (c > 0 ? "|" : "") + ColumnText(statement, c);
        }
        rows.push_back(std::move(line));
    }
    if (sqlite3_finalize(statement) != SQLITE_OK) rows.assign(1, "error reading: " + sql);
    return rows;
}

// The schema, then each table's rows in sorted order (row IDs are not part of
// the content: VACUUM may renumber them).
std::string Content(sqlite3* db) {
    std::string content;
    for (const std::string& line :
         Rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name")) {
        content += line + "\n";
    }
    for (const std::string& table :
         Rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        const std::string name = table.substr(2);  // after "t:"
        std::vector<std::string> rows = Rows(db, "SELECT * FROM \"" + name + "\"");
        std::sort(rows.begin(), rows.end());
        content += "[" + name + "] " + std::to_string(rows.size()) + " rows\n";
        for (const std::string& row : rows) content += row + "\n";
    }
    return content;
}

}  // namespace

CaseFixture::CaseFixture(ShimVfs& vfs, const Flavour& flavour, const Operation& operation)
    : vfs_(vfs),
      flavour_(flavour),
      operation_(operation),
      path_(std::filesystem::canonical(dir_.Path()).string() + "/product.s3db") {
    {
        auto db = OpenDatabase(path_, flavour_.Key);
        EXPECT_TRUE(db != nullptr);
        // Text in UTF-8, as the product's files hold it (a file made through
        // sqlite3_open16 would otherwise be UTF-16).
        const std::string sql =
            std::string("PRAGMA encoding = 'UTF-8';") + kProductSchema + kFixtureRows;
        EXPECT_EQ(sqlite3_exec(db->GetHandle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    fixture_ = ReadFileBytes(path_);
    // An encrypted flavour must really be encrypted on the disk, or the cases
    // would test the plain path twice.
    EXPECT_EQ(fixture_.compare(0, 16, std::string("SQLite format 3\0", 16)) != 0,
              flavour_.Key != nullptr)
        << "page 1 as stored does not match the flavour " << flavour_.Name;
    states_.push_back(Current());
    EXPECT_NE(states_[0].Content.find("[Locks] 150 rows\n"), std::string::npos)
        << "the fixture's rows do not read back:\n"
        << Describe(states_[0]);
}

bool CaseFixture::Run(const std::function<void()>& before, const std::function<void()>& after) {
    std::filesystem::remove(path_ + "-journal");
    WriteFileBytes(path_, fixture_);
    Subject subject;
    if (operation_.ThroughController) {
        subject.Ctrl = std::make_unique<CZelUnlockerCtrl>(QString::fromStdString(path_));
    } else {
        subject.Db = OpenDatabase(path_, flavour_.Key);
        if (subject.Db == nullptr) {
            ADD_FAILURE() << "cannot open " << path_;
            return false;
        }
    }
    before();
    const bool reported = operation_.Run(subject);
    if (after) after();
    return reported;
}

void CaseFixture::RecordCleanRun(const std::function<void()>& before,
                                 const std::function<void()>& counted) {
    std::vector<std::string> snapshots;
    vfs_.OnCommit = [&](const std::string& database) {
        if (database == path_) snapshots.push_back(vfs_.RawBytes(database));
    };
    const bool reported = Run(before, [&] {
        vfs_.OnCommit = nullptr;
        counted();
    });
    EXPECT_TRUE(reported) << operation_.Name << " fails without any fault";
    const std::string snapshot = dir_.File("snapshot.s3db");
    for (const std::string& bytes : snapshots) {
        WriteFileBytes(snapshot, bytes);
        states_.push_back(ReadState(snapshot));
        std::filesystem::remove(snapshot);
    }
    vfs_.ReleaseRawFiles();
    EXPECT_GE(states_.size(), 2u) << operation_.Name << " committed nothing";
}

DbState CaseFixture::Current() const {
    return ReadState(path_);
}

std::vector<const char*> CaseFixture::Keys() const {
    std::vector<const char*> keys = {flavour_.Key};
    if (operation_.KeyAfter != nullptr) keys.push_back(operation_.KeyAfter);
    return keys;
}

DbState CaseFixture::ReadState(const std::string& path) const {
    DbState state;
    for (const char* key : Keys()) {
        auto db = OpenDatabase(path, key);
        if (db == nullptr || !db->CheckReadable()) continue;
        state.Readable = true;
        state.Key = key != nullptr ? key : "";
        // A check that cannot start leaves the report empty, which no case accepts.
        (void)db->CheckIntegrity(state.Integrity);
        state.Content = Content(db->GetHandle());
        break;
    }
    return state;
}

bool CaseFixture::Matches(const DbState& state, int index) const {
    if (index < 0 || index >= static_cast<int>(states_.size())) return false;
    const DbState& recorded = states_[static_cast<std::size_t>(index)];
    return recorded.Readable == state.Readable && recorded.Key == state.Key &&
           recorded.Content == state.Content;
}

int CaseFixture::IndexOf(const DbState& state) const {
    for (int i = 0; i < static_cast<int>(states_.size()); ++i) {
        if (Matches(state, i)) return i;
    }
    return -1;
}

bool CaseFixture::NothingLocked() const {
    for (const char* key : Keys()) {
        auto db = OpenDatabase(path_, key);
        if (db == nullptr) return false;
        sqlite3_busy_handler(db->GetHandle(), nullptr, nullptr);  // ask once, never wait
        const int rc =
            sqlite3_exec(db->GetHandle(), "BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return true;
        if (rc == SQLITE_BUSY) return false;
    }
    return false;
}

std::string Describe(const DbState& state) {
    if (!state.Readable) return "unreadable";
    std::string text = "integrity: " + state.Integrity;
    if (!state.Key.empty()) text += "key: " + state.Key + "\n";
    return text + state.Content.substr(0, 2000);
}

std::string CaseName(const Flavour& flavour, const Operation& operation) {
    std::string name = std::string(flavour.Name) + "_" + operation.Name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

void CaseTest::SetUp() {
    if (CaseFlavour().Key != nullptr && CaseOperation().ThroughController) {
        GTEST_SKIP() << "the controller opens plain files only";
    }
}

std::string CaseTestName(const ::testing::TestParamInfo<CaseTest::ParamType>& info) {
    return CaseName(std::get<0>(info.param), std::get<1>(info.param));
}

void PrintTo(const Flavour& flavour, std::ostream* os) {
    *os << flavour.Name;
}
void PrintTo(const Operation& operation, std::ostream* os) {
    *os << operation.Name;
}
