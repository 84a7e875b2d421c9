// GoogleTest entry point with a Qt application object, so components can run their event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "client/kestrix.h"
#include "platform/socket_layer.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  platform::SocketLayerScope sockets;
  // The scripted servers of the tests speak the protocol without the TLS request: a component made
  // by a test starts with Tls Off, and the TLS tests set it themselves.
  TKestrix::InitialTls = TTlsSetting::Off;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
