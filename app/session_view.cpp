#include "app/session_view.h"

#include <QTimer>
#include <utility>

#include "app/account_memory.h"
#include "app/app_services.h"
#include "app/avatar_pictures.h"
#include "app/contacts_pane.h"
#include "app/conversation_controller.h"
#include "app/conversation_history.h"
#include "app/conversation_pane.h"
#include "app/main_status_bar.h"
#include "app/message_bar.h"
#include "app/password_keyring.h"
#include "app/preferences.h"
#include "app/remembered_account.h"
#include "app/tls_trust.h"
#include "app/typed_status_menu.h"
#include "platform/str_to_int.h"
#include "protocol/cp1251.h"
#include "startup/component_text.h"
#include "startup/startup.h"

using protocol::fromWire;
using protocol::toWire;

namespace {

QString errorCodeText(uint8_t code) {
  switch (code) {
    case client::kErrorSocketNotCreated: return QCoreApplication::translate("SessionView", "сокет не создан");
    case client::kErrorNotConnected: return QCoreApplication::translate("SessionView", "нет соединения");
    case client::kErrorEmptyRedirectorAnswer:
      return QCoreApplication::translate("SessionView", "пустой ответ редиректора");
    case client::kErrorPacketNotWhole: return QCoreApplication::translate("SessionView", "пакет не получен целиком");
    default: return QCoreApplication::translate("SessionView", "ошибка");
  }
}

}  // namespace

SessionView::SessionView(Parts parts, WindowSide side, QObject* parent)
    : QObject(parent), m_parts(parts), m_side(std::move(side)) {
  bindEvents();
  followSession();
  // After the handlers above, so that they see a session's end before the trust forgets it.
  m_tlsTrust = std::make_unique<TlsTrust>(m_parts.kestrix, m_parts.events, m_parts.dialogs, m_parts.window,
                                          m_parts.settings.tlsPin);
  connect(m_tlsTrust.get(), &TlsTrust::changed, this, [this] {
    m_parts.statusBar.setEncryption(m_tlsTrust->encrypted(), m_tlsTrust->summary(), m_tlsTrust->details());
  });
}

SessionView::~SessionView() = default;

void SessionView::bindEvents() {
  using startup::KestrixSignals;
  const KestrixSignals* events = &m_parts.events;
  connect(events, &KestrixSignals::disconnected, this, &SessionView::onDisconnect);
  connect(events, &KestrixSignals::hello, this, &SessionView::onHello);
  // A rejected login and a failed connection are reported, not silently ignored.
  connect(events, &KestrixSignals::error, this, &SessionView::onError);
  connect(events, &KestrixSignals::loginRejected, this, &SessionView::onErrorAuthorize);
  connect(events, &KestrixSignals::signedIn, this, &SessionView::onSuccesAuthorize);
  connect(events, &KestrixSignals::loggedOut, this, &SessionView::onLogOut);
}

void SessionView::followSession() {
  startup::SessionController& session = m_parts.session;
  session.mayStart = [this] { return m_parts.settings.missingSetting().isEmpty(); };
  // A switch that asks the redirector again runs the start-up sequence, with its panel and its error.
  session.startFromRedirector = [this](TStatusClient status) {
    guarded(m_parts.dialogs, m_parts.window, [this, status] { startWith(status); })();
  };
  connect(&session, &startup::SessionController::phaseChanged, this, [this] { refreshOwnStatus(); });
  connect(&session, &startup::SessionController::reconnectCountdown, this, [this] { refreshOwnStatus(); });
  connect(&session, &startup::SessionController::switchStarting, this, [this] { forgetSession(); });
}

void SessionView::setAccountMemory(AccountMemory* memory) {
  m_accountMemory = memory;
  m_tlsTrust->useServers(memory ? &memory->trustedServers() : nullptr);
}

void SessionView::usePassword(const QString& password) {
  m_parts.kestrix.PassWord = toWire(password);
  m_parts.settings.password = m_parts.kestrix.PassWord;
}

void SessionView::statusText(TStatusClient status, QString& text) {
  switch (status) {
    case OffLine: text = tr("Не в сети"); break;
    case OnLine: text = tr("В сети"); break;
    case Away: text = tr("Отошёл"); break;
    case Invisible: text = tr("Невидимый"); break;
  }
}

