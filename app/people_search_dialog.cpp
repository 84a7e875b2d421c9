/*
 * Searches for people by the fields of a form and lists the answers in a table, from which a
 * person can be added or looked at. find() checks the form, query() turns it into request fields,
 * and send() passes them to the component; the reply comes back later as a signal to answered().
 * m_waiting links the two halves: it is set in send(), says whether a first or a next page is
 * expected, and is cleared by stopWaiting() on an answer or a lost connection. m_lastQuery keeps
 * the fields sent, so that findMore() can repeat them.
 */
#include "app/people_search_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include "app/app_services.h"
#include "app/person_info_dialog.h"
#include "app/search_result_model.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "startup/component_text.h"
#include "startup/kestrix_signals.h"

using protocol::toWire;

namespace {

constexpr int kMaxAge = 120;
constexpr int kAnySex = 0;

// The minimum, 0, is displayed as a dash and stands for "not given"; query() leaves such an age
// out.
QSpinBox* ageBox(QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setRange(0, kMaxAge);
  box->setSpecialValueText(QStringLiteral("—"));
  return box;
}

}  // namespace

PeopleSearchDialog::PeopleSearchDialog(startup::KestrixSignals& events, Dialogs& dialogs, AddPerson addPerson,
                                       QWidget* parent)
    : QDialog(parent), m_events(events), m_dialogs(dialogs), m_addPerson(std::move(addPerson)) {
  setObjectName(QStringLiteral("PeopleSearchDialog"));
  setWindowTitle(tr("Найти людей"));
  auto* layout = new QVBoxLayout(this);
  auto* fields = new QHBoxLayout;
  auto* left = new QFormLayout;
  auto* right = new QFormLayout;

  m_user = new QLineEdit(this);
  m_user->setObjectName(QStringLiteral("UserEdit"));
  m_user->setPlaceholderText(tr("имя"));
  m_domain = new QComboBox(this);
  m_domain->setObjectName(QStringLiteral("DomainBox"));
  m_domain->setEditable(true);
  m_domain->addItems({QString(), QStringLiteral("mail.ru"), QStringLiteral("inbox.ru"), QStringLiteral("list.ru"),
                      QStringLiteral("bk.ru")});
  const QString ownMail = protocol::fromWire(events.kestrix().Mail);
  const QString ownDomain = ownMail.section(QLatin1Char('@'), 1);
  // The user's own domain goes right after the empty entry, which stays first so that no domain is
  // preset. One already in the list is not added twice.
  if (!ownDomain.isEmpty() && m_domain->findText(ownDomain) < 0) m_domain->insertItem(1, ownDomain);
  auto* address = new QHBoxLayout;
  address->addWidget(m_user, 1);
  address->addWidget(new QLabel(QStringLiteral("@"), this));
  address->addWidget(m_domain, 1);
  m_nickname = new QLineEdit(this);
  m_nickname->setObjectName(QStringLiteral("NicknameEdit"));
  m_firstName = new QLineEdit(this);
  m_firstName->setObjectName(QStringLiteral("FirstNameEdit"));
  m_lastName = new QLineEdit(this);
  m_lastName->setObjectName(QStringLiteral("LastNameEdit"));
  // A label's mnemonic needs a buddy; a row that holds a layout gets its first field.
  const auto labelFor = [this](const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text, this);
    label->setBuddy(buddy);
    return label;
  };
  left->addRow(labelFor(tr("&Адрес:"), m_user), address);
  left->addRow(tr("&Никнейм:"), m_nickname);
  left->addRow(tr("&Имя:"), m_firstName);
  left->addRow(tr("&Фамилия:"), m_lastName);

  m_sex = new QComboBox(this);
  m_sex->setObjectName(QStringLiteral("SexBox"));
  // The item data, not the position or the translated text, is what query() reads back.
  m_sex->addItem(tr("любой"), kAnySex);
  m_sex->addItem(tr("мужской"), 1);
  m_sex->addItem(tr("женский"), 2);
  m_ageFrom = ageBox(this);
  m_ageFrom->setObjectName(QStringLiteral("AgeFromBox"));
  m_ageTo = ageBox(this);
  m_ageTo->setObjectName(QStringLiteral("AgeToBox"));
  auto* ages = new QHBoxLayout;
  ages->addWidget(m_ageFrom);
  ages->addWidget(new QLabel(tr("до"), this));
  ages->addWidget(m_ageTo);
  m_online = new QCheckBox(tr("Только в &сети"), this);
  m_online->setObjectName(QStringLiteral("OnlineBox"));
  right->addRow(tr("&Пол:"), m_sex);
  right->addRow(labelFor(tr("&Возраст от:"), m_ageFrom), ages);
  right->addRow(QString(), m_online);
  fields->addLayout(left, 3);
  fields->addLayout(right, 2);
  layout->addLayout(fields);

  m_model = new SearchResultModel(this);
  m_results = new QTableView(this);
  m_results->setObjectName(QStringLiteral("ResultsView"));
  m_results->setModel(m_model);
  m_results->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_results->setSelectionMode(QAbstractItemView::SingleSelection);
  m_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_results->verticalHeader()->hide();
  m_results->horizontalHeader()->setStretchLastSection(true);
  m_results->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  m_results->setColumnWidth(SearchResultModel::AddressColumn, 170);
  m_results->setColumnWidth(SearchResultModel::NicknameColumn, 120);
  m_results->setColumnWidth(SearchResultModel::NameColumn, 150);
  m_results->setColumnWidth(SearchResultModel::AgeColumn, 70);
  layout->addWidget(m_results, 1);

  m_answer = new QLabel(this);
  m_answer->setObjectName(QStringLiteral("AnswerLabel"));
  m_answer->setTextFormat(Qt::PlainText);
  m_answer->setWordWrap(true);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  m_find = buttons->addButton(tr("Найти"), QDialogButtonBox::ActionRole);
  m_find->setDefault(true);
  m_more = buttons->addButton(tr("Ещё"), QDialogButtonBox::ActionRole);
  m_add = buttons->addButton(tr("Добавить"), QDialogButtonBox::ActionRole);
  m_info = buttons->addButton(tr("Информация"), QDialogButtonBox::ActionRole);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_answer, 1);
  bottom->addWidget(buttons);
  layout->addLayout(bottom);
  m_more->setEnabled(false);
  m_add->setEnabled(false);
  m_info->setEnabled(false);

  const struct {
    QWidget* widget;
    QString name;
  } names[] = {{m_user, tr("Имя пользователя")}, {m_domain, tr("Домен")},     {m_nickname, tr("Никнейм")},
               {m_firstName, tr("Имя")},         {m_lastName, tr("Фамилия")}, {m_sex, tr("Пол")},
               {m_ageFrom, tr("Возраст от")},    {m_ageTo, tr("Возраст до")}, {m_results, tr("Найденные люди")},
               {m_answer, tr("Ответ сервера")}};
  for (const auto& entry : names) entry.widget->setAccessibleName(entry.name);

  connect(m_find, &QPushButton::clicked, this, &PeopleSearchDialog::find);
  connect(m_more, &QPushButton::clicked, this, &PeopleSearchDialog::findMore);
  connect(m_add, &QPushButton::clicked, this, &PeopleSearchDialog::addChosen);
  connect(m_info, &QPushButton::clicked, this, &PeopleSearchDialog::showChosen);
  connect(m_results, &QTableView::doubleClicked, this, &PeopleSearchDialog::showChosen);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The selection model exists only once setModel() has run, and another setModel() would replace
  // it and leave this connection on the old one.
  connect(m_results->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &PeopleSearchDialog::selectionChanged);
  // A model reset clears the selection without emitting selectionChanged, so the buttons would
  // otherwise stay enabled with no row chosen.
  connect(m_model, &QAbstractItemModel::modelReset, this, &PeopleSearchDialog::selectionChanged);
  connect(&events, &startup::KestrixSignals::searchResult, this, &PeopleSearchDialog::answered);
  // No answer can be expected after the connection is lost. Without this, m_waiting would stay
  // set, Find would stay disabled and send() would refuse every later search.
  connect(&events, &startup::KestrixSignals::disconnected, this, [this] {
    if (m_waiting != Waiting::Nothing) stopWaiting(tr("Соединение прервалось"));
  });
  // Room for every column of a result and the answer on one line, within the screen.
  const QSize wanted(760, 420);
  resize(screen() ? wanted.boundedTo(screen()->availableGeometry().size()) : wanted);
}

