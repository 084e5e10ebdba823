/*
 * Every message box, file dialog and key prompt goes through one replaceable object, which
 * ModalDialogs() returns. By default that object builds real Qt dialogs on the stack, runs each
 * with exec() and hands back the user's answer. While a TDialogRecorder is installed, it notes the
 * requests instead and answers from queues filled beforehand. TOpenDialog turns its properties
 * into a request, sends it the same way and keeps the chosen path. The current object is a plain
 * shared pointer without locking, so replacing it and showing dialogs belong on the GUI thread.
 */
#include "vcl/ModalDialogs.h"

#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "vcl/SecureMemory.h"

namespace {

// A name pattern of the filter in this platform's terms: "*.*" means every file.
QString PlatformPattern(const QString& pattern) {
    // Qt would match "*.*" literally and leave out names without a dot, such as "README". Other
    // patterns pass unchanged.
    return pattern == u"*.*" ? QStringLiteral("*") : pattern;
}

// The ordinary pointer over a dialog shown while a busy cursor is in force, so
// the user sees that the box takes input.
class TPointerForDialog {
  public:
    // Override cursors form a stack: the arrow is pushed over the busy cursor, and popping it
    // brings the busy one back. The decision is stored in busy_ so that the destructor pops
    // exactly when the constructor pushed.
    TPointerForDialog() : busy_(QGuiApplication::overrideCursor() != nullptr) {
        if (busy_) QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~TPointerForDialog() {
        if (busy_) QGuiApplication::restoreOverrideCursor();
    }
    TPointerForDialog(const TPointerForDialog&) = delete;
    TPointerForDialog& operator=(const TPointerForDialog&) = delete;

  private:
    bool busy_;
};

// A dialog that centres itself over its parent's window as it is shown, once
// its size is final and before the window system maps it. Placing by the
// platform is not relied on: a window manager may put a dialog at the
// screen's corner, and a window shown a moment ago may not know its place yet.
template <class Dialog>
class TCentred : public Dialog {
  public:
    using Dialog::Dialog;

  protected:
    // The base class goes first because it may still size or place the dialog, which would undo an
    // earlier centring.
    void showEvent(QShowEvent* event) override {
        Dialog::showEvent(event);
        CentreDialog(this, this->parentWidget());
    }
};

// Holds no state between calls, so one instance can serve nested dialogs: AskKey opens the file
// dialog through its own OpenFile while its exec() is still running.
class TQtDialogs : public TModalDialogs {
  public:
    void MessageBox(QWidget* parent, const TMessageBoxRequest& request) override {
        const TPointerForDialog pointer;
        TCentred<QMessageBox> box(
            request.Icon == TMessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
            request.Caption, request.Text, QMessageBox::Ok, parent);
        // Without this Qt guesses the format, and a message containing something like "<b>" would
        // be shown as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }

    std::optional<UnicodeString> OpenFile(QWidget* parent,
                                          const TOpenDialogRequest& request) override {
        const TPointerForDialog pointer;
        TCentred<QFileDialog> dialog(parent, request.Title, request.InitialDir);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // Qt shows the parenthesised patterns after the text; hiding them keeps
        // each entry's own text, which may already name its patterns.
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        QStringList filters;
        for (const TFileFilter& filter : request.Filters) {
            QStringList patterns;
            for (const QString& pattern : filter.Patterns) patterns << PlatformPattern(pattern);
            // Text "Logs" with patterns "*.log" and "*.txt" gives "Logs (*.log *.txt)". The
            // two-argument arg() fills both places in one pass, so a "%2" inside the text stays as
            // it is.
            filters << QStringLiteral("%1 (%2)").arg(filter.Text, patterns.join(u' '));
        }
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            // FilterIndex counts from 1. With three filters, 0 becomes 1 and 5 becomes 3, so the
            // lookup below stays in range. The list must not be empty here, since clamp needs an
            // upper bound of at least 1.
            const int index = std::clamp(request.FilterIndex, 1, static_cast<int>(filters.size()));
            dialog.selectNameFilter(filters.at(index - 1));
        }
        if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }

