// The main window on a database of 100,000 locks and 100,000 logins: the time
// from pressing "Open" until both lists are filled and drawn, against the two
// bare controller loads measured in the same run, and the process's peak memory.
#include <sqlite3.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CZelUnlockerCtrl/ProductSchema.h"
#include "CZelUnlockerCtrl/UnlockerTexts.h"
#include "Fmain/Fmain.h"
#include "ProductIndexes.h"

namespace {

// Fills a temporary database, then in each of three rounds times the two controller loads alone
// and the same data opened through a new main window. The fastest time of each kind goes into the
// ratio. The row counts shown and the recorded messages are tested before any figure is printed,
// so a failed load ends the program with an error instead of a flattering time.
constexpr int kRows = 100000;
constexpr int kRepetitions = 3;

// Answers false when the file cannot be opened or a statement fails. The explicit transaction
// makes the four INSERTs share one commit instead of syncing the file after each.
bool MakeDatabase(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) return false;
    const std::string sql =
        std::string(kProductSchema) + kProductIndexes +
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)"
        " INSERT INTO Persons SELECT i, 'First' || i, 'Last' || i FROM n;"
        "INSERT INTO Users SELECT 'user' || ID, ID FROM Persons;"
        "INSERT INTO Locks SELECT ID, 'WS-' || (ID % 997), 45000 + ID / 86400.0 FROM Persons;"
        "INSERT INTO LoggedUsers SELECT UserName, 45000.5 + PersonID / 86400.0,"
        " 'PC-' || (PersonID % 991) FROM Users;"
        "COMMIT;";
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
    // Qt reads this variable when its application object is created, so it has to be set before
    // that. The last argument replaces a value already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("bench.s3db"));
    if (!dir.isValid() || !MakeDatabase(path)) {
        std::fprintf(stderr, "cannot create the benchmark database\n");
        return 1;
    }
    TDialogRecorder dialogs;  // a message would be a failure, never a wait
    Application->Initialize();
    Application->Title = QString::fromLatin1(unlocker_texts::kApplicationTitle);

    // Larger than any real time, so the first round's result always replaces it.
    double bare = 1e9;
    double window = 1e9;
    int locks = 0;
    int logins = 0;
    for (int i = 0; i < kRepetitions; ++i) {
        {
            const auto start = std::chrono::steady_clock::now();
            CZelUnlockerCtrl controller(path);
            SPersonLockList lockList;
            SLoggedUserList loginList;
            // A failed load shows as a message and wrong counts, checked below.
            (void)controller.LoadPersonLocks(lockList);
            (void)controller.LoadLoggedUsers(loginList);
            // Read while the controller and both lists still exist, so their destruction is not
            // counted; the window's time below is taken the same way, before the form goes.
            bare = std::min(bare, Seconds(std::chrono::steady_clock::now() - start));
        }
        {
            // A new form each round starts with empty lists. It is shown and its pending events
            // are handled before the clock starts, so only the opening of the database is
            // measured.
            TMainForm form(nullptr);
            form.show();
            QApplication::processEvents();
            form.DBLocationEdit->setText(path);
            const auto start = std::chrono::steady_clock::now();
            form.OpenDBButton->click();
            // repaint() paints at once, where update() would only queue the drawing for an event
            // loop that does not run before the clock is read.
            form.repaint();  // the filled lists drawn once
            window = std::min(window, Seconds(std::chrono::steady_clock::now() - start));
            locks = form.LocksListView->Items->Count();
            logins = form.UsersListView->Items->Count();
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, so 204800 becomes 200 MB. It is the peak of the whole
    // process, the building of the database and the bare loads included.
    const double peakMb = usage.ru_maxrss / 1024.0;
    Application->Finalize();

    // The counts come from the last round, while the recorder has been in place since before the
    // first, so a message from an earlier round fails the run too.
    if (locks != kRows || logins != kRows || !dialogs.Boxes().empty()) {
        std::fprintf(stderr, "the window showed %d locks and %d logins, %zu messages\n", locks,
                     logins, dialogs.Boxes().size());
        return 1;
    }
    std::printf(
        "window open, 100,000 locks and logins: %.3f s; bare controller loads: %.3f s;"
        " peak memory %.0f MB\n",
        window, bare, peakMb);
    std::printf("ratio: window_open_100k_vs_controller_loads = %.2f (target <= 2)\n",
                window / bare);
    std::printf("ratio: window_open_100k_peak_memory_vs_250MB = %.2f (target <= 1)\n",
                peakMb / 250.0);
    return 0;
}
