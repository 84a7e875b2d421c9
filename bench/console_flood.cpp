/*
 * Measures how fast the console client turns incoming messages into output lines. Each run starts
 * the client as a child process that finds the server through a redirector, waits for its sign-in
 * line, sends the flood and counts message lines on the pipe until all have come. The same bytes
 * then go through the bare component, which gives the ratio.
 */
#include "bench/console_flood.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bench/bench_server.h"
#include "bench/child_process.h"
#include "bench/component_figures.h"
#include "bench/payloads.h"
#include "bench/programs.h"
#include "bench/report.h"

namespace bench {
namespace {

constexpr char kMessageLine[] = "OnMessage\t";
// The terminating NUL is left out, which makes the prefix 10 characters long.
constexpr size_t kPrefix = sizeof kMessageLine - 1;

// Counts the output lines that start with "OnMessage\t" as they come through a pipe.
class MessageLineCounter {
 public:
  // Chunks may split a line anywhere. If one ends in "OnMes" and the next begins with "sage\t1",
  // m_start holds the first part and is completed by the second. A line is counted only when its
  // newline arrives.
  void feed(const char* data, size_t n) {
    const char* p = data;
    const char* const end = data + n;
    while (p < end) {
      // The start of the current line, up to the prefix's length, is kept across chunks.
      while (m_start.size() < kPrefix && p < end && *p != '\n') m_start += *p++;
      const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
      if (!nl) return;
      if (m_start == kMessageLine) ++m_lines;
      m_start.clear();
      p = static_cast<const char*>(nl) + 1;
    }
  }
  size_t lines() const { return m_lines; }

 private:
  std::string m_start;
  size_t m_lines = 0;
};

double cliFloodOnce(const std::string& cli, const Bytes& flood, uint32_t count) {
  // The server and redirector are declared before the child, so they are destroyed after it and
  // outlive the process that uses them.
  BenchServer server;
  BenchRedirector redirector(server.port());
  ChildProcess child(
      cli,
      {"--redirector", "127.0.0.1:" + std::to_string(redirector.port()), "--mail", "bench@mail.ru", "--no-receipts"},
      {"KESTRIX_PASSWORD=bench-password"}, true);
  if (child.waitForLine("OnSuccesAuthorize", 20000).empty())
    throw std::runtime_error("the console client did not sign in");
  server.send(Bytes(flood));
  MessageLineCounter counter;
  std::string first;
  char chunk[1 << 16];
  while (counter.lines() < count) {
    const size_t n = child.readOutput(chunk, sizeof chunk, 60000);
    if (n == 0) throw std::runtime_error("the console client's output ended before every message");
    // Keeps at most the first 4096 bytes for the check below, so the output of a long flood is not
    // held in memory.
    if (first.size() < 4096) first.append(chunk, std::min(n, 4096 - first.size()));
    counter.feed(chunk, n);
  }
  // Stamped before the check of the output, so the search is not timed.
  const Clock::time_point end = Clock::now();
  // The line of the first message, exactly as the console client has always written it.
  const std::string expected = "OnMessage\t1\tuser00001@mail.ru\tflood text #000001\tFalse\n";
  if (first.find(expected) == std::string::npos) throw std::runtime_error("unexpected output: " + first);
  return toSeconds(end - server.lastSendStart());
}

}  // namespace

void consoleFloodFigure(int runs) {
  const std::string cli = kConsoleClientProgram;
  if (!isBuilt(kConsoleClientProgram)) {
    printNotAvailable("flood_cli.rate", "the console client kestrix-cli is not built");
    return;
  }
  const Bytes flood = messageFlood(kFloodCount);
  std::vector<double> viaCli, component;
  for (int i = 0; i < runs; ++i) {
    viaCli.push_back(cliFloodOnce(cli, flood, kFloodCount));
    component.push_back(floodSeconds(flood, kFloodCount));
  }
  const double t = median(viaCli);
  print("flood_cli.rate", kFloodCount / t, "msg/s");
  // Both medians are times, so 1.5 means that the console client takes half as long again as the
  // component alone.
  print("flood_cli.ratio_to_component", t / median(component), "x");
}

}  // namespace bench
