// How the main window waits: for another program's lock on the database, or
// for a statement that runs long. The database layer reports every retry of a
// lock wait and every few thousand instructions of a running statement; while
// a handler of the window works (a TWaitScope lives), the window keeps
// painting, takes no input but Exit and its close box, and after about a
// second shows a note with the time waited and Cancel. GUI thread only.
//
// Cancel ends the wait (the statement fails: a lock wait with the engine's
// busy result, a running statement as interrupted) and every later one of the
// same handler: no lock is waited for again, and a statement that runs long
// ends when the note would show. Exit or the close box during a wait cancel
// it the same way; the window's failure messages are then not shown, and the
// window closes once the handler has ended.
#pragma once

#include <chrono>

#include "Zeldatabase/Zeldatabase.h"
#include "vcl/Dialogs.h"

class QWidget;
class TWaitNote;

class TWindowWaits : public CaZelWaitWatcher {
  public:
    // What a handler does, for the note's text on a long statement.
    enum class TWork { Reading, Removing };

    // The note stands over `window`; `exitButton` stays usable during waits.
    TWindowWaits(QWidget* window, QWidget* exitButton);
    ~TWindowWaits() override;
    TWindowWaits(const TWindowWaits&) = delete;
    TWindowWaits& operator=(const TWindowWaits&) = delete;

    bool Waiting(TWait wait, std::chrono::milliseconds waited) override;

    // One handler's work with the database, from its start to its end; they
    // nest (the outermost one counts).
    class TScope {
      public:
        TScope(TWindowWaits& waits, TWork work);
        ~TScope();
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;

      private:
        TWindowWaits& waits_;
    };

    // The note, for checks.
    TWaitNote* Note() const { return note_; }

  private:
    void Begin(TWork work);
    void End();
    void Cancel();
    void CloseRequested();

    QWidget* window_;
    TWaitNote* note_;  // owned by the window
    int depth_ = 0;
    TWork work_ = TWork::Reading;
    bool cancelled_ = false;
    bool closeRequested_ = false;
    TMessageBoxHandler heldMessages_;  // the handler set aside while closing
    std::chrono::steady_clock::time_point lastEvents_;
};
