// Draws the program's pictures, so that no binary picture lives in the
// repository: the main icon (a white open padlock on a blue tile) at the sizes
// the desktop asks for and as a scalable SVG picture, and the 64 x 64 picture
// of the main window (a white open padlock on a grey tile), all 32-bit with
// alpha; and the Windows installer's pictures (the main icon on the wizard's
// side panel and in its page header), as the 24-bit bitmaps the installer
// takes.
//
//   zel-draw-assets <output folder>
// writes padlock.png, MAINICON/016.png ... 256.png (the sizes of kIconSizes),
// MAINICON/scalable.svg, installer-side.bmp and installer-header.bmp there.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdio>

namespace {

// The drawing, in the units of a picture `s` wide and high: a rounded tile
// with a white padlock whose shackle is lifted out of its body on the right
// (unlocked). The pictures and the scalable icon are drawn from it.
struct TPadlockShape {
    explicit TPadlockShape(double s)
        : Size(s),
          Stroke(std::max(1.5, s * 0.09)),
          Left(s * 0.33),
          Right(s * 0.67),
          Top(s * 0.14),
          BodyTop(s * 0.47),
          Body(s * 0.2, BodyTop, s * 0.6, s * 0.4),
          Hole(s * 0.09),
          HoleCentre(Body.center().x(), Body.top() + Body.height() * 0.42) {}
    QRectF Tile() const { return QRectF(0.5, 0.5, Size - 1, Size - 1); }
    double TileRadius() const { return Size * 0.18; }
    double BodyRadius() const { return Size * 0.06; }
    // The shackle: an arch whose left leg enters the body and whose right leg
    // stands free above it.
    QPointF LeftFoot() const { return {Left, BodyTop + Stroke}; }
    QPointF LeftShoulder() const { return {Left, Top + (Right - Left) / 2}; }
    QPointF RightShoulder() const { return {Right, Top + (Right - Left) / 2}; }
    QPointF RightFoot() const { return {Right, BodyTop - Size * 0.12}; }
    // The keyhole: a round hole with a slot below it.
    QRectF Slot() const {
        return QRectF(HoleCentre.x() - Hole / 4, HoleCentre.y(), Hole / 2, Body.height() * 0.3);
    }

    double Size, Stroke, Left, Right, Top, BodyTop;
    QRectF Body;
    double Hole;
    QPointF HoleCentre;
};

QImage OpenPadlock(int size, QColor tileTop, QColor tileBottom) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const TPadlockShape shape(size);

    QLinearGradient tile(0, 0, 0, shape.Size);
    tile.setColorAt(0, tileTop);
    tile.setColorAt(1, tileBottom);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(shape.Tile(), shape.TileRadius(), shape.TileRadius());

