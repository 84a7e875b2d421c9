// Two or more components signed in to the local service, talking to each other through it.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/pump.h"
#include "tools/localserver/wire_text.h"

using namespace e2e;
using testsupport::pumpFor;
using testsupport::pumpUntil;

// The steps build on one another in one pair of sessions, so a failed wait ends the test. alice
// signs in while bob is away, which makes his later arrival a status change for her, whereas bob
// finds her already online in his contact list.
TEST(SessionE2E, TwoUsersSeeEachOtherChatTypeChangeStatusAndRemove) {
  RunningServer server;
  Peer alice(server, kAlice, "pw-alice");
  alice.signIn();
  ASSERT_TRUE(alice.waitFor("OnSuccesAuthorize"));
  ASSERT_TRUE(alice.waitFor("OnContact\t" + kEcho + "\tOnLine"));
  // These lines are looked up without waiting, so they must have been recorded by the time the
  // echo contact's entry was.
  EXPECT_TRUE(alice.has("OnContact\t" + kBob + "\tOffLine"));
  EXPECT_TRUE(alice.has("OnMailBoxStatus\t2"));
  EXPECT_TRUE(alice.has("OnKeyRead\tMRIM.NICKNAME\t" + localserver::wireText("Алиса")));
  EXPECT_TRUE(alice.has("OnContactGroup\t0\t" + localserver::wireText("Друзья")));

  Peer bob(server, kBob, "pw-bob");
  bob.signIn();
  ASSERT_TRUE(bob.waitFor("OnContact\t" + kAlice + "\tOnLine"));
  ASSERT_TRUE(alice.waitFor("OnStatusChange\t" + kBob + "\tOnLine"));

  // Both ways, with delivery statuses, receipts and code page 1251 text passed unchanged.
  const std::string hello = localserver::wireText("Привет, Боб!");
  alice.k.SendMessage(kBob, hello);
  ASSERT_TRUE(bob.waitFor("OnMessage\t" + kAlice + "\t" + hello));
  ASSERT_TRUE(alice.waitFor("OnMessageSended\t0\t" + kBob));
  // The text holds a tab, which also separates the fields of a recorded event; here it is simply
  // part of the last field, and neither it nor the newline may cut the message short.
  bob.k.SendMessage(kAlice, "hi\tthere\nsecond line");
  ASSERT_TRUE(alice.waitFor("OnMessage\t" + kBob + "\thi\tthere\nsecond line"));
  ASSERT_TRUE(bob.waitFor("OnMessageSended\t0\t" + kAlice));
  // One receipt for each direction makes two. The count is polled because no client event tells
  // when the service has counted a receipt.
  EXPECT_TRUE(pumpUntil([&] { return server.stat("receipts") >= 2; }));

  // Typing begins, then ends once the notices stop.
  alice.k.SendTyping(kBob);
  ASSERT_TRUE(bob.waitFor("OnContactBeginPrint\t" + kAlice));
  ASSERT_TRUE(bob.waitFor("OnContactEndPrint\t" + kAlice));

  bob.k.SetStatus(Away);
  ASSERT_TRUE(alice.waitFor("OnStatusChange\t" + kBob + "\tAway"));
  // bob stays signed in, yet alice must see him exactly as if he had left.
  bob.k.SetStatus(Invisible);
  ASSERT_TRUE(alice.waitFor("OnStatusChange\t" + kBob + "\tOffLine"));
  bob.k.SetStatus(OnLine);
  // The log already holds one such line from bob's sign-in, so only a count of 2 proves that the
  // return from Invisible was announced.
  ASSERT_TRUE(pumpUntil([&] { return alice.count("OnStatusChange\t" + kBob + "\tOnLine") == 2; }));

  alice.k.RemoveContact(kBob, "", 0, 0);
  alice.k.RemoveContact("nobody@kestrix.test", "", 0, 0);
  ASSERT_TRUE(alice.waitFor("OnModifyContact\t" + kBob));
  ASSERT_TRUE(alice.waitFor("OnModifyContactError\tnobody@kestrix.test\t4"));

  // Once removed, bob's presence no longer reaches alice.
  const int offlineBefore = alice.count("OnStatusChange\t" + kBob + "\tOffLine");
  // alice's log already has an OffLine line from the Invisible step, so the check below compares
  // counts instead of expecting none.
  bob.k.SetStatus(OffLine);
  ASSERT_TRUE(bob.waitFor("OnDisconnect"));
  // The service must have dropped bob before the ping goes out; otherwise a notice about him could
  // still follow the ping's answer and the comparison would be made too early. The one session
  // left is alice's.
  ASSERT_TRUE(pumpUntil([&] { return server.stat("signedin") == 1; }));
  alice.k.SendMessage(kDave, "ping");  // a round trip, so anything about bob would have come first
  ASSERT_TRUE(alice.waitFor("OnMessageSended\t0\t" + kDave));
  EXPECT_EQ(alice.count("OnStatusChange\t" + kBob + "\tOffLine"), offlineBefore);
}

