// kestrix-bench-codec: Google Benchmark micro-benchmarks of the packet codec, printed as
// "name: value ns/packet". Building a message request with PutUL/PutLPS, sending it with SendPacket
// on loopback TCP (a thread drains the far end), and reading an incoming message with GetUL/GetLPS.
// Then the text codec's conversions of a mixed text, printed as "name: value MB/s" of input beside
// a plain copy of the same bytes.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "bench/payloads.h"
#include "client/pworks_net.h"
#include "platform/unique_fd.h"
#include "protocol/mrim.h"
#include "protocol/packet.h"
#include "protocol/text_codec.h"

namespace {

using pworks::TPacketHeader;
using pworks::TPayload;

const std::string kLocal = "127.0.0.1";

// Lays the request out in wire order: a zero flags word, the recipient, the text, then a single
// space as the last string. The payload is cleared first, so a buffer used before does not keep
// its old fields in front of the new ones.
void buildMessage(TPacketHeader& h, TPayload& p, uint32_t seq) {
  pworks::InitHeader(h, seq, mrim::MRIM_CS_MESSAGE, kLocal, 2041);
  p.clear();
  pworks::PutUL(h, p, 0);
  pworks::PutLPS(h, p, bench::kOutgoingTo);
  pworks::PutLPS(h, p, bench::kOutgoingText);
  pworks::PutLPS(h, p, " ");
}

void buildMessage(benchmark::State& state) {
  uint32_t seq = 0;
  for (auto _ : state) {
    TPacketHeader h;
    TPayload p;  // a request starts with an absent buffer
    buildMessage(h, p, seq++);
    // Handing out the data pointer and then clobbering memory makes the written bytes count as
    // observed. Without the pair the optimizer could drop the stores that are being timed.
    benchmark::DoNotOptimize(p.data());
    benchmark::ClobberMemory();
  }
}

// A connected loopback TCP pair whose far end is drained by a thread.
class DrainedSocket {
 public:
  // One thread can set up both ends because the kernel completes the handshake in the listen
  // backlog: the blocking connect returns before accept4 is called. The listener is local and
  // closes when the constructor ends, which leaves the accepted connection untouched.
  DrainedSocket() {
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // The port in `sa` is still zero here, so bind picks a free one. getsockname then writes the
    // chosen port back into `sa`, which the connect below uses as its target.
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      throw std::runtime_error("listen failed");
    m_client.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(m_client.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
      throw std::runtime_error("connect failed");
    m_server.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // Without a reader the socket buffers would fill and the timed sends would block. The loop
    // ends when recv returns 0 at the end of the stream or a negative value on an error.
    m_drain = std::thread([this] {
      char buffer[1 << 16];
      while (::recv(m_server.get(), buffer, sizeof buffer, 0) > 0) {
      }
    });
  }
  // The shutdown makes the drain thread's recv return, so the join can finish. Both must come
  // before the members are destroyed, since the thread still reads from m_server and destroying a
  // joinable std::thread ends the program.
  ~DrainedSocket() {
    ::shutdown(m_client.get(), SHUT_RDWR);
    m_drain.join();
  }
  int fd() const { return m_client.get(); }

 private:
  platform::UniqueFd m_client, m_server;
  std::thread m_drain;
};

// Connecting happens outside the loop and is not timed. Each iteration does build its message, so
// this figure includes the work measured by codec.build_message.
void sendMessagePacket(benchmark::State& state) {
  DrainedSocket socket;
  uint32_t seq = 0;
  for (auto _ : state) {
    TPacketHeader h;
    TPayload p;
    buildMessage(h, p, seq++);
    benchmark::DoNotOptimize(pworks::SendPacket(socket.fd(), h, &p));
  }
}

void readMessage(benchmark::State& state) {
  const bench::Bytes packet = bench::messageFlood(1);
  const protocol::Frame frame = *protocol::PeekFrame(packet);
  const TPacketHeader& h = frame.header;
  const std::span<const uint8_t> payload = frame.payload;
  for (auto _ : state) {
    // The cursor returns to zero so that every iteration decodes the same packet from its start.
    // Each read continues where the previous one stopped, so the reads must stay separate
    // statements in wire order; as arguments of one call their order would be unspecified.
    uint32_t cursor = 0;
    const uint32_t id = pworks::GetUL(h, payload, cursor);
    const uint32_t flags = pworks::GetUL(h, payload, cursor);
    const std::string from = pworks::GetLPS(h, payload, cursor);
    const std::string text = pworks::GetLPS(h, payload, cursor);
    const std::string rtf = pworks::GetLPS(h, payload, cursor);
    // The sum depends on all five results, so none of the reads can be discarded as unused.
    benchmark::DoNotOptimize(id + flags + from.size() + text.size() + rtf.size());
  }
}

// About 4 KB of what people write: Russian, Latin, emoji and CJK, in the proportions of a chat.
std::string mixedUtf8Text() {
  // Whole phrases are appended, so the text never ends inside a multibyte character. A phrase is
  // 90 bytes in UTF-8, so the loop stops after 46 of them, at 4140 bytes.
  std::string text;
  while (text.size() < 4096) text += "Привет! How are you? Всё хорошо \xF0\x9F\x98\x80 你好, до встречи в 18:00. ";
  return text;
}

template <typename Convert>
void convertText(benchmark::State& state, const std::string& input, Convert convert) {
  for (auto _ : state) {
    auto result = convert(input);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  // The rate counts input bytes, whatever the size of the output. Setting it also creates the
  // bytes_per_second counter by which LineReporter chooses MB/s over ns/packet.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

void plainCopy(benchmark::State& state) {
  convertText(state, mixedUtf8Text(), [](const std::string& text) { return std::string(text); });
}
void utf8ToUtf16(benchmark::State& state) {
  convertText(state, mixedUtf8Text(), [](const std::string& text) { return protocol::utf8ToUtf16le(text); });
}
// The input is converted once, before timing. MB/s counts UTF-16 bytes here, so a Latin letter
// weighs two bytes, against one in text.utf8_to_utf16le; the two rates are not directly
// comparable.
void utf16ToUtf8(benchmark::State& state) {
  convertText(state, protocol::utf8ToUtf16le(mixedUtf8Text()),
              [](const std::string& text) { return protocol::utf16leToUtf8(text); });
}
void utf8ToCp1251(benchmark::State& state) {
  convertText(state, mixedUtf8Text(), [](const std::string& text) { return protocol::utf8ToCp1251(text).bytes; });
}
void cp1251ToUtf8(benchmark::State& state) {
  convertText(state, protocol::utf8ToCp1251(mixedUtf8Text()).bytes,
              [](const std::string& text) { return protocol::cp1251ToUtf8(text); });
}

// Prints one "name: value ns/packet" line per benchmark, or "MB/s" for those that count bytes.
class LineReporter : public benchmark::BenchmarkReporter {
 public:
  // Returning true lets the benchmarks run; false would stop them. Nothing is printed, so the
  // output holds figures only.
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        std::printf("%s: n/a (%s)\n", run.run_name.function_name.c_str(), run.error_message.c_str());
        continue;
      }
      // The counter is in bytes per second and is divided by 1e6, so 2,500,000,000 prints as 2500
      // MB/s. Without it the time per iteration is printed, in the default nanoseconds, and one
      // iteration handles one packet.
      const auto bytes = run.counters.find("bytes_per_second");
      if (bytes != run.counters.end())
        std::printf("%s: %.0f MB/s\n", run.run_name.function_name.c_str(), bytes->second.value / 1e6);
      else
        std::printf("%s: %.1f ns/packet\n", run.run_name.function_name.c_str(), run.GetAdjustedRealTime());
    }
    // Standard output is fully buffered when it is a pipe, so the flush lets a reader see the
    // figures as they are reported.
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("codec.build_message", buildMessage)->MinTime(0.3);
  benchmark::RegisterBenchmark("codec.send_message", sendMessagePacket)->MinTime(0.3);
  benchmark::RegisterBenchmark("codec.read_message", readMessage)->MinTime(0.3);
  benchmark::RegisterBenchmark("text.plain_copy", plainCopy)->MinTime(0.3);
  benchmark::RegisterBenchmark("text.utf8_to_utf16le", utf8ToUtf16)->MinTime(0.3);
  benchmark::RegisterBenchmark("text.utf16le_to_utf8", utf16ToUtf8)->MinTime(0.3);
  benchmark::RegisterBenchmark("text.utf8_to_cp1251", utf8ToCp1251)->MinTime(0.3);
  benchmark::RegisterBenchmark("text.cp1251_to_utf8", cp1251ToUtf8)->MinTime(0.3);
  benchmark::Initialize(&argc, argv);
  LineReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