    QPen shackle(Qt::white, shape.Stroke, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(shackle);
    painter.setBrush(Qt::NoBrush);
    QPainterPath arch;
    arch.moveTo(shape.LeftFoot());
    arch.lineTo(shape.LeftShoulder());
    const double width = shape.Right - shape.Left;
    arch.arcTo(QRectF(shape.Left, shape.Top, width, width), 180, -180);
    arch.lineTo(shape.RightFoot());
    painter.drawPath(arch);

    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(shape.Body, shape.BodyRadius(), shape.BodyRadius());
    if (size >= 24) {
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.drawEllipse(shape.HoleCentre, shape.Hole / 2, shape.Hole / 2);
        painter.drawRect(shape.Slot());
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        painter.setBrush(tileBottom);
        painter.drawRoundedRect(shape.Body, shape.BodyRadius(), shape.BodyRadius());
    }
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The same drawing as an SVG picture 256 units wide; the keyhole shows the
// tile's lower colour, as in the pictures.
QByteArray OpenPadlockSvg(QColor tileTop, QColor tileBottom) {
    const TPadlockShape shape(256);
    const auto n = [](double value) { return QByteArray::number(value, 'g', 6); };
    const auto point = [&](QPointF p) { return n(p.x()) + ' ' + n(p.y()); };
    const auto rect = [&](const QRectF& r) {
        return "x=\"" + n(r.x()) + "\" y=\"" + n(r.y()) + "\" width=\"" + n(r.width()) +
               "\" height=\"" + n(r.height()) + '"';
    };
    const QByteArray top = tileTop.name().toLatin1();
    const QByteArray bottom = tileBottom.name().toLatin1();
    const QByteArray radius = n((shape.Right - shape.Left) / 2);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
           "viewBox=\"0 0 256 256\">\n"
           "  <title>ZEL Tarvo Unlocker</title>\n"
           "  <defs>\n"
           "    <linearGradient id=\"tile\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" "
           "x2=\"0\" y2=\"256\">\n"
           "      <stop offset=\"0\" stop-color=\"" +
           top +
           "\"/>\n"
           "      <stop offset=\"1\" stop-color=\"" +
           bottom +
           "\"/>\n"
           "    </linearGradient>\n"
           "  </defs>\n"
           "  <rect " +
           rect(shape.Tile()) + " rx=\"" + n(shape.TileRadius()) +
           "\" fill=\"url(#tile)\"/>\n"
           "  <path d=\"M " +
           point(shape.LeftFoot()) + " L " + point(shape.LeftShoulder()) + " A " + radius + ' ' +
           radius + " 0 0 1 " + point(shape.RightShoulder()) + " L " + point(shape.RightFoot()) +
           "\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"" + n(shape.Stroke) +
           "\" stroke-linecap=\"butt\"/>\n"
           "  <rect " +
           rect(shape.Body) + " rx=\"" + n(shape.BodyRadius()) +
           "\" fill=\"#ffffff\"/>\n"
           "  <circle cx=\"" +
           n(shape.HoleCentre.x()) + "\" cy=\"" + n(shape.HoleCentre.y()) + "\" r=\"" +
           n(shape.Hole / 2) + "\" fill=\"" + bottom +
           "\"/>\n"
           "  <rect " +
           rect(shape.Slot()) + " fill=\"" + bottom +
           "\"/>\n"
           "</svg>\n";
}

// The main icon of `iconSize` on a white picture of `width` x `height`, at
// `iconLeft`, centred from top to bottom; opaque, as a bitmap holds it.
QImage IconOnWhite(int width, int height, int iconSize, int iconLeft, QColor tileTop,
                   QColor tileBottom) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(iconLeft, (height - iconSize) / 2,
                      OpenPadlock(iconSize, tileTop, tileBottom));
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
    const QColor iconTop(0x3d, 0x8b, 0xe0);
    const QColor iconBottom(0x1f, 0x5a, 0xa8);
    // Every size Windows draws the icon at (100 % to 250 %), so none is scaled.
    constexpr int kIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 256};
    for (int size : kIconSizes) {
        ok = Save(OpenPadlock(size, iconTop, iconBottom),
                  out.filePath(QStringLiteral("MAINICON/%1.png").arg(size, 3, 10, QChar(u'0')))) &&
             ok;
    }
    // The installer wizard's side panel (164 x 314) and page header (150 x 57).
    ok = Save(IconOnWhite(164, 314, 128, 18, iconTop, iconBottom),
              out.filePath(QStringLiteral("installer-side.bmp")), "BMP") &&
         ok;
    ok = Save(IconOnWhite(150, 57, 48, 96, iconTop, iconBottom),
              out.filePath(QStringLiteral("installer-header.bmp")), "BMP") &&
         ok;
    QFile svg(out.filePath(QStringLiteral("MAINICON/scalable.svg")));
    if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        svg.write(OpenPadlockSvg(iconTop, iconBottom)) < 0 || !svg.flush()) {
        std::fprintf(stderr, "zel-draw-assets: cannot write %s\n", qPrintable(svg.fileName()));
        ok = false;
    }
    return ok ? 0 : 1;
}
