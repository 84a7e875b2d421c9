// Through the local MRIM service: a signed-in session whose server goes away ends cleanly, and the
// next attempt is a refused connection with code 2, not a hang.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "client/client.h"
#include "tests/support/pump.h"
#include "tools/localserver/server.h"

using testsupport::pumpUntil;

namespace {

TEST(LocalService, ServerThatVanishesMidSessionEndsItCleanly) {
  localserver::Config config;
  config.directory = localserver::demoDirectory();
  auto server = std::make_unique<localserver::Server>(config);
  std::string error;
  ASSERT_TRUE(server->listen(error)) << error;
  const localserver::Ports ports = server->ports();
  std::thread loop([&] { server->run(); });

  TKestrix k;
  k.MRIMHost = "127.0.0.1";
  k.MRIMPort = ports.redirector;
  k.Mail = config.directory.accounts.at(0).mail;
  k.PassWord = localserver::kDemoPassword;
  bool signedIn = false;
  int disconnects = 0;
  std::vector<int> errors;
  k.OnRecievedHost = [&](TObject*) { k.Connect(); };
  k.OnConnect = [&](TObject*) { k.SendHello(); };
  k.OnHello = [&](TObject*) { k.SendLogin(); };
  k.OnSuccesAuthorize = [&](TObject*) { signedIn = true; };
  k.OnDisconnect = [&](TObject*) { ++disconnects; };
  k.OnError = [&](TObject*) { errors.push_back(k.FErrorCode); };
  k.SetStatus(OnLine);
  k.RequestHost();
  ASSERT_TRUE(pumpUntil([&] { return signedIn; }));
  EXPECT_EQ(k.Port, ports.server);

  server->stop();
  loop.join();
  server.reset();  // every connection of the service is closed here
  ASSERT_TRUE(pumpUntil([&] { return disconnects == 1; }));
  EXPECT_FALSE(k.Connected());
  EXPECT_EQ(k.FStatus, OffLine);
  EXPECT_TRUE(errors.empty());

  k.Connect();
  ASSERT_TRUE(pumpUntil([&] { return disconnects == 2; }));
  EXPECT_EQ(errors, std::vector<int>{client::kErrorNotConnected});
}

}  // namespace