TEST(SessionE2E, EchoContactTypesThenAnswersWithTheSameText) {
  RunningServer server;
  Peer alice(server, kAlice, "pw-alice");
  alice.signIn();
  ASSERT_TRUE(alice.waitFor("OnSuccesAuthorize"));
  const std::string text = localserver::wireText("Эхо, ты здесь?");
  alice.k.SendMessage(kEcho, text);
  ASSERT_TRUE(alice.waitFor("OnMessage\t" + kEcho + "\t" + text));
  // Neither line is waited for, so the delivery status and the typing notice must have come no
  // later than the echoed text.
  EXPECT_TRUE(alice.has("OnMessageSended\t0\t" + kEcho));
  EXPECT_TRUE(alice.has("OnContactBeginPrint\t" + kEcho));
}

TEST(SessionE2E, AuthorizationRequestIsGrantedAndThePresenceFollows) {
  RunningServer server;
  Peer alice(server, kAlice, "pw-alice");
  Peer dave(server, kDave, "pw-dave");
  alice.signIn();
  dave.signIn();
  // Both are signed in before the request is sent, so it reaches alice's handler live and is not
  // put among the stored messages.
  ASSERT_TRUE(alice.waitFor("OnSuccesAuthorize"));
  ASSERT_TRUE(dave.waitFor("OnSuccesAuthorize"));
  dave.k.SendAuthorizeRequest(kAlice, "add me");
  // alice's handler grants at once; dave then sees alice online.
  ASSERT_TRUE(alice.waitFor("OnContactAuthorize\t" + kDave + "\tadd me"));
  ASSERT_TRUE(dave.waitFor("OnStatusChange\t" + kAlice + "\tOnLine"));
  // And from then on dave follows alice's presence.
  alice.k.SetStatus(Away);
  ASSERT_TRUE(dave.waitFor("OnStatusChange\t" + kAlice + "\tAway"));
}

// Each delivery form gets its own service, so nothing stored in one round can show up in the
// other. bob signs in only after alice has the statuses of her messages, which means they were
// accepted while he was away.
TEST(SessionE2E, MessagesToAnOfflineUserArriveAtTheirNextSignIn) {
  // As mails that the client deletes once shown (the default), and in the older form.
  for (const auto delivery : {localserver::OfflineDelivery::Mail, localserver::OfflineDelivery::MessageAck}) {
    SCOPED_TRACE(delivery == localserver::OfflineDelivery::Mail ? "mail" : "ack");
    localserver::Config config = testConfig();
    config.offlineDelivery = delivery;
    RunningServer server(std::move(config));
    Peer alice(server, kAlice, "pw-alice");
    alice.signIn();
    ASSERT_TRUE(alice.waitFor("OnSuccesAuthorize"));
    alice.k.SendMessage(kBob, "first");
    alice.k.SendMessage(kBob, "second");
    alice.k.SendMessage("ghost@kestrix.test", "lost");
    // Both messages produce the same event line, so they can be told apart only by counting to 2.
    ASSERT_TRUE(pumpUntil([&] { return alice.count("OnMessageSended\t0\t" + kBob) == 2; }));
    ASSERT_TRUE(alice.waitFor("OnMessageSended\t32769\tghost@kestrix.test"));  // 0x8001: no such user

    Peer bob(server, kBob, "pw-bob");
    bob.signIn();
    // The message sent last is the one waited for; comparing the whole list afterwards then checks
    // the order as well as that neither message came twice.
    ASSERT_TRUE(bob.waitFor("OnOfflineMessage\t" + kAlice + "\tsecond"));
    std::vector<std::string> offline;
    for (const std::string& e : bob.events)
      if (e.rfind("OnOfflineMessage", 0) == 0) offline.push_back(e);
    EXPECT_EQ(offline, (std::vector<std::string>{"OnOfflineMessage\t" + kAlice + "\tfirst",
                                                 "OnOfflineMessage\t" + kAlice + "\tsecond"}));
    // A stored message must come only as an offline one, not as a live message too.
    EXPECT_FALSE(bob.has("OnMessage\t"));

    // Delivered once: once the client has taken them, a later sign-in brings nothing again.
    ASSERT_TRUE(pumpUntil([&] { return server.stat("offline") == 0; }));
    // Signing out before the stored count reached zero could leave a mail undeleted, and it would
    // rightly come again at the next sign-in.
    bob.k.SetStatus(OffLine);
    ASSERT_TRUE(bob.waitFor("OnDisconnect"));
    // Without an empty log the first sign-in's success line would satisfy the next wait, and its
    // offline messages would fail the last check.
    bob.events.clear();
    bob.signIn();
    ASSERT_TRUE(bob.waitFor("OnSuccesAuthorize"));
    bob.k.SendMessage(kAlice, "back");  // answered after anything stored would have been handed over
    ASSERT_TRUE(bob.waitFor("OnMessageSended\t0\t" + kAlice));
    EXPECT_FALSE(bob.has("OnOfflineMessage\t"));
  }
}

