// TlsCredentials and TlsStream over OpenSSL 3: TLS 1.2 at least, default ciphers, no client
// certificate; writes may leave part of the output for later, as send does.
#include "tools/localserver/tls_server.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>

namespace localserver {

namespace {

// Reports the oldest entry of this thread's OpenSSL error queue and drops the rest, so that a
// later failure is not explained by a stale one. With nothing queued, the text is `what` alone.
std::string openSslError(const std::string& what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

SSL_CTX* newContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Partial writes let a call report fewer bytes than it was given. The moving buffer lets a write
  // that had to wait be retried from another address; without it OpenSSL refuses such a retry. The
  // retry must still offer the same bytes.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Clients never resume a session. Tickets written after the handshake would also hold the first
  // answer behind Nagle's algorithm until the client's delayed acknowledgement.
  SSL_CTX_set_num_tickets(ctx, 0);
  return ctx;
}

// The certificate is borrowed from the context and must not be freed here. Each byte becomes two
// digits, 0xA7 giving "a7", so SHA-256 makes 64; without a certificate the result is empty.
std::string fingerprintOf(SSL_CTX* ctx) {
  X509* cert = SSL_CTX_get0_certificate(ctx);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  std::string hex;
  if (!cert || X509_digest(cert, EVP_sha256(), digest, &size) != 1) return hex;
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return hex;
}

// `write` must return 1 for success, as the PEM_write functions do.
bool writePem(const std::string& path, bool secret, const std::function<int(FILE*)>& write) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0644);
  if (fd < 0) return false;
  FILE* file = ::fdopen(fd, "w");
  if (!file) {
    ::close(fd);
    return false;
  }
  const bool ok = write(file) == 1;
  // fclose stands first so that it runs even after a failed write. Its result counts because
  // buffered data may reach the file only then.
  return std::fclose(file) == 0 && ok;
}

}  // namespace

// Takes over the caller's context, which the destructor frees; the factories must not free it once
// this has run.
TlsCredentials::TlsCredentials(SSL_CTX* ctx) : m_ctx(ctx), m_fingerprint(fingerprintOf(ctx)) {}

TlsCredentials::~TlsCredentials() { SSL_CTX_free(m_ctx); }

std::shared_ptr<TlsCredentials> TlsCredentials::fromFiles(const std::string& certFile, const std::string& keyFile,
                                                          std::string& error) {
  SSL_CTX* ctx = newContext();
  if (!ctx) {
    error = openSslError("TLS context");
    return nullptr;
  }
  // The file must hold the server's own certificate first, then any intermediate ones.
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
    error = openSslError("certificate " + certFile);
  } else if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = openSslError("key " + keyFile);
  } else if (SSL_CTX_check_private_key(ctx) != 1) {
    error = openSslError("the key does not belong to the certificate");
  } else {
    return std::shared_ptr<TlsCredentials>(new TlsCredentials(ctx));
  }
  // Reached only by the failed branches; on success the context already belongs to the returned
  // object.
  SSL_CTX_free(ctx);
  return nullptr;
}

std::shared_ptr<TlsCredentials> TlsCredentials::selfSigned(const std::string& certFile, const std::string& keyFile,
                                                           std::string& error) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SSL_CTX* ctx = newContext();
  bool ok = key && cert && ctx;
  if (ok) {
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(::getpid()) ^ static_cast<long>(::time(nullptr)));
    // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert, 2);
    // Starts an hour in the past, so a client whose clock runs a little behind does not find the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kestrix local service"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    // Copies the subject as it stands, so it has to follow the two name entries. Issuer and
    // subject being equal is what marks the certificate as self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // The signature covers the extension and every field set above, so signing comes after them
    // all; a later change would make it invalid.
    ok = san && X509_add_ext(cert, san, -1) == 1 && X509_sign(cert, key, EVP_sha256()) > 0 &&
         SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_EXTENSION_free(san);
  }
  if (ok && !certFile.empty())
    ok = writePem(certFile, false, [&](FILE* f) { return PEM_write_X509(f, cert); }) &&
         writePem(keyFile, true,
                  [&](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
  // The context holds its own references to both, so they are released on success and failure
  // alike. The free functions accept null, which covers a failed allocation.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    error = openSslError("self-signed certificate");
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return std::shared_ptr<TlsCredentials>(new TlsCredentials(ctx));
}

// SSL_set_fd does not take over the descriptor: it stays the caller's to close, and must stay open
// while the stream is in use. If SSL_new fails, m_ssl is null and the methods below test for that.
TlsStream::TlsStream(const std::shared_ptr<TlsCredentials>& credentials, int fd)
    : m_credentials(credentials), m_ssl(SSL_new(credentials->context())) {
  if (m_ssl) {
    SSL_set_fd(m_ssl, fd);
    SSL_set_accept_state(m_ssl);
  }
}

TlsStream::~TlsStream() { SSL_free(m_ssl); }

// Turns an OpenSSL result into what recv or send would give. Call it straight after the failed
// operation, since SSL_get_error depends on the state that operation left.
ssize_t TlsStream::fail(int result) {
  switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
    // TLS may need to write in order to read, and the reverse, so both cases become the same "try
    // again".
    case SSL_ERROR_WANT_WRITE: errno = EAGAIN; return -1;
    // The peer has closed its side of TLS in the regular way.
    case SSL_ERROR_ZERO_RETURN: return 0;
    default:
      m_error = openSslError("TLS");
      ERR_clear_error();
      errno = ECONNRESET;
      return -1;
  }
}

ssize_t TlsStream::read(void* buffer, size_t capacity) {
  if (!m_ssl) {
    errno = ECONNRESET;
    return -1;
  }
  // A call that completes the handshake goes straight on to read, because application data may
  // have arrived together with the client's last handshake message.
  if (!m_established) {
    const int result = SSL_do_handshake(m_ssl);
    if (result != 1) return fail(result);
    m_established = true;
  }
  size_t got = 0;
  const int result = SSL_read_ex(m_ssl, buffer, capacity, &got);
  return result == 1 ? static_cast<ssize_t>(got) : fail(result);
}

ssize_t TlsStream::write(const void* bytes, size_t size) {
  // Output offered before the handshake is done is not taken; the caller keeps it and tries again.
  // Only read moves the handshake forward.
  if (!m_ssl || !m_established) {
    errno = EAGAIN;
    return -1;
  }
  size_t written = 0;
  const int result = SSL_write_ex(m_ssl, bytes, size, &written);
  return result == 1 ? static_cast<ssize_t>(written) : fail(result);
}

// OpenSSL decrypts a whole record at a time: reading 4,096 bytes of a 16,000-byte record leaves
// 11,904 here while the socket may show nothing to read.
bool TlsStream::pending() const { return m_ssl && SSL_pending(m_ssl) > 0; }

}  // namespace localserver
