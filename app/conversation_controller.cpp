/*
 * Ties the conversation pane to the component's session events and the contact's history. Typed
 * text goes from the input pane through the session checks and the split into parts to sendPart,
 * which gives each part to the history, the component and the transcript. Received events are
 * drawn directly, while a change of contact or a settled delivery redraws the transcript from the
 * history through the pages, which call back into appendStored. m_recipient decides what is drawn,
 * where text goes and what counts as unread, so handlers that may change it do so before they test
 * it. With history kept the transcript holds one conversation under day separators; without it,
 * lines from every sender run together.
 */
#include "app/conversation_controller.h"

#include <QScopedValueRollback>
#include <QTextEdit>
#include <utility>

#include "app/app_services.h"
#include "app/authorization_bar.h"
#include "app/contact_list_model.h"
#include "app/conversation_history.h"
#include "app/conversation_pages.h"
#include "app/conversation_pane.h"
#include "app/conversation_search_bar.h"
#include "app/history_texts.h"
#include "app/outgoing_text.h"
#include "app/transcript.h"
#include "app/transcript_menu.h"
#include "protocol/cp1251.h"
#include "startup/component_text.h"
#include "startup/kestrix_signals.h"

using protocol::toWire;

namespace {

const QColor kSentHeader(0xFF, 0x00, 0x00);
const QColor kReceivedHeader(0x00, 0x00, 0xFF);
const QColor kNote(0x80, 0x80, 0x80);

}  // namespace

// The references and the window pointer are stored as given, so they must outlive the controller.
// The transcript is built in the initializer list because the pages and the transcript menu take
// it by reference in the body.
ConversationController::ConversationController(TKestrix& kestrix, const startup::KestrixSignals& events,
                                               const startup::SessionController& session, ConversationPane& pane,
                                               ConversationHistory& history, ContactListModel& contacts,
                                               Dialogs& dialogs, QWidget* window, WindowSide side)
    : m_kestrix(kestrix),
      m_session(session),
      m_pane(pane),
      m_history(history),
      m_contacts(contacts),
      m_dialogs(dialogs),
      m_window(window),
      m_side(std::move(side)),
      m_transcript(std::make_unique<Transcript>(pane.transcriptView())) {
  TranscriptView* view = pane.transcriptView();
  m_pages = std::make_unique<ConversationPages>(
      *m_transcript, view, m_history,
      [this] {
        // Forgetting the shown day makes the next message draw its separator again, even when its
        // day is the one drawn last before.
        m_shownDay = QDate();
        if (!m_history.isKeptFor(m_recipient)) appendNote(app::notKeptNoteText(), Qt::AlignCenter);
      },
      [this](const history::Message& message) { appendStored(message); });
  // Both callbacks read m_recipient when they are called, not here, so the menu follows the
  // conversation without being told of a switch.
  m_transcriptMenu = new TranscriptMenu(
      *m_transcript, view, [this](qint64 id) { return m_history.unsentText(m_recipient, id); },
      [this](const QString& text) { resend(text); });
  pane.searchBar()->setRevealOlder([this](const QString& text) { return m_pages->revealOlder(text); });

  InputEdit* input = pane.inputEdit();
  connect(input, &InputEdit::sendRequested, this, guarded(m_dialogs, m_window, [this] { sendInput(); }));
  // textChanged also fires when the code sets the text, not only when the user types;
  // m_restoringDraft tells a restored draft apart.
  connect(input, &QTextEdit::textChanged, this, [this] { inputChanged(); });
  connect(input, &InputEdit::recallRequested, this, [this] { recallLastSent(); });
  // The state in a sent message's header is fixed text, so a settled delivery is shown by
  // redrawing the page. Other contacts need nothing here: appendStored reads the state when their
  // page is drawn.
  connect(&m_history, &ConversationHistory::deliverySettled, this, [this](const QString& contact) {
    if (contact == m_recipient) showConversation();
  });
  connect(&m_history, &ConversationHistory::problem, this,
          [this](const QString& text) { m_side.showNotice(text, false); });

  using startup::KestrixSignals;
  connect(&events, &KestrixSignals::message, this,
          [this](Cardinal, const QString& from, const QString& text, bool) { onMessage(from, text); });
  connect(&events, &KestrixSignals::systemMessage, this,
          [this](Cardinal, const QString& from, const QString& text) { onSystemMessage(from, text); });
  connect(&events, &KestrixSignals::offlineMessage, this,
          [this](Cardinal, const QString& from, const QString& text) { onOfflineMessage(from, text); });
  connect(&events, &KestrixSignals::contactTypingStarted, this,
          [this](Cardinal, const QString& from, const QString&) { onContactBeginPrint(from); });
  connect(&events, &KestrixSignals::contactTypingEnded, this,
          [this](Cardinal, const QString& from, const QString&) { onContactEndPrint(from); });
}

