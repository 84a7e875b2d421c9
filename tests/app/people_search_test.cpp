// People search from the window: the dialog's entry goes out as one search request with the fields
// given, the answer fills the table (the next page below it), refusals are said in words, and a
// found person can be added or looked at; a contact's Информация shows the same fields.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

#include "app/add_contact_dialog.h"
#include "app/people_search_dialog.h"
#include "app/person_info_dialog.h"
#include "app/search_result_model.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;
using protocol::toWire;

namespace {

using Fields = std::vector<std::pair<uint32_t, std::string>>;
using Shown = QList<QPair<QString, QString>>;

// The column order of every answer: a row given to answer() must hold its eight values in this
// order, because the values travel without names of their own.
const std::vector<std::string> kNames = {"Username", "Domain", "Nickname", "FirstName",
                                         "LastName", "Sex",    "Birthday", "mrim_status"};

// Plays the server's side by hand. The packets are counted, so a test has to take each one the
// client sends with next() or nextSearch(), in order; one that is skipped or unexpected makes a
// later step fail.
class PeopleSearchTest : public AppTest {
 protected:
  LoopbackServer server;
  size_t sent = 2;  // the greeting and the login

  void SetUp() override { makeSignedInForm(server, {"--mail", "me@host.test", "--no-history"}); }

  // The next packet the client sends.
  ReceivedPacket next() {
    // The count goes up before the wait, so the first call waits for three packets: greeting,
    // login and the first request. The list holds everything received so far, which makes its last
    // element the new one only when the size matches exactly.
    auto packets = server.waitForPackets(++sent);
    EXPECT_EQ(packets.size(), sent);
    return packets.size() == sent ? packets.back() : ReceivedPacket{};
  }

  // The key and value pairs of the next packet, which must be a search request.
  Fields nextSearch() {
    const ReceivedPacket request = next();
    EXPECT_EQ(request.header.MsgType, mrim::MRIM_CS_WP_REQUEST);
    // Kept for answer(), which sends it back as the sequence number of the reply; so nextSearch()
    // has to run before the answer to that request.
    lastSeq = request.header.Seq;
    const auto search = request.as<protocol::WpRequest>();
    EXPECT_TRUE(search);
    Fields fields;
    // A packet that is no search request has already failed the check above; the empty list
    // returned then avoids reading an optional without a value.
    if (search)
      for (const protocol::WpRequest::Field& field : search->fields) fields.emplace_back(field.key, field.value);
    return fields;
  }

  // An answer to the last request: the status and, with rows, kNames' values row after row.
  void answer(uint32_t status, const std::vector<std::vector<std::string>>& rows = {}) {
    protocol::AnketaInfo info;
    info.head.status = status;
    info.head.maxRows = 50;
    // Without rows the head carries the status alone, with no field names or count.
    if (!rows.empty()) {
      info.head.fieldNames.assign(kNames.begin(), kNames.end());
      info.head.fieldCount = static_cast<uint32_t>(kNames.size());
    }
    // Rows are laid end to end: two people make 16 values, which the field count of 8 divides into
    // rows again.
    for (const auto& row : rows) info.values.insert(info.values.end(), row.begin(), row.end());
    server.send(packetOf(info, lastSeq));
  }

