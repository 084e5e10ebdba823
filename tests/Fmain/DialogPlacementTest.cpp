// The window's dialogs as Qt shows them (no recorder): each stands centred
// over the window, and a key that does not open an encrypted database keeps
// the user in the key dialog, told why, until a key opens it or Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "Fmain/AccessibleTree.h"
#include "Fmain/Fmain.h"
#include "Fmain/WhenShown.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"

namespace {

constexpr char kKey[] = "correct horse";
constexpr char kRows[] =
    "INSERT INTO Persons VALUES (1, 'Anna', 'Berg');"
    "INSERT INTO Locks VALUES (1, 'WS-1', 45017.25);";

class DialogPlacementTest : public testing::Test {
  protected:
    void SetUp() override {
        // Away from the screen's corner, where a dialog placed by nobody
        // would stand.
        form_->move(150, 60);
        form_->show();
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    // Where `dialog` stands against the window: the distance of the centres.
    QPoint OffCentre(const QWidget* dialog) const {
        return dialog->frameGeometry().center() - form_->frameGeometry().center();
    }
    void ExpectCentred(const QWidget* dialog) const {
        // Qt centres a dialog on its own but marks the place as no explicit
        // one, and a window manager then puts the dialog where it likes (the
        // screen's top-left corner): the place must be the program's own.
        EXPECT_TRUE(dialog->testAttribute(Qt::WA_Moved)) << "placed by the window manager";
        const QPoint off = OffCentre(dialog);
        // Within the frame the dialog's size cannot count before it is mapped.
        EXPECT_LE(off.manhattanLength(), 24)
            << "dialog at " << dialog->x() << "," << dialog->y() << " " << dialog->width() << "x"
            << dialog->height() << ", window at " << form_->x() << "," << form_->y();
    }

    TempDir dir_;
    std::unique_ptr<TMainForm> form_ = std::make_unique<TMainForm>(nullptr);
};

TEST_F(DialogPlacementTest, EveryDialogOpensCentredOverTheWindow) {
    ExecSql(dir_.File("enc.s3db"), std::string("PRAGMA key = '") + kKey + "';" + kProductSchema);
    int seen = 0;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
        ++seen;
        EXPECT_EQ(box->text(), "Failed to remove locks.");
        EXPECT_EQ(UnnamedFocusable(box), std::vector<std::string>());
        ExpectCentred(box);
        box->accept();
    });
    ShowMessage(QStringLiteral("Failed to remove locks."));

    WhenShown<QDialog>([&](QDialog* dialog) {
        ++seen;
        EXPECT_NE(dialog->findChild<QLineEdit*>(QStringLiteral("KeyEdit")), nullptr);
        ExpectCentred(dialog);
        dialog->reject();
    });
    form_->DBLocationEdit->setText(QString::fromStdString(dir_.File("enc.s3db")));
    form_->OpenDBButton->click();
    int expected = 2;
#if !defined(_WIN32)  // Windows shows its own file dialog
    WhenShown<QFileDialog>([&](QFileDialog* dialog) {
        ++seen;
        ExpectCentred(dialog);
        dialog->reject();
    });
    form_->SelectDBButton->click();
    ++expected;
#endif
    EXPECT_EQ(seen, expected);
}

TEST_F(DialogPlacementTest, AWrongKeyKeepsTheUserInTheKeyDialog) {
    const std::string db = dir_.File("enc.s3db");
    ExecSql(db, std::string("PRAGMA key = '") + kKey + "';" + kProductSchema + kRows);
    // Types `key` and presses Return, after checking what the dialog says.
    const auto type = [this](QDialog* dialog, const char* said, const char* key) {
        auto* message = dialog->findChild<QLabel*>(QStringLiteral("KeyMessage"));
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("KeyEdit"));
        ASSERT_NE(message, nullptr);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(message->isVisible(), said != nullptr);
        if (said != nullptr) {
            EXPECT_EQ(message->text(), QString::fromUtf8(said));
        }
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_EQ(dialog->focusWidget(), field);  // the key goes there
        EXPECT_EQ(UnnamedFocusable(dialog), std::vector<std::string>());
        EXPECT_EQ(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name), "Key");
        ExpectCentred(dialog);
        if (key == nullptr) {
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
            return;
        }
        QTest::keyClicks(field, QString::fromUtf8(key));
        QTest::keyClick(field, Qt::Key_Return);
    };
    struct Case {
        const char* Name;
        const char* Second;  // typed when the dialog comes back; null: Cancel
        bool Opens;
    };
    const Case kCases[] = {
        {"then the right key", kKey, true},
        {"then cancelled", nullptr, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        int shown = 0;
        WhenShown<QDialog>([&](QDialog* first) {
            ++shown;
            WhenShown<QDialog>([&](QDialog* again) {
                ++shown;
                type(again, "The key does not open this database.", c.Second);
            });
            type(first, nullptr, "correct horse ");  // one blank too many
        });
        form_->DBLocationEdit->setText(QString::fromStdString(db));
        form_->OpenDBButton->click();
        EXPECT_EQ(shown, 2);
        EXPECT_EQ(form_->OpenDBButton->Caption(), c.Opens ? "Close" : "Open");
        EXPECT_EQ(form_->LocksListView->Items->Count(), c.Opens ? 1 : 0);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // no message box after it
        if (c.Opens) form_->OpenDBButton->click();
    }
}

}  // namespace
