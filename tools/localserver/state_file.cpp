/*
 * Turns a ServiceState into one byte string and back, and moves that string to and from disk. The
 * string is a 16-byte magic, a body of little-endian integers and length-prefixed strings, and the
 * SHA-256 of that body. encodeState and decodeState walk the same fields in the same order with no
 * tags between them, so a change to one needs the matching change in the other, and a new magic if
 * older files are to stay readable. readStateFile and writeStateFile add the file handling around
 * them.
 */
#include "tools/localserver/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace localserver {

namespace {

// Version 2 adds each stored message's text encoding; version 1 files (code page 1251 texts only)
// are still read.
constexpr char kMagic[] = "KESTRIX-STATE-2\n";
constexpr char kMagicV1[] = "KESTRIX-STATE-1\n";
constexpr size_t kMagicSize = sizeof kMagic - 1;
// decodeState compares both magics over kMagicSize bytes and starts the body right after, so the
// two must stay equally long.
static_assert(sizeof kMagicV1 == sizeof kMagic);
constexpr size_t kHashSize = 32;
// No count in a state file comes near this; a larger one is damage, not data.
constexpr uint32_t kMaxCount = 100'000'000;

// Appends fields to `out` with the lowest byte first, whatever the host's byte order:
// ul(0x01020304) adds 04 03 02 01.
class Writer {
 public:
  void ul(uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void u64(uint64_t v) {
    ul(static_cast<uint32_t>(v));
    ul(static_cast<uint32_t>(v >> 32));
  }
  // The length goes ahead of the bytes, so a string may contain zero bytes, as UTF-16LE texts do.
  // It must fit in 32 bits.
  void lps(const std::string& s) {
    ul(static_cast<uint32_t>(s.size()));
    out += s;
  }
  std::string out;
};

// Reads fields off a byte range; the first read past its end makes the whole read fail.
class Reader {
 public:
  Reader(const char* data, size_t size) : m_data(data), m_size(size) {}
  // A failed read returns 0 and does not advance, so decodeState can read a whole record and test
  // ok() afterwards.
  uint32_t ul() {
    if (!have(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(m_data[m_at + i])} << (8 * i);
    m_at += 4;
    return v;
  }
  uint64_t u64() {
    // Read in a statement of its own because the operands of | have no fixed order of evaluation;
    // in a single expression the two halves could be swapped.
    const uint64_t low = ul();
    return low | (uint64_t{ul()} << 32);
  }
  std::string lps() {
    const uint32_t n = ul();
    // Checked before the string is built, so a damaged length cannot cause a huge allocation.
    if (!have(n)) return {};
    std::string s(m_data + m_at, n);
    m_at += n;
    return s;
  }
  // Gives 0 once anything has failed, so a loop over the result does not start.
  uint32_t count() {
    const uint32_t n = ul();
    if (n > kMaxCount) m_ok = false;
    return m_ok ? n : 0;
  }
  bool ok() const { return m_ok; }
  bool atEnd() const { return m_at == m_size; }

 private:
  bool have(size_t n) {
    // Subtracting cannot wrap, since m_at stays at or below m_size, whereas m_at + n might. A
    // failure sticks: m_ok is not set back to true.
    if (!m_ok || m_size - m_at < n) m_ok = false;
    return m_ok;
  }
  const char* m_data;
  size_t m_size;
  size_t m_at = 0;
  bool m_ok = true;
};

std::string sha256(const char* data, size_t size) {
  const QByteArray hash =
      QCryptographicHash::hash(QByteArrayView(data, static_cast<qsizetype>(size)), QCryptographicHash::Sha256);
  return std::string(hash.constData(), static_cast<size_t>(hash.size()));
}

}  // namespace

std::string encodeState(const ServiceState& state) {
  Writer w;
  w.u64(state.nextUidl);
  w.ul(state.nextMessageId);
  w.ul(static_cast<uint32_t>(state.accounts.size()));
  for (const ServiceState::Lists& a : state.accounts) {
    w.lps(a.mail);
    w.ul(a.unreadMails);
    w.ul(static_cast<uint32_t>(a.groups.size()));
    for (const std::string& g : a.groups) w.lps(g);
    w.ul(static_cast<uint32_t>(a.contacts.size()));
    for (const ContactEntry& c : a.contacts) {
      w.lps(c.mail);
      w.lps(c.nick);
      w.ul(c.group);
      w.ul(c.flags);
      w.ul(c.authorized ? 1 : 0);
    }
  }
  w.ul(static_cast<uint32_t>(state.boxes.size()));
  for (const ServiceState::Box& b : state.boxes) {
    w.lps(b.mail);
    w.ul(static_cast<uint32_t>(b.messages.size()));
    for (const StoredMessage& m : b.messages) {
      w.u64(m.uidl);
      w.ul(m.messageId);
      w.u64(static_cast<uint64_t>(m.sentAt));
      w.lps(m.from);
      w.ul(m.flags);
      w.lps(m.text);
      w.lps(m.rtf);
      w.ul(m.wide ? 1 : 0);
    }
  }
  // The hash covers the body only; the magic is checked by comparison instead.
  return std::string(kMagic, kMagicSize) + w.out + sha256(w.out.data(), w.out.size());
}

std::optional<ServiceState> decodeState(const std::string& bytes, std::string& error) {
  const bool v1 = bytes.size() >= kMagicSize && bytes.compare(0, kMagicSize, kMagicV1) == 0;
  // The size test also protects the subtraction for bodySize below: anything shorter than 16 + 32
  // = 48 bytes is turned away here.
  if (bytes.size() < kMagicSize + kHashSize || (!v1 && bytes.compare(0, kMagicSize, kMagic) != 0)) {
    error = "not a state file of this service";
    return std::nullopt;
  }
  const char* body = bytes.data() + kMagicSize;
  const size_t bodySize = bytes.size() - kMagicSize - kHashSize;
  if (sha256(body, bodySize) != bytes.substr(kMagicSize + bodySize)) {
    error = "damaged (its checksum does not match)";
    return std::nullopt;
  }
  Reader r(body, bodySize);
  ServiceState state;
  state.nextUidl = r.u64();
  state.nextMessageId = r.ul();
  // ok() is tested on every round, so a wrong count that passes the limit still ends at the first
  // read beyond the body.
  for (uint32_t n = r.count(); r.ok() && n > 0; --n) {
    ServiceState::Lists a;
    a.mail = r.lps();
    a.unreadMails = r.ul();
    for (uint32_t g = r.count(); r.ok() && g > 0; --g) a.groups.push_back(r.lps());
    for (uint32_t c = r.count(); r.ok() && c > 0; --c) {
      ContactEntry e;
      e.mail = r.lps();
      e.nick = r.lps();
      e.group = r.ul();
      e.flags = r.ul();
      e.authorized = r.ul() != 0;
      a.contacts.push_back(std::move(e));
    }
    state.accounts.push_back(std::move(a));
  }
  for (uint32_t n = r.count(); r.ok() && n > 0; --n) {
    ServiceState::Box b;
    b.mail = r.lps();
    for (uint32_t m = r.count(); r.ok() && m > 0; --m) {
      StoredMessage s;
      s.uidl = r.u64();
      s.messageId = r.ul();
      s.sentAt = static_cast<int64_t>(r.u64());
      s.from = r.lps();
      s.flags = r.ul();
      s.text = r.lps();
      s.rtf = r.lps();
      // Version 1 has no such field; reading one would shift every field after it. `wide` then
      // keeps its default, false, which means code page 1251.
      if (!v1) s.wide = r.ul() != 0;
      b.messages.push_back(std::move(s));
    }
    state.boxes.push_back(std::move(b));
  }
  // Bytes left over are refused as well: they mean that the fields were read with a different
  // layout than they were written with.
  if (!r.ok() || !r.atEnd()) {
    error = "damaged (its fields do not fit its length)";
    return std::nullopt;
  }
  return state;
}

std::optional<ServiceState> readStateFile(const std::string& path, std::string& error) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // Only a missing file counts as a first start. A file that exists but is empty goes on to
    // decodeState and is refused there.
    if (errno == ENOENT) return ServiceState{};
    error = "cannot read the state file " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string bytes;
  char chunk[65536];
  ssize_t n;
  while ((n = ::read(fd.get(), chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
  if (n < 0) {
    error = "cannot read the state file " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string why;
  auto state = decodeState(bytes, why);
  if (!state) error = "the state file " + path + " is " + why + "; it was left as it is and nothing was started";
  return state;
}

bool writeStateFile(const std::string& path, const ServiceState& state, std::string& error) {
  const std::string bytes = encodeState(state);
  const std::string temporary = path + ".tmp";
  // Builds the message before the unlink, which may itself change errno.
  auto fail = [&](const std::string& what) {
    error = what + " " + temporary + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  };
  {
    platform::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) return fail("cannot create");
    // write may take only part of the bytes, so each round continues at `done`; a call interrupted
    // by a signal is simply repeated.
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail("cannot write");
      done += static_cast<size_t>(n);
    }
    // Must come before the rename: otherwise a crash could leave the final name on a file whose
    // contents never reached the disk.
    if (::fsync(fd.get()) != 0) return fail("cannot sync");
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot rename");
  const size_t slash = path.rfind('/');
  // "state" gives ".", "/state" gives "/", and "/var/x/state" gives "/var/x".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the rename itself last through a crash. Its result does not change the return value,
  // because the new file is already in place.
  if (dir.valid()) ::fsync(dir.get());
  return true;
}

}  // namespace localserver
