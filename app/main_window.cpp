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
#include "app/main_status_bar.h"
#include "app/message_bar.h"
#include "app/outgoing_text.h"
#include "app/people_search_dialog.h"
#include "app/preferences.h"
#include "app/remembered_account.h"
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
  icon.addFile(AssetPath(QStringLiteral("kestrix.png")), QSize(16, 16));
  return icon;
}

// The designed geometry: the window's size with menu and status bar.
constexpr int kDesignedWidth = 860;
constexpr int kDesignedHeight = 498;
constexpr int kContactsMostWidth = 420;

QString errorCodeText(uint8_t code) {
  switch (code) {
    case client::kErrorSocketNotCreated: return QCoreApplication::translate("MainWindow", "сокет не создан");
    case client::kErrorNotConnected: return QCoreApplication::translate("MainWindow", "нет соединения");
    case client::kErrorEmptyRedirectorAnswer:
      return QCoreApplication::translate("MainWindow", "пустой ответ редиректора");
    case client::kErrorPacketNotWhole: return QCoreApplication::translate("MainWindow", "пакет не получен целиком");
    default: return QCoreApplication::translate("MainWindow", "ошибка");
  }
}

}  // namespace

MainWindow::MainWindow(const startup::Settings& settings, AppServices services, QWidget* parent)
    : QMainWindow(parent),
      m_settings(settings),
      m_services(services),
      m_alertSound(AssetPath(QStringLiteral("Music/167.wav"))) {
  buildWindow();
  m_conversation = std::make_unique<ConversationController>(
      kestrix, kestrixEvents, session, *conversationPane, m_history, m_contactsPane->model(), m_services.dialogs, this,
      ConversationController::WindowSide{
          [this](const QString& text, bool timed) { showNotice(text, timed); }, [this] { playAlert(); },
          [this](const QString& from, const QString& text) { notifyIfInactive(from, text); },
          [this] { return m_tray->holdsWindow(); }});
  m_notifier.setEnabled(m_settings.notifications);
  m_notifier.onActivated = [this](const QString& mail) { showContact(mail); };
  buildMenus();
  bindContactMenu();
  setUpKeyboard();
  buildTrayIcon();
  buildOwnStatus();
  setReconnectSchedule(startup::ReconnectSchedule());
  startup::applySettings(kestrix, m_settings);
  startup::configureProbe(redirectorProbe, m_settings);
  m_avatars = std::make_unique<AvatarPictures>(kestrix, kestrixEvents, m_settings, *m_contactsPane,
                                               [this](const QString& text) { showNotice(text, true); });
  m_contactsController = std::make_unique<ContactsController>(
      kestrix, kestrixEvents, m_settings, *m_contactsPane, *conversationPane, *m_conversation, m_history,
      *m_contactCommands, *m_avatars, m_services.dialogs, this,
      ContactsController::WindowSide{
          [this](const QString& text, bool timed) { showNotice(text, timed); },
          [this](const QString& mail) { setPanelText(2, mail); }, [this] { playAlert(); },
          [this](const QString& from, const QString& text) { notifyIfInactive(from, text); }});
  bindKestrix();
  followSession();
  m_tlsTrust = std::make_unique<TlsTrust>(kestrix, kestrixEvents, m_services.dialogs, this, m_settings.tlsPin);
  connect(m_tlsTrust.get(), &TlsTrust::changed, this, [this] {
    statusBarPanels->setEncryption(m_tlsTrust->encrypted(), m_tlsTrust->summary(), m_tlsTrust->details());
  });
  // The probe is active from the window's creation: it connects before startUp runs.
  if (m_settings.hasRedirector) redirectorProbe.SetActive(true);
}

MainWindow::~MainWindow() {
  // The component goes first (members are destroyed before the child widgets), so no event of a
  // late worker reaches a window half torn down.
  m_avatars->release();
}

QString MainWindow::recipient() const { return m_conversation->recipient(); }

Transcript& MainWindow::conversation() { return m_conversation->transcript(); }

ConversationPages& MainWindow::pages() { return m_conversation->pages(); }

TranscriptMenu& MainWindow::transcriptMenu() { return m_conversation->transcriptMenu(); }