// Defined here because Transcript and ConversationPages are only declared in the header, and
// unique_ptr needs the complete types to delete them.
ConversationController::~ConversationController() = default;

QString ConversationController::timeNow() const { return clock().toString(QStringLiteral("HH:mm:ss")); }

void ConversationController::appendNote(const QString& text, Qt::Alignment alignment) {
  m_transcript->appendNote(alignment, kNote, text);
}

// The separator is drawn only with history kept, and an invalid day counts as today. Sent text is
// indented by two spaces and received text by eight; from is used for received messages only.
void ConversationController::appendMessage(bool sent, const QString& header, const QString& text, const QString& from,
                                           const QDate& day) {
  if (m_history.isKept()) separateDay(day.isValid() ? day : localDateNow());
  if (sent)
    m_transcript->appendMessage(Qt::AlignLeft, kSentHeader, header, QStringLiteral("  ") + text);
  else
    m_transcript->appendMessage(Qt::AlignRight, kReceivedHeader, header, QStringLiteral("        ") + text, from);
}

QString ConversationController::nickOf(const QString& mail) const {
  const QString nick = m_contacts.nickname(mail);
  return nick.isEmpty() ? mail : nick;
}

// The checks run from the connection to the recipient to the login, and each failure returns
// before the input is touched. The input and the stored draft are emptied only after all parts
// have been handed over, so a refusal or a declined question leaves the text in place.
void ConversationController::sendInput() {
  // Nothing typed is lost: without a session or a recipient the text stays in the pane.
  if (!m_kestrix.Connected()) {
    m_side.showNotice(tr("Нет соединения: сообщение не отправлено, оно осталось в поле ввода"), true);
    return;
  }
  if (m_recipient.isEmpty()) {
    m_side.showNotice(tr("Собеседник не выбран: выберите контакт в списке, сообщение осталось в поле ввода"), true);
    return;
  }
  // Connected is not signed in yet: nothing may go out ahead of the login.
  if (m_session.phase() != SessionPhase::SignedIn) {
    m_side.showNotice(tr("Вход ещё не выполнен: сообщение не отправлено, оно осталось в поле ввода"), true);
    return;
  }
  QTextEdit* input = m_pane.inputEdit();
  const QString typed = input->toPlainText();
  const QStringList parts = outgoing::splitIntoParts(typed);
  if (parts.size() > 1 &&
      !m_dialogs.confirm(m_window, tr("Сообщение длиннее %1 знаков: сервер обрежет его. Отправить его частями (%2)?")
                                       .arg(outgoing::kMaxMessageLength)
                                       .arg(parts.size())))
    return;  // the text stays in the pane, to be shortened
  for (const QString& part : parts) sendPart(part);
  m_transcript->scrollToEnd();
  // Clearing fires textChanged, so inputChanged runs and takes away the length and character
  // warnings of the text just sent.
  input->clear();
  m_history.setDraft(m_recipient, QString());
  m_side.playAlert();
}

void ConversationController::sendPart(const QString& part) {
  // The own copy shows what the other side gets.
  const QString text = cp1251Session() ? outgoing::asSentInCp1251(part) : part;
  // Only the copy for the component gets CRLF line ends: "a\nb" goes out as "a\r\nb", while the
  // history and the transcript keep "a\nb".
  QString wire = part;
  wire.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  // The send is passed as a callback, so the history decides when it runs in relation to its own
  // record. It captures locals by reference and must not be kept beyond this call.
  m_history.outgoing(m_recipient, text,
                     [&] { m_kestrix.SendMessage(toWire(m_recipient), startup::toComponentText(m_kestrix, wire)); });
  QString header = tr("Вы, %1").arg(timeNow());
  if (m_history.isKept()) header += QStringLiteral(" · ") + app::deliveryStateText(history::DeliveryState::Sending, 0);
  appendMessage(true, header, text);
}

// The text goes out as one part, with no split and no question, and the input pane and its draft
// stay as they are.
void ConversationController::resend(const QString& text) {
  if (m_session.phase() != SessionPhase::SignedIn || m_recipient.isEmpty()) {
    m_side.showNotice(tr("Нет соединения: сообщение не отправлено"), true);
    return;
  }
  sendPart(text);
  m_transcript->scrollToEnd();
}

