// The window around an administrator's day: encrypted databases through the key
// dialog, opening from the command line, sorted lists, refresh and the keys
// that switch pages. Real database files; dialogs answered through the seam.
#include <gtest/gtest.h>

#include <QAbstractProxyModel>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "Fmain/Fmain.h"
#include "Fmain/StartArguments.h"
#include "Fmain/WhenShown.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"

namespace {

// The tests drive a real main form against two databases with the same rows, one plain and one
// encrypted. A test puts a path into the edit field and clicks the open button, which toggles
// between open and closed, then reads the lists back through their models. Answers for dialogs
// have to be queued in the recorder before the action that needs them; afterwards the recorder
// tells which dialogs and message texts came up. The two tests at the end work without the
// fixture: one lets a scripted user operate the real key dialog, the other parses argument lists.
constexpr char kKey[] = "correct horse";
constexpr char kWrongKeyText[] = "The key does not open this database.";
// The same for a key file whose last byte is a line end.
#if defined(_WIN32)
constexpr char kWrongKeyLineEndText[] =
    "The key does not open this database. Its last byte is a line end, which is part of the "
    "key (echo in a command prompt writes one at the end: write the key file without it, e.g. "
    "with <nul set /p =KEY>FILE).";
#else
constexpr char kWrongKeyLineEndText[] =
    "The key does not open this database. Its last byte is a line end, which is part of the "
    "key (echo writes one at the end: write the key file without it, e.g. with printf '%s').";
#endif

// Two locks whose times sort differently as dates and as texts:
// 15.03.2023 (45000) is earlier than 01.04.2023 (45017), whose text is smaller.
constexpr char kRows[] =
    "INSERT INTO Persons VALUES (1, 'Anna', 'Berg'), (3, 'Liisa', 'Tamm'), (4, 'Bo', 'Ek');"
    "INSERT INTO Users VALUES ('anna', 1), ('bo', 4);"
    "INSERT INTO Locks VALUES (1, 'WS-1', 45017.25), (3, 'WS-3', 45000.5), (4, 'WS-4', 45010);"
    "INSERT INTO LoggedUsers VALUES ('anna', 45017.75, 'PC-A'), ('bo', 45000.1, 'PC-B');";

class KeyAndListsTest : public testing::Test {
  protected:
    void SetUp() override {
        MakeProductDb(plain_, kRows);
        ExecSql(encrypted_, std::string("PRAGMA key = '") + kKey + "';" + kProductSchema + kRows);
        WriteKeyFile(dir_.File("good.key"), kKey);
        WriteKeyFile(dir_.File("wrong.key"), std::string(kKey) + "\n");
    }

    // For a closed window only: the same button closes an open database. The click returns after
    // the dialogs it leads to have been answered, so the outcome can be read from IsOpen() right
    // away, and the answers must be queued before the call.
    void Open(const std::string& path) {
        form_->DBLocationEdit->setText(QString::fromStdString(path));
        form_->OpenDBButton->click();
    }
    bool IsOpen() const { return form_->OpenDBButton->Caption() == u"Close"; }
    void Close() {
        if (IsOpen()) form_->OpenDBButton->click();
    }

    // The computer texts a list shows, top to bottom.
    static QStringList Computers(TListView* view) {
        QStringList shown;
        // Rows are counted in the view's own model, the sorted one, so the order is that on the
        // screen and not that of Items. Column 2 holds the computer in both lists.
        for (int r = 0; r < view->model()->rowCount(); ++r)
            shown << view->model()->index(r, 2).data().toString();
        return shown;
    }

