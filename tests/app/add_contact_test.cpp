// Adding a person from the window: the dialog's entry goes out as one ADD_CONTACT (a new group
// first), the server's answer is said by its name, and an added contact appears in the list.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/add_contact_dialog.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;
using protocol::toWire;

namespace {

// Runs each test against a signed-in window and works its dialogs from m_dialogs.onModal: the
// handler fills the dialog, clicks, and plays the server through m_server. next, nextAdd and
// answerAdd share m_sent and m_addSeq, so they have to be called in the order the packets go out.
class AddContactTest : public AppTest {
 protected:
  LoopbackServer m_server;
  size_t m_sent = 2;  // the greeting and the login
  uint32_t m_addSeq = 0;

  void SetUp() override {
    makeSignedInForm(m_server, {"--mail", "me@host.test"});
    // The list events are raised by hand, with group numbers 0 and 1, so the server need not send
    // a contact list and the dialog still has two groups to offer.
    m_form->kestrix().OnStartRequestContactList(nullptr);
    m_form->kestrix().OnContactGroup(nullptr, 0, "\xC4\xF0\xF3\xE7\xFC\xFF");      // Друзья
    m_form->kestrix().OnContactGroup(nullptr, 1, "\xCA\xEE\xEB\xEB\xE5\xE3\xE8");  // Коллеги
  }

  // The next packet the client sends.
  ReceivedPacket next() {
    // waitForPackets takes a running total, so the first call waits for packet 3. On a mismatch an
    // empty packet is returned, which keeps back() from being called on an empty list.
    auto packets = m_server.waitForPackets(++m_sent);
    EXPECT_EQ(packets.size(), m_sent);
    return packets.size() == m_sent ? packets.back() : ReceivedPacket{};
  }

  // The next packet the client sends, read whole as an ADD_CONTACT; answerAdd answers it.
  protocol::AddContact nextAdd() {
    const ReceivedPacket packet = next();
    EXPECT_EQ(packet.header.MsgType, mrim::MRIM_CS_ADD_CONTACT);
    // answerAdd sends its answer under this number, so an answer belongs to the request read last.
    m_addSeq = packet.header.Seq;
    const auto add = packet.as<protocol::AddContact>();
    EXPECT_TRUE(add);
    return add.value_or(protocol::AddContact{});
  }

  void answerAdd(uint32_t status, uint32_t index) {
    m_server.send(packetOf(protocol::AddContactAck{status, index}, m_addSeq));
  }

