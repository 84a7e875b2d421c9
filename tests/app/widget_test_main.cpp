// GoogleTest entry point for the window tests: an offscreen QApplication.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "client/kestrix.h"
#include "platform/socket_layer.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Nothing a test does goes into the data folder of whoever runs the tests.
  QTemporaryDir dataHome;
  qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kestrix-tests"));
  platform::SocketLayerScope sockets;
  // The scripted servers here speak the protocol without the TLS request: windows made by a test
  // start with Tls Off.
  TKestrix::InitialTls = TTlsSetting::Off;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