TEST(SessionE2E, WrongPasswordOrUnknownAccountIsRejectedWithTheReason) {
  RunningServer server;
  // A wrong password, an unknown address with a password that is valid for alice, and an empty
  // password must all give the same reason, so the answer does not tell which part was wrong. The
  // first pair spells out its type because the bare braces after it have none of their own.
  for (const auto& [mail, password] :
       {std::pair<std::string, std::string>{kAlice, "wrong"}, {"nobody@kestrix.test", "pw-alice"}, {kAlice, ""}}) {
    SCOPED_TRACE(mail + " / " + password);
    Peer peer(server, mail, password);
    peer.signIn();
    ASSERT_TRUE(peer.waitFor("OnErrorAuthorize\tInvalid login"));
    ASSERT_TRUE(peer.waitFor("OnDisconnect"));
    EXPECT_FALSE(peer.signedIn());
    EXPECT_EQ(peer.k.FStatus, OffLine);
  }
  EXPECT_EQ(server.stat("signedin"), 0);
}

// bob is signed in first as the observer: his log shows whether the takeover made alice's presence
// flicker.
TEST(SessionE2E, SecondSignInLogsTheFirstOut) {
  RunningServer server;
  Peer bob(server, kBob, "pw-bob");
  bob.signIn();
  ASSERT_TRUE(bob.waitFor("OnSuccesAuthorize"));
  Peer first(server, kAlice, "pw-alice");
  first.signIn();
  ASSERT_TRUE(first.waitFor("OnSuccesAuthorize"));
  ASSERT_TRUE(bob.waitFor("OnStatusChange\t" + kAlice + "\tOnLine"));

  Peer second(server, kAlice, "pw-alice");
  second.signIn();
  ASSERT_TRUE(second.waitFor("OnSuccesAuthorize"));
  // Reason 16 marks a session replaced by another sign-in; the control command's logout in the
  // next test gives 0.
  ASSERT_TRUE(first.waitFor("OnLogOut\t16"));
  ASSERT_TRUE(first.waitFor("OnDisconnect"));
  EXPECT_FALSE(second.has("OnDisconnect"));

  // Messages now go to the second session; alice never looked offline to bob.
  bob.k.SendMessage(kAlice, "which one?");
  ASSERT_TRUE(second.waitFor("OnMessage\t" + kBob + "\twhich one?"));
  EXPECT_FALSE(first.has("OnMessage\t" + kBob + "\twhich one?"));
  EXPECT_FALSE(bob.has("OnStatusChange\t" + kAlice + "\tOffLine"));
}

TEST(SessionE2E, ControlCommandsSendMailNoticesPingPeriodsAndSearchResults) {
  RunningServer server;
  Peer alice(server, kAlice, "pw-alice");
  alice.signIn();
  ASSERT_TRUE(alice.waitFor("OnSuccesAuthorize"));
  EXPECT_EQ(alice.k.PingPeriod(), 30000);

  // With a start of 0, rfind can match only at the beginning, so a result of 0 means that the
  // reply starts with OK. The command is typed in UTF-8 while the client gets the subject in code
  // page 1251, and the mailbox count goes from the 2 seen at sign-in to 3.
  EXPECT_EQ(server.control("newmail " + kAlice + " boss@example.org Отчёт за май").rfind("OK", 0), 0u);
  ASSERT_TRUE(alice.waitFor("OnMailBoxStatusNew\t3\tboss@example.org\t" + localserver::wireText("Отчёт за май")));
  ASSERT_TRUE(alice.waitFor("OnMailBoxStatus\t3"));

  EXPECT_EQ(server.control("params " + kAlice + " 5").rfind("OK", 0), 0u);
  // The command takes seconds and the component keeps milliseconds, so 5 becomes 5000. It is
  // polled because the test has no event to wait for.
  ASSERT_TRUE(pumpUntil([&] { return alice.k.PingPeriod() == 5000; }));

  EXPECT_EQ(server.control("search " + kAlice + " bob").rfind("OK", 0), 0u);
  ASSERT_TRUE(alice.waitFor("OnUserFound\tbob@kestrix.test"));

  // An unknown account, a period that is not a number and an unknown command must each be answered
  // with an error.
  EXPECT_EQ(server.control("newmail nobody@kestrix.test a b").rfind("ERROR", 0), 0u);
  EXPECT_EQ(server.control("params " + kAlice + " soon").rfind("ERROR", 0), 0u);
  EXPECT_EQ(server.control("launch").rfind("ERROR", 0), 0u);

  EXPECT_EQ(server.control("logout " + kAlice).rfind("OK", 0), 0u);
  ASSERT_TRUE(alice.waitFor("OnLogOut\t0"));
  ASSERT_TRUE(alice.waitFor("OnDisconnect"));
}

