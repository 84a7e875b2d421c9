/*
 * Builds the main window and joins its parts: the panes, menus, tray icon and status bar are made
 * here and handed to controllers for the conversation, the contacts and the session. User commands
 * arrive as menu actions and are passed on to those controllers. They reach back through small
 * sets of callbacks for what belongs to the window, such as notices in the status bar, the alert
 * sound and desktop notifications. The parts work on the same client, settings and history objects
 * held by the window, so the constructor's order of building matters.
 */
#include "app/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>
#include <QPainter>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <QTreeView>
#include <algorithm>
#include <climits>
#include <utility>

#include "app/about_box.h"
#include "app/add_contact_dialog.h"
#include "app/asset_paths.h"
#include "app/authorization_bar.h"
#include "app/avatar_pictures.h"
#include "app/contact_commands.h"
#include "app/contact_info_lookup.h"
#include "app/contact_tree.h"
#include "app/contacts_controller.h"
#include "app/contacts_pane.h"
#include "app/conversation_controller.h"
#include "app/conversation_pages.h"
#include "app/conversation_pane.h"
#include "app/conversation_search_bar.h"
#include "app/history_actions.h"
#include "app/history_search_dialog.h"
#include "app/history_texts.h"
#include "app/login_dialog.h"
#include "app/mail_notices.h"
#include "app/main_status_bar.h"
#include "app/message_bar.h"
#include "app/outgoing_text.h"
#include "app/people_search_dialog.h"
#include "app/preferences.h"
#include "app/remembered_account.h"
#include "app/session_view.h"
#include "app/settings_dialog.h"
#include "app/shown_text.h"
#include "app/transcript_menu.h"
#include "app/tray_icon.h"
#include "app/typed_status_menu.h"
#include "client/logging.h"
#include "kestrix_version.h"
#include "platform/str_to_int.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "startup/component_text.h"
#include "startup/startup.h"

using protocol::fromWire;
using protocol::toWire;

namespace {

QFont sansSerif11() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);
  return font;
}

