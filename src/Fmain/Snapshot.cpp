// zel-unlocker-snapshot [--key-file FILE] <database> <picture.png>: the main
// job without a display. Opens <database> in the real main window on Qt's
// offscreen platform, as a user would (path typed, "Open" pressed; an
// encrypted one with the key FILE holds, "-" the standard input, as the
// window's --key-file), and saves a picture of the window. Messages the
// window would show in boxes go to standard error.
// Exit code: 0 when the picture was written, 1 otherwise, 2 for bad usage.
// "--version" and "--help" alone are answered on standard output, as by the
// other programs.
#include <QApplication>
#include <QFile>
#include <QPixmap>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CZelUnlockerCtrl/CommonOptions.h"

#include "CZelUnlockerCtrl/UnlockerTexts.h"
#include "Fmain/Fmain.h"
#include "vcl/ModalDialogs.h"
#include "vcl/SecureMemory.h"

#ifndef ZEL_VERSION
#define ZEL_VERSION "unknown"
#endif

namespace {

constexpr char kUsage[] =
    "usage: zel-unlocker-snapshot [--key-file FILE] <database> <picture.png>\n";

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
    // No one to type a key: an encrypted database needs --key-file.
    TKeyDialogAnswer AskKey(QWidget*, const TKeyDialogRequest&) override {
        std::fputs(
            "zel-unlocker-snapshot: the database is encrypted: give its key with "
            "--key-file FILE\n",
            stderr);
        return {};
    }
};

}  // namespace

int main(int argc, char** argv) {
    KeepCoreDumpsFreeOfSecrets();  // as the window: no core dump while a key is held
    std::vector<std::string> operands;
    std::optional<std::string> keyFile;
    bool help = false;
    bool version = false;
    bool wrong = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const TCommonWord word = ScanCommonWord(argc, argv, i, optionsEnded);
        switch (word.What) {
            case TCommonWord::Operand:
                operands.push_back(word.Value);
                break;
            case TCommonWord::EndOfOptions:
                optionsEnded = true;
                break;
            case TCommonWord::Help:
                help = true;
                break;
            case TCommonWord::Version:
                version = true;
                break;
            case TCommonWord::KeyFile:
                keyFile = word.Value;
                break;
            case TCommonWord::KeyFileMissing:
            case TCommonWord::Other:
                wrong = true;
                break;
        }
    }
    if (version) {
        std::fputs("zel-unlocker-snapshot " ZEL_VERSION "\n", stdout);
        return 0;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        std::fputs(
            "Opens <database> in the main window without a display and saves the window\n"
            "as the picture <picture.png>; messages go to standard error. An encrypted\n"
            "database opens with the key that FILE holds (\"-\": the standard input).\n",
            stdout);
        return 0;
    }
    if (wrong || operands.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const QString database = QString::fromLocal8Bit(operands[0].c_str());
    const QString picture = QString::fromLocal8Bit(operands[1].c_str());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TPrintedDialogs dialogs;
    SetModalDialogs(&dialogs);
    bool written = false;
    Application->HandleEvent([&] {
        Application->Initialize();
        Application->Title = QString::fromLatin1(unlocker_texts::kApplicationTitle);
        Application->CreateForm(MainForm);
        MainForm->show();
        if (keyFile) MainForm->UseKeyFile(QFile::decodeName(QByteArray::fromStdString(*keyFile)));
        MainForm->DBLocationEdit->setText(database);
        MainForm->OpenDBButton->click();
        QApplication::processEvents();
        written = MainForm->grab().save(picture, "PNG");
    });
    Application->Finalize();
    SetModalDialogs(nullptr);
    if (!written) {
        std::fprintf(stderr, "zel-unlocker-snapshot: cannot write %s\n", operands[1].c_str());
        return 1;
    }
    std::printf("%s\n", operands[1].c_str());
    return 0;
}
