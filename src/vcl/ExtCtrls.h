// Container and picture controls of the platform stand-in. GUI thread only;
// owned by the form that holds them.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPixmap>

#include "vcl/Controls.h"

enum TBevelCut { bvNone, bvLowered, bvRaised };

// A plain container with an optional outer bevel (raised by default: a light
// line on the top and left edges, a dark one on the bottom and right). A panel
// one pixel high is a separator rule. It shows no caption.
class TPanel : public QFrame, public TControl {
  public:
    explicit TPanel(QWidget* parent);

    TBevelCut BevelOuter = bvRaised;

    // BevelOuter ("bvNone", "bvLowered", "bvRaised") and the common properties.
    bool SetResourceProperty(const QString& name, const QVariant& value) override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A picture. With AutoSize the control takes the picture's size.
class TImage : public QLabel, public TControl {
  public:
    explicit TImage(QWidget* parent);

    bool AutoSize = false;

    void SetPicture(const QPixmap& picture);

    // pixmap, AutoSize and the common properties.
    bool SetResourceProperty(const QString& name, const QVariant& value) override;
};
