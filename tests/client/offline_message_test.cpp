// Decoding stored messages in the form servers hand them over (UIDL, then an RFC 822 style text).
#include "protocol/offline_message.h"

#include <gtest/gtest.h>

#include <QString>

#include "protocol/cp1251.h"
#include "tests/support/stored_message.h"

using protocol::DecodeOfflineMessage;
using protocol::TOfflineMessage;

namespace {

// Builds the bytes that go into DecodeOfflineMessage: the 8 UIDL bytes, the message length as four
// bytes with the lowest first, then the message unchanged. The length counts bytes, not
// characters, so a 300-byte message (0x12C) gets the prefix 2C 01 00 00.
std::vector<uint8_t> payload(const std::string& message, std::array<uint8_t, 8> uidl = {5, 0, 0, 0, 0, 0, 0, 0}) {
  std::vector<uint8_t> p(uidl.begin(), uidl.end());
  const auto n = static_cast<uint32_t>(message.size());
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(n >> (8 * i)));
  p.insert(p.end(), message.begin(), message.end());
  return p;
}

// Lets the expected texts stay readable UTF-8 in this source while the comparison is made on code
// page 1251 bytes.
std::string cp1251(const char* utf8) { return protocol::toWire(QString::fromUtf8(utf8)); }

const char* const kExample = testsupport::kStoredMessageExample;

// One message and what decoding it must give. An empty date covers both a missing Date header and
// one that can't be read; the pointers must not be null, since the date's first character is read
// to tell the two kinds of expectation apart.
struct Case {
  const char* name;
  std::string message;
  const char* from;
  const char* text;  // UTF-8 here; expected in code page 1251
  const char* date;  // ISO 8601 UTC, or "" for none
  uint32_t flags;
};

void expectDecoded(const Case& c) {
  // The checks below are shared by every case, so without this a failure would not say which
  // message caused it.
  SCOPED_TRACE(c.name);
  const TOfflineMessage m = DecodeOfflineMessage(payload(c.message));
  EXPECT_TRUE(m.HasUIDL);
  EXPECT_EQ(m.From, c.from);
  EXPECT_EQ(m.Text, cp1251(c.text));
  EXPECT_EQ(m.Flags, c.flags);
  if (*c.date) {
    // The instant has to be converted to UTC, not just carry the sender's offset: 10:37:24 +0300
    // is expected as 07:37:24Z.
    EXPECT_EQ(m.Date.timeSpec(), Qt::UTC);
    EXPECT_EQ(m.Date.toString(Qt::ISODate).toStdString(), c.date);
  } else {
    EXPECT_TRUE(m.Date.isNull());
  }
}

// In the multipart case the quoted boundary --b;1 gives delimiter lines of ----b;1, its semicolon
// must not end the parameter, and the line break before a delimiter is not part of the text. Flags
// are hexadecimal and must fit 32 bits: 00000048 gives 0x48, while the nine digits 100000008 give
// 0, not a truncated 8. In the last case the text lies inside four multiparts, and none is
// expected.
TEST(OfflineMessage, DecodesHeadersAndTheFirstPlainTextInEveryForm) {
  const Case cases[] = {
      {"utf16le-base64", kExample, "bob@mail.ru", "Пока тебя не было", "2026-12-22T07:37:24Z", 0x00100000},
      {"multipart-first-plain-part",
       "From: Bob <bob@mail.ru>\r\nDate: Tue, 22 Dec 2026 10:37:24 +0300\r\nX-MRIM-Flags: 00000001\r\n"
       "Content-Type: multipart/alternative; boundary=\"--b;1\"\r\n\r\npreamble\r\n"
       "----b;1\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n<b>жирный</b>\r\n"
       "----b;1\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
       "Привет ☺\r\nвторая\r\n"
       "----b;1\r\nContent-Type: text/plain\r\n\r\nsecond plain part\r\n----b;1--\r\n",
       "bob@mail.ru", "Привет ?\r\nвторая", "2026-12-22T07:37:24Z", 1},
      {"cp1251-8bit",
       "From: a@b.ru\r\nContent-Type: text/plain; charset=windows-1251\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
           cp1251("Ёлка и ёж"),
       "a@b.ru", "Ёлка и ёж", "", 0},
      {"no-encoding-no-charset", "From: a@b.ru\r\n\r\n" + cp1251("как есть"), "a@b.ru", "как есть", "", 0},
      {"utf8-base64-lf-only-folded-lower-case",
       "from:   c@d.ru\nx-mrim-flags: 00000048\ncontent-type: text/plain;\n\tcharset=\"utf-8\"\n"
       "CONTENT-TRANSFER-ENCODING: BASE64\n\n0J/RgNC40LLQtdGC\r\n",
       "c@d.ru", "Привет", "", 0x48},
      {"date-unreadable-flags-not-hex", "From: e@f.ru\r\nDate: yesterday\r\nX-MRIM-Flags: zz\r\n\r\nx", "e@f.ru", "x",
       "", 0},
      {"flags-too-long", "X-MRIM-Flags: 100000008\r\n\r\nx", "", "x", "", 0},
      {"no-empty-line", "From: g@h.ru\r\nX-MRIM-Flags: 00000008", "g@h.ru", "", "", 8},
      {"html-only", "Content-Type: text/html\r\n\r\n<p>hi</p>", "", "", "", 0},
      {"multipart-without-boundary", "Content-Type: multipart/alternative\r\n\r\n--x\r\n\r\ntext\r\n--x--", "", "", "",
       0},
      {"multipart-nested-too-deep",
       "Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
       "--b\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n--c\r\nContent-Type: multipart/mixed; boundary=d\r\n"
       "\r\n--d\r\n\r\ndeep\r\n--d--\r\n--c--\r\n--b--\r\n--a--\r\n",
       "", "", "", 0},
  };
  for (const Case& c : cases) expectDecoded(c);
}

