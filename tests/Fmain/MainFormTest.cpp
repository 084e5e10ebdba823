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
    return 45000.0 + (hour * 3600 + minute * 60 + second) / 86400.0;
}

// A time as SQL text, exact to the last bit.
std::string Sql(double value) {
    std::ostringstream text;
    text << std::setprecision(17) << value;
    return text.str();
}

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
        for (int c = 0; c < model->columnCount(); ++c) row << model->index(r, c).data().toString();
        rows.push_back(row);
    }
    return rows;
}

int TickedCount(TListView* view) {
    int ticked = 0;
    for (int i = 0; i < view->Items->Count(); ++i)
        ticked += view->Items->Item(i)->Checked() ? 1 : 0;
    return ticked;
}

// Ticks a row's check box the way the view does when the user clicks it.
void Tick(TListView* view, int row) {
    ASSERT_TRUE(
        view->model()->setData(view->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole));
}

class MainFormTest : public testing::Test {
  protected:
    void SetUp() override {
        MakeProductDb(db, Product(At(7, 8, 9), At(13, 45, 0), At(0, 0, 1), At(23, 59, 59)));
    }

    void Open(const QString& path) {
        form->DBLocationEdit->setText(path);
        form->OpenDBButton->click();
    }
    void Open() { Open(QString::fromStdString(db)); }

    bool IsOpen() const {
        const bool open = form->OpenDBButton->text() == u"Close";
        EXPECT_EQ(form->DBLocationEdit->isEnabled(), !open);
        EXPECT_EQ(form->SelectDBButton->isEnabled(), !open);
        EXPECT_EQ(form->RemovePersonLocksBtn->isEnabled(), open);
        EXPECT_EQ(form->RemoveLoggedUsersBtn->isEnabled(), open);
        if (!open) {
            EXPECT_EQ(form->OpenDBButton->text(), "Open");
            EXPECT_EQ(form->LocksListView->Items->Count(), 0);
            EXPECT_EQ(form->UsersListView->Items->Count(), 0);
        }
        return open;
    }

    TempDir dir;
    std::string db = dir.File("product.s3db");
    TDialogRecorder dialogs;
    std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>(nullptr);
};

const Rows kAllLocks = {
    {"", "Anna Berg", "WS-1", "15.03.2023 07:08:09"},
    {"", "Liisa Tamm", "WS-3", "15.03.2023 13:45:00"},
};
const Rows kAllLogins = {
    {"", "Anna Berg", "PC-A", "15.03.2023 00:00:01"},
    {"", QString::fromUtf8("J\xc3\xb6rg \xc3\x96hman"), "PC-J", "15.03.2023 23:59:59"},
};

TEST_F(MainFormTest, NewWindowIsClosed) {
    EXPECT_FALSE(IsOpen());
    EXPECT_EQ(form->DBLocationEdit->text(), "");
    EXPECT_EQ(form->MainPageControl->ActivePage(), form->PersonTabSheet);
}