// Only filled fields get a key, so an empty result means the form is blank, which find() relies
// on. Ages are not compared here.
PeopleSearchDialog::Query PeopleSearchDialog::query() const {
  const TKestrix& kestrix = m_events.kestrix();
  Query fields;
  QString user = m_user->text().trimmed();
  QString domain = m_domain->currentText().trimmed();
  // A whole address typed into the user field overrides the domain box: "a@b" gives user "a" and
  // domain "b". The domain has to be taken first, because the next statement overwrites user.
  if (user.contains(QLatin1Char('@'))) {
    domain = user.section(QLatin1Char('@'), 1).trimmed();
    user = user.section(QLatin1Char('@'), 0, 0).trimmed();
  }
  if (!user.isEmpty()) fields[mrim::MRIM_CS_WP_REQUEST_PARAM_USER] = toWire(user);
  if (!domain.isEmpty()) fields[mrim::MRIM_CS_WP_REQUEST_PARAM_DOMAIN] = toWire(domain);
  const struct {
    Cardinal key;
    QLineEdit* edit;
  } texts[] = {{mrim::MRIM_CS_WP_REQUEST_PARAM_NICKNAME, m_nickname},
               {mrim::MRIM_CS_WP_REQUEST_PARAM_FIRSTNAME, m_firstName},
               {mrim::MRIM_CS_WP_REQUEST_PARAM_LASTNAME, m_lastName}};
  for (const auto& [key, edit] : texts)
    if (!edit->text().trimmed().isEmpty()) fields[key] = startup::toComponentText(kestrix, edit->text().trimmed());
  const int sex = m_sex->currentData().toInt();
  if (sex != kAnySex) fields[mrim::MRIM_CS_WP_REQUEST_PARAM_SEX] = std::to_string(sex);
  // Each age bound is independent: 18 in the first box and the dash in the second send only DATE1,
  // as "18".
  if (m_ageFrom->value() > 0) fields[mrim::MRIM_CS_WP_REQUEST_PARAM_DATE1] = std::to_string(m_ageFrom->value());
  if (m_ageTo->value() > 0) fields[mrim::MRIM_CS_WP_REQUEST_PARAM_DATE2] = std::to_string(m_ageTo->value());
  // An unticked box leaves the key out altogether instead of sending a negative value.
  if (m_online->isChecked()) fields[mrim::MRIM_CS_WP_REQUEST_PARAM_ONLINE] = std::string();
  return fields;
}

