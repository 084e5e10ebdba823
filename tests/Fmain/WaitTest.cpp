// The window while another program holds the database: it keeps handling
// events, shows the note after about a second, and Cancel, Exit and the close
// box end the wait. The other program is a second process (zel-test-peer).
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

#include "Fmain/Fmain.h"
#include "support/ChildProcess.h"
#include "support/Printers.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"
#include "vcl/WaitNote.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "held key";
constexpr char kRows[] =
    "INSERT INTO Persons VALUES (1, 'Anna', 'Berg'), (3, 'Liisa', 'Tamm');"
    "INSERT INTO Users VALUES ('anna', 1), ('liisa', 3);"
    "INSERT INTO Locks VALUES (1, 'WS-1', 45000.25), (3, 'WS-3', 45000.5);"
    "INSERT INTO LoggedUsers VALUES ('anna', 45000.75, 'PC-A'), ('liisa', 45001, 'PC-L');";
constexpr char kInUse[] = "The database is in use by another program.";

// What the note showed while the window waited, seen from a timer that runs
// whenever the window handles events.
struct TSeen {
    bool Shown = false;
    double After = 0;  // seconds from the start of the wait to the note
    QString Text;
    QString Detail;
};

class WaitTest : public testing::Test {
  protected:
    void SetUp() override { MakeProductDb(db_, kRows); }

    TWaitNote* Note() const { return FindChildOfKind<TWaitNote>(form_.get()); }

    // Presses `button` and, while the handler waits, calls `onNote` once the
    // note shows a wait of at least `seconds` seconds.
    TSeen PressWhileHeld(QPushButton* button, const std::function<void()>& onNote,
                         int seconds = 1) {
        TSeen seen;
        const Clock::time_point start = Clock::now();
        bool done = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            TWaitNote* note = Note();
            if (done || note == nullptr || !note->isVisible()) return;
            if (!seen.Shown) {
                seen.Shown = true;
                seen.After = std::chrono::duration<double>(Clock::now() - start).count();
                seen.Text = note->Text();
            }
            if (note->Detail() != QStringLiteral("Waiting for %1 s.").arg(seconds)) return;
            seen.Detail = note->Detail();
            done = true;
            onNote();
        });
        poll.start();
        button->click();
        return seen;
    }

    void Open() {
        form_->DBLocationEdit->setText(QString::fromStdString(db_));
        form_->OpenDBButton->click();
    }
    void Tick(TListView* view, int row) {
        ASSERT_TRUE(
            view->model()->setData(view->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole));
    }

    TempDir dir_;
    std::string db_ = dir_.File("held.s3db");
    TDialogRecorder dialogs_;
    std::unique_ptr<TMainForm> form_ = std::make_unique<TMainForm>(nullptr);
};