void MainWindow::setAccountMemory(AccountMemory* memory) {
  m_accountMemory = memory;
  m_tlsTrust->useServers(memory ? &memory->trustedServers() : nullptr);
}

void MainWindow::setDialogs(LoginDialog* loginDialog, AboutBox* aboutBox) {
  m_loginDialog = loginDialog;
  m_aboutBox = aboutBox;
}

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
  conversationPanel = conversation;
  conversationPane = conversation;
  transcript = conversation->transcriptView();
  input = conversation->inputEdit();
  // A splitter between the conversation and the contacts; the conversation gets most of the room.
  splitter = new QSplitter(Qt::Horizontal, client);
  splitter->setObjectName(QStringLiteral("ColumnsSplitter"));
  splitter->setChildrenCollapsible(false);
  columns->addWidget(splitter);
  splitter->addWidget(conversationPanel);

  auto* contacts = new ContactsPane(sansSerif11(), client);
  contactsPanel = contacts;
  m_contactsPane = contacts;
  splitter->addWidget(contactsPanel);
  // Narrow windows take room from the contacts too, never only from the conversation.
  contactsPanel->setMinimumWidth(0);
  contacts->tree().setMinimumWidth(120);
  // Wide windows give the room to the conversation: a contact list has no use for more.
  contactsPanel->setMaximumWidth(kContactsMostWidth);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({kDesignedWidth - 348, 348});

  statusBarPanels = new MainStatusBar(this);
  statusLine = statusBarPanels;
  setStatusBar(statusBarPanels);

  nameForScreenReaders();
  resize(kDesignedWidth, kDesignedHeight);
  input->setFocus();
}

void MainWindow::nameForScreenReaders() {
  const struct {
    QWidget* widget;
    QString name, description;
  } names[] = {
      {conversationPanel, tr("Разговор"), tr("Переписка с выбранным собеседником и поле ввода")},
      {contactsPanel, tr("Контакты"), tr("Аватары и список контактов")},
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

template <class F>
void MainWindow::onTriggered(QAction* action, F handler) {
  connect(action, &QAction::triggered, this, guarded(m_services.dialogs, this, handler));
}

void MainWindow::buildMenus() {
  mainMenu = menuBar();
  mainMenu->setObjectName(QStringLiteral("MainMenu1"));
  auto named = [](QAction* action, const char* name) {
    action->setObjectName(QString::fromLatin1(name));
    return action;
  };
  QMenu* file = mainMenu->addMenu(tr("&Файл"));
  fileMenuAction = named(file->menuAction(), "N1");
  newAccountAction = named(file->addAction(tr("&Новый аккаунт")), "N3");
  historySearchAction = named(file->addAction(tr("&Поиск по истории")), "HistorySearchItem");
  settingsAction = named(file->addAction(tr("Н&астройки…")), "SettingsItem");
  quitAction = named(file->addAction(tr("&Выход")), "N2");
  QMenu* status = mainMenu->addMenu(tr("&Статус"));
  statusMenuAction = named(status->menuAction(), "N4");
  onlineAction = named(status->addAction(tr("&В сети")), "N5");
  awayAction = named(status->addAction(tr("&Отошёл")), "N6");
  invisibleAction = named(status->addAction(tr("Н&евидимый")), "InvisibleItem");
  offlineAction = named(status->addAction(tr("Не в &сети")), "N7");
  QMenu* people = mainMenu->addMenu(tr("&Контакты"));
  peopleMenuAction = named(people->menuAction(), "PeopleMenu");
  addPersonAction = named(people->addAction(tr("&Добавить контакт…")), "AddPersonItem");
  addPersonAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
  onTriggered(addPersonAction, [this] { m_contactsController->addContact(); });
  findPeopleAction = named(people->addAction(tr("&Найти людей…")), "FindPeopleItem");
  onTriggered(findPeopleAction, [this] { showPeopleSearch(); });
  QMenu* about = mainMenu->addMenu(tr("&!?"));
  aboutMenuAction = named(about->menuAction(), "N8");
  aboutAction = named(about->addAction(tr("&Программист")), "N9");
  quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  // Besides the underlined letters (which need a Cyrillic layout), keys that work on any layout; the
  // menus show them beside the items.
  newAccountAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  onlineAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
  awayAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_2));
  invisibleAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_3));
  offlineAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_4));
  aboutAction->setShortcut(QKeySequence(Qt::Key_F1));
  historySearchAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
  // F10 opens the menu bar from the keyboard, as on other desktops.
  auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
  connect(menuKey, &QShortcut::activated, this, [this] { mainMenu->setActiveAction(fileMenuAction); });
  onTriggered(quitAction, [this] { quit(); });
  onTriggered(settingsAction, [this] { showSettings(); });
  onTriggered(newAccountAction, [this] { newAccount(); });
  onTriggered(onlineAction, [this] { goOnline(); });
  onTriggered(awayAction, [this] { goAway(); });
  onTriggered(invisibleAction, [this] { goInvisible(); });
  onTriggered(offlineAction, [this] { goOffline(); });
  onTriggered(aboutAction, [this] { showAboutBox(); });
  onTriggered(historySearchAction, [this] { showHistorySearch(); });
}

