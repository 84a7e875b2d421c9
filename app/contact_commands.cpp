/*
 * Sends the contact and group commands to the server and applies its answers to the contact list.
 * A command checks its input, asks the user where needed, checks the connection and sends; the
 * list itself changes only in the handlers of the answering signals. Between the two, m_changing
 * and m_removingGroups remember what was asked, because a removal and a change are answered by the
 * same signal. A request is therefore recorded before it is sent, and its record is taken out when
 * the answer comes, whether that is a success or a refusal.
 */
#include "app/contact_commands.h"

#include "app/add_contact_dialog.h"
#include "app/app_services.h"
#include "app/contacts_pane.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "startup/component_text.h"
#include "startup/kestrix_signals.h"

using protocol::toWire;

ContactCommands::ContactCommands(TKestrix& kestrix, startup::KestrixSignals& events, ContactsPane& pane,
                                 Dialogs& dialogs, QWidget* window, Notice notice)
    : QObject(window),
      m_kestrix(kestrix),
      m_pane(pane),
      m_dialogs(dialogs),
      m_window(window),
      m_notice(std::move(notice)) {
  using startup::KestrixSignals;
  // The numbers in the contact signals are left aside, except for the reason of a refusal: the
  // waiting request is found by address alone.
  connect(&events, &KestrixSignals::contactModified, this,
          [this](Cardinal, Cardinal, const QString& mail) { contactModified(mail); });
  connect(&events, &KestrixSignals::modifyContactFailed, this,
          [this](Cardinal, Cardinal, const QString& mail, const QString&, Cardinal reason) {
            modifyContactFailed(mail, reason);
          });
  connect(&events, &KestrixSignals::groupModified, this, &ContactCommands::groupModified);
  connect(&events, &KestrixSignals::modifyGroupFailed, this,
          [this](Cardinal, const QString& name, Cardinal reason) { modifyGroupFailed(name, reason); });
  connect(&events, &KestrixSignals::groupAdded, this, &ContactCommands::groupAdded);
  connect(&events, &KestrixSignals::addGroupFailed, this,
          [this](Cardinal, const QString& name, Cardinal reason) { addGroupFailed(name, reason); });
}

// The nickname is read only for an address found in the list; any other address is shown bare.
QString ContactCommands::contactName(const QString& address) const {
  const QString nick = m_pane.model().find(address).isValid() ? m_pane.model().nickname(address) : QString();
  return nick.isEmpty() ? address : nick + QStringLiteral(" <") + address + QLatin1Char('>');
}

// Commands that open a dialog call this after it, since the connection can go while the user is
// answering.
bool ContactCommands::connectedOr(const QString& notSent) {
  if (m_kestrix.Connected()) return true;
  m_notice(notSent, true);
  return false;
}

// ---- contacts ----------------------------------------------------------------------------------

void ContactCommands::removeContact(const QString& address) {
  const QString name = contactName(address);
  if (!m_dialogs.confirm(m_window, tr("Удалить контакт %1 из списка контактов?").arg(name))) return;
  if (!connectedOr(tr("Нет соединения: контакт %1 не удалён").arg(name))) return;
  const ContactListModel& model = m_pane.model();
  // Looked up after the confirmation, so the group is the one the list holds now. An address no
  // longer in the list is sent with group 0.
  const QModelIndex entry = model.find(address);
  const auto group = static_cast<Cardinal>(entry.isValid() ? entry.data(ContactListModel::GroupRole).toInt() : 0);
  // The first field marks a removal; contactModified then ignores the nickname and the group.
  m_changing[address].append({true, QString(), static_cast<int>(group)});
  m_kestrix.RemoveContact(toWire(address), std::string(), model.contactId(address), group);
  m_notice(tr("Удаляем контакт %1…").arg(name), false);
}

void ContactCommands::renameContact(const QString& address) {
  const ContactListModel& model = m_pane.model();
  const QModelIndex entry = model.find(address);
  if (!entry.isValid()) return;
  const QString old = model.nickname(address);
  const QString nickname =
      m_dialogs.inputBox(m_window, tr("Переименовать контакт"), tr("Имя контакта %1").arg(address), old).trimmed();
  // The input is trimmed first, so the old name with spaces around it counts as unchanged and
  // nothing is sent.
  if (nickname.isEmpty() || nickname == old) return;
  if (!connectedOr(tr("Нет соединения: контакт %1 не переименован").arg(contactName(address)))) return;
  sendChange(address, nickname, entry.data(ContactListModel::GroupRole).toInt());
  m_notice(tr("Переименовываем контакт %1…").arg(contactName(address)), false);
}

