#include "Fmain/Fmain.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>

#include <cmath>
#include <initializer_list>

#include "CZelUnlockerCtrl/KeyFile.h"
#include "CZelUnlockerCtrl/UnlockerTexts.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"

TMainForm* MainForm = nullptr;

namespace {

const UnicodeString kDateTimePattern = QString::fromLatin1(unlocker_texts::kDateTimePattern);

// The window's own texts around encrypted databases.
constexpr char kKeyPrompt[] =
    "\"%1\" is encrypted. Type its key, or choose the file that holds it with \"Key file\u2026\".";
constexpr char kWrongKey[] = "The key does not open this database.";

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
    auto* tickAll = new QAction(QStringLiteral("Tick all"), view);
    tickAll->setShortcut(QKeySequence::SelectAll);
    tickAll->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(tickAll, &QAction::triggered, view,
                     [view] { view->Items->SetAllChecked(true); });
    auto* untickAll = new QAction(QStringLiteral("Untick all"), view);
    QObject::connect(untickAll, &QAction::triggered, view,
                     [view] { view->Items->SetAllChecked(false); });
    view->addAction(tickAll);
    view->addAction(untickAll);
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
}

// "Refresh" in the list's context menu; the menu names F5, which the window
// binds once for both lists.
void AddRefreshAction(TListView* view, TMainForm* form) {
    auto* refresh = new QAction(QStringLiteral("Refresh\tF5"), view);
    QObject::connect(refresh, &QAction::triggered, form, [form] { form->RefreshLists(); });
    auto* separator = new QAction(view);
    separator->setSeparator(true);
    view->addAction(separator);
    view->addAction(refresh);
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
    for (int index = 0; index < view->Items->Count(); ++index) {
        TListItem* listItem = view->Items->Item(index);
        if (listItem->Checked()) ticked.push_back(*static_cast<const Record*>(listItem->Data()));
    }
    return ticked;
}

}  // namespace

TMainForm::TMainForm(TComponent* owner)
    : TForm(owner, QStringLiteral(":/Fmain/Fmain.ui"), PublishedEventsOf(this)) {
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
        const char* OpenCaption;  // OpenDBButton
        bool RemoveEnabled;       // RemovePersonLocksBtn and RemoveLoggedUsersBtn
    };
    // Indexed by TWindowState.
    static constexpr TControls kStates[] = {
        /* Closed */ {true, "Open", false},
        /* Opening */ {false, "Open", false},
        /* Loading */ {false, "Close", false},
        /* Open */ {false, "Close", true},
    };
    const TControls& controls = kStates[static_cast<int>(state)];
    DBLocationEdit->setEnabled(controls.LocationEnabled);
    SelectDBButton->setEnabled(controls.LocationEnabled);
    OpenDBButton->setText(QString::fromLatin1(controls.OpenCaption));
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
    std::unique_ptr<CSecretBytes> key;
    if (CZelUnlockerCtrl::NeedsKey(path)) {
        key = KeyFor(path);
        if (!key) {
            ApplyState(TWindowState::Closed);
            return;
        }
    }
    MakeController(path, key.get());
    key.reset();  // wiped; the database layer keeps its own wiped copy
    if (!UnlockerCtrl) return;
    ApplyState(TWindowState::Loading);
    // The window is open from here on: should a refresh fail with something
    // other than Exception, the failure goes on to the application with the
    // window open all the same, as after a list that failed to load.
    struct TOpenWhenLoaded {
        TMainForm* Form;
        ~TOpenWhenLoaded() { Form->ApplyState(TWindowState::Open); }
    } openWhenLoaded{this};
    RefreshPersonLocks();
    RefreshLoggedUsers();
}

std::unique_ptr<CSecretBytes> TMainForm::KeyFor(const UnicodeString& path) {
    UnicodeString keyFile = KeyFileName;
    if (keyFile.isEmpty()) {
        TKeyDialogRequest request;
        request.Caption = QString::fromLatin1(unlocker_texts::kApplicationTitle);
        request.Prompt = QString::fromUtf8(kKeyPrompt).arg(QFileInfo(path).fileName());
        const TKeyDialogAnswer answer = ModalDialogs().AskKey(this, request);
        if (!answer.Given) return nullptr;
        if (answer.KeyFile.isEmpty()) {
            return std::make_unique<CSecretBytes>(answer.Key.Data(), answer.Key.Length());
        }
        keyFile = answer.KeyFile;
    }
    UnicodeString error;
    UnicodeString warning;
    std::unique_ptr<CSecretBytes> key = ReadKeyFile(keyFile, error, warning);
    if (!key) {
        KeyFileName.clear();  // the next open asks
        ShowMessage(Sentence(error));
    } else if (!warning.isEmpty()) {
        ShowMessage(Sentence(warning));  // the key is used all the same
    }
    return key;
}

void TMainForm::MakeController(const UnicodeString& path, const CSecretBytes* key) {
    try {
        UnlockerCtrl = key != nullptr
                           ? std::make_unique<CZelUnlockerCtrl>(path, key->Data(), key->Length())
                           : std::make_unique<CZelUnlockerCtrl>(path);
    } catch (Exception& exception) {
        ApplyState(TWindowState::Closed);
        ShowMessage(exception.Message);
        return;
    } catch (...) {
        // Any other failure goes on to the application, with the window closed
        // and usable again.
        ApplyState(TWindowState::Closed);
        throw;
    }
    // The engine opens lazily: a wrong key would show only as two failed loads.
    if (key != nullptr && !UnlockerCtrl->IsReadable()) {
        UnlockerCtrl.reset();
        KeyFileName.clear();  // the next open asks
        ApplyState(TWindowState::Closed);
        const UnicodeString note = KeyLineEndNote(*key);
        ShowMessage(note.isEmpty() ? QString::fromLatin1(kWrongKey)
                                   : QString::fromLatin1(kWrongKey) + " " + Sentence(note));
    }
}

void TMainForm::UseKeyFile(const UnicodeString& path) {
    KeyFileName = path;
}

void TMainForm::OpenAtStart(const UnicodeString& path) {
    DBLocationEdit->setText(path);
    OpenDBButton->click();
}

void TMainForm::RefreshLists() {
    if (!UnlockerCtrl) return;
    const TBusyCursor busy;  // reading can wait for a lock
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
    const SPersonLockList selectedLocks = TickedRecords<SPersonLock>(LocksListView);
    if (UnlockerCtrl && !UnlockerCtrl->RemoveLocks(selectedLocks)) {
        ShowMessage(QString::fromLatin1(unlocker_texts::kRemoveLocksFailed));
    }
    RefreshPersonLocks();
}

void TMainForm::RemoveLoggedUsersBtnClick(TObject* /*sender*/) {
    const TBusyCursor busy;
    const SLoggedUserList selectedUsers = TickedRecords<SLoggedUser>(UsersListView);
    if (UnlockerCtrl && !UnlockerCtrl->RemoveLoggedUsers(selectedUsers)) {
        ShowMessage(QString::fromLatin1(unlocker_texts::kRemoveLoginsFailed));
    }
    RefreshLoggedUsers();
}

void TMainForm::ExitButtonClick(TObject* /*sender*/) {
    Close();
}
