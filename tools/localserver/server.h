// Server: the local MRIM service on one event loop: the redirector, the messaging server with its
// built-in echo contact, and the avatar web server, plus a line-based control interface.
// Invariant: every member runs on the loop thread, except Control() and Stop(), which any thread may
// call. Every byte from a peer is bounded and checked; a peer that breaks the rules is disconnected
// without affecting the others; a message reported delivered has been written to its recipient's
// socket or is kept for the recipient's next sign-in.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/unique_fd.h"
#include "protocol/messages.h"
#include "protocol/packet.h"
#include "protocol/pworks.h"
#include "tools/localserver/avatar_request.h"
#include "tools/localserver/directory.h"
#include "tools/localserver/event_loop.h"
#include "tools/localserver/state_file.h"
#include "tools/localserver/tls_server.h"

namespace localserver {

// How stored messages reach their recipient at sign-in.
enum class OfflineDelivery {
  MessageAck,  // MRIM_CS_MESSAGE_ACK with MESSAGE_FLAG_OFFLINE, forgotten once written
  Mail,        // MRIM_CS_OFFLINE_MESSAGE_ACK (an RFC 822 style mail), kept until the client deletes it
};

struct Config {
  std::string bind = "127.0.0.1";
  // Address the redirector hands out; empty: the bind address (127.0.0.1 when binding to 0.0.0.0).
  std::string advertise;
  uint16_t redirectorPort = 0;  // 0: any free port
  uint16_t serverPort = 0;
  uint16_t avatarPort = 0;
  Directory directory;
  // Where contact lists and stored messages are kept across restarts; empty: in memory only.
  std::string statePath;
  std::string avatarsDir;  // files named <address>.jpg; empty: every avatar request is answered 404
  bool echo = true;
  std::string echoMail = "echo@kestrix.test";
  std::string echoNick = "Эхо";  // UTF-8
  int echoDelayMs = 800;         // between the echo contact's typing notice and its answer
  uint32_t pingPeriodSeconds = 30;
  int newMailEverySeconds = 0;  // 0: off
  // Handles only the first complete packet of each read and drops the rest of that read, as some
  // servers do; for trying clients against that behaviour.
  bool onePacketPerRead = false;
  // TLS on the messaging port: MRIM_CS_SSL is answered with MRIM_CS_SSL_OK and the session goes on
  // inside TLS; null: it is answered with MRIM_CS_SSL_FAILURE and the session goes on in the clear.
  std::shared_ptr<TlsCredentials> tls;
  // Inside TLS, handles only the first complete packet of each record, as servers with TLS do.
  bool onePacketPerRecord = false;
  // For trying clients: from the second connection that asks for TLS on, refuse it (a server that
  // stopped offering encryption), or present this other certificate (one that changed).
  bool tlsRefuseAfterFirst = false;
  std::shared_ptr<TlsCredentials> tlsOtherAfterFirst;
  OfflineDelivery offlineDelivery = OfflineDelivery::Mail;
  // MRIM_CS_MODIFY_CONTACT finds a contact by its address alone, ignoring its number, as some servers do.
  bool modifyByMail = false;
  // Leaves out every Nth answer to MRIM_CS_MODIFY_CONTACT (the change is made all the same), as some
  // servers lose answers; 0: every request is answered.
  uint32_t skipModifyAnswerEvery = 0;
  // Searches one session may make per minute before it is answered "too many searches"; 0: no limit.
  uint32_t searchesPerMinute = 30;
  // Milliseconds on a monotonic scale; empty: the real clock. Tests and fuzz targets give their own.
  EventLoop::ClockFn clock;

  // Limits on what peers may do.
  uint32_t maxPayload = 64 * 1024;
  size_t maxOutputBytes = 4 * 1024 * 1024;        // queued output per connection; echo answers wait only within it
  size_t maxHeldOutputBytes = 256 * 1024 * 1024;  // queued output over all connections
  int outputStallTimeoutMs = 60000;               // for queued output that does not drain at all
  size_t maxClients = 4096;                       // connections in the table, signed in or not
  size_t maxNotSignedIn = 0;                      // of those, not yet signed in; 0: three quarters of maxClients
  // Connections turned away that wait for their peer to close after the answer; past this many the
  // answer is written and the connection closed at once.
  size_t maxRefusing = 4096;
  size_t maxPendingEchoes = 64;  // echo answers waiting for their delay, per connection
  // Messages sent to a session and kept until its client acknowledges them, per session and in all;
  // past either bound the sender gets a delivery status other than 0.
  size_t maxUnacknowledged = 50000;
  size_t maxUnacknowledgedBytes = 16 * 1024 * 1024;
  size_t maxUnacknowledgedTotalBytes = 256 * 1024 * 1024;
  size_t maxOfflineMessages = 100;  // per recipient
  size_t maxOfflineBytes = 1024 * 1024;
  int partialPacketTimeoutMs = 30000;
  int loginTimeoutMs = 60000;
  int minIdleTimeoutMs = 90000;  // and at least three ping periods
  int closeGraceMs = 5000;       // for a connection being closed to take its last answer
  int httpTimeoutMs = 10000;
  size_t maxAvatarBytes = 1024 * 1024;
  int preLoginPacketLimit = 32;
  int statusBurst = 10;      // status changes a session may make at once...
  int statusRefillMs = 200;  // ...and one more per this many milliseconds; faster ones are merged

