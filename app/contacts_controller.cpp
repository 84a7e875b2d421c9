/*
 * Connects the user's actions in the contacts pane and the component's events to the contact list
 * model and the open conversation. A server list arrives as a start, groups, contacts and an end;
 * the group names are gathered first and reach the model just before the first contact, or at the
 * end if there was none. Choosing a contact switches the conversation, then updates the name panel
 * and the picture. m_listed can hold fewer addresses than the model shows, because a status change
 * can also add a row.
 */
#include "app/contacts_controller.h"

#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <climits>
#include <utility>

#include "app/add_contact_dialog.h"
#include "app/app_services.h"
#include "app/authorization_bar.h"
#include "app/avatar_pictures.h"
#include "app/contact_commands.h"
#include "app/contact_tree.h"
#include "app/contacts_pane.h"
#include "app/conversation_controller.h"
#include "app/conversation_history.h"
#include "app/conversation_pane.h"
#include "app/presence_icons.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "startup/component_text.h"
#include "startup/kestrix_signals.h"
#include "startup/settings.h"

using protocol::fromWire;
using protocol::toWire;

ContactsController::ContactsController(TKestrix& kestrix, startup::KestrixSignals& events,
                                       const startup::Settings& settings, ContactsPane& contacts,
                                       ConversationPane& conversationPane, ConversationController& conversation,
                                       ConversationHistory& history, ContactCommands& commands, AvatarPictures& avatars,
                                       Dialogs& dialogs, QWidget* window, WindowSide side)
    : m_kestrix(kestrix),
      m_events(events),
      m_settings(settings),
      m_contacts(contacts),
      m_conversationPane(conversationPane),
      m_conversation(conversation),
      m_history(history),
      m_commands(commands),
      m_avatars(avatars),
      m_dialogs(dialogs),
      m_window(window),
      m_side(std::move(side)) {
  // A contact is chosen by selecting it, with the mouse or the keyboard alike; a click on the
  // chosen one fetches its picture again. Enter opens its conversation.
  connect(&contacts, &ContactsPane::contactChosen, this, guarded(m_dialogs, m_window, [this] { chooseContact(); }));
  // guarded is built and called inside the lambda because the signal's address must be captured.
  // The focus moves after choose, so typing goes to the conversation just opened.
  connect(&contacts, &ContactsPane::conversationRequested, this, [this](const QString& mail) {
    guarded(m_dialogs, m_window, [this, mail] {
      choose(mail);
      m_conversationPane.inputEdit()->setFocus(Qt::OtherFocusReason);
    })();
  });
  connect(contacts.addContactButton(), &QToolButton::clicked, this,
          guarded(m_dialogs, m_window, [this] { addContact(); }));
  AuthorizationBar* bar = conversationPane.authorizationBar();
  connect(bar, &AuthorizationBar::allowed, this,
          [this](const QString& mail) { guarded(m_dialogs, m_window, [this, mail] { allowAuthorization(mail); })(); });
  connect(bar, &AuthorizationBar::declined, this, [this](const QString& mail) { declineAuthorization(mail); });
  connect(&commands, &ContactCommands::contactRemoved, this, &ContactsController::contactRemoved);

  using startup::KestrixSignals;
  connect(&events, &KestrixSignals::authorizationRequested, this,
          [this](Cardinal, const QString& from, const QString& text) { onContactAuthorize(from, text); });
  connect(&events, &KestrixSignals::authorizeAcked, this, &ContactsController::onAuthorizeAck);
  connect(&events, &KestrixSignals::contactListStarted, this, [this] {
    m_listGroups.clear();
    m_listGroupsPending = true;
  });
  connect(&events, &KestrixSignals::contactGroup, this,
          [this](Cardinal, const QString& name) { m_listGroups.append(name); });
  connect(&events, &KestrixSignals::contact, this,
          [this](Cardinal group, const QString& mail, const QString& nick, TStatusClient status, TInvisStateClient) {
            // The address is recorded here and not in onContact, so calling onContact directly
            // lists a contact without entering it in m_listed.
            m_listed.insert(mail);
            onContact(group, mail, nick, status);
          });
  // A second handler for the same signal resets the add dialog's data: m_groupNames is addressed
  // by group index, while m_listGroups follows the order of arrival.
  connect(&events, &KestrixSignals::contactListStarted, this, [this] {
    m_groupNames.clear();
    m_listed.clear();
  });
  connect(&events, &KestrixSignals::contactGroup, this, &ContactsController::rememberGroup);
  connect(&events, &KestrixSignals::groupAdded, this, &ContactsController::rememberGroup);
  connect(&events, &KestrixSignals::contactAdded, this,
          [this](Cardinal group, Cardinal contactId, const QString& mail, const QString& nick) {
            onAddContact(mail, nick, group, contactId);
          });
  // For a list without contacts, this call hands the groups to the model. After a first contact,
  // it finds the pending flag cleared and does nothing.
  connect(&events, &KestrixSignals::contactListEnded, this, [this] { applyListGroups(); });
  connect(&events, &KestrixSignals::statusChanged, this, &ContactsController::onStatusChange);
}

