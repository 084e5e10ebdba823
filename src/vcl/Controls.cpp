#include "vcl/Controls.h"

#include <QEvent>
#include <QFont>

#include <algorithm>
#include <vector>

void TControl::SetBounds(const QRect& bounds) {
    self_->setGeometry(bounds);
    const QWidget* parent = self_->parentWidget();
    // Without a parent the control's own size stands in for the parent's, so that a size is
    // recorded in any case.
    SetDesignBounds(bounds, parent != nullptr ? parent->size() : bounds.size());
}

void TControl::SetDesignBounds(const QRect& bounds, const QSize& parentClient) {
    design_ = bounds;
    designParent_ = parentClient;
}

bool TControl::SetResourceProperty(const QString& name, const QVariant& value) {
    if (name == u"geometry") {
        self_->setGeometry(value.toRect());
    } else if (name == u"Anchors") {
        Anchors = ParseAnchors(value.toString());
    } else if (name == u"Align") {
        Align = ParseAlign(value.toString());
    } else if (name == u"TabOrder") {
        TabOrder = value.toInt();
    } else if (name == u"enabled") {
        self_->setEnabled(value.toBool());
    } else if (name == u"visible") {
        self_->setVisible(value.toBool());
    } else if (name == u"font") {
        self_->setFont(value.value<QFont>());
    } else if (name == u"toolTip") {
        self_->setToolTip(value.toString());
    } else if (name == u"accessibleName") {
        self_->setAccessibleName(value.toString());
    } else if (name == u"accessibleDescription") {
        self_->setAccessibleDescription(value.toString());
    } else {
        return false;
    }
    return true;
}

namespace {

// One axis of an anchored control: its start and length for a parent extent.
void AnchorAxis(bool nearEdge, bool farEdge, int start, int length, int designExtent, int extent,
                int& newStart, int& newLength) {
    // For start 10, length 50 and a design extent of 100, the far gap is 40. At an extent of 150,
    // both edges give length 100, the far edge alone gives start 60, and neither gives 70 * 150 /
    // 100 / 2 - 25 = 27. The near edge alone changes nothing.
    const int farGap = designExtent - (start + length);
    newStart = start;
    newLength = length;
    if (nearEdge && farEdge) {
        // The clamp keeps the length from going negative when the parent is smaller than the start
        // and far gap together.
        newLength = std::max(0, extent - farGap - start);
    } else if (farEdge) {
        newStart = extent - farGap - length;
    } else if (!nearEdge && designExtent > 0) {
        // Neither edge: the control's centre keeps its relative position.
        newStart = (2 * start + length) * extent / designExtent / 2 - length / 2;
    }
}

// The filter also serves as the marker that HasControlLayout looks for among the children, so it
// must stay a direct child of the container it watches.
class TControlLayout : public QObject {
  public:
    explicit TControlLayout(QWidget* parent) : QObject(parent) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) ArrangeControls(static_cast<QWidget*>(watched));
        // Returning false lets the container still process the event itself.
        return false;
    }
};

}  // namespace

QRect TControl::AnchoredBounds(const QSize& client) const {
    // Both members still have their default values when no bounds were ever recorded; the control
    // then stays where it is instead of being computed from nothing.
    if (designParent_.isEmpty() && design_.isNull()) return self_->geometry();
    int x = 0, width = 0, y = 0, height = 0;
    AnchorAxis(Anchors & akLeft, Anchors & akRight, design_.x(), design_.width(),
               designParent_.width(), client.width(), x, width);
    AnchorAxis(Anchors & akTop, Anchors & akBottom, design_.y(), design_.height(),
               designParent_.height(), client.height(), y, height);
    return QRect(x, y, width, height);
}

UnicodeString WithoutAccessKey(const UnicodeString& caption) {
    UnicodeString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == u'&' && i + 1 < caption.size()) ++i;
        shown += caption.at(i);
    }
    return shown;
}

TControl* AsControl(QObject* object) {
    // This casts across from the QObject base to the TControl base of the same object, and gives
    // null for a null object or a plain widget.
    return dynamic_cast<TControl*>(object);
}

bool HasControlLayout(const QWidget* parent) {
    for (QObject* child : parent->children()) {
        if (dynamic_cast<TControlLayout*>(child) != nullptr) return true;
    }
    return false;
}

void InstallControlLayout(QWidget* parent) {
    // The check makes repeated calls harmless: a second filter would arrange the container twice
    // on each resize.
    if (!HasControlLayout(parent))
        parent->installEventFilter(new TControlLayout(parent));  // owned by parent
}

