// MainWindow: the main window. It owns the component (kestrix), its events as signals, the session
// controller and the start-up probe towards the redirector, lays out the conversation pane, the
// contacts pane and the three-panel status bar, and owns the menus. What it shows of the session is
// SessionView's; the conversation and the contact list have their controllers. Each control and
// action keeps its designed name as its objectName().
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
#include "app/session_view.h"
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
class MailNotices;
class SessionView;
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
  void windowShown();
  void windowClosing();
  void quit();
  void showAboutBox();
  // Файл → Настройки: the settings dialog; what it accepts applies at once and is kept.
  void showSettings();
  const startup::Settings& settings() const { return m_settings; }
  // "Поиск по истории": the search over every conversation; a result chosen opens its conversation there.
  void showHistorySearch();
  void showPeopleSearch();
  HistorySearchDialog* historySearch() const { return m_historySearch; }
  // Raises the window with this contact chosen (a click on its desktop notification).
  void showContact(const QString& mail);
  void playAlert();

  // Seams for tests.
  SessionView& sessionView() { return *m_sessionView; }
  AvatarPictures& avatars() { return *m_avatars; }
  ConversationController& conversationController() { return *m_conversation; }
  ContactsController& contactsController() { return *m_contactsController; }
  Transcript& conversation();
  ContactsPane& contacts() { return *m_contactsPane; }
  ConversationHistory& history() { return m_history; }
  ConversationPages& pages();
  TranscriptMenu& transcriptMenu();
  DesktopNotifier& notifier() { return m_notifier; }
  TlsTrust& tlsTrust() { return m_sessionView->tlsTrust(); }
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
  void setUpKeyboard();
  void buildOwnStatus();
  void buildTrayIcon();
  // Besides the sound: the window asks for attention and a desktop notification shows the message.
  void notifyIfInactive(const QString& from, const QString& text);
  void bindContactMenu();
  // The tray's own status, and the status the menus mark as chosen.
  void showOwnStatus(const OwnStatusView& view, TStatusClient chosen);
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
  std::unique_ptr<TrayIcon> m_tray;
  AboutBox* m_aboutBox = nullptr;
  ConversationHistory m_history{kestrixEvents};
  HistorySearchDialog* m_historySearch = nullptr;
  HistoryActions* m_historyActions = nullptr;
  ContactInfoLookup* m_contactInfo = nullptr;
  TypedStatusMenu* m_typedStatus = nullptr;
  QActionGroup* m_statusGroup = nullptr;
  MailNotices* m_mailNotices = nullptr;
  // After the panes and controllers it shows the session on.
  std::unique_ptr<SessionView> m_sessionView;
};
