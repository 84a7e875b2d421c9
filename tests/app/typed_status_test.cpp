// The Статус menu's typed statuses at 1.16: what each entry puts on the wire, and the "Свой статус…"
// dialog, which cuts its texts where the component does and remembers them for the next start.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>

#include "app/typed_status_menu.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "protocol/text_codec.h"
#include "tests/app/app_fixture.h"
#include "tests/support/pump.h"

using namespace apptest;
using testsupport::LoopbackServer;

namespace {

const QStringList kWide = {QStringLiteral("--protocol"), QStringLiteral("16")};

QAction* statusEntry(MainWindow& form, const char* name) {
  return apptest::menuAction(form, "N4")->menu()->findChild<QAction*>(QString::fromLatin1(name));
}

// The next packet from the window, which must be a 1.16 CHANGE_STATUS.
std::optional<protocol::ChangeStatus> nextStatusChange(LoopbackServer& server, size_t count) {
  const auto packets = server.waitForPackets(count);
  if (packets.size() != count) return std::nullopt;
  const auto& packet = packets.back();
  EXPECT_EQ(packet.header.Version, mrim::PROTO_VERSION_1_16);
  if (packet.header.MsgType != mrim::MRIM_CS_CHANGE_STATUS) return std::nullopt;
  protocol::PacketReader reader(packet.header, packet.payload);
  return protocol::ChangeStatus::Read(reader);
}

std::string wide(const QString& text) { return protocol::utf8ToUtf16le(text.toStdString()); }

}  // namespace

TEST_F(AppTest, EachTypedStatusGoesOnTheWireWithItsTypeAndTexts) {
  LoopbackServer server;
  makeSignedInForm(server, kWide);
  // The user's own status: a title that ends in an emoji past the 32nd unit, and a long description.
  const QString longTitle = QString(31, QLatin1Char('t')) + QStringLiteral("😀 и ещё");
  const QString longDescription = QString(120, QLatin1Char('d')) + QStringLiteral("Описание 你好");
  m_dialogs.onModal = [&](QDialog* dialog) {
    auto* custom = qobject_cast<CustomStatusDialog*>(dialog);
    ASSERT_TRUE(custom);
    custom->titleEdit()->setText(longTitle);
    custom->descriptionEdit()->setText(longDescription);
    dialog->accept();
  };
  const QString cutTitle(31, QLatin1Char('t'));  // the emoji does not fit whole: it stays out
  const QString cutDescription = longDescription.left(128);
  const struct {
    const char* entry;
    uint32_t status;
    std::string type;
    QString title, description;
  } rows[] = {
      {"DoNotDisturbItem", mrim::STATUS_OTHER, mrim::STATUS_TYPE_DND, QStringLiteral("Не беспокоить"), QString()},
      {"ReadyToChatItem", mrim::STATUS_OTHER, mrim::STATUS_TYPE_CHAT, QStringLiteral("Готов поболтать"), QString()},
      {"CustomStatusItem", mrim::STATUS_ONLINE, mrim::STATUS_TYPE_ONLINE, cutTitle, cutDescription},
  };
  size_t sent = 2;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.entry);
    statusEntry(*m_form, row.entry)->trigger();
    const auto change = nextStatusChange(server, ++sent);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->status, row.status);
    EXPECT_EQ(change->statusText.type, row.type);
    EXPECT_EQ(change->statusText.title, wide(row.title));
    EXPECT_EQ(change->statusText.description, wide(row.description));
    EXPECT_TRUE(statusEntry(*m_form, row.entry)->isChecked());
    EXPECT_FALSE(apptest::menuAction(*m_form, "N5")->isChecked());
    EXPECT_EQ(m_form->mainStatusBar()->ownStatusButton()->text(), row.title);
  }

  // Started again, the dialog offers the texts of last time.
  m_form.reset();
  LoopbackServer again;
  makeSignedInForm(again, kWide);
  QString offeredTitle, offeredDescription;
  m_dialogs.onModal = [&](QDialog* dialog) {
    auto* custom = qobject_cast<CustomStatusDialog*>(dialog);
    ASSERT_TRUE(custom);
    offeredTitle = custom->titleEdit()->text();
    offeredDescription = custom->descriptionEdit()->text();
    dialog->accept();
  };
  statusEntry(*m_form, "CustomStatusItem")->trigger();
  EXPECT_EQ(offeredTitle, cutTitle);
  EXPECT_EQ(offeredDescription, cutDescription);
  const auto change = nextStatusChange(again, 3);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->statusText.title, wide(cutTitle));
}

TEST_F(AppTest, ChangingFromOneTypedStatusToAnotherSendsOneChange) {
  // Mend: a typed status chosen over another goes out as one change, not as plain online first.
  LoopbackServer server;
  makeSignedInForm(server, kWide);
  statusEntry(*m_form, "DoNotDisturbItem")->trigger();
  statusEntry(*m_form, "ReadyToChatItem")->trigger();
  apptest::menuAction(*m_form, "N6")->trigger();
  const auto packets = server.waitForPackets(5);
  ASSERT_EQ(packets.size(), 5u);
  std::vector<std::string> types;
  for (size_t i = 2; i < packets.size(); ++i) {
    protocol::PacketReader reader(packets[i].header, packets[i].payload);
    const auto change = protocol::ChangeStatus::Read(reader);
    ASSERT_TRUE(change);
    types.push_back(change->statusText.type);
  }
  EXPECT_EQ(types, (std::vector<std::string>{mrim::STATUS_TYPE_DND, mrim::STATUS_TYPE_CHAT, mrim::STATUS_TYPE_AWAY}));
}

TEST_F(AppTest, CancellingTheOwnStatusDialogKeepsTheStatusInForceChecked) {
  // Mend: "Свой статус…" cancelled leaves the menu showing the status in force, not none at all.
  LoopbackServer server;
  makeSignedInForm(server, kWide);
  statusEntry(*m_form, "DoNotDisturbItem")->trigger();
  m_dialogs.onModal = [](QDialog* dialog) { dialog->reject(); };
  statusEntry(*m_form, "CustomStatusItem")->trigger();
  EXPECT_EQ(m_dialogs.modals, 1);
  EXPECT_TRUE(statusEntry(*m_form, "DoNotDisturbItem")->isChecked());
  EXPECT_FALSE(statusEntry(*m_form, "CustomStatusItem")->isChecked());
  EXPECT_EQ(m_form->mainStatusBar()->ownStatusButton()->text(), QStringLiteral("Не беспокоить"));
}

TEST(CustomStatusDialog, CutsItsTextsAtTheComponentsLengthsNeverInsideACharacter) {
  // Mend: a text cut at the limit between the halves of an emoji leaves the emoji out whole.
  const QString emoji = QStringLiteral("😀");
  const struct {
    QString typed, title;
  } rows[] = {
      {QString(40, QLatin1Char('a')), QString(32, QLatin1Char('a'))},
      {QString(31, QLatin1Char('a')) + emoji, QString(31, QLatin1Char('a'))},
      {QString(30, QLatin1Char('a')) + emoji + QStringLiteral("b"), QString(30, QLatin1Char('a')) + emoji},
      {QStringLiteral("  Привет 你好  "), QStringLiteral("Привет 你好")},
  };
  CustomStatusDialog dialog;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed.toStdString());
    dialog.fill(row.typed, QString(127, QLatin1Char('d')) + emoji);
    EXPECT_EQ(dialog.title(), row.title);
    EXPECT_EQ(dialog.description(), QString(127, QLatin1Char('d')));
  }
}
