// The main window on a database of 100,000 locks and 100,000 logins (with the
// benchmarks' indexes), then on one of 1,000,000 locks (the product schema
// alone, no logins: the large table of a crashed site's day): the time from pressing "Open" until
// both lists are filled and drawn, against the two bare controller loads measured in the same run
// (medians, alternated, pinned to one core), and the process's peak memory after each size.
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchDatabases.h"
#include "CZelUnlockerCtrl/UnlockerTexts.h"
#include "CorePinning.h"
#include "Fmain/Fmain.h"

namespace {

struct Size {
    const char* Name;
    int Rows;
    bool Logins;  // a login for every lock too
    bool Indexes;
    double MemoryTargetMb;  // the peak the process may reach
    int Rounds;
};
constexpr Size kSizes[] = {{"100k", 100000, true, true, 250, 3},
                           {"1M", 1000000, false, false, 400, 3}};

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double PeakMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One size's rounds. False, after the reason, when the window showed other
// counts than the database holds or showed a message.
bool RunSize(const Size& size, const QString& path, const TDialogRecorder& dialogs) {
    std::vector<double> bare;
    std::vector<double> window;
    int locks = 0;
    int logins = 0;
    for (int i = 0; i < size.Rounds; ++i) {
        {
            const auto start = std::chrono::steady_clock::now();
            CZelUnlockerCtrl controller(path);
            SPersonLockList lockList;
            SLoggedUserList loginList;
            // A failed load shows as a message and wrong counts, checked below.
            (void)controller.LoadPersonLocks(lockList);
            (void)controller.LoadLoggedUsers(loginList);
            bare.push_back(Seconds(std::chrono::steady_clock::now() - start));
        }
        {
            TMainForm form(nullptr);
            form.show();
            QApplication::processEvents();
            form.DBLocationEdit->setText(path);
            const auto start = std::chrono::steady_clock::now();
            form.OpenDBButton->click();
            form.repaint();  // the filled lists drawn once
            window.push_back(Seconds(std::chrono::steady_clock::now() - start));
            locks = form.LocksListView->Items->Count();
            logins = form.UsersListView->Items->Count();
        }
    }
    const double peakMb = PeakMb();
    if (locks != size.Rows || logins != (size.Logins ? size.Rows : 0) || !dialogs.Boxes().empty()) {
        std::fprintf(stderr, "the window showed %d locks and %d logins, %zu messages\n", locks,
                     logins, dialogs.Boxes().size());
        return false;
    }
    std::printf(
        "info: window open, %s locks%s: %.3f s; bare controller loads: %.3f s"
        " (medians of %d rounds); peak memory %.0f MB\n",
        size.Name, size.Logins ? " and logins" : "", Median(window), Median(bare), size.Rounds,
        peakMb);
    std::printf("ratio: window_open_%s_vs_controller_loads = %.2f (target <= 2)\n", size.Name,
                Median(window) / Median(bare));
    std::printf("ratio: window_open_%s_peak_memory_vs_%.0fMB = %.2f (target <= 1)\n", size.Name,
                size.MemoryTargetMb, peakMb / size.MemoryTargetMb);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    PinToOneCore();  // before Qt starts threads, which inherit it
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a folder for the benchmark database\n");
        return 1;
    }
    TDialogRecorder dialogs;  // a message would be a failure, never a wait
    Application->Initialize();
    Application->Title = QString::fromLatin1(unlocker_texts::kApplicationTitle);

    bool ok = true;
    for (const Size& size : kSizes) {
        const QString path =
            QDir(dir.path()).filePath(QStringLiteral("bench-%1.s3db").arg(size.Name));
        BenchDatabase spec;
        spec.Rows = size.Rows;
        spec.Logins = size.Logins;
        spec.Indexes = size.Indexes;
        const std::string error = MakeBenchDatabase(path.toStdString(), spec);
        if (!error.empty()) {
            std::fprintf(stderr, "cannot create the benchmark database: %s\n", error.c_str());
            ok = false;
            break;
        }
        ok = RunSize(size, path, dialogs);
        RemoveBenchDatabase(path.toStdString());
        if (!ok) break;
    }
    Application->Finalize();
    return ok ? 0 : 1;
}