  uint32_t lastSeq = 0;
};

QString cell(const PeopleSearchDialog& dialog, int row, int column) {
  return dialog.results()->index(row, column).data().toString();
}

// Person texts are in code page 1251, as this session sends them. The second person has no
// nickname, name or birthday, for the cells that must stay empty.
const std::vector<std::vector<std::string>> kTwoPeople = {
    {"anna", "host.test", "\xC0\xED\xFF", "\xC0\xED\xED\xE0", "\xCF\xE5\xF2\xF0\xEE\xE2\xE0", "2", "2000-06-02", "1"},
    {"olga", "host.test", "", "", "", "2", "", "0"}};

TEST_F(PeopleSearchTest, TheEntryGoesOutAsItsFieldsAndTheAnswerFillsTheTable) {
  bool searched = false;
  Shown info;
  QString addAddress, addNickname;
  // One callback serves three dialogs: the buttons pressed at its end open the information and add
  // dialogs, which come back here and are told apart by type. An ASSERT in it leaves only the
  // callback, so `searched`, set last, tells the test that it ran to the end.
  m_dialogs.onModal = [&](QDialog* shown) {
    if (auto* person = qobject_cast<PersonInfoDialog*>(shown)) {
      info = person->shownFields();
      return;
    }
    if (auto* add = qobject_cast<AddContactDialog*>(shown)) {
      addAddress = add->addressEdit()->text();
      addNickname = add->nicknameEdit()->text();
      return;
    }
    auto& dialog = *qobject_cast<PeopleSearchDialog*>(shown);
    // A fixed date keeps the ages independent of the clock: born 2000-06-02, on 2026-06-01 she is
    // 26 - 1 = 25.
    dialog.results()->setToday(QDate(2026, 6, 1));
    dialog.userEdit()->setText(QStringLiteral(" anna@host.test "));
    dialog.nicknameEdit()->setText(QStringLiteral("Аня"));
    dialog.firstNameEdit()->setText(QStringLiteral("Анна"));
    dialog.lastNameEdit()->setText(QStringLiteral("Петрова"));
    dialog.sexBox()->setCurrentIndex(2);
    dialog.ageFromBox()->setValue(20);
    dialog.ageToBox()->setValue(30);
    dialog.onlineBox()->setChecked(true);
    dialog.findButton()->click();
    // The spaces around the address are gone and it is split at the @ into keys 0 and 1. Numbers
    // go as decimal text, and the ticked online box goes as key 9 with an empty value.
    EXPECT_EQ(nextSearch(), (Fields{{0, "anna"},
                                    {1, "host.test"},
                                    {2, toWire(QStringLiteral("Аня"))},
                                    {3, toWire(QStringLiteral("Анна"))},
                                    {4, toWire(QStringLiteral("Петрова"))},
                                    {5, "2"},
                                    {7, "20"},
                                    {8, "30"},
                                    {9, ""}}));
    EXPECT_FALSE(dialog.findButton()->isEnabled());  // waiting for the answer
    answer(mrim::MRIM_ANKETA_INFO_STATUS_OK, kTwoPeople);
    ASSERT_TRUE(pumpUntil([&] { return dialog.results()->rowCount() == 2; }));
    EXPECT_EQ(cell(dialog, 0, SearchResultModel::AddressColumn), QStringLiteral("anna@host.test"));
    EXPECT_EQ(cell(dialog, 0, SearchResultModel::NicknameColumn), QStringLiteral("Аня"));
    EXPECT_EQ(cell(dialog, 0, SearchResultModel::NameColumn), QStringLiteral("Анна Петрова"));
    EXPECT_EQ(cell(dialog, 0, SearchResultModel::AgeColumn), QStringLiteral("25"));  // a day before 26
    EXPECT_EQ(cell(dialog, 0, SearchResultModel::StatusColumn), QStringLiteral("в сети"));
    EXPECT_EQ(cell(dialog, 1, SearchResultModel::AgeColumn), QString());
    EXPECT_EQ(cell(dialog, 1, SearchResultModel::StatusColumn), QStringLiteral("не в сети"));
    EXPECT_EQ(dialog.answerLabel()->text(), QStringLiteral("Найдено: 2"));

    // Ещё asks the same query again and adds the next page below; an empty page ends it.
    ASSERT_TRUE(dialog.moreButton()->isEnabled());
    // Were the request built from the fields as they are now, the two keys taken from the address
    // would be missing and fewer than nine would arrive.
    dialog.userEdit()->clear();  // the query asked, not the fields now, is asked again
    dialog.moreButton()->click();
    EXPECT_EQ(nextSearch().size(), 9u);
    answer(mrim::MRIM_ANKETA_INFO_STATUS_OK, {{"anna2", "host.test", "", "", "", "", "", "2"}});
    ASSERT_TRUE(pumpUntil([&] { return dialog.results()->rowCount() == 3; }));
    EXPECT_EQ(cell(dialog, 2, SearchResultModel::StatusColumn), QStringLiteral("отошёл"));
    dialog.moreButton()->click();
    EXPECT_EQ(nextSearch().size(), 9u);
    // The same status that empties the table after a new search only ends the paging here: the
    // three rows stay.
    answer(mrim::MRIM_ANKETA_INFO_STATUS_NOUSER);
    ASSERT_TRUE(pumpUntil([&] { return dialog.answerLabel()->text() == QStringLiteral("Больше никого нет"); }));
    EXPECT_EQ(dialog.results()->rowCount(), 3);
    EXPECT_FALSE(dialog.moreButton()->isEnabled());

    // Both buttons below act on the selected row, so the information and the new contact must be
    // Anna's.
    dialog.resultsView()->selectRow(0);
    dialog.infoButton()->click();
    dialog.addButton()->click();
    searched = true;
  };
  apptest::menuAction(*m_form, "FindPeopleItem")->trigger();
  ASSERT_TRUE(searched);
  EXPECT_TRUE(info.contains({QStringLiteral("Адрес"), QStringLiteral("anna@host.test")}));
  EXPECT_TRUE(info.contains({QStringLiteral("Фамилия"), QStringLiteral("Петрова")}));
  EXPECT_TRUE(info.contains({QStringLiteral("Пол"), QStringLiteral("женский")}));
  EXPECT_TRUE(info.contains({QStringLiteral("Дата рождения"), QStringLiteral("2000-06-02")}));
  EXPECT_TRUE(info.contains({QStringLiteral("Возраст"), QStringLiteral("25")}));
  EXPECT_EQ(addAddress, QStringLiteral("anna@host.test"));
  EXPECT_EQ(addNickname, QStringLiteral("Аня"));
}

TEST_F(PeopleSearchTest, AnAnswerWithoutPeopleIsSaidAndEmptiesTheTable) {
  const struct {
    uint32_t status;
    QString said;
  } cases[] = {{mrim::MRIM_ANKETA_INFO_STATUS_NOUSER, QStringLiteral("Никого не нашлось")},
               {mrim::MRIM_ANKETA_INFO_STATUS_DBERR, QStringLiteral("Ошибка поиска на сервере")},
               {mrim::MRIM_ANKETA_INFO_STATUS_RATELIMERR, QStringLiteral("Слишком много поисков, попробуйте позже")}};
  m_dialogs.onModal = [&](QDialog* shown) {
    auto& dialog = *qobject_cast<PeopleSearchDialog*>(shown);
    // Nor may it be counted: a packet sent here would upset the first nextSearch() below.
    dialog.findButton()->click();  // nothing asked for: nothing sent
    EXPECT_EQ(dialog.answerLabel()->text(), QStringLiteral("Заполните хотя бы одно поле"));
    dialog.domainBox()->setCurrentText(QStringLiteral("host.test"));
    for (const auto& entry : cases) {
      SCOPED_TRACE(entry.status);
      dialog.findButton()->click();
      EXPECT_EQ(nextSearch(), (Fields{{1, "host.test"}}));
      // The table is filled first in every round, so that the refusal has rows to remove.
      answer(mrim::MRIM_ANKETA_INFO_STATUS_OK, kTwoPeople);
      ASSERT_TRUE(pumpUntil([&] { return dialog.results()->rowCount() == 2; }));
      dialog.findButton()->click();
      // Called for its effect: it moves the packet count on and takes the new sequence number,
      // without which the refusal would answer the earlier search.
      nextSearch();
      answer(entry.status);
      ASSERT_TRUE(pumpUntil([&] { return dialog.answerLabel()->text() == entry.said; }));
      EXPECT_EQ(dialog.results()->rowCount(), 0);
      EXPECT_FALSE(dialog.moreButton()->isEnabled());
      EXPECT_FALSE(dialog.infoButton()->isEnabled());
    }
  };
  apptest::menuAction(*m_form, "FindPeopleItem")->trigger();
  // Refusals are said in the dialog's own label; no second dialog opens for them.
  EXPECT_EQ(m_dialogs.modals, 1);
}

TEST_F(PeopleSearchTest, AContactsInformationShowsTheFieldsFoundForItsAddress) {
  // The contact is put in through the component's event, not by a server packet, so the sign-in's
  // packet count still holds.
  m_form->kestrix().OnContact(nullptr, 0, "anna@host.test", "", OnLine, clNormal);
  selectShown(*m_form, 0);
  Shown info;
  m_dialogs.onModal = [&](QDialog* shown) { info = qobject_cast<PersonInfoDialog*>(shown)->shownFields(); };
  m_form->contacts().contactInfoAction()->trigger();
  EXPECT_EQ(nextSearch(), (Fields{{0, "anna"}, {1, "host.test"}}));
  answer(mrim::MRIM_ANKETA_INFO_STATUS_OK, {kTwoPeople[0]});
  // The dialog opens only once the answer has arrived, hence the wait; the trigger alone just
  // sends the request.
  ASSERT_TRUE(pumpUntil([&] { return m_dialogs.modals == 1; }));
  EXPECT_TRUE(info.contains({QStringLiteral("Адрес"), QStringLiteral("anna@host.test")}));
  EXPECT_TRUE(info.contains({QStringLiteral("Имя"), QStringLiteral("Анна")}));
  EXPECT_TRUE(info.contains({QStringLiteral("Статус"), QStringLiteral("в сети")}));

  // Asked again soon, the answer kept is shown: the server would take it as a request for page two.
  info.clear();
  selectShown(*m_form, 0);
  m_form->contacts().contactInfoAction()->trigger();
  // Checked without pumping: the kept answer opens the dialog within the trigger itself. A request
  // sent all the same would break the count at the next nextSearch().
  EXPECT_EQ(m_dialogs.modals, 2);
  EXPECT_TRUE(info.contains({QStringLiteral("Имя"), QStringLiteral("Анна")}));

  // Another address has no kept answer, so this one does go to the server.
  m_form->kestrix().OnContact(nullptr, 0, "olga@host.test", "", OnLine, clNormal);
  m_form->contacts().tree().selectAddress(QStringLiteral("olga@host.test"));
  m_form->contacts().contactInfoAction()->trigger();
  EXPECT_EQ(nextSearch(), (Fields{{0, "olga"}, {1, "host.test"}}));
  answer(mrim::MRIM_ANKETA_INFO_STATUS_RATELIMERR);
  ASSERT_TRUE(pumpUntil([&] { return !m_dialogs.messages.isEmpty(); }));
  EXPECT_TRUE(m_dialogs.messages.last().contains(QStringLiteral("Слишком много поисков")));
  // A refusal is told in a message, and no information dialog opens: the count stays at the two
  // from before.
  EXPECT_EQ(m_dialogs.modals, 2);
}

}  // namespace