void ContactsController::applyListGroups() {
  if (!std::exchange(m_listGroupsPending, false)) return;
  ContactListModel& model = m_contacts.model();
  // The groups are set anew unless number, order and names all match and none is marked removed.
  // "A", "B" received against a model holding "B", "A" differs at group 0. Comparing the sizes
  // first keeps the loop from reading past the end of m_listGroups.
  bool same = model.groupCount() == m_listGroups.size();
  for (int group = 0; same && group < model.groupCount(); ++group)
    same = model.groupName(group) == m_listGroups[group] && !model.groupRemoved(group);
  if (!same) model.setGroups(m_listGroups);
}

// Every contact of the list is listed, in its group, whatever its presence.
void ContactsController::onContact(Cardinal group, const QString& mail, const QString& nick, TStatusClient status) {
  applyListGroups();
  ContactListModel& model = m_contacts.model();
  model.setNickname(mail, nick);
  // ContactIndex and ContactServerFlags take no address: they answer from the component's present
  // state, so this has to run while the component is reporting this contact.
  model.setContactId(mail, m_kestrix.ContactIndex());
  model.setNotAuthorized(mail, m_kestrix.ContactServerFlags() & mrim::CONTACT_INTFLAG_NOT_AUTHORIZED);
  // The first contact listed as OnLine changes the font and colour of the whole list, not of its
  // own row; m_listFontSet keeps later ones from repeating it.
  if (status == OnLine && !m_listFontSet) {
    QTreeView* list = m_contacts.listView();
    QFont font = list->font();
    font.setBold(true);
    font.setItalic(true);
    font.setPointSize(10);
    list->setFont(font);
    QPalette palette = list->palette();
    palette.setColor(QPalette::Text, QColor(0x00, 0x80, 0x00));
    list->setPalette(palette);
    m_listFontSet = true;
  }
  // A group number above INT_MAX is held there before the cast, so it cannot turn negative:
  // 3000000000 becomes 2147483647.
  model.upsertContact(mail, contactPresence(mail, status), static_cast<int>(std::min<Cardinal>(group, INT_MAX)));
  showStatusText(mail);
}

// A contact outside the list that shows itself is listed in the first group; one that goes offline
// stays, greyed.
void ContactsController::onStatusChange(const QString& mail, TStatusClient status) {
  // An address without a row gets one unless its status is OffLine. m_listed is left alone, so
  // allowAuthorization still offers to add such a contact.
  ContactListModel& model = m_contacts.model();
  if (model.find(mail).isValid())
    model.setPresence(mail, contactPresence(mail, status));
  else if (status != OffLine)
    model.upsertContact(mail, contactPresence(mail, status));
  showStatusText(mail);
}

Presence ContactsController::contactPresence(const QString& mail, TStatusClient status) const {
  return presenceOf(status, m_kestrix.ContactXStatus(toWire(mail)).Type);
}

void ContactsController::showStatusText(const QString& mail) {
  const TXStatus typed = m_kestrix.ContactXStatus(toWire(mail));
  m_contacts.model().setStatusText(mail, startup::fromComponentText(m_kestrix, typed.Title),
                                   startup::fromComponentText(m_kestrix, typed.Description));
}

// No request is granted without the user unless the settings say so: the request waits in the
// contact's conversation with "Разрешить" and "Отклонить".
void ContactsController::onContactAuthorize(const QString& from, const QString& text) {
  const QString time = m_conversation.timeNow();
  // With autoAuthorize the grant goes out at once and the method ends here, without a bar entry,
  // unread count or alert. The note is written if the requester's conversation is open or history
  // is not kept.
  if (m_settings.autoAuthorize) {
    m_kestrix.Authorize(toWire(from));
    if (from == m_conversation.recipient() || !m_history.isKept())
      m_conversation.appendNote(
          tr("%1 Запрос авторизации от %2 разрешён по настройке").arg(time, m_conversation.nickOf(from)));
    return;
  }
  AuthorizationBar* bar = m_conversationPane.authorizationBar();
  // With history kept and nobody chosen, the requester's conversation opens first, so the tests of
  // recipient() below already see it and the request is not counted as unread.
  if (m_history.isKept() && m_conversation.recipient().isEmpty()) m_conversation.switchConversation(from);
  bar->addRequest(from, m_commands.contactName(from), text);
  if (m_conversation.recipient().isEmpty()) bar->showFor(from);
  if (from == m_conversation.recipient() || !m_history.isKept())
    m_conversation.appendMessage(false, time + tr(" от ") + m_conversation.nickOf(from) + tr(", запрос авторизации"),
                                 text, from);
  if (from != m_conversation.recipient()) m_contacts.model().countUnread(from);
  m_side.playAlert();
  m_side.notifyIfInactive(from, tr("Просит разрешения видеть ваш статус"));
}