void MainWindow::bindContactMenu() {
  m_contactCommands = new ContactCommands(kestrix, kestrixEvents, *m_contactsPane, m_services.dialogs, this,
                                          [this](const QString& text, bool timed) { showNotice(text, timed); });
  ContactsPane& pane = *m_contactsPane;
  ContactCommands& commands = *m_contactCommands;
  onTriggered(pane.removeContactAction(), [&pane, &commands] { commands.removeContact(pane.takeContactTarget()); });
  onTriggered(pane.renameContactAction(), [&pane, &commands] { commands.renameContact(pane.takeContactTarget()); });
  connect(&pane, &ContactsPane::moveRequested, &commands, &ContactCommands::moveContact);
  onTriggered(pane.requestAuthorizationAction(),
              [&pane, &commands] { commands.requestAuthorization(pane.takeContactTarget()); });
  onTriggered(pane.addContactAction(), [this] { m_contactsController->addContact(); });
  onTriggered(pane.renameGroupAction(), [&pane, &commands] { commands.renameGroup(pane.takeGroupTarget()); });
  onTriggered(pane.removeGroupAction(), [&pane, &commands] { commands.removeGroup(pane.takeGroupTarget()); });
  onTriggered(pane.newGroupAction(), [&commands] { commands.newGroup(); });
  m_contactInfo = new ContactInfoLookup(kestrixEvents, m_services.dialogs, this);
  onTriggered(pane.contactInfoAction(), [this, &pane] { m_contactInfo->lookUp(pane.takeContactTarget()); });
  m_historyActions = new HistoryActions(
      m_history, m_services.dialogs, this, [this] { return fromWire(kestrix.Mail); }, this);
  m_contactsPane->setHistoryKept([this] { return m_history.isKept(); },
                                 [this](const QString& contact) { return m_history.isKeptFor(contact); });
  connect(pane.keepNoHistoryAction(), &QAction::triggered, this, [this, &pane](bool notKept) {
    const QString contact = pane.takeContactTarget();
    m_history.setKeptFor(contact, !notKept);
    if (contact == m_conversation->recipient()) m_conversation->showConversation();
  });
  onTriggered(pane.exportHistoryAction(),
              [this, &pane] { m_historyActions->exportConversation(pane.takeContactTarget()); });
  onTriggered(pane.deleteHistoryAction(),
              [this, &pane] { m_historyActions->deleteConversation(pane.takeContactTarget()); });
  connect(m_historyActions, &HistoryActions::conversationDeleted, this, [this](const QString& contact) {
    m_contactsPane->model().clearUnread(contact);
    if (contact == m_conversation->recipient()) m_conversation->showConversation();
  });
}

