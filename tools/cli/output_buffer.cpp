#include "tools/cli/output_buffer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace cli {

void OutputBuffer::Line(const std::string& line) {
  pending_ += line;
  pending_ += '\n';
  if (pending_.size() >= kFlushBytes) Flush();
}

bool OutputBuffer::Flush() {
  size_t written = 0;
  bool ok = true;
  while (written < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + written, pending_.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd_, POLLOUT, 0};  // a descriptor inherited in non-blocking mode
      if (::poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  pending_.clear();
  return ok;
}

}  // namespace cli
