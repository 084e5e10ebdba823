#include "vcl/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "vcl/ComCtrls.h"
#include "vcl/FormReader.h"
#include "vcl/ModalDialogs.h"
#include "vcl/PlatformText.h"

// ---- TForm -----------------------------------------------------------------

TForm::TForm(TComponent* owner, const QString& resource, const TPublishedEvents& events)
    : QWidget(qobject_cast<QWidget*>(owner), Qt::Window) {
    // A derived form's members do not exist yet at this point, and virtual calls reach TForm's own
    // versions. The handlers in events are therefore only stored here, not called.
    ReadFormResource(this, resource, events);
    UpdateTabOrder();
}

TForm::~TForm() = default;

void TForm::Close() {
    close();
}

void TForm::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Qt's quitting on the last closed window is switched off in Initialize, so this call is what
    // ends the program. Closing another form, or a refused close, leaves it running.
    if (event->isAccepted() && Application->MainForm() == this) Application->Terminate();
}

namespace {

// Room for the window system's frame while the real one is not known yet
// (before the window is first mapped): a title bar and thin borders.
const QMargins kFrameAllowance(8, 40, 8, 8);

}  // namespace

void TForm::showEvent(QShowEvent* event) {
    if (!fitted_) {
        fitted_ = true;
        FitIntoScreen();
    }
    QWidget::showEvent(event);
}

void TForm::FitIntoScreen() {
    const QScreen* where = screen();
    if (where == nullptr) return;
    const QRect area = where->availableGeometry();
    QMargins frame;
    if (const QWindow* window = windowHandle()) frame = window->frameMargins();
    if (frame.isNull()) frame = kFrameAllowance;
    const QSize room = area.marginsRemoved(frame).size();
    if (room.isEmpty()) return;                                        // no screen to speak of
    if (width() <= room.width() && height() <= room.height()) return;  // the system places it
    const QSize fitted = size().boundedTo(room);
    setMinimumSize(minimumSize().boundedTo(fitted));
    resize(fitted);
    // A window that did not fit stands inside the area, frame and all (the
    // position of a window is that of its frame).
    const QSize outer = fitted.grownBy(frame);
    move(std::clamp(x(), area.left(), area.right() + 1 - outer.width()),
         std::clamp(y(), area.top(), area.bottom() + 1 - outer.height()));
}

void TForm::MissingComponent(const char* name) {
    throw Exception(QStringLiteral("The form has no component %1 of the expected kind")
                        .arg(QString::fromLatin1(name)));
}

bool TForm::SetResourceProperty(const QString& name, const QVariant& value) {
    if (name == u"windowTitle") {
        setWindowTitle(value.toString());
    } else if (name == u"geometry") {
        // Only the size is used; the position in the resource is ignored.
        resize(value.toRect().size());
    } else if (name == u"font") {
        setFont(value.value<QFont>());
    } else {
        return false;
    }
    return true;
}

namespace {

// Appends the tab stops of a container depth first: each control is followed by the stops inside
// it, before its next sibling. A control with a negative TabOrder is left out along with
// everything it contains.
void CollectTabStops(QWidget* container, std::vector<QWidget*>& chain) {
    std::vector<TControl*> controls;
    for (QObject* child : container->children()) {
        TControl* control = AsControl(child);
        if (control != nullptr && control->TabOrder >= 0) controls.push_back(control);
    }
    // Controls with equal TabOrder keep the order in which they were created.
    std::stable_sort(controls.begin(), controls.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder < b->TabOrder; });
    for (TControl* control : controls) {
        QWidget* widget = control->Widget();
        if (auto* pages = dynamic_cast<TPageControl*>(widget)) {
            // The tab bar comes before the contents, and the pages follow by index, whatever their
            // own TabOrder.
            chain.push_back(pages->TabBar());
            for (int i = 0; i < pages->PageCount(); ++i) CollectTabStops(pages->Pages(i), chain);
            continue;
        }
        // A container that takes no tab focus adds only its contents.
        if (widget->focusPolicy() & Qt::TabFocus) chain.push_back(widget);
        CollectTabStops(widget, chain);
    }
}

}  // namespace

std::vector<QWidget*> TForm::TabChain() const {
    std::vector<QWidget*> chain;
    // The cast is needed because the chain holds non-const widgets; collecting them changes
    // nothing in the form.
    CollectTabStops(const_cast<TForm*>(this), chain);
    return chain;
}

