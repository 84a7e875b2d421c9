// GoogleTest entry point for the window tests: an offscreen QApplication.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/socket_layer.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kestrix-tests"));
  platform::SocketLayerScope sockets;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