QString PeopleSearchDialog::statusText(Cardinal status) {
  switch (status) {
    case mrim::MRIM_ANKETA_INFO_STATUS_NOUSER: return tr("Никого не нашлось");
    case mrim::MRIM_ANKETA_INFO_STATUS_OK: return QString();
    case mrim::MRIM_ANKETA_INFO_STATUS_DBERR: return tr("Ошибка поиска на сервере");
    case mrim::MRIM_ANKETA_INFO_STATUS_RATELIMERR: return tr("Слишком много поисков, попробуйте позже");
    default: return tr("Сервер не выполнил поиск (код %1)").arg(status);
  }
}

// Both checks come before send(), so a rejected form keeps the earlier results and m_lastQuery,
// and the focus moves to the field to correct.
void PeopleSearchDialog::find() {
  const Query fields = query();
  if (fields.empty()) {
    m_answer->setText(tr("Заполните хотя бы одно поле"));
    m_user->setFocus();
    return;
  }
  // The bounds are compared only when both are given: 30 to 20 is refused, while 30 to the dash
  // passes, as does 30 to 30.
  if (m_ageFrom->value() > 0 && m_ageTo->value() > 0 && m_ageFrom->value() > m_ageTo->value()) {
    m_answer->setText(tr("Возраст «от» больше возраста «до»"));
    m_ageFrom->setFocus();
    return;
  }
  send(fields, Waiting::FirstPage);
}

// Repeats the fields last sent, not the form's present contents, so edits made since then cannot
// mix two searches in one list. The request itself is identical; only Waiting::NextPage tells
// answered() how to treat the rows.
void PeopleSearchDialog::findMore() {
  if (!m_lastQuery.empty()) send(m_lastQuery, Waiting::NextPage);
}

