// The main window as its resource lays it out: positions, captions, columns,
// tab order, and what a resize does to them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QTabBar>
#include <QTest>
#include <cstdlib>

#include "Fmain/Fmain.h"
#include "support/Printers.h"

namespace {

// Tables of expected rectangles, texts, columns and anchors are compared with what a freshly built
// main form reports; its widgets are looked up by object name or through its members. The fixture
// builds the form without showing it, so tests that need visible or focused widgets call show()
// themselves. Rectangles are relative to each parent: ExitButton at y 6 in a BottomPanel at y 473
// stands at 479 in the window. Checks that depend on the font's measures are loosened or skipped
// where Tahoma is not found.
struct Placement {
    const char* Name;
    QRect Bounds;  // in the parent's client area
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

#if defined(_WIN32)
constexpr bool kOwnTextMeasure = true;
#else
// Here Label1 is compared in full as long as Tahoma is found, so its 77 x 13 must come out to the
// pixel.
constexpr bool kOwnTextMeasure = false;
#endif

// Every Windows has Tahoma among its fonts (the Wine prefix of the tests as
// well: scripts/wine-run); elsewhere it comes from Debian's wine fonts.
bool HasTahoma() {
#if defined(_WIN32)
    return true;
#else
    // This one path decides: a Tahoma installed elsewhere is not noticed, and the tests that need
    // it are then skipped.
    return QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
#endif
}

// Takes a range because the two tables differ in length: kResized has no rows for UsersTabSheet
// and Label3. The search by name goes through all descendants, so the rows need not say which
// parent a widget has.
void ExpectPlacements(const TMainForm& form, const Placement* begin, const Placement* end) {
    for (const Placement* p = begin; p != end; ++p) {
        SCOPED_TRACE(p->Name);
        const auto* widget = form.findChild<QWidget*>(QString::fromLatin1(p->Name));
        ASSERT_NE(widget, nullptr);
        if (widget == form.Label1 && (!HasTahoma() || kOwnTextMeasure)) {
            // In another font, or measured by Windows' own text engine, the
            // self-sizing label grows to fit its text.
            EXPECT_EQ(widget->pos(), p->Bounds.topLeft());
            continue;
        }
        EXPECT_EQ(widget->geometry(), p->Bounds);
    }
}

class LayoutTest : public testing::Test {
  protected:
    TMainForm form_{nullptr};
};

TEST_F(LayoutTest, ComponentsStandWhereTheResourcePutsThem) {
    EXPECT_EQ(form_.windowTitle(), "ZEL Tarvo Unlocker");
    // Read before show(), so this is the size the form was built with.
    EXPECT_EQ(form_.size(), QSize(620, 514));
    form_.show();
    ExpectPlacements(form_, std::begin(kDesigned), std::end(kDesigned));
    EXPECT_TRUE(form_.Image1->AutoSize);
    EXPECT_EQ(form_.Image1->pixmap().size(), QSize(64, 64));
    EXPECT_TRUE(form_.Image1->pixmap().hasAlphaChannel());
}

TEST_F(LayoutTest, ResizeKeepsAnchoredDistancesAndPanelHeights) {
    form_.show();
    // Growing by 200 x 100 moves OpenDBButton, held to the right, from x 547 to 747, and widens
    // DBLocationEdit, held on both sides, from 458 to 658. The page control takes all the added
    // height, 344 to 444.
    form_.resize(820, 614);
    ExpectPlacements(form_, std::begin(kResized), std::end(kResized));
    // kResized leaves this page out, so its rectangle is checked here, once it is the active one.
    form_.MainPageControl->SetActivePage(form_.UsersTabSheet);
    EXPECT_EQ(form_.UsersTabSheet->geometry(), QRect(4, 24, 812, 416));
    // Back to the designed size: everything returns to its place.
    form_.resize(620, 514);
    // The second resize starts from the stretched layout, so an anchor distance lost on the way
    // out would show here.
    ExpectPlacements(form_, std::begin(kDesigned), std::end(kDesigned));
}

TEST_F(LayoutTest, CaptionsAndTexts) {
    struct Case {
        QString Actual;
        const char* Expected;
    };
    const Case kCases[] = {
        {form_.Label4->text(),
         "Tarvo Unlocker allows you to remove locks and user log in information that might "
         "have been left in the database because of moves or program crashes."},
        {form_.Label1->Caption(), "Select database"},
        {form_.DBLocationEdit->text(), ""},
        {form_.SelectDBButton->Caption(), "..."},
        {form_.OpenDBButton->Caption(), "Open"},
        {form_.ExitButton->Caption(), "Exit"},
        {form_.PersonTabSheet->Caption(), "Locked Persons"},
        {form_.UsersTabSheet->Caption(), "Logged in Users"},
        {WithoutAccessKey(form_.MainPageControl->TabBar()->tabText(0)), "Locked Persons"},
        {WithoutAccessKey(form_.MainPageControl->TabBar()->tabText(1)), "Logged in Users"},
        {form_.Label2->text(),
         "Remove locks that have been left in the database because of program crashes or "
         "database moves."},
        {form_.Label3->text(),
         "Remove login information that have been left in the database because of program "
         "crashes or database moves."},
        {form_.RemovePersonLocksBtn->Caption(), "Remove selected"},
        {form_.RemoveLoggedUsersBtn->Caption(), "Remove selected"},
        {form_.DBOpenDialog->Filter, "ZEL database (*.s3db)|*.s3db|All files|*.*"},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.Actual, QString::fromUtf8(c.Expected));
    // These three keep their rectangle and break the text inside it, which is also why
    // EveryCaptionFitsItsControl passes over them.
    for (TLabel* label : {form_.Label2, form_.Label3, form_.Label4}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_TRUE(label->wordWrap());
        EXPECT_FALSE(label->AutoSize);
        EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
    }
    EXPECT_EQ(form_.TopPanel->BevelOuter, bvNone);
    EXPECT_EQ(form_.BottomPanel->BevelOuter, bvNone);
    EXPECT_EQ(form_.Panel1->BevelOuter, bvRaised);
}

TEST_F(LayoutTest, ListViewColumnsAndSettings) {
    struct Column {
        const char* Locks;
        const char* Users;
        int Width;
    };
    // The widths add up to 530 of the list's 604 pixels, so all four columns show without
    // scrolling sideways at the designed size.
    constexpr Column kColumns[] = {
        {"", "", 40},
        {"Person", "Person", 150},
        {"Locked By", "Computer ID", 220},
        {"Lock Created", "Login", 120},
    };
    ASSERT_EQ(form_.LocksListView->Items->columnCount(), 4);
    ASSERT_EQ(form_.UsersListView->Items->columnCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(
            form_.LocksListView->Items->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(),
            kColumns[i].Locks);
        EXPECT_EQ(
            form_.UsersListView->Items->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(),
            kColumns[i].Users);
        EXPECT_EQ(form_.LocksListView->columnWidth(i), kColumns[i].Width);
        EXPECT_EQ(form_.UsersListView->columnWidth(i), kColumns[i].Width);
    }
    for (TListView* view : {form_.LocksListView, form_.UsersListView}) {
        EXPECT_TRUE(view->Items->Checkboxes);
        EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_FALSE(view->header()->isHidden());
    }
}

TEST_F(LayoutTest, AnchorsAndAlignmentFromTheResource) {
    struct Case {
        TControl* Control;
        TAnchors Anchors;
    };
    // Resizing does not reveal the bottom anchors inside TopPanel: the panel keeps its height of
    // 129, so Label1 stays at y 80 in both placement tables. They are compared here as values.
    const Case kCases[] = {
        {form_.Image1, akLeft | akTop},
        {form_.Label4, akLeft | akTop | akRight},
        {form_.Panel1, akLeft | akRight | akBottom},
        {form_.Label1, akLeft | akBottom},
        {form_.DBLocationEdit, akLeft | akRight | akBottom},
        {form_.SelectDBButton, akRight | akBottom},
        {form_.OpenDBButton, akRight | akBottom},
        {form_.ExitButton, akRight | akBottom},
        {form_.Label2, akLeft | akTop | akRight},
        {form_.LocksListView, akLeft | akTop | akRight | akBottom},
        {form_.RemovePersonLocksBtn, akLeft | akBottom},
        {form_.Label3, akLeft | akTop | akRight},
        {form_.UsersListView, akLeft | akTop | akRight | akBottom},
        {form_.RemoveLoggedUsersBtn, akLeft | akBottom},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Control->Widget()->objectName().toStdString());
        EXPECT_EQ(c.Control->Anchors, c.Anchors);
    }
    // The top and bottom panels keep their heights and the page control gets the rest: 514 - 129 -
    // 41 = 344, and 614 - 129 - 41 = 444 after the resize.
    EXPECT_EQ(form_.TopPanel->Align, alTop);
    EXPECT_EQ(form_.BottomPanel->Align, alBottom);
    EXPECT_EQ(form_.MainPageControl->Align, alClient);
}

TEST_F(LayoutTest, TabOrderRunsPagesThenBottomThenTop) {
    const std::vector<QWidget*> expected = {
        form_.MainPageControl->TabBar(),
        form_.LocksListView,
        form_.RemovePersonLocksBtn,
        form_.UsersListView,
        form_.RemoveLoggedUsersBtn,
        form_.ExitButton,
        form_.DBLocationEdit,
        form_.SelectDBButton,
        form_.OpenDBButton,
    };
    // The chain lists controls of both pages and the disabled buttons as well, so it can be
    // checked without showing the window.
    EXPECT_EQ(form_.TabChain(), expected);

    // Tabbing through the shown window on the first page (the remove buttons are
    // disabled while no database is open, so Tab passes them).
    form_.show();
    form_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    form_.MainPageControl->TabBar()->setFocus(Qt::TabFocusReason);
    // The logins page is hidden, so its list is passed over too, and after the last button the
    // focus wraps round to the tab bar where it began.
    const std::vector<QWidget*> tabbing = {form_.LocksListView,  form_.ExitButton,
                                           form_.DBLocationEdit, form_.SelectDBButton,
                                           form_.OpenDBButton,   form_.MainPageControl->TabBar()};
    for (QWidget* next : tabbing) {
        // Each Tab goes to the widget that has the focus by now, so one wrong stop also shifts the
        // ones after it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

TEST_F(LayoutTest, FontIsTahomaEightPointsWhereTheMachineHasIt) {
    // 8 x 96 / 72 is 10.67, rounded to 11.
    EXPECT_EQ(form_.font().pixelSize(), 11);  // 8 points at 96 pixels per inch
    EXPECT_EQ(form_.OpenDBButton->font().pixelSize(), 11);
    if (!HasTahoma()) GTEST_SKIP() << "Tahoma is not installed (package fonts-wine)";
    // QFontInfo names the font in use, while font() would repeat the family asked for even if
    // another had taken its place.
    EXPECT_EQ(QFontInfo(form_.font()).family(), "Tahoma");
}

// Every caption fits its control in the form's font as this machine draws
// it, at 96 DPI and at 144 (fmain_layout_144dpi, under Wine): a caption wider
// than its control is drawn clipped.
TEST_F(LayoutTest, EveryCaptionFitsItsControl) {
    if (!HasTahoma()) GTEST_SKIP() << "Tahoma is not installed (package fonts-wine)";
    form_.show();
    for (const QLabel* label : form_.findChildren<QLabel*>()) {
        // A wrapping label breaks its text to fit, so the width of the whole text says nothing
        // about it.
        if (label->text().isEmpty() || label->wordWrap()) continue;
        SCOPED_TRACE(label->objectName().toStdString());
        QString text = label->text();
        if (label->buddy() != nullptr) text.remove(u'&');  // an access key, not drawn
        // A label draws each line by itself, so each is measured alone; the advance of the joined
        // text would be too wide.
        for (const QString& line : text.split(u'\n')) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width())
                << line.toStdString();
        }
    }
    for (const QAbstractButton* button : form_.findChildren<QAbstractButton*>()) {
        QString caption = button->text();
        // The mark of an access key is not drawn and would count as extra width.
        caption.remove(u'&');
        if (caption.isEmpty()) continue;
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_LE(button->fontMetrics().horizontalAdvance(caption), button->contentsRect().width())
            << caption.toStdString();
    }
}

// A run that asks for a DPI (ZEL_EXPECTED_DPI, fmain_layout_144dpi) got it:
// the window's pixels per logical pixel, times Windows' 96.
TEST_F(LayoutTest, RunsAtTheDpiAskedFor) {
    const char* asked = std::getenv("ZEL_EXPECTED_DPI");
    if (asked == nullptr) GTEST_SKIP() << "no DPI asked for";
    form_.show();
    // On a window scaled by 1.5 this gives 144.
    EXPECT_EQ(qRound(form_.devicePixelRatioF() * 96), std::atoi(asked));
}

TEST_F(LayoutTest, OpensOnTheLockedPersonsPage) {
    EXPECT_EQ(form_.MainPageControl->ActivePage(), form_.PersonTabSheet);
    // A widget is visible only when its whole chain of parents is, so before show() both checks
    // would see false.
    form_.show();
    EXPECT_TRUE(form_.LocksListView->isVisible());
    EXPECT_FALSE(form_.UsersListView->isVisible());
}

}  // namespace