  // Diagnostic lines (never passwords or message texts); empty: silent.
  std::function<void(const std::string&)> log;
};

struct Ports {
  uint16_t redirector = 0;
  uint16_t server = 0;
  uint16_t avatar = 0;
};

// What the service holds right now, for the control interface, tests and fuzz targets.
struct Counters {
  size_t connections = 0;  // messaging connections in the table (not those being refused)
  size_t notSignedIn = 0;
  size_t signedIn = 0;
  size_t refusing = 0;
  size_t largestOutput = 0;  // queued output of the fullest connection
  size_t heldOutput = 0;     // queued output over all connections
  size_t pendingEchoes = 0;  // over all connections
  size_t largestEchoQueue = 0;
  size_t largestEchoBytes = 0;
  size_t unacknowledged = 0;       // messages kept until their recipients acknowledge them, over all sessions
  size_t unacknowledgedBytes = 0;  // their texts
  size_t offlineMessages = 0;      // over all recipients
  size_t largestOfflineBox = 0;    // messages
  size_t largestOfflineBytes = 0;
  size_t watched = 0;  // descriptors on the event loop
  uint64_t delivered = 0;
  uint64_t receipts = 0;
};

class Server {
 public:
  explicit Server(Config config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the three listeners and starts the housekeeping. False with `error` set when one cannot
  // be opened.
  bool listen(std::string& error);
  // Takes the contact lists and stored messages from the state file, when there is one. False with
  // `error` set when it cannot be read or is damaged; then nothing of it is taken.
  bool loadState(std::string& error);
  // Ends every session as the service stops: what its clients have not acknowledged is stored, and
  // the state file is written.
  void shutdown();
  // Starts the housekeeping without listeners, for connections handed in with addConnection.
  void start();
  // Takes a connected stream socket as a new messaging connection, as if it had been accepted.
  void addConnection(platform::UniqueFd fd);
  Ports ports() const { return m_ports; }
  EventLoop& loop() { return m_loop; }

  void run() { m_loop.run(); }
  void stop() { m_loop.quit(); }

  // Runs one control command (UTF-8 words separated by blanks) on the loop thread; returns the
  // reply, "OK ..." or "ERROR ...". Commands: newmail MAIL SENDER SUBJECT..., params MAIL SECONDS,
  // logout MAIL, search MAIL TEXT, who, stats, contacts MAIL, help.
  std::string execute(const std::string& line);
  // The same from another thread while Run() is going: waits for the reply.
  std::string control(const std::string& line);

  // Loop thread only: what is open now, for the control interface and tests.
  size_t sessionCount() const { return m_sessions.size(); }
  std::vector<std::string> signedIn() const;
  Counters count() const;

 private:
  using Stored = StoredMessage;

  // A message in a connection's output whose fate is still open: reported delivered once the bytes
  // up to `end` are written, routed again when the connection is cut off first. Once written, one
  // worth keeping waits for the client's receipt (or a clean end of the session).
  struct InFlight {
    uint64_t end = 0;
    uint64_t senderId = 0;  // 0: nobody waits for a status
    uint32_t senderSeq = 0;
    bool keep = true;  // typing notices and echo answers are not worth keeping
    Stored message;
  };
  struct PendingEcho {
    uint32_t flags = 0;
    std::string text;
    bool wide = false;
  };
  struct Session {
    uint64_t id = 0;
    platform::UniqueFd fd;
    std::string peerAddress;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t outHead = 0;
    int64_t outputStuckSince = 0;  // 0: nothing queued, or the socket took some since the last check
    uint64_t queuedTotal = 0;      // bytes ever queued
    uint64_t writtenTotal = 0;     // bytes ever handed to the socket
    std::deque<InFlight> inFlight;
    std::deque<Stored> awaitingReceipt;  // written, not acknowledged yet
    // Ids of the latest messages not worth keeping (typing notices, echo answers), so that their
    // receipts count as matched too.
    std::deque<uint32_t> recentUnkept;
    size_t keptCount = 0;  // kept messages in inFlight and awaitingReceipt
    size_t keptBytes = 0;
    bool endedCleanly = false;  // signed off or closed after reading everything it was sent
    std::deque<PendingEcho> echoes;
    size_t echoBytes = 0;
    bool dead = false;
    bool flushPending = false;    // has output waiting for the end of the current read
    bool offlinePending = false;  // stored messages are still to be handed over
    bool pumpingOffline = false;
    uint64_t offlineUidlSent = 0;
    bool closing = false;   // its last answer is queued; nothing more is handled
    bool draining = false;  // answered and shut for writing; input is read and dropped until the end
    bool refused = false;   // turned away with "Server busy"; not in the table
    int64_t closingSince = 0;
    bool loggedIn = false;
    std::string mail;  // the account's own spelling
    uint32_t status = 0;
    uint32_t announced = 0;  // the status the watchers were last told
    // Its type, and title and description in UTF-8 cut to what servers take; the latter two empty
    // for sessions before 1.15 unless the account has a status text of its own.
    protocol::StatusText statusText;
    protocol::StatusText announcedText;
    // The revision the client speaks (its login's header version): every answer is in it.
    uint32_t version = mrim::PROTO_VERSION;
    int statusTokens = 0;
    // People search: the last query (its fields in order), when it was made and the page it gave;
    // the times of this minute's searches, for the rate limit.
    std::vector<std::pair<uint32_t, std::string>> lastSearch;
    int64_t lastSearchAt = 0;
    size_t searchPage = 0;
    std::deque<int64_t> searchTimes;
    int64_t statusRefilledAt = 0;
    bool announceScheduled = false;
    uint32_t pingPeriod = 0;
    int preLoginPackets = 0;
    uint32_t modifyRequests = 0;
    int64_t connectedAt = 0;
    int64_t lastInput = 0;
    int64_t partialSince = 0;  // 0: no incomplete packet waiting
    bool sslAsked = false;
    std::unique_ptr<TlsStream> tls;  // after MRIM_CS_SSL_OK; destroyed before fd is closed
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
  struct OfflineBox {
    std::deque<Stored> messages;
    size_t bytes = 0;
  };
  struct Report {
    uint64_t senderId;
    uint32_t seq;
    uint32_t status;
  };

  // Listeners and connections (server.cpp).
  bool openListener(uint16_t port, platform::UniqueFd& fd, uint16_t& bound, std::string& error);
  void acceptRedirector();
  void acceptSession();
  void acceptHttp();
  void onSessionIo(uint64_t id, short events);
  void readSession(Session& s);
  bool takePackets(Session& s, size_t& head);
  void flushSession(Session& s);
  void flushBatched();
  void close(Session& s);  // its last answer is queued: send it, then close
  void refuse(Session& s);
  void dropOutput(Session& s, size_t bytes);
  void kill(Session& s, const std::string& reason);
  void scheduleReap();
  void reap();
  void housekeeping();
  void tick();
  void mailTick();
  void log(const std::string& line) const;
  Session* findSession(uint64_t id);
  Session* onlineSession(const std::string& mail);
  size_t occupied() const { return m_sessions.size() - m_refusing; }

  // TLS (tls_session.cpp): the request, and the connection's bytes in and out through TLS or not.
  void handleSslRequest(Session& s, const pworks::TPacketHeader& h);
  ssize_t receive(Session& s, void* buffer, size_t capacity);
  ssize_t transmit(Session& s, const void* bytes, size_t size);
  bool tlsPending(const Session& s) const { return s.tls && s.tls->pending(); }
  bool onePacketPerRead(const Session& s) const {
    return m_config.onePacketPerRead || (s.tls && m_config.onePacketPerRecord);
  }

  // Messaging (messaging.cpp; contact lists in contacts.cpp).
  void handlePacket(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void handleLogin(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void handleMessage(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void handleChangeStatus(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void handleAuthorize(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void handleModifyContact(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void handleAddContact(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void handleSearch(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void handleDeleteOffline(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  void sendTo(Session& s, const protocol::PacketBuilder& packet);
  void sendContactList(Session& s, Account& account);
  void sendNewMail(Session& s, const std::string& sender, const std::string& subject);
  void sendSearchResult(Session& s, const std::string& query);
  std::string contactListText(const Account& account) const;
  bool isEcho(const std::string& mail) const;

  // Delivery, offline storage and the echo contact (delivery.cpp).
  void route(const std::string& recipient, Stored message, uint64_t senderId, uint32_t senderSeq);
  void deliver(Session& to, Stored message, uint64_t senderId, uint32_t senderSeq, bool keep);
  bool storeOffline(const std::string& recipient, Stored message, bool promised = false);
  void reroute(const std::string& recipient, Stored message);
  bool roomToKeep(const Session& s, size_t bytes) const;
  void release(Session& s, const Stored& message);
  void handleReceipt(Session& s, const pworks::TPacketHeader& h, std::span<const uint8_t> p);
  bool readEverything(const Session& s) const;
  void deliverOffline(Session& s);
  void pumpOffline(Session& s);
  void delivered(Session& s);
  void cutOff(Session& s);
  void reportStatus(uint64_t senderId, uint32_t seq, uint32_t status);
  void echoAnswer(Session& s, uint32_t flags, const std::string& text, uint32_t seq);
  void echoDue(uint64_t sessionId);
  // `wide`: the text is UTF-16LE, as a 1.16 sender gives it; code page 1251 otherwise.
  Stored newMessage(const std::string& from, uint32_t flags, const std::string& text, const std::string& rtf,
                    bool wide);

  // The state file (server.cpp): written at the end of the turn that changed what it holds; the
  // answers that promise a change is kept go out once it is written.
  void scheduleSave();
  void saveState();
  void afterSave(std::function<void()> fn);
  void addEchoContact();

  // Presence (presence.cpp).
  void indexWatchers();
  void watch(const std::string& owner, const std::string& contact);
  void unwatch(const std::string& owner, const std::string& contact);
  void broadcastStatus(const std::string& mail);
  // The presence of `mail` as `watcher` takes it: with the status type and texts from 1.14, a typed
  // status shown as online before; `spelling` is the address as the watcher lists it.
  protocol::UserStatus presence(const std::string& mail, const std::string& spelling, const Session& watcher);
  protocol::StatusText visibleStatusText(const std::string& mail);
  void statusChanged(Session& s);
  void announce(uint64_t sessionId);
  uint32_t visibleStatus(const std::string& mail);

  // Avatar web server (avatar_http.cpp).
  void onHttpIo(uint64_t id, short events);
  void respond(HttpConn& c, RequestHead state);
  void closeHttp(uint64_t id);
  std::string avatarFile(const std::string& domain, const std::string& user) const;

  Config m_config;
  EventLoop m_loop;
  Ports m_ports;
  std::string m_advertised;
  platform::UniqueFd m_redirectorFd, m_serverFd, m_avatarFd;
  bool m_started = false;
  uint64_t m_nextId = 1;
  uint32_t m_nextMsgId = 1;
  uint64_t m_nextUidl = 1;
  std::unordered_map<uint64_t, std::unique_ptr<Session>> m_sessions;
  std::set<uint64_t> m_notSignedIn;  // ids in order of arrival; the oldest is turned away first
  size_t m_refusing = 0;
  size_t m_heldOutput = 0;  // queued output over all sessions
  size_t m_keptBytes = 0;   // kept messages over all sessions
  size_t m_keptCount = 0;
  std::vector<uint64_t> m_dead;
  std::unordered_map<std::string, uint64_t> m_online;  // folded address -> session
  // Folded address -> the accounts that list it as an authorized contact (folded owner -> the
  // contact's spelling in that owner's list): who is told when its status changes.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> m_watchers;
  std::map<uint64_t, std::unique_ptr<HttpConn>> m_http;
  std::unordered_map<std::string, OfflineBox> m_offline;  // folded address
  std::deque<Report> m_reports;
  bool m_batching = false;
  std::vector<uint64_t> m_toFlush;
  bool m_reporting = false;
  bool m_reapScheduled = false;
  bool m_saveScheduled = false;
  std::vector<std::function<void()>> m_afterSave;
  int m_tickMs = 1000;
  uint64_t m_delivered = 0;  // messages written to a recipient's connection
  uint64_t m_receipts = 0;   // MRIM_CS_MESSAGE_RECV that acknowledged a kept message
  uint64_t m_tlsGiven = 0;   // connections that were answered MRIM_CS_SSL_OK
};

}  // namespace localserver
