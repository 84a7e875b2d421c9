// GoogleTest entry point with a Qt application object, so components can run their event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/socket_layer.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  platform::SocketLayerScope sockets;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