QFont comic13Bold() {
  QFont font;
  font.setFamilies({QStringLiteral("Comic Sans MS"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(13);
  font.setBold(true);
  return font;
}

// The 16-pixel picture for small sizes, the drawing for every larger one (200 % and more).
QIcon windowIconSet() {
  QIcon icon(QStringLiteral(":/kestrix/kestrix.svg"));
  icon.addFile(assetPath(QStringLiteral("kestrix.png")), QSize(16, 16));
  return icon;
}

// The designed geometry: the window's size with menu and status bar.
constexpr int kDesignedWidth = 860;
constexpr int kDesignedHeight = 498;
constexpr int kContactsMostWidth = 420;

}  // namespace

// The order of the steps is fixed by what each one uses. buildWindow makes the panes and the
// status bar that the rest refers to. buildMenus makes the actions that the tray icon and the
// own-status menu take over. bindContactMenu makes m_contactCommands, which the contacts
// controller is given by reference, together with the conversation controller and the avatars. The
// session view comes last because it refers to nearly all of them. Moving a step up would
// dereference a null pointer or hand out a null action.
MainWindow::MainWindow(const startup::Settings& settings, AppServices services, QWidget* parent)
    : QMainWindow(parent),
      m_settings(settings),
      m_services(services),
      m_alertSound(assetPath(QStringLiteral("Music/167.wav"))) {
  buildWindow();
  // The callbacks capture the window, not its parts. m_tray is still null at this point and is
  // looked up only when the callback runs, so holdsWindow must not be asked for before
  // buildTrayIcon.
  m_conversation = std::make_unique<ConversationController>(
      m_kestrix, m_kestrixEvents, m_session, *m_conversationPane, m_history, m_contactsPane->model(),
      m_services.dialogs, this,
      ConversationController::WindowSide{
          [this](const QString& text, bool timed) { m_statusBar->showNotice(text, timed); }, [this] { playAlert(); },
          [this](const QString& from, const QString& text) { notifyIfInactive(from, text); },
          [this] { return m_tray->holdsWindow(); }});
  m_notifier.setEnabled(m_settings.notifications);
  // Clicking a notification takes the same way as the tray icon and the history search: the window
  // comes forward and the sender's conversation is chosen.
  m_notifier.onActivated = [this](const QString& mail) { showContact(mail); };
  buildMenus();
  bindContactMenu();
  setUpKeyboard();
  buildTrayIcon();
  buildOwnStatus();
  m_session.enableReconnect(startup::ReconnectSchedule());
  // The settings go into the client and the probe before the probe is made active at the end of
  // the constructor.
  startup::applySettings(m_kestrix, m_settings);
  startup::configureProbe(m_redirectorProbe, m_settings);
  m_avatars = std::make_unique<AvatarPictures>(m_kestrix, m_kestrixEvents, m_settings, *m_contactsPane,
                                               [this](const QString& text) { m_statusBar->showNotice(text, true); });
  m_contactsController = std::make_unique<ContactsController>(
      m_kestrix, m_kestrixEvents, m_settings, *m_contactsPane, *m_conversationPane, *m_conversation, m_history,
      *m_contactCommands, *m_avatars, m_services.dialogs, this,
      ContactsController::WindowSide{
          [this](const QString& text, bool timed) { m_statusBar->showNotice(text, timed); },
          [this](const QString& mail) { m_statusBar->setPanelText(2, mail); }, [this] { playAlert(); },
          [this](const QString& from, const QString& text) { notifyIfInactive(from, text); }});
  // Owned by the window as its QObject parent; nothing here deletes it.
  m_mailNotices = new MailNotices(m_kestrixEvents, *m_statusBar, m_services.dialogs, this);
  m_sessionView = std::make_unique<SessionView>(
      SessionView::Parts{m_kestrix, m_kestrixEvents, m_session, m_redirectorProbe, m_settings, m_services.dialogs, this,
                         *m_statusBar, *m_conversationPane, *m_conversation, *m_contactsPane, m_history, *m_avatars},
      SessionView::WindowSide{[this](const OwnStatusView& view, TStatusClient chosen) { showOwnStatus(view, chosen); },
                              [this] {
                                // Puts the notification and close-to-tray choices into effect,
                                // since the notifier and the tray icon hold their own copy of the
                                // flag. The sound setting needs no such step: playAlert reads it
                                // at each alert.
                                m_notifier.setEnabled(m_settings.notifications);
                                m_tray->setCloseToTray(m_settings.closeToTray);
                              }});
  m_sessionView->refreshOwnStatus();
  // The probe is active from the window's creation: it connects before startUp runs.
  if (m_settings.hasRedirector) m_redirectorProbe.SetActive(true);
}

MainWindow::~MainWindow() {
  // The component goes first (members are destroyed before the child widgets), so no event of a
  // late worker reaches a window half torn down.
  m_avatars->release();
}

// This and the next three accessors forward to the conversation controller, so they can be used
// only once the constructor has made it.
QString MainWindow::recipient() const { return m_conversation->recipient(); }

Transcript& MainWindow::conversation() { return m_conversation->transcript(); }

ConversationPages& MainWindow::pages() { return m_conversation->pages(); }

TranscriptMenu& MainWindow::transcriptMenu() { return m_conversation->transcriptMenu(); }

void MainWindow::setAccountMemory(AccountMemory* memory) { m_sessionView->setAccountMemory(memory); }

// The window stores the About box as a plain pointer and does not delete it through this member.
// Until this call the pointer may be null, which showAboutBox allows for.
void MainWindow::setDialogs(LoginDialog* loginDialog, AboutBox* aboutBox) {
  m_sessionView->setLoginDialog(loginDialog);
  m_aboutBox = aboutBox;
}

// Makes the widgets from the outside in: the central widget, the splitter inside it, then the two
// panes. Each gets a parent, so Qt deletes them with the window. The names for screen readers are
// set near the end because they need both panes to exist.
void MainWindow::buildWindow() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(appTitle());
  setWindowIcon(windowIconSet());
  setFont(sansSerif11());
  move(257, 166);

  // The designed geometry is the starting size; layouts let the panes and the list grow with it.
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  setCentralWidget(client);
  auto* columns = new QHBoxLayout(client);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);

  auto* conversation = new ConversationPane(comic13Bold(), client);
  m_conversationPane = conversation;
  // A m_splitter between the conversation and the contacts; the conversation gets most of the room.
  m_splitter = new QSplitter(Qt::Horizontal, client);
  m_splitter->setObjectName(QStringLiteral("ColumnsSplitter"));
  // Dragging the splitter stops at a pane's minimum size instead of hiding the pane altogether.
  m_splitter->setChildrenCollapsible(false);
  columns->addWidget(m_splitter);
  m_splitter->addWidget(conversation);

  auto* contacts = new ContactsPane(sansSerif11(), client);
  m_contactsPane = contacts;
  m_splitter->addWidget(contacts);
  // Narrow windows take room from the contacts too, never only from the conversation.
  contacts->setMinimumWidth(0);
  contacts->tree().setMinimumWidth(120);
  // Wide windows give the room to the conversation: a contact list has no use for more.
  contacts->setMaximumWidth(kContactsMostWidth);
  // The stretch factors share out room gained or lost on resizing, three parts to the conversation
  // and one to the contacts. The sizes set below are the starting point: 860 - 348 = 512 pixels
  // for the conversation and 348 for the contacts.
  m_splitter->setStretchFactor(0, 3);
  m_splitter->setStretchFactor(1, 1);
  m_splitter->setSizes({kDesignedWidth - 348, 348});

  m_statusBar = new MainStatusBar(this);
  m_statusBar = m_statusBar;
  setStatusBar(m_statusBar);

  nameForScreenReaders();
  resize(kDesignedWidth, kDesignedHeight);
  // The input field gets the focus, so typing can begin as soon as the window is shown.
  conversation->inputEdit()->setFocus();
}

