#include "vcl/FormReader.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFont>
#include <QPixmap>
#include <QRect>

#include <cmath>
#include <functional>

#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/ModalDialogs.h"
#include "vcl/StdCtrls.h"

namespace {

// Marked noreturn because ReadValue ends with this call and has no value to return after it.
[[noreturn]] void Fail(const QString& resource, const QString& what) {
    throw Exception(QStringLiteral("Error reading form %1: %2").arg(resource, what));
}

// Designer's font sizes are points; the forms are laid out for 96 pixels per
// inch, so a size is turned into pixels the way the layout was measured.
QFont ReadFont(const QDomElement& element) {
    QFont font;
    const QString family = element.firstChildElement(QStringLiteral("family")).text();
    if (!family.isEmpty()) {
        // Without a family the default one stays. The style hint guides the choice of a substitute
        // when the named family is not installed.
        font.setFamilies({family});
        font.setStyleHint(QFont::SansSerif);
    }
    const QDomElement points = element.firstChildElement(QStringLiteral("pointsize"));
    // A size of 8 points gives 8 * 96 / 72 = 10.67, rounded to 11 pixels. Without a pointsize
    // element the default size is kept.
    if (!points.isNull())
        font.setPixelSize(static_cast<int>(std::lround(points.text().toDouble() * 96.0 / 72.0)));
    if (element.firstChildElement(QStringLiteral("bold")).text() == u"true") font.setBold(true);
    return font;
}

int ReadAlignment(const QString& text) {
    static const std::pair<const char16_t*, Qt::AlignmentFlag> kFlags[] = {
        {u"Qt::AlignLeft", Qt::AlignLeft},       {u"Qt::AlignLeading", Qt::AlignLeading},
        {u"Qt::AlignRight", Qt::AlignRight},     {u"Qt::AlignTrailing", Qt::AlignTrailing},
        {u"Qt::AlignHCenter", Qt::AlignHCenter}, {u"Qt::AlignJustify", Qt::AlignJustify},
        {u"Qt::AlignTop", Qt::AlignTop},         {u"Qt::AlignBottom", Qt::AlignBottom},
        {u"Qt::AlignVCenter", Qt::AlignVCenter}, {u"Qt::AlignCenter", Qt::AlignCenter},
    };
    // "Qt::AlignRight|Qt::AlignVCenter" is split at the bar and its two flags are combined; empty
    // text gives 0.
    int flags = 0;
    for (const QString& part : text.split(u'|', Qt::SkipEmptyParts)) {
        bool known = false;
        for (const auto& [name, flag] : kFlags) {
            if (part.trimmed() == QStringView(name)) {
                flags |= flag;
                known = true;
            }
        }
        if (!known) throw Exception(QStringLiteral("Invalid alignment: %1").arg(part));
    }
    return flags;
}

// The value of a <property> or <attribute> element.
QVariant ReadValue(const QString& resource, const QDomElement& property) {
    // The tag of the first child element tells the type of the value. A property without a child
    // has an empty kind and falls through to the failure at the end.
    const QDomElement value = property.firstChildElement();
    const QString kind = value.tagName();
    if (kind == u"string" || kind == u"enum" || kind == u"cstring") return value.text();
    if (kind == u"bool") return value.text() == u"true";
    // Text that is not a number reads as 0, and so does a missing field of a rectangle below.
    if (kind == u"number") return value.text().toInt();
    if (kind == u"set") return ReadAlignment(value.text());
    if (kind == u"font") return QVariant::fromValue(ReadFont(value));
    if (kind == u"rect") {
        auto field = [&](const char* name) {
            return value.firstChildElement(QString::fromLatin1(name)).text().toInt();
        };
        return QRect(field("x"), field("y"), field("width"), field("height"));
    }
    if (kind == u"pixmap") {
        // The text is the path of the picture, loaded at once, so a missing file stops the reading
        // here and not when the form is shown.
        const QPixmap picture(value.text().trimmed());
        if (picture.isNull()) Fail(resource, QStringLiteral("no picture %1").arg(value.text()));
        return QVariant::fromValue(picture);
    }
    Fail(resource, QStringLiteral("property %1 has a value of unknown kind %2")
                       .arg(property.attribute(QStringLiteral("name")), kind));
}

// The components a resource may name, by class.
QObject* CreateComponent(const QString& kind, QWidget* parent) {
    // The parent is passed to the constructor, so a component belongs to the form's tree from the
    // start and is destroyed with it even if reading fails later. A class added here must also
    // implement TResourceProperties, because ReadChildren uses that part without a check.
    static const std::pair<const char16_t*, std::function<QObject*(QWidget*)>> kKinds[] = {
        {u"TPanel", [](QWidget* p) { return new TPanel(p); }},
        {u"TLabel", [](QWidget* p) { return new TLabel(p); }},
        {u"TEdit", [](QWidget* p) { return new TEdit(p); }},
        {u"TButton", [](QWidget* p) { return new TButton(p); }},
        {u"TImage", [](QWidget* p) { return new TImage(p); }},
        {u"TPageControl", [](QWidget* p) { return new TPageControl(p); }},
        {u"TTabSheet", [](QWidget* p) { return new TTabSheet(p); }},
        {u"TListView", [](QWidget* p) { return new TListView(p); }},
        {u"TOpenDialog", [](QWidget* p) { return new TOpenDialog(p); }},
    };
    for (const auto& [name, create] : kKinds) {
        if (kind == QStringView(name)) return create(parent);  // owned by parent
    }
    return nullptr;
}

class TReader {
  public:
    TReader(TForm* form, QString resource) : form_(form), resource_(std::move(resource)) {}

