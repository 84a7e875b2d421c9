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
  static std::shared_ptr<TlsCredentials> fromFiles(const std::string& certFile, const std::string& keyFile,
                                                   std::string& error);
  // A fresh self-signed certificate for 127.0.0.1 and localhost, made with OpenSSL's API; written
  // to certFile and keyFile (mode 0600) when they are not empty.
  static std::shared_ptr<TlsCredentials> selfSigned(const std::string& certFile, const std::string& keyFile,
                                                    std::string& error);
  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

  // SHA-256 of the certificate's DER form, lowercase hex.
  const std::string& fingerprint() const { return m_fingerprint; }
  ssl_ctx_st* context() const { return m_ctx; }

 private:
  explicit TlsCredentials(ssl_ctx_st* ctx);
  ssl_ctx_st* m_ctx;
  std::string m_fingerprint;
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

  bool established() const { return m_established; }
  ssize_t read(void* buffer, size_t capacity);
  ssize_t write(const void* bytes, size_t size);
  // Decrypted bytes waiting inside the stream, which the event loop cannot see.
  bool pending() const;
  const std::string& error() const { return m_error; }

 private:
  ssize_t fail(int result);
  std::shared_ptr<TlsCredentials> m_credentials;
  ssl_st* m_ssl;
  bool m_established = false;
  std::string m_error;
};

}  // namespace localserver
