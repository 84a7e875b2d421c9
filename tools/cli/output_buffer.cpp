/*
 * Gathers lines in one string and writes it out in a loop that carries on after short writes,
 * interruptions and a full non-blocking descriptor.
 */
#include "tools/cli/output_buffer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace cli {

void OutputBuffer::line(const std::string& line) {
  m_pending += line;
  m_pending += '\n';
  if (m_pending.size() >= kFlushBytes) flush();
}

bool OutputBuffer::flush() {
  size_t written = 0;
  bool ok = true;
  while (written < m_pending.size()) {
    const ssize_t n = ::write(m_fd, m_pending.data() + written, m_pending.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{m_fd, POLLOUT, 0};  // a descriptor inherited in non-blocking mode
      // Waits with no time limit, so the caller is held here until the descriptor reports
      // something; then the write is tried again.
      if (::poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  m_pending.clear();
  return ok;
}

}  // namespace cli
