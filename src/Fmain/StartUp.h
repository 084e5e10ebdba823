// The program's start-up: prepares the application object, creates the main
// window and runs the event loop until it closes. A failure that escapes is
// shown in the error box; the answer is 0 in every case.
//
// Generic over the main window's class so that start-up failures can be shown
// with a window that fails; the program itself uses TMainForm. `created`, when
// given, runs once the main window exists and before the event loop starts.
#pragma once

#include <functional>

#include "CZelUnlockerCtrl/UnlockerTexts.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

template <class TMainWindow>
int StartUp(TMainWindow*& mainForm, const std::function<void(TMainWindow&)>& created = nullptr) {
    try {
        Application->Initialize();
        Application->MainFormOnTaskBar = true;
        Application->Title = QString::fromLatin1(unlocker_texts::kApplicationTitle);
        Application->CreateForm(mainForm);
        if (created) created(*mainForm);
        Application->Run();
    } catch (Exception& exception) {
        Application->ShowException(&exception);
    } catch (...) {
        try {
            throw Exception(UnicodeString());
        } catch (Exception& exception) {
            Application->ShowException(&exception);
        }
    }
    return 0;
}
