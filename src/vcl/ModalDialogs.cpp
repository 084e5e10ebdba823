#include "vcl/ModalDialogs.h"

#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace {

// A name pattern of the filter in this platform's terms: "*.*" means every file.
QString PlatformPattern(const QString& pattern) {
    return pattern == u"*.*" ? QStringLiteral("*") : pattern;
}

// The ordinary pointer over a dialog shown while a busy cursor is in force, so
// the user sees that the box takes input.
class TPointerForDialog {
  public:
    TPointerForDialog() : busy_(QGuiApplication::overrideCursor() != nullptr) {
        if (busy_) QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~TPointerForDialog() {
        if (busy_) QGuiApplication::restoreOverrideCursor();
    }
    TPointerForDialog(const TPointerForDialog&) = delete;
    TPointerForDialog& operator=(const TPointerForDialog&) = delete;

  private:
    bool busy_;
};

class TQtDialogs : public TModalDialogs {
  public:
    void MessageBox(QWidget* parent, const TMessageBoxRequest& request) override {
        const TPointerForDialog pointer;
        QMessageBox box(
            request.Icon == TMessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
            request.Caption, request.Text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }

    std::optional<UnicodeString> OpenFile(QWidget* parent,
                                          const TOpenDialogRequest& request) override {
        const TPointerForDialog pointer;
        QFileDialog dialog(parent, request.Title, request.InitialDir);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // Qt shows the parenthesised patterns after the text; hiding them keeps
        // each entry's own text, which may already name its patterns.
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        QStringList filters;
        for (const TFileFilter& filter : request.Filters) {
            QStringList patterns;
            for (const QString& pattern : filter.Patterns) patterns << PlatformPattern(pattern);
            filters << QStringLiteral("%1 (%2)").arg(filter.Text, patterns.join(u' '));
        }
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            const int index = std::clamp(request.FilterIndex, 1, static_cast<int>(filters.size()));
            dialog.selectNameFilter(filters.at(index - 1));
        }
        if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }
};

TQtDialogs QtDialogs;
TModalDialogs* CurrentDialogs = &QtDialogs;

}  // namespace

TModalDialogs& ModalDialogs() {
    return *CurrentDialogs;
}

TModalDialogs* SetModalDialogs(TModalDialogs* dialogs) {
    return std::exchange(CurrentDialogs, dialogs != nullptr ? dialogs : &QtDialogs);
}

// ---- TDialogRecorder -------------------------------------------------------

TDialogRecorder::TDialogRecorder() : previous_(SetModalDialogs(this)) {}

TDialogRecorder::~TDialogRecorder() {
    SetModalDialogs(previous_);
}

void TDialogRecorder::MessageBox(QWidget* parent, const TMessageBoxRequest& request) {
    boxes_.push_back(request);
    parents_.push_back(parent);
    const QCursor* cursor = QGuiApplication::overrideCursor();
    cursors_.push_back(cursor != nullptr ? static_cast<int>(cursor->shape()) : -1);
}

std::optional<UnicodeString> TDialogRecorder::OpenFile(QWidget*,
                                                       const TOpenDialogRequest& request) {
    fileDialogs_.push_back(request);
    if (answers_.empty()) return std::nullopt;
    const Answer answer = answers_.front();
    answers_.pop_front();
    if (!answer.Chosen) return std::nullopt;
    return answer.Path;
}

QStringList TDialogRecorder::Texts() const {
    QStringList texts;
    for (const TMessageBoxRequest& box : boxes_) texts << box.Text;
    return texts;
}

void TDialogRecorder::Clear() {
    boxes_.clear();
    parents_.clear();
    cursors_.clear();
    fileDialogs_.clear();
}

// ---- TOpenDialog -----------------------------------------------------------

QList<TFileFilter> ParseFileFilter(const UnicodeString& filter) {
    const QStringList parts = filter.split(u'|');
    QList<TFileFilter> filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts.at(i + 1).split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) pattern = pattern.trimmed();
        filters.append({parts.at(i), patterns});
    }
    return filters;
}

TOpenDialog::TOpenDialog(QObject* owner) : QObject(owner) {}

bool TOpenDialog::Execute() {
    TOpenDialogRequest request;
    request.Title = Title;
    request.Filters = ParseFileFilter(Filter);
    request.FilterIndex = FilterIndex;
    request.InitialDir = InitialDir;
    request.FileName = FileName;
    QWidget* parent = qobject_cast<QWidget*>(this->parent());
    const std::optional<UnicodeString> chosen = ModalDialogs().OpenFile(parent, request);
    if (!chosen) return false;
    FileName = QFileInfo(*chosen).absoluteFilePath();
    return true;
}

bool TOpenDialog::SetResourceProperty(const QString& name, const QVariant& value) {
    if (name == u"Filter")
        Filter = value.toString();
    else if (name == u"FilterIndex")
        FilterIndex = value.toInt();
    else if (name == u"InitialDir")
        InitialDir = value.toString();
    else if (name == u"Title")
        Title = value.toString();
    else
        return false;
    return true;
}
