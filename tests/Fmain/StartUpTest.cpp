// Start-up: the sequence runs the main window until it closes; failures that
// escape are shown in the error box, and the answer is 0 in every case.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <new>
#include <stdexcept>

#include "Fmain/Fmain.h"
#include "Fmain/StartUp.h"
#include "support/Printers.h"

namespace {

// Handlers for the main window's resource that do nothing.
TPublishedEvents Ignored() {
    TPublishedEvents events;
    for (const char* name :
         {"SelectDBButtonClick", "OpenDBButtonClick", "RemovePersonLocksBtnClick",
          "RemoveLoggedUsersBtnClick", "ExitButtonClick"}) {
        events[QString::fromLatin1(name)] = [](TObject*) {};
    }
    return events;
}

// A main window whose resource binds a handler it does not publish.
class TUnboundForm : public TForm {
  public:
    explicit TUnboundForm(TComponent* owner)
        : TForm(owner, QStringLiteral(":/Fmain/Fmain.ui"), {}) {}
};

// A main window whose construction fails with something other than Exception.
template <class Failure>
class TFailingForm : public TForm {
  public:
    explicit TFailingForm(TComponent* owner)
        : TForm(owner, QStringLiteral(":/Fmain/Fmain.ui"), Ignored()) {
        throw Failure();
    }
};

struct TRuntimeError : std::runtime_error {
    TRuntimeError() : std::runtime_error("not shown") {}
};

// A main window that closes itself once the event loop runs.
class TClosingForm : public TForm {
  public:
    explicit TClosingForm(TComponent* owner)
        : TForm(owner, QStringLiteral(":/Fmain/Fmain.ui"), Ignored()) {
        QTimer::singleShot(0, this, [this] {
            ShownWhenLoopRan = isVisible();
            Close();
        });
    }
    bool ShownWhenLoopRan = false;
};

// A main window that shows a message while no window of the program is
// active, as when its window went out of sight during a long wait (hidden: no
// platform activates a hidden window, and none other of the program is
// there to take over).
class TMessageForm : public TForm {
  public:
    explicit TMessageForm(TComponent* owner)
        : TForm(owner, QStringLiteral(":/Fmain/Fmain.ui"), Ignored()) {
        QTimer::singleShot(0, this, [this] {
            if (!QTest::qWaitForWindowActive(this)) ADD_FAILURE() << "the form never became active";
            hide();
            if (!QTest::qWaitFor([] { return QApplication::activeWindow() == nullptr; }))
                ADD_FAILURE() << "a window is still active";
            ShowMessage(QStringLiteral("Failed to remove locks."));
            Close();
        });
    }
};

class StartUpTest : public testing::Test {
  protected:
    void TearDown() override { Application->Finalize(); }
    TDialogRecorder dialogs_;
};

TEST_F(StartUpTest, RunsTheMainWindowUntilItCloses) {
    TClosingForm* form = nullptr;
    EXPECT_EQ(StartUp(form), 0);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Application->MainForm(), form);
    EXPECT_TRUE(form->ShownWhenLoopRan);
    EXPECT_EQ(Application->Title, "ZEL Tarvo Unlocker");
    EXPECT_TRUE(Application->MainFormOnTaskBar);
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_TRUE(dialogs_.Boxes().empty());
}

TEST_F(StartUpTest, ExceptionDuringCreationIsShownWithTheErrorIcon) {
    // A stale value, which the failed creation must clear.
    TUnboundForm* form = reinterpret_cast<TUnboundForm*>(0x1);
    EXPECT_EQ(StartUp(form), 0);
    EXPECT_EQ(form, nullptr);
    ASSERT_EQ(dialogs_.Boxes().size(), 1u);
    const TMessageBoxRequest& box = dialogs_.Boxes()[0];
    EXPECT_EQ(box.Caption, "ZEL Tarvo Unlocker");
    EXPECT_EQ(box.Icon, TMessageIcon::Error);
    EXPECT_EQ(box.Text,
              "Error reading form :/Fmain/Fmain.ui: the form publishes no handler "
              "SelectDBButtonClick.");
}

TEST_F(StartUpTest, OtherFailuresShowAnEmptyErrorBox) {
    TFailingForm<TRuntimeError>* runtime = nullptr;
    EXPECT_EQ(StartUp(runtime), 0);
    Application->Finalize();
    TFailingForm<std::bad_alloc>* memory = nullptr;
    EXPECT_EQ(StartUp(memory), 0);
    EXPECT_EQ(runtime, nullptr);
    EXPECT_EQ(memory, nullptr);
    ASSERT_EQ(dialogs_.Boxes().size(), 2u);
    for (const TMessageBoxRequest& box : dialogs_.Boxes()) {
        EXPECT_EQ(box.Caption, "ZEL Tarvo Unlocker");
        EXPECT_EQ(box.Text, "");
        EXPECT_EQ(box.Icon, TMessageIcon::Error);
    }
}

TEST(ExceptionDisplay, FullStopAfterCharactersAboveIt) {
    const struct {
        const char* Message;
        const char* Shown;
    } kCases[] = {
        {"", ""},
        {"Failed to open database: /tmp/a.s3db", "Failed to open database: /tmp/a.s3db."},
        {"ends in a digit 7", "ends in a digit 7."},
        {"already.", "already."},
        {"exclaims!", "exclaims!"},
        {"in (brackets)", "in (brackets)"},  // ')' is below '.'
        {"a comma,", "a comma,"},            // ',' too
        {"a slash/", "a slash/."},           // '/' is above it
        {"a colon:", "a colon:."},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(ExceptionDisplayText(QString::fromUtf8(c.Message)), QString::fromUtf8(c.Shown))
            << c.Message;
    }
}

TEST_F(StartUpTest, FailuresInEventHandlersAreShownAndTheProgramGoesOn) {
    Application->Initialize();
    Application->Title = QStringLiteral("ZEL Tarvo Unlocker");
    Application->HandleEvent([] { throw Exception(QStringLiteral("Handler failed")); });
    Application->HandleEvent([] { throw std::runtime_error("disk on fire"); });
    Application->HandleEvent([] { throw 42; });
    EXPECT_EQ(dialogs_.Texts(), QStringList({"Handler failed.", "disk on fire.", ""}));
    for (const TMessageBoxRequest& box : dialogs_.Boxes()) EXPECT_EQ(box.Icon, TMessageIcon::Error);
}

TEST_F(StartUpTest, MessageBoxesWithoutAnActiveWindowBelongToTheMainForm) {
    TMessageForm* form = nullptr;
    EXPECT_EQ(StartUp(form), 0);
    ASSERT_EQ(dialogs_.Parents().size(), 1u);
    EXPECT_EQ(dialogs_.Parents()[0], form);
}

TEST_F(StartUpTest, PlainMessagesBearTheTitleAndNoIcon) {
    Application->Initialize();
    Application->Title = QStringLiteral("ZEL Tarvo Unlocker");
    ShowMessage(QStringLiteral("Failed to remove locks."));
    ASSERT_EQ(dialogs_.Boxes().size(), 1u);
    EXPECT_EQ(dialogs_.Boxes()[0].Caption, "ZEL Tarvo Unlocker");
    EXPECT_EQ(dialogs_.Boxes()[0].Text, "Failed to remove locks.");
    EXPECT_EQ(dialogs_.Boxes()[0].Icon, TMessageIcon::None);
}

}  // namespace