void MainWindow::bindKestrix() {
  using startup::KestrixSignals;
  const KestrixSignals* events = &kestrixEvents;
  connect(events, &KestrixSignals::disconnected, this, &MainWindow::onDisconnect);
  connect(events, &KestrixSignals::hello, this, &MainWindow::onHello);
  connect(events, &KestrixSignals::mailboxStatus, this, &MainWindow::onMailBoxStatus);
  connect(events, &KestrixSignals::newMail, this, &MainWindow::onMailBoxStatusNew);
  // A rejected login and a failed connection are reported, not silently ignored.
  connect(events, &KestrixSignals::error, this, &MainWindow::onError);
  connect(events, &KestrixSignals::loginRejected, this, &MainWindow::onErrorAuthorize);
  connect(events, &KestrixSignals::signedIn, this, &MainWindow::onSuccesAuthorize);
  connect(events, &KestrixSignals::loggedOut, this, &MainWindow::onLogOut);
}

void MainWindow::followSession() {
  session.mayStart = [this] { return m_settings.missingSetting().isEmpty(); };
  // A switch that asks the redirector again runs the start-up sequence, with its panel and its error.
  session.startFromRedirector = [this](TStatusClient status) {
    guarded(m_services.dialogs, this, [this, status] { startWith(status); })();
  };
  connect(&session, &startup::SessionController::phaseChanged, this, [this] { refreshOwnStatus(); });
  connect(&session, &startup::SessionController::reconnectCountdown, this, [this] { refreshOwnStatus(); });
  connect(&session, &startup::SessionController::switchStarting, this, [this] { forgetSession(); });
}

// Tab goes from the conversation to the input pane, the contact list and its button, and back.
void MainWindow::setUpKeyboard() { setTabOrder(input, m_contactsPane->listView()); }

void MainWindow::buildOwnStatus() {
  m_statusGroup = new QActionGroup(this);
  m_statusGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (QAction* action : {onlineAction, awayAction, invisibleAction, offlineAction}) {
    action->setCheckable(true);
    m_statusGroup->addAction(action);
  }
  m_typedStatus = new TypedStatusMenu(
      statusMenuAction->menu(), offlineAction, m_statusGroup, m_services.dialogs,
      QFileInfo(RememberedAccount::defaultFile()).absolutePath() + QStringLiteral("/status.conf"), this);
  connect(m_typedStatus, &TypedStatusMenu::chosen, this,
          [this](const TypedStatus& typed) { guarded(m_services.dialogs, this, [this, typed] { goTyped(typed); })(); });
  connect(m_typedStatus, &TypedStatusMenu::dismissed, this, &MainWindow::refreshOwnStatus);
  ownStatus = statusBarPanels->ownStatusButton();
  statusBarPanels->setStatusMenu(statusMenuAction->menu());
  refreshOwnStatus();
}

void MainWindow::buildTrayIcon() {
  m_tray = std::make_unique<TrayIcon>(*this, QList<QAction*>{onlineAction, awayAction, invisibleAction, offlineAction},
                                      quitAction, m_settings.closeToTray);
  m_tray->openConversation = [this](const QString& mail) { showContact(mail); };
  connect(&m_contactsPane->model(), &ContactListModel::unreadChanged, this, [this] {
    m_tray->setUnread(m_contactsPane->model().totalUnread(), m_contactsPane->model().longestWaiting());
  });
  // Back from the tray, the conversation it shows has been read.
  connect(m_tray.get(), &TrayIcon::windowRestored, this, [this] {
    const QString recipient = m_conversation->recipient();
    if (recipient.isEmpty()) return;
    m_contactsPane->model().clearUnread(recipient);
    m_history.markRead(recipient);
  });
}

void MainWindow::setReconnectSchedule(const startup::ReconnectSchedule& schedule) { session.enableReconnect(schedule); }