void ArrangeControls(QWidget* parent) {
    std::vector<TControl*> aligned;
    std::vector<TControl*> anchored;
    // The children also include objects that are not controls, such as the layout filter itself;
    // they are skipped.
    for (QObject* child : parent->children()) {
        TControl* control = AsControl(child);
        if (control == nullptr) continue;
        (control->Align == alNone ? anchored : aligned).push_back(control);
    }
    // Edge-aligned controls keep their order along their edge.
    std::stable_sort(aligned.begin(), aligned.end(),
                     [](TControl* a, TControl* b) { return a->Widget()->y() < b->Widget()->y(); });
    // The area still free. In a 200 by 100 parent, a top control 20 high leaves 200 by 80, a left
    // one 50 wide then leaves 150 by 80, and the client control gets that at (50, 20).
    QRect rest(QPoint(0, 0), parent->size());
    // The order of the passes decides who owns the corners: top and bottom controls span the full
    // width, and left and right ones fit between them.
    for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (TControl* control : aligned) {
            if (control->Align != pass) continue;
            QWidget* w = control->Widget();
            QRect r;
            switch (pass) {
                case alTop:
                    r = QRect(rest.left(), rest.top(), rest.width(), w->height());
                    rest.setTop(rest.top() + w->height());
                    break;
                case alBottom:
                    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With
                    // rows 0 to 99 and a height of 20, the control starts at 80 and the rest ends
                    // at row 79.
                    r = QRect(rest.left(), rest.bottom() + 1 - w->height(), rest.width(),
                              w->height());
                    rest.setBottom(rest.bottom() - w->height());
                    break;
                case alLeft:
                    r = QRect(rest.left(), rest.top(), w->width(), rest.height());
                    rest.setLeft(rest.left() + w->width());
                    break;
                case alRight:
                    r = QRect(rest.right() + 1 - w->width(), rest.top(), w->width(), rest.height());
                    rest.setRight(rest.right() - w->width());
                    break;
                default:
                    // The rest is not reduced here, so several alClient controls share the same
                    // rectangle.
                    r = rest;
                    break;
            }
            // Edge controls larger than the parent leave a negative rest, which is cut to zero
            // before it reaches the widget.
            r.setWidth(std::max(0, r.width()));
            r.setHeight(std::max(0, r.height()));
            w->setGeometry(r);
        }
    }
    for (TControl* control : anchored) {
        control->Widget()->setGeometry(control->AnchoredBounds(parent->size()));
    }
    // A hidden container is told of its new size only when it is shown; its
    // controls are placed now, so that they stand right whether shown or not.
    for (TControl* control : aligned) ArrangeHidden(control->Widget());
    for (TControl* control : anchored) ArrangeHidden(control->Widget());
}

void ArrangeHidden(QWidget* container) {
    // ArrangeControls calls back here for its own children, so nested hidden containers are
    // arranged level by level. A visible container is left to its resize event.
    if (!container->isVisible() && HasControlLayout(container)) ArrangeControls(container);
}

namespace {

QStringList SetMembers(QString text) {
    // "[akLeft, akTop]" and "akLeft|akTop" both become the names akLeft and akTop. Empty parts are
    // dropped before trimming, so a part made only of spaces stays as an empty name, which
    // ParseAnchors rejects.
    text.remove(u'[').remove(u']').replace(u'|', u',');
    QStringList names = text.split(u',', Qt::SkipEmptyParts);
    for (QString& name : names) name = name.trimmed();
    return names;
}

}  // namespace

TAnchors ParseAnchors(const QString& text) {
    // Empty text or "[]" gives 0, which anchors the control to no edge.
    TAnchors anchors = 0;
    for (const QString& name : SetMembers(text)) {
        if (name == u"akLeft")
            anchors |= akLeft;
        else if (name == u"akTop")
            anchors |= akTop;
        else if (name == u"akRight")
            anchors |= akRight;
        else if (name == u"akBottom")
            anchors |= akBottom;
        else
            throw Exception(QStringLiteral("Invalid anchor: %1").arg(name));
    }
    return anchors;
}

TAlign ParseAlign(const QString& text) {
    static const std::pair<const char16_t*, TAlign> kNames[] = {
        {u"alNone", alNone}, {u"alTop", alTop},     {u"alBottom", alBottom},
        {u"alLeft", alLeft}, {u"alRight", alRight}, {u"alClient", alClient},
    };
    for (const auto& [name, align] : kNames) {
        if (text.trimmed() == QStringView(name)) return align;
    }
    throw Exception(QStringLiteral("Invalid alignment: %1").arg(text));
}
