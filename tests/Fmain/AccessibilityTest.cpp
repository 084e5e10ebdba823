// The window as assistive technology and the keyboard reach it: the
// accessibility tree of the real window names every control, access keys
// press what their captions say, and Delete in a list removes its ticked rows.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QTabBar>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fmain/AccessibleTree.h"
#include "Fmain/Fmain.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"

namespace {

constexpr char kRows[] =
    "INSERT INTO Persons VALUES (1, 'Anna', 'Berg'), (3, 'Liisa', 'Tamm'), (4, NULL, NULL);"
    "INSERT INTO Users VALUES ('anna', 1), ('ghost', 4);"
    "INSERT INTO Locks VALUES (1, 'WS-1', 45017.25), (3, 'WS-3', 45000.5);"
    "INSERT INTO LoggedUsers VALUES ('anna', 45017.75, 'PC-A'), ('ghost', 45000.1, 'PC-G');";

class AccessibilityTest : public testing::Test {
  protected:
    void SetUp() override {
        MakeProductDb(db_, kRows);
        form_->show();
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    void Open() {
        form_->DBLocationEdit->setText(QString::fromStdString(db_));
        form_->OpenDBButton->click();
        ASSERT_EQ(form_->OpenDBButton->Caption(), "Close");
    }

    TempDir dir_;
    std::string db_ = dir_.File("product.s3db");
    TDialogRecorder dialogs_;
    std::unique_ptr<TMainForm> form_ = std::make_unique<TMainForm>(nullptr);
};

// The interface of `widget` as assistive technology sees it.
QAccessibleInterface* Of(QObject* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

TEST_F(AccessibilityTest, EveryFocusableControlIsNamed) {
    QAccessible::setActive(true);
    Open();
    form_->LocksListView->Items->Item(0)->SetChecked(true);
    for (TTabSheet* page : {form_->PersonTabSheet, form_->UsersTabSheet}) {
        SCOPED_TRACE(page->Caption().toStdString());
        form_->MainPageControl->SetActivePage(page);
        int focusable = 0;
        for (const TNode& node : ShownNodes(form_.get())) {
            if (!node.Interface->state().focusable) continue;
            ++focusable;
            EXPECT_FALSE(node.Interface->text(QAccessible::Name).trimmed().isEmpty())
                << "unnamed: " << node.Path;
        }
        // The path field, "...", "Open", "Exit", the tabs, a list with its
        // cells and its "Remove selected".
        EXPECT_GT(focusable, 8);
    }
    QAccessible::setActive(false);
}

TEST_F(AccessibilityTest, NamesAndDescriptionsSayWhatCaptionsDoNot) {
    Open();
    struct Case {
        QObject* Control;
        const char* Name;
        const char* DescriptionStart;  // "": any, but not empty
    };
    const Case kCases[] = {
        {form_->DBLocationEdit, "Select database", "The path of the database file"},
        {form_->SelectDBButton, "Choose the database file", ""},
        {form_->OpenDBButton, "Close", ""},
        {form_->ExitButton, "Exit", nullptr},
        {form_->LocksListView, "Locked Persons", "Remove locks that have been left"},
        {form_->UsersListView, "Logged in Users", "Remove login information that"},
        {form_->RemovePersonLocksBtn, "Remove selected", "Removes the ticked locks"},
        {form_->RemoveLoggedUsersBtn, "Remove selected", "Removes the ticked logins"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        QAccessibleInterface* control = Of(c.Control);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->text(QAccessible::Name), QString::fromUtf8(c.Name));
        if (c.DescriptionStart == nullptr) continue;
        const QString description = control->text(QAccessible::Description);
        EXPECT_FALSE(description.isEmpty());
        EXPECT_TRUE(description.startsWith(QString::fromUtf8(c.DescriptionStart)))
            << description.toStdString();
    }
    // The tabs read their captions; the tab row has a name of its own.
    QAccessibleInterface* tabs = Of(form_->MainPageControl->TabBar());
    EXPECT_FALSE(tabs->text(QAccessible::Name).isEmpty());
    QStringList tabNames;
    for (int i = 0; i < tabs->childCount(); ++i)
        tabNames << tabs->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(tabNames.contains("Locked Persons")) << tabNames.join(", ").toStdString();
    EXPECT_TRUE(tabNames.contains("Logged in Users")) << tabNames.join(", ").toStdString();

    // Each tick cell names the row it removes, also in a sorted list; a
    // login of a person without a name is named by its computer. The tick column's
    // header is named; the other cells read their texts.
    form_->LocksListView->sortByColumn(1, Qt::DescendingOrder);  // Liisa Tamm first
    struct Cell {
        TListView* View;
        int Row;  // as shown
        int Column;
        const char* Name;
    };
    const Cell kCells[] = {
        {form_->LocksListView, 0, 0, "Remove the lock of Liisa Tamm"},
        {form_->LocksListView, 1, 0, "Remove the lock of Anna Berg"},
        {form_->LocksListView, 1, 2, "WS-1"},
        {form_->UsersListView, 0, 0, "Remove the login of Anna Berg"},
        {form_->UsersListView, 1, 0, "Remove the login on PC-G"},
        {form_->UsersListView, 1, 1, "(none)"},
    };
    for (const Cell& c : kCells) {
        SCOPED_TRACE(c.Name);
        // Rows are laid out for the accessibility tree where they are shown.
        form_->MainPageControl->SetActivePage(
            c.View == form_->LocksListView ? form_->PersonTabSheet : form_->UsersTabSheet);
        QApplication::processEvents();
        // The list's children: the header's cells, then each row's.
        const int columns = c.View->model()->columnCount();
        QAccessibleInterface* cell = Of(c.View)->child((c.Row + 1) * columns + c.Column);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->text(QAccessible::Name), QString::fromUtf8(c.Name));
        if (c.Column == 0) {
            EXPECT_TRUE(cell->state().checkable);
        }
    }
    EXPECT_EQ(form_->LocksListView->model()->headerData(0, Qt::Horizontal, Qt::AccessibleTextRole),
              "Remove");
    EXPECT_EQ(form_->LocksListView->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole), "");
}

TEST_F(AccessibilityTest, AccessKeysPressWhatTheCaptionsSay) {
    // Each caption reads as it always did, with its letter marked.
    struct Case {
        QString Text;  // as given to the control
        const char* Caption;
        Qt::Key Key;  // with Alt
    };
    const Case kCaptions[] = {
        {form_->OpenDBButton->text(), "Open", Qt::Key_O},
        {form_->ExitButton->text(), "Exit", Qt::Key_X},
        {form_->RemovePersonLocksBtn->text(), "Remove selected", Qt::Key_R},
        {form_->RemoveLoggedUsersBtn->text(), "Remove selected", Qt::Key_R},
        {form_->MainPageControl->TabBar()->tabText(0), "Locked Persons", Qt::Key_L},
        {form_->MainPageControl->TabBar()->tabText(1), "Logged in Users", Qt::Key_U},
        {form_->Label1->text(), "Select database", Qt::Key_S},
    };
    for (const Case& c : kCaptions) {
        SCOPED_TRACE(c.Caption);
        EXPECT_EQ(WithoutAccessKey(c.Text), QString::fromUtf8(c.Caption));
        EXPECT_EQ(QKeySequence::mnemonic(c.Text), QKeySequence(Qt::ALT | c.Key));
    }
    EXPECT_EQ(Of(form_->OpenDBButton)->text(QAccessible::Name), "Open");

    // Alt+U and Alt+L show the pages; Alt+S goes to the path field; Alt+O
    // opens (and then, as "Close", Alt+C closes).
    const auto press = [this](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : form_.get(), key, modifiers);
    };
    form_->LocksListView->setFocus();
    press(Qt::Key_U, Qt::AltModifier);
    EXPECT_EQ(form_->MainPageControl->ActivePage(), form_->UsersTabSheet);
    press(Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(form_->MainPageControl->ActivePage(), form_->PersonTabSheet);
    press(Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), form_->DBLocationEdit);
    form_->DBLocationEdit->setText(QString::fromStdString(db_));
    // (A button pressed by its key shows the press for a moment first.)
    press(Qt::Key_O, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([this] { return form_->OpenDBButton->Caption() == u"Close"; }));
    EXPECT_EQ(form_->LocksListView->Items->Count(), 2);
    // Alt+R presses the "Remove selected" of the page shown, not the other.
    press(Qt::Key_U, Qt::AltModifier);
    form_->UsersListView->Items->Item(0)->SetChecked(true);
    form_->LocksListView->Items->Item(0)->SetChecked(true);
    press(Qt::Key_R, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([this] { return form_->UsersListView->Items->Count() == 1; }));
    EXPECT_EQ(QueryInt(db_, "SELECT COUNT(*) FROM Locks"), 2);
    EXPECT_TRUE(form_->LocksListView->Items->Item(0)->Checked());
    press(Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([this] { return form_->OpenDBButton->Caption() == u"Open"; }));

