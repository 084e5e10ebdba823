// Runs one request of zel-unlocker-cli against its database.
//
// A path that names no existing file, or names a folder, is refused before the
// controller is made, because the engine would create the file. Otherwise the
// controller opens the database, and the records are listed, or selected and
// removed in one transaction. Records go to standard output; failures go to
// standard error, the controller's and the window's own messages through
// ShowMessage. Call from one thread.
#pragma once

#include "cli/CliArguments.h"

// Answers kExitSuccess, or kExitFailure after a message on standard error.
int RunRequest(const CliRequest& request);

// Writes "zel-unlocker-cli: <text>" to standard error.
void PrintError(const UnicodeString& text);

// The current local time of this computer as a TDateTime (days since
// 30 December 1899, local midnight), the form in which workstations store
// lock and login times.
TDateTime LocalNow();
