/*
 * Implements a container that paints its own bevel and a picture control that can take its
 * picture's size. Each handles its own resource properties and passes the other names on to
 * TControl.
 */
#include "vcl/ExtCtrls.h"

#include <QPainter>

TPanel::TPanel(QWidget* parent) : QFrame(parent), TControl(this) {
    setFrameShape(QFrame::NoFrame);
}

bool TPanel::SetResourceProperty(const QString& name, const QVariant& value) {
    if (name != u"BevelOuter") return TControl::SetResourceProperty(name, value);
    const QString cut = value.toString();
    if (cut == u"bvNone")
        BevelOuter = bvNone;
    else if (cut == u"bvLowered")
        BevelOuter = bvLowered;
    else if (cut == u"bvRaised")
        BevelOuter = bvRaised;
    else
        throw Exception(QStringLiteral("Invalid bevel: %1").arg(cut));
    // The bevel is drawn only in paintEvent, so a changed value needs a repaint.
    update();
    return true;
}

void TPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (BevelOuter == bvNone) return;
    QPainter painter(this);
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    const QColor topLeft = BevelOuter == bvRaised ? light : dark;
    const QColor bottomRight = BevelOuter == bvRaised ? dark : light;
    // Lines include their end points, so the last column is width() - 1.
    const int right = width() - 1;
    const int bottom = height() - 1;
    painter.setPen(topLeft);
    painter.drawLine(0, 0, right, 0);
    painter.drawLine(0, 0, 0, bottom);
    // Drawn last, this colour wins where lines meet; on a panel one pixel high it covers the top
    // line completely.
    painter.setPen(bottomRight);
    painter.drawLine(0, bottom, right, bottom);
    painter.drawLine(right, 0, right, bottom);
}

TImage::TImage(QWidget* parent) : QLabel(parent), TControl(this) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TImage::SetPicture(const QPixmap& picture) {
    setPixmap(picture);
    // The size is in device-independent pixels: a 200 by 100 picture with a pixel ratio of 2 gives
    // 100 by 50.
    if (AutoSize && !picture.isNull()) resize(picture.deviceIndependentSize().toSize());
}

bool TImage::SetResourceProperty(const QString& name, const QVariant& value) {
    if (name == u"pixmap") {
        SetPicture(value.value<QPixmap>());
    } else if (name == u"AutoSize") {
        AutoSize = value.toBool();
        // The picture may have been read before AutoSize, so it is set again to apply the size.
        if (AutoSize) SetPicture(pixmap());
    } else {
        return TControl::SetResourceProperty(name, value);
    }
    return true;
}
