// The window's first size on screens of several sizes and scale factors: the
// designed 620 x 514 where it fits, else a window whose frame and every
// button lie inside the screen's available area. Each case sets up the
// application object anew on an offscreen screen of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTest>

#include <string>

#include "Fmain/Fmain.h"
#include "support/TempDir.h"

namespace {

struct Case {
    const char* Name;
    int Width;  // the screen, in device pixels; 0: the platform's own
    int Height;
    const char* ScaleFactor;  // QT_SCALE_FACTOR
    bool Designed;            // the designed size fits
};

#if defined(_WIN32)
// Qt's offscreen platform, which takes a screen of a given size, is not in
// the Windows build: Windows' own screen, made small by a scale factor, with
// the frame Windows draws.
constexpr Case kCases[] = {
    {"Windows' screen at scale factor 4", 0, 0, "4", false},
};
#else
constexpr Case kCases[] = {
    {"a large screen", 1600, 1000, "1", true},
    {"the same screen at scale factor 2", 1600, 1000, "2", false},
    {"a small screen", 800, 480, "1", false},
    {"a netbook at scale factor 1.25", 1024, 600, "1.25", false},
    {"scale factor 3, below the minimum size", 1600, 1000, "3", false},
};
#endif

// The offscreen platform with one screen of `width` x `height`.
std::string ScreenConfig(TempDir& dir, int width, int height) {
    const std::string path = dir.File("screen.json");
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"({"screens": [{"name": "Screen", "x": 0, "y": 0, "width": %1,)"
                              R"( "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96}]})")
                   .arg(width)
                   .arg(height)
                   .toUtf8());
    return path;
}

TEST(FirstSize, TheWindowFitsTheScreenAtAnyScaleFactor) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        if (c.Width > 0) {
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") +
                                           ScreenConfig(dir, c.Width, c.Height).c_str());
        }
        qputenv("QT_SCALE_FACTOR", c.ScaleFactor);
        Application->Initialize();
        {
            TMainForm form(nullptr);
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            const QRect area = form.screen()->availableGeometry();
            if (c.Width > 0) {
                EXPECT_EQ(area.width(),
                          qRound(c.Width / qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()));
            }
            if (c.Designed) {
                EXPECT_EQ(form.size(), QSize(620, 514));
            } else {
                EXPECT_LT(form.height(), 514);
            }
            EXPECT_TRUE(area.contains(form.frameGeometry()))
                << "window " << form.frameGeometry().x() << "," << form.frameGeometry().y() << " "
                << form.frameGeometry().width() << "x" << form.frameGeometry().height() << " on "
                << area.width() << "x" << area.height();
            for (const TButton* button : {form.ExitButton, form.OpenDBButton,
                                          form.RemovePersonLocksBtn, form.SelectDBButton}) {
                SCOPED_TRACE(button->objectName().toStdString());
                const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
                EXPECT_TRUE(area.contains(shown));
                // Inside its window, not cut off by it.
                EXPECT_TRUE(form.rect().contains(
                    QRect(button->mapTo(&form, QPoint(0, 0)), button->size())));
            }
        }
        Application->Finalize();
    }
    qunsetenv("QT_SCALE_FACTOR");
}

}  // namespace
