// The main window's states and transitions on real database files; message
// boxes and the file dialog are answered through the dialog seam.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTest>

#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "Fmain/Fmain.h"
#include "support/ChildProcess.h"
#include "support/Printers.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"

namespace {

// 15.03.2023 plus a time of day.
double At(int hour, int minute, int second) {
    // A date is a count of days with the time as its fraction, so six in the morning adds 0.25.
    // At(7, 8, 9) is 45000 + 25689 / 86400, about 45000.2973.
    return 45000.0 + (hour * 3600 + minute * 60 + second) / 86400.0;
}

// A time as SQL text, exact to the last bit.
std::string Sql(double value) {
    // Seventeen significant digits bring any double back unchanged. With the stream's default of
    // six, At(7, 8, 9) would be written as 45000.3, which is 07:12:00.
    std::ostringstream text;
    text << std::setprecision(17) << value;
    return text.str();
}

// Builds the rows of a small product database, whose tables must exist already. a and b are the
// lock times of persons 1 and 3, c and d the login times of anna and joerg. Person 2 has a login
// but no lock and person 3 a lock but no login, so the lists differ and a mix-up shows. Names are
// written as UTF-8 bytes, independent of the source file's encoding.
std::string Product(double a, double b, double c, double d) {
    return "INSERT INTO Persons VALUES (1, 'Anna', 'Berg'), (2, 'J\xc3\xb6rg', '\xc3\x96hman'),"
           " (3, 'Liisa', 'Tamm');"
           "INSERT INTO Users VALUES ('anna', 1), ('joerg', 2);"
           "INSERT INTO Locks VALUES (1, 'WS-1', " +
           Sql(a) + "), (3, 'WS-3', " + Sql(b) +
           ");"
           "INSERT INTO LoggedUsers VALUES ('anna', " +
           Sql(c) +
           ", 'PC-A'),"
           " ('joerg', " +
           Sql(d) + ", 'PC-J');";
}

using Rows = std::vector<QStringList>;

// What a list view shows: the four column texts of each row, as the view reads
// them from its model.
Rows Shown(TListView* view) {
    Rows rows;
    const QAbstractItemModel* model = view->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList row;
        // data() without a role gives the display text. A tick is held under another role, so
        // column 0 reads as empty whether ticked or not.
        for (int c = 0; c < model->columnCount(); ++c) row << model->index(r, c).data().toString();
        rows.push_back(row);
    }
    return rows;
}

// Counts through Items, while Tick goes through the view's model. Used together they show that
// both routes reach the same state.
int TickedCount(TListView* view) {
    int ticked = 0;
    for (int i = 0; i < view->Items->Count(); ++i)
        ticked += view->Items->Item(i)->Checked() ? 1 : 0;
    return ticked;
}

// Ticks a row's check box the way the view does when the user clicks it.
void Tick(TListView* view, int row) {
    // setData() returns false when the model refuses the change. A failed assertion leaves this
    // helper, not the calling test.
    ASSERT_TRUE(
        view->model()->setData(view->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole));
}

class MainFormTest : public testing::Test {
  protected:
    void SetUp() override {
        // The login times lie one second inside either end of the day, where a rounding error
        // would show as another date.
        MakeProductDb(db_, Product(At(7, 8, 9), At(13, 45, 0), At(0, 0, 1), At(23, 59, 59)));
    }

    // Expects a closed window. The same button opens and closes, so calling this on an open one
    // would close it.
    void Open(const QString& path) {
        form_->DBLocationEdit->setText(path);
        form_->OpenDBButton->click();
    }
    void Open() { Open(QString::fromStdString(db_)); }

    bool IsOpen() const {
        const bool open = form_->OpenDBButton->Caption() == u"Close";
        EXPECT_EQ(form_->DBLocationEdit->isEnabled(), !open);
        EXPECT_EQ(form_->SelectDBButton->isEnabled(), !open);
        EXPECT_EQ(form_->RemovePersonLocksBtn->isEnabled(), open);
        EXPECT_EQ(form_->RemoveLoggedUsersBtn->isEnabled(), open);
        if (!open) {
            EXPECT_EQ(form_->OpenDBButton->Caption(), "Open");
            EXPECT_EQ(form_->LocksListView->Items->Count(), 0);
            EXPECT_EQ(form_->UsersListView->Items->Count(), 0);
        }
        return open;
    }

