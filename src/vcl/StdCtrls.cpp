#include "vcl/StdCtrls.h"

#include <QFontMetrics>

#include "vcl/Forms.h"

TLabel::TLabel(QWidget* parent) : QLabel(parent), TControl(this) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextFormat(Qt::PlainText);
}

bool TLabel::SetResourceProperty(const QString& name, const QVariant& value) {
    if (name == u"text") {
        setText(value.toString());
    } else if (name == u"wordWrap") {
        setWordWrap(value.toBool());
    } else if (name == u"alignment") {
        setAlignment(Qt::Alignment(value.toInt()));
    } else if (name == u"AutoSize") {
        AutoSize = value.toBool();
    } else if (name == u"buddy") {
        FocusControlName = value.toString();
    } else {
        return TControl::SetResourceProperty(name, value);
    }
    return true;
}

UnicodeString TLabel::Caption() const {
    return buddy() != nullptr || !FocusControlName.isEmpty() ? WithoutAccessKey(text()) : text();
}

void TLabel::AdjustBounds() {
    if (!AutoSize || wordWrap()) return;
    const QSize needed = QFontMetrics(font()).size(Qt::TextSingleLine, Caption());
    if (needed.width() > width() || needed.height() > height()) {
        resize(std::max(needed.width(), width()), std::max(needed.height(), height()));
    }
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent), TControl(this) {}

bool TEdit::SetResourceProperty(const QString& name, const QVariant& value) {
    if (name == u"text") {
        setText(value.toString());
        return true;
    }
    return TControl::SetResourceProperty(name, value);
}

TButton::TButton(QWidget* parent) : QPushButton(parent), TControl(this) {
    // Otherwise a button in a QDialog would be auto-default and could take the Enter key.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick) Application->HandleEvent([this] { OnClick(this); });
    });
}

bool TButton::SetResourceProperty(const QString& name, const QVariant& value) {
    if (name == u"text") {
        setText(value.toString());
        return true;
    }
    return TControl::SetResourceProperty(name, value);
}
