// Draws the program's pictures, so that no binary picture lives in the
// repository: the main icon (a white open padlock on a blue tile) at the sizes
// the desktop asks for, and the 64 x 64 picture of the main window (a white open
// padlock on a grey tile), all 32-bit with alpha; and the Windows installer's
// pictures (the main icon on the wizard's side panel and in its page header),
// as the 24-bit bitmaps the installer takes.
//
//   zel-draw-assets <output folder>
// writes padlock.png, MAINICON/016.png ... 256.png (the sizes of kIconSizes),
// installer-side.bmp and installer-header.bmp there.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// A rounded tile filling `size`, with a white padlock whose shackle is lifted
// out of its body on the right: unlocked.
QImage OpenPadlock(int size, QColor tileTop, QColor tileBottom) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size;

    QLinearGradient tile(0, 0, 0, s);
    tile.setColorAt(0, tileTop);
    tile.setColorAt(1, tileBottom);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);

    // The shackle: an arch whose left leg enters the body and whose right leg
    // stands free above it.
    const double stroke = std::max(1.5, s * 0.09);
    QPen shackle(Qt::white, stroke, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(shackle);
    painter.setBrush(Qt::NoBrush);
    const double left = s * 0.33;
    const double right = s * 0.67;
    const double top = s * 0.14;
    const double bodyTop = s * 0.47;
    QPainterPath arch;
    arch.moveTo(left, bodyTop + stroke);
    arch.lineTo(left, top + (right - left) / 2);
    arch.arcTo(QRectF(left, top, right - left, right - left), 180, -180);
    arch.lineTo(right, bodyTop - s * 0.12);
    painter.drawPath(arch);

    // The body, with a keyhole cut into it.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const QRectF body(s * 0.2, bodyTop, s * 0.6, s * 0.4);
    painter.drawRoundedRect(body, s * 0.06, s * 0.06);
    if (size >= 24) {
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        const double hole = s * 0.09;
        const QPointF centre(body.center().x(), body.top() + body.height() * 0.42);
        painter.drawEllipse(centre, hole / 2, hole / 2);
        painter.drawRect(QRectF(centre.x() - hole / 4, centre.y(), hole / 2, body.height() * 0.3));
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        painter.setBrush(tileBottom);
        painter.drawRoundedRect(body, s * 0.06, s * 0.06);
    }
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The main icon of `iconSize` on a white picture of `width` x `height`, at
// `iconLeft`, centred from top to bottom; opaque, as a bitmap holds it.
QImage IconOnWhite(int width, int height, int iconSize, int iconLeft) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(iconLeft, (height - iconSize) / 2,
                      OpenPadlock(iconSize, QColor(0x3d, 0x8b, 0xe0), QColor(0x1f, 0x5a, 0xa8)));
    painter.end();
    return image;
}

bool Save(const QImage& image, const QString& path, const char* format = "PNG") {
    if (image.save(path, format)) return true;
    std::fprintf(stderr, "zel-draw-assets: cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zel-draw-assets <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("MAINICON"))) {
        std::fprintf(stderr, "zel-draw-assets: cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = Save(OpenPadlock(64, QColor(0x9a, 0x9f, 0xa6), QColor(0x6c, 0x72, 0x7a)),
                   out.filePath(QStringLiteral("padlock.png")));
    // Every size Windows draws the icon at (100 % to 250 %), so none is scaled.
    constexpr int kIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 256};
    for (int size : kIconSizes) {
        ok = Save(OpenPadlock(size, QColor(0x3d, 0x8b, 0xe0), QColor(0x1f, 0x5a, 0xa8)),
                  out.filePath(QStringLiteral("MAINICON/%1.png").arg(size, 3, 10, QChar(u'0')))) &&
             ok;
    }
    // The installer wizard's side panel (164 x 314) and page header (150 x 57).
    ok = Save(IconOnWhite(164, 314, 128, 18), out.filePath(QStringLiteral("installer-side.bmp")),
              "BMP") &&
         ok;
    ok = Save(IconOnWhite(150, 57, 48, 96), out.filePath(QStringLiteral("installer-header.bmp")),
              "BMP") &&
         ok;
    return ok ? 0 : 1;
}