TEST_F(MainFormTest, OpenShowsBothListsAndClosedAgainEmptiesThem) {
    Open();
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(Shown(form->LocksListView), kAllLocks);
    EXPECT_EQ(Shown(form->UsersListView), kAllLogins);
    EXPECT_EQ(TickedCount(form->LocksListView), 0);
    // Each row carries the record it shows; the first column only a check box.
    const auto* lock = static_cast<const SPersonLock*>(form->LocksListView->Items->Item(1)->Data());
    EXPECT_EQ(lock->ID, 3);
    const QModelIndex first = form->LocksListView->model()->index(0, 0);
    EXPECT_EQ(first.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_TRUE(first.flags() & Qt::ItemIsUserCheckable);

    form->OpenDBButton->click();  // "Close"
    EXPECT_FALSE(IsOpen());
    EXPECT_EQ(form->DBLocationEdit->text(), QString::fromStdString(db));

    form->OpenDBButton->click();  // the same file again
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(Shown(form->LocksListView), kAllLocks);
    EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(MainFormTest, OpenWithoutAnExistingFileStaysClosedSilently) {
    const struct {
        const char* name;
        QString path;
    } kCases[] = {
        {"empty edit box", QString()},
        {"missing file", QString::fromStdString(dir.File("missing.s3db"))},
        {"folder", QString::fromStdString(dir.Path())},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Open(c.path);
        EXPECT_FALSE(IsOpen());
        EXPECT_EQ(form->DBLocationEdit->text(), c.path);
    }
    EXPECT_TRUE(dialogs.Boxes().empty());
    EXPECT_FALSE(PathExists(dir.File("missing.s3db")));  // nothing was created
}

TEST_F(MainFormTest, PathsWithBlanksQuotesAndNonAsciiOpen) {
    for (const char* name :
         {"with blank.s3db", "it's \"quoted\".s3db", "\xc3\xa4\xc3\xb6 \xe2\x82\xac.s3db"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.File(name);
        MakeProductDb(path, Product(1, 2, 3, 4));
        Open(QString::fromUtf8(path.c_str()));
        ASSERT_TRUE(IsOpen());
        EXPECT_EQ(form->LocksListView->Items->Count(), 2);
        form->OpenDBButton->click();
    }
    EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(MainFormTest, FileThatIsNoProductDatabase) {
    // An SQLite file without the product's tables: the window opens, both loads
    // report the missing table, both lists stay empty.
    const std::string empty = dir.File("empty.s3db");
    ExecSql(empty, "CREATE TABLE Other (x);");
    Open(QString::fromStdString(empty));
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(dialogs.Texts(), QStringList({"CZelUnlockerCtrl.cpp:37 no such table: Locks",
                                            "CZelUnlockerCtrl.cpp:136 no such table: Persons"}));
    EXPECT_EQ(form->LocksListView->Items->Count(), 0);
    EXPECT_EQ(form->UsersListView->Items->Count(), 0);
}

TEST_F(MainFormTest, FileThatIsNoDatabaseAtAll) {
    // The engine opens any file lazily; the first query finds it is none.
    const std::string text = dir.File("notes.s3db");
    WriteFileBytes(text, std::string(4096, 'x'));
    Open(QString::fromStdString(text));
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(dialogs.Texts(),
              QStringList({"CZelUnlockerCtrl.cpp:37 file is encrypted or is not a database",
                           "CZelUnlockerCtrl.cpp:136 file is encrypted or is not a database"}));
    EXPECT_EQ(ReadFileBytes(text), std::string(4096, 'x'));
}

TEST_F(MainFormTest, ControllerThatCannotOpenShowsItsMessageAndASecondOpenTriesAgain) {
    // The file exists, but its full name is longer than the engine takes.
    const QString folder(200, u'f');
    const QString name = folder + u'/' + folder + u'/' + folder + QStringLiteral("/product.s3db");
    ASSERT_TRUE(
        QDir(QString::fromStdString(dir.Path())).mkpath(folder + u'/' + folder + u'/' + folder));
    WriteFileBytes(dir.File(name.toStdString()), "");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.Path())));
    Open(name);
    form->OpenDBButton->click();
    QDir::setCurrent(previous);
    EXPECT_FALSE(IsOpen());
    EXPECT_EQ(dialogs.Texts(), QStringList({"Failed to open database: " + name,
                                            "Failed to open database: " + name}));
    EXPECT_EQ(dialogs.Boxes().at(0).Caption, "ZEL Tarvo Unlocker");
    EXPECT_EQ(form->DBLocationEdit->text(), name);
    Open();
    EXPECT_TRUE(IsOpen());
}

TEST_F(MainFormTest, RemoveTicksOnlyAndReloads) {
    Open();
    // Row 0 ticked; row 1 highlighted but not ticked.
    Tick(form->LocksListView, 0);
    form->LocksListView->setCurrentIndex(form->LocksListView->model()->index(1, 2));
    Tick(form->UsersListView, 1);
    form->RemovePersonLocksBtn->click();

    EXPECT_TRUE(dialogs.Boxes().empty());
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM Locks"), 1);
    EXPECT_EQ(QueryText(db, "SELECT ComputerID FROM Locks"), "WS-3");
    EXPECT_EQ(Shown(form->LocksListView), Rows{kAllLocks[1]});
    EXPECT_EQ(TickedCount(form->LocksListView), 0);
    // The other page keeps its list and its tick.
    EXPECT_EQ(TickedCount(form->UsersListView), 1);

    form->RemoveLoggedUsersBtn->click();
    EXPECT_EQ(QueryText(db, "SELECT group_concat(UserName) FROM LoggedUsers"), "anna");
    EXPECT_EQ(Shown(form->UsersListView), Rows{kAllLogins[0]});
    EXPECT_EQ(Shown(form->LocksListView), Rows{kAllLocks[1]});
}

TEST_F(MainFormTest, RemoveWithNothingTickedReloadsFromTheDatabase) {
    Open();
    // Another workstation adds a lock meanwhile; an empty removal shows it.
    ExecSql(db, "INSERT INTO Locks VALUES (2, 'WS-2', 45001.5);");
    form->RemovePersonLocksBtn->click();
    EXPECT_TRUE(dialogs.Boxes().empty());
    EXPECT_EQ(form->LocksListView->Items->Count(), 3);
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM Locks"), 3);
}

TEST_F(MainFormTest, FailedRemovalIsReportedAndNothingOfTheBatchIsGone) {
    const struct {
        const char* table;
        TListView* TMainForm::*view;
        TButton* TMainForm::*button;
        const char* message;
    } kCases[] = {
        {"Locks", &TMainForm::LocksListView, &TMainForm::RemovePersonLocksBtn,
         "Failed to remove locks."},
        {"LoggedUsers", &TMainForm::UsersListView, &TMainForm::RemoveLoggedUsersBtn,
         "Failed to remove login data."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.table);
        // The second delete of the batch fails.
        ExecSql(db, std::string("CREATE TRIGGER Refuse BEFORE DELETE ON ") + c.table +
                        " WHEN (SELECT count(*) FROM " + c.table +
                        ") < 2 BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        Open();
        TListView* view = (*form).*c.view;
        Tick(view, 0);
        Tick(view, 1);
        ((*form).*c.button)->click();
        EXPECT_EQ(dialogs.Texts(), QStringList{c.message});
        const TMessageBoxRequest& box = dialogs.Boxes().at(0);
        EXPECT_EQ(box.Caption, "ZEL Tarvo Unlocker");
        EXPECT_EQ(box.Icon, TMessageIcon::None);
        EXPECT_EQ(QueryInt(db, std::string("SELECT count(*) FROM ") + c.table), 2);
        EXPECT_EQ(view->Items->Count(), 2);  // reloaded all the same, unticked
        EXPECT_EQ(TickedCount(view), 0);
        EXPECT_TRUE(IsOpen());
        form->OpenDBButton->click();
        ExecSql(db, "DROP TRIGGER Refuse;");
        dialogs.Clear();
    }
}

TEST_F(MainFormTest, RemovalWaitsForAnotherWorkstationsLock) {
    Open();
    PeerProcess peer(db);
    ASSERT_EQ(peer.Run("BEGIN EXCLUSIVE;"), "ok");
    peer.Send("sleep 300");
    peer.Send("COMMIT;");
    Tick(form->LocksListView, 0);
    form->RemovePersonLocksBtn->click();  // waits in the busy handler
    EXPECT_TRUE(dialogs.Boxes().empty());
    EXPECT_EQ(peer.ReadLine(), "ok");
    EXPECT_EQ(peer.ReadLine(), "ok");
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM Locks"), 1);
    EXPECT_EQ(form->LocksListView->Items->Count(), 1);
}

TEST_F(MainFormTest, TickingByKeyboard) {
    Open();
    form->show();
    QApplication::setActiveWindow(form.get());
    form->LocksListView->setFocus(Qt::TabFocusReason);
    form->LocksListView->setCurrentIndex(form->LocksListView->model()->index(1, 0));
    QTest::keyClick(form->LocksListView, Qt::Key_Space);
    EXPECT_TRUE(form->LocksListView->Items->Item(1)->Checked());
    EXPECT_FALSE(form->LocksListView->Items->Item(0)->Checked());
}

TEST_F(MainFormTest, TickAllAndUntickAllFromTheContextMenuAndCtrlA) {
    ExecSql(db,
            "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
            " INSERT INTO Locks SELECT 1, 'WS-' || i, 45000 FROM n;");
    Open();
    for (TListView* view : {form->LocksListView, form->UsersListView}) {
        SCOPED_TRACE(view->objectName().toStdString());
        EXPECT_EQ(view->contextMenuPolicy(), Qt::ActionsContextMenu);
        QStringList texts;
        for (const QAction* action : view->actions()) texts << action->text();
        ASSERT_EQ(texts, QStringList({"Tick all", "Untick all"}));
        view->actions().at(0)->trigger();
        EXPECT_EQ(TickedCount(view), view->Items->Count());
        view->actions().at(1)->trigger();
        EXPECT_EQ(TickedCount(view), 0);
    }
    EXPECT_EQ(form->LocksListView->Items->Count(), 393);

    form->show();
    QApplication::setActiveWindow(form.get());
    form->LocksListView->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->LocksListView, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(TickedCount(form->LocksListView), 393);
    EXPECT_EQ(TickedCount(form->UsersListView), 0) << "only the list that has the focus";
    // What the view shows follows the ticks, and a removal takes every row.
    const QModelIndex last = form->LocksListView->model()->index(392, 0);
    EXPECT_EQ(last.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    form->RemovePersonLocksBtn->click();
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM Locks"), 0);
}

TEST_F(MainFormTest, BusyCursorWhileOpeningLoadingAndRemoving) {
    // A file without the product's tables: every load shows a message, so the
    // cursor can be seen while the operation runs.
    const std::string other = dir.File("other.s3db");
    ExecSql(other, "CREATE TABLE Other (x);");
    Open(QString::fromStdString(other));
    form->RemovePersonLocksBtn->click();  // the reload fails again
    form->RemoveLoggedUsersBtn->click();
    EXPECT_EQ(dialogs.Cursors(), std::vector<int>(4, Qt::WaitCursor))
        << dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "restored after each";
}

// Message boxes that fail once with something other than Exception, then
// record like TDialogRecorder.
class TFailingOnceDialogs : public TDialogRecorder {
  public:
    void MessageBox(QWidget* parent, const TMessageBoxRequest& request) override {
        if (!failed_) {
            failed_ = true;
            throw std::runtime_error("no box");
        }
        TDialogRecorder::MessageBox(parent, request);
    }

  private:
    bool failed_ = false;
};

TEST_F(MainFormTest, AFailureOtherThanExceptionWhileLoadingLeavesTheWindowOpen) {
    const std::string other = dir.File("other.s3db");
    ExecSql(other, "CREATE TABLE Other (x);");
    TFailingOnceDialogs failing;  // the lock list's message fails
    Open(QString::fromStdString(other));
    EXPECT_EQ(failing.Texts(), QStringList{"no box."}) << "the application's error box";
    EXPECT_TRUE(IsOpen()) << "open, with both remove buttons enabled";
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    form->OpenDBButton->click();
    EXPECT_FALSE(IsOpen());
    Open();
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(Shown(form->LocksListView), kAllLocks);
}

TEST_F(MainFormTest, FileDialogFillsTheEditBoxOnlyWhenConfirmed) {
    form->DBLocationEdit->setText("typed by hand");
    dialogs.CancelOpenFile();
    form->SelectDBButton->click();
    EXPECT_EQ(form->DBLocationEdit->text(), "typed by hand");

    dialogs.AnswerOpenFile(QString::fromStdString(db));
    form->SelectDBButton->click();
    EXPECT_EQ(form->DBLocationEdit->text(), QString::fromStdString(db));
    EXPECT_FALSE(IsOpen());  // choosing opens nothing

    ASSERT_EQ(dialogs.FileDialogs().size(), 2u);
    const TOpenDialogRequest& request = dialogs.FileDialogs().at(0);
    ASSERT_EQ(request.Filters.size(), 2);
    EXPECT_EQ(request.Filters[0].Text, "ZEL database (*.s3db)");
    EXPECT_EQ(request.Filters[0].Patterns, QStringList{"*.s3db"});
    EXPECT_EQ(request.Filters[1].Text, "All files");
    EXPECT_EQ(request.Filters[1].Patterns, QStringList{"*.*"});
    EXPECT_EQ(request.FilterIndex, 1);
}

TEST_F(MainFormTest, ExitClosesTheWindowInEitherState) {
    form->show();
    form->ExitButton->click();
    EXPECT_FALSE(form->isVisible());
    form->show();
    Open();
    form->ExitButton->click();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(MainFormTest, DestroyingAnOpenWindowClosesTheDatabase) {
    Open();
    form.reset();
    // A second connection gets an exclusive lock at once: no connection is left.
    PeerProcess peer(db);
    EXPECT_EQ(peer.Run("PRAGMA busy_timeout=0;"), "ok");
    EXPECT_EQ(peer.Run("BEGIN EXCLUSIVE;"), "ok");
    EXPECT_EQ(peer.Run("COMMIT;"), "ok");
}

}  // namespace
