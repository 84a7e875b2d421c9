// OutputBuffer: lines for a file descriptor, gathered and written in large blocks. A line is kept
// until the buffer holds kFlushBytes or Flush is called; the console client flushes whenever its
// event loop is about to wait, so a line still reaches an interactive user at once while a flood
// of events costs one write per block instead of one per line.
#pragma once

#include <string>

namespace cli {

class OutputBuffer {
 public:
  static constexpr size_t kFlushBytes = 64 * 1024;

  explicit OutputBuffer(int fd) : m_fd(fd) {}
  ~OutputBuffer() { flush(); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Appends the line and a line feed.
  void line(const std::string& line);
  // Writes everything held; false when the descriptor refused it (what is left is dropped).
  bool flush();

 private:
  int m_fd;
  std::string m_pending;
};

}  // namespace cli
