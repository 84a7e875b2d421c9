// Authorization in the window: a request waits in its contact's conversation until the user allows
// or declines it (or the settings grant every request), allowing offers to add an unlisted person,
// and a contact's grant is said.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/add_contact_dialog.h"
#include "app/authorization_bar.h"
#include "app/contact_list_model.h"
#include "app/contacts_pane.h"
#include "app/conversation_pane.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "tests/app/app_fixture.h"
#include "tests/support/packets.h"
#include "tests/support/pump.h"

using namespace apptest;
using namespace testsupport;
using protocol::toWire;

namespace {

Bytes authorizationRequest(uint32_t id, const std::string& from, const QString& text) {
  return packetOf(
      protocol::MessageAck{id, mrim::MESSAGE_FLAG_AUTHORIZE | mrim::MESSAGE_FLAG_NORECV, from, toWire(text), " ", {}});
}

// The addresses the client has granted so far, in order.
QStringList grants(LoopbackServer& server, size_t atLeast) {
  QStringList out;
  for (const auto& packet : server.waitForPackets(atLeast))
    if (const auto grant = packet.as<protocol::Authorize>()) out << QString::fromStdString(grant->email);
  return out;
}

class AuthorizationTest : public AppTest {
 protected:
  LoopbackServer server;
  AuthorizationBar* bar() const { return m_form->conversationPane()->authorizationBar(); }
};

TEST_F(AuthorizationTest, ARequestWaitsForTheUserWhoAllowsOrDeclinesIt) {
  makeSignedInForm(server);
  m_form->kestrix().OnContact(nullptr, 0, "listed@host.test", "", OffLine, clNormal);
  server.send(authorizationRequest(1, "first@host.test", QStringLiteral("Это я, Вася")));
  ASSERT_TRUE(pumpUntil([&] { return bar()->isVisibleTo(m_form.get()); }));
  EXPECT_EQ(bar()->shownContact(), QStringLiteral("first@host.test"));
  EXPECT_TRUE(bar()->textLabel()->text().contains(QStringLiteral("first@host.test")));
  EXPECT_TRUE(bar()->textLabel()->text().contains(QStringLiteral("Это я, Вася")));
  EXPECT_TRUE(m_form->conversationPane()->transcriptView()->toPlainText().contains(QStringLiteral("Это я, Вася")));

  // Declined: nothing goes to the server.
  bar()->declineButton()->click();
  EXPECT_FALSE(bar()->isVisibleTo(m_form.get()));
  EXPECT_FALSE(bar()->hasRequest(QStringLiteral("first@host.test")));

  // A listed contact is granted without a question.
  server.send(authorizationRequest(2, "listed@host.test", QString()));
  ASSERT_TRUE(pumpUntil([&] { return bar()->hasRequest(QStringLiteral("listed@host.test")); }));
  m_form->contactsController().chooseContact();  // nothing selected: the request's contact stays the one shown
  bar()->showFor(QStringLiteral("listed@host.test"));
  bar()->allowButton()->click();
  EXPECT_TRUE(m_dialogs.questions.isEmpty());
  // The first grant that reaches the server is this one: the declined request sent none.
  ASSERT_TRUE(pumpUntil([&] { return !grants(server, 3).isEmpty(); }));
  EXPECT_EQ(grants(server, 3), QStringList({QStringLiteral("listed@host.test")}));

  // An unlisted person: allowing offers to add them, with their address in the add dialog.
  server.send(authorizationRequest(3, "stranger@host.test", QString()));
  ASSERT_TRUE(pumpUntil([&] { return bar()->hasRequest(QStringLiteral("stranger@host.test")); }));
  bar()->showFor(QStringLiteral("stranger@host.test"));
  QString offered;
  m_dialogs.onModal = [&](QDialog* shown) { offered = qobject_cast<AddContactDialog*>(shown)->addressEdit()->text(); };
  bar()->allowButton()->click();
  ASSERT_EQ(m_dialogs.questions.size(), 1);
  EXPECT_TRUE(m_dialogs.questions[0].contains(QStringLiteral("stranger@host.test")));
  EXPECT_EQ(offered, QStringLiteral("stranger@host.test"));
  ASSERT_TRUE(pumpUntil([&] { return grants(server, 4).size() == 2; }));
}

TEST_F(AuthorizationTest, TheBarShowsTheChosenContactsRequestOnly) {
  makeSignedInForm(server, {"--no-history"});
  m_form->kestrix().OnContact(nullptr, 0, "bob@host.test", "", OnLine, clNormal);
  m_form->kestrix().OnContact(nullptr, 0, "carol@host.test", "", OnLine, clNormal);
  selectShown(*m_form, 1);  // carol chosen
  ASSERT_EQ(m_form->recipient(), QStringLiteral("carol@host.test"));
  server.send(authorizationRequest(1, "bob@host.test", QString()));
  ASSERT_TRUE(pumpUntil([&] { return bar()->hasRequest(QStringLiteral("bob@host.test")); }));
  EXPECT_FALSE(bar()->isVisibleTo(m_form.get()));
  selectShown(*m_form, 0);
  EXPECT_TRUE(bar()->isVisibleTo(m_form.get()));
  EXPECT_EQ(bar()->shownContact(), QStringLiteral("bob@host.test"));
}

TEST_F(AuthorizationTest, TheSettingGrantsEveryRequestUnasked) {
  makeSignedInForm(server, {"--auto-authorize"});
  server.send(authorizationRequest(1, "asker@host.test", QString()));
  ASSERT_TRUE(pumpUntil([&] { return !grants(server, 3).isEmpty(); }));
  EXPECT_EQ(grants(server, 3), QStringList({QStringLiteral("asker@host.test")}));
  EXPECT_FALSE(bar()->hasRequest(QStringLiteral("asker@host.test")));
  EXPECT_FALSE(bar()->isVisibleTo(m_form.get()));
}

// Mend: a contact's grant also takes away the mark that says the contact has not authorized the user.
TEST_F(AuthorizationTest, AContactsGrantIsSaidAndClearsTheMark) {
  makeSignedInForm(server);
  m_form->kestrix().OnContact(nullptr, 0, "bob@host.test", "\xC1\xEE\xE1", OffLine, clNormal);
  ContactListModel& model = m_form->contacts().model();
  model.setNotAuthorized(QStringLiteral("bob@host.test"), true);
  server.send(packetOf(protocol::AuthorizeAck{"bob@host.test"}));
  ASSERT_TRUE(pumpUntil([&] { return m_form->mainStatusBar()->panelText(0).contains(QStringLiteral("разрешил")); }));
  EXPECT_EQ(m_form->mainStatusBar()->panelText(0), QStringLiteral("Боб разрешил(а) вам видеть свой статус"));
  EXPECT_FALSE(model.notAuthorized(QStringLiteral("bob@host.test")));
}

}  // namespace
