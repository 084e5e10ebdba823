// Model-based random test of the key operations: seeded random sequences of
// key, re-key, VACUUM, VACUUM INTO, backups, ATTACH, inserts, deletes,
// transactions, page-size and journal-mode changes and reopenings run on a
// small file, and after every step the file's rows are compared with the
// same changes kept by a plain in-memory reference. Whether an operation is
// refused is predicted from the model's state; every few steps a fresh
// connection checks that exactly the model's key opens the file intact.
//
// Reproducible: ZEL_MODEL_SEED picks one seed, ZEL_MODEL_STEPS the length
// (scripts/reliability runs long sequences; the suite short ones).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/KeyedDb.h"
#include "engine/EngineKeys.h"
#include "support/TempDir.h"

namespace {

constexpr const char* kKeyChoices[] = {nullptr, "alpha", "beta", "gamma"};
constexpr const char* kJournalModes[] = {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL"};
constexpr int kPageSizes[] = {512, 1024, 4096};

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : fallback;
}

std::string Rows(KeyedDb& db) {
    return db.Query("SELECT group_concat(id || ':' || v, ',') FROM (SELECT * FROM t ORDER BY id)");
}

class Model {
  public:
    Model(const TempDir& dir, uint32_t seed) : dir_(dir), random_(seed), path_(dir.File("m.db")) {
        reference_ = std::make_unique<KeyedDb>(":memory:");
        Open();
        Both("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    }

    // One random step.
    void Step(int step) {
        const int choice = Pick(16);
        SCOPED_TRACE("step " + std::to_string(step) + ", choice " + std::to_string(choice));
        switch (choice) {
            case 0:
            case 1:
            case 2:
                Both("INSERT INTO t(v) VALUES (printf('SECRET-%d-%0200d', " +
                     std::to_string(Pick(1000)) + ", 7))");
                break;
            case 3:
                Both("DELETE FROM t WHERE id % 5 = " + std::to_string(Pick(5)));
                break;
            case 4:
                if (!inTransaction_) {
                    Both("BEGIN");
                    inTransaction_ = true;
                }
                break;
            case 5:
                if (inTransaction_) {
                    Both(Pick(2) == 0 ? "COMMIT" : "ROLLBACK");
                    inTransaction_ = false;
                }
                break;
            case 6:
                Reopen();
                break;
            case 7:
                MistypedKey();
                break;
            case 8:
            case 9:
                Rekey(kKeyChoices[Pick(4)]);
                break;
            case 10:
                JournalMode(kJournalModes[Pick(5)]);
                break;
            case 11:
                Expect("PRAGMA page_size=" + std::to_string(kPageSizes[Pick(3)]) + "; VACUUM",
                       !inTransaction_);
                break;
            case 12:
                CopyAndCompare("VACUUM INTO '" + dir_.File("copy.db") + "'", key_);
                break;
            case 13:
                Backup();
                break;
            case 14:
                AttachWithoutKey();
                break;
            default:
                // The key in force again changes nothing, in any state.
                if (key_ != nullptr) Expect(std::string("PRAGMA key='") + key_ + "'", true);
        }
        ASSERT_EQ(Rows(*db_), Rows(*reference_)) << db_->Error();
    }

    // A fresh connection: exactly the model's key opens the file intact.
    void CheckFile() {
        if (inTransaction_) return;
        for (const char* key : kKeyChoices) {
            KeyedDb fresh(path_, key);
            const bool opens = fresh.Query("PRAGMA integrity_check") == "ok";
            EXPECT_EQ(opens, key == key_) << (key != nullptr ? key : "plain");
            if (opens) {
                EXPECT_EQ(Rows(fresh), Rows(*reference_));
            }
        }
        if (key_ != nullptr) {
            for (const char* suffix : {"", "-journal", "-wal"}) {
                EXPECT_EQ(ReadFileBytes(path_ + suffix).find("SECRET-"), std::string::npos)
                    << "plaintext in " << suffix;
            }
        }
    }

  private:
    // A new connection under the model's key. WAL mode is kept in the file;
    // the other journal modes belong to the connection.
    void Open() {
        db_ = std::make_unique<KeyedDb>(path_, key_);
        ASSERT_EQ(db_->KeyResult(), SQLITE_OK);
        if (mode_ != "WAL") mode_ = "DELETE";
    }

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    void Both(const std::string& sql) {
        ASSERT_EQ(db_->Exec(sql), SQLITE_OK) << sql << ": " << db_->Error();
        ASSERT_EQ(reference_->Exec(sql), SQLITE_OK) << sql;
    }

    // Runs `sql` on the file only; it must succeed exactly when `allowed`,
    // and a refusal says why.
    bool Expect(const std::string& sql, bool allowed) {
        const int rc = db_->Exec(sql);
        EXPECT_EQ(rc == SQLITE_OK, allowed) << sql << ": " << db_->Error();
        if (rc != SQLITE_OK) {
            EXPECT_FALSE(db_->Error().empty());
        }
        return rc == SQLITE_OK;
    }

    void Reopen() {
        if (inTransaction_) {
            reference_->Exec("ROLLBACK");
            inTransaction_ = false;
        }
        db_.reset();
        Open();
        CheckFile();
    }

    // A wrong key first: nothing reads; the right one then works.
    void MistypedKey() {
        if (key_ == nullptr || inTransaction_) return;
        db_.reset();
        if (mode_ != "WAL") mode_ = "DELETE";  // WAL mode is kept in the file
        db_ = std::make_unique<KeyedDb>(path_, "wrong");
        EXPECT_EQ(db_->Query("SELECT count(*) FROM t"), "");
        EXPECT_EQ(db_->LastResult(), SQLITE_NOTADB);
        ASSERT_EQ(db_->Exec(std::string("PRAGMA key='") + key_ + "'"), SQLITE_OK) << db_->Error();
    }

    void Rekey(const char* key) {
        const bool changes = key != nullptr || key_ != nullptr;
        const bool allowed = !changes || (!inTransaction_ && mode_ != "MEMORY");
        if (Expect("PRAGMA rekey='" + std::string(key != nullptr ? key : "") + "'", allowed)) {
            key_ = key;
        }
    }

    void JournalMode(const std::string& mode) {
        // Changes inside a transaction are ignored by the engine.
        if (inTransaction_) return;
        if (Expect("PRAGMA journal_mode=" + mode, true)) mode_ = mode;
    }

    // A copy made by `sql` opens under `key` with the same rows.
    void CopyAndCompare(const std::string& sql, const char* key) {
        const std::string copy = dir_.File("copy.db");
        if (!Expect(sql, !inTransaction_)) return;
        {
            KeyedDb copied(copy, key);
            EXPECT_EQ(Rows(copied), Rows(*reference_));
        }  // closed before it is removed: Windows removes no open file
        std::filesystem::remove(copy);
    }

    // The backup API into a new file under a key of its own.
    void Backup() {
        if (inTransaction_) return;
        const std::string copy = dir_.File("backup.db");
        {
            KeyedDb dest(copy, "delta");
            sqlite3_backup* backup =
                sqlite3_backup_init(dest.Handle(), "main", db_->Handle(), "main");
            ASSERT_NE(backup, nullptr) << sqlite3_errmsg(dest.Handle());
            EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE)
                << sqlite3_errmsg(dest.Handle());
            EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
        }
        {
            KeyedDb copied(copy, "delta");
            EXPECT_EQ(copied.Query("PRAGMA integrity_check"), "ok") << copied.Error();
            EXPECT_EQ(Rows(copied), Rows(*reference_));
        }
        std::filesystem::remove(copy);
        std::filesystem::remove(copy + "-wal");
        std::filesystem::remove(copy + "-shm");
    }

    // An attached file without KEY takes the main database's key.
    void AttachWithoutKey() {
        if (inTransaction_) return;
        const std::string other = dir_.File("other.db");
        if (!Expect("ATTACH '" + other + "' AS o; CREATE TABLE o.t AS SELECT * FROM t; DETACH o",
                    true))
            return;
        {
            KeyedDb attached(other, key_);
            EXPECT_EQ(Rows(attached), Rows(*reference_));
        }
        if (key_ != nullptr) {
            EXPECT_EQ(ReadFileBytes(other).find("SECRET-"), std::string::npos);
        }
        std::filesystem::remove(other);
    }

    const TempDir& dir_;
    std::mt19937 random_;
    std::string path_;
    std::unique_ptr<KeyedDb> db_;
    std::unique_ptr<KeyedDb> reference_;
    const char* key_ = nullptr;    // the key the file stands under
    std::string mode_ = "DELETE";  // the connection's journal mode
    bool inTransaction_ = false;
};

TEST(CodecModel, RandomKeyOperationsKeepTheFileEqualToItsReference) {
    const int steps = EnvInt("ZEL_MODEL_STEPS", 150);
    std::vector<uint32_t> seeds = {1, 2, 3, 4};
    if (std::getenv("ZEL_MODEL_SEED") != nullptr)
        seeds = {static_cast<uint32_t>(EnvInt("ZEL_MODEL_SEED", 1))};
    for (const uint32_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir dir;
        Model model(dir, seed);
        for (int step = 0; step < steps && !HasFatalFailure(); ++step) {
            model.Step(step);
            if (step % 10 == 9) model.CheckFile();
            if (HasFailure()) break;
        }
    }
}

}  // namespace