void TForm::UpdateTabOrder() {
    const std::vector<QWidget*> chain = TabChain();
    // Each call links one neighbouring pair, so the pairs must be set from front to back. A chain
    // of fewer than two widgets needs none.
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// ---- TApplication ----------------------------------------------------------

namespace {

TApplication TheApplication;

#if defined(_WIN32)
// Tahoma, the forms' font, is one of Windows' own fonts: Qt's font database
// lists it from the system's fonts folder, and nothing is loaded from a file.
void LoadPlatformFonts() {}
#else
// Font files of the platform that fontconfig does not index: Debian's wine
// fonts hold Tahoma, the forms' font.
constexpr const char* kPlatformFontFiles[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/wine/fonts/tahomabd.ttf",
};

void LoadPlatformFonts() {
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) return;
    for (const char* file : kPlatformFontFiles) {
        if (QFile::exists(QString::fromLatin1(file)))
            QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    }
}
#endif

// The program's main icon: every picture in the resource folder MAINICON.
void LoadMainIcon() {
    const QDir folder(QStringLiteral(":/MAINICON"));
    QIcon icon;
    for (const QString& name : folder.entryList(QDir::Files)) icon.addFile(folder.filePath(name));
    // With no pictures in the folder the icon is null and the window icon stays as it was.
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
}

// Qt ends the process with abort(), dumping core, when it cannot set up a
// window system: with the xcb platform, when DISPLAY is unset or names no
// display that accepts the program. That is said plainly instead, and the
// program ends with status 1. Other messages go to Qt's own output.
QtMessageHandler MessageHandlerBeforeQt = nullptr;

void NoWindowSystemHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type != QtFatalMsg) {
        if (MessageHandlerBeforeQt != nullptr) {
            MessageHandlerBeforeQt(type, context, message);
        } else {
            std::fputs(qUtf8Printable(qFormatLogMessage(type, context, message) + u'\n'), stderr);
        }
        return;
    }
    std::fprintf(stderr,
                 "%s: cannot show a window: no display could be reached (DISPLAY is not set, "
                 "or names a display that does not accept this program)\n",
                 PlatformProgramShortName());
    std::fflush(stderr);
    // Ends at once without running static destructors or exit handlers, since Qt is only half set
    // up at this point.
    std::_Exit(1);
}

}  // namespace

TApplication* const Application = &TheApplication;

// Whether the cursor was set is remembered, so that the destructor undoes exactly what was done.
// Override cursors stack in Qt, so nested objects work as long as each restores its own.
TBusyCursor::TBusyCursor() : shown_(QGuiApplication::instance() != nullptr) {
    if (shown_) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyCursor::~TBusyCursor() {
    if (shown_) QGuiApplication::restoreOverrideCursor();
}

TApplication::~TApplication() {
    // Reached only when the program ended without Finalize (after main): Qt's own
    // statics may be gone by then, so nothing of Qt is touched any more.
    for (auto& form : forms_) (void)form.release();
    (void)qtApplication_.release();
}

void TApplication::Initialize() {
    if (initialized_) return;
    initialized_ = true;
    if (QApplication::instance() == nullptr) {
        // Qt takes its own options from argv; the program has none, so Qt is
        // given the program's name alone.
        static int Argc = 1;
        // QApplication keeps references to both for its whole life, so they must be static and not
        // locals of this call.
        static char* Argv[] = {PlatformProgramName(), nullptr};
        // The handler is in place only while QApplication is constructed; afterwards fatal
        // messages take their usual way again.
        MessageHandlerBeforeQt = qInstallMessageHandler(NoWindowSystemHandler);
        qtApplication_ = std::make_unique<QApplication>(Argc, Argv);
        qInstallMessageHandler(MessageHandlerBeforeQt);
    }
    QApplication::setQuitOnLastWindowClosed(false);
    // Desktops match windows to the program's desktop entry by this name.
    QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
    InitAnsiCodeSet();
    LoadPlatformFonts();
    LoadMainIcon();
    // The replaced handler is kept for Finalize. Title and parent are looked up anew for each
    // message, so later changes take effect.
    previousMessageHandler_ = SetMessageBoxHandler([](const UnicodeString& text) {
        ModalDialogs().MessageBox(Application->DialogParent(),
                                  {Application->Title, text, TMessageIcon::None});
    });
}

QWidget* TApplication::DialogParent() const {
    QWidget* active = QApplication::activeWindow();
    return active != nullptr ? active : mainForm_;
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
    // The first form adopted becomes the main form. mainForm_ is a plain pointer; ownership lies
    // in forms_.
    if (mainForm_ == nullptr) mainForm_ = form.get();
    forms_.push_back(std::move(form));
}

void TApplication::Run() {
    if (mainForm_ == nullptr || QApplication::instance() == nullptr) return;
    mainForm_->show();
    QApplication::exec();
}

void TApplication::Terminate() {
    QApplication::exit(0);
}

UnicodeString ExceptionDisplayText(const UnicodeString& message) {
    // Adds a full stop when the last character sorts after '.': "File not found" becomes "File not
    // found.", while "Done!" stays, as '!' sorts before it.
    if (!message.isEmpty() && message.back() > QChar(u'.')) return message + u'.';
    return message;
}

void TApplication::ShowException(const Exception* exception) {
    ModalDialogs().MessageBox(
        DialogParent(), {Title, ExceptionDisplayText(exception->Message), TMessageIcon::Error});
}

void TApplication::HandleEvent(const std::function<void()>& handler) noexcept {
    // Nothing thrown by a handler may travel back into Qt's event loop, so each kind of exception
    // ends here in a dialog; one of unknown type shows an empty message.
    try {
        handler();
    } catch (const Exception& exception) {
        ShowException(&exception);
    } catch (const std::exception& failure) {
        const Exception exception(QString::fromLocal8Bit(failure.what()));
        ShowException(&exception);
    } catch (...) {
        const Exception exception{UnicodeString()};
        ShowException(&exception);
    }
}

void TApplication::Finalize() {
    // Cleared first, so that nothing refers to the main form while the forms are destroyed, newest
    // first.
    mainForm_ = nullptr;
    while (!forms_.empty()) forms_.pop_back();
    if (initialized_) SetMessageBoxHandler(std::move(previousMessageHandler_));
    previousMessageHandler_ = nullptr;
    // Widgets must not outlive the QApplication, so it goes after the forms.
    qtApplication_.reset();
    initialized_ = false;
}