    void Read(const TPublishedEvents& events) {
        QFile file(resource_);
        if (!file.open(QIODevice::ReadOnly)) Fail(resource_, file.errorString());
        QDomDocument document;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        const QDomDocument::ParseResult parsed = document.setContent(&file);
        if (!parsed) {
            Fail(resource_,
                 QStringLiteral("line %1: %2").arg(parsed.errorLine).arg(parsed.errorMessage));
        }
#else
        QString error;
        int line = 0;
        if (!document.setContent(&file, &error, &line)) {
            Fail(resource_, QStringLiteral("line %1: %2").arg(line).arg(error));
        }
#endif
        const QDomElement root =
            document.documentElement().firstChildElement(QStringLiteral("widget"));
        if (root.isNull()) Fail(resource_, QStringLiteral("no form"));
        form_->setObjectName(root.attribute(QStringLiteral("name")));
        ReadProperties(root, form_);
        ReadChildren(root, form_);
        FindFocusControls();
        BindConnections(document.documentElement().firstChildElement(QStringLiteral("connections")),
                        events);
    }

  private:
    void ReadProperties(const QDomElement& element, TResourceProperties* target) {
        // Properties are applied in document order, so a later one can override the effect of an
        // earlier one. Both tags are treated alike, and other elements such as nested widgets are
        // passed over.
        for (QDomElement p = element.firstChildElement(); !p.isNull(); p = p.nextSiblingElement()) {
            if (p.tagName() != u"property" && p.tagName() != u"attribute") continue;
            const QString name = p.attribute(QStringLiteral("name"));
            // The value is converted before the name is tried, so a value of unknown kind is
            // reported even when the name is unknown too.
            if (!target->SetResourceProperty(name, ReadValue(resource_, p))) {
                Fail(resource_, QStringLiteral("%1 has no property %2")
                                    .arg(element.attribute(QStringLiteral("name")), name));
            }
        }
    }

    void ReadColumns(const QDomElement& element, TListView* view) {
        for (QDomElement c = element.firstChildElement(QStringLiteral("column")); !c.isNull();
             c = c.nextSiblingElement(QStringLiteral("column"))) {
            QString caption;
            // A column that gives no width gets 50, and one without text an empty caption.
            int width = 50;
            for (QDomElement p = c.firstChildElement(QStringLiteral("property")); !p.isNull();
                 p = p.nextSiblingElement(QStringLiteral("property"))) {
                const QString name = p.attribute(QStringLiteral("name"));
                if (name == u"text")
                    caption = ReadValue(resource_, p).toString();
                else if (name == u"width")
                    width = ReadValue(resource_, p).toInt();
                else
                    Fail(resource_, QStringLiteral("a column has no property %1").arg(name));
            }
            view->AddColumn(caption, width);
        }
    }