namespace {

TEST(SearchE2E, TheServiceAnswersSearchesByAddressPagesAndItsRateLimit) {
  localserver::Config config = testConfig();
  // Every request uses up the allowance, whatever it finds: bob, bob's next page and the search
  // for nobody make three, so the fourth is refused.
  config.searchesPerMinute = 3;
  RunningServer server(config);
  Peer alice(server, kAlice, "pw-alice");
  alice.signIn();
  ASSERT_TRUE(alice.waitFor("OnSuccesAuthorize"));
  std::vector<std::pair<Cardinal, size_t>> answers;  // status, rows
  std::vector<std::string> firstUsers;
  alice.k.OnSearchResult = [&](TObject*, Cardinal status, const std::vector<std::string>&,
                               const std::vector<std::vector<std::string>>& rows) {
    answers.emplace_back(status, rows.size());
    // An answer without rows still adds an empty entry, which keeps both lists at the same index.
    // Each search waits for its answer before the next is sent, so answers[n] belongs to search n.
    firstUsers.push_back(rows.empty() ? std::string() : rows[0][0]);
  };
  // The name is given in capitals and found as "bob", so letter case must not matter.
  const std::map<Cardinal, std::string> bob = {{mrim::MRIM_CS_WP_REQUEST_PARAM_USER, "BOB"},
                                               {mrim::MRIM_CS_WP_REQUEST_PARAM_DOMAIN, "kestrix.test"}};
  alice.k.SearchUsers(bob);
  ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers[0], (std::pair<Cardinal, size_t>{1, 1}));
  EXPECT_EQ(firstUsers[0], "bob");
  // The same query again within two minutes asks for the next page: there is none.
  alice.k.SearchUsers(bob);
  ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers[1].first, mrim::MRIM_ANKETA_INFO_STATUS_NOUSER);
  alice.k.SearchUsers({{mrim::MRIM_CS_WP_REQUEST_PARAM_USER, "nobody"}});
  ASSERT_TRUE(pumpUntil([&] { return answers.size() == 3; }));
  EXPECT_EQ(answers[2].first, mrim::MRIM_ANKETA_INFO_STATUS_NOUSER);
  // The fourth search of the minute is refused.
  alice.k.SearchUsers(bob);
  // This is the query that succeeded at first, so only the rate limit can explain the different
  // status.
  ASSERT_TRUE(pumpUntil([&] { return answers.size() == 4; }));
  EXPECT_EQ(answers[3].first, mrim::MRIM_ANKETA_INFO_STATUS_RATELIMERR);
}

}  // namespace

namespace {

// Mend: in a 1.16 session the service reads a searched nickname and writes the nicknames it finds in
// the session's text form, so a Cyrillic nickname is found and reads as written.
TEST(SearchE2E, ANicknameIsSearchedAndFoundInTheSessionsTextForm) {
  for (const uint32_t revision : {13u, 16u}) {
    RunningServer server;
    Peer alice(server, kAlice, "pw-alice");
    // Both fields are set before signIn, so the session starts with this revision and its text
    // form.
    alice.k.ProtocolVersion = revision;
    alice.k.UTF8Text = revision == 16;
    alice.signIn();
    ASSERT_TRUE(alice.waitFor("OnSuccesAuthorize"));
    std::vector<std::vector<std::string>> found;
    // A separate flag ends the wait even when nothing was found, so that case fails at the size
    // check and not by running out of time.
    bool answered = false;
    alice.k.OnSearchResult = [&](TObject*, Cardinal, const std::vector<std::string>&,
                                 const std::vector<std::vector<std::string>>& rows) {
      found = rows;
      answered = true;
    };
    // The same three letters are six bytes in UTF-8 and three in code page 1251. A service reading
    // them in the wrong form would find no such nickname.
    const std::string bob = revision == 16 ? std::string("Боб") : localserver::wireText("Боб");
    alice.k.SearchUsers({{mrim::MRIM_CS_WP_REQUEST_PARAM_NICKNAME, bob}});
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    ASSERT_EQ(found.size(), 1u) << revision;
    EXPECT_EQ(found[0][0], "bob");
    // Column 2 carries the nickname, which must come back in the same bytes that were searched
    // for.
    EXPECT_EQ(found[0][2], bob) << revision;
  }
}

}  // namespace