// Gives the panes and the widgets inside them a name and a longer description for assistive
// technology. A new row needs a widget that already exists when buildWindow calls this, because
// the loop dereferences each pointer unchecked.
void MainWindow::nameForScreenReaders() {
  const struct {
    QWidget* widget;
    QString name, description;
  } names[] = {
      {m_conversationPane, tr("Разговор"), tr("Переписка с выбранным собеседником и поле ввода")},
      {m_contactsPane, tr("Контакты"), tr("Аватары и список контактов")},
      {m_contactsPane->contactAvatar(), tr("Аватар собеседника"), tr("Картинка выбранного собеседника")},
      {m_contactsPane->ownAvatar(), tr("Ваш аватар"), tr("Картинка вашей учётной записи")},
      {m_contactsPane->listView(), tr("Список контактов"),
       tr("Выберите собеседника стрелками или щелчком; Enter открывает разговор, набранные буквы ищут")},
      {m_contactsPane->addContactButton(), tr("Добавить контакт"), tr("Спрашивает адрес и добавляет его в список")},
  };
  for (const auto& entry : names) {
    entry.widget->setAccessibleName(entry.name);
    entry.widget->setAccessibleDescription(entry.description);
  }
}

// Connects an action to a handler run through guarded. The window is the context object, so Qt
// drops the connection when the window is destroyed. Handlers take no argument; one that needs the
// action's checked state has to be connected directly, as the keep-no-history action is.
template <class F>
void MainWindow::onTriggered(QAction* action, F handler) {
  connect(action, &QAction::triggered, this, guarded(m_services.dialogs, this, handler));
}