// Decides both how the own copy is shown and whether lost characters are warned of: version 15
// gives true, 16 gives false.
bool ConversationController::cp1251Session() const { return m_kestrix.ProtocolVersion < 16; }

void ConversationController::inputChanged() {
  // Without this return, switching to a contact with a draft would tell that contact that the user
  // is typing.
  if (m_restoringDraft) return;
  if (m_kestrix.Connected() && !m_recipient.isEmpty()) m_kestrix.SendTyping(toWire(m_recipient));
  showInputWarnings();
}

// What the input pane holds that would not arrive as typed: a note under it says so.
void ConversationController::showInputWarnings() {
  const QString typed = m_pane.inputEdit()->toPlainText();
  QStringList notes;
  if (cp1251Session()) {
    const QString lost = outgoing::charactersLostInCp1251(typed);
    if (!lost.isEmpty()) notes << tr("Эти символы не дойдут: %1").arg(lost);
  }
  // A text of exactly the maximum length gives no note; one character more does. Both notes can
  // stand together on separate lines, and with neither an empty text is passed.
  if (typed.size() > outgoing::kMaxMessageLength)
    notes << tr("Сообщение длиннее %1 знаков (%2): оно уйдёт частями.")
                 .arg(outgoing::kMaxMessageLength)
                 .arg(typed.size());
  m_pane.showInputNote(notes.join(QLatin1Char('\n')));
}

void ConversationController::showSessionPhase(SessionPhase phase) {
  QTextEdit* input = m_pane.inputEdit();
  // Offline, the input pane says that nothing typed can go out yet.
  if (phase == SessionPhase::SignedIn)
    input->setPlaceholderText(QString());
  else if (phase == SessionPhase::Offline)
    input->setPlaceholderText(tr("Нет соединения: сообщения не отправляются. Выберите статус в меню «Статус»."));
  else
    input->setPlaceholderText(tr("Подключение… Сообщение можно будет отправить после входа."));
}

void ConversationController::switchConversation(const QString& mail) {
  QTextEdit* input = m_pane.inputEdit();
  // Choosing the same contact again skips the draft exchange, so the text being typed is not
  // replaced by an older draft; the steps below still run. For another contact the old draft must
  // be saved before m_recipient changes, since it is stored under that address.
  if (mail != m_recipient) {
    m_history.setDraft(m_recipient, input->toPlainText());
    m_recipient = mail;
    // The flag returns to its former value at the end of this block, also when an exception leaves
    // it.
    const QScopedValueRollback restoring(m_restoringDraft, true);
    input->setPlainText(m_history.draft(mail));
    input->moveCursor(QTextCursor::End);
  }
  m_contacts.clearUnread(mail);
  m_history.markRead(mail);
  m_pane.authorizationBar()->showFor(mail);
  showConversation();
}

void ConversationController::showConversation() {
  if (m_history.isKept()) m_pages->show(m_recipient);
}

void ConversationController::leaveConversation() {
  // The draft is emptied while m_recipient still names the contact; the input pane itself is not
  // touched.
  m_history.setDraft(m_recipient, QString());
  m_recipient.clear();
  m_pane.authorizationBar()->showFor(QString());
  showConversation();
}

// Unlike leaveConversation, this changes neither the stored drafts nor the transcript.
void ConversationController::forget() {
  m_pane.authorizationBar()->clear();
  endTyping();
  m_recipient.clear();
}

void ConversationController::endTyping() {
  m_typing.clear();
  showTyping();
}

// Only the last day drawn is compared: messages of days A, A, B, A get three separators, before
// the first, third and fourth.
void ConversationController::separateDay(const QDate& day) {
  if (day == m_shownDay) return;
  m_shownDay = day;
  appendNote(app::daySeparatorText(day, localDateNow()), Qt::AlignCenter);
}

