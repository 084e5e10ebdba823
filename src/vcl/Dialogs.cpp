/*
 * Routes each message through a single replaceable handler, which starts out as printing to
 * standard error; installing one hands back its predecessor, so that a recorder can restore it.
 */
#include "vcl/Dialogs.h"

#include <QStringList>

#include <cstdio>
#include <utility>

namespace {

void PrintToStandardError(const UnicodeString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

TMessageBoxHandler& CurrentHandler() {
    static TMessageBoxHandler Handler = PrintToStandardError;
    return Handler;
}

}  // namespace

void ShowMessage(const UnicodeString& text) {
    CurrentHandler()(text);
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
    if (!handler) handler = PrintToStandardError;
    return std::exchange(CurrentHandler(), std::move(handler));
}

// messages_ is declared before previous_, so the list exists before the handler that appends to it
// is installed.
TMessageRecorder::TMessageRecorder()
    : previous_(SetMessageBoxHandler([this](const UnicodeString& text) { messages_ << text; })) {}

TMessageRecorder::~TMessageRecorder() {
    SetMessageBoxHandler(std::move(previous_));
}
