// The main window of ZEL Tarvo Unlocker: the user names a product database,
// opens it, sees its person locks and logins in two lists, ticks rows and
// removes them.
//
// The window owns at most one controller, which exists exactly while a database
// is open (the open state), and the two record lists that its list views show;
// each list row points at the record it shows. The layout and the handler
// bindings come from the form resource Fmain.ui. GUI thread only.
#pragma once

#include <memory>

#include "CZelUnlockerCtrl/CZelUnlockerCtrl.h"
#include "CZelUnlockerCtrl/ZelRecords.h"
#include "Fmain/WindowWaits.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/ModalDialogs.h"
#include "vcl/StdCtrls.h"

class TMainForm : public TForm {
  public:  // published: the components of the form resource, bound by name
    TPageControl* MainPageControl = Component<TPageControl>("MainPageControl");
    TTabSheet* PersonTabSheet = Component<TTabSheet>("PersonTabSheet");
    TPanel* BottomPanel = Component<TPanel>("BottomPanel");
    TTabSheet* UsersTabSheet = Component<TTabSheet>("UsersTabSheet");
    TButton* ExitButton = Component<TButton>("ExitButton");
    TListView* LocksListView = Component<TListView>("LocksListView");
    TButton* RemovePersonLocksBtn = Component<TButton>("RemovePersonLocksBtn");
    TPanel* TopPanel = Component<TPanel>("TopPanel");
    TEdit* DBLocationEdit = Component<TEdit>("DBLocationEdit");
    TLabel* Label1 = Component<TLabel>("Label1");
    TButton* SelectDBButton = Component<TButton>("SelectDBButton");
    TPanel* Panel1 = Component<TPanel>("Panel1");
    TOpenDialog* DBOpenDialog = Component<TOpenDialog>("DBOpenDialog");
    TButton* OpenDBButton = Component<TButton>("OpenDBButton");
    TLabel* Label2 = Component<TLabel>("Label2");
    TLabel* Label3 = Component<TLabel>("Label3");
    TListView* UsersListView = Component<TListView>("UsersListView");
    TButton* RemoveLoggedUsersBtn = Component<TButton>("RemoveLoggedUsersBtn");
    TImage* Image1 = Component<TImage>("Image1");
    TLabel* Label4 = Component<TLabel>("Label4");

    // published: the handlers the resource binds to the buttons by name
    void SelectDBButtonClick(TObject* sender);
    void OpenDBButtonClick(TObject* sender);
    void RemovePersonLocksBtnClick(TObject* sender);
    void RemoveLoggedUsersBtnClick(TObject* sender);
    void ExitButtonClick(TObject* sender);

    // Opens encrypted databases with the key in the file at `path` (its whole
    // content, byte for byte) instead of asking. The file is read at each such
    // open and its key never kept; once its key has failed to open a database,
    // the window asks again.
    void UseKeyFile(const UnicodeString& path);
    // Puts `path` into the edit box and presses "Open", as the user would.
    void OpenAtStart(const UnicodeString& path);
    // Reloads both lists, dropping every tick (F5, "Refresh" in the lists' menus).
    void RefreshLists();

  private:
    // The states the window's controls show (enabled flags, the open button's
    // caption): Closed and Open are the two the user works in, OpenReadOnly
    // is Open for a database this user cannot change (nothing to remove);
    // Opening (a file being opened) and Loading (open, the lists being read)
    // are shown while a handler runs, so a message box raised meanwhile sees
    // them.
    enum class TWindowState { Closed, Opening, Loading, Open, OpenReadOnly };
    void ApplyState(TWindowState state);

    // Waits for other programs' locks and long statements, shown over the
    // window; made before, and gone after, any controller.
    std::unique_ptr<TWindowWaits> waits_;
    std::unique_ptr<CZelUnlockerCtrl> UnlockerCtrl;  // null while no database is open
    SPersonLockList PersonLockList;                  // rows of LocksListView point here
    SLoggedUserList LoggedUserList;                  // rows of UsersListView point here

    UnicodeString KeyFileName;  // empty: ask for the key of an encrypted database
    int exposedPolls_ = 0;      // OpenAtStart's waits for the window's place

    // Reload one list from the database and show it, every row unticked.
    void RefreshPersonLocks();
    void RefreshLoggedUsers();

    // The key of the encrypted database at `path`: from the key file given
    // at start (`asked` false), else asked for in the key dialog, which shows
    // `note` (why the key given last did not serve) and comes back while the
    // chosen key file cannot be read. Null, with the window's state
    // unchanged, when the user cancels or the start's key file cannot be read
    // (after saying why).
    std::unique_ptr<CSecretBytes> KeyFor(const UnicodeString& path, UnicodeString note,
                                         bool& asked);
    // The key in `keyFile`; null with `error` saying why when it cannot be
    // read. A key file others may read is said, and used all the same.
    std::unique_ptr<CSecretBytes> KeyFromFile(const UnicodeString& keyFile, UnicodeString& error);
    // Opens the database, with `key` when not null; true when the controller
    // is kept. A key that does not open it answers false with `wrongKey`
    // saying so (not shown); other failures are shown, with the reason
    // (another program holds an encrypted database, the file cannot be
    // opened), and answer false with `wrongKey` empty.
    bool MakeController(const UnicodeString& path, const CSecretBytes* key,
                        UnicodeString& wrongKey);
    // True when the open database cannot be changed by this user, after
    // saying so with the reason.
    bool SaidReadOnly();

  public:
    // Builds the window from its resource, closed, on the "Locked Persons" page.
    // Throws Exception when the resource cannot be read.
    explicit TMainForm(TComponent* owner);
    // Closes the database, if one is open.
    ~TMainForm() override;
};

// The application's main window; null until it has been created.
extern TMainForm* MainForm;
