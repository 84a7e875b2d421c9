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

  // ---- the component, its events, the session and the start-up probe ----
  TKestrix& kestrix() { return m_kestrix; }
  startup::KestrixSignals& kestrixEvents() { return m_kestrixEvents; }
  startup::SessionController& session() { return m_session; }
  platform::TTcpClient& redirectorProbe() { return m_redirectorProbe; }

  // ---- panes ----
  MainStatusBar* mainStatusBar() const { return m_statusBar; }
  ConversationPane* conversationPane() const { return m_conversationPane; }
  // Conversation | contacts.
  QSplitter* columnsSplitter() const { return m_splitter; }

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

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildWindow();
  void buildMenus();
  void nameForScreenReaders();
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
  TKestrix m_kestrix;
  // The component's events as signals, and the session they drive; both go before the component.
  startup::KestrixSignals m_kestrixEvents{m_kestrix};
  startup::SessionController m_session{m_kestrix, m_kestrixEvents};
  platform::TTcpClient m_redirectorProbe;

  MainStatusBar* m_statusBar = nullptr;
  QSplitter* m_splitter = nullptr;
  ConversationPane* m_conversationPane = nullptr;
  QAction* m_fileMenuAction = nullptr;  // "Файл"
  QAction* m_quitAction = nullptr;
  QAction* m_historySearchAction = nullptr;  // "Поиск по истории"
  QAction* m_settingsAction = nullptr;       // "Настройки…"
  QAction* m_newAccountAction = nullptr;
  QAction* m_statusMenuAction = nullptr;  // "Статус"
  QAction* m_onlineAction = nullptr;
  QAction* m_awayAction = nullptr;
  QAction* m_invisibleAction = nullptr;
  QAction* m_offlineAction = nullptr;
  QAction* m_addPersonAction = nullptr;  // in "Контакты"
  QAction* m_findPeopleAction = nullptr;
  QAction* m_aboutAction = nullptr;  // in "!?"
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
  ConversationHistory m_history{m_kestrixEvents};
  HistorySearchDialog* m_historySearch = nullptr;
  HistoryActions* m_historyActions = nullptr;
  ContactInfoLookup* m_contactInfo = nullptr;
  TypedStatusMenu* m_typedStatus = nullptr;
  QActionGroup* m_statusGroup = nullptr;
  MailNotices* m_mailNotices = nullptr;
  // After the panes and controllers it shows the session on.
  std::unique_ptr<SessionView> m_sessionView;
};