    // The order of these members matters. They are destroyed from the bottom up, so the form goes
    // first, while the dialog recorder and the folder with its database still exist.
    TempDir dir_;
    std::string db_ = dir_.File("product.s3db");
    TDialogRecorder dialogs_;
    std::unique_ptr<TMainForm> form_ = std::make_unique<TMainForm>(nullptr);
};

// The rows of Product as the window shows them with the times from SetUp. Person number 1 has
// become "Anna Berg" and the day count a local date and time.
const Rows kAllLocks = {
    {"", "Anna Berg", "WS-1", "15.03.2023 07:08:09"},
    {"", "Liisa Tamm", "WS-3", "15.03.2023 13:45:00"},
};
// The login name anna leads through Users to person 1, so this list too shows full names.
const Rows kAllLogins = {
    {"", "Anna Berg", "PC-A", "15.03.2023 00:00:01"},
    {"", QString::fromUtf8("J\xc3\xb6rg \xc3\x96hman"), "PC-J", "15.03.2023 23:59:59"},
};

TEST_F(MainFormTest, NewWindowIsClosed) {
    EXPECT_FALSE(IsOpen());
    EXPECT_EQ(form_->DBLocationEdit->text(), "");
    EXPECT_EQ(form_->MainPageControl->ActivePage(), form_->PersonTabSheet);
}

TEST_F(MainFormTest, OpenShowsBothListsAndClosedAgainEmptiesThem) {
    Open();
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(Shown(form_->LocksListView), kAllLocks);
    EXPECT_EQ(Shown(form_->UsersListView), kAllLogins);
    EXPECT_EQ(TickedCount(form_->LocksListView), 0);
    // Each row carries the record it shows; the first column only a check box.
    const auto* lock =
        static_cast<const SPersonLock*>(form_->LocksListView->Items->Item(1)->Data());
    // The ID is the person's number from the Locks table, not the row: row 1 belongs to person 3.
    EXPECT_EQ(lock->ID, 3);
    const QModelIndex first = form_->LocksListView->model()->index(0, 0);
    // Qt::Unchecked is 0, which toInt() also gives for a missing value, so the flag checked next
    // is needed to prove that there is a box to tick.
    EXPECT_EQ(first.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_TRUE(first.flags() & Qt::ItemIsUserCheckable);

    form_->OpenDBButton->click();  // "Close"
    EXPECT_FALSE(IsOpen());
    // The path survives closing, which is why the next click can open the same file without new
    // input.
    EXPECT_EQ(form_->DBLocationEdit->text(), QString::fromStdString(db_));

    form_->OpenDBButton->click();  // the same file again
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(Shown(form_->LocksListView), kAllLocks);
    EXPECT_TRUE(dialogs_.Boxes().empty());
}

TEST_F(MainFormTest, OpenWithoutAnExistingFileStaysClosedSilently) {
    const struct {
        const char* Name;
        QString Path;
    } kCases[] = {
        {"empty edit box", QString()},
        {"missing file", QString::fromStdString(dir_.File("missing.s3db"))},
        {"folder", QString::fromStdString(dir_.Path())},
    };
    // The window stays closed in each case, so the next pass can start without any cleanup.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        Open(c.Path);
        EXPECT_FALSE(IsOpen());
        EXPECT_EQ(form_->DBLocationEdit->text(), c.Path);
    }
    EXPECT_TRUE(dialogs_.Boxes().empty());
    // SQLite creates a missing file by default when it opens one.
    EXPECT_FALSE(PathExists(dir_.File("missing.s3db")));  // nothing was created
}

