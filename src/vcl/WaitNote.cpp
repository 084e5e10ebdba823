#include "vcl/WaitNote.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A note that no wait has refreshed for this long shows a wait that is over.
constexpr std::chrono::milliseconds kStaleAfter{300};

// The input a user gives; a held wait keeps it from the window.
bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

}  // namespace

TWaitNote::TWaitNote(QWidget* window)
    : QDialog(window),
      window_(window),
      text_(new QLabel(this)),
      detail_(new QLabel(this)),
      cancel_(nullptr),
      staleCheck_(new QTimer(this)) {
    setObjectName(QStringLiteral("WaitNote"));
    setWindowTitle(window->windowTitle());
    setModal(false);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    detail_->setTextFormat(Qt::PlainText);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::rejected, this, &TWaitNote::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(detail_);
    layout->addWidget(buttons);
    setMinimumWidth(320);
    staleCheck_->setInterval(100);
    connect(staleCheck_, &QTimer::timeout, this, [this] { HideWhenStale(); });
}

TWaitNote::~TWaitNote() {
    if (holds_ > 0) qApp->removeEventFilter(this);
}

void TWaitNote::KeepUsable(QWidget* widget) {
    usable_.push_back(widget);
}

void TWaitNote::Hold() {
    if (holds_++ == 0) qApp->installEventFilter(this);
}

void TWaitNote::Release() {
    if (holds_ == 0 || --holds_ > 0) return;
    qApp->removeEventFilter(this);
    staleCheck_->stop();
    hide();
}

void TWaitNote::Show(const UnicodeString& text, const UnicodeString& detail) {
    shownAt_ = std::chrono::steady_clock::now();
    if (text_->text() != text) text_->setText(text);
    if (detail_->text() != detail) detail_->setText(detail);
    if (isVisible()) return;
    adjustSize();
    const QPoint centre = window_->mapToGlobal(window_->rect().center());
    move(centre - QPoint(width() / 2, height() / 2));
    show();
    activateWindow();
    staleCheck_->start();
}

void TWaitNote::ProcessEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

UnicodeString TWaitNote::Text() const {
    return text_->text();
}

UnicodeString TWaitNote::Detail() const {
    return detail_->text();
}

void TWaitNote::reject() {
    hide();
    staleCheck_->stop();
    if (OnCancel) OnCancel();
}

void TWaitNote::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!pointer_ && QGuiApplication::overrideCursor() != nullptr) {
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
        pointer_ = true;
    }
}

void TWaitNote::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (pointer_) QGuiApplication::restoreOverrideCursor();
    pointer_ = false;
}

void TWaitNote::HideWhenStale() {
    if (std::chrono::steady_clock::now() - shownAt_ < kStaleAfter) return;
    staleCheck_->stop();
    hide();
}

bool TWaitNote::IsHeldBack(QObject* receiver) const {
    // Input reaches a window's widgets after its window-system window, which
    // passes it on; the widgets are what is judged.
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (widget == nullptr || widget->window() != window_) return false;
    for (const QWidget* usable : usable_) {
        if (widget == usable || usable->isAncestorOf(widget)) return false;
    }
    return true;
}

bool TWaitNote::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Close && watched == window_) {
        event->ignore();  // the window stays until the wait has ended
        if (OnCloseRequest) OnCloseRequest();
        return true;
    }
    // Shortcuts (F5, Ctrl+A, the page keys) would run the window's handlers
    // inside the wait; the note has none of its own.
    if (type == QEvent::Shortcut) return true;
    if (IsUserInput(type) && IsHeldBack(watched)) return true;
    return QDialog::eventFilter(watched, event);
}
