// Controls of the platform stand-in: what every visual component of a form has
// in common (anchors, alignment in its parent, tab order, design-time bounds),
// and the layout that keeps those rules when a parent is resized.
//
// Every component is a Qt widget with the component's name as its object name,
// owned by its parent widget (and so destroyed with the form). GUI thread only.
#pragma once

#include <QRect>
#include <QSize>
#include <QVariant>
#include <QWidget>

#include <functional>

#include "vcl/SysUtils.h"

using TObject = QObject;
using TComponent = QObject;

// The edges of its parent a control keeps at a fixed distance.
enum TAnchorKind { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = int;  // a set of TAnchorKind

// Where a control is placed in its parent's client area, before anchors apply.
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// The event of a button press; Sender is the control that was pressed.
using TNotifyEvent = std::function<void(TObject* sender)>;

// What a form-resource reader may set on a component: a named value, as the
// resource spells it. Answers false for a name the component does not have.
class TResourceProperties {
  public:
    virtual ~TResourceProperties() = default;
    virtual bool SetResourceProperty(const QString& name, const QVariant& value) = 0;
    // Called once the component and all its children are read.
    virtual void Loaded() {}
};

// The common part of the visual components, mixed into each Qt widget class.
class TControl : public TResourceProperties {
  public:
    explicit TControl(QWidget* self) : self_(self) {}

    QWidget* Widget() const { return self_; }

    TAnchors Anchors = akLeft | akTop;
    TAlign Align = alNone;
    // Position among the windowed siblings when tabbing; -1 for controls that
    // take no part (labels, images).
    int TabOrder = -1;

    // Places the control and records its distances to the parent's edges, as
    // the parent is now, for the anchors to keep.
    void SetBounds(const QRect& bounds);
    // Records the distances for a parent of `parentClient` size (the size the
    // resource was laid out for) without moving the control.
    void SetDesignBounds(const QRect& bounds, const QSize& parentClient);

    // Geometry, anchors, alignment, tab order, enabled, visible, font, tool
    // tip, and the names assistive technology reads (accessibleName,
    // accessibleDescription).
    bool SetResourceProperty(const QString& name, const QVariant& value) override;

    // The bounds the anchors give for a parent client area of `client` size.
    QRect AnchoredBounds(const QSize& client) const;

  private:
    QWidget* self_;
    QRect design_;        // bounds when the distances were recorded
    QSize designParent_;  // the parent's client size then
};

// Lays out the children of `parent` that are controls: the aligned ones first
// (alTop and alBottom stacked at the edges in their order, alLeft and alRight in
// the rest, alClient filling what remains), then the anchored ones. Runs on
// every resize of `parent` once installed; install it once per container.
void InstallControlLayout(QWidget* parent);
bool HasControlLayout(const QWidget* parent);
void ArrangeControls(QWidget* parent);
// Arranges `container` now when it is hidden (and so gets no resize event
// until it is shown).
void ArrangeHidden(QWidget* container);

// The text a caption shows: an '&' marks the character after it as the
// access key (Alt with that key presses the control) and is not shown; "&&"
// shows one '&'.
UnicodeString WithoutAccessKey(const UnicodeString& caption);

// The control part of a widget, or null when it is no component.
TControl* AsControl(QObject* object);

// Parses "akLeft,akTop" (also with '|' or '[ ]') and "alTop"; throws Exception
// on an unknown name.
TAnchors ParseAnchors(const QString& text);
TAlign ParseAlign(const QString& text);