// The grant is sent before the question about adding, so answering no leaves it in force. m_listed
// is asked instead of the model, where a row may come from a status change alone.
void ContactsController::allowAuthorization(const QString& mail) {
  m_kestrix.Authorize(toWire(mail));
  const QString time = m_conversation.timeNow();
  m_conversation.appendNote(tr("%1 Вы разрешили %2 видеть ваш статус").arg(time, m_conversation.nickOf(mail)));
  if (m_listed.contains(mail)) return;
  if (m_dialogs.confirm(m_window,
                        tr("%1 нет в вашем списке контактов. Добавить в список?").arg(m_commands.contactName(mail))))
    addContact(mail, m_contacts.model().nickname(mail));
}

void ContactsController::declineAuthorization(const QString& mail) {
  const QString time = m_conversation.timeNow();
  m_conversation.appendNote(tr("%1 Вы отклонили запрос авторизации от %2").arg(time, m_conversation.nickOf(mail)));
}

// The notice appears whichever conversation is open; the note is left out when history is kept and
// another conversation is open.
void ContactsController::onAuthorizeAck(const QString& mail) {
  m_contacts.model().setNotAuthorized(mail, false);
  const QString said = tr("%1 разрешил(а) вам видеть свой статус").arg(m_conversation.nickOf(mail));
  m_side.showNotice(said, true);
  if (mail == m_conversation.recipient() || !m_history.isKept())
    m_conversation.appendNote(m_conversation.timeNow() + QLatin1Char(' ') + said);
}

void ContactsController::chooseContact() {
  const QString mail = m_contacts.selectedContact();
  if (!mail.isEmpty()) choose(mail);
}

// The switch must come first, because the picture is fetched for recipient(), which is read after
// it.
void ContactsController::choose(const QString& mail) {
  m_conversation.switchConversation(mail);
  m_side.showChosen(mail);
  m_avatars.fetchContact(m_conversation.recipient());
}

void ContactsController::addContact(const QString& mail, const QString& nick) {
  AddContactDialog dialog(m_events, m_groupNames, m_window);
  dialog.setOwnAddress(fromWire(m_kestrix.Mail));
  dialog.setAddress(mail, nick);
  m_dialogs.showModal(&dialog);
}

void ContactsController::rememberGroup(Cardinal groupId, const QString& name) {
  // Indexes from 20 up are dropped, which bounds the padding below. With two names held, group 5
  // adds four empty entries and then writes its name at index 5; a group sent again overwrites its
  // name.
  if (groupId >= kMaxGroups) return;
  while (m_groupNames.size() <= static_cast<qsizetype>(groupId)) m_groupNames.append(QString());
  m_groupNames[groupId] = name;
}

void ContactsController::onAddContact(const QString& mail, const QString& nick, Cardinal group, Cardinal contactId) {
  ContactListModel& model = m_contacts.model();
  m_listed.insert(mail);
  model.setNickname(mail, nick);
  model.setContactId(mail, contactId);
  // Looked up before upsertContact so that a contact already shown keeps its presence; one without
  // a row starts as Unknown.
  const QModelIndex listed = model.find(mail);
  model.upsertContact(
      mail,
      listed.isValid() ? static_cast<Presence>(listed.data(ContactListModel::PresenceRole).toInt()) : Presence::Unknown,
      static_cast<int>(std::min<Cardinal>(group, INT_MAX)));
  m_side.showNotice(tr("Контакт %1 добавлен").arg(m_commands.contactName(mail)), true);
}

// A contact that has left the list is nobody's conversation: what is typed stays, and goes to no one.
void ContactsController::contactRemoved(const QString& mail) {
  // The address leaves m_listed in either case, but the conversation, selection, name panel and
  // picture are reset only when it was the chosen one.
  m_listed.remove(mail);
  if (mail != m_conversation.recipient()) return;
  m_conversation.leaveConversation();
  m_contacts.tree().clearChoice();
  m_side.showChosen(QString());
  m_avatars.fetchContact(m_conversation.recipient());
}

// Selecting the row may already have switched the conversation through contactChosen; comparing
// recipient() avoids a second switch and picture fetch. If the address cannot be selected, the
// steps of choose are done here with the selection cleared as well.
void ContactsController::chooseAddress(const QString& mail) {
  if (m_contacts.tree().selectAddress(mail)) {
    if (m_conversation.recipient() != mail) choose(mail);
    return;
  }
  // Not listed (gone offline since): chosen all the same, as the one to answer, and no other entry
  // stays selected as if it were.
  m_conversation.switchConversation(mail);
  m_contacts.tree().clearChoice();
  m_side.showChosen(mail);
  m_avatars.fetchContact(m_conversation.recipient());
}
