// TTlsChannel: the client side of TLS on a connected non-blocking socket, as the connection worker
// drives it. Every call returns at once; a WantRead or WantWrite step is retried with the same
// arguments once poll says the socket is ready. Not thread-safe: its holder serializes the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client/events.h"

struct ssl_st;

namespace client {

class TTlsChannel {
 public:
  enum class Step { Done, WantRead, WantWrite, Closed, Failed };

  // A channel over fd for the server called hostName (a name or an IPv4 address, checked against
  // the certificate); null with `error` set when OpenSSL cannot make one.
  static std::unique_ptr<TTlsChannel> Create(int fd, const std::string& hostName, std::string& error);
  ~TTlsChannel();
  TTlsChannel(const TTlsChannel&) = delete;
  TTlsChannel& operator=(const TTlsChannel&) = delete;

  Step Handshake();
  // Sends all `size` bytes as one record (two or more only past TLS's 16 KiB record size).
  Step Write(const uint8_t* bytes, size_t size);
  Step Read(uint8_t* buffer, size_t capacity, size_t& got);
  // Decrypted bytes held inside the channel that poll on the socket cannot announce.
  bool Pending() const;

  // After a finished handshake: the certificate verified against the system's store for the host.
  bool Trusted() const;
  TTlsCertificate PeerCertificate() const;
  std::string Version() const;
  std::string Cipher() const;
  // What went wrong in the last Failed step, for the reason shown to the user.
  const std::string& Error() const { return FError; }

  static std::string LibraryVersion();
  // A pin as the application gave it (hex, any case, with or without ':' or blanks), as lowercase
  // hex; empty when it is not 64 hex digits.
  static std::string NormalizedPin(const std::string& pin);

 private:
  explicit TTlsChannel(ssl_st* ssl) : FSsl(ssl) {}
  Step Classify(int result);

  ssl_st* FSsl;
  std::string FError;
};

}  // namespace client
