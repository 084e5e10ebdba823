// zel-unlocker-snapshot <database> <picture.png>: the main job without a
// display. Opens <database> in the real main window on Qt's offscreen platform,
// as a user would (path typed, "Open" pressed), and saves a picture of the
// window. Messages the window would show in boxes go to standard error.
// Exit code: 0 when the picture was written, 1 otherwise, 2 for bad usage.
// "--version" and "--help" alone are answered on standard output, as by the
// other programs.
#include <QApplication>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CZelUnlockerCtrl/UnlockerTexts.h"
#include "Fmain/Fmain.h"
#include "vcl/ModalDialogs.h"

#ifndef ZEL_VERSION
#define ZEL_VERSION "unknown"
#endif

namespace {

constexpr char kUsage[] = "usage: zel-unlocker-snapshot <database> <picture.png>\n";

// Dialogs for a run without a user: boxes are printed, file and key dialogs
// cancelled.
class TPrintedDialogs : public TModalDialogs {
  public:
    void MessageBox(QWidget*, const TMessageBoxRequest& request) override {
        std::fprintf(stderr, "[%s] %s\n", qPrintable(request.Caption), qPrintable(request.Text));
    }
    std::optional<UnicodeString> OpenFile(QWidget*, const TOpenDialogRequest&) override {
        return std::nullopt;
    }
    TKeyDialogAnswer AskKey(QWidget*, const TKeyDialogRequest&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("zel-unlocker-snapshot " ZEL_VERSION "\n", stdout);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(
            "Opens <database> in the main window without a display and saves the window\n"
            "as the picture <picture.png>; messages go to standard error.\n",
            stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TPrintedDialogs dialogs;
    SetModalDialogs(&dialogs);
    bool written = false;
    Application->HandleEvent([&] {
        Application->Initialize();
        Application->Title = QString::fromLatin1(unlocker_texts::kApplicationTitle);
        Application->CreateForm(MainForm);
        MainForm->show();
        MainForm->DBLocationEdit->setText(QString::fromLocal8Bit(argv[1]));
        MainForm->OpenDBButton->click();
        QApplication::processEvents();
        written = MainForm->grab().save(QString::fromLocal8Bit(argv[2]), "PNG");
    });
    Application->Finalize();
    SetModalDialogs(nullptr);
    if (!written) {
        std::fprintf(stderr, "zel-unlocker-snapshot: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s\n", argv[2]);
    return 0;
}