TEST_F(MainFormTest, PathsWithBlanksQuotesAndNonAsciiOpen) {
    const char* const kNames[] = {
        "with blank.s3db",
#if !defined(_WIN32)  // '"' cannot be part of a Windows file name
        "it's \"quoted\".s3db",
#endif
        "it's.s3db",
        "\xc3\xa4\xc3\xb6 \xe2\x82\xac.s3db",
    };
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        const std::string path = dir_.File(name);
        // The times are arbitrary here, since the test looks at the number of rows and not at
        // their text.
        MakeProductDb(path, Product(1, 2, 3, 4));
        Open(QString::fromUtf8(path.c_str()));
        // Must stop the test on failure: the click below closes an open window but would try to
        // open a closed one.
        ASSERT_TRUE(IsOpen());
        EXPECT_EQ(form_->LocksListView->Items->Count(), 2);
        form_->OpenDBButton->click();
    }
    EXPECT_TRUE(dialogs_.Boxes().empty());
}

TEST_F(MainFormTest, FileThatIsNoProductDatabase) {
    // An SQLite file without the product's tables: the window opens, both loads
    // report the missing table, both lists stay empty.
    const std::string empty = dir_.File("empty.s3db");
    ExecSql(empty, "CREATE TABLE Other (x);");
    Open(QString::fromStdString(empty));
    EXPECT_TRUE(IsOpen());
    // The order shows that locks are loaded before logins, and that the first failure does not
    // keep the second load from running. The source positions are part of the expected texts, so
    // they have to follow any change in the messages.
    EXPECT_EQ(dialogs_.Texts(), QStringList({"CZelUnlockerCtrl.cpp:37 no such table: Locks",
                                             "CZelUnlockerCtrl.cpp:136 no such table: Persons"}));
    EXPECT_EQ(form_->LocksListView->Items->Count(), 0);
    EXPECT_EQ(form_->UsersListView->Items->Count(), 0);
}

TEST_F(MainFormTest, FileThatIsNoDatabaseAtAll) {
    // Without the plain header it may be an encrypted database: its key is
    // asked for. Cancelled, the window stays closed and shows nothing; any key
    // is one that does not open it, said in the dialog, which comes back.
    const std::string text = dir_.File("notes.s3db");
    WriteFileBytes(text, std::string(4096, 'x'));
    Open(QString::fromStdString(text));
    EXPECT_FALSE(IsOpen());
    EXPECT_TRUE(dialogs_.Texts().isEmpty());
    dialogs_.AnswerKey("any");
    Open(QString::fromStdString(text));
    EXPECT_FALSE(IsOpen());
    EXPECT_TRUE(dialogs_.Texts().isEmpty());
    ASSERT_EQ(dialogs_.KeyDialogs().size(), 3u);
    EXPECT_EQ(dialogs_.KeyDialogs()[2].Message, "The key does not open this database.");
    EXPECT_EQ(ReadFileBytes(text), std::string(4096, 'x'));
}

TEST_F(MainFormTest, ControllerThatCannotOpenShowsItsMessageAndASecondOpenTriesAgain) {
#if defined(_WIN32)
    GTEST_SKIP() << "the engine opens long paths on Windows";
#endif
    // The file exists, but its full name is longer than the engine takes.
    const QString folder(200, u'f');
    const QString name = folder + u'/' + folder + u'/' + folder + QStringLiteral("/product.s3db");
    ASSERT_TRUE(
        QDir(QString::fromStdString(dir_.Path())).mkpath(folder + u'/' + folder + u'/' + folder));
    WriteFileBytes(dir_.File(name.toStdString()), "");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir_.Path())));
    Open(name);
    form_->OpenDBButton->click();
    QDir::setCurrent(previous);
    EXPECT_FALSE(IsOpen());
    // The controller's message, then the engine's reason on a line of its own
    // (the system's part is the layer's: the last error the engine saw).
    const QString message = "Failed to open database: " + name + "\nunable to open database file";
    ASSERT_EQ(dialogs_.Texts().size(), 2);
    for (const QString& text : dialogs_.Texts()) EXPECT_TRUE(text.startsWith(message));
    EXPECT_EQ(dialogs_.Boxes().at(0).Caption, "ZEL Tarvo Unlocker");
    EXPECT_EQ(form_->DBLocationEdit->text(), name);
    Open();
    EXPECT_TRUE(IsOpen());
}

