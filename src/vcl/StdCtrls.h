// Standard controls of the platform stand-in: label, single-line edit, button.
// Each is the Qt widget of its kind with the common control part mixed in; the
// form that holds it owns it. GUI thread only.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "vcl/Controls.h"

// A text that takes no input. Left and top aligned; AutoSize (the default) widens
// the label to its text when the text does not fit, never narrows it.
class TLabel : public QLabel, public TControl {
  public:
    explicit TLabel(QWidget* parent);

    bool AutoSize = true;

    // text, wordWrap, alignment, AutoSize and the common properties.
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

// A push button. OnClick runs when the button is pressed (by mouse, keyboard or
// click()); what it throws goes to the application's handling of event failures.
class TButton : public QPushButton, public TControl {
  public:
    explicit TButton(QWidget* parent);

    TNotifyEvent OnClick;

    bool SetResourceProperty(const QString& name, const QVariant& value) override;
};