    void ShowActive() {
        form_->show();
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    // Members are built in this order and destroyed in reverse. The folder comes first because
    // both paths are made from it, and the form last, so it is gone before the recorder that
    // answers its dialogs and before the folder with its database files.
    TempDir dir_;
    std::string plain_ = dir_.File("plain.s3db");
    std::string encrypted_ = dir_.File("encrypted.s3db");
    TDialogRecorder dialogs_;
    std::unique_ptr<TMainForm> form_ = std::make_unique<TMainForm>(nullptr);
};

// Each case queues one answer and presses "Open" once. In the cases with a failing key nothing is
// queued for the second dialog, which the recorder then treats as cancelled, so exactly two
// dialogs are counted.
TEST_F(KeyAndListsTest, EncryptedDatabaseOpensThroughTheKeyDialog) {
    // A key that does not open the database brings the dialog back with the
    // reason in it (here cancelled then): no message box, the window closed.
    struct Case {
        const char* Name;
        std::function<void(TDialogRecorder&)> Answer;
        bool Opens;
        const char* Retry;  // what the dialog says when it comes back; null: it does not
    };
    const std::string wrongKeyFile = dir_.File("wrong.key");
    const std::string goodKeyFile = dir_.File("good.key");
    const std::string missingKeyFile = dir_.File("missing.key");
    const Case kCases[] = {
        {"cancelled", [](TDialogRecorder& d) { d.CancelKey(); }, false, nullptr},
        {"its key typed", [](TDialogRecorder& d) { d.AnswerKey(kKey); }, true, nullptr},
        {"a wrong key typed", [](TDialogRecorder& d) { d.AnswerKey("correct horse "); }, false,
         kWrongKeyText},
        {"its key file",
         [&](TDialogRecorder& d) { d.AnswerKeyFile(QString::fromStdString(goodKeyFile)); }, true,
         nullptr},
        {"a key file with one byte more",
         [&](TDialogRecorder& d) { d.AnswerKeyFile(QString::fromStdString(wrongKeyFile)); }, false,
         kWrongKeyLineEndText},
        {"a key file that is not there",
         [&](TDialogRecorder& d) { d.AnswerKeyFile(QString::fromStdString(missingKeyFile)); },
         false, "Cannot read the key file '"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        dialogs_.Clear();
        c.Answer(dialogs_);
        Open(encrypted_);
        EXPECT_EQ(IsOpen(), c.Opens);
        EXPECT_EQ(dialogs_.Texts(), QStringList());
        // Two dialogs where the key failed, one where it opened the database or the user
        // cancelled. This stops the test on a mismatch because elements 0 and 1 are read below.
        ASSERT_EQ(dialogs_.KeyDialogs().size(), c.Retry != nullptr ? 2u : 1u);
        for (const TKeyDialogRequest& request : dialogs_.KeyDialogs()) {
            EXPECT_EQ(request.Caption, "ZEL Tarvo Unlocker");
            EXPECT_TRUE(request.Prompt.startsWith("\"encrypted.s3db\" is encrypted."));
        }
        EXPECT_EQ(dialogs_.KeyDialogs()[0].Message, "");
        if (c.Retry != nullptr) {
            // Only the beginning is compared, since the text about an unreadable key file goes on
            // with more than the table holds. kWrongKeyText is also the beginning of the line end
            // text; the exact comparisons after the loop tell the two apart.
            EXPECT_TRUE(dialogs_.KeyDialogs()[1].Message.startsWith(QString::fromUtf8(c.Retry)))
                << dialogs_.KeyDialogs()[1].Message.toStdString();
        }
        EXPECT_EQ(form_->LocksListView->Items->Count(), c.Opens ? 3 : 0);
        EXPECT_EQ(form_->UsersListView->Items->Count(), c.Opens ? 2 : 0);
        EXPECT_EQ(form_->DBLocationEdit->isEnabled(), !c.Opens);
        Close();
    }
    // Wrong keys, then the right one, in one press of "Open": the dialog
    // stays until the key opens the database.
    dialogs_.Clear();
    // Answers are used in the order they are queued, one for each dialog. The message in a dialog
    // explains the answer before it: dialog 1 speaks of "nope", dialog 2 of the key file that ends
    // in a line end.
    dialogs_.AnswerKey("nope");
    dialogs_.AnswerKeyFile(QString::fromStdString(wrongKeyFile));
    dialogs_.AnswerKey(kKey);
    Open(encrypted_);
    EXPECT_TRUE(IsOpen());
    ASSERT_EQ(dialogs_.KeyDialogs().size(), 3u);
    EXPECT_EQ(dialogs_.KeyDialogs()[1].Message, kWrongKeyText);
    EXPECT_EQ(dialogs_.KeyDialogs()[2].Message, kWrongKeyLineEndText);
    EXPECT_EQ(dialogs_.Texts(), QStringList());
    EXPECT_EQ(form_->LocksListView->Items->Count(), 3);
}

TEST_F(KeyAndListsTest, PlainDatabasesNeverAskForAKey) {
    // A key file is set although no database here needs one: it must neither cause a dialog nor
    // keep a plain database from opening.
    form_->UseKeyFile(QString::fromStdString(dir_.File("good.key")));
    const std::string empty = dir_.File("empty.s3db");
    // SQLite takes a file of zero bytes for an empty database without tables, so this one has to
    // open as well.
    WriteFileBytes(empty, "");
    for (const std::string& path : {plain_, empty}) {
        SCOPED_TRACE(path);
        Open(path);
        EXPECT_TRUE(IsOpen());
        Close();
    }
    EXPECT_TRUE(dialogs_.KeyDialogs().empty());
    EXPECT_EQ(form_->LocksListView->Items->Count(), 0);
}

TEST_F(KeyAndListsTest, KeyFileGivenAtStartIsUsedAndAskedAfterItFails) {
    form_->UseKeyFile(QString::fromStdString(dir_.File("good.key")));
    Open(encrypted_);
    EXPECT_TRUE(IsOpen());
    Close();
    Open(encrypted_);  // read again: the key is not kept between opens
    EXPECT_TRUE(IsOpen());
    Close();
    EXPECT_TRUE(dialogs_.KeyDialogs().empty());

    form_->UseKeyFile(QString::fromStdString(dir_.File("wrong.key")));
    Open(encrypted_);
    EXPECT_FALSE(IsOpen());
    EXPECT_EQ(dialogs_.Texts(), QStringList{kWrongKeyLineEndText});
    // The failed file is not tried again: this open asks in the dialog, and as the count covers
    // the whole test so far, a size of 1 also shows that the failed open above asked for nothing.
    dialogs_.AnswerKey(kKey);
    Open(encrypted_);
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(dialogs_.KeyDialogs().size(), 1u);
    Close();

    dialogs_.Clear();
    form_->UseKeyFile(QString::fromStdString(dir_.File("missing.key")));
    Open(encrypted_);
    EXPECT_FALSE(IsOpen());
    ASSERT_EQ(dialogs_.Texts().size(), 1);
    EXPECT_TRUE(dialogs_.Texts()[0].startsWith("Cannot read the key file '"))
        << dialogs_.Texts()[0].toStdString();
    EXPECT_TRUE(dialogs_.KeyDialogs().empty());
}

TEST_F(KeyAndListsTest, OpenAtStartOpensAsIfOpenWerePressed) {
    form_->OpenAtStart(QString::fromStdString(plain_));
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(form_->DBLocationEdit->text(), QString::fromStdString(plain_));
    Close();
    dialogs_.AnswerKey(kKey);
    form_->OpenAtStart(QString::fromStdString(encrypted_));
    EXPECT_TRUE(IsOpen());
    Close();
    form_->OpenAtStart(QString::fromStdString(dir_.File("missing.s3db")));
    EXPECT_FALSE(IsOpen());
    EXPECT_TRUE(dialogs_.Texts().isEmpty());
}

TEST_F(KeyAndListsTest, ReturnInThePathFieldPressesOpen) {
    ShowActive();
    form_->DBLocationEdit->setText(QString::fromStdString(plain_));
    form_->DBLocationEdit->setFocus();
    QTest::keyClick(form_->DBLocationEdit, Qt::Key_Return);
    EXPECT_TRUE(IsOpen());
}

TEST_F(KeyAndListsTest, SortingByAColumnKeepsTicksAndRecords) {
    Open(plain_);
    TListView* view = form_->LocksListView;
    EXPECT_EQ(Computers(view), QStringList({"WS-1", "WS-3", "WS-4"})) << "the database's order";
    // WS-3, the oldest lock, is ticked before sorting.
    ASSERT_TRUE(
        view->model()->setData(view->model()->index(1, 0), Qt::Checked, Qt::CheckStateRole));

    ShowActive();
    // Clicks as a user does, in the coordinates of the header's viewport. Five pixels into the
    // section keep clear of its edge, where a header starts resizing a column instead of sorting
    // by it.
    auto clickHeader = [view](int column) {
        QHeaderView* header = view->header();
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    // As days the times are 45000.5 (WS-3), 45010 (WS-4) and 45017.25 (WS-1). As texts 01.04.2023
    // would come first, then 15.03.2023 and 25.03.2023: WS-1, WS-3, WS-4, which is also the
    // unsorted order.
    clickHeader(3);  // "Lock Created": by date, not by text
    EXPECT_EQ(Computers(view), QStringList({"WS-3", "WS-4", "WS-1"}));
    clickHeader(3);  // again: reversed
    EXPECT_EQ(Computers(view), QStringList({"WS-1", "WS-4", "WS-3"}));
    clickHeader(1);                                                     // "Person"
    EXPECT_EQ(Computers(view), QStringList({"WS-1", "WS-4", "WS-3"}));  // Anna, Bo, Liisa
    clickHeader(2);
    clickHeader(2);  // "Locked By", descending
    EXPECT_EQ(Computers(view), QStringList({"WS-4", "WS-3", "WS-1"}));

    // The tick went with its row; each row still shows its own record.
    for (int r = 0; r < view->model()->rowCount(); ++r) {
        // The view shows a sorting proxy, while Items keeps the rows in the order they were
        // loaded. A shown row has to be mapped back before Items is asked: with WS-4 on top, view
        // row 0 is source row 2.
        const QModelIndex source = qobject_cast<QAbstractProxyModel*>(view->model())
                                       ->mapToSource(view->model()->index(r, 0));
        const TListItem* item = view->Items->Item(source.row());
        const auto* lock = static_cast<const SPersonLock*>(item->Data());
        EXPECT_EQ(lock->ComputerID, view->model()->index(r, 2).data().toString());
        EXPECT_EQ(view->model()->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked,
                  lock->ComputerID == u"WS-3");
    }
    form_->RemovePersonLocksBtn->click();
    EXPECT_EQ(QueryText(plain_, "SELECT group_concat(ComputerID) FROM Locks"), "WS-1,WS-4");
    EXPECT_EQ(Computers(view), QStringList({"WS-4", "WS-1"})) << "still sorted after the reload";

    // The logins sort by date as well.
    form_->UsersListView->sortByColumn(3, Qt::AscendingOrder);
    // PC-B is bo's login at 45000.1 (15.03.2023), PC-A is anna's at 45017.75 (01.04.2023); sorted
    // as texts they would be the other way round.
    EXPECT_EQ(Computers(form_->UsersListView), QStringList({"PC-B", "PC-A"}));
}

TEST_F(KeyAndListsTest, F5AndRefreshReloadBothListsAndDropTicks) {
    Open(plain_);
    for (TListView* view : {form_->LocksListView, form_->UsersListView}) {
        QStringList texts;
        for (const QAction* action : view->actions()) texts << WithoutAccessKey(action->text());
        EXPECT_EQ(texts, QStringList({"Tick all", "Untick all", "", "Refresh\tF5"}));
    }
    struct Case {
        const char* Name;
        std::function<void()> Refresh;
    };
    const Case kCases[] = {
        {"F5", [this] { QTest::keyClick(form_->LocksListView, Qt::Key_F5); }},
        {"the locks' menu", [this] { form_->LocksListView->actions().back()->trigger(); }},
        {"the logins' menu", [this] { form_->UsersListView->actions().back()->trigger(); }},
    };
    ShowActive();
    form_->LocksListView->setFocus();
    // The inserted rows stay in the database, so the expected counts grow with the cases: 4 locks
    // and 3 logins after the first refresh, 6 and 5 after the third.
    int added = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        form_->LocksListView->actions().at(0)->trigger();  // tick all
        form_->UsersListView->actions().at(0)->trigger();
        ++added;
        ExecSql(plain_,
                "INSERT INTO Locks VALUES (4, 'NEW', 45020);"
                "INSERT INTO LoggedUsers VALUES ('bo', 45020, 'NEW');");
        c.Refresh();
        EXPECT_EQ(form_->LocksListView->Items->Count(), 3 + added);
        EXPECT_EQ(form_->UsersListView->Items->Count(), 2 + added);
        for (TListView* view : {form_->LocksListView, form_->UsersListView}) {
            for (int i = 0; i < view->Items->Count(); ++i)
                EXPECT_FALSE(view->Items->Item(i)->Checked());
        }
    }
    EXPECT_TRUE(dialogs_.Texts().isEmpty());
    Close();
    QTest::keyClick(form_.get(), Qt::Key_F5);  // closed: nothing to reload
    EXPECT_EQ(form_->LocksListView->Items->Count(), 0);
}

TEST_F(KeyAndListsTest, CtrlTabAndCtrlPageKeysSwitchPages) {
    Open(plain_);
    ShowActive();
    form_->LocksListView->setFocus();
    struct Step {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        TTabSheet* TMainForm::*Expected;
    };
    // The walk starts on the locks page. With two pages each step changes to the other one, and
    // the wrap shows where a key goes on past the end: forward from the logins in the second and
    // last step, backward from the locks in the third. Qt reports Shift+Tab as Key_Backtab.
    const Step kSteps[] = {
        {Qt::Key_Tab, Qt::ControlModifier, &TMainForm::UsersTabSheet},
        {Qt::Key_Tab, Qt::ControlModifier, &TMainForm::PersonTabSheet},  // wraps around
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, &TMainForm::UsersTabSheet},
        {Qt::Key_PageUp, Qt::ControlModifier, &TMainForm::PersonTabSheet},
        {Qt::Key_PageDown, Qt::ControlModifier, &TMainForm::UsersTabSheet},
        {Qt::Key_PageDown, Qt::ControlModifier, &TMainForm::PersonTabSheet},
    };
    for (const Step& step : kSteps) {
        // A page change can take the focus from the widget that had it, so the receiver is looked
        // up for each step; keyClick needs a widget, and the form stands in when nothing has the
        // focus.
        QWidget* focus =
            QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : form_.get();
        QTest::keyClick(focus, step.Key, step.Modifiers);
        EXPECT_EQ(form_->MainPageControl->ActivePage(), form_.get()->*step.Expected);
    }
}

TEST_F(KeyAndListsTest, MinimumSizeShowsThreeRowsPerList) {
    ExecSql(plain_, "INSERT INTO Locks VALUES (1, 'WS-5', 45000), (1, 'WS-6', 45000);");
    Open(plain_);
    ShowActive();
    const QSize minimum = form_->minimumSize();
    EXPECT_GT(minimum.height(), 0);
    EXPECT_LT(minimum.height(), 514);
    EXPECT_LT(minimum.width(), 620);
    form_->resize(minimum);
    QApplication::processEvents();
    for (TListView* view : {form_->LocksListView, form_->UsersListView}) {
        // Each list is a direct child of its page, which the cast relies on. The page is brought
        // to the front first so that the list is measured as it is shown.
        form_->MainPageControl->SetActivePage(static_cast<TTabSheet*>(view->parentWidget()));
        QApplication::processEvents();
        // The height of the first row serves as the unit, so each list needs at least one row; for
        // an empty list the rectangle would be empty and the next check would stop the test. The
        // viewport leaves out the header, so three rows have to fit below it.
        const int row = view->visualRect(view->model()->index(0, 1)).height();
        ASSERT_GT(row, 0);
        EXPECT_GE(view->viewport()->height(), 3 * row) << view->objectName().toStdString();
    }
}

TEST_F(KeyAndListsTest, FileDialogStartsInTheFolderOfTheTypedPath) {
    const QString folder = QString::fromStdString(dir_.Path());
    struct Case {
        const char* Name;
        QString Typed;
        QString InitialDir;
    };
    // Only the folder directly above the typed name counts: for folder/no/such.s3db the folder
    // "no" is missing, and the dialog is given no start folder rather than the existing one
    // further up.
    const Case kCases[] = {
        {"nothing typed", QString(), QString()},
        {"a file", QString::fromStdString(plain_), folder},
        {"a missing file in a folder", folder + "/missing.s3db", folder},
        {"a folder", folder, folder},
        {"a missing folder", folder + "/no/such.s3db", QString()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        form_->DBLocationEdit->setText(c.Typed);
        dialogs_.CancelOpenFile();
        form_->SelectDBButton->click();
        EXPECT_EQ(dialogs_.FileDialogs().back().InitialDir, c.InitialDir);
        EXPECT_EQ(form_->DBLocationEdit->text(), c.Typed);
    }
}

#if !defined(_WIN32)
// Chooses `path` in an open file dialog the way a user does: types it into the
// name field and accepts. (QFileDialog::selectFile leaves a focused name field
// as it is, so it cannot stand in for typing once the dialog is active.) A
// dialog that will not take the path fails the test and is closed, together
// with the dialog that opened it, so the run goes on.
void ChooseInFileDialog(QFileDialog* files, const QString& path) {
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(path);
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(files, "accept");
    if (!files->isVisible()) return;
    ADD_FAILURE() << "the file dialog would not take " << path.toStdString();
    files->reject();
    // Waits for the next turn of the event loop, so that the rejected file dialog can return to
    // its caller before the dialog that opened it is closed.
    if (auto* opener = qobject_cast<QDialog*>(files->parentWidget()))
        QTimer::singleShot(0, opener, &QDialog::reject);
}
#endif

TEST(QtKeyDialog, MaskedFieldOkCancelAndKeyFile) {
    TempDir dir;
    const std::string keyFile = dir.File("db.key");
    WriteFileBytes(keyFile, "from a file");
    const TKeyDialogRequest request{"ZEL Tarvo Unlocker", "\"x.s3db\" is encrypted.", ""};
    struct Case {
        const char* Name;
        std::function<void(QDialog*)> User;
        bool Given;
        std::string Key;
        QString KeyFile;
    };
    const Case kCases[] = {
        {"typed, OK",
         [](QDialog* dialog) {
             auto* field = dialog->findChild<QLineEdit*>("KeyEdit");
             auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
             EXPECT_EQ(field->echoMode(), QLineEdit::Password);
             EXPECT_FALSE(ok->isEnabled()) << "no key yet";
             QTest::keyClicks(field, "s3cr");
             // The typed key has six characters and comes back as seven bytes, as é takes two in
             // UTF-8.
             field->insert(QString::fromUtf8("\xc3\xa9t"));  // beyond ASCII: its UTF-8
             EXPECT_TRUE(ok->isEnabled());
             QTest::keyClick(field, Qt::Key_Return);
         },
         true, "s3cr\xc3\xa9t", QString()},
        {"typed, cancelled",
         [](QDialog* dialog) {
             QTest::keyClicks(dialog->findChild<QLineEdit*>("KeyEdit"), "abc");
             dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
         },
         false, "", QString()},
#if !defined(_WIN32)  // Windows shows its own file dialog, which no test drives
        {"a key file",
         [&keyFile](QDialog* dialog) {
             // Arranged before the click, because the click runs the file dialog to its end.
             // Choosing a file is the whole answer: nothing presses OK afterwards, so the key
             // dialog has to close by itself.
             WhenShown<QFileDialog>([&keyFile](QFileDialog* files) {
                 ChooseInFileDialog(files, QString::fromStdString(keyFile));
             });
             for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                 if (WithoutAccessKey(button->text()) == QString::fromUtf8("Key file\xe2\x80\xa6"))
                     button->click();
             }
         },
         true, "", QString::fromStdString(keyFile)},
#endif
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        // AskKey returns only when the dialog is closed, so the user's part has to be arranged
        // before the call, and each of these functions must end by closing the dialog.
        WhenShown<QDialog>(c.User);
        const TKeyDialogAnswer answer = ModalDialogs().AskKey(nullptr, request);
        EXPECT_EQ(answer.Given, c.Given);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.Key.Data()),
                              static_cast<std::size_t>(answer.Key.Length())),
                  c.Key);
        // A chosen file comes back as a path with an empty key: the dialog does not hand over its
        // contents.
        EXPECT_EQ(answer.KeyFile, c.KeyFile);
    }
}

