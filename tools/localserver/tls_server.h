// TLS for the local service's messaging port: the server's certificate and key (from files, or made
// at start for the demo), and one non-blocking TLS stream per connection that asked for it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

namespace localserver {

class TlsCredentials {
 public:
  // PEM files; null with `error` set when they cannot be read or do not belong together.
  static std::shared_ptr<TlsCredentials> FromFiles(const std::string& certFile, const std::string& keyFile,
                                                   std::string& error);
  // A fresh self-signed certificate for 127.0.0.1 and localhost, made with OpenSSL's API; written
  // to certFile and keyFile (mode 0600) when they are not empty.
  static std::shared_ptr<TlsCredentials> SelfSigned(const std::string& certFile, const std::string& keyFile,
                                                    std::string& error);
  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

  // SHA-256 of the certificate's DER form, lowercase hex.
  const std::string& Fingerprint() const { return fingerprint_; }
  ssl_ctx_st* Context() const { return ctx_; }

 private:
  explicit TlsCredentials(ssl_ctx_st* ctx);
  ssl_ctx_st* ctx_;
  std::string fingerprint_;
};

// The server's side of one connection after MRIM_CS_SSL_OK. Read and Write behave like recv and
// send on a non-blocking socket: a count, 0 at the end, -1 with errno (EAGAIN: try again later).
// Until the handshake is done Read drives it and gives EAGAIN.
class TlsStream {
 public:
  TlsStream(const std::shared_ptr<TlsCredentials>& credentials, int fd);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  bool Established() const { return established_; }
  ssize_t Read(void* buffer, size_t capacity);
  ssize_t Write(const void* bytes, size_t size);
  // Decrypted bytes waiting inside the stream, which the event loop cannot see.
  bool Pending() const;
  const std::string& Error() const { return error_; }

 private:
  ssize_t Fail(int result);
  std::shared_ptr<TlsCredentials> credentials_;
  ssl_st* ssl_;
  bool established_ = false;
  std::string error_;
};

}  // namespace localserver
