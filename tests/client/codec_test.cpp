// The packet codec: header layout, field encodings, cursor rules, whole-count transfers and the
// name helpers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/pworks_net.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "tests/support/packets.h"

using namespace pworks;
using testsupport::Bytes;

namespace {

// Numbers go out little-endian, so sequence 0x01020304 becomes 04 03 02 01 and port 2041, which is
// 0x7F9, becomes F9 07, while the address keeps its dotted order. Seven four-byte fields and
// sixteen zero bytes make the 44.
TEST(Codec, RequestHeaderIsFortyFourExactBytes) {
  TPacketHeader h;
  InitHeader(h, 0x01020304, mrim::MRIM_CS_HELLO, "192.168.1.20", 2041);
  const auto b = h.Encode();
  const Bytes expected = {0xEF, 0xBE, 0xAD, 0xDE,  // magic
                          0x0D, 0x00, 0x01, 0x00,  // version 1.13
                          0x04, 0x03, 0x02, 0x01,  // seq
                          0x01, 0x10, 0x00, 0x00,  // type
                          0x00, 0x00, 0x00, 0x00,  // no payload
                          192,  168,  1,    20,    // address in dotted order
                          0xF9, 0x07, 0x00, 0x00,  // port, plain little-endian
                          0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(b.begin(), b.end()), expected);
  // A decode followed by an encode must give the same bytes, so a field that is dropped or swapped
  // on the way in shows up here.
  EXPECT_EQ(TPacketHeader::Decode(b).Encode(), b);
}

TEST(Codec, SendPacketWithoutPayloadSendsTheHeaderOnly) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  TPacketHeader h;
  InitHeader(h, 5, mrim::MRIM_CS_PING, "10.0.0.1", 443);
  // The result counts the bytes sent, and a null payload adds nothing to the 44 of the header.
  EXPECT_EQ(SendPacket(fds[0], h, nullptr), 44);
  TPayload p;
  PutUL(h, p, 7);
  PutLPS(h, p, "ab");
  // PutUL adds 4 bytes, PutLPS a 4-byte length and the 2 characters, so the payload is 10 bytes.
  EXPECT_EQ(SendPacket(fds[0], h, &p), 44 + 10);
  ::shutdown(fds[0], SHUT_WR);
  // The buffer is larger than the 98 bytes sent, so this read ends only because the writing side
  // was shut down; without that it would wait for more.
  uint8_t buffer[200];
  EXPECT_EQ(RecvAll(fds[1], buffer, sizeof buffer), 44 + 44 + 10);

  // A bad descriptor counts as nothing transferred, 0, not as a negative result.
  EXPECT_EQ(SendAll(-1, buffer, 10), 0);
  EXPECT_EQ(RecvAll(-1, buffer, 10), 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Codec, ReceivesHeaderAndPayloadAndReportsShortReads) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The stream holds a packet without payload, one with a 4-byte payload and three stray bytes, so
  // one pass meets a complete header, a complete payload and a header that breaks off.
  const Bytes stream = testsupport::concat({testsupport::Packet(mrim::MRIM_CS_LOGIN_ACK, 3),
                                            testsupport::packetOf(protocol::MailboxStatus{9}), Bytes{1, 2, 3}});
  ASSERT_EQ(SendAll(fds[1], stream.data(), static_cast<int32_t>(stream.size())), static_cast<int32_t>(stream.size()));
  ::shutdown(fds[1], SHUT_WR);

  TPacketHeader h;
  ASSERT_EQ(RecvHeader(fds[0], h), 44);
  EXPECT_EQ(h.MsgType, mrim::MRIM_CS_LOGIN_ACK);
  EXPECT_EQ(h.Seq, 3u);
  // The 0xAA marker tells a payload that was left alone from one that was cleared.
  TPayload untouched{0xAA};
  EXPECT_EQ(RecvPayload(fds[0], h, untouched), -1);  // nothing allocated for DataLength 0
  EXPECT_EQ(untouched, TPayload{0xAA});

  ASSERT_EQ(RecvHeader(fds[0], h), 44);
  TPayload p;
  EXPECT_EQ(RecvPayload(fds[0], h, p), 4);
  uint32_t cursor = 0;
  EXPECT_EQ(GetUL(h, p, cursor), 9u);

  // A short read returns the count that did arrive, so a caller must compare the result with 44
  // before using the header.
  EXPECT_EQ(RecvHeader(fds[0], h), 3);  // the peer ended inside a header
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Codec, PutAppendsExactFieldsAndRaisesDataLength) {
  struct Step {
    bool isString;
    uint32_t ul;
    std::string text;
    Bytes appended;
  };
  const Step steps[] = {
      {false, 0x400, "", {0x00, 0x04, 0x00, 0x00}}, {true, 0, "", {0, 0, 0, 0}},
      {true, 0, "ab", {2, 0, 0, 0, 'a', 'b'}},      {false, 0x80000003, "", {0x03, 0x00, 0x00, 0x80}},
      {true, 0, " ", {1, 0, 0, 0, 0x20}},
  };
  TPacketHeader h;
  InitHeader(h, 0, mrim::MRIM_CS_MESSAGE, "127.0.0.1", 0);
  TPayload p;
  Bytes expected;
  // The expected bytes pile up over the steps, so each check covers the whole payload and also
  // catches a Put that damages earlier fields. DataLength runs 4, 8, 14, 18, 23.
  for (const Step& s : steps) {
    if (s.isString)
      PutLPS(h, p, s.text);
    else
      PutUL(h, p, s.ul);
    expected.insert(expected.end(), s.appended.begin(), s.appended.end());
    EXPECT_EQ(p, expected);
    EXPECT_EQ(h.DataLength, expected.size());
  }
}

