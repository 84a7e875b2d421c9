#include "client/redirector_answer.h"

#include <cerrno>
#include <cstdint>

#include "client/client_socket.h"

// Everything that has arrived is taken, also past the line feed: a line followed by more than the
// bound is no answer either.
TRedirectorAnswer::TStep TRedirectorAnswer::Take(TClientSocket& worker) {
  uint8_t buffer[512];
  for (;;) {
    const size_t room = MaxBytes + 1 - FBytes.size();
    const long got = worker.Receive(buffer, room < sizeof buffer ? room : sizeof buffer);
    const bool line = FBytes.find('\n') != std::string::npos;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return line ? TStep::Whole : TStep::More;
      return line ? TStep::Whole : FBytes.empty() ? TStep::Empty : TStep::Cut;
    }
    if (got == 0) return FBytes.empty() ? TStep::Empty : TStep::Whole;
    FBytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
    if (FBytes.size() > MaxBytes) return TStep::Cut;
  }
}

std::string TRedirectorAnswer::Line() const {
  const size_t lineFeed = FBytes.find('\n');
  std::string line = lineFeed == std::string::npos ? FBytes : FBytes.substr(0, lineFeed + 1);
  if (const size_t zero = line.find('\0'); zero != std::string::npos) line.resize(zero);
  return line;
}
