// Server: the local MRIM service on one event loop: the redirector, the messaging server with its
// built-in echo contact, and the avatar web server, plus a line-based control interface.
// Invariant: every member runs on the loop thread, except Control() and Stop(), which any thread may
// call. Every byte from a peer is bounded and checked; a peer that breaks the rules is disconnected
// without affecting the others.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/pworks.h"
#include "platform/unique_fd.h"
#include "tools/localserver/directory.h"
#include "tools/localserver/event_loop.h"

namespace localserver {

struct Config {
  std::string bind = "127.0.0.1";
  // Address the redirector hands out; empty: the bind address (127.0.0.1 when binding to 0.0.0.0).
  std::string advertise;
  uint16_t redirectorPort = 0;  // 0: any free port
  uint16_t serverPort = 0;
  uint16_t avatarPort = 0;
  Directory directory;
  std::string avatarsDir;  // files named <address>.jpg; empty: every avatar request is answered 404
  bool echo = true;
  std::string echoMail = "echo@kestrix.test";
  std::string echoNick = "Эхо";  // UTF-8
  int echoDelayMs = 800;         // between the echo contact's typing notice and its answer
  uint32_t pingPeriodSeconds = 30;
  int newMailEverySeconds = 0;  // 0: off

  // Limits on what peers may do.
  uint32_t maxPayload = 64 * 1024;
  size_t maxOutputBytes = 4 * 1024 * 1024;
  size_t maxClients = 4096;
  size_t maxOfflineMessages = 100;  // per recipient
  size_t maxOfflineBytes = 1024 * 1024;
  int partialPacketTimeoutMs = 30000;
  int loginTimeoutMs = 60000;
  int minIdleTimeoutMs = 90000;  // and at least three ping periods
  int httpTimeoutMs = 10000;
  size_t maxAvatarBytes = 1024 * 1024;
  int preLoginPacketLimit = 32;

  // Diagnostic lines (never passwords or message texts); empty: silent.
  std::function<void(const std::string&)> log;
};

struct Ports {
  uint16_t redirector = 0;
  uint16_t server = 0;
  uint16_t avatar = 0;
};

class Server {
 public:
  explicit Server(Config config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the three listeners. False with `error` set when one cannot be opened.
  bool Listen(std::string& error);
  Ports ports() const { return ports_; }
  EventLoop& Loop() { return loop_; }

  void Run() { loop_.Run(); }
  void Stop() { loop_.Quit(); }

  // Runs one control command (UTF-8 words separated by blanks) on the loop thread; returns the
  // reply, "OK ..." or "ERROR ...". Commands: newmail MAIL SENDER SUBJECT..., params MAIL SECONDS,
  // logout MAIL, search MAIL TEXT, who, stats, help.
  std::string Execute(const std::string& line);
  // The same from another thread while Run() is going: waits for the reply.
  std::string Control(const std::string& line);

  // Loop thread only: what is open now, for the control interface and tests.
  size_t SessionCount() const { return sessions_.size(); }
  std::vector<std::string> SignedIn() const;

 private:
  struct Session {
    uint64_t id = 0;
    platform::UniqueFd fd;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t outHead = 0;
    bool dead = false;
    bool closeAfterFlush = false;
    bool draining = false;  // answered and shut for writing; input is read and dropped until the end
    int64_t drainSince = 0;
    bool loggedIn = false;
    std::string mail;  // the account's own spelling
    uint32_t status = 0;
    uint32_t pingPeriod = 0;
    int preLoginPackets = 0;
    int64_t connectedAt = 0;
    int64_t lastInput = 0;
    int64_t partialSince = 0;  // 0: no incomplete packet waiting
  };
  struct HttpConn {
    uint64_t id = 0;
    platform::UniqueFd fd;
    std::string in;
    std::vector<uint8_t> out;
    size_t outHead = 0;
    bool responding = false;
    int64_t openedAt = 0;
  };
  struct Stored {
    std::string from;
    uint32_t flags = 0;
    std::string text;
    std::string rtf;
  };
  struct OfflineBox {
    std::deque<Stored> messages;
    size_t bytes = 0;
  };

  // Listeners and connections (server.cpp).
  bool OpenListener(uint16_t port, platform::UniqueFd& fd, uint16_t& bound, std::string& error);
  void AcceptRedirector();
  void AcceptSession();
  void AcceptHttp();
  void OnSessionIo(uint64_t id, short revents);
  void ReadSession(Session& s);
  void FlushSession(Session& s);
  void Kill(Session& s, const std::string& reason);
  void ScheduleReap();
  void Reap();
  void Housekeeping();
  void Tick();
  void MailTick();
  void Log(const std::string& line) const;
  Session* FindSession(uint64_t id);
  Session* OnlineSession(const std::string& mail);

  // Messaging (messaging.cpp).
  void HandlePacket(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleLogin(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleMessage(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleChangeStatus(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleAuthorize(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void HandleModifyContact(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void SendTo(Session& s, uint32_t type, uint32_t seq, const pworks::TPayload& payload, uint32_t length);
  void SendContactList(Session& s, Account& account);
  void DeliverOffline(Session& s);
  void Deliver(const std::string& from, Session& to, uint32_t flags, const std::string& text,
               const std::string& rtf);
  void BroadcastStatus(const std::string& mail, uint32_t status);
  uint32_t VisibleStatus(const std::string& mail);
  void EchoAnswer(const std::string& to, uint32_t flags, const std::string& text);
  void SendNewMail(Session& s, const std::string& sender, const std::string& subject);
  void SendSearchResult(Session& s, const std::string& query);
  bool IsEcho(const std::string& mail) const;

  // Avatar web server (avatar_http.cpp).
  void OnHttpIo(uint64_t id, short revents);
  void Respond(HttpConn& c);
  void CloseHttp(uint64_t id);
  std::string AvatarFile(const std::string& domain, const std::string& user) const;

  Config config_;
  EventLoop loop_;
  Ports ports_;
  std::string advertised_;
  platform::UniqueFd redirectorFd_, serverFd_, avatarFd_;
  uint64_t nextId_ = 1;
  uint32_t nextMsgId_ = 1;
  std::map<uint64_t, std::unique_ptr<Session>> sessions_;
  std::map<std::string, uint64_t> online_;  // folded address -> session
  std::map<uint64_t, std::unique_ptr<HttpConn>> http_;
  std::map<std::string, OfflineBox> offline_;  // folded address
  bool reapScheduled_ = false;
  int tickMs_ = 1000;
  uint64_t delivered_ = 0;  // messages handed to a recipient's connection
  uint64_t receipts_ = 0;   // MRIM_CS_MESSAGE_RECV received
};

}  // namespace localserver