void SessionView::showStatusInPanel() {
  QString text;
  statusText(m_parts.kestrix.FStatus, text);
  m_parts.statusBar.setPanelText(1, text);
}

void SessionView::refreshOwnStatus() {
  TKestrix& kestrix = m_parts.kestrix;
  const startup::SessionController& session = m_parts.session;
  const SessionPhase phase = session.phase();
  const int wait = phase == SessionPhase::Waiting ? m_parts.session.reconnect().secondsLeft() : 0;
  OwnStatusView view = OwnStatus::describe(phase, presenceOf(kestrix.FStatus, kestrix.XStatus().Type), wait);
  const QString ownTitle = startup::fromComponentText(kestrix, kestrix.XStatus().Title);
  if (phase == SessionPhase::SignedIn && !ownTitle.isEmpty()) view.text = ownTitle;
  m_parts.statusBar.setOwnStatus(presenceIcon(view.presence), view.text);
  // The menus show the status the user chose, and "Не в сети" once nothing will connect again.
  const bool stopped = phase == SessionPhase::Offline && !m_parts.session.reconnect().allowed();
  m_side.showOwnStatus(view, stopped ? OffLine : session.chosenStatus());
  m_parts.conversation.showSessionPhase(phase);
}

// ---- start and sign-in -------------------------------------------------------------------------

void SessionView::showMissingSetting() {
  const QString text = tr("Не задан параметр ") + m_parts.settings.missingSetting();
  m_parts.statusBar.showNotice(text, false);
  m_parts.conversation.appendNote(text + tr(": соединение не начато. Запустите kestrix --redirector HOST:PORT"));
}

bool SessionView::accountIncomplete() const {
  return !m_parts.settings.missingSetting().isEmpty() || m_parts.kestrix.Mail.empty() ||
         m_parts.kestrix.PassWord.empty();
}

void SessionView::askForAccount() {
  if (!m_loginDialog) {
    if (!m_parts.settings.missingSetting().isEmpty()) showMissingSetting();
    return;
  }
  // From the event loop, so that the window is up and no component event is still running.
  QTimer::singleShot(0, this, [this] {
    if (m_loginDialog->isVisible()) return;
    guarded(m_parts.dialogs, m_parts.window, [this] { newAccount(); })();
    if (!m_parts.settings.missingSetting().isEmpty()) showMissingSetting();
  });
}

void SessionView::startUp() { startWith(OnLine); }

void SessionView::startWith(TStatusClient status) {
  // Without a login dialog to ask (tests), a missing address or password goes to the server as is.
  if (accountIncomplete() && (m_loginDialog || !m_parts.settings.missingSetting().isEmpty())) {
    m_parts.session.setAccountPending(true);  // the login dialog's sign-in makes the start
    return askForAccount();
  }
  const startup::StartupOutcome start = m_parts.session.startThroughRedirector(m_parts.redirectorProbe, status);
  refreshOwnStatus();
  if (!start.panel.isEmpty()) m_parts.statusBar.setPanelText(0, start.panel);
  // Shown by the handlers' error guard like any other; the session is on its way all the same.
  if (!start.error.empty()) throw platform::EConvertError(start.error);
}

void SessionView::newAccount() {
  const startup::Settings& settings = m_parts.settings;
  if (m_loginDialog) {
    m_loginDialog->resetPressed();
    m_loginDialog->fill(settings.hasRedirector
                            ? settings.redirectorHost + QLatin1Char(':') + QString::number(settings.redirectorPort)
                            : QString(),
                        fromWire(m_parts.kestrix.Mail));
    m_loginDialog->setTls(settings.tls);
    m_loginDialog->setKeyringUnavailable(m_accountMemory ? PasswordKeyring::unavailableReason() : QString());
    if (!m_rejection.isEmpty()) m_loginDialog->showRejection(std::exchange(m_rejection, QString()));
    const int result = m_parts.dialogs.showModal(m_loginDialog);
    if (m_loginDialog->connectPressed()) m_parts.redirectorProbe.SetActive(false);
    if (result == QDialog::Accepted) signInAs(m_loginDialog->entered());
  }
  if (settings.hasRedirector) m_parts.redirectorProbe.SetActive(true);
}