void ContactCommands::moveContact(const QString& address, int group) {
  const ContactListModel& model = m_pane.model();
  // Groups are numbered from 0: with three groups, 0 to 2 are accepted and 3 is refused.
  if (!model.find(address).isValid() || group < 0 || group >= model.groupCount()) return;
  const QString name = contactName(address);
  if (!connectedOr(tr("Нет соединения: контакт %1 не перенесён").arg(name))) return;
  sendChange(address, model.nickname(address), group);
  m_notice(tr("Переносим контакт %1 в группу «%2»…").arg(name, model.groupName(group)), false);
}

// Renaming and moving share one request that carries both nickname and group, so each caller fills
// in the current value of the part it leaves alone. The pair is queued as well, because
// contactModified writes these values to the list when the server confirms.
void ContactCommands::sendChange(const QString& address, const QString& nickname, int group) {
  m_changing[address].append({false, nickname, group});
  m_kestrix.ModifyContact(m_pane.model().contactId(address), toWire(address),
                          startup::toComponentText(m_kestrix, nickname), static_cast<Cardinal>(group));
}

// Takes the oldest request for the address, which relies on answers coming in the order of the
// requests. After a rename and then a removal, the first answer gets the rename and the second the
// removal. A list that runs empty is erased at once, so takeFirst always has an element to take.
ContactCommands::Change ContactCommands::takeChange(const QString& address) {
  const auto waiting = m_changing.find(address);
  if (waiting == m_changing.end()) return {true, QString(), 0};
  const Change change = waiting->takeFirst();
  if (waiting->isEmpty()) m_changing.erase(waiting);
  return change;
}

void ContactCommands::requestAuthorization(const QString& address) {
  m_kestrix.SendAuthorizeRequest(toWire(address), "777777");
}

void ContactCommands::contactModified(const QString& address) {
  const Change change = takeChange(address);
  ContactListModel& model = m_pane.model();
  if (!change.removal) {
    const QModelIndex entry = model.find(address);
    // The entry may have left the list while the answer was on its way; the request is already off
    // the queue, so nothing remains to be done.
    if (!entry.isValid()) return;
    // upsertContact takes a presence along with the group, so the present one is read and handed
    // back.
    const auto presence = static_cast<Presence>(entry.data(ContactListModel::PresenceRole).toInt());
    // Must be compared before setNickname, after which the two would be equal. A move sends the
    // nickname unchanged, so equality selects the notice about the group.
    const bool renamed = change.nickname != model.nickname(address);
    model.setNickname(address, change.nickname);
    model.upsertContact(address, presence, change.group);
    m_notice(renamed
                 ? tr("Контакт переименован: %1").arg(contactName(address))
                 : tr("Контакт %1 перенесён в группу «%2»").arg(contactName(address), model.groupName(change.group)),
             true);
    return;
  }
  // Read before the entry goes, since afterwards contactName would find only the address.
  const QString name = contactName(address);
  model.removeContact(address);
  m_notice(tr("Контакт %1 удалён").arg(name), true);
  // Emitted last, so that receivers find the list already without the contact.
  emit contactRemoved(address);
}

void ContactCommands::modifyContactFailed(const QString& address, Cardinal reason) {
  const QString name = contactName(address);
  // A refusal uses up its request too, or the next answer for this address would be matched with
  // it. The list needs no undoing, as nothing was changed on sending.
  if (!takeChange(address).removal) {
    m_notice(tr("Контакт %1 не изменён").arg(name), true);
    m_dialogs.showMessage(m_window,
                          tr("Сервер не изменил контакт %1: %2.").arg(name, AddContactDialog::answerText(reason)));
    return;
  }
  m_notice(tr("Контакт %1 не удалён").arg(name), true);
  m_dialogs.showMessage(m_window, tr("Сервер не удалил контакт %1 (код ответа %2).").arg(name).arg(reason));
}

// ---- groups ------------------------------------------------------------------------------------

QString ContactCommands::askGroupName(const QString& caption, const QString& initial) {
  // A name of spaces alone comes back empty, which the callers take as nothing to do.
  return m_dialogs.inputBox(m_window, caption, tr("Название группы"), initial).trimmed();
}

