/*
 * Starts the local service as a child process, loads it with thousands of raw protocol connections
 * from one thread, and prints its latency, throughput, CPU time and memory. A Crowd owns the
 * connections and one epoll set: queue() sends what the socket takes at once, and runUntil() moves
 * the rest, while read() parses frames and updates the counters in each Client that the waiting
 * conditions look at. Answers are read only inside runUntil(). The main crowd signs in from user 0
 * upwards, so crowd[i] is user i, which the later figures rely on. CPU and memory of the child
 * come from /proc.
 */
#include "bench/service_figures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/programs.h"
#include "bench/report.h"
#include "platform/loopback_listen.h"
#include "platform/unique_fd.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "protocol/packet.h"

namespace bench {
namespace {

constexpr int kUsers = 4000;
constexpr int kContactsEach = 10;
// They list no contacts and stand in nobody's list, so their sign-ins have no watchers.
constexpr int kAlone = 50;  // accounts beyond the crowd, for sign-ins one at a time

std::string userMail(int i) {
  std::string mail = "u";  // appended piecewise: GCC 12 warns falsely on "u" + std::to_string(i) at -O3
  mail += std::to_string(i);
  mail += "@kestrix.test";
  return mail;
}

// One raw client on the bench's own event loop: bytes to send, bytes received, packets counted.
struct Client {
  platform::UniqueFd fd;
  std::vector<uint8_t> out;
  // Bytes of out before this index are already sent; a partly sent buffer is not shifted.
  size_t outHead = 0;
  // Between reads this holds at most the beginning of a frame whose end has not come yet.
  std::vector<uint8_t> in;
  // loginAcked has a meaning only once signedIn is true.
  Clock::time_point loginSent, loginAcked;
  bool signedIn = false;
  size_t messages = 0;       // MRIM_CS_MESSAGE_ACK received
  size_t statuses = 0;       // MRIM_CS_USER_STATUS received
  size_t delivered = 0;      // MRIM_CS_MESSAGE_STATUS received
  bool refused = false;      // MRIM_CS_LOGIN_REJ received
  bool closed = false;       // the service closed the connection
  bool acknowledges = true;  // answers every message with MRIM_CS_MESSAGE_RECV, as clients do
};

class Crowd {
 public:
  explicit Crowd(uint16_t port) : m_port(port), m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {}

  Client& add() {
    auto c = std::make_unique<Client>();
    // The connection is made before the socket turns non-blocking, so a failure shows here and not
    // later in the event loop.
    c->fd = platform::connectToLoopback(m_port);
    if (!c->fd.valid()) throw std::runtime_error("cannot connect to the local service (file descriptor limit?)");
    ::fcntl(c->fd.get(), F_SETFL, O_NONBLOCK);
    epoll_event ev{};
    // Edge-triggered: an event comes on a change of state only, so flush() and read() must go on
    // until the socket would block, or the rest would wait for an event that may not come.
    ev.events = EPOLLIN | EPOLLOUT | EPOLLET;
    // The index identifies the client in runUntil(). It stays right because clients are only
    // appended, never removed.
    ev.data.u64 = m_clients.size();
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, c->fd.get(), &ev);
    // Held by pointer so that a Client& from add() survives the vector's growth.
    m_clients.push_back(std::move(c));
    return *m_clients.back();
  }

  Client& operator[](size_t i) { return *m_clients[i]; }
  size_t size() const { return m_clients.size(); }

  // Tries to send straight away; whatever the socket does not take stays in out until EPOLLOUT
  // reports room.
  void queue(Client& c, const std::vector<uint8_t>& bytes) {
    c.out.insert(c.out.end(), bytes.begin(), bytes.end());
    flush(c);
  }

  // Runs until `done` holds or the deadline passes (then throws).
  void runUntil(const std::function<bool()>& done, int seconds = 120) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    epoll_event events[512];
    // The condition is checked before the first wait and after each batch. The 100 ms limit on the
    // wait lets conditions on time alone come true without any traffic.
    while (!done()) {
      if (Clock::now() > deadline) throw std::runtime_error("the local service did not answer in time");
      const int n = ::epoll_wait(m_epoll.get(), events, 512, 100);
      for (int i = 0; i < n; ++i) {
        Client& c = *m_clients[events[i].data.u64];
        if (events[i].events & EPOLLOUT) flush(c);
        if (events[i].events & EPOLLIN) read(c);
      }
    }
  }