void MainWindow::refreshOwnStatus() {
  const SessionPhase phase = session.phase();
  const int wait = phase == SessionPhase::Waiting ? session.reconnect().secondsLeft() : 0;
  OwnStatusView view = OwnStatus::describe(phase, presenceOf(kestrix.FStatus, kestrix.XStatus().Type), wait);
  const QString ownTitle = startup::fromComponentText(kestrix, kestrix.XStatus().Title);
  if (phase == SessionPhase::SignedIn && !ownTitle.isEmpty()) view.text = ownTitle;
  statusBarPanels->setOwnStatus(presenceIcon(view.presence), view.text);
  m_tray->setOwnStatus(view.presence, view.text);
  // The menu shows the status the user chose, and "Не в сети" once nothing will connect again.
  const bool stopped = phase == SessionPhase::Offline && !session.reconnect().allowed();
  const TStatusClient shown = stopped ? OffLine : session.chosenStatus();
  const bool typed =
      m_typedStatus->showChecked(shown == OnLine ? QString::fromStdString(kestrix.XStatus().Type) : QString());
  onlineAction->setChecked(shown == OnLine && !typed);
  awayAction->setChecked(shown == Away);
  invisibleAction->setChecked(shown == Invisible);
  offlineAction->setChecked(shown == OffLine);
  m_conversation->showSessionPhase(phase);
}

// ---- status bar --------------------------------------------------------------------------------

QString MainWindow::panelText(int index) const { return statusBarPanels->panelText(index); }

void MainWindow::setPanelText(int index, const QString& text) { statusBarPanels->setPanelText(index, text); }

void MainWindow::showNotice(const QString& text, bool timed) { statusBarPanels->showNotice(text, timed); }

void MainWindow::statusText(TStatusClient status, QString& text) {
  switch (status) {
    case OffLine: text = tr("Не в сети"); break;
    case OnLine: text = tr("В сети"); break;
    case Away: text = tr("Отошёл"); break;
    case Invisible: text = tr("Невидимый"); break;
  }
}

// ---- start, show, close, menus -----------------------------------------------------------------

void MainWindow::showMissingSetting() {
  const QString text = tr("Не задан параметр ") + m_settings.missingSetting();
  showNotice(text, false);
  m_conversation->appendNote(text + tr(": соединение не начато. Запустите kestrix --redirector HOST:PORT"));
}

bool MainWindow::accountIncomplete() const {
  return !m_settings.missingSetting().isEmpty() || kestrix.Mail.empty() || kestrix.PassWord.empty();
}

void MainWindow::askForAccount() {
  if (!m_loginDialog) {
    if (!m_settings.missingSetting().isEmpty()) showMissingSetting();
    return;
  }
  // From the event loop, so that the window is up and no component event is still running.
  QTimer::singleShot(0, this, [this] {
    if (m_loginDialog->isVisible()) return;
    guarded(m_services.dialogs, this, [this] { newAccount(); })();
    if (!m_settings.missingSetting().isEmpty()) showMissingSetting();
  });
}

void MainWindow::usePassword(const QString& password) {
  kestrix.PassWord = toWire(password);
  m_settings.password = kestrix.PassWord;
}

void MainWindow::startUp() { startWith(OnLine); }

void MainWindow::startWith(TStatusClient status) {
  // Without a login dialog to ask (tests), a missing address or password goes to the server as is.
  if (accountIncomplete() && (m_loginDialog || !m_settings.missingSetting().isEmpty())) {
    session.setAccountPending(true);  // the login dialog's sign-in makes the start
    return askForAccount();
  }
  const startup::StartupOutcome start = session.startThroughRedirector(redirectorProbe, status);
  refreshOwnStatus();
  if (!start.panel.isEmpty()) setPanelText(0, start.panel);
  // Shown by the handlers' error guard like any other; the session is on its way all the same.
  if (!start.error.empty()) throw platform::EConvertError(start.error);
}

void MainWindow::windowShown() {
  if (kestrix.Connected()) {
    kestrix.SetStatus(OnLine);
    setWindowTitle(fromWire(kestrix.Mail));
  }
  QFont font = statusLine->font();
  // A narrow face where the design's one is missing, so the panels' texts fit their widths.
  font.setFamilies(
      {QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
  font.setPointSize(11);
  font.setBold(true);
  font.setStretch(QFont::Condensed);
  statusLine->setFont(font);
}

void MainWindow::windowClosing() { m_avatars->release(); }

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) guarded(m_services.dialogs, this, [this] { windowShown(); })();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  windowClosing();
  QMainWindow::closeEvent(event);
}

void MainWindow::quit() {
  m_tray->quitting();
  QApplication::quit();
}

