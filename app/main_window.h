// MainWindow: the main window. It owns the component (kestrix) and the start-up probe towards the
// redirector, and binds the component's events to the transcript, the input
// pane, the contacts pane (the contact tree and both avatar pictures) and the three-panel status bar.
// Each control and action keeps its designed name as its objectName(); handlers are public so tests
// can drive them.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QSet>
#include <QStatusBar>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/account_memory.h"
#include "app/app_services.h"
#include "app/conversation_history.h"
#include "app/desktop_notifier.h"
#include "app/local_clock.h"
#include "app/login_dialog.h"
#include "app/main_status_bar.h"
#include "app/own_status.h"
#include "app/tls_trust.h"
#include "app/transcript.h"
#include "client/client.h"
#include "platform/tcp_client.h"
#include "startup/kestrix_signals.h"
#include "startup/reconnect_policy.h"
#include "startup/session_controller.h"
#include "startup/settings.h"

class AboutBox;
class AvatarPictures;
class ContactCommands;
class ContactsPane;
class ConversationController;
class ContactsController;
class ConversationPages;
class ContactInfoLookup;
class HistoryActions;
class TranscriptMenu;
class HistorySearchDialog;
class ConversationPane;
class QActionGroup;
class TypedStatusMenu;
struct TypedStatus;
class QSplitter;
class TrayIcon;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(const startup::Settings& settings, AppServices services, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The two other windows, created after this one.
  void setDialogs(LoginDialog* loginDialog, AboutBox* aboutBox);
  // Where accepted sign-ins are remembered; none in tests that do not need it.
  void setAccountMemory(AccountMemory* memory);
  // A password found after the window was made (the keyring), for the sign-in still to come.
  void usePassword(const QString& password);

  // ---- controls ----
  QStatusBar* statusLine = nullptr;  // the MainStatusBar below
  MainStatusBar* statusBarPanels = nullptr;
  QWidget* contactsPanel = nullptr;
  QSplitter* splitter = nullptr;  // conversation | contacts
  QWidget* conversationPanel = nullptr;
  ConversationPane* conversationPane = nullptr;  // the same widget
  TranscriptView* transcript = nullptr;
  QTextEdit* input = nullptr;
  QMenuBar* mainMenu = nullptr;
  QAction* fileMenuAction = nullptr;  // "Файл"
  QAction* quitAction = nullptr;
  QAction* historySearchAction = nullptr;  // "Поиск по истории"
  QAction* settingsAction = nullptr;       // "Настройки…"
  QAction* newAccountAction = nullptr;
  QAction* statusMenuAction = nullptr;  // "Статус"
  QAction* onlineAction = nullptr;
  QAction* awayAction = nullptr;
  QAction* invisibleAction = nullptr;
  QAction* offlineAction = nullptr;
  QAction* peopleMenuAction = nullptr;  // "Контакты"
  QAction* addPersonAction = nullptr;
  QAction* findPeopleAction = nullptr;
  QAction* aboutMenuAction = nullptr;  // "!?"
  QAction* aboutAction = nullptr;
  // The own status beside the mail count: always shown, opens the status menu.
  QToolButton* ownStatus = nullptr;

  // ---- non-visual components ----
  TKestrix kestrix;
  // The component's events as signals, and the session they drive; both go before the component.
  startup::KestrixSignals kestrixEvents{kestrix};
  startup::SessionController session{kestrix, kestrixEvents};
  platform::TTcpClient redirectorProbe;

  // ---- status bar ----
  QString panelText(int index) const;
  void setPanelText(int index, const QString& text);
  // Shows a notice in panel 0; a timed one gives the panel its own text back afterwards.
  void showNotice(const QString& text, bool timed);
  // The notice in panel 0 gives way to the panel's own text after a while.
  bool noticeTimed() const { return statusBarPanels->noticeTimed(); }

  // The chosen contact: where messages and typing notices go, whatever panel 2 shows.
  QString recipient() const;

  // ---- handlers ----
  void startUp();
  void windowShown();
  void windowClosing();
  void quit();
  // Shows the login dialog; when it closes with an address and a password, signs in under them.
  void newAccount();
  void signInAs(const LoginDialog::Entry& entry);
  void goOnline();
  void goAway();
  void goInvisible();
  void goOffline();
  void goTyped(const TypedStatus& typed);
  void showAboutBox();
  // Файл → Настройки: the settings dialog; what it accepts applies at once and is kept.
  void showSettings();
  void applyChosenSettings(const startup::Settings& chosen, bool forgetCertificates);
  const startup::Settings& settings() const { return m_settings; }
  // "Поиск по истории": the search over every conversation; a result chosen opens its conversation there.
  void showHistorySearch();
  void showPeopleSearch();
  HistorySearchDialog* historySearch() const { return m_historySearch; }
  // Raises the window with this contact chosen (a click on its desktop notification).
  void showContact(const QString& mail);
  void statusText(TStatusClient status, QString& text);
  void playAlert();

  // The component's events, as KestrixSignals gives them (tests raise them through the component's
  // own handlers, kestrix.On...).
  void onDisconnect();
  void onSuccesAuthorize();
  void onLogOut();
  void onHello();
  void onError();
  void onErrorAuthorize(const QString& reason);
  void onMailBoxStatus(Cardinal unread);
  void onMailBoxStatusNew(Cardinal number, const QString& sender, const QString& subject, Cardinal timeStamp);

  // The start with the status it signs in with; the program's own start is startUp (online).
  void startWith(TStatusClient status);

  // Seams for tests.
  AvatarPictures& avatars() { return *m_avatars; }
  ConversationController& conversationController() { return *m_conversation; }
  ContactsController& contactsController() { return *m_contactsController; }
  Transcript& conversation();
  ContactsPane& contacts() { return *m_contactsPane; }
  ConversationHistory& history() { return m_history; }
  ConversationPages& pages();
  TranscriptMenu& transcriptMenu();
  DesktopNotifier& notifier() { return m_notifier; }
  TlsTrust& tlsTrust() { return *m_tlsTrust; }
  TrayIcon& tray() { return *m_tray; }
  bool sessionSwitchPending() const { return session.switchPending(); }
  SessionPhase sessionPhase() const { return session.phase(); }
  startup::ReconnectPolicy& reconnect() { return session.reconnect(); }
  void setReconnectSchedule(const startup::ReconnectSchedule& schedule);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildWindow();
  void buildMenus();
  void nameForScreenReaders();
  void bindKestrix();
  void followSession();
  // What goes when another account's session starts.
  void forgetSession();
  void showMissingSetting();
  void setUpKeyboard();
  void buildOwnStatus();
  void buildTrayIcon();
  void refreshOwnStatus();
  void goTo(TStatusClient status);
  void startWithChosen(TStatusClient status);
  // Without a redirector, an address or a password no sign-in can work: the login dialog asks.
  bool accountIncomplete() const;
  void askForAccount();
  // The accepted account goes to the account memory.
  void rememberAccount();
  // Besides the sound: the window asks for attention and a desktop notification shows the message.
  void notifyIfInactive(const QString& from, const QString& text);
  void bindContactMenu();
  // A notice that matters until it no longer holds: the message bar, and its short form in panel 0.
  void showLastingNotice(const QString& shortText, const QString& text);
  QString mailDomain() const;
  template <class F>
  void onTriggered(QAction* action, F handler);

  startup::Settings m_settings;
  AppServices m_services;
  // Found once: looking for the file costs two file-system calls, and a burst plays it for each message.
  const QString m_alertSound;
  std::unique_ptr<AvatarPictures> m_avatars;
  std::unique_ptr<ConversationController> m_conversation;
  std::unique_ptr<ContactsController> m_contactsController;
  ContactsPane* m_contactsPane = nullptr;
  ContactCommands* m_contactCommands = nullptr;
  DesktopNotifier m_notifier;
  std::unique_ptr<TlsTrust> m_tlsTrust;
  std::optional<TTlsSetting> m_tlsChoice;  // chosen in the login dialog during this run
  std::unique_ptr<TrayIcon> m_tray;
  LoginDialog* m_loginDialog = nullptr;
  AboutBox* m_aboutBox = nullptr;
  AccountMemory* m_accountMemory = nullptr;
  QString m_rejection;  // the server's reason for refusing the sign-in, for the login dialog
  ConversationHistory m_history{kestrixEvents};
  HistorySearchDialog* m_historySearch = nullptr;
  HistoryActions* m_historyActions = nullptr;
  ContactInfoLookup* m_contactInfo = nullptr;
  TypedStatusMenu* m_typedStatus = nullptr;
  QActionGroup* m_statusGroup = nullptr;
};
