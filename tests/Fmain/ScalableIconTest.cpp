// The scalable icon shows what the main icon's pictures show: rendered by Qt's
// SVG renderer at each picture's size, it matches the picture drawn for
// that size, pixel by pixel within the antialiasing of the edges. (The outer
// ring of pixels is left out: each picture keeps half a pixel of margin at
// its size, the scalable icon half a unit of its 256.)
#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <algorithm>
#include <cstdlib>

namespace {

const QString kAssets = QStringLiteral(ZEL_ASSETS_DIR);

struct TDifference {
    double Mean = 0;      // mean absolute difference per channel, 0..255
    double FarShare = 0;  // share of pixels with a channel off by more than 64
};

TDifference Compare(const QImage& a, const QImage& b) {
    TDifference result;
    long long total = 0;
    long long far = 0;
    for (int y = 1; y + 1 < a.height(); ++y) {
        for (int x = 1; x + 1 < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int d[] = {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))};
            total += d[0] + d[1] + d[2] + d[3];
            if (*std::max_element(std::begin(d), std::end(d)) > 64) ++far;
        }
    }
    const double pixels = static_cast<double>(a.width() - 2) * (a.height() - 2);
    result.Mean = static_cast<double>(total) / (pixels * 4);
    result.FarShare = static_cast<double>(far) / pixels;
    return result;
}

QImage RenderSvg(int size) {
    QSvgRenderer renderer(kAssets + QStringLiteral("/MAINICON/scalable.svg"));
    EXPECT_TRUE(renderer.isValid()) << "the SVG icon does not load";
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

TEST(ScalableIconTest, MatchesTheMainIconsPicturesAtTheirSizes) {
    // 16 pixels: the picture leaves the keyhole out, the SVG picture keeps it.
    for (int size : {32, 48, 256}) {
        SCOPED_TRACE(size);
        const QImage png(kAssets +
                         QStringLiteral("/MAINICON/%1.png").arg(size, 3, 10, QChar(u'0')));
        ASSERT_EQ(png.size(), QSize(size, size));
        const QImage svg = RenderSvg(size);
        ASSERT_EQ(svg.size(), png.size());
        const TDifference difference = Compare(svg, png.convertToFormat(QImage::Format_ARGB32));
        // (Measured: a mean of 1.2 at 32 pixels, 0.07 at 256; the far pixels,
        // 2 % at 32, lie in the tile's corners.)
        EXPECT_LT(difference.Mean, 1.5);
        EXPECT_LT(difference.FarShare, 0.03);
    }
}

TEST(ScalableIconTest, ADifferentDrawingIsTold) {
    // The comparison is sharp enough to see a picture of something else: the
    // window's grey padlock against the blue icon.
    const QImage grey(kAssets + QStringLiteral("/padlock.png"));
    ASSERT_EQ(grey.size(), QSize(64, 64));
    const TDifference difference =
        Compare(RenderSvg(64), grey.convertToFormat(QImage::Format_ARGB32));
    EXPECT_GT(difference.Mean, 10.0);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