TEST_F(MainFormTest, RemoveTicksOnlyAndReloads) {
    Open();
    // Row 0 ticked; row 1 highlighted but not ticked.
    Tick(form_->LocksListView, 0);
    // Makes row 1 the current row through a text column. Removal must go by the ticks and ignore
    // this highlight.
    form_->LocksListView->setCurrentIndex(form_->LocksListView->model()->index(1, 2));
    Tick(form_->UsersListView, 1);
    form_->RemovePersonLocksBtn->click();

    EXPECT_TRUE(dialogs_.Boxes().empty());
    EXPECT_EQ(QueryInt(db_, "SELECT count(*) FROM Locks"), 1);
    EXPECT_EQ(QueryText(db_, "SELECT ComputerID FROM Locks"), "WS-3");
    EXPECT_EQ(Shown(form_->LocksListView), Rows{kAllLocks[1]});
    EXPECT_EQ(TickedCount(form_->LocksListView), 0);
    // The other page keeps its list and its tick.
    EXPECT_EQ(TickedCount(form_->UsersListView), 1);

    // Uses the tick set before the first removal, which shows that it is still effective and not
    // merely displayed.
    form_->RemoveLoggedUsersBtn->click();
    EXPECT_EQ(QueryText(db_, "SELECT group_concat(UserName) FROM LoggedUsers"), "anna");
    EXPECT_EQ(Shown(form_->UsersListView), Rows{kAllLogins[0]});
    EXPECT_EQ(Shown(form_->LocksListView), Rows{kAllLocks[1]});
}

TEST_F(MainFormTest, RemoveWithNothingTickedReloadsFromTheDatabase) {
    Open();
    // Another workstation adds a lock meanwhile; an empty removal shows it.
    ExecSql(db_, "INSERT INTO Locks VALUES (2, 'WS-2', 45001.5);");
    // Nothing is ticked, so no row is deleted, but the list is still read again: two locks from
    // Product and the new one make three.
    form_->RemovePersonLocksBtn->click();
    EXPECT_TRUE(dialogs_.Boxes().empty());
    EXPECT_EQ(form_->LocksListView->Items->Count(), 3);
    EXPECT_EQ(QueryInt(db_, "SELECT count(*) FROM Locks"), 3);
}

