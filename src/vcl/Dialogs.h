// The plain message box: one text, a single OK button, the application's title as
// caption, no icon. Every message of the program goes through one replaceable
// handler, so that the GUI shows a dialog, tests record, and command-line
// programs print to standard error (the default).
#pragma once

#include <QStringList>

#include <functional>

#include "vcl/SysUtils.h"

using TMessageBoxHandler = std::function<void(const UnicodeString& text)>;

// Shows `text` through the current handler and returns when it has been seen.
void ShowMessage(const UnicodeString& text);

// Installs `handler` (an empty one restores the default) and returns the one
// it replaces. Call from the thread that shows messages.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);

// Records every message shown while it lives, instead of showing it; restores the
// previous handler when it goes.
class TMessageRecorder {
  public:
    TMessageRecorder();
    ~TMessageRecorder();
    TMessageRecorder(const TMessageRecorder&) = delete;
    TMessageRecorder& operator=(const TMessageRecorder&) = delete;

    const QStringList& Messages() const { return messages_; }
    void Clear() { messages_.clear(); }

  private:
    QStringList messages_;
    TMessageBoxHandler previous_;
};
