// SessionView: what the main window shows of the session, and how the user's choices reach the
// session controller. It starts the session (through the redirector or straight to the server),
// signs in under the account the login dialog gives, takes the status chosen in the menus, applies
// the settings the settings dialog accepts, and shows each turn of the session: the own status in
// the status bar and the tray, the status panel, the lasting notices of a refused certificate or a
// logout, the conversation's notes, and the certificate trust of an encrypted session (TlsTrust).
// A refused login asks the login dialog again; an accepted one goes to the account memory.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/login_dialog.h"
#include "app/own_status.h"
#include "client/client.h"
#include "platform/tcp_client.h"
#include "startup/kestrix_signals.h"
#include "startup/session_controller.h"
#include "startup/settings.h"

class AccountMemory;
class AvatarPictures;
class ContactsPane;
class ConversationController;
class ConversationHistory;
class ConversationPane;
class Dialogs;
class MainStatusBar;
class TlsTrust;
class QWidget;
struct TypedStatus;

class SessionView : public QObject {
  Q_OBJECT

 public:
  // What the session is shown on and drives.
  struct Parts {
    TKestrix& kestrix;
    startup::KestrixSignals& events;
    startup::SessionController& session;
    platform::TTcpClient& redirectorProbe;
    startup::Settings& settings;
    Dialogs& dialogs;
    QWidget* window;
    MainStatusBar& statusBar;
    ConversationPane& conversationPane;
    ConversationController& conversation;
    ContactsPane& contacts;
    ConversationHistory& history;
    AvatarPictures& avatars;
  };
  // What it asks of the window around it.
  struct WindowSide {
    // The own status as the tray shows it, and the status the menus mark as chosen.
    std::function<void(const OwnStatusView& view, TStatusClient chosen)> showOwnStatus;
    // Settings just accepted: what the window itself keeps of them.
    std::function<void()> settingsApplied;
  };

  SessionView(Parts parts, WindowSide side, QObject* parent = nullptr);
  ~SessionView() override;

  void setLoginDialog(LoginDialog* loginDialog) { m_loginDialog = loginDialog; }
  // Where accepted sign-ins are remembered; none in tests that do not need it.
  void setAccountMemory(AccountMemory* memory);
  // A password found after the window was made (the keyring), for the sign-in still to come.
  void usePassword(const QString& password);
  TlsTrust& tlsTrust() { return *m_tlsTrust; }

  // The program's own start: online.
  void startUp();
  // The start with the status it signs in with.
  void startWith(TStatusClient status);
  // Shows the login dialog; when it closes with an address and a password, signs in under them.
  void newAccount();
  void signInAs(const LoginDialog::Entry& entry);
  void goOnline();
  void goAway();
  void goInvisible();
  void goOffline();
  void goTyped(const TypedStatus& typed);
  void applyChosenSettings(const startup::Settings& chosen, bool forgetCertificates);
  void refreshOwnStatus();
  static void statusText(TStatusClient status, QString& text);

  // The component's events of the session, as KestrixSignals gives them.
  void onDisconnect();
  void onSuccesAuthorize();
  void onLogOut();
  void onHello();
  void onError();
  void onErrorAuthorize(const QString& reason);

 private:
  void bindEvents();
  void followSession();
  // What goes when another account's session starts.
  void forgetSession();
  void showMissingSetting();
  // Without a redirector, an address or a password no sign-in can work: the login dialog asks.
  bool accountIncomplete() const;
  void askForAccount();
  // The accepted account goes to the account memory.
  void rememberAccount();
  void goTo(TStatusClient status);
  void startWithChosen(TStatusClient status);
  // A notice that matters until it no longer holds: the message bar, and its short form in panel 0.
  void showLastingNotice(const QString& shortText, const QString& text);
  void showStatusInPanel();

  Parts m_parts;
  WindowSide m_side;
  std::unique_ptr<TlsTrust> m_tlsTrust;
  std::optional<TTlsSetting> m_tlsChoice;  // chosen in the login dialog during this run
  LoginDialog* m_loginDialog = nullptr;
  AccountMemory* m_accountMemory = nullptr;
  QString m_rejection;  // the server's reason for refusing the sign-in, for the login dialog
};