TEST_F(MainFormTest, FailedRemovalIsReportedAndNothingOfTheBatchIsGone) {
    const struct {
        const char* Table;
        TListView* TMainForm::*View;
        TButton* TMainForm::*Button;
        const char* Message;
    } kCases[] = {
        {"Locks", &TMainForm::LocksListView, &TMainForm::RemovePersonLocksBtn,
         "Failed to remove locks."},
        {"LoggedUsers", &TMainForm::UsersListView, &TMainForm::RemoveLoggedUsersBtn,
         "Failed to remove login data."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Table);
        // The second delete of the batch fails.
        ExecSql(db_, std::string("CREATE TRIGGER Refuse BEFORE DELETE ON ") + c.Table +
                         " WHEN (SELECT count(*) FROM " + c.Table +
                         ") < 2 BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        Open();
        TListView* view = (*form_).*c.View;
        Tick(view, 0);
        Tick(view, 1);
        ((*form_).*c.Button)->click();
        // The specified message, then the engine's reason on a line of its own.
        EXPECT_EQ(dialogs_.Texts(), QStringList{QString::fromLatin1(c.Message) + "\nrefused"});
        const TMessageBoxRequest& box = dialogs_.Boxes().at(0);
        EXPECT_EQ(box.Caption, "ZEL Tarvo Unlocker");
        EXPECT_EQ(box.Icon, TMessageIcon::None);
        EXPECT_EQ(QueryInt(db_, std::string("SELECT count(*) FROM ") + c.Table), 2);
        EXPECT_EQ(view->Items->Count(), 2);  // reloaded all the same, unticked
        EXPECT_EQ(TickedCount(view), 0);
        EXPECT_TRUE(IsOpen());
        form_->OpenDBButton->click();
        ExecSql(db_, "DROP TRIGGER Refuse;");
        dialogs_.Clear();
    }
}

TEST_F(MainFormTest, RemovalWaitsForAnotherWorkstationsLock) {
    Open();
    PeerProcess peer(db_);
    // Run waits for the answer, so the lock is certainly held before the removal starts.
    ASSERT_EQ(peer.Run("BEGIN EXCLUSIVE;"), "ok");
    // Sent without waiting. The click below blocks this thread, so the peer must already have the
    // orders that release the lock after 300 milliseconds.
    peer.Send("sleep 300");
    peer.Send("COMMIT;");
    Tick(form_->LocksListView, 0);
    form_->RemovePersonLocksBtn->click();  // waits in the busy handler
    EXPECT_TRUE(dialogs_.Boxes().empty());
    // Collects the two answers still outstanding, for the sleep and for the COMMIT.
    EXPECT_EQ(peer.ReadLine(), "ok");
    EXPECT_EQ(peer.ReadLine(), "ok");
    EXPECT_EQ(QueryInt(db_, "SELECT count(*) FROM Locks"), 1);
    EXPECT_EQ(form_->LocksListView->Items->Count(), 1);
}

TEST_F(MainFormTest, TickingByKeyboard) {
    Open();
    form_->show();
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    form_->LocksListView->setFocus(Qt::TabFocusReason);
    form_->LocksListView->setCurrentIndex(form_->LocksListView->model()->index(1, 0));
    QTest::keyClick(form_->LocksListView, Qt::Key_Space);
    EXPECT_TRUE(form_->LocksListView->Items->Item(1)->Checked());
    EXPECT_FALSE(form_->LocksListView->Items->Item(0)->Checked());
}

TEST_F(MainFormTest, TickAllAndUntickAllFromTheContextMenuAndCtrlA) {
    ExecSql(db_,
            "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
            " INSERT INTO Locks SELECT 1, 'WS-' || i, 45000 FROM n;");
    Open();
    for (TListView* view : {form_->LocksListView, form_->UsersListView}) {
        SCOPED_TRACE(view->objectName().toStdString());
        EXPECT_EQ(view->contextMenuPolicy(), Qt::ActionsContextMenu);
        QStringList texts;
        for (const QAction* action : view->actions()) texts << WithoutAccessKey(action->text());
        ASSERT_EQ(texts, QStringList({"Tick all", "Untick all", "", "Refresh\tF5"}));
        view->actions().at(0)->trigger();
        EXPECT_EQ(TickedCount(view), view->Items->Count());
        view->actions().at(1)->trigger();
        EXPECT_EQ(TickedCount(view), 0);
    }
    EXPECT_EQ(form_->LocksListView->Items->Count(), 393);

    form_->show();
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    form_->LocksListView->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form_->LocksListView, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(TickedCount(form_->LocksListView), 393);
    EXPECT_EQ(TickedCount(form_->UsersListView), 0) << "only the list that has the focus";
    // What the view shows follows the ticks, and a removal takes every row.
    const QModelIndex last = form_->LocksListView->model()->index(392, 0);
    EXPECT_EQ(last.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    form_->RemovePersonLocksBtn->click();
    EXPECT_EQ(QueryInt(db_, "SELECT count(*) FROM Locks"), 0);
}

TEST_F(MainFormTest, BusyCursorWhileOpeningLoadingAndRemoving) {
    // A file without the product's tables: every load shows a message, so the
    // cursor can be seen while the operation runs.
    const std::string other = dir_.File("other.s3db");
    ExecSql(other, "CREATE TABLE Other (x);");
    Open(QString::fromStdString(other));
    form_->RemovePersonLocksBtn->click();  // the reload fails again
    form_->RemoveLoggedUsersBtn->click();
    // Opening shows two messages, one for each list, and each removal one more from its reload, so
    // 2 + 1 + 1 = 4 boxes, all of them under the wait cursor.
    EXPECT_EQ(dialogs_.Cursors(), std::vector<int>(4, Qt::WaitCursor))
        << dialogs_.Texts().join("|").toStdString();
    // Qt keeps override cursors on a stack, so null means that each one set was also taken off
    // again.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "restored after each";
}

// Message boxes that fail once with something other than Exception, then
// record like TDialogRecorder.
class TFailingOnceDialogs : public TDialogRecorder {
  public:
    void MessageBox(QWidget* parent, const TMessageBoxRequest& request) override {
        if (!failed_) {
            // Set before throwing, because the error box that reports this exception comes through
            // the same method and must be recorded.
            failed_ = true;
            throw std::runtime_error("no box");
        }
        TDialogRecorder::MessageBox(parent, request);
    }

  private:
    bool failed_ = false;
};

TEST_F(MainFormTest, AFailureOtherThanExceptionWhileLoadingLeavesTheWindowOpen) {
    const std::string other = dir_.File("other.s3db");
    ExecSql(other, "CREATE TABLE Other (x);");
    // Takes over from the fixture's recorder. The lock list's message throws, the exception ends
    // the loading, and the application's error box is the second call and the first to be
    // recorded. No text from the login list appears.
    TFailingOnceDialogs failing;  // the lock list's message fails
    Open(QString::fromStdString(other));
    EXPECT_EQ(failing.Texts(), QStringList{"no box."}) << "the application's error box";
    EXPECT_TRUE(IsOpen()) << "open, with both remove buttons enabled";
    // The cursor has to be restored on the way out through an exception too.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    form_->OpenDBButton->click();
    EXPECT_FALSE(IsOpen());
    // failed_ is already set, so from here on this object behaves like the plain recorder.
    Open();
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(Shown(form_->LocksListView), kAllLocks);
}

TEST_F(MainFormTest, FileDialogFillsTheEditBoxOnlyWhenConfirmed) {
    form_->DBLocationEdit->setText("typed by hand");
    dialogs_.CancelOpenFile();
    form_->SelectDBButton->click();
    EXPECT_EQ(form_->DBLocationEdit->text(), "typed by hand");

    dialogs_.AnswerOpenFile(QString::fromStdString(db_));
    form_->SelectDBButton->click();
    EXPECT_EQ(form_->DBLocationEdit->text(), QString::fromStdString(db_));
    EXPECT_FALSE(IsOpen());  // choosing opens nothing

    // The cancelled dialog is recorded as well, so there are two.
    ASSERT_EQ(dialogs_.FileDialogs().size(), 2u);
    // The dialog's Filter string, texts and patterns separated by bars, arrives here split into
    // pairs.
    const TOpenDialogRequest& request = dialogs_.FileDialogs().at(0);
    ASSERT_EQ(request.Filters.size(), 2);
    EXPECT_EQ(request.Filters[0].Text, "ZEL database (*.s3db)");
    EXPECT_EQ(request.Filters[0].Patterns, QStringList{"*.s3db"});
    EXPECT_EQ(request.Filters[1].Text, "All files");
    EXPECT_EQ(request.Filters[1].Patterns, QStringList{"*.*"});
    // FilterIndex counts from 1, so this selects Filters[0].
    EXPECT_EQ(request.FilterIndex, 1);
}

TEST_F(MainFormTest, ExitClosesTheWindowInEitherState) {
    form_->show();
    form_->ExitButton->click();
    EXPECT_FALSE(form_->isVisible());
    // Exit hides the window without destroying it. The fixture still owns the form, so it can be
    // shown again for the second state.
    form_->show();
    Open();
    form_->ExitButton->click();
    EXPECT_FALSE(form_->isVisible());
}

TEST_F(MainFormTest, DestroyingAnOpenWindowClosesTheDatabase) {
    Open();
    // Destroys the form early, without a click on "Close", while the folder and its database file
    // remain.
    form_.reset();
    // A second connection gets an exclusive lock at once: no connection is left.
    PeerProcess peer(db_);
    // Without a busy timeout a lock still held would make the next command fail at once instead of
    // being waited out.
    EXPECT_EQ(peer.Run("PRAGMA busy_timeout=0;"), "ok");
    EXPECT_EQ(peer.Run("BEGIN EXCLUSIVE;"), "ok");
    EXPECT_EQ(peer.Run("COMMIT;"), "ok");
}

}  // namespace
