#include "Fmain/Fmain.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <initializer_list>

#include "CZelUnlockerCtrl/KeyFile.h"
#include "CZelUnlockerCtrl/UnlockerTexts.h"
#include "Fmain/WindowTexts.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"

TMainForm* MainForm = nullptr;

namespace {

const UnicodeString kDateTimePattern = QString::fromLatin1(unlocker_texts::kDateTimePattern);

// A failure's message, then on a line of its own the reason (when known).
UnicodeString WithReason(const UnicodeString& message, const UnicodeString& reason) {
    return reason.isEmpty() ? message : message + u'\n' + reason;
}

// A message of the key file reader as a sentence of a message box.
UnicodeString Sentence(UnicodeString text) {
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text + u'.';
}

// The narrowest window in which the path field and the captions stay usable.
constexpr int kMinimumWidth = 400;

// The list columns that show a time: the fourth ("Lock Created", "Login").
constexpr int kTimeColumn = 3;

// Orders times as times; a value that is no number comes first.
int CompareTimes(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(b) - std::isnan(a);
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Sorting of a list by the time of the records its rows point at, in the time
// column; the other columns sort as the view sorts texts.
template <typename Record>
void SortTimesAsTimes(TListView* view, TDateTime Record::*time) {
    view->OnCompare = [time](const TListItem& a, const TListItem& b, int column) {
        if (column != kTimeColumn) return TListView::CompareTexts(a, b, column);
        return CompareTimes(static_cast<const Record*>(a.Data())->*time,
                            static_cast<const Record*>(b.Data())->*time);
    };
}

TPublishedEvents PublishedEventsOf(TMainForm* form) {
    return {
        {QStringLiteral("SelectDBButtonClick"), Published(form, &TMainForm::SelectDBButtonClick)},
        {QStringLiteral("OpenDBButtonClick"), Published(form, &TMainForm::OpenDBButtonClick)},
        {QStringLiteral("RemovePersonLocksBtnClick"),
         Published(form, &TMainForm::RemovePersonLocksBtnClick)},
        {QStringLiteral("RemoveLoggedUsersBtnClick"),
         Published(form, &TMainForm::RemoveLoggedUsersBtnClick)},
        {QStringLiteral("ExitButtonClick"), Published(form, &TMainForm::ExitButtonClick)},
    };
}

// Adds an unticked row with an empty caption (the first column shows only the
// check box), the texts of the further columns, and the record it shows.
void AddRow(TListView* view, std::initializer_list<UnicodeString> subItems, void* record) {
    TListItem* listItem = view->Items->Add();
    listItem->SetCaption(UnicodeString());
    for (const UnicodeString& text : subItems) listItem->SubItems->Add(text);
    listItem->SetData(record);
}

// "Tick all" and "Untick all" in the list's context menu; Ctrl+A ticks all
// while the list has the focus. After a server crash there can be hundreds of
// stale rows to tick.
void AddTickActions(TListView* view) {
    auto* tickAll = new QAction(QStringLiteral("&Tick all"), view);
    tickAll->setShortcut(QKeySequence::SelectAll);
    tickAll->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(tickAll, &QAction::triggered, view,
                     [view] { view->Items->SetAllChecked(true); });
    auto* untickAll = new QAction(QStringLiteral("&Untick all"), view);
    QObject::connect(untickAll, &QAction::triggered, view,
                     [view] { view->Items->SetAllChecked(false); });
    view->addAction(tickAll);
    view->addAction(untickAll);
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
}

// "Refresh" in the list's context menu; the menu names F5, which the window
// binds once for both lists.
void AddRefreshAction(TListView* view, TMainForm* form) {
    auto* refresh = new QAction(QStringLiteral("&Refresh\tF5"), view);
    QObject::connect(refresh, &QAction::triggered, form, [form] { form->RefreshLists(); });
    auto* separator = new QAction(view);
    separator->setSeparator(true);
    view->addAction(separator);
    view->addAction(refresh);
}

// What assistive technology is told of a list: the page's caption as its
// name, the page's explanation as its description, for each tick cell whose
// row it removes, and for a blank cell that it is blank. Delete in the list
// presses `remove` when rows are ticked and it can be pressed.
template <typename Record>
void DescribeList(TListView* view, const TTabSheet* page, const TLabel* explanation,
                  TButton* remove, const char* tick, const char* tickOfComputer) {
    view->setAccessibleName(page->Caption());
    view->setAccessibleDescription(explanation->text() + u' ' +
                                   QString::fromLatin1(window_texts::kListHint));
    view->Items->SetColumnAccessibleName(0, QString::fromLatin1(window_texts::kTickColumn));
    view->OnAccessibleName = [tick, tickOfComputer](const TListItem& item, int column) {
        if (column != 0) {
            const UnicodeString text = item.SubItems->Strings(column - 1);
            return text.trimmed().isEmpty() ? QString::fromLatin1(window_texts::kBlankCell)
                                            : UnicodeString();
        }
        const auto* record = static_cast<const Record*>(item.Data());
        if (record == nullptr) return UnicodeString();
        if (record->PersonName.trimmed().isEmpty())
            return QString::fromLatin1(tickOfComputer).arg(record->ComputerID);
        return QString::fromLatin1(tick).arg(record->PersonName);
    };
    auto* removeKey = new QShortcut(QKeySequence::Delete, view);  // owned by the view
    removeKey->setContext(Qt::WidgetShortcut);
    QObject::connect(removeKey, &QShortcut::activated, view, [view, remove] {
        if (remove->isEnabled() && view->AnyChecked()) remove->click();
    });
}

// Pairs BeginUpdate with EndUpdate on every path, so a failure while rows are
// added leaves a view that is told of changes again.
class TItemsUpdate {
  public:
    explicit TItemsUpdate(TListItems* items) : items_(items) { items_->BeginUpdate(); }
    ~TItemsUpdate() { items_->EndUpdate(); }
    TItemsUpdate(const TItemsUpdate&) = delete;
    TItemsUpdate& operator=(const TItemsUpdate&) = delete;

  private:
    TListItems* items_;
};

// Copies of the records whose rows are ticked, top to bottom. Only the tick
// counts, not the highlight.
template <typename Record>
std::list<Record> TickedRecords(TListView* view) {
    std::list<Record> ticked;
    const int count = view->Items->Count();
    for (int index = 0; index < count; ++index) {
        TListItem* listItem = view->Items->Item(index);
        if (listItem->Checked()) ticked.push_back(*static_cast<const Record*>(listItem->Data()));
    }
    return ticked;
}

}  // namespace

TMainForm::TMainForm(TComponent* owner)
    : TForm(owner, QStringLiteral(":/Fmain/Fmain.ui"), PublishedEventsOf(this)),
      waits_(std::make_unique<TWindowWaits>(this, ExitButton)) {
    ApplyState(TWindowState::Closed);
    MainPageControl->SetActivePage(PersonTabSheet);
    AddTickActions(LocksListView);
    AddTickActions(UsersListView);
    AddRefreshAction(LocksListView, this);
    AddRefreshAction(UsersListView, this);
    auto* refresh = new QAction(this);
    refresh->setShortcut(QKeySequence::Refresh);  // F5
    refresh->setShortcutContext(Qt::WindowShortcut);
    connect(refresh, &QAction::triggered, this, [this] { RefreshLists(); });
    addAction(refresh);
    DescribeList<SPersonLock>(LocksListView, PersonTabSheet, Label2, RemovePersonLocksBtn,
                              window_texts::kTickLock, window_texts::kTickLockOfComputer);
    DescribeList<SLoggedUser>(UsersListView, UsersTabSheet, Label3, RemoveLoggedUsersBtn,
                              window_texts::kTickLogin, window_texts::kTickLoginOfComputer);
    // "..." has no letter to mark: the platform's key for choosing a file.
    SelectDBButton->setShortcut(QKeySequence::Open);
    SortTimesAsTimes(LocksListView, &SPersonLock::LockDateTime);
    SortTimesAsTimes(UsersListView, &SLoggedUser::Login);
    // Return in the path field presses "Open" (the field is disabled while open).
    connect(DBLocationEdit, &QLineEdit::returnPressed, OpenDBButton, &QPushButton::click);
    // No smaller than a window whose lists still show three rows each.
    // The lists follow the window's height one to one (anchored top and bottom).
    const int listSurplus = LocksListView->height() - LocksListView->MinimumHeightForRows(3);
    setMinimumSize(kMinimumWidth, height() - listSurplus);
}

TMainForm::~TMainForm() {
    UnlockerCtrl.reset();
    LoggedUserList.clear();
    PersonLockList.clear();
}

void TMainForm::ApplyState(TWindowState state) {
    struct TControls {
        bool LocationEnabled;     // DBLocationEdit and SelectDBButton
        const char* OpenCaption;  // OpenDBButton, its access key marked
        bool RemoveEnabled;       // RemovePersonLocksBtn and RemoveLoggedUsersBtn
    };
    // Indexed by TWindowState.
    static constexpr TControls kStates[] = {
        /* Closed */ {true, "&Open", false},
        /* Opening */ {false, "&Open", false},
        /* Loading */ {false, "&Close", false},
        /* Open */ {false, "&Close", true},
        /* OpenReadOnly */ {false, "&Close", false},
    };
    const TControls& controls = kStates[static_cast<int>(state)];
    DBLocationEdit->setEnabled(controls.LocationEnabled);
    SelectDBButton->setEnabled(controls.LocationEnabled);
    OpenDBButton->SetCaption(QString::fromLatin1(controls.OpenCaption));
    RemovePersonLocksBtn->setEnabled(controls.RemoveEnabled);
    RemoveLoggedUsersBtn->setEnabled(controls.RemoveEnabled);
}

void TMainForm::SelectDBButtonClick(TObject* /*sender*/) {
    // The dialog starts in the folder of the path typed, when there is one.
    const QFileInfo typed(DBLocationEdit->text());
    DBOpenDialog->InitialDir.clear();
    if (!DBLocationEdit->text().isEmpty()) {
        if (typed.isDir()) {
            DBOpenDialog->InitialDir = typed.absoluteFilePath();
        } else if (typed.absoluteDir().exists()) {
            DBOpenDialog->InitialDir = typed.absolutePath();
        }
    }
    if (DBOpenDialog->Execute()) DBLocationEdit->setText(DBOpenDialog->FileName);
}

void TMainForm::OpenDBButtonClick(TObject* /*sender*/) {
    // Opening and loading can wait for another workstation's lock.
    const TBusyCursor busy;
    const TWindowWaits::TScope waiting(*waits_, TWindowWaits::TWork::Reading);

    if (UnlockerCtrl) {  // close
        UnlockerCtrl.reset();
        LocksListView->Items->Clear();
        PersonLockList.clear();
        UsersListView->Items->Clear();
        LoggedUserList.clear();
        ApplyState(TWindowState::Closed);
        return;
    }

    // open; the engine would create a missing file, so only an existing one is
    // handed to the controller
    ApplyState(TWindowState::Opening);
    const UnicodeString path = DBLocationEdit->text();
    if (!FileExists(path)) {
        ApplyState(TWindowState::Closed);
        return;
    }
    // An encrypted database: its key first. A plain one is never asked for one.
    // A key typed or chosen in the dialog that does not open the database
    // brings the dialog back at once, saying so, until a key opens it or the
    // user cancels. (The dialog closes while a key is tried: the try may wait
    // for another program's lock, and the wait's note and Exit must then take
    // input, which a modal dialog would hold back.)
    const bool needsKey = CZelUnlockerCtrl::NeedsKey(path);
    UnicodeString note;  // why the key given last did not open the database
    for (;;) {
        std::unique_ptr<CSecretBytes> key;
        bool asked = false;
        if (needsKey) {
            key = KeyFor(path, note, asked);
            if (!key) {
                ApplyState(TWindowState::Closed);
                return;
            }
        }
        note.clear();
        const bool made = MakeController(path, key.get(), note);
        key.reset();  // wiped; the database layer keeps its own wiped copy
        if (made) break;
        if (note.isEmpty()) return;  // the failure has been shown
        KeyFileName.clear();         // the next open asks
        if (!asked) {                // the key file given at start
            ShowMessage(note);
            return;
        }
    }
    ApplyState(TWindowState::Loading);
    // The window is open from here on: should a refresh fail with something
    // other than Exception, the failure goes on to the application with the
    // window open all the same, as after a list that failed to load.
    struct TOpenWhenLoaded {
        TMainForm* Form;
        TWindowState State = TWindowState::Open;
        ~TOpenWhenLoaded() { Form->ApplyState(State); }
    } openWhenLoaded{this};
    RefreshPersonLocks();
    RefreshLoggedUsers();
    if (UnlockerCtrl && SaidReadOnly()) openWhenLoaded.State = TWindowState::OpenReadOnly;
}

bool TMainForm::SaidReadOnly() {
    UnicodeString reason;
    if (!UnlockerCtrl->IsReadOnly(reason)) return false;
    ShowMessage(WithReason(QString::fromLatin1(window_texts::kReadOnly), reason));
    return true;
}

std::unique_ptr<CSecretBytes> TMainForm::KeyFor(const UnicodeString& path, UnicodeString note,
                                                bool& asked) {
    asked = KeyFileName.isEmpty();
    UnicodeString error;
    if (!asked) {
        std::unique_ptr<CSecretBytes> key = KeyFromFile(KeyFileName, error);
        if (!key) {
            KeyFileName.clear();  // the next open asks
            ShowMessage(error);
        }
        return key;
    }
    TKeyDialogRequest request;
    request.Caption = QString::fromLatin1(unlocker_texts::kApplicationTitle);
    request.Prompt = QString::fromUtf8(window_texts::kKeyPrompt).arg(QFileInfo(path).fileName());
    for (;;) {
        request.Message = note;
        const TKeyDialogAnswer answer = ModalDialogs().AskKey(this, request);
        if (!answer.Given) return nullptr;
        if (answer.KeyFile.isEmpty()) {
            return std::make_unique<CSecretBytes>(answer.Key.Data(), answer.Key.Length());
        }
        std::unique_ptr<CSecretBytes> key = KeyFromFile(answer.KeyFile, error);
        if (key) return key;
        note = error;  // the dialog again, saying why
    }
}

std::unique_ptr<CSecretBytes> TMainForm::KeyFromFile(const UnicodeString& keyFile,
                                                     UnicodeString& error) {
    UnicodeString warning;
    std::unique_ptr<CSecretBytes> key = ReadKeyFile(keyFile, error, warning);
    if (!key) {
        error = Sentence(error);
    } else if (!warning.isEmpty()) {
        ShowMessage(Sentence(warning));  // the key is used all the same
    }
    return key;
}

bool TMainForm::MakeController(const UnicodeString& path, const CSecretBytes* key,
                               UnicodeString& wrongKey) {
    try {
        // Waits are watched from the open on: it reads the file already.
        UnlockerCtrl =
            key != nullptr
                ? std::make_unique<CZelUnlockerCtrl>(path, key->Data(), key->Length(), waits_.get())
                : std::make_unique<CZelUnlockerCtrl>(path, nullptr, 0, waits_.get());
    } catch (EDatabaseOpenFailed& failure) {
        ApplyState(TWindowState::Closed);
        ShowMessage(WithReason(failure.Message, failure.Reason));
        return false;
    } catch (Exception& exception) {
        ApplyState(TWindowState::Closed);
        ShowMessage(exception.Message);
        return false;
    } catch (...) {
        // Any other failure goes on to the application, with the window closed
        // and usable again.
        ApplyState(TWindowState::Closed);
        throw;
    }
    // The engine opens lazily: a wrong key would show only as two failed loads.
    if (key == nullptr || UnlockerCtrl->IsReadable()) return true;
    // Another program holding the file (or Cancel while waiting for it) says
    // nothing about the key.
    const bool busy = (UnlockerCtrl->LastFailureCode() & 0xff) == SQLITE_BUSY;
    const UnicodeString reason = UnlockerCtrl->LastFailureReason();
    UnlockerCtrl.reset();
    ApplyState(TWindowState::Closed);
    if (busy) {
        ShowMessage(WithReason(QString::fromLatin1(unlocker_texts::kOpenFailed) + path, reason));
        return false;
    }
    const UnicodeString note = KeyLineEndNote(*key);
    wrongKey = QString::fromLatin1(window_texts::kWrongKey);
    if (!note.isEmpty()) wrongKey += u' ' + Sentence(note);
    return false;
}

void TMainForm::UseKeyFile(const UnicodeString& path) {
    KeyFileName = path;
}

void TMainForm::OpenAtStart(const UnicodeString& path) {
    DBLocationEdit->setText(path);
    // A window shown a moment ago may not have its place on the screen yet;
    // the key dialog and the messages stand over it, so they wait for it.
    constexpr int kExposedPolls = 100;
    constexpr int kPollMilliseconds = 20;
    const QWindow* window = windowHandle();
    if (isVisible() && window != nullptr && !window->isExposed() && exposedPolls_ < kExposedPolls) {
        ++exposedPolls_;
        QTimer::singleShot(kPollMilliseconds, this, [this, path] { OpenAtStart(path); });
        return;
    }
    exposedPolls_ = 0;
    OpenDBButton->click();
}

void TMainForm::RefreshLists() {
    if (!UnlockerCtrl) return;
    const TBusyCursor busy;  // reading can wait for a lock
    const TWindowWaits::TScope waiting(*waits_, TWindowWaits::TWork::Reading);
    RefreshPersonLocks();
    RefreshLoggedUsers();
}

void TMainForm::RefreshPersonLocks() {
    LocksListView->Items->Clear();
    PersonLockList.clear();
    if (!UnlockerCtrl) return;
    if (!UnlockerCtrl->LoadPersonLocks(PersonLockList)) return;
    const TItemsUpdate update(LocksListView->Items);
    for (SPersonLock& lock : PersonLockList) {
        AddRow(
            LocksListView,
            {lock.PersonName, lock.ComputerID, FormatDateTime(kDateTimePattern, lock.LockDateTime)},
            &lock);
    }
}

void TMainForm::RefreshLoggedUsers() {
    UsersListView->Items->Clear();
    LoggedUserList.clear();
    if (!UnlockerCtrl) return;
    if (!UnlockerCtrl->LoadLoggedUsers(LoggedUserList)) return;
    const TItemsUpdate update(UsersListView->Items);
    for (SLoggedUser& user : LoggedUserList) {
        AddRow(UsersListView,
               {user.PersonName, user.ComputerID, FormatDateTime(kDateTimePattern, user.Login)},
               &user);
    }
}

void TMainForm::RemovePersonLocksBtnClick(TObject* /*sender*/) {
    const TBusyCursor busy;  // removing and reloading can wait for a lock
    const TWindowWaits::TScope waiting(*waits_, TWindowWaits::TWork::Removing);
    const SPersonLockList selectedLocks = TickedRecords<SPersonLock>(LocksListView);
    if (UnlockerCtrl && !UnlockerCtrl->RemoveLocks(selectedLocks)) {
        ShowMessage(WithReason(QString::fromLatin1(unlocker_texts::kRemoveLocksFailed),
                               UnlockerCtrl->LastFailureReason()));
    }
    RefreshPersonLocks();
}

void TMainForm::RemoveLoggedUsersBtnClick(TObject* /*sender*/) {
    const TBusyCursor busy;
    const TWindowWaits::TScope waiting(*waits_, TWindowWaits::TWork::Removing);
    const SLoggedUserList selectedUsers = TickedRecords<SLoggedUser>(UsersListView);
    if (UnlockerCtrl && !UnlockerCtrl->RemoveLoggedUsers(selectedUsers)) {
        ShowMessage(WithReason(QString::fromLatin1(unlocker_texts::kRemoveLoginsFailed),
                               UnlockerCtrl->LastFailureReason()));
    }
    RefreshLoggedUsers();
}

void TMainForm::ExitButtonClick(TObject* /*sender*/) {
    Close();
}