TEST_F(WaitTest, NoteShowsAfterASecondAndCancelEndsTheOpen) {
    const std::string encrypted = dir_.File("held encrypted.s3db");
    ExecSql(encrypted, std::string("PRAGMA key = '") + kKey + "';" + kProductSchema + kRows);
    const struct {
        const char* Name;
        std::string Path;
        QStringList Boxes;
        bool Opens;
    } kCases[] = {
        // Open, and both lists failed to load (the second did not wait again).
        {"plain",
         db_,
         {"CZelUnlockerCtrl.cpp:37 database is locked",
          "CZelUnlockerCtrl.cpp:136 database is locked"},
         true},
        // The key cannot be checked: an open that failed, not a wrong key.
        {"encrypted",
         encrypted,
         {"Failed to open database: " + QString::fromStdString(encrypted) + "\ndatabase is locked"},
         false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        PeerProcess peer(c.Path);
        if (c.Path == encrypted) {
            ASSERT_EQ(peer.Run(std::string("PRAGMA key = '") + kKey + "';"), "ok");
        }
        ASSERT_EQ(peer.Run("BEGIN EXCLUSIVE;"), "ok");
        dialogs_.Clear();
        dialogs_.AnswerKey(kKey);
        form_->DBLocationEdit->setText(QString::fromStdString(c.Path));
        const TSeen seen =
            PressWhileHeld(form_->OpenDBButton, [this] { Note()->CancelButton()->click(); });
        EXPECT_TRUE(seen.Shown);
        EXPECT_GE(seen.After, 0.9) << "the note waits for a second of waiting";
        EXPECT_EQ(seen.Text, kInUse);
        EXPECT_EQ(seen.Detail, "Waiting for 1 s.");
        EXPECT_FALSE(Note()->isVisible());
        EXPECT_EQ(dialogs_.Texts(), c.Boxes);
        EXPECT_EQ(form_->OpenDBButton->Caption() == u"Close", c.Opens);
        EXPECT_EQ(form_->LocksListView->Items->Count(), 0);
        if (c.Opens) form_->OpenDBButton->click();  // close
        EXPECT_EQ(peer.Run("COMMIT;"), "ok");
    }
    // The file was never written: both open at once now, with the same key.
    dialogs_.Clear();
    dialogs_.AnswerKey(kKey);
    for (const std::string& path : {db_, encrypted}) {
        form_->DBLocationEdit->setText(QString::fromStdString(path));
        form_->OpenDBButton->click();
        EXPECT_EQ(form_->LocksListView->Items->Count(), 2);
        form_->OpenDBButton->click();
    }
    EXPECT_TRUE(dialogs_.Texts().isEmpty()) << dialogs_.Texts().join('|').toStdString();
}

TEST_F(WaitTest, CancelledRemovalLeavesTheRowsAndSaysWhy) {
    const struct {
        const char* Name;
        const char* Holder;  // what the other program does
        TListView* TMainForm::*View;
        TButton* TMainForm::*Button;
        QStringList Boxes;
        int Shown;  // rows the list shows afterwards
    } kCases[] = {
        // A writer: the removal waits for the write lock, the list reloads.
        {"locks, a writer",
         "BEGIN IMMEDIATE;",
         &TMainForm::LocksListView,
         &TMainForm::RemovePersonLocksBtn,
         {"Failed to remove locks.\ndatabase is locked"},
         2},
        // A holder of the whole file: the reload cannot read either, and does
        // not wait again.
        {"logins, exclusive",
         "BEGIN EXCLUSIVE;",
         &TMainForm::UsersListView,
         &TMainForm::RemoveLoggedUsersBtn,
         {"Failed to remove login data.\ndatabase is locked",
          "CZelUnlockerCtrl.cpp:136 database is locked"},
         0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        Open();
        TListView* view = (*form_).*c.View;
        Tick(view, 0);
        Tick(view, 1);
        dialogs_.Clear();
        PeerProcess peer(db_);
        ASSERT_EQ(peer.Run(c.Holder), "ok");
        // While the note shows, the window's other buttons take no input: the
        // other page's removal does not run inside this one.
        TButton* other = c.Button == &TMainForm::RemovePersonLocksBtn ? form_->RemoveLoggedUsersBtn
                                                                      : form_->RemovePersonLocksBtn;
        const TSeen seen = PressWhileHeld((*form_).*c.Button, [&] {
            QTest::mouseClick(other, Qt::LeftButton);
            QTest::keyClick(form_.get(), Qt::Key_F5);
            Note()->CancelButton()->click();
        });
        EXPECT_EQ(seen.Text, kInUse);
        EXPECT_EQ(dialogs_.Texts(), c.Boxes);
        EXPECT_EQ(view->Items->Count(), c.Shown);
        EXPECT_EQ(peer.Run("ROLLBACK;"), "ok");
        EXPECT_EQ(QueryInt(db_, "SELECT count(*) FROM Locks"), 2);
        EXPECT_EQ(QueryInt(db_, "SELECT count(*) FROM LoggedUsers"), 2);
        form_->OpenDBButton->click();  // close
    }
}

TEST_F(WaitTest, ExitAndTheCloseBoxDuringAWaitCloseTheWindowWithoutAMessage) {
    const struct {
        const char* Name;
        std::function<void(TMainForm*)> Leave;
    } kCases[] = {
        {"Exit", [](TMainForm* form) { QTest::mouseClick(form->ExitButton, Qt::LeftButton); }},
        {"close box", [](TMainForm* form) { form->close(); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        PeerProcess peer(db_);
        ASSERT_EQ(peer.Run("BEGIN EXCLUSIVE;"), "ok");
        form_ = std::make_unique<TMainForm>(nullptr);
        form_->show();
        form_->DBLocationEdit->setText(QString::fromStdString(db_));
        bool visibleAfterLeaving = false;
        const TSeen seen = PressWhileHeld(form_->OpenDBButton, [&] {
            c.Leave(form_.get());
            visibleAfterLeaving = form_->isVisible();  // until the wait has ended
        });
        EXPECT_TRUE(seen.Shown);
        EXPECT_TRUE(visibleAfterLeaving);
        EXPECT_FALSE(form_->isVisible());
        EXPECT_TRUE(dialogs_.Texts().isEmpty()) << dialogs_.Texts().join('|').toStdString();
        EXPECT_EQ(peer.Run("COMMIT;"), "ok");
        // Messages are shown again afterwards.
        ShowMessage("after");
        EXPECT_EQ(dialogs_.Texts(), QStringList{"after"});
        dialogs_.Clear();
    }
}

TEST_F(WaitTest, AWaitThatEndsByItselfShowsNoFailure) {
    Open();
    Tick(form_->LocksListView, 0);
    PeerProcess peer(db_);
    ASSERT_EQ(peer.Run("BEGIN EXCLUSIVE;"), "ok");
    // The other program lets go once the note has shown two seconds.
    const TSeen seen = PressWhileHeld(
        form_->RemovePersonLocksBtn, [&] { peer.Send("COMMIT;"); }, 2);
    EXPECT_EQ(seen.Detail, "Waiting for 2 s.");
    EXPECT_EQ(peer.ReadLine(), "ok");
    EXPECT_TRUE(dialogs_.Texts().isEmpty()) << dialogs_.Texts().join('|').toStdString();
    EXPECT_FALSE(Note()->isVisible());
    EXPECT_EQ(QueryInt(db_, "SELECT count(*) FROM Locks"), 1);
    EXPECT_EQ(form_->LocksListView->Items->Count(), 1);
}

}  // namespace
