// TTlsChannel over OpenSSL 3: one shared client context (TLS 1.2 at least, default ciphers, the
// system's trust store as SSL_CERT_FILE / SSL_CERT_DIR point to it), one SSL object per connection.
#include "client/tls_channel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace client {

namespace {

std::string lastOpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

struct ContextDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// The context holds the trust store, which is costly to load: it is made once and made again only
// when the store's location in the environment changes (tests install their own CA that way).
std::shared_ptr<SSL_CTX> sharedContext(std::string& error) {
  static std::mutex lock;
  static std::shared_ptr<SSL_CTX> context;
  static std::string madeFor;
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  const std::string where = std::string(file ? file : "") + '\n' + (dir ? dir : "");
  const std::lock_guard<std::mutex> guard(lock);
  if (context && madeFor == where) return context;
  std::unique_ptr<SSL_CTX, ContextDeleter> made(SSL_CTX_new(TLS_client_method()));
  if (!made || SSL_CTX_set_min_proto_version(made.get(), TLS1_2_VERSION) != 1) {
    error = lastOpenSslError();
    return nullptr;
  }
  // The chain is verified all the same and its result read after the handshake: a certificate the
  // store does not vouch for may still be accepted by its pin or by the user.
  SSL_CTX_set_verify(made.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_default_verify_paths(made.get());
  SSL_CTX_set_mode(made.get(), SSL_MODE_AUTO_RETRY);
  ERR_clear_error();
  context.reset(made.release(), ContextDeleter());
  madeFor = where;
  return context;
}

std::string nameText(const X509_NAME* name) {
  if (!name) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, size > 0 ? static_cast<size_t>(size) : 0);
  BIO_free(bio);
  return text;
}

std::string timeText(const ASN1_TIME* time) {
  if (!time) return {};
  struct tm parts {};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

}  // namespace

std::unique_ptr<TTlsChannel> TTlsChannel::Create(int fd, const std::string& hostName, std::string& error) {
  const std::shared_ptr<SSL_CTX> context = sharedContext(error);
  if (!context) return nullptr;
  SSL* ssl = SSL_new(context.get());  // holds its own reference to the context
  if (!ssl) {
    error = lastOpenSslError();
    return nullptr;
  }
  std::unique_ptr<TTlsChannel> channel(new TTlsChannel(ssl));
  in_addr numeric{};
  const bool isAddress = ::inet_pton(AF_INET, hostName.c_str(), &numeric) == 1;
  bool named = true;
  if (isAddress) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), hostName.c_str()) == 1;
  } else if (!hostName.empty()) {
    named = SSL_set_tlsext_host_name(ssl, hostName.c_str()) == 1 && SSL_set1_host(ssl, hostName.c_str()) == 1;
  }
  if (!named || SSL_set_fd(ssl, fd) != 1) {
    error = lastOpenSslError();
    return nullptr;
  }
  SSL_set_connect_state(ssl);
  return channel;
}

TTlsChannel::~TTlsChannel() { SSL_free(FSsl); }

TTlsChannel::Step TTlsChannel::Classify(int result) {
  switch (SSL_get_error(FSsl, result)) {
    case SSL_ERROR_WANT_READ: return Step::WantRead;
    case SSL_ERROR_WANT_WRITE: return Step::WantWrite;
    case SSL_ERROR_ZERO_RETURN: return Step::Closed;
    case SSL_ERROR_SYSCALL:
      FError = lastOpenSslError();
      if (FError.empty()) {
        // The peer closed the connection without a close_notify.
        FError = errno != 0 ? std::string("connection ended: ") + std::strerror(errno) : "connection closed";
        return Step::Closed;
      }
      return Step::Failed;
    default: {
      // OpenSSL 3 reports a peer that closed without a close_notify as a protocol error.
      const unsigned long code = ERR_peek_error();
      FError = lastOpenSslError();
      if (ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return Step::Closed;
      return Step::Failed;
    }
  }
}

TTlsChannel::Step TTlsChannel::Handshake() {
  errno = 0;
  const int result = SSL_do_handshake(FSsl);
  return result == 1 ? Step::Done : Classify(result);
}

TTlsChannel::Step TTlsChannel::Write(const uint8_t* bytes, size_t size) {
  if (size == 0) return Step::Done;
  errno = 0;
  size_t written = 0;
  const int result = SSL_write_ex(FSsl, bytes, size, &written);
  return result == 1 ? Step::Done : Classify(result);
}

TTlsChannel::Step TTlsChannel::Read(uint8_t* buffer, size_t capacity, size_t& got) {
  got = 0;
  errno = 0;
  const int result = SSL_read_ex(FSsl, buffer, capacity, &got);
  return result == 1 ? Step::Done : Classify(result);
}

bool TTlsChannel::Pending() const { return SSL_pending(FSsl) > 0; }

bool TTlsChannel::Trusted() const {
  return SSL_get_verify_result(FSsl) == X509_V_OK && SSL_get0_peer_certificate(FSsl);
}

TTlsCertificate TTlsChannel::PeerCertificate() const {
  TTlsCertificate info;
  X509* cert = SSL_get0_peer_certificate(FSsl);
  if (!cert) return info;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &size) == 1) {
    static const char hex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < size; ++i) {
      info.Fingerprint += hex[digest[i] >> 4];
      info.Fingerprint += hex[digest[i] & 0xF];
    }
  }
  info.Subject = nameText(X509_get_subject_name(cert));
  info.Issuer = nameText(X509_get_issuer_name(cert));
  info.NotBefore = timeText(X509_get0_notBefore(cert));
  info.NotAfter = timeText(X509_get0_notAfter(cert));
  if (const long verdict = SSL_get_verify_result(FSsl); verdict != X509_V_OK)
    info.Problem = X509_verify_cert_error_string(verdict);
  return info;
}

std::string TTlsChannel::Version() const { return SSL_get_version(FSsl); }

std::string TTlsChannel::Cipher() const {
  const char* name = SSL_get_cipher_name(FSsl);
  return name ? name : "";
}

std::string TTlsChannel::LibraryVersion() { return OpenSSL_version(OPENSSL_VERSION); }

std::string TTlsChannel::NormalizedPin(const std::string& pin) {
  std::string hex;
  for (const char c : pin) {
    if (c == ':' || c == ' ' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return hex.size() == 64 ? hex : std::string();
}

}  // namespace client
