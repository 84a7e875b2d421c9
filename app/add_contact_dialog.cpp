/*
 * Runs the add-contact form as a small state machine held in m_waiting. submit checks the entry
 * and either sends the contact straight away or first asks for a new group; the groupAdded signal
 * then leads to sendContact. While an answer is pending, wait keeps the fields locked, so the
 * address and group name compared with incoming signals are the ones that were sent. A matching
 * success closes the dialog, while a refusal or a lost connection goes through refuse, which
 * unlocks the form.
 */
#include "app/add_contact_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "client/codes.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "startup/component_text.h"
#include "startup/kestrix_signals.h"

using protocol::toWire;

namespace {
// Marks the "new group" entry in the combo box data; real entries carry indexes from 0 up, so -1
// cannot collide with them.
constexpr int kNewGroup = -1;
}

AddContactDialog::AddContactDialog(startup::KestrixSignals& events, const QStringList& groups, QWidget* parent)
    : QDialog(parent), m_events(events) {
  setObjectName(QStringLiteral("AddContactDialog"));
  setWindowTitle(tr("Добавить контакт"));
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  m_address = new QLineEdit(this);
  m_address->setObjectName(QStringLiteral("AddressEdit"));
  m_address->setPlaceholderText(tr("имя@домен"));
  m_nickname = new QLineEdit(this);
  m_nickname->setObjectName(QStringLiteral("NicknameEdit"));
  m_group = new QComboBox(this);
  m_group->setObjectName(QStringLiteral("GroupBox"));
  // The position is stored as item data, because sendContact needs the index and not the name.
  for (int index = 0; index < groups.size(); ++index) m_group->addItem(groups[index], index);
  // With an empty list this entry stands in for index 0, which is then sent as the group.
  if (groups.isEmpty()) m_group->addItem(tr("Без группы"), 0);
  m_group->addItem(tr("Новая группа…"), kNewGroup);
  m_newGroup = new QLineEdit(this);
  m_newGroup->setObjectName(QStringLiteral("NewGroupEdit"));
  m_newGroup->setPlaceholderText(tr("название новой группы"));
  m_request = new QPlainTextEdit(defaultRequestText(), this);
  m_request->setObjectName(QStringLiteral("RequestEdit"));
  // Tab moves on to the next field instead of being typed into the request.
  m_request->setTabChangesFocus(true);
  // Room for about four lines of text, plus the frame on both sides and a small margin.
  m_request->setFixedHeight(m_request->fontMetrics().lineSpacing() * 4 + 2 * m_request->frameWidth() + 8);
  form->addRow(tr("&Адрес:"), m_address);
  form->addRow(tr("&Имя в списке:"), m_nickname);
  form->addRow(tr("&Группа:"), m_group);
  form->addRow(QString(), m_newGroup);
  form->addRow(tr("&Текст запроса:"), m_request);
  layout->addLayout(form);
  m_answer = new QLabel(this);
  m_answer->setObjectName(QStringLiteral("AnswerLabel"));
  m_answer->setTextFormat(Qt::PlainText);
  m_answer->setWordWrap(true);
  layout->addWidget(m_answer);
  m_buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  m_add = m_buttons->addButton(tr("Добавить"), QDialogButtonBox::AcceptRole);
  m_add->setDefault(true);
  layout->addWidget(m_buttons);

  const struct {
    QWidget* widget;
    QString name;
  } names[] = {{m_address, tr("Адрес")},
               {m_nickname, tr("Имя в списке")},
               {m_group, tr("Группа")},
               {m_newGroup, tr("Новая группа")},
               {m_request, tr("Текст запроса авторизации")},
               {m_answer, tr("Ответ сервера")}};
  for (const auto& entry : names) entry.widget->setAccessibleName(entry.name);

  connect(m_add, &QPushButton::clicked, this, &AddContactDialog::submit);
  connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_group, &QComboBox::currentIndexChanged, this, &AddContactDialog::groupChosen);
  // Called once by hand so that the new-group field starts out hidden or shown to match the first
  // entry.
  groupChosen();

  // The state and name checks skip groups this dialog did not ask for. The id from the answer
  // serves as the contact's group.
  connect(&events, &startup::KestrixSignals::groupAdded, this, [this](Cardinal groupId, const QString& name) {
    if (m_waiting == Waiting::Group && name == m_pendingGroup) sendContact(groupId);
  });
  connect(&events, &startup::KestrixSignals::addGroupFailed, this,
          [this](Cardinal, const QString& name, Cardinal reason) {
            if (m_waiting == Waiting::Group && name == m_pendingGroup)
              refuse(tr("Группа не создана: %1").arg(answerText(reason)));
          });
  connect(&events, &startup::KestrixSignals::contactAdded, this,
          [this](Cardinal, Cardinal, const QString& mail, const QString&) {
            // Addresses are compared without regard to case, so an answer that spells the address
            // in other capitals still matches.
            if (m_waiting == Waiting::Contact && mail.compare(pendingAddress(), Qt::CaseInsensitive) == 0) {
              m_waiting = Waiting::Nothing;
              accept();
            }
          });
  connect(&events, &startup::KestrixSignals::addContactFailed, this,
          [this](Cardinal, Cardinal, const QString& mail, const QString&, Cardinal reason) {
            if (m_waiting == Waiting::Contact && mail.compare(pendingAddress(), Qt::CaseInsensitive) == 0)
              refuse(tr("Контакт не добавлен: %1").arg(answerText(reason)));
          });
  // No answer can be expected after a disconnect, so the form is unlocked for another try; when
  // nothing is pending the text stays as it is.
  connect(&events, &startup::KestrixSignals::disconnected, this, [this] {
    if (m_waiting != Waiting::Nothing) refuse(tr("Соединение прервалось, контакт не добавлен"));
  });
}

