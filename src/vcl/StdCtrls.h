// Standard controls of the platform stand-in: label, single-line edit, button.
// Each is the Qt widget of its kind with the common control part mixed in; the
// form that holds it owns it. GUI thread only.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "vcl/Controls.h"

// A text that takes no input. Left and top aligned; AutoSize (the default) widens
// the label to its text when the text does not fit, never narrows it. A label
// with a FocusControl names that control for assistive technology, and the
// access key of its text (an '&' before the letter) moves the focus there.
class TLabel : public QLabel, public TControl {
  public:
    explicit TLabel(QWidget* parent);

    bool AutoSize = true;
    // The name of the control the label is for, as the resource gives it
    // (the form reader finds it once every component is read).
    QString FocusControlName;

    // The text shown, without the access key's marker.
    UnicodeString Caption() const;

    // text, wordWrap, alignment, AutoSize, buddy (FocusControlName) and the
    // common properties.
    bool SetResourceProperty(const QString& name, const QVariant& value) override;
    void Loaded() override { AdjustBounds(); }

    // Applies AutoSize to the current text and font.
    void AdjustBounds();
};

// A single-line text box.
class TEdit : public QLineEdit, public TControl {
  public:
    explicit TEdit(QWidget* parent);
    bool SetResourceProperty(const QString& name, const QVariant& value) override;
};

// A push button. OnClick runs when the button is pressed (by mouse, keyboard,
// its access key or click()); what it throws goes to the application's
// handling of event failures.
class TButton : public QPushButton, public TControl {
  public:
    explicit TButton(QWidget* parent);

    TNotifyEvent OnClick;

    // The text shown, without the access key's marker ("&Open" shows "Open").
    UnicodeString Caption() const { return WithoutAccessKey(text()); }
    // `caption` may mark its access key with '&'.
    void SetCaption(const UnicodeString& caption) { setText(caption); }

    bool SetResourceProperty(const QString& name, const QVariant& value) override;
};