void MainWindow::newAccount() {
  if (m_loginDialog) {
    m_loginDialog->resetPressed();
    m_loginDialog->fill(m_settings.hasRedirector
                            ? m_settings.redirectorHost + QLatin1Char(':') + QString::number(m_settings.redirectorPort)
                            : QString(),
                        fromWire(kestrix.Mail));
    m_loginDialog->setTls(m_settings.tls);
    m_loginDialog->setKeyringUnavailable(m_accountMemory ? PasswordKeyring::unavailableReason() : QString());
    if (!m_rejection.isEmpty()) m_loginDialog->showRejection(std::exchange(m_rejection, QString()));
    const int result = m_services.dialogs.showModal(m_loginDialog);
    if (m_loginDialog->connectPressed()) redirectorProbe.SetActive(false);
    if (result == QDialog::Accepted) signInAs(m_loginDialog->entered());
  }
  if (m_settings.hasRedirector) redirectorProbe.SetActive(true);
}

void MainWindow::signInAs(const LoginDialog::Entry& entry) {
  if (m_accountMemory) m_accountMemory->chooseToRememberPassword(entry.rememberPassword);
  QString host;
  uint16_t port = 443;
  const bool newRedirector =
      !entry.redirector.isEmpty() && startup::splitHostPort(entry.redirector, 443, host, port) &&
      (!m_settings.hasRedirector || host != m_settings.redirectorHost || port != m_settings.redirectorPort);
  kestrix.Disconnect();
  if (!m_settings.mail.isEmpty() && entry.mail != m_settings.mail) {
    // The nickname was the other account's.
    m_settings.nick.clear();
    kestrix.Caption.clear();
  }
  kestrix.Mail = toWire(entry.mail);
  kestrix.PassWord = toWire(entry.password);
  kestrix.Tls = m_settings.tls = entry.tls;
  m_tlsChoice = entry.tls;
  m_settings.mail = entry.mail;
  m_settings.password = kestrix.PassWord;
  const bool throughRedirector = newRedirector || session.accountPending();
  if (throughRedirector) {
    // Another service, or none asked yet: the session server comes from the redirector again.
    if (newRedirector) {
      m_settings.hasRedirector = true;
      m_settings.redirectorHost = host;
      m_settings.redirectorPort = port;
    }
    startup::applySettings(kestrix, m_settings);
    startup::configureProbe(redirectorProbe, m_settings);
  }
  redirectorProbe.SetActive(true);
  if (!m_settings.missingSetting().isEmpty()) return showMissingSetting();
  session.switchAccount(throughRedirector);
  refreshOwnStatus();
}

void MainWindow::goOnline() { goTo(OnLine); }

void MainWindow::goAway() { goTo(Away); }

void MainWindow::goInvisible() { goTo(Invisible); }

void MainWindow::goTo(TStatusClient status) {
  session.chooseStatus(status);
  startWithChosen(status);
}

void MainWindow::startWithChosen(TStatusClient status) {
  if (session.accountPending()) return startWith(status);  // the start still waits for an account
  if (!m_settings.missingSetting().isEmpty()) {
    refreshOwnStatus();
    return showMissingSetting();
  }
  session.connectToServer();
  refreshOwnStatus();
}

// A status with a type is online with its type and texts; the component keeps them for reconnects.
void MainWindow::goTyped(const TypedStatus& typed) {
  session.chooseTypedStatus(typed.type.toStdString(), startup::toComponentText(kestrix, typed.title),
                            startup::toComponentText(kestrix, typed.description));
  startWithChosen(OnLine);
}

void MainWindow::goOffline() {
  session.chooseStatus(OffLine);
  refreshOwnStatus();
}

void MainWindow::showAboutBox() {
  if (m_aboutBox) m_services.dialogs.showModal(m_aboutBox);
}

void MainWindow::showSettings() {
  SettingsDialog dialog(m_settings, this);
  if (m_services.dialogs.showModal(&dialog) != QDialog::Accepted) return;
  applyChosenSettings(dialog.chosen(), dialog.forgetCertificates());
}