// Creates the menus and stores the actions that later steps use: the status actions go to the tray
// icon and to the own-status group, and the quit action goes to the tray icon as well. The
// handlers are connected here although the controllers they call do not exist yet.
void MainWindow::buildMenus() {
  QMenuBar* mainMenu = menuBar();
  mainMenu->setObjectName(QStringLiteral("MainMenu1"));
  // Sets the object name and returns the action, so a menu item can be made, named and stored in
  // one expression. The name stays the same whatever language the caption is translated to.
  auto named = [](QAction* action, const char* name) {
    action->setObjectName(QString::fromLatin1(name));
    return action;
  };
  QMenu* file = mainMenu->addMenu(tr("&Файл"));
  m_fileMenuAction = named(file->menuAction(), "N1");
  m_newAccountAction = named(file->addAction(tr("&Новый аккаунт")), "N3");
  m_historySearchAction = named(file->addAction(tr("&Поиск по истории")), "HistorySearchItem");
  m_settingsAction = named(file->addAction(tr("Н&астройки…")), "SettingsItem");
  m_quitAction = named(file->addAction(tr("&Выход")), "N2");
  QMenu* status = mainMenu->addMenu(tr("&Статус"));
  m_statusMenuAction = named(status->menuAction(), "N4");
  m_onlineAction = named(status->addAction(tr("&В сети")), "N5");
  m_awayAction = named(status->addAction(tr("&Отошёл")), "N6");
  m_invisibleAction = named(status->addAction(tr("Н&евидимый")), "InvisibleItem");
  m_offlineAction = named(status->addAction(tr("Не в &сети")), "N7");
  QMenu* people = mainMenu->addMenu(tr("&Контакты"));
  named(people->menuAction(), "PeopleMenu");
  m_addPersonAction = named(people->addAction(tr("&Добавить контакт…")), "AddPersonItem");
  m_addPersonAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
  // m_contactsController is still null while the menus are built. The lambda captures the window
  // and reads the member when the action is triggered; capturing the controller's pointer here
  // would keep the null. The handlers that use m_sessionView rely on the same thing.
  onTriggered(m_addPersonAction, [this] { m_contactsController->addContact(); });
  m_findPeopleAction = named(people->addAction(tr("&Найти людей…")), "FindPeopleItem");
  onTriggered(m_findPeopleAction, [this] { showPeopleSearch(); });
  QMenu* about = mainMenu->addMenu(tr("&!?"));
  named(about->menuAction(), "N8");
  m_aboutAction = named(about->addAction(tr("&Программист")), "N9");
  m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  // Besides the underlined letters (which need a Cyrillic layout), keys that work on any layout; the
  // menus show them beside the items.
  m_newAccountAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  m_onlineAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
  m_awayAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_2));
  m_invisibleAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_3));
  m_offlineAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_4));
  m_aboutAction->setShortcut(QKeySequence(Qt::Key_F1));
  m_historySearchAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
  // F10 opens the menu bar from the keyboard, as on other desktops.
  auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
  // Activating the File menu's action puts the keyboard into the menu bar, from where the arrow
  // keys reach the other menus.
  connect(menuKey, &QShortcut::activated, this, [this] { menuBar()->setActiveAction(m_fileMenuAction); });
  onTriggered(m_quitAction, [this] { quit(); });
  onTriggered(m_settingsAction, [this] { showSettings(); });
  onTriggered(m_newAccountAction, [this] { m_sessionView->newAccount(); });
  onTriggered(m_onlineAction, [this] { m_sessionView->goOnline(); });
  onTriggered(m_awayAction, [this] { m_sessionView->goAway(); });
  onTriggered(m_invisibleAction, [this] { m_sessionView->goInvisible(); });
  onTriggered(m_offlineAction, [this] { m_sessionView->goOffline(); });
  onTriggered(m_aboutAction, [this] { showAboutBox(); });
  onTriggered(m_historySearchAction, [this] { showHistorySearch(); });
}

