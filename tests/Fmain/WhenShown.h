// Steps a test takes in a modal dialog of the real window while it is shown.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <functional>

// Runs `step` on the modal dialog of `Kind` once it is shown. A dialog that
// never comes fails the test after about ten seconds instead of hanging it.
template <typename Kind>
void WhenShown(std::function<void(Kind*)> step, int triesLeft = 500) {
    QTimer::singleShot(20, [step, triesLeft] {
        auto* dialog = qobject_cast<Kind*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            if (triesLeft == 0) {
                ADD_FAILURE() << "the dialog was never shown";
                return;
            }
            WhenShown<Kind>(step, triesLeft - 1);
            return;
        }
        step(dialog);
    });
}