void ConversationController::appendStored(const history::Message& message) {
  // The sending time is preferred and the arrival time stands in when it is missing. Conversion to
  // local time comes before the date is taken, so a message near midnight falls under the user's
  // own day.
  const QDateTime at = (message.sentAt.isValid() ? message.sentAt : message.arrivedAt).toLocalTime();
  // Needed for the kinds drawn as notes, which do not pass through appendMessage. For the others,
  // appendMessage asks again with the same day and nothing more is drawn.
  separateDay(at.date());
  const QString time = at.toString(QStringLiteral("HH:mm:ss"));
  const bool sent = message.direction == history::Direction::Outgoing;
  switch (message.kind) {
    case history::Kind::AuthorizationAnswer: appendNote(tr("%1 Вы разрешили авторизацию").arg(time)); return;
    case history::Kind::AuthorizationRequest:
      appendMessage(
          sent,
          (sent ? tr("Вы, %1").arg(time) : time + tr(" от ") + nickOf(message.contact)) + tr(", запрос авторизации"),
          message.text, sent ? QString() : message.contact, at.date());
      return;
    case history::Kind::SystemMessage: appendNote(time + QStringLiteral(" ") + message.text); return;
    case history::Kind::Message: break;
  }
  if (sent) {
    appendMessage(
        true,
        tr("Вы, %1").arg(time) + QStringLiteral(" · ") + app::deliveryStateText(message.state, message.refusalCode),
        message.text, QString(), at.date());
    return;
  }
  QString header = time + tr(" от ") + nickOf(message.contact);
  // A stored id gives the same mark that onOfflineMessage puts in the header when the message
  // arrives.
  if (!message.storedId.isEmpty()) header += tr(" (пока вас не было)");
  appendMessage(false, header, message.text, message.contact, at.date());
}

void ConversationController::markReadIfShown(const QString& from) {
  // After the recorder has stored the message, which it does once this handler has returned; one
  // mark for all the messages of a contact that come before it runs.
  if (from != m_recipient || !m_history.isKept() || m_side.heldInTray()) return;
  // Only the first contact put into the empty set queues a call, so the test must come before the
  // insert. Three messages in one turn from the shown contact give one queued call and one
  // markRead.
  if (m_readLater.isEmpty())
    QMetaObject::invokeMethod(
        this,
        [this] {
          // The set is emptied before the loop, so a message that arrives later finds it empty and
          // queues a new call.
          for (const QString& contact : std::exchange(m_readLater, {})) m_history.markRead(contact);
        },
        Qt::QueuedConnection);
  m_readLater.insert(from);
}

void ConversationController::recallLastSent() {
  const QString last = m_history.lastSentText(m_recipient);
  if (last.isEmpty()) return;
  QTextEdit* input = m_pane.inputEdit();
  // This replaces whatever the input holds. It is not marked as a draft, so it counts as typing: a
  // typing notice may go out and the warnings are refreshed.
  input->setPlainText(last);
  input->moveCursor(QTextCursor::End);
}

void ConversationController::onMessage(const QString& from, const QString& text) {
  // The first message when no one is chosen opens its sender's conversation.
  if (m_history.isKept() && m_recipient.isEmpty()) switchConversation(from);
  if (from == m_recipient || !m_history.isKept())
    appendMessage(false, timeNow() + tr(" от ") + nickOf(from), text, from);
  // A message from the shown contact that comes while the window is in the tray is drawn, yet
  // counted as unread and not marked read.
  if (from != m_recipient || m_side.heldInTray()) m_contacts.countUnread(from);
  markReadIfShown(from);
  m_side.playAlert();
  m_side.notifyIfInactive(from, text);
}

// A stored message goes into the conversation like a received one, with the time it was sent and a
// mark that it came while the user was away; no box per message, which would hold up the session.
void ConversationController::onOfflineMessage(const QString& from, const QString& text) {
  // The event does not carry the sending time, so the component is asked for it while the event is
  // handled. If it is invalid, the header goes without date and time.
  const QDateTime sent = m_kestrix.OfflineMessageDate();
  QString header = tr("от ") + nickOf(from) + tr(" (пока вас не было)");
  if (sent.isValid()) header = sent.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss ")) + header;
  if (m_history.isKept() && m_recipient.isEmpty()) switchConversation(from);
  if (from == m_recipient || !m_history.isKept()) appendMessage(false, header, text, from);
  if (from != m_recipient || m_side.heldInTray()) m_contacts.countUnread(from);
  markReadIfShown(from);
  m_side.playAlert();
}

void ConversationController::onSystemMessage(const QString& from, const QString& text) {
  m_dialogs.showMessage(m_window, tr("SystemMessage") + from + QStringLiteral("  ") + text);
}

// A peer repeats its notice while it types; the component's end-of-typing event ends it.
void ConversationController::onContactBeginPrint(const QString& from) {
  // Repeated notices keep one entry per address, at the place of the first.
  if (!m_typing.contains(from)) m_typing.append(from);
  showTyping();
}

void ConversationController::onContactEndPrint(const QString& from) {
  m_typing.removeAll(from);
  showTyping();
}

// Everyone who is typing is named, not only the chosen contact. The list holds addresses, so
// nicknames are looked up at each redraw; an empty list passes an empty text.
void ConversationController::showTyping() {
  QStringList names;
  for (const QString& mail : std::as_const(m_typing)) names << nickOf(mail);
  m_pane.showTyping(names.join(QStringLiteral(", ")));
}
