#include "platform/socket_layer.h"

#include <csignal>
#include <mutex>

namespace platform {
namespace {
std::mutex gLock;
int gUsers = 0;
}  // namespace

void socketLayerStartup() {
  std::lock_guard<std::mutex> guard(gLock);
  // Sends use MSG_NOSIGNAL; ignoring SIGPIPE as well covers any write a library makes on our sockets.
  if (gUsers++ == 0) std::signal(SIGPIPE, SIG_IGN);
}

void socketLayerShutdown() {
  std::lock_guard<std::mutex> guard(gLock);
  if (gUsers > 0) --gUsers;
}

}  // namespace platform