void PeopleSearchDialog::send(const Query& fields, Waiting what) {
  // One request at a time: an answer carries nothing that would tell which request it belongs to.
  if (m_waiting != Waiting::Nothing) return;
  TKestrix& kestrix = m_events.kestrix();
  // Checked before any state changes, so a refusal leaves the buttons and m_lastQuery as they
  // were.
  if (kestrix.SessionPhase() != TSessionPhase::SignedIn) {
    m_answer->setText(tr("Нет соединения с сервером"));
    return;
  }
  // Set before SearchUsers(), so that a signal raised during that call would already find the
  // dialog waiting. When findMore() calls, fields refers to m_lastQuery itself, so m_lastQuery
  // must not be cleared ahead of the request.
  m_waiting = what;
  m_lastQuery = fields;
  m_find->setEnabled(false);
  m_more->setEnabled(false);
  m_answer->setText(tr("Ищем…"));
  kestrix.SearchUsers(fields);
}

void PeopleSearchDialog::answered(Cardinal status, const QStringList& fieldNames, const QList<QStringList>& rows) {
  // The signal comes from the shared event object, so an answer this dialog is not waiting for,
  // such as one arriving after a disconnect was handled, is dropped.
  if (m_waiting == Waiting::Nothing) return;
  const bool nextPage = m_waiting == Waiting::NextPage;
  if (status == mrim::MRIM_ANKETA_INFO_STATUS_OK) {
    // The rows go in first because the count in the message is read from the model.
    m_model->setRows(fieldNames, rows, nextPage);
    stopWaiting(tr("Найдено: %1").arg(m_model->rowCount()));
    // Offered after every successful page, since the reply does not say whether it was the last;
    // the end shows only when a further page answers NOUSER.
    m_more->setEnabled(true);
    // Only a first page selects its top row, which also enables the buttons for the chosen person
    // through selectionChanged().
    if (!nextPage && m_model->rowCount() > 0) m_results->selectRow(0);
    return;
  }
  // For a next page this status means the end of the list, not a failed search: the rows stay, and
  // More remains disabled as send() left it.
  if (status == mrim::MRIM_ANKETA_INFO_STATUS_NOUSER && nextPage) {
    stopWaiting(tr("Больше никого нет"));
    return;
  }
  // Old rows must not pass for results of a search that failed; when a next page fails, the pages
  // already loaded are kept.
  if (!nextPage) m_model->clear();
  stopWaiting(statusText(status));
  // A refused page can be asked for again later.
  m_more->setEnabled(nextPage && status != mrim::MRIM_ANKETA_INFO_STATUS_NOUSER);
}

// Ends the wait and enables Find, but leaves More alone: whether another page makes sense depends
// on the outcome, so answered() decides that after this call.
void PeopleSearchDialog::stopWaiting(const QString& text) {
  m_waiting = Waiting::Nothing;
  m_find->setEnabled(true);
  m_answer->setText(text);
}

// Gives -1 when nothing is selected; the table allows a single row, so the first one is the only
// one.
int PeopleSearchDialog::chosenRow() const {
  const QModelIndexList chosen = m_results->selectionModel()->selectedRows();
  return chosen.isEmpty() ? -1 : chosen.first().row();
}

void PeopleSearchDialog::selectionChanged() {
  const bool chosen = chosenRow() >= 0;
  // Without an add callback the button stays disabled whatever is selected.
  m_add->setEnabled(chosen && m_addPerson);
  m_info->setEnabled(chosen);
}

void PeopleSearchDialog::addChosen() {
  const int row = chosenRow();
  // Checked again here because person() is to be asked only for a row that exists.
  if (row < 0 || !m_addPerson) return;
  const FoundPerson& person = m_model->person(row);
  m_addPerson(person.address(), person.value(QStringLiteral("Nickname")));
}

// Also runs on a double click, not just from the button. The dialog lives on this stack frame, so
// showModal() must be finished with the pointer when it returns.
void PeopleSearchDialog::showChosen() {
  const int row = chosenRow();
  if (row < 0) return;
  PersonInfoDialog info(m_model->person(row), m_model->today(), this);
  m_dialogs.showModal(&info);
}