void SessionView::signInAs(const LoginDialog::Entry& entry) {
  TKestrix& kestrix = m_parts.kestrix;
  startup::Settings& settings = m_parts.settings;
  if (m_accountMemory) m_accountMemory->chooseToRememberPassword(entry.rememberPassword);
  QString host;
  uint16_t port = 443;
  const bool newRedirector =
      !entry.redirector.isEmpty() && startup::splitHostPort(entry.redirector, 443, host, port) &&
      (!settings.hasRedirector || host != settings.redirectorHost || port != settings.redirectorPort);
  kestrix.Disconnect();
  if (!settings.mail.isEmpty() && entry.mail != settings.mail) {
    // The nickname was the other account's.
    settings.nick.clear();
    kestrix.Caption.clear();
  }
  kestrix.Mail = toWire(entry.mail);
  kestrix.PassWord = toWire(entry.password);
  kestrix.Tls = settings.tls = entry.tls;
  m_tlsChoice = entry.tls;
  settings.mail = entry.mail;
  settings.password = kestrix.PassWord;
  const bool throughRedirector = newRedirector || m_parts.session.accountPending();
  if (throughRedirector) {
    // Another service, or none asked yet: the session server comes from the redirector again.
    if (newRedirector) {
      settings.hasRedirector = true;
      settings.redirectorHost = host;
      settings.redirectorPort = port;
    }
    startup::applySettings(kestrix, settings);
    startup::configureProbe(m_parts.redirectorProbe, settings);
  }
  m_parts.redirectorProbe.SetActive(true);
  if (!settings.missingSetting().isEmpty()) return showMissingSetting();
  m_parts.session.switchAccount(throughRedirector);
  refreshOwnStatus();
}

void SessionView::rememberAccount() {
  if (!m_accountMemory) return;
  const startup::Settings& settings = m_parts.settings;
  RememberedAccount account;
  account.redirector = settings.redirectorHost + QLatin1Char(':') + QString::number(settings.redirectorPort);
  account.avatarHost = settings.avatarHost;
  account.mail = fromWire(m_parts.kestrix.Mail);
  account.nick = fromWire(m_parts.kestrix.Caption);
  account.tls = m_tlsChoice ? m_tlsChoice : m_accountMemory->remembered().tls;
  m_accountMemory->signedIn(account, fromWire(m_parts.kestrix.PassWord));
}

void SessionView::forgetSession() {
  m_parts.contacts.model().forget();  // the contacts of the account signed in before
  m_parts.conversation.forget();
  m_parts.statusBar.setPanelText(2, QString());
  const QString account = fromWire(m_parts.kestrix.Mail);
  m_parts.window->setWindowTitle(account);
  m_parts.conversation.appendNote(QStringLiteral("——— %1, %2 ———").arg(account, m_parts.conversation.timeNow()),
                                  Qt::AlignCenter);
}

// ---- the chosen status -------------------------------------------------------------------------

void SessionView::goOnline() { goTo(OnLine); }

void SessionView::goAway() { goTo(Away); }

void SessionView::goInvisible() { goTo(Invisible); }

void SessionView::goTo(TStatusClient status) {
  m_parts.session.chooseStatus(status);
  startWithChosen(status);
}

void SessionView::startWithChosen(TStatusClient status) {
  if (m_parts.session.accountPending()) return startWith(status);  // the start still waits for an account
  if (!m_parts.settings.missingSetting().isEmpty()) {
    refreshOwnStatus();
    return showMissingSetting();
  }
  m_parts.session.connectToServer();
  refreshOwnStatus();
}

// A status with a type is online with its type and texts; the component keeps them for reconnects.
void SessionView::goTyped(const TypedStatus& typed) {
  TKestrix& kestrix = m_parts.kestrix;
  m_parts.session.chooseTypedStatus(typed.type.toStdString(), startup::toComponentText(kestrix, typed.title),
                                    startup::toComponentText(kestrix, typed.description));
  startWithChosen(OnLine);
}

void SessionView::goOffline() {
  m_parts.session.chooseStatus(OffLine);
  refreshOwnStatus();
}