void ContactCommands::renameGroup(int group) {
  if (group < 0 || group >= m_pane.model().groupCount()) return;
  const QString old = m_pane.model().groupName(group);
  const QString name = askGroupName(tr("Переименовать группу"), old);
  if (name.isEmpty() || name == old) return;
  if (!connectedOr(tr("Нет соединения: группа «%1» не переименована").arg(old))) return;
  // Only the new name is sent; groupModified gets it back with the group's number and writes it to
  // the list.
  m_kestrix.RenameGroup(static_cast<Cardinal>(group), toWire(name));
  m_notice(tr("Переименовываем группу «%1»…").arg(old), false);
}

void ContactCommands::removeGroup(int group) {
  ContactListModel& model = m_pane.model();
  if (group < 0 || group >= model.groupCount()) return;
  const QString name = model.groupName(group);
  // Tested before the confirmation, so the user is not asked about a removal that would not be
  // sent.
  if (model.rowCount(model.groupIndex(group)) > 0) {
    m_dialogs.showMessage(m_window, tr("В группе «%1» есть контакты: удалите или перенесите их сначала.").arg(name));
    return;
  }
  if (!m_dialogs.confirm(m_window, tr("Удалить группу «%1»?").arg(name))) return;
  if (!connectedOr(tr("Нет соединения: группа «%1» не удалена").arg(name))) return;
  // This record is what lets groupModified tell a removal from a rename.
  m_removingGroups.insert(name, group);
  m_kestrix.RemoveGroup(static_cast<Cardinal>(group), toWire(name));
  m_notice(tr("Удаляем группу «%1»…").arg(name), false);
}

void ContactCommands::newGroup() {
  const QString name = askGroupName(tr("Новая группа"), QString());
  if (name.isEmpty()) return;
  if (!connectedOr(tr("Нет соединения: группа «%1» не создана").arg(name))) return;
  m_kestrix.AddGroup(toWire(name));
  m_notice(tr("Создаём группу «%1»…").arg(name), false);
}

void ContactCommands::groupModified(Cardinal group, const QString& name) {
  ContactListModel& model = m_pane.model();
  // Compared before the cast to int, so a number beyond the list never becomes a row.
  if (group >= static_cast<Cardinal>(model.groupCount())) return;
  const int row = static_cast<int>(group);
  // Name and number must both match. If the removal of "Work" at row 2 is waiting, an answer for
  // row 1 with that name is a rename. The default -1 equals no row, so a name not recorded is a
  // rename as well.
  if (m_removingGroups.value(name, -1) == row) {
    m_removingGroups.remove(name);
    model.removeGroup(row);
    m_notice(tr("Группа «%1» удалена").arg(name), true);
    return;
  }
  model.renameGroup(row, name);
  m_notice(tr("Группа переименована: «%1»").arg(name), true);
}

void ContactCommands::modifyGroupFailed(const QString& name, Cardinal reason) {
  // Removing the record also tells which request was refused: a count above 0 means a removal. For
  // a rename, the name is the new one that was asked for.
  const bool removal = m_removingGroups.remove(name) > 0;
  const QString text = removal ? tr("Сервер не удалил группу «%1» (код ответа %2).")
                               : tr("Сервер не переименовал группу в «%1» (код ответа %2).");
  m_notice(removal ? tr("Группа «%1» не удалена").arg(name) : tr("Группа не переименована"), true);
  m_dialogs.showMessage(m_window, text.arg(name).arg(reason));
}

void ContactCommands::groupAdded(Cardinal group, const QString& name) {
  // newGroup leaves the list alone; the group enters it here, under the number that came with the
  // answer.
  m_pane.model().addGroup(static_cast<int>(group), name);
  m_notice(tr("Группа «%1» создана").arg(name), true);
}

void ContactCommands::addGroupFailed(const QString& name, Cardinal reason) {
  m_notice(tr("Группа «%1» не создана").arg(name), true);
  QString why;
  // CONTACT_OPER_USER_EXISTS stands here for a group name already taken. Other codes are shown as
  // numbers.
  switch (reason) {
    case mrim::CONTACT_OPER_GROUP_LIMIT: why = tr("групп уже столько, сколько позволяет сервер"); break;
    case mrim::CONTACT_OPER_USER_EXISTS: why = tr("такая группа уже есть"); break;
    default: why = tr("код ответа %1").arg(reason); break;
  }
  m_dialogs.showMessage(m_window, tr("Сервер не создал группу «%1»: %2.").arg(name, why));
}
