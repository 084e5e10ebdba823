// Modal dialogs of the platform stand-in, behind one seam: every message box,
// file dialog and key prompt of the program goes through ModalDialogs(), which shows Qt's
// dialogs unless a test has put its own in place (TDialogRecorder), so an
// offscreen test never blocks. GUI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/SecretBytes.h"
#include "vcl/SysUtils.h"

class QWidget;

enum class TMessageIcon { None, Error };

// A modal box with a text and a single OK button.
struct TMessageBoxRequest {
    UnicodeString Caption;
    UnicodeString Text;
    TMessageIcon Icon = TMessageIcon::None;
};

// One entry of a file dialog's filter: the text shown and the name patterns.
struct TFileFilter {
    UnicodeString Text;
    QStringList Patterns;
};

// A modal dialog that lets the user choose one existing file.
struct TOpenDialogRequest {
    UnicodeString Title;         // empty: the platform's
    QList<TFileFilter> Filters;  // in the order shown
    int FilterIndex = 1;         // the entry selected when the dialog opens, from 1
    UnicodeString InitialDir;    // empty: the current folder
    UnicodeString FileName;      // proposed name
};

// A modal dialog that asks for the key of an encrypted file: a masked key field,
// a "Key file…" choice, OK and Cancel.
struct TKeyDialogRequest {
    UnicodeString Caption;
    UnicodeString Prompt;
    UnicodeString Message;  // why the key given last did not serve; empty: none
};

// What the key dialog answers: nothing (cancelled), the typed key as its UTF-8
// bytes, or the file chosen to hold the key (read by the caller).
struct TKeyDialogAnswer {
    bool Given = false;     // false: the user cancelled
    SecretBytes Key;        // the typed key, when KeyFile is empty
    UnicodeString KeyFile;  // the chosen key file's full path, or empty
};

// Every dialog opens centred over the window of `parent` (over the window
// that window belongs to while it is hidden), or over the screen without one,
// and inside the screen's available area.
class TModalDialogs {
  public:
    virtual ~TModalDialogs() = default;
    // Shows the box and returns when the user has dismissed it.
    virtual void MessageBox(QWidget* parent, const TMessageBoxRequest& request) = 0;
    // The chosen file's full path, or nothing when the user cancelled.
    virtual std::optional<UnicodeString> OpenFile(QWidget* parent,
                                                  const TOpenDialogRequest& request) = 0;
    // The key the user gives. The typed text is cleared from the dialog before
    // it answers.
    virtual TKeyDialogAnswer AskKey(QWidget* parent, const TKeyDialogRequest& request) = 0;
};

// The dialogs in use.
TModalDialogs& ModalDialogs();
// Puts `dialogs` in place (null: Qt's again) and answers the one it replaces.
// The caller keeps ownership.
TModalDialogs* SetModalDialogs(TModalDialogs* dialogs);

// For tests: while it lives, records every message box instead of showing it and
// answers file dialogs and key dialogs from queues (an empty queue answers
// "cancelled").
class TDialogRecorder : public TModalDialogs {
  public:
    TDialogRecorder();
    ~TDialogRecorder() override;
    TDialogRecorder(const TDialogRecorder&) = delete;
    TDialogRecorder& operator=(const TDialogRecorder&) = delete;

    void MessageBox(QWidget* parent, const TMessageBoxRequest& request) override;
    std::optional<UnicodeString> OpenFile(QWidget* parent,
                                          const TOpenDialogRequest& request) override;
    TKeyDialogAnswer AskKey(QWidget* parent, const TKeyDialogRequest& request) override;

    // What the next file dialog answers: `path`, or cancelled.
    void AnswerOpenFile(const UnicodeString& path) { answers_.push_back({true, path}); }
    void CancelOpenFile() { answers_.push_back({false, {}}); }
    // What the next key dialog answers: a typed key, a key file, or cancelled.
    void AnswerKey(const std::string& key) { keyAnswers_.push_back({true, key, {}}); }
    void AnswerKeyFile(const UnicodeString& path) { keyAnswers_.push_back({true, {}, path}); }
    void CancelKey() { keyAnswers_.push_back({false, {}, {}}); }
    const std::vector<TKeyDialogRequest>& KeyDialogs() const { return keyDialogs_; }

    const std::vector<TMessageBoxRequest>& Boxes() const { return boxes_; }
    // For each box, in order: the parent it was given, and the shape of the
    // application's override cursor while it was shown (-1: none).
    const std::vector<QWidget*>& Parents() const { return parents_; }
    const std::vector<int>& Cursors() const { return cursors_; }
    QStringList Texts() const;  // the texts of the boxes, in order
    const std::vector<TOpenDialogRequest>& FileDialogs() const { return fileDialogs_; }
    void Clear();

  private:
    TModalDialogs* previous_;
    std::vector<TMessageBoxRequest> boxes_;
    std::vector<QWidget*> parents_;
    std::vector<int> cursors_;
    std::vector<TOpenDialogRequest> fileDialogs_;
    std::vector<TKeyDialogRequest> keyDialogs_;
    struct Answer {
        bool Chosen;
        UnicodeString Path;
    };
    std::deque<Answer> answers_;
    struct KeyAnswer {
        bool Given;
        std::string Key;
        UnicodeString KeyFile;
    };
    std::deque<KeyAnswer> keyAnswers_;
};

// The platform's file-open dialog as a component of a form.
class TOpenDialog : public QObject, public TResourceProperties {
  public:
    explicit TOpenDialog(QObject* owner);

    // "text|pattern|text|pattern...", patterns of one entry separated by ';'.
    UnicodeString Filter;
    int FilterIndex = 1;
    UnicodeString InitialDir;
    UnicodeString Title;
    // After Execute answered true: the chosen file's full path.
    UnicodeString FileName;

    // Runs the dialog modally; true when the user chose a file.
    bool Execute();

    // Filter, FilterIndex, InitialDir, Title; false for any other name.
    bool SetResourceProperty(const QString& name, const QVariant& value) override;
};

// Moves `dialog`, a top-level window of its full size, so that it stands
// centred over the window of `over` and inside that screen's available area;
// over the screen's centre when `over` is null. Dialogs of the program's own
// call it as they are shown.
void CentreDialog(QWidget* dialog, QWidget* over);

// Splits a filter of the "text|pattern|..." form into its entries. A trailing
// text without a pattern is dropped.
QList<TFileFilter> ParseFileFilter(const UnicodeString& filter);
