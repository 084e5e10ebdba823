// A small note over a window while the program waits for something it does
// not control (another program's lock, a long statement): a text, a line
// that says for how long, and Cancel. GUI thread only.
//
// The note is not modal in the window system's sense, so that the window's
// close box keeps working during the wait. Instead, while a wait is held
// (Hold .. Release), the note decides which input reaches the window: none,
// except to the widgets kept usable (KeepUsable: the window's Exit button);
// a request to close the window is refused and handed to OnCloseRequest, for
// the caller to end the wait first and close the window afterwards. The
// note itself and every other window (message boxes) take input as ever.
#pragma once

#include <QDialog>

#include <chrono>
#include <functional>
#include <vector>

#include "vcl/SysUtils.h"

class QLabel;
class QPushButton;
class QTimer;

class TWaitNote : public QDialog {
  public:
    // A note over `window` (its parent, which owns it), hidden until Show.
    explicit TWaitNote(QWidget* window);
    ~TWaitNote() override;
    TWaitNote(const TWaitNote&) = delete;
    TWaitNote& operator=(const TWaitNote&) = delete;

    // `widget`, a widget of the window, keeps taking mouse and key input
    // while a wait is held.
    void KeepUsable(QWidget* widget);

    // Input to the window is held back from Hold until the matching Release
    // (they nest); Release also hides the note.
    void Hold();
    void Release();
    bool Holding() const { return holds_ > 0; }

    // Shows the note with `text` and `detail` (the time waited), centred over
    // the window when it appears, or updates the texts of the shown note.
    // A shown note that no Show has refreshed for a moment hides itself: the
    // wait it showed has ended.
    void Show(const UnicodeString& text, const UnicodeString& detail);

    // Handles the events that are waiting (painting, timers, the input the
    // note lets through) and returns.
    static void ProcessEvents();

    // Cancel, Escape or the note's own close box. The note hides at once.
    std::function<void()> OnCancel;
    // The window was asked to close while a wait was held.
    std::function<void()> OnCloseRequest;

    // For checks: the texts shown and the Cancel button.
    UnicodeString Text() const;
    UnicodeString Detail() const;
    QPushButton* CancelButton() const { return cancel_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;  // Escape, the close box
    // The ordinary pointer while the note shows over a busy cursor, so the
    // user sees that Cancel takes input.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    bool IsHeldBack(QObject* receiver) const;
    void HideWhenStale();

    QWidget* window_;
    QLabel* text_;
    QLabel* detail_;
    QPushButton* cancel_;
    QTimer* staleCheck_;
    std::vector<QWidget*> usable_;
    int holds_ = 0;
    bool pointer_ = false;                           // the ordinary pointer set while shown
    std::chrono::steady_clock::time_point shownAt_;  // the last Show
};