void SessionView::applyChosenSettings(const startup::Settings& chosen, bool forgetCertificates) {
  startup::Settings& settings = m_parts.settings;
  const bool historyChanged = chosen.history != settings.history;
  const bool tlsChanged = chosen.tls != settings.tls;
  settings = chosen;
  m_side.settingsApplied();
  m_parts.kestrix.PrintInterval = settings.typingTimeoutMs;
  m_parts.kestrix.Tls = settings.tls;  // from the next connection on
  if (tlsChanged) m_tlsChoice = settings.tls;
  if (forgetCertificates) m_tlsTrust->servers().forgetAll();
  if (historyChanged && m_parts.session.phase() == SessionPhase::SignedIn) {
    m_parts.history.open(fromWire(m_parts.kestrix.Mail), settings.history);
    if (!m_parts.conversation.recipient().isEmpty()) m_parts.conversation.showConversation();
  }
  if (!m_accountMemory) return;
  if (tlsChanged) m_accountMemory->chooseTls(settings.tls);
  if (!preferences::save(m_accountMemory->file(), settings))
    m_parts.dialogs.showMessage(m_parts.window,
                                tr("Настройки не сохранены: файл %1 не записывается.").arg(m_accountMemory->file()));
}

// ---- component events of the session ----------------------------------------------------------

void SessionView::onDisconnect() {
  showStatusInPanel();
  m_parts.contacts.model().clearContacts();
  m_parts.conversation.endTyping();
  refreshOwnStatus();
}

void SessionView::onHello() { showStatusInPanel(); }

// What went wrong before no longer holds once a sign-in is accepted.
void SessionView::onSuccesAuthorize() {
  ConversationController& conversation = m_parts.conversation;
  m_parts.history.open(fromWire(m_parts.kestrix.Mail), m_parts.settings.history);
  const QHash<QString, int> unread = m_parts.history.unreadCounts();
  for (auto it = unread.begin(); it != unread.end(); ++it) {
    if (it.key() != conversation.recipient()) m_parts.contacts.model().setUnread(it.key(), it.value());
  }
  if (!conversation.recipient().isEmpty()) conversation.showConversation();
  m_parts.conversationPane.messageBar()->dismiss();
  m_parts.statusBar.endNotice();
  refreshOwnStatus();
  rememberAccount();
}

void SessionView::showLastingNotice(const QString& shortText, const QString& text) {
  m_parts.statusBar.showNotice(shortText, false);
  m_parts.conversationPane.messageBar()->showMessage(text);
}

// The server ends a session when the account signs in somewhere else; that session is not fought.
void SessionView::onLogOut() {
  m_parts.kestrix.Disconnect();  // signed out: our side ends too, whether or not the server closes
  const QString text =
      tr("Сеанс закрыт: в эту учётную запись вошли в другом месте (другая программа или "
         "компьютер). Повторного подключения не будет; чтобы вернуться, выберите статус в меню "
         "«Статус».");
  showLastingNotice(tr("Вход выполнен в другом месте"), text);
  m_parts.conversation.appendNote(text);
  refreshOwnStatus();
}

void SessionView::onError() {
  TKestrix& kestrix = m_parts.kestrix;
  const bool redirector = kestrix.ErrorFromRedirector();
  const std::string host = redirector ? kestrix.MRIMHost : kestrix.Host;
  const uint16_t port = redirector ? kestrix.MRIMPort : kestrix.Port;
  // The redirector's answer was cut off: its own problem, which the running session does not share.
  const bool redirectorAnswerCut = redirector && kestrix.FErrorCode == client::kErrorPacketNotWhole;
  if (kestrix.FErrorCode == client::kErrorTls && !m_tlsTrust->lastingRefusal().isEmpty()) {
    m_parts.session.chooseStatus(OffLine);  // no attempt can succeed until the user acts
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
    m_parts.statusBar.showNotice(notice, true);  // the running session goes on: a passing notice
  else
    showLastingNotice(notice, notice);
}

void SessionView::onErrorAuthorize(const QString& reason) {
  // The picture fetched at the greeting belongs to an account that did not sign in.
  m_parts.avatars.dropOwn();
  showStatusInPanel();
  m_parts.kestrix.Disconnect();  // a refused session is of no use, whether or not the server closes it
  refreshOwnStatus();
  if (!m_loginDialog) {
    m_parts.dialogs.showMessage(m_parts.window, tr("Сервер отклонил вход: ") + reason);
    return;
  }
  // The refused password is never sent again: the login dialog asks for it, saying why.
  m_rejection = reason;
  m_parts.kestrix.PassWord.clear();
  m_parts.settings.password.clear();
  m_parts.session.setAccountPending(true);
  askForAccount();
}
