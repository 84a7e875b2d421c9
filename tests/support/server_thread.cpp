#include "tests/support/server_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/loopback_listen.h"

namespace testsupport {

ServerThread::ServerThread(std::function<void()> loop, int backlog)
    : listener_(platform::ListenOnLoopback(port_, backlog)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_.valid()) throw std::runtime_error("test server: eventfd failed");
  thread_ = std::thread(std::move(loop));
}

ServerThread::~ServerThread() { Stop(); }

int ServerThread::Accept() {
  const int fd = platform::AcceptUnlessWoken(listener_.get(), wake_.get());
  if (fd >= 0 && stopping_) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void ServerThread::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
  listener_.reset();
}

}  // namespace testsupport
