#include "Fmain/Fmain.h"

#include <QAction>
#include <QKeySequence>

#include <initializer_list>

#include "CZelUnlockerCtrl/UnlockerTexts.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"

TMainForm* MainForm = nullptr;

namespace {

const UnicodeString kDateTimePattern = QString::fromLatin1(unlocker_texts::kDateTimePattern);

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
    if (!FileExists(DBLocationEdit->text())) {
        ApplyState(TWindowState::Closed);
        return;
    }
    try {
        UnlockerCtrl = std::make_unique<CZelUnlockerCtrl>(DBLocationEdit->text());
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