// Mend: quoted-printable bodies are decoded, comments in header parameters are ignored, and two- or
// three-digit years are read as RFC 2822 says instead of as years 0-999.
TEST(OfflineMessage, ReadsTheFormsMailSystemsWrite) {
  // In the first case an = at a line end joins the lines, the two spaces before the real line
  // break are dropped, and =3D becomes =. Sequences that aren't two hex digits, such as =ZZ and
  // the final =D, stay as written. Years 00 to 49 fall in the 2000s, 50 to 99 in the 1900s, and
  // three digits add 1900, so 099 is 1999.
  const Case cases[] = {
      {"quoted-printable-utf8-soft-breaks-padding",
       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: Quoted-Printable\r\n\r\n"
       "=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82 =\r\n=d0=bc=d0=b8=d1=80  \r\n1+1=3D2, =ZZ stays, so does =\n=D",
       "", "Привет мир\r\n1+1=2, =ZZ stays, so does =D", "", 0},
      {"quoted-printable-cp1251-comment-after-the-encoding",
       "Content-Type: text/plain; charset=windows-1251\r\nContent-Transfer-Encoding: quoted-printable (qp)\r\n\r\n"
       "=C5=EB=EA=E0",
       "", "Елка", "", 0},
      {"comments-in-parameters",
       "Content-Type: text/plain (plain (nested) text); charset=utf-8 (Unicode)\r\n\r\nПривет", "", "Привет", "", 0},
      {"comment-characters-inside-quotes-are-kept",
       "Content-Type: multipart/mixed; boundary=\"(a)\" (the boundary)\r\n\r\n--(a)\r\n"
       "Content-Type: text/plain; charset=\"utf-8\"(x\\)y)\r\n\r\nда\r\n--(a)--\r\n",
       "", "да", "", 0},
      {"two-digit-year-00-49", "Date: Tue, 22 Dec 26 07:37:24 GMT\r\n\r\nx", "", "x", "2026-12-22T07:37:24Z", 0},
      {"two-digit-year-49", "Date: 01 Jan 49 00:00:00 +0000\r\n\r\nx", "", "x", "2049-01-01T00:00:00Z", 0},
      {"two-digit-year-50-99", "Date: 1 Jan 50 12:00:00 +0100\r\n\r\nx", "", "x", "1950-01-01T11:00:00Z", 0},
      {"three-digit-year-comment-folded", "Date: Wed, 22 Dec\r\n 099 (ninety-nine) 07:37:24 GMT\r\n\r\nx", "", "x",
       "1999-12-22T07:37:24Z", 0},
  };
  for (const Case& c : cases) expectDecoded(c);
}

TEST(OfflineMessage, TheUidlIsKeptAsOpaqueBytesWhateverFollows) {
  // Zero bytes and bytes above 0x7F would show up any handling of the id as a C string or as
  // signed numbers.
  const std::array<uint8_t, 8> uidl{0xFF, 0x00, 0x80, 0x7F, 0x01, 0xFE, 0x00, 0xAA};
  // The UIDL fills indexes 0 to 7, so index 8 is the lowest byte of the length.
  std::vector<uint8_t> bad = payload(kExample, uidl);
  bad[8] = 0xFF;  // the LPS now claims far more than there is
  // Intact, with an overstated length, and ending right after the UIDL: the id must survive in all
  // three.
  const std::vector<std::vector<uint8_t>> payloads = {payload(kExample, uidl), bad,
                                                      std::vector<uint8_t>(uidl.begin(), uidl.end())};
  for (const auto& p : payloads) {
    const TOfflineMessage m = DecodeOfflineMessage(p);
    EXPECT_TRUE(m.HasUIDL);
    EXPECT_EQ(m.UIDL, uidl);
  }
  // A length that runs past the data yields no text at all, not the part that did arrive.
  EXPECT_TRUE(DecodeOfflineMessage(bad).Text.empty());
  // Seven bytes are one short of a UIDL, so none is reported.
  EXPECT_FALSE(DecodeOfflineMessage(std::vector<uint8_t>(7, 1)).HasUIDL);
}

}  // namespace
