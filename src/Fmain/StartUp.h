// The program's start-up: prepares the application object, creates the main
// window and runs the event loop until it closes. A failure that escapes is
// shown in the error box; the answer is 0 in every case.
//
// Generic over the main window's class so that start-up failures can be shown
// with a window that fails; the program itself uses TMainForm.
#pragma once

#include "CZelUnlockerCtrl/UnlockerTexts.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

template <class TMainWindow>
int StartUp(TMainWindow*& mainForm) {
    try {
        Application->Initialize();
        Application->MainFormOnTaskBar = true;
        Application->Title = QString::fromLatin1(unlocker_texts::kApplicationTitle);
        Application->CreateForm(mainForm);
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
