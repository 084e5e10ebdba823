// The main window as its resource lays it out: positions, captions, columns,
// tab order, and what a resize does to them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QTabBar>
#include <QTest>

#include "Fmain/Fmain.h"
#include "support/Printers.h"

namespace {

struct Placement {
    const char* name;
    QRect bounds;  // in the parent's client area
};

// The window at its designed size of 620 x 514.
const Placement kDesigned[] = {
    {"TopPanel", {0, 0, 620, 129}},
    {"Image1", {8, 0, 64, 64}},
    {"Label4", {80, 8, 531, 58}},
    {"Panel1", {8, 72, 603, 1}},
    {"Label1", {8, 80, 77, 13}},
    {"DBLocationEdit", {7, 96, 458, 21}},
    {"SelectDBButton", {477, 94, 64, 25}},
    {"OpenDBButton", {547, 94, 64, 25}},
    {"BottomPanel", {0, 473, 620, 41}},
    {"ExitButton", {512, 6, 99, 27}},
    {"MainPageControl", {0, 129, 620, 344}},
    {"PersonTabSheet", {4, 24, 612, 316}},
    {"UsersTabSheet", {4, 24, 612, 316}},
    {"Label2", {3, 3, 606, 31}},
    {"LocksListView", {3, 40, 604, 242}},
    {"RemovePersonLocksBtn", {3, 288, 102, 25}},
    {"Label3", {3, 3, 606, 31}},
    {"UsersListView", {3, 40, 604, 242}},
    {"RemoveLoggedUsersBtn", {3, 288, 102, 25}},
};

// The same window 200 pixels wider and 100 higher: panels keep their heights,
// anchored edges their distances.
const Placement kResized[] = {
    {"TopPanel", {0, 0, 820, 129}},
    {"Image1", {8, 0, 64, 64}},
    {"Label4", {80, 8, 731, 58}},
    {"Panel1", {8, 72, 803, 1}},
    {"Label1", {8, 80, 77, 13}},
    {"DBLocationEdit", {7, 96, 658, 21}},
    {"SelectDBButton", {677, 94, 64, 25}},
    {"OpenDBButton", {747, 94, 64, 25}},
    {"BottomPanel", {0, 573, 820, 41}},
    {"ExitButton", {712, 6, 99, 27}},
    {"MainPageControl", {0, 129, 820, 444}},
    {"PersonTabSheet", {4, 24, 812, 416}},
    {"Label2", {3, 3, 806, 31}},
    {"LocksListView", {3, 40, 804, 342}},
    {"RemovePersonLocksBtn", {3, 388, 102, 25}},
    {"UsersListView", {3, 40, 804, 342}},
    {"RemoveLoggedUsersBtn", {3, 388, 102, 25}},
};

bool HasTahoma() {
    return QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
}

void ExpectPlacements(const TMainForm& form, const Placement* begin, const Placement* end) {
    for (const Placement* p = begin; p != end; ++p) {
        SCOPED_TRACE(p->name);
        const auto* widget = form.findChild<QWidget*>(QString::fromLatin1(p->name));
        ASSERT_NE(widget, nullptr);
        if (widget == form.Label1 && !HasTahoma()) {
            // In another font the self-sizing label grows to fit its text.
            EXPECT_EQ(widget->pos(), p->bounds.topLeft());
            continue;
        }
        EXPECT_EQ(widget->geometry(), p->bounds);
    }
}

class LayoutTest : public testing::Test {
  protected:
    TMainForm form{nullptr};
};

TEST_F(LayoutTest, ComponentsStandWhereTheResourcePutsThem) {
    EXPECT_EQ(form.windowTitle(), "ZEL Tarvo Unlocker");
    EXPECT_EQ(form.size(), QSize(620, 514));
    form.show();
    ExpectPlacements(form, std::begin(kDesigned), std::end(kDesigned));
    EXPECT_TRUE(form.Image1->AutoSize);
    EXPECT_EQ(form.Image1->pixmap().size(), QSize(64, 64));
    EXPECT_TRUE(form.Image1->pixmap().hasAlphaChannel());
}

TEST_F(LayoutTest, ResizeKeepsAnchoredDistancesAndPanelHeights) {
    form.show();
    form.resize(820, 614);
    ExpectPlacements(form, std::begin(kResized), std::end(kResized));
    form.MainPageControl->SetActivePage(form.UsersTabSheet);
    EXPECT_EQ(form.UsersTabSheet->geometry(), QRect(4, 24, 812, 416));
    // Back to the designed size: everything returns to its place.
    form.resize(620, 514);
    ExpectPlacements(form, std::begin(kDesigned), std::end(kDesigned));
}

TEST_F(LayoutTest, CaptionsAndTexts) {
    struct Case {
        QString actual;
        const char* expected;
    };
    const Case kCases[] = {
        {form.Label4->text(),
         "Tarvo Unlocker allows you to remove locks and user log in information that might "
         "have been left in the database because of moves or program crashes."},
        {form.Label1->text(), "Select database"},
        {form.DBLocationEdit->text(), ""},
        {form.SelectDBButton->text(), "..."},
        {form.OpenDBButton->text(), "Open"},
        {form.ExitButton->text(), "Exit"},
        {form.PersonTabSheet->Caption(), "Locked Persons"},
        {form.UsersTabSheet->Caption(), "Logged in Users"},
        {form.MainPageControl->TabBar()->tabText(0), "Locked Persons"},
        {form.MainPageControl->TabBar()->tabText(1), "Logged in Users"},
        {form.Label2->text(),
         "Remove locks that have been left in the database because of program crashes or "
         "database moves."},
        {form.Label3->text(),
         "Remove login information that have been left in the database because of program "
         "crashes or database moves."},
        {form.RemovePersonLocksBtn->text(), "Remove selected"},
        {form.RemoveLoggedUsersBtn->text(), "Remove selected"},
        {form.DBOpenDialog->Filter, "ZEL database (*.s3db)|*.s3db|All files|*.*"},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
    for (TLabel* label : {form.Label2, form.Label3, form.Label4}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_TRUE(label->wordWrap());
        EXPECT_FALSE(label->AutoSize);
        EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
    }
    EXPECT_EQ(form.TopPanel->BevelOuter, bvNone);
    EXPECT_EQ(form.BottomPanel->BevelOuter, bvNone);
    EXPECT_EQ(form.Panel1->BevelOuter, bvRaised);
}

TEST_F(LayoutTest, ListViewColumnsAndSettings) {
    struct Column {
        const char* locks;
        const char* users;
        int width;
    };
    constexpr Column kColumns[] = {
        {"", "", 40},
        {"Person", "Person", 150},
        {"Locked By", "Computer ID", 220},
        {"Lock Created", "Login", 120},
    };
    ASSERT_EQ(form.LocksListView->Items->columnCount(), 4);
    ASSERT_EQ(form.UsersListView->Items->columnCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(
            form.LocksListView->Items->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(),
            kColumns[i].locks);
        EXPECT_EQ(
            form.UsersListView->Items->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(),
            kColumns[i].users);
        EXPECT_EQ(form.LocksListView->columnWidth(i), kColumns[i].width);
        EXPECT_EQ(form.UsersListView->columnWidth(i), kColumns[i].width);
    }
    for (TListView* view : {form.LocksListView, form.UsersListView}) {
        EXPECT_TRUE(view->Items->Checkboxes);
        EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_FALSE(view->header()->isHidden());
    }
}

TEST_F(LayoutTest, AnchorsAndAlignmentFromTheResource) {
    struct Case {
        TControl* control;
        TAnchors anchors;
    };
    const Case kCases[] = {
        {form.Image1, akLeft | akTop},
        {form.Label4, akLeft | akTop | akRight},
        {form.Panel1, akLeft | akRight | akBottom},
        {form.Label1, akLeft | akBottom},
        {form.DBLocationEdit, akLeft | akRight | akBottom},
        {form.SelectDBButton, akRight | akBottom},
        {form.OpenDBButton, akRight | akBottom},
        {form.ExitButton, akRight | akBottom},
        {form.Label2, akLeft | akTop | akRight},
        {form.LocksListView, akLeft | akTop | akRight | akBottom},
        {form.RemovePersonLocksBtn, akLeft | akBottom},
        {form.Label3, akLeft | akTop | akRight},
        {form.UsersListView, akLeft | akTop | akRight | akBottom},
        {form.RemoveLoggedUsersBtn, akLeft | akBottom},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.control->Widget()->objectName().toStdString());
        EXPECT_EQ(c.control->Anchors, c.anchors);
    }
    EXPECT_EQ(form.TopPanel->Align, alTop);
    EXPECT_EQ(form.BottomPanel->Align, alBottom);
    EXPECT_EQ(form.MainPageControl->Align, alClient);
}

TEST_F(LayoutTest, TabOrderRunsPagesThenBottomThenTop) {
    const std::vector<QWidget*> expected = {
        form.MainPageControl->TabBar(),
        form.LocksListView,
        form.RemovePersonLocksBtn,
        form.UsersListView,
        form.RemoveLoggedUsersBtn,
        form.ExitButton,
        form.DBLocationEdit,
        form.SelectDBButton,
        form.OpenDBButton,
    };
    EXPECT_EQ(form.TabChain(), expected);

    // Tabbing through the shown window on the first page (the remove buttons are
    // disabled while no database is open, so Tab passes them).
    form.show();
    QApplication::setActiveWindow(&form);
    form.MainPageControl->TabBar()->setFocus(Qt::TabFocusReason);
    const std::vector<QWidget*> tabbing = {form.LocksListView,  form.ExitButton,
                                           form.DBLocationEdit, form.SelectDBButton,
                                           form.OpenDBButton,   form.MainPageControl->TabBar()};
    for (QWidget* next : tabbing) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

TEST_F(LayoutTest, FontIsTahomaEightPointsWhereTheMachineHasIt) {
    EXPECT_EQ(form.font().pixelSize(), 11);  // 8 points at 96 pixels per inch
    EXPECT_EQ(form.OpenDBButton->font().pixelSize(), 11);
    if (!HasTahoma()) GTEST_SKIP() << "Tahoma is not installed (package fonts-wine)";
    EXPECT_EQ(QFontInfo(form.font()).family(), "Tahoma");
}

TEST_F(LayoutTest, OpensOnTheLockedPersonsPage) {
    EXPECT_EQ(form.MainPageControl->ActivePage(), form.PersonTabSheet);
    form.show();
    EXPECT_TRUE(form.LocksListView->isVisible());
    EXPECT_FALSE(form.UsersListView->isVisible());
}

}  // namespace