TEST(StartArguments, DatabaseKeyFileAndUsageErrors) {
    struct Case {
        const char* Name;
        std::vector<const char*> Args;  // after the program name
        TStartArguments::Outcome What;
        const char* Database;  // null: none
        const char* KeyFile;   // null: none
        const char* Error;
    };
    // A usage error does not wipe what was parsed: with --frob the database is still "db", and
    // with two databases the first one stays. Help beats an error found earlier in the line.
    const Case kCases[] = {
        {"nothing", {}, TStartArguments::Run, nullptr, nullptr, ""},
        {"a database", {"/data/a b.s3db"}, TStartArguments::Run, "/data/a b.s3db", nullptr, ""},
        {"a key file and a database",
         {"--key-file", "k", "db.s3db"},
         TStartArguments::Run,
         "db.s3db",
         "k",
         ""},
        {"--key-file=", {"db", "--key-file=k 2"}, TStartArguments::Run, "db", "k 2", ""},
        {"after --", {"--", "-odd.s3db"}, TStartArguments::Run, "-odd.s3db", nullptr, ""},
        {"unknown option",
         {"--frob", "db"},
         TStartArguments::UsageError,
         "db",
         nullptr,
         "unknown option '--frob'"},
        {"two databases",
         {"a", "b"},
         TStartArguments::UsageError,
         "a",
         nullptr,
         "more than one DATABASE given"},
        {"a key file without FILE",
         {"--key-file"},
         TStartArguments::UsageError,
         nullptr,
         nullptr,
         "--key-file needs a FILE that holds the key, or - for the standard input (the key "
         "itself is never given on the command line)"},
        {"help wins", {"--frob", "-h"}, TStartArguments::Help, nullptr, nullptr, ""},
        {"version", {"--version"}, TStartArguments::Version, nullptr, nullptr, ""},
#if defined(_WIN32)
        // As the system's own commands: "/?" (no file on Windows has that name).
        {"/? asks for the help", {"db", "/?"}, TStartArguments::Help, nullptr, nullptr, ""},
        {"/? after --", {"--", "/?"}, TStartArguments::Run, "/?", nullptr, ""},
#else
        {"/? is a file name", {"/?"}, TStartArguments::Run, "/?", nullptr, ""},
#endif
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        std::vector<const char*> argv{"zel-unlocker"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        // The vector ends without the null pointer that closes main's argv, so the parser has to
        // go by the count.
        const TStartArguments parsed =
            ParseStartArguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(parsed.What, c.What);
        if (c.What != TStartArguments::Run && c.What != TStartArguments::UsageError) continue;
        EXPECT_EQ(parsed.Database.has_value(), c.Database != nullptr);
        if (c.Database != nullptr && parsed.Database) {
            EXPECT_EQ(*parsed.Database, c.Database);
        }
        EXPECT_EQ(parsed.KeyFile.has_value(), c.KeyFile != nullptr);
        if (c.KeyFile != nullptr && parsed.KeyFile) {
            EXPECT_EQ(*parsed.KeyFile, c.KeyFile);
        }
        EXPECT_EQ(parsed.Error, c.Error);
    }
    EXPECT_EQ(StartUsageLine("unknown option '--frob'"),
              "zel-unlocker: unknown option '--frob' (usage: zel-unlocker [--key-file FILE] "
              "[DATABASE])");
}

}  // namespace