// One read of a cursor table: what it yields and where it leaves the cursor.
struct Read {
  bool isString;
  uint32_t ul;
  std::string text;
  uint32_t cursorAfter;
};

// dataLength is kept apart from the payload's real size, so that either of them can be the shorter
// limit on a read.
struct CursorCase {
  const char* name;
  Bytes payload;
  uint32_t dataLength;
  std::vector<Read> reads;
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

// A number with fewer than four bytes left reads as 0 and leaves the cursor in place. A string
// whose length exceeds what is left reads as empty but still moves past its length field: length 3
// with two bytes left takes the cursor from 0 to 4, and the next read stays at 4.
const CursorCase kCursorCases[] = {
    {"ul-then-lps", {7, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}, 10, {{false, 7, "", 4}, {true, 0, "hi", 10}}},
    {"one-to-three-bytes-left",
     {5, 0, 0, 0, 1, 2, 3},
     7,
     {{false, 5, "", 4}, {false, 0, "", 4}, {true, 0, "", 4}, {false, 0, "", 4}}},
    {"empty-lps-moves-by-four", {0, 0, 0, 0, 9, 0, 0, 0}, 8, {{true, 0, "", 4}, {false, 9, "", 8}}},
    {"overlong-lps-moves-by-four-only", {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, 8, {{true, 0, "", 4}, {false, 1, "", 8}}},
    {"count-one-past-the-end", {3, 0, 0, 0, 'a', 'b'}, 6, {{true, 0, "", 4}, {true, 0, "", 4}}},
    {"second-empty-lps-is-empty",
     {1, 0, 0, 0, 'x', 0, 0, 0, 0},
     9,
     {{true, 0, "x", 5}, {true, 0, "", 9}, {true, 0, "", 9}}},
    {"data-length-bounds-reads", {4, 0, 0, 0, 8, 0, 0, 0}, 4, {{false, 4, "", 4}, {false, 0, "", 4}}},
    {"short-buffer-bounds-reads", {1, 0, 0, 0}, 100, {{false, 1, "", 4}, {false, 0, "", 4}, {true, 0, "", 4}}},
    {"empty-payload", {}, 0, {{false, 0, "", 0}, {true, 0, "", 0}}},
};

class CursorTable : public ::testing::TestWithParam<CursorCase> {};

TEST_P(CursorTable, ReadsAndCursor) {
  const CursorCase& c = GetParam();
  TPacketHeader h;
  h.DataLength = c.dataLength;
  // One cursor serves all reads of a case, so a wrong step after one read also spoils those that
  // follow.
  uint32_t cursor = 0;
  for (size_t i = 0; i < c.reads.size(); ++i) {
    const Read& r = c.reads[i];
    if (r.isString) {
      EXPECT_EQ(GetLPS(h, c.payload, cursor), r.text) << "read " << i;
    } else {
      EXPECT_EQ(GetUL(h, c.payload, cursor), r.ul) << "read " << i;
    }
    EXPECT_EQ(cursor, r.cursorAfter) << "read " << i;
  }
}

// GoogleTest accepts only letters, digits and underscores in the names of parameterized cases, so
// the dashes have to go.
std::string caseName(const char* name) {
  std::string n = name;
  for (char& ch : n)
    if (ch == '-') ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Cases, CursorTable, ::testing::ValuesIn(kCursorCases),
                         [](const auto& info) { return caseName(info.param.name); });

struct SplitCase {
  const char* name;
  std::string text;
  std::string host;
  uint16_t port;
  bool valid;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// A false result does not mean empty outputs: the address without a line feed still yields its
// host and port 2041. A port beyond 16 bits wraps, 70000 - 65536 = 4464, and a dollar sign marks
// hexadecimal, $7F9 being 2041.
const SplitCase kSplitCases[] = {
    {"answer-with-line-feed", "94.100.180.61:2041\n", "94.100.180.61", 2041, true},
    {"no-line-feed", "94.100.180.61:2041", "94.100.180.61", 2041, false},
    {"no-colon", "2041\n", "", 2041, false},
    {"nothing-after-colon", "10.0.0.1:", "10.0.0.1", 0, true},
    {"port-cut-to-16-bits", "10.0.0.1:70000\n", "10.0.0.1", 4464, true},
    {"blanks-before-port", "10.0.0.1:  443\n", "10.0.0.1", 443, true},
    {"hex-port", "10.0.0.1:$7F9\n", "10.0.0.1", 2041, true},
    {"empty-host", ":2041\n", "", 2041, false},
    {"second-colon-stops-port", "a:b:c", "a", 0, true},
    {"carriage-return", "10.0.0.1:2041\r\n", "10.0.0.1", 2041, true},
    {"empty", "", "", 0, false},
};

class SplitHostPortTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitHostPortTable, HostPortAndValidity) {
  const SplitCase& c = GetParam();
  // No row expects "old" or port 1, so the checks prove that both outputs are written even when
  // the result is false.
  std::string host = "old";
  uint16_t port = 1;
  EXPECT_EQ(SplitHostPort(c.text, host, port), c.valid);
  EXPECT_EQ(host, c.host);
  EXPECT_EQ(port, c.port);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitHostPortTable, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return caseName(info.param.name); });

TEST(NameHelpers, ResolveAndLocalAddressGiveDottedText) {
  EXPECT_EQ(ResolveHost("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(ResolveHost(""), "0.0.0.0");
  EXPECT_EQ(ResolveHost(std::string(300, 'a')), "0.0.0.0");  // longer than a name can be: no lookup
  in_addr parsed{};
  // The address depends on the machine, so only its form is checked; inet_pton returns 1 just for
  // valid dotted text.
  EXPECT_EQ(::inet_pton(AF_INET, GetLocalAddress().c_str(), &parsed), 1);
}

}  // namespace