// Connects the actions of the contacts pane's context menus to the objects that carry them out:
// contact commands, the information lookup and the history actions. Needs the panes and the status
// bar from buildWindow. The helpers made here are children of the window.
void MainWindow::bindContactMenu() {
  m_contactCommands =
      new ContactCommands(m_kestrix, m_kestrixEvents, *m_contactsPane, m_services.dialogs, this,
                          [this](const QString& text, bool timed) { m_statusBar->showNotice(text, timed); });
  // The lambdas below capture these references. They are bound to the pane and the commands object
  // themselves, not to local variables, so the captures stay valid after this method returns.
  ContactsPane& pane = *m_contactsPane;
  ContactCommands& commands = *m_contactCommands;
  // The target is fetched inside the handler, when the action is triggered, because the contact
  // the menu was opened for is not known at binding time. The group actions do the same with
  // takeGroupTarget.
  onTriggered(pane.removeContactAction(), [&pane, &commands] { commands.removeContact(pane.takeContactTarget()); });
  onTriggered(pane.renameContactAction(), [&pane, &commands] { commands.renameContact(pane.takeContactTarget()); });
  // A move brings its own arguments in the signal, so it goes straight to the commands object
  // without asking the pane for a target.
  connect(&pane, &ContactsPane::moveRequested, &commands, &ContactCommands::moveContact);
  onTriggered(pane.requestAuthorizationAction(),
              [&pane, &commands] { commands.requestAuthorization(pane.takeContactTarget()); });
  onTriggered(pane.addContactAction(), [this] { m_contactsController->addContact(); });
  onTriggered(pane.renameGroupAction(), [&pane, &commands] { commands.renameGroup(pane.takeGroupTarget()); });
  onTriggered(pane.removeGroupAction(), [&pane, &commands] { commands.removeGroup(pane.takeGroupTarget()); });
  onTriggered(pane.newGroupAction(), [&commands] { commands.newGroup(); });
  m_contactInfo = new ContactInfoLookup(m_kestrixEvents, m_services.dialogs, this);
  onTriggered(pane.contactInfoAction(), [this, &pane] { m_contactInfo->lookUp(pane.takeContactTarget()); });
  // The account's address is passed as a function and read from the client at each use, so signing
  // in under another account needs no update here.
  m_historyActions = new HistoryActions(
      m_history, m_services.dialogs, this, [this] { return fromWire(m_kestrix.Mail); }, this);
  // The pane receives two questions, not two values: whether history is kept at all, and whether
  // it is kept for one contact. The answers are thus current each time it asks.
  m_contactsPane->setHistoryKept([this] { return m_history.isKept(); },
                                 [this](const QString& contact) { return m_history.isKeptFor(contact); });
  // The action's tick means "do not keep", the opposite of setKeptFor's argument: ticking it
  // passes true here and false to the history. The target is fetched once and stored, as it is
  // needed again for the comparison. The conversation is shown anew only if it is the one on
  // screen.
  connect(pane.keepNoHistoryAction(), &QAction::triggered, this, [this, &pane](bool notKept) {
    const QString contact = pane.takeContactTarget();
    m_history.setKeptFor(contact, !notKept);
    if (contact == m_conversation->recipient()) m_conversation->showConversation();
  });
  onTriggered(pane.exportHistoryAction(),
              [this, &pane] { m_historyActions->exportConversation(pane.takeContactTarget()); });
  onTriggered(pane.deleteHistoryAction(),
              [this, &pane] { m_historyActions->deleteConversation(pane.takeContactTarget()); });
  // Deleted messages can no longer be unread, so the contact's count is cleared as well. The
  // display is rebuilt only when the deleted conversation is the open one.
  connect(m_historyActions, &HistoryActions::conversationDeleted, this, [this](const QString& contact) {
    m_contactsPane->model().clearUnread(contact);
    if (contact == m_conversation->recipient()) m_conversation->showConversation();
  });
}