void MainWindow::applyChosenSettings(const startup::Settings& chosen, bool forgetCertificates) {
  const bool historyChanged = chosen.history != m_settings.history;
  const bool tlsChanged = chosen.tls != m_settings.tls;
  m_settings = chosen;
  m_notifier.setEnabled(m_settings.notifications);
  m_tray->setCloseToTray(m_settings.closeToTray);
  kestrix.PrintInterval = m_settings.typingTimeoutMs;
  kestrix.Tls = m_settings.tls;  // from the next connection on
  if (tlsChanged) m_tlsChoice = m_settings.tls;
  if (forgetCertificates) m_tlsTrust->servers().forgetAll();
  if (historyChanged && session.phase() == SessionPhase::SignedIn) {
    m_history.open(fromWire(kestrix.Mail), m_settings.history);
    if (!m_conversation->recipient().isEmpty()) m_conversation->showConversation();
  }
  if (!m_accountMemory) return;
  if (tlsChanged) m_accountMemory->chooseTls(m_settings.tls);
  if (!preferences::save(m_accountMemory->file(), m_settings))
    m_services.dialogs.showMessage(this,
                                   tr("Настройки не сохранены: файл %1 не записывается.").arg(m_accountMemory->file()));
}

void MainWindow::forgetSession() {
  m_contactsPane->model().forget();  // the contacts of the account signed in before
  m_conversation->forget();
  setPanelText(2, QString());
  const QString account = fromWire(kestrix.Mail);
  setWindowTitle(account);
  m_conversation->appendNote(QStringLiteral("——— %1, %2 ———").arg(account, m_conversation->timeNow()), Qt::AlignCenter);
}

// ---- component events of the session ----------------------------------------------------------

void MainWindow::onDisconnect() {
  QString text;
  statusText(kestrix.FStatus, text);
  setPanelText(1, text);
  m_contactsPane->model().clearContacts();
  m_conversation->endTyping();
  refreshOwnStatus();
}

// What went wrong before no longer holds once a sign-in is accepted.
void MainWindow::onSuccesAuthorize() {
  m_history.open(fromWire(kestrix.Mail), m_settings.history);
  const QHash<QString, int> unread = m_history.unreadCounts();
  for (auto it = unread.begin(); it != unread.end(); ++it) {
    if (it.key() != m_conversation->recipient()) m_contactsPane->model().setUnread(it.key(), it.value());
  }
  if (!m_conversation->recipient().isEmpty()) m_conversation->showConversation();
  conversationPane->messageBar()->dismiss();
  statusBarPanels->endNotice();
  refreshOwnStatus();
  rememberAccount();
}

void MainWindow::showLastingNotice(const QString& shortText, const QString& text) {
  showNotice(shortText, false);
  conversationPane->messageBar()->showMessage(text);
}

// The server ends a session when the account signs in somewhere else; that session is not fought.
void MainWindow::onLogOut() {
  kestrix.Disconnect();  // signed out: our side ends too, whether or not the server closes
  const QString text =
      tr("Сеанс закрыт: в эту учётную запись вошли в другом месте (другая программа или "
         "компьютер). Повторного подключения не будет; чтобы вернуться, выберите статус в меню "
         "«Статус».");
  showLastingNotice(tr("Вход выполнен в другом месте"), text);
  m_conversation->appendNote(text);
  refreshOwnStatus();
}

void MainWindow::onError() {
  const bool redirector = kestrix.ErrorFromRedirector();
  const std::string host = redirector ? kestrix.MRIMHost : kestrix.Host;
  const uint16_t port = redirector ? kestrix.MRIMPort : kestrix.Port;
  // The redirector's answer was cut off: its own problem, which the running session does not share.
  const bool redirectorAnswerCut = redirector && kestrix.FErrorCode == client::kErrorPacketNotWhole;
  if (kestrix.FErrorCode == client::kErrorTls && !m_tlsTrust->lastingRefusal().isEmpty()) {
    session.chooseStatus(OffLine);  // no attempt can succeed until the user acts
    showLastingNotice(tr("Сертификат сервера не принят"), m_tlsTrust->lastingRefusal());
    refreshOwnStatus();
    return;
  }
  const QString what = redirectorAnswerCut ? tr("ответ редиректора не получен целиком")
                       : kestrix.FErrorCode == client::kErrorTls
                           ? startup::fromComponentText(kestrix, kestrix.TlsFailure())
                           : errorCodeText(kestrix.FErrorCode);
  const QString notice =
      tr("Ошибка %1: %2, %3:%4").arg(static_cast<int>(kestrix.FErrorCode)).arg(what, fromWire(host)).arg(port);
  if (redirectorAnswerCut && kestrix.Connected())
    showNotice(notice, true);  // the running session goes on: a passing notice
  else
    showLastingNotice(notice, notice);
}