    // The lists' menu entries have theirs.
    QStringList menu;
    for (const QAction* action : form_->LocksListView->actions()) {
        if (action->isSeparator()) continue;
        EXPECT_FALSE(QKeySequence::mnemonic(action->text()).isEmpty())
            << action->text().toStdString();
        menu << WithoutAccessKey(action->text());
    }
    EXPECT_EQ(menu, QStringList({"Tick all", "Untick all", "Refresh\tF5"}));
    // "..." has no letter: Ctrl+O, which assistive technology reads with it.
    QAccessibleInterface* browse = Of(form_->SelectDBButton);
    ASSERT_NE(browse->actionInterface(), nullptr);
    EXPECT_EQ(
        browse->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
        QStringList{QKeySequence(QKeySequence::Open).toString()});
    dialogs_.CancelOpenFile();
    press(Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([this] { return dialogs_.FileDialogs().size() == 1u; }));
}

TEST_F(AccessibilityTest, DeleteInAListActsAsItsRemoveButton) {
    Open();
    struct Case {
        const char* Name;
        TTabSheet* Page;
        TListView* View;
        const char* Count;  // SQL counting the rows left
        bool Tick;
        long long Left;
    };
    const Case kCases[] = {
        {"locks, none ticked", form_->PersonTabSheet, form_->LocksListView,
         "SELECT COUNT(*) FROM Locks", false, 2},
        {"locks, one ticked", form_->PersonTabSheet, form_->LocksListView,
         "SELECT COUNT(*) FROM Locks", true, 1},
        {"logins, one ticked", form_->UsersTabSheet, form_->UsersListView,
         "SELECT COUNT(*) FROM LoggedUsers", true, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        form_->MainPageControl->SetActivePage(c.Page);
        const int rows = c.View->Items->Count();
        // A tick on the other list stays where it is.
        TListView* other =
            c.View == form_->LocksListView ? form_->UsersListView : form_->LocksListView;
        other->Items->Item(0)->SetChecked(true);
        if (c.Tick) c.View->Items->Item(0)->SetChecked(true);
        c.View->setFocus();
        QTest::keyClick(c.View, Qt::Key_Delete);
        EXPECT_EQ(QueryInt(db_, c.Count), c.Left);
        EXPECT_EQ(c.View->Items->Count(), c.Tick ? rows - 1 : rows);
        EXPECT_TRUE(other->Items->Item(0)->Checked());
        other->Items->Item(0)->SetChecked(false);
    }
    EXPECT_TRUE(dialogs_.Texts().isEmpty());
}

}  // namespace