    // Creates the components below one element. For each, the order is: name, properties, page or
    // columns, children, Loaded, design bounds. Its own geometry is thus set before its children
    // measure against it, and Loaded runs when the whole subtree exists.
    void ReadChildren(const QDomElement& element, QWidget* parent) {
        bool holdsControls = false;
        for (QDomElement child = element.firstChildElement(QStringLiteral("widget"));
             !child.isNull(); child = child.nextSiblingElement(QStringLiteral("widget"))) {
            const QString kind = child.attribute(QStringLiteral("class"));
            const QString name = child.attribute(QStringLiteral("name"));
            QObject* component = CreateComponent(kind, parent);
            if (component == nullptr)
                Fail(resource_, QStringLiteral("unknown class %1 of %2").arg(kind, name));
            component->setObjectName(name);
            auto* properties = dynamic_cast<TResourceProperties*>(component);
            ReadProperties(child, properties);
            // A page must be handed to its page control explicitly; being its child widget is not
            // enough, and under another parent it is an error.
            if (auto* page = dynamic_cast<TTabSheet*>(component)) {
                auto* pages = dynamic_cast<TPageControl*>(parent);
                if (pages == nullptr)
                    Fail(resource_, QStringLiteral("page %1 outside a page control").arg(name));
                pages->AddPage(page);
            }
            if (auto* view = dynamic_cast<TListView*>(component)) ReadColumns(child, view);
            TControl* control = AsControl(component);
            // A component without a control part gets no design bounds, and widgets nested in it
            // are not read.
            if (control != nullptr) {
                ReadChildren(child, control->Widget());
                // Pages do not count, so a parent that holds nothing but pages gets no control
                // layout.
                holdsControls = holdsControls || dynamic_cast<TTabSheet*>(component) == nullptr;
            }
            // Design bounds are taken after this call, so that they include a size changed by the
            // properties or by Loaded.
            properties->Loaded();
            if (control != nullptr)
                control->SetDesignBounds(control->Widget()->geometry(), parent->size());
        }
        // Installed only when all children have their design bounds, so no resize during the
        // reading can arrange half-read controls. Nothing is arranged yet; that comes with the
        // next resize.
        if (holdsControls) InstallControlLayout(parent);
    }

    // Each label's FocusControl, among the form's components.
    void FindFocusControls() {
        for (QObject* child : form_->findChildren<QObject*>()) {
            auto* label = dynamic_cast<TLabel*>(child);
            if (label == nullptr || label->FocusControlName.isEmpty()) continue;
            auto* control = form_->findChild<QWidget*>(label->FocusControlName);
            if (control == nullptr || AsControl(control) == nullptr) {
                Fail(resource_, QStringLiteral("%1 names no control %2")
                                    .arg(label->objectName(), label->FocusControlName));
            }
            label->setBuddy(control);
        }
    }

    void BindConnections(const QDomElement& connections, const TPublishedEvents& events) {
        for (QDomElement c = connections.firstChildElement(QStringLiteral("connection"));
             !c.isNull(); c = c.nextSiblingElement(QStringLiteral("connection"))) {
            const QString sender = c.firstChildElement(QStringLiteral("sender")).text();
            const QString signal = c.firstChildElement(QStringLiteral("signal")).text();
            QString slot = c.firstChildElement(QStringLiteral("slot")).text();
            slot.chop(slot.endsWith(QStringLiteral("()")) ? 2 : 0);
            auto* button = FindChildOfKind<TButton>(form_, sender);
            if (button == nullptr || signal != u"clicked()") {
                Fail(resource_, QStringLiteral("cannot bind %1 of %2").arg(signal, sender));
            }
            const auto handler = events.find(slot);
            if (handler == events.end()) {
                Fail(resource_, QStringLiteral("the form publishes no handler %1").arg(slot));
            }
            button->OnClick = handler->second;
        }
    }

    TForm* form_;
    QString resource_;
};

}  // namespace

void ReadFormResource(TForm* form, const QString& resource, const TPublishedEvents& events) {
    // The reader lives only for this call. If it throws, the form keeps the components made so far
    // until it is destroyed.
    TReader(form, resource).Read(events);
}
