// Forms and the application object of the platform stand-in.
//
// A TForm is a top-level window built from a Qt Designer form resource (.ui):
// its components are created, laid out, put in tab order and bound to the
// form's published handlers while the TForm base is constructed, and are owned
// and destroyed by the form. `Application` is the program's one application
// object; it owns the forms it creates. Everything here runs on the thread that
// called Application->Initialize(), the GUI thread.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"

class QApplication;

// The first descendant of `parent` that is a T (and is named `name`, when
// one is given), or null. The stand-in's component kinds declare no Q_OBJECT
// (they add no signals or slots), so Qt's own findChild<T*> cannot tell them
// apart from the Qt widget they extend: the kind is checked with the
// language's own cast.
template <class T>
T* FindChildOfKind(const QObject* parent, const QString& name = QString()) {
    for (QObject* child : parent->findChildren<QObject*>(name)) {
        if (auto* found = dynamic_cast<T*>(child)) return found;
    }
    return nullptr;
}

// The handlers a form publishes for its resource to bind, by name.
using TPublishedEvents = std::map<QString, TNotifyEvent>;

// A published handler of `form`, for TPublishedEvents.
template <class Form>
TNotifyEvent Published(Form* form, void (Form::*handler)(TObject* sender)) {
    return [form, handler](TObject* sender) { (form->*handler)(sender); };
}

class TForm : public QWidget, public TResourceProperties {
  public:
    // Builds the window and its components from the form resource at `resource`
    // (a Qt resource path) and binds each connection of the resource to the
    // handler of that name in `events`. Throws Exception when the resource cannot
    // be read or names a component kind, property or handler that does not exist.
    // An Owner that is a widget owns the form; otherwise whoever made it does.
    TForm(TComponent* owner, const QString& resource, const TPublishedEvents& events);
    ~TForm() override;

    // Closes the window. Closing the application's main form ends Run().
    void Close();

    // The component of the resource named `name`; throws Exception when there is
    // none of that kind.
    template <class T>
    T* Component(const char* name) const {
        T* component = FindChildOfKind<T>(this, QString::fromLatin1(name));
        if (component == nullptr) MissingComponent(name);
        return component;
    }

    // windowTitle, geometry (the client area), font.
    bool SetResourceProperty(const QString& name, const QVariant& value) override;

    // Puts the windowed controls in tab order: depth first, siblings by their
    // TabOrder, a page control's tab row before its pages' controls.
    void UpdateTabOrder();
    // The widgets that take the focus by Tab, in order (for checks).
    std::vector<QWidget*> TabChain() const;

    // Shrinks the window, and its minimum size with it, so that its frame
    // fits the available area of its screen (without the task bar and
    // panels), and moves it inside that area; a window that fits keeps its
    // size and place. Runs when the form is first shown: the size the
    // resource gives is in pixels of 96 dpi, which a scale factor enlarges.
    void FitIntoScreen();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    [[noreturn]] static void MissingComponent(const char* name);

    bool fitted_ = false;  // FitIntoScreen ran at the first show
};

class TApplication {
  public:
    TApplication() = default;
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Sets up the window system (once; later calls do nothing): the main icon of
    // the program's resources (":/MAINICON/"), the platform's fonts, and the plain
    // message box (text, OK, no icon, Title as caption) for ShowMessage. Reads no
    // command-line argument. When no window system can be reached (no display),
    // says so on standard error and ends the program with exit status 1.
    void Initialize();

    // The main form has its own task-bar button. On this platform every top-level
    // window has one, so the flag changes nothing.
    bool MainFormOnTaskBar = false;
    // The caption of every message box.
    UnicodeString Title;

    // Creates a form of FormClass, owned by the application; the first becomes the
    // main form. `reference` is null until the form is made, and stays null when
    // its constructor throws (the exception passes on).
    template <class FormClass>
    void CreateForm(FormClass*& reference) {
        reference = nullptr;
        auto form = std::make_unique<FormClass>(nullptr);
        reference = form.get();
        AdoptForm(std::move(form));
    }

    // Shows the main form and runs the event loop until the main form closes.
    void Run();
    // Ends the event loop.
    void Terminate();

    // The error box: the error icon, OK, Title as caption, and the message with a
    // full stop added by ExceptionDisplayText's rule.
    void ShowException(const Exception* exception);

    // Runs an event handler. An Exception it throws is shown with ShowException;
    // any other failure is shown the same way with its own text (or none), and
    // the program goes on.
    void HandleEvent(const std::function<void()>& handler) noexcept;

    TForm* MainForm() const { return mainForm_; }
    // The parent of a message box: the active window, or the main form when the
    // program has none active (the user switched away during a long wait).
    QWidget* DialogParent() const;

    // The platform's shutdown: destroys the forms (the last made first), then the
    // window system. Initialize may be called again afterwards.
    void Finalize();

  private:
    void AdoptForm(std::unique_ptr<TForm> form);

    std::unique_ptr<QApplication> qtApplication_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    TMessageBoxHandler previousMessageHandler_;
    bool initialized_ = false;
};

extern TApplication* const Application;

// The platform's busy cursor over every window of the program while it lives,
// for an operation that may wait (for another workstation's lock, up to two
// minutes); the previous cursor comes back when it goes, on every path. Nests.
// Message boxes shown meanwhile keep the ordinary pointer.
class TBusyCursor {
  public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

  private:
    bool shown_;
};

// The text the exception display shows for `message`: a full stop is appended
// to a non-empty message whose last character's code is above that of '.'.
UnicodeString ExceptionDisplayText(const UnicodeString& message);