 private:
  void flush(Client& c) {
    while (c.outHead < c.out.size()) {
      const ssize_t n = ::send(c.fd.get(), c.out.data() + c.outHead, c.out.size() - c.outHead, MSG_NOSIGNAL);
      // A full socket and an error both end the loop with the rest kept; read() is where a lost
      // connection is noticed.
      if (n <= 0) break;
      c.outHead += static_cast<size_t>(n);
    }
    if (c.outHead == c.out.size()) {
      c.out.clear();
      c.outHead = 0;
    }
  }

  void read(Client& c) {
    uint8_t chunk[65536];
    ssize_t n;
    while ((n = ::recv(c.fd.get(), chunk, sizeof chunk, 0)) > 0) c.in.insert(c.in.end(), chunk, chunk + n);
    // The loop above ends at 0 for an orderly close, or at EAGAIN when all that had arrived is
    // read; another error counts as closed too. Frames received before the close are still parsed
    // below.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) c.closed = true;
    size_t used = 0;
    // Taken before receipts are added to out. With output already pending, the socket was full and
    // EPOLLOUT will come; with none pending no such edge is due, so read() has to flush the
    // receipts itself.
    const bool hadOutput = c.outHead < c.out.size();
    while (auto frame = protocol::PeekFrame({c.in.data() + used, c.in.size() - used})) {
      switch (frame->header.MsgType) {
        case mrim::MRIM_CS_LOGIN_ACK:
          c.signedIn = true;
          c.loginAcked = Clock::now();
          break;
        case mrim::MRIM_CS_LOGIN_REJ: c.refused = true; break;
        case mrim::MRIM_CS_MESSAGE_ACK: {
          ++c.messages;
          protocol::PacketReader reader(frame->header, frame->payload);
          const protocol::MessageAck message = protocol::MessageAck::Parse(reader);
          if (c.acknowledges && !(message.flags & mrim::MESSAGE_FLAG_NORECV))
            protocol::Build(protocol::MessageRecv{message.from, message.msgId}).AppendTo(c.out);
          break;
        }
        case mrim::MRIM_CS_USER_STATUS: ++c.statuses; break;
        case mrim::MRIM_CS_MESSAGE_STATUS: ++c.delivered; break;
        default: break;
      }
      used += frame->size;
    }
    // Parsed frames are removed in one go, so the unfinished tail is moved once per read and not
    // once per frame.
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(used));
    if (!hadOutput && c.outHead < c.out.size()) flush(c);
  }

  uint16_t m_port;
  platform::UniqueFd m_epoll;
  std::vector<std::unique_ptr<Client>> m_clients;
};

// The greeting and the login go out together, without waiting for the greeting's answer. Login and
// password must match the lines serviceFigures() writes to the accounts file.
std::vector<uint8_t> signInBytes(int user) {
  std::vector<uint8_t> out = protocol::PacketBuilder(mrim::MRIM_CS_HELLO).Bytes();
  protocol::Login2 login;
  login.login = userMail(user);
  login.password = "pw" + std::to_string(user);
  login.status = mrim::STATUS_ONLINE;
  login.userAgent = "onLine";
  login.caption = "bench";
  protocol::Build(login, 1).AppendTo(out);
  return out;
}

// Signs in users [first, first + count) all at once; prints the p50/p99 from login sent to its answer.
void signInBurst(Crowd& crowd, int first, int count, const std::string& name) {
  const size_t start = crowd.size();
  // All connections are made before the first login, so connecting is not part of the times. count
  // must be above zero, as the percentiles index into the results.
  for (int i = 0; i < count; ++i) crowd.add();
  for (int i = 0; i < count; ++i) {
    Client& c = crowd[start + i];
    // Answers are read only after the last login is queued, so the time of an early client
    // includes the rest of this loop.
    c.loginSent = Clock::now();
    crowd.queue(c, signInBytes(first + i));
  }
  crowd.runUntil([&] {
    for (size_t i = start; i < crowd.size(); ++i)
      if (!crowd[i].signedIn) return false;
    return true;
  });
  std::vector<double> ms;
  for (size_t i = start; i < crowd.size(); ++i) ms.push_back(toSeconds(crowd[i].loginAcked - crowd[i].loginSent) * 1e3);
  std::sort(ms.begin(), ms.end());
  print(name + "_p50", ms[ms.size() / 2], "ms");
  // For 1,000 sign-ins the index is 990, for 4,000 it is 3960.
  print(name + "_p99", ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], "ms");
}

double childCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain spaces or brackets, so the
  // fields are counted from the last closing one.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  // Starts past the bracket and the blank after it. The step at i == text.size() stores the last
  // field, which has no blank behind it.
  for (size_t i = close + 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the command.
  if (fields.size() < 13) return 0;
  // The list counts from zero, hence 11 and 12. The values are clock ticks: 250 of them at 100 per
  // second are 2.5 s.
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// key is matched as a prefix of the line. The file's kB are divided into MB, so 51200 kB gives 50;
// -1 means the line was not found.
double residentMb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) / 1024.0;
  return -1;
}

void raiseDescriptorLimit() {
  rlimit limit{};
  // A process may raise its soft limit up to the hard one without privileges. This comes before
  // the service starts because a child begins with its parent's limits, and both ends hold
  // thousands of sockets.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

void serviceBurstFigures(const std::string& path, const std::string& accounts);
void serviceKeptMemoryFigure(const std::string& path, const std::string& accounts);

void serviceFigures() {
  const char* path = kLocalServerProgram;
  if (!isBuilt(path)) {
    printNotAvailable("service.signin_1000", "the local service kestrix-localserver is not built");
    return;
  }
  raiseDescriptorLimit();
  // Each user lists the next ten, so every status change has ten watchers.
  QTemporaryDir dir;
  // The directory lasts until this function returns, so the two figures called at the end can
  // still read the accounts and put their state files beside them.
  const std::string accounts = dir.path().toStdString() + "/accounts";
  {
    std::ofstream file(accounts);
    for (int i = 0; i < kUsers + kAlone; ++i) file << "account\t" << userMail(i) << "\tpw" << i << "\tUser\n";
    // The remainder closes the ring: user 3999 lists users 0 to 9, and each user is in the lists
    // of exactly ten others.
    for (int i = 0; i < kUsers; ++i)
      for (int k = 1; k <= kContactsEach; ++k)
        file << "contact\t" << userMail(i) << "\t" << userMail((i + k) % kUsers) << "\tFriends\tFriend\n";
  }
  ChildProcess service(
      path, {"--accounts", accounts, "--quiet", "--no-echo", "--max-clients", "10000", "--max-not-signed-in", "10000"},
      {}, true);
  const std::string ports = service.waitForLine("PORTS ", 20000);
  const size_t at = ports.find("server=");
  if (at == std::string::npos) throw std::runtime_error("the local service did not print its ports");
  // 7 is the length of "server="; stoi stops at the first character that is not a digit.
  const auto port = static_cast<uint16_t>(std::stoi(ports.substr(at + 7)));
  const pid_t pid = service.pid();

  {
    // This crowd closes its connections at the end of the block, before the same users sign in
    // again among the 4,000.
    Crowd thousand(port);
    signInBurst(thousand, 0, 1000, "service.signin_1000");
  }
  Crowd crowd(port);
  const double cpuBefore = childCpuSeconds(pid);
  signInBurst(crowd, 0, kUsers, "service.signin_4000");
  // CPU time of the whole burst shared out: 2 s over 4,000 users would be 500 us each.
  print("service.signin_cpu", (childCpuSeconds(pid) - cpuBefore) / kUsers * 1e6, "us per sign-in");
  print("service.rss_4000_online", residentMb(pid, "VmRSS"), "MB");

  // One sign-in at a time while 4,000 are online: what each costs with everyone else idle.
  std::vector<double> alone;
  for (int i = 0; i < kAlone; ++i) {
    // A fresh Crowd per round closes the previous connection first, and its runUntil() serves this
    // one client, so reading the big crowd's traffic does not add to the time.
    Crowd one(port);
    Client& c = one.add();
    c.loginSent = Clock::now();
    one.queue(c, signInBytes(kUsers + i));
    one.runUntil([&] { return c.signedIn; });
    alone.push_back(toSeconds(c.loginAcked - c.loginSent) * 1e3);
  }
  print("service.signin_alone_4000_online_p50", median(alone), "ms");

  const double idleCpu = childCpuSeconds(pid);
  const auto idleStart = Clock::now();
  // Serves as a two-second timer that still reads what arrives. It can overrun by up to one wait,
  // so the load is divided by the time really passed.
  crowd.runUntil([&] { return Clock::now() - idleStart > std::chrono::seconds(2); });
  print("service.idle_cpu_4000_online", (childCpuSeconds(pid) - idleCpu) / toSeconds(Clock::now() - idleStart) * 100,
        "%");

  // Status changes: 2,000 users go away once each; every change has ten watchers.
  constexpr int kChanges = 2000;
  // The counters run from sign-in and already hold the notices of the sign-ins, so only the growth
  // is compared.
  size_t noticesBefore = 0;
  for (size_t i = 0; i < crowd.size(); ++i) noticesBefore += crowd[i].statuses;
  const double statusCpu = childCpuSeconds(pid);
  for (int i = 0; i < kChanges; ++i)
    crowd.queue(crowd[static_cast<size_t>(i * 2)],
                protocol::Build(protocol::ChangeStatus{mrim::STATUS_AWAY, {}, 0}).Bytes());
  crowd.runUntil([&] {
    size_t notices = 0;
    for (size_t i = 0; i < crowd.size(); ++i) notices += crowd[i].statuses;
    // 2,000 changes with ten watchers each make 20,000 notices; all the watchers are in this
    // crowd.
    return notices - noticesBefore >= static_cast<size_t>(kChanges) * kContactsEach;
  });
  print("service.status_change_cpu_4000_online", (childCpuSeconds(pid) - statusCpu) / kChanges * 1e6, "us per change");

  // Messages through the service: eight senders, eight readers, 20,000 messages each.
  constexpr int kPairs = 8, kEach = 20000;
  const std::string text(100, 'm');
  const double messageCpu = childCpuSeconds(pid);
  const auto messageStart = Clock::now();
  for (int p = 0; p < kPairs; ++p) {
    std::vector<uint8_t> burst;
    for (int m = 0; m < kEach; ++m)
      protocol::Build(protocol::Message{0, userMail(1 + p * 2), text, " "}, static_cast<uint32_t>(m + 1))
          .AppendTo(burst);
    // Even users send to the odd one after them: 0 to 1, 2 to 3, up to 14 to 15. Building the
    // bursts falls within the measured time.
    crowd.queue(crowd[static_cast<size_t>(p * 2)], burst);
  }
  crowd.runUntil([&] {
    for (int p = 0; p < kPairs; ++p)
      if (crowd[static_cast<size_t>(1 + p * 2)].messages < static_cast<size_t>(kEach)) return false;
    return true;
  });
  const double seconds = toSeconds(Clock::now() - messageStart);
  print("service.messages", kPairs * kEach / seconds / 1e3, "k msg/s");
  // The readers acknowledge here, so the cost includes handling 160,000 receipts as far as they
  // have been processed by now.
  print("service.message_cpu", (childCpuSeconds(pid) - messageCpu) / (kPairs * kEach) * 1e6, "us per message");
  // VmHWM is the highest value since the process started, so it is read after all the load on this
  // service.
  print("service.peak_rss", residentMb(pid, "VmHWM"), "MB");

  service.stop();
  serviceKeptMemoryFigure(path, accounts);
  serviceBurstFigures(path, accounts);
}

void serviceKeptMemoryFigure(const std::string& path, const std::string& accounts) {
  // Ten readers that read and never acknowledge, 5,000 messages of 100 characters each, in a
  // service that has done nothing else, so the growth of its resident memory is what they hold.
  constexpr int kReaders = 10, kEach = 5000;
  ChildProcess service(path, {"--accounts", accounts, "--state", accounts + ".kept-state", "--quiet", "--no-echo"}, {},
                       true);
  const std::string ports = service.waitForLine("PORTS ", 20000);
  const size_t at = ports.find("server=");
  if (at == std::string::npos) throw std::runtime_error("the local service did not print its ports");
  Crowd crowd(static_cast<uint16_t>(std::stoi(ports.substr(at + 7))));
  for (int i = 0; i < 2 * kReaders; ++i) {
    Client& c = crowd.add();
    // Even clients send, and the odd ones are the readers that withhold their receipts.
    c.acknowledges = i % 2 == 0;
    crowd.queue(c, signInBytes(i));
  }
  crowd.runUntil([&] {
    for (size_t i = 0; i < crowd.size(); ++i)
      if (!crowd[i].signedIn) return false;
    return true;
  });
  // Read after the sign-ins, so the memory of the connections themselves is not counted.
  const double rssBefore = residentMb(service.pid(), "VmRSS");
  const std::string text(100, 'k');
  for (int r = 0; r < kReaders; ++r) {
    std::vector<uint8_t> burst;
    for (int m = 0; m < kEach; ++m)
      protocol::Build(protocol::Message{0, userMail(2 * r + 1), text, " "}, static_cast<uint32_t>(m + 1))
          .AppendTo(burst);
    crowd.queue(crowd[static_cast<size_t>(2 * r)], burst);
  }
  // Waits on the senders' delivery statuses, not on the readers' counts, so each message has been
  // answered by the service before memory is read again.
  crowd.runUntil([&] {
    for (int r = 0; r < kReaders; ++r)
      if (crowd[static_cast<size_t>(2 * r)].delivered < static_cast<size_t>(kEach)) return false;
    return true;
  });
  // MB become KB, divided by the 50 thousands of messages: growth of 10 MB gives 10240 / 50 =
  // 204.8.
  print("service.unacknowledged_memory_per_1000",
        (residentMb(service.pid(), "VmRSS") - rssBefore) * 1024.0 / (kReaders * kEach / 1000.0),
        "KB per 1,000 messages of 100 characters");
  service.stop();
}

void serviceBurstFigures(const std::string& path, const std::string& accounts) {
  // 1,500 sign-ins at once against a table of 1,000: each one is answered, signed in or refused.
  constexpr int kTable = 1000, kBurst = 1500;
  ChildProcess service(path,
                       {"--accounts", accounts, "--state", accounts + ".burst-state", "--quiet", "--no-echo",
                        "--max-clients", std::to_string(kTable)},
                       {}, true);
  const std::string ports = service.waitForLine("PORTS ", 20000);
  const size_t at = ports.find("server=");
  if (at == std::string::npos) throw std::runtime_error("the local service did not print its ports");
  Crowd burst(static_cast<uint16_t>(std::stoi(ports.substr(at + 7))));
  for (int i = 0; i < kBurst; ++i) burst.add();
  for (int i = 0; i < kBurst; ++i) {
    burst[static_cast<size_t>(i)].loginSent = Clock::now();
    burst.queue(burst[static_cast<size_t>(i)], signInBytes(i));
  }
  // A close without an answer also settles a client; otherwise one dropped connection would hold
  // the wait until its deadline.
  auto settled = [&](const Client& c) { return c.signedIn || c.refused || c.closed; };
  burst.runUntil([&] {
    for (size_t i = 0; i < burst.size(); ++i)
      if (!settled(burst[i])) return false;
    return true;
  });
  int signedIn = 0, refused = 0, unanswered = 0;
  std::vector<double> ms;
  for (size_t i = 0; i < burst.size(); ++i) {
    const Client& c = burst[i];
    if (c.signedIn) {
      ++signedIn;
      ms.push_back(toSeconds(c.loginAcked - c.loginSent) * 1e3);
    }
    // A client that signed in is not counted again here, so the three counts together make up the
    // whole burst of 1,500.
    refused += c.refused && !c.signedIn ? 1 : 0;
    unanswered += !c.signedIn && !c.refused ? 1 : 0;
  }
  std::sort(ms.begin(), ms.end());
  print("service.burst_1500_on_1000_signed_in", signedIn, "sign-ins");
  print("service.burst_1500_on_1000_refused", refused, "told \"Server busy\"");
  print("service.burst_1500_on_1000_unanswered", unanswered, "closed without an answer");
  // With no sign-in at all, size() - 1 would wrap round and there would be no element to read.
  if (!ms.empty()) print("service.burst_1500_on_1000_p99", ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], "ms");
  service.stop();
}

}  // namespace bench