void MainWindow::rememberAccount() {
  if (!m_accountMemory) return;
  RememberedAccount account;
  account.redirector = m_settings.redirectorHost + QLatin1Char(':') + QString::number(m_settings.redirectorPort);
  account.avatarHost = m_settings.avatarHost;
  account.mail = fromWire(kestrix.Mail);
  account.nick = fromWire(kestrix.Caption);
  account.tls = m_tlsChoice ? m_tlsChoice : m_accountMemory->remembered().tls;
  m_accountMemory->signedIn(account, fromWire(kestrix.PassWord));
}

void MainWindow::onErrorAuthorize(const QString& reason) {
  // The picture fetched at the greeting belongs to an account that did not sign in.
  m_avatars->dropOwn();
  QString text;
  statusText(kestrix.FStatus, text);
  setPanelText(1, text);
  kestrix.Disconnect();  // a refused session is of no use, whether or not the server closes it
  refreshOwnStatus();
  if (!m_loginDialog) {
    m_services.dialogs.showMessage(this, tr("Сервер отклонил вход: ") + reason);
    return;
  }
  // The refused password is never sent again: the login dialog asks for it, saying why.
  m_rejection = reason;
  kestrix.PassWord.clear();
  m_settings.password.clear();
  session.setAccountPending(true);
  askForAccount();
}

void MainWindow::onHello() {
  QString text;
  statusText(kestrix.FStatus, text);
  setPanelText(1, text);
}

// ---- conversation ------------------------------------------------------------------------------

void MainWindow::showHistorySearch() {
  if (!m_historySearch) {
    m_historySearch = new HistorySearchDialog(
        m_history, [this](const QString& mail) { return m_conversation->nickOf(mail); }, this);
    connect(m_historySearch, &HistorySearchDialog::chosen, this, [this](const QString& contact, qint64 id) {
      showContact(contact);
      m_conversation->pages().showFrom(contact, id);
    });
  }
  m_historySearch->show();
  m_historySearch->raise();
  m_historySearch->activateWindow();
  m_historySearch->field()->setFocus();
}

void MainWindow::notifyIfInactive(const QString& from, const QString& text) {
  if (isActiveWindow()) return;
  QApplication::alert(this);
  m_notifier.notify(from, m_conversation->nickOf(from), text);
}

void MainWindow::showContact(const QString& mail) {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  m_contactsController->chooseAddress(mail);
}

void MainWindow::playAlert() {
  if (m_settings.sounds) m_services.sound.play(m_alertSound);
}

void MainWindow::onMailBoxStatusNew(Cardinal number, const QString& sender, const QString& subject,
                                    Cardinal timeStamp) {
  const QString crlf = QStringLiteral("\r\n");
  m_services.dialogs.showMessage(
      this, sender + crlf + subject + crlf + QString::number(number) + crlf + QString::number(timeStamp));
}

void MainWindow::onMailBoxStatus(Cardinal unread) { setPanelText(1, tr("Непрочитанных писем: %1").arg(unread)); }

QString MainWindow::mailDomain() const {
  const QString mail = fromWire(kestrix.Mail);
  const qsizetype at = mail.indexOf(QLatin1Char('@'));
  return at < 0 ? QString() : mail.mid(at + 1);
}

void MainWindow::showPeopleSearch() {
  PeopleSearchDialog dialog(
      kestrixEvents, m_services.dialogs,
      [this](const QString& mail, const QString& nick) { m_contactsController->addContact(mail, nick); }, this);
  m_services.dialogs.showModal(&dialog);
}
