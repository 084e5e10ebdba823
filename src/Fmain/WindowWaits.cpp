#include "Fmain/WindowWaits.h"

#include <QWidget>

#include <utility>

#include "Fmain/WindowTexts.h"
#include "vcl/WaitNote.h"

namespace {

// How often events are handled during a wait: often enough to paint and to
// answer Cancel at once, rarely enough to cost the wait nothing.
constexpr std::chrono::milliseconds kEventInterval{40};
// A wait this long gets the note.
constexpr std::chrono::milliseconds kNoteAfter{1000};

}  // namespace

TWindowWaits::TWindowWaits(QWidget* window, QWidget* exitButton)
    : window_(window), note_(new TWaitNote(window)) {
    note_->KeepUsable(exitButton);
    note_->OnCancel = [this] { Cancel(); };
    note_->OnCloseRequest = [this] { CloseRequested(); };
}

TWindowWaits::~TWindowWaits() = default;

TWindowWaits::TScope::TScope(TWindowWaits& waits, TWork work) : waits_(waits) {
    waits_.Begin(work);
}

TWindowWaits::TScope::~TScope() {
    waits_.End();
}

void TWindowWaits::Begin(TWork work) {
    if (depth_++ > 0) return;
    work_ = work;
    cancelled_ = false;
    closeRequested_ = false;
    lastEvents_ = std::chrono::steady_clock::now();
    note_->Hold();
}

void TWindowWaits::End() {
    if (depth_ == 0 || --depth_ > 0) return;
    note_->Release();
    cancelled_ = false;
    if (!closeRequested_) return;
    closeRequested_ = false;
    SetMessageBoxHandler(std::exchange(heldMessages_, nullptr));
    window_->close();
}

void TWindowWaits::Cancel() {
    cancelled_ = true;
}

void TWindowWaits::CloseRequested() {
    cancelled_ = true;
    if (closeRequested_) return;
    closeRequested_ = true;
    // The failures the cancelled wait causes are of no interest to a user
    // who is leaving.
    heldMessages_ = SetMessageBoxHandler([](const UnicodeString&) {});
}

bool TWindowWaits::Waiting(TWait wait, std::chrono::milliseconds waited) {
    if (depth_ == 0) return true;  // not the window's work
    if (cancelled_) return wait == TWait::Running && waited < kNoteAfter;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastEvents_ < kEventInterval) return true;
    lastEvents_ = now;
    if (waited >= kNoteAfter) {
        const char* text = wait == TWait::Locked      ? window_texts::kWaitLocked
                           : work_ == TWork::Removing ? window_texts::kWaitRemoving
                                                      : window_texts::kWaitReading;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
        note_->Show(QString::fromLatin1(text),
                    QString::fromLatin1(window_texts::kWaitedSeconds).arg(seconds));
    }
    TWaitNote::ProcessEvents();
    return !cancelled_;
}