// Tab goes from the conversation to the input pane, the contact list and its button, and back.
void MainWindow::setUpKeyboard() { setTabOrder(m_conversationPane->inputEdit(), m_contactsPane->listView()); }

// Turns the four status actions into a group of checkable items and adds the typed statuses to the
// same menu. Needs the actions from buildMenus, and m_statusBar for the button that opens that
// menu.
void MainWindow::buildOwnStatus() {
  m_statusGroup = new QActionGroup(this);
  // At most one item is checked, and none is allowed too: showOwnStatus leaves all four unticked
  // while a typed status is in force.
  m_statusGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (QAction* action : {m_onlineAction, m_awayAction, m_invisibleAction, m_offlineAction}) {
    action->setCheckable(true);
    m_statusGroup->addAction(action);
  }
  m_typedStatus = new TypedStatusMenu(
      m_statusMenuAction->menu(), m_offlineAction, m_statusGroup, m_services.dialogs,
      QFileInfo(RememberedAccount::defaultFile()).absolutePath() + QStringLiteral("/status.conf"), this);
  connect(m_typedStatus, &TypedStatusMenu::chosen, this, [this](const TypedStatus& typed) {
    // guarded returns a callable, and the trailing parentheses run it at once. A direct signal
    // handler thus gets the same treatment as the menu actions.
    guarded(m_services.dialogs, this, [this, typed] { m_sessionView->goTyped(typed); })();
  });
  connect(m_typedStatus, &TypedStatusMenu::dismissed, this, [this] { m_sessionView->refreshOwnStatus(); });
  m_statusBar->setStatusMenu(m_statusMenuAction->menu());
}

// Hands the tray icon the very actions the menu bar uses, so a command chosen there runs the same
// handlers. Must follow buildMenus, which creates them.
void MainWindow::buildTrayIcon() {
  m_tray = std::make_unique<TrayIcon>(*this,
                                      QList<QAction*>{m_onlineAction, m_awayAction, m_invisibleAction, m_offlineAction},
                                      m_quitAction, m_settings.closeToTray);
  m_tray->openConversation = [this](const QString& mail) { showContact(mail); };
  // Each change of the unread counts passes on both the total and the contact that has waited
  // longest, read afresh from the model.
  connect(&m_contactsPane->model(), &ContactListModel::unreadChanged, this, [this] {
    m_tray->setUnread(m_contactsPane->model().totalUnread(), m_contactsPane->model().longestWaiting());
  });
  // Back from the tray, the conversation it shows has been read.
  connect(m_tray.get(), &TrayIcon::windowRestored, this, [this] {
    const QString recipient = m_conversation->recipient();
    if (recipient.isEmpty()) return;
    // The unread state lives in two places, the contact list's count and the history's read mark,
    // and both are brought up to date together.
    m_contactsPane->model().clearUnread(recipient);
    m_history.markRead(recipient);
  });
}

// Shows the own status in the tray icon and the status menu. A typed status is looked for only
// while the chosen one is OnLine; otherwise an empty type goes to showChecked. With OnLine and a
// matching typed item, typed is true and the plain online item stays unticked, so the menu does
// not mark two statuses at once.
void MainWindow::showOwnStatus(const OwnStatusView& view, TStatusClient chosen) {
  m_tray->setOwnStatus(view.presence, view.text);
  const bool typed =
      m_typedStatus->showChecked(chosen == OnLine ? QString::fromStdString(m_kestrix.XStatus().Type) : QString());
  m_onlineAction->setChecked(chosen == OnLine && !typed);
  m_awayAction->setChecked(chosen == Away);
  m_invisibleAction->setChecked(chosen == Invisible);
  m_offlineAction->setChecked(chosen == OffLine);
}

// ---- start, show, close, menus -----------------------------------------------------------------