    // The answer carries either the typed key or the path of a key file, not both: a chosen file
    // wins over whatever was typed. On Cancel neither is filled in.
    TKeyDialogAnswer AskKey(QWidget* parent, const TKeyDialogRequest& request) override {
        const TPointerForDialog pointer;
        TCentred<QDialog> dialog(parent);
        dialog.setWindowTitle(request.Caption);
        auto* layout = new QVBoxLayout(&dialog);
        auto* prompt = new QLabel(request.Prompt, &dialog);
        prompt->setWordWrap(true);
        prompt->setTextFormat(Qt::PlainText);
        auto* message = new QLabel(request.Message, &dialog);
        message->setObjectName(QStringLiteral("KeyMessage"));
        message->setWordWrap(true);
        message->setTextFormat(Qt::PlainText);
        message->setVisible(!request.Message.isEmpty());
        auto* field = new QLineEdit(&dialog);
        field->setObjectName(QStringLiteral("KeyEdit"));
        field->setEchoMode(QLineEdit::Password);  // masked; no copying out, no input method
        field->setAccessibleName(QStringLiteral("Key"));
        field->setAccessibleDescription(
            request.Message.isEmpty() ? request.Prompt : request.Message + u' ' + request.Prompt);
        prompt->setBuddy(field);
        auto* buttons =
            new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        // A button with ActionRole does not close the dialog by itself; its click handler below
        // decides that.
        QPushButton* fileButton =
            buttons->addButton(QStringLiteral("&Key file\u2026"), QDialogButtonBox::ActionRole);
        QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
        ok->setEnabled(false);  // an empty key is no key
        layout->addWidget(prompt);
        layout->addWidget(message);
        layout->addWidget(field);
        layout->addWidget(buttons);
        field->setFocus();
        dialog.setMinimumWidth(360);

        UnicodeString keyFile;
        // textChanged is not emitted for the field's initial empty state, which is why OK is
        // disabled by hand above. The key file route calls accept() directly and so works with an
        // empty field.
        QObject::connect(field, &QLineEdit::textChanged, ok,
                         [ok](const QString& text) { ok->setEnabled(!text.isEmpty()); });
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        // Capturing by reference works because the handler runs only during exec(), while these
        // locals still exist.
        QObject::connect(fileButton, &QPushButton::clicked, &dialog, [&] {
            TOpenDialogRequest fileRequest;
            fileRequest.Title = QStringLiteral("Key file");
            const std::optional<UnicodeString> chosen = OpenFile(&dialog, fileRequest);
            // Cancelling the file dialog returns to the key prompt with the typed text intact.
            if (!chosen) return;
            keyFile = QFileInfo(*chosen).absoluteFilePath();
            dialog.accept();
        });

        TKeyDialogAnswer answer;
        answer.Given = dialog.exec() == QDialog::Accepted;
        // The typed text leaves the field at once; its last copy is wiped here.
        QString text = field->text();
        // QString shares its buffer, and data() copies a shared one before giving write access.
        // Clearing the field before the wipe makes it drop its share, so the wipe does not land on
        // a fresh copy.
        field->clear();
        if (answer.Given) {
            if (!keyFile.isEmpty()) {
                answer.KeyFile = keyFile;
            } else {
                QByteArray utf8 = text.toUtf8();
                answer.Key = SecretBytes(utf8.constData(), static_cast<int>(utf8.size()));
                // The UTF-8 form is a second buffer with its own length: "né" takes 3 bytes here
                // but 4 as two QChars in text.
                SecureWipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
            }
        }
        // Runs on every outcome, including Cancel and a chosen key file, because text may have
        // been typed before either.
        if (!text.isEmpty()) {
            SecureWipe(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
        }
        return answer;
    }
};

// The window a dialog stands over: that of `over`, or while it is hidden (a
// note that has just gone) the nearest visible window it belongs to.
QWidget* VisibleWindowOf(QWidget* over) {
    // Climbs from window to parent window until one is visible. Gives null when `over` is null or
    // nothing up the chain is visible.
    QWidget* window = over != nullptr ? over->window() : nullptr;
    while (window != nullptr && !window->isVisible() && window->parentWidget() != nullptr)
        window = window->parentWidget()->window();
    return window != nullptr && window->isVisible() ? window : nullptr;
}

TQtDialogs QtDialogs;
// Not owned and never null, since SetModalDialogs replaces null with the Qt dialogs.
TModalDialogs* CurrentDialogs = &QtDialogs;

}  // namespace

// Without a visible window to stand over, the dialog is centred in the available area of its own
// screen.
void CentreDialog(QWidget* dialog, QWidget* over) {
    QWidget* window = VisibleWindowOf(over);
    QScreen* screen = window != nullptr ? window->screen() : dialog->screen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QRect under = window != nullptr ? window->frameGeometry() : area;
    // The dialog's frame is not known before it is mapped: its size stands in.
    const QSize size = dialog->frameGeometry().size().expandedTo(dialog->size());
    QPoint topLeft = under.center() - QPoint(size.width() / 2, size.height() / 2);
    // QRect::right() is the last pixel inside, hence the + 1. On an area from 0 to 1919, a dialog
    // 400 wide centred at 1850 would start at 1650 and is pulled back to 1520. One 2000 wide gets
    // -80 from the inner min, and the outer max lifts it to 0, so the left edge stays visible;
    // std::clamp would not allow such crossed bounds.
    topLeft.setX(std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - size.width())));
    topLeft.setY(std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - size.height())));
    dialog->move(topLeft);
}