void AddContactDialog::setAddress(const QString& mail, const QString& nickname) {
  m_address->setText(mail);
  m_nickname->setText(nickname);
}

QString AddContactDialog::defaultRequestText() {
  return tr("Здравствуйте! Пожалуйста, разрешите добавить вас в мой список контактов.");
}

bool AddContactDialog::isMailAddress(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$"));
  return pattern.match(text).hasMatch();
}

QString AddContactDialog::answerText(Cardinal reason) {
  switch (reason) {
    case mrim::CONTACT_OPER_SUCCESS: return tr("Добавлено");
    case mrim::CONTACT_OPER_ERROR: return tr("Ошибка сервера");
    case mrim::CONTACT_OPER_INTERR: return tr("Внутренняя ошибка сервера");
    case mrim::CONTACT_OPER_NO_SUCH_USER: return tr("Пользователь не найден");
    case mrim::CONTACT_OPER_INVALID_INFO: return tr("Неверные данные");
    case mrim::CONTACT_OPER_USER_EXISTS: return tr("Уже в списке");
    case mrim::CONTACT_OPER_GROUP_LIMIT: return tr("Слишком много групп");
    // This code comes from the client's own constants, not from the protocol's list of answers.
    case client::kReasonNoAnswer: return tr("Сервер не ответил");
    default: return tr("Ошибка сервера (код %1)").arg(reason);
  }
}

bool AddContactDialog::newGroupChosen() const { return m_group->currentData().toInt() == kNewGroup; }

QString AddContactDialog::pendingAddress() const { return m_address->text().trimmed(); }

void AddContactDialog::groupChosen() {
  m_newGroup->setVisible(newGroupChosen());
  if (newGroupChosen()) m_newGroup->setFocus();
}

void AddContactDialog::submit() {
  // submit is public, so a call can arrive although the button is disabled; a second request must
  // not overwrite the pending one.
  if (m_waiting != Waiting::Nothing) return;
  const QString mail = pendingAddress();
  if (!isMailAddress(mail)) {
    refuse(tr("Это не адрес электронной почты: введите его в виде имя@домен"));
    m_address->setFocus();
    return;
  }
  // The check is skipped while no own address has been set.
  if (!m_ownAddress.isEmpty() && mail.compare(m_ownAddress, Qt::CaseInsensitive) == 0) {
    refuse(tr("Это ваш собственный адрес"));
    m_address->setFocus();
    return;
  }
  // Checked before wait, so that the form is not locked for a request that cannot be sent.
  if (m_events.kestrix().SessionPhase() != TSessionPhase::SignedIn) {
    refuse(tr("Нет соединения: контакт не добавлен"));
    return;
  }
  if (!newGroupChosen()) {
    sendContact(static_cast<Cardinal>(m_group->currentData().toInt()));
    return;
  }
  // Kept trimmed, since the group handlers compare the answer with this exact text.
  m_pendingGroup = m_newGroup->text().trimmed();
  if (m_pendingGroup.isEmpty()) {
    refuse(tr("Введите название новой группы"));
    // Must follow refuse, which puts the focus on the address field.
    m_newGroup->setFocus();
    return;
  }
  // The state is set before the request goes out, because the handlers ignore answers that arrive
  // while m_waiting is Nothing.
  wait(Waiting::Group);
  m_answer->setText(tr("Создаём группу %1…").arg(m_pendingGroup));
  m_events.kestrix().AddGroup(startup::toComponentText(m_events.kestrix(), m_pendingGroup));
}

void AddContactDialog::sendContact(Cardinal groupIndex) {
  const QString mail = pendingAddress();
  QString nickname = m_nickname->text().trimmed();
  if (nickname.isEmpty()) nickname = mail.section(QLatin1Char('@'), 0, 0);
  // Reached from submit or from the groupAdded handler; in the second case the state moves from
  // Group to Contact and the fields stay locked.
  wait(Waiting::Contact);
  m_answer->setText(tr("Добавляем контакт %1…").arg(mail));
  TKestrix& kestrix = m_events.kestrix();
  kestrix.AddContact(toWire(mail), startup::toComponentText(kestrix, nickname), groupIndex,
                     startup::toComponentText(kestrix, m_request->toPlainText()));
}

void AddContactDialog::wait(Waiting what) {
  m_waiting = what;
  // The Cancel button is left enabled, so the user can leave without waiting for an answer.
  for (QWidget* field : std::initializer_list<QWidget*>{m_address, m_nickname, m_group, m_newGroup, m_request, m_add})
    field->setEnabled(false);
}

// The single way back to an editable form. It also serves checks that fail before anything was
// sent, where unlocking changes nothing.
void AddContactDialog::refuse(const QString& text) {
  m_waiting = Waiting::Nothing;
  for (QWidget* field : std::initializer_list<QWidget*>{m_address, m_nickname, m_group, m_newGroup, m_request, m_add})
    field->setEnabled(true);
  m_answer->setText(text);
  m_address->setFocus();
}