void MainWindow::windowShown() {
  // Without a connection the window keeps the title it has; with one, the account's address
  // replaces it.
  if (m_kestrix.Connected()) {
    m_kestrix.SetStatus(OnLine);
    setWindowTitle(fromWire(m_kestrix.Mail));
  }
  QFont font = m_statusBar->font();
  // A narrow face where the design's one is missing, so the panels' texts fit their widths.
  font.setFamilies(
      {QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
  font.setPointSize(11);
  font.setBold(true);
  font.setStretch(QFont::Condensed);
  m_statusBar->setFont(font);
}

// The destructor calls release() as well, so a window that is closed and later destroyed calls it
// twice, and release() has to bear that.
void MainWindow::windowClosing() { m_avatars->release(); }

// Spontaneous show events come from the window system, for example when a minimized window is
// restored, and are passed over. windowShown runs only for a show the program itself asked for,
// which can happen more than once in a run.
void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) guarded(m_services.dialogs, this, [this] { windowShown(); })();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  windowClosing();
  QMainWindow::closeEvent(event);
}

// The tray icon is told before the application begins to quit, so it can tell this end from an
// ordinary closing of the window.
void MainWindow::quit() {
  m_tray->quitting();
  QApplication::quit();
}

void MainWindow::showAboutBox() {
  if (m_aboutBox) m_services.dialogs.showModal(m_aboutBox);
}

// The dialog lives on the stack and starts from the current settings. Any result but Accepted
// returns before something is applied; otherwise the choices are read while the dialog still
// exists and the session view puts them into effect.
void MainWindow::showSettings() {
  SettingsDialog dialog(m_settings, this);
  if (m_services.dialogs.showModal(&dialog) != QDialog::Accepted) return;
  m_sessionView->applyChosenSettings(dialog.chosen(), dialog.forgetCertificates());
}

// ---- conversation ------------------------------------------------------------------------------

void MainWindow::showHistorySearch() {
  // Made at the first use and then kept as a child of the window, so later calls show the same
  // dialog again and its signal is connected only once.
  if (!m_historySearch) {
    m_historySearch = new HistorySearchDialog(
        m_history, [this](const QString& mail) { return m_conversation->nickOf(mail); }, this);
    connect(m_historySearch, &HistorySearchDialog::chosen, this, [this](const QString& contact, qint64 id) {
      // The contact is chosen first, so that its conversation is the open one when the pages are
      // moved to the message found.
      showContact(contact);
      m_conversation->pages().showFrom(contact, id);
    });
  }
  // The dialog is not modal and may already be open behind another window, where show() alone
  // changes nothing; raising and activating it brings it to the front.
  m_historySearch->show();
  m_historySearch->raise();
  m_historySearch->activateWindow();
  m_historySearch->field()->setFocus();
}

// An active window gives no notification, as the user is already looking at it. Otherwise the
// window asks for attention through the desktop, and the notification carries the sender's address
// besides the nick, since a click has to lead back to that contact.
void MainWindow::notifyIfInactive(const QString& from, const QString& text) {
  if (isActiveWindow()) return;
  QApplication::alert(this);
  m_notifier.notify(from, m_conversation->nickOf(from), text);
}

// Brings the window back from whatever state it is in before choosing the contact. showNormal
// undoes minimizing, which show() would keep; show() covers a hidden window; raising and
// activating cover one behind others.
void MainWindow::showContact(const QString& mail) {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  m_contactsController->chooseAddress(mail);
}

// The setting is checked at each alert, so switching sounds off silences the next one.
void MainWindow::playAlert() {
  if (m_settings.sounds) m_services.sound.play(m_alertSound);
}

// A new dialog is made for each search and ends with this method. A person found there is added
// through the callback with address and nick already known, whereas the menu item calls addContact
// without arguments.
void MainWindow::showPeopleSearch() {
  PeopleSearchDialog dialog(
      m_kestrixEvents, m_services.dialogs,
      [this](const QString& mail, const QString& nick) { m_contactsController->addContact(mail, nick); }, this);
  m_services.dialogs.showModal(&dialog);
}