  // group is a row of the box; for the groups made in SetUp, rows 0 and 1, it equals the group
  // number.
  static void fill(AddContactDialog& dialog, const QString& mail, const QString& nick, int group) {
    dialog.addressEdit()->setText(mail);
    dialog.nicknameEdit()->setText(nick);
    dialog.groupBox()->setCurrentIndex(group);
  }
};

TEST_F(AddContactTest, TheEntryGoesOutAsOneRequestAndTheAddedContactIsListed) {
  // Set inside the handler and checked after it: it stays false if no dialog was opened, so a
  // handler that never ran fails the test too.
  bool accepted = false;
  m_dialogs.onModal = [&](QDialog* shown) {
    auto& dialog = *qobject_cast<AddContactDialog*>(shown);
    EXPECT_EQ(dialog.groupBox()->itemText(1), QStringLiteral("Коллеги"));
    EXPECT_EQ(dialog.requestEdit()->toPlainText(), AddContactDialog::defaultRequestText());
    fill(dialog, QStringLiteral("new@host.test"), QStringLiteral("Новый"), 1);
    dialog.addButton()->click();
    const protocol::AddContact add = nextAdd();
    EXPECT_EQ(add.flags, 0u);
    EXPECT_EQ(add.group, 1u);
    EXPECT_EQ(add.email, "new@host.test");
    EXPECT_EQ(add.nick, toWire(QStringLiteral("Новый")));
    EXPECT_EQ(add.reserved, 0u);
    EXPECT_EQ(add.authText, toWire(AddContactDialog::defaultRequestText()));
    EXPECT_FALSE(dialog.addButton()->isEnabled());  // waiting for the answer
    answerAdd(0, 0x14);
    accepted = pumpUntil([&] { return dialog.result() == QDialog::Accepted; });
  };
  m_form->contacts().addContactButton()->click();
  EXPECT_TRUE(accepted);
  const QModelIndex entry = m_form->contacts().model().find(QStringLiteral("new@host.test"));
  ASSERT_TRUE(entry.isValid());
  EXPECT_EQ(entry.data().toString(), QStringLiteral("Новый"));
  EXPECT_TRUE(m_form->mainStatusBar()->panelText(0).contains(QStringLiteral("добавлен")));

  // The menu item opens the same dialog.
  m_dialogs.onModal = nullptr;
  apptest::menuAction(*m_form, "AddPersonItem")->trigger();
  m_form->contacts().addContactAction()->trigger();
  // One opening by the button at the start and two just now, by the menu item and by the list's
  // own action.
  EXPECT_EQ(m_dialogs.modals, 3);
}

TEST_F(AddContactTest, EachRefusalIsSaidByItsNameAndTheEntryCanBeCorrected) {
  const struct {
    uint32_t status;
    const char* said;
  } answers[] = {
      {mrim::CONTACT_OPER_NO_SUCH_USER, "Пользователь не найден"}, {mrim::CONTACT_OPER_USER_EXISTS, "Уже в списке"},
      {mrim::CONTACT_OPER_GROUP_LIMIT, "Слишком много групп"},     {mrim::CONTACT_OPER_ERROR, "Ошибка сервера"},
      {mrim::CONTACT_OPER_INVALID_INFO, "Неверные данные"},
  };
  // One dialog takes the refusals in turn; the button being enabled again is what lets the next
  // click send the same entry once more.
  m_dialogs.onModal = [&](QDialog* shown) {
    auto& dialog = *qobject_cast<AddContactDialog*>(shown);
    fill(dialog, QStringLiteral("who@host.test"), QString(), 0);
    for (const auto& answer : answers) {
      SCOPED_TRACE(answer.said);
      dialog.addButton()->click();
      nextAdd();
      answerAdd(answer.status, 0xFFFFFFFF);
      ASSERT_TRUE(pumpUntil([&] { return dialog.addButton()->isEnabled(); }));
      EXPECT_EQ(dialog.answerLabel()->text(), QStringLiteral("Контакт не добавлен: ") + QString::fromUtf8(answer.said));
      EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
  };
  m_form->contactsController().addContact();
  EXPECT_FALSE(m_form->contacts().model().find(QStringLiteral("who@host.test")).isValid());
}

TEST_F(AddContactTest, WhatIsNotAnAddressIsRefusedBeforeAnythingIsSent) {
  m_dialogs.onModal = [&](QDialog* shown) {
    auto& dialog = *qobject_cast<AddContactDialog*>(shown);
    for (const char* wrong : {"", "nobody", "a@b", "a b@host.test", "@host.test", "a@@host.test", "me@host.test"}) {
      SCOPED_TRACE(wrong);
      fill(dialog, QString::fromUtf8(wrong), QString(), 0);
      dialog.addButton()->click();
      EXPECT_FALSE(dialog.answerLabel()->text().isEmpty());
      EXPECT_TRUE(dialog.addButton()->isEnabled());
    }
    // The next request is the first thing sent after the login.
    fill(dialog, QStringLiteral("ok.name-1@sub.host.test"), QString(), 0);
    dialog.addButton()->click();
    // m_sent is still 2 here, so nextAdd reads packet 3; had a refused entry been sent, that
    // packet would carry its address instead.
    const protocol::AddContact add = nextAdd();
    EXPECT_EQ(add.email, "ok.name-1@sub.host.test");
    EXPECT_EQ(add.nick, "ok.name-1");  // no nickname given: the address's name
  };
  m_form->contactsController().addContact();
}

TEST_F(AddContactTest, ANewGroupIsMadeFirstAndTheContactGoesIntoIt) {
  m_dialogs.onModal = [&](QDialog* shown) {
    auto& dialog = *qobject_cast<AddContactDialog*>(shown);
    // The last row of the box stands for a new group, whose name is taken from newGroupEdit.
    fill(dialog, QStringLiteral("new@host.test"), QStringLiteral("n"), dialog.groupBox()->count() - 1);
    dialog.newGroupEdit()->setText(QStringLiteral("Семья"));
    dialog.addButton()->click();
    const protocol::AddContact group = nextAdd();
    // A group travels in the same packet type as a contact: the flag tells them apart, and the
    // email field holds the group's name.
    EXPECT_EQ(group.flags, mrim::CONTACT_FLAG_GROUP);
    EXPECT_EQ(group.group, 0u);
    EXPECT_EQ(group.email, toWire(QStringLiteral("Семья")));
    // The index in this answer, 2, becomes the group number in the contact's own request, which
    // follows without another click.
    answerAdd(0, 2);
    const protocol::AddContact add = nextAdd();
    EXPECT_EQ(add.flags, 0u);
    EXPECT_EQ(add.group, 2u);
    EXPECT_EQ(add.email, "new@host.test");
    answerAdd(0, 0x15);
    EXPECT_TRUE(pumpUntil([&] { return dialog.result() == QDialog::Accepted; }));
  };
  m_form->contactsController().addContact();
  // The new group is offered the next time.
  m_dialogs.onModal = [&](QDialog* shown) {
    EXPECT_EQ(qobject_cast<AddContactDialog*>(shown)->groupBox()->itemText(2), QStringLiteral("Семья"));
  };
  m_form->contactsController().addContact();
}

TEST_F(AddContactTest, AServerThatNeverAnswersIsSaid) {
  // A small limit, set only once SetUp has signed in, so that the wait below ends soon.
  m_form->kestrix().ListAnswerTimeout = 50;
  m_dialogs.onModal = [&](QDialog* shown) {
    auto& dialog = *qobject_cast<AddContactDialog*>(shown);
    fill(dialog, QStringLiteral("new@host.test"), QString(), 0);
    dialog.addButton()->click();
    // Read but left unanswered: the request did go out, so the text below comes from the time
    // limit and not from a refused entry.
    next();
    ASSERT_TRUE(pumpUntil([&] { return dialog.addButton()->isEnabled(); }));
    EXPECT_EQ(dialog.answerLabel()->text(), QStringLiteral("Контакт не добавлен: Сервер не ответил"));
  };
  m_form->contactsController().addContact();
}

}  // namespace