TModalDialogs& ModalDialogs() {
    return *CurrentDialogs;
}

// Returns the previous object so that the caller can put it back later.
TModalDialogs* SetModalDialogs(TModalDialogs* dialogs) {
    return std::exchange(CurrentDialogs, dialogs != nullptr ? dialogs : &QtDialogs);
}

// ---- TDialogRecorder -------------------------------------------------------

TDialogRecorder::TDialogRecorder() : previous_(SetModalDialogs(this)) {}

// Recorders can nest, but must be destroyed in reverse order of creation; otherwise this would
// reinstall one that no longer exists.
TDialogRecorder::~TDialogRecorder() {
    SetModalDialogs(previous_);
}

// The three lists grow together, so one index describes one box. A cursor of -1 means no override
// was in force; as no arrow is pushed here, the shape noted is the caller's own.
void TDialogRecorder::MessageBox(QWidget* parent, const TMessageBoxRequest& request) {
    boxes_.push_back(request);
    parents_.push_back(parent);
    const QCursor* cursor = QGuiApplication::overrideCursor();
    cursors_.push_back(cursor != nullptr ? static_cast<int>(cursor->shape()) : -1);
}

std::optional<UnicodeString> TDialogRecorder::OpenFile(QWidget*,
                                                       const TOpenDialogRequest& request) {
    fileDialogs_.push_back(request);
    // The request is recorded even when no answer is queued, which counts as a cancelled dialog.
    // Queued answers are used up in order, one per call.
    if (answers_.empty()) return std::nullopt;
    const Answer answer = answers_.front();
    answers_.pop_front();
    if (!answer.Chosen) return std::nullopt;
    return answer.Path;
}

TKeyDialogAnswer TDialogRecorder::AskKey(QWidget*, const TKeyDialogRequest& request) {
    keyDialogs_.push_back(request);
    TKeyDialogAnswer answer;
    if (keyAnswers_.empty()) return answer;
    const KeyAnswer next = keyAnswers_.front();
    keyAnswers_.pop_front();
    answer.Given = next.Given;
    answer.Key = SecretBytes(next.Key.data(), static_cast<int>(next.Key.size()));
    answer.KeyFile = next.KeyFile;
    return answer;
}

QStringList TDialogRecorder::Texts() const {
    QStringList texts;
    for (const TMessageBoxRequest& box : boxes_) texts << box.Text;
    return texts;
}

// Forgets what was recorded but keeps the queued answers, which still serve later dialogs.
void TDialogRecorder::Clear() {
    boxes_.clear();
    parents_.clear();
    cursors_.clear();
    fileDialogs_.clear();
    keyDialogs_.clear();
}

// ---- TOpenDialog -----------------------------------------------------------

QList<TFileFilter> ParseFileFilter(const UnicodeString& filter) {
    const QStringList parts = filter.split(u'|');
    QList<TFileFilter> filters;
    // Parts are taken in pairs: "Logs|*.log;*.txt|All|*.*" gives two filters, the first with two
    // patterns. A last text without patterns is dropped, and an empty string, which splits into
    // one part, gives no filters.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts.at(i + 1).split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) pattern = pattern.trimmed();
        filters.append({parts.at(i), patterns});
    }
    return filters;
}

TOpenDialog::TOpenDialog(QObject* owner) : QObject(owner) {}

// FileName both preselects a file and receives the result as an absolute path. It changes only
// when a file is chosen; on false it keeps its old value.
bool TOpenDialog::Execute() {
    TOpenDialogRequest request;
    request.Title = Title;
    request.Filters = ParseFileFilter(Filter);
    request.FilterIndex = FilterIndex;
    request.InitialDir = InitialDir;
    request.FileName = FileName;
    QWidget* parent = qobject_cast<QWidget*>(this->parent());
    const std::optional<UnicodeString> chosen = ModalDialogs().OpenFile(parent, request);
    if (!chosen) return false;
    FileName = QFileInfo(*chosen).absoluteFilePath();
    return true;
}

// An unknown name returns false and changes nothing. A FilterIndex that is not a number becomes 0,
// which the Qt file dialog raises to 1.
bool TOpenDialog::SetResourceProperty(const QString& name, const QVariant& value) {
    if (name == u"Filter")
        Filter = value.toString();
    else if (name == u"FilterIndex")
        FilterIndex = value.toInt();
    else if (name == u"InitialDir")
        InitialDir = value.toString();
    else if (name == u"Title")
        Title = value.toString();
    else
        return false;
    return true;
}
