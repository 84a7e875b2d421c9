#include "protocol/offline_message.h"

#include <QByteArray>
#include <QStringDecoder>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/cp1251.h"
#include "protocol/pworks.h"
#include "protocol/text_codec.h"

namespace protocol {
namespace {

// Header fields kept per header block; a message has a handful, the rest are ignored.
constexpr size_t kMaxFields = 64;
// Parts looked at in one multipart body, and how deep multiparts may nest.
constexpr size_t kMaxParts = 32;
constexpr int kMaxDepth = 3;
// Longest date text handed to the date parser.
constexpr size_t kMaxDateText = 128;

using Fields = std::vector<std::pair<std::string, std::string>>;  // lower-case name, unfolded value

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

struct Entity {
  Fields fields;
  std::string_view body;
};

// Splits header lines (CRLF or bare LF, folded lines joined) from the body after the first empty
// line. Without an empty line everything is header and the body is empty.
Entity splitEntity(std::string_view text) {
  Entity entity;
  size_t at = 0;
  while (at < text.size()) {
    const size_t newline = text.find('\n', at);
    const size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = newline == std::string_view::npos ? text.size() : newline + 1;
    if (line.empty()) {
      entity.body = text.substr(at);
      return entity;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (!entity.fields.empty() && entity.fields.size() <= kMaxFields) {
        entity.fields.back().second += ' ';
        entity.fields.back().second += trim(line);
      }
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || entity.fields.size() >= kMaxFields) continue;
    entity.fields.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return entity;
}

// RFC 822 comments ("(Unicode)") removed outside quoted strings; they may nest and hold a quoted
// pair ("\\)"). The quotes themselves stay for the parameter reader.
std::string withoutComments(std::string_view value) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && (quoted || depth > 0)) {
      if (depth == 0) {
        out += c;
        if (i + 1 < value.size()) out += value[i + 1];
      }
      ++i;
    } else if (depth == 0 && c == '"') {
      quoted = !quoted;
      out += c;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

std::optional<std::string_view> field(const Fields& fields, std::string_view name) {
  for (const auto& [key, value] : fields)
    if (key == name) return std::string_view(value);
  return std::nullopt;
}

// "text/plain; charset=UTF-16LE" -> the media type and its parameters (names lower-case).
struct ContentType {
  std::string type = "text/plain";
  std::string charset;
  std::string boundary;
};

ContentType contentType(const Fields& fields) {
  ContentType ct;
  const auto value = field(fields, "content-type");
  if (!value) return ct;
  // Parameters are separated by ';'; a quoted value may hold one.
  std::vector<std::string> pieces(1);
  bool quoted = false;
  for (const char c : withoutComments(*value)) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  if (const std::string type = lower(trim(pieces.front())); !type.empty()) ct.type = type;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name = lower(trim(piece.substr(0, eq)));
    const std::string_view parameter = trim(piece.substr(eq + 1));
    if (name == "charset")
      ct.charset = lower(parameter);
    else if (name == "boundary")
      ct.boundary = std::string(parameter);
  }
  return ct;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// RFC 2045 quoted-printable: "=XX" is one byte, "=" at a line's end joins it to the next, blanks at
// a line's end are padding. Anything else malformed stays as written.
QByteArray quotedPrintableDecoded(std::string_view body) {
  QByteArray out;
  out.reserve(static_cast<qsizetype>(body.size()));
  size_t at = 0;
  while (at < body.size()) {
    const size_t newline = body.find('\n', at);
    const bool lastLine = newline == std::string_view::npos;
    std::string_view line = body.substr(at, (lastLine ? body.size() : newline) - at);
    at = lastLine ? body.size() : newline + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    bool soft = false;
    if (!line.empty() && line.back() == '=') {
      soft = true;
      line.remove_suffix(1);
    }
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '=' && i + 2 < line.size()) {
        const int high = hexDigit(line[i + 1]);
        const int low = hexDigit(line[i + 2]);
        if (high >= 0 && low >= 0) {
          out += static_cast<char>(high * 16 + low);
          i += 2;
          continue;
        }
      }
      out += line[i];
    }
    if (!soft && !lastLine) out += "\r\n";
  }
  return out;
}

QByteArray transferDecoded(const Fields& fields, std::string_view body) {
  const auto encoding = field(fields, "content-transfer-encoding");
  const std::string name = encoding ? lower(trim(withoutComments(*encoding))) : std::string();
  if (name == "quoted-printable") return quotedPrintableDecoded(body);
  const QByteArray bytes(body.data(), static_cast<qsizetype>(body.size()));
  if (name == "base64") return QByteArray::fromBase64(bytes);
  return bytes;  // 8bit, 7bit, binary or absent: the bytes as they are
}

// The text in code page 1251 ('?' for what it lacks) and in UTF-8, each decoded from the bytes.
struct PlainText {
  std::string codePage;
  std::string utf8;
};

PlainText decodeText(const QByteArray& bytes, const std::string& charset) {
  const std::string raw(bytes.constData(), static_cast<size_t>(bytes.size()));
  // Absent: the wire's own code page, like every other text of the protocol.
  if (charset.empty() || charset == "windows-1251" || charset == "cp1251" || charset == "x-cp1251")
    return {raw, cp1251ToUtf8(raw)};
  if (charset == "utf-16le") return {toWire(QString::fromStdString(utf16leToUtf8(raw))), utf16leToUtf8(raw)};
  QStringDecoder decoder;
  if (charset == "utf-8")
    decoder = QStringDecoder(QStringConverter::Utf8);
  else
    decoder = QStringDecoder(charset.c_str());
  if (!decoder.isValid()) return {raw, cp1251ToUtf8(raw)};
  const QString text = decoder(bytes);
  return {toWire(text), text.toStdString()};
}

std::vector<std::string_view> multipartParts(std::string_view body, const std::string& boundary) {
  std::vector<std::string_view> parts;
  if (boundary.empty()) return parts;
  const std::string delimiter = "--" + boundary;
  // A delimiter counts only at the start of a line.
  const auto find = [&](size_t from) {
    for (size_t at = body.find(delimiter, from); at != std::string_view::npos; at = body.find(delimiter, at + 1))
      if (at == 0 || body[at - 1] == '\n') return at;
    return std::string_view::npos;
  };
  size_t at = find(0);
  while (at != std::string_view::npos && parts.size() < kMaxParts) {
    const size_t after = at + delimiter.size();
    if (body.substr(after, 2) == "--") break;  // the closing delimiter
    const size_t lineEnd = body.find('\n', after);
    if (lineEnd == std::string_view::npos) break;
    const size_t start = lineEnd + 1;
    const size_t next = find(start);
    size_t end = next == std::string_view::npos ? body.size() : next;
    // The line break before a delimiter belongs to the delimiter.
    if (next != std::string_view::npos) {
      if (end > start && body[end - 1] == '\n') --end;
      if (end > start && body[end - 1] == '\r') --end;
    }
    parts.push_back(body.substr(start, end - start));
    at = next;
  }
  return parts;
}

std::optional<PlainText> plainText(const Entity& entity, int depth) {
  const ContentType ct = contentType(entity.fields);
  if (ct.type == "text/plain") return decodeText(transferDecoded(entity.fields, entity.body), ct.charset);
  if (ct.type.starts_with("multipart/") && depth < kMaxDepth) {
    for (const std::string_view part : multipartParts(entity.body, ct.boundary))
      if (auto text = plainText(splitEntity(part), depth + 1)) return text;
  }
  return std::nullopt;
}

// The obsolete years of RFC 2822 written out: two digits 00-49 are 20xx and 50-99 are 19xx, three
// digits are counted from 1900. The year is the token after the month's name.
std::string fourDigitYear(std::string_view date) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  std::vector<std::string_view> tokens;
  for (size_t at = 0; at < date.size();) {
    const size_t end = std::min(date.find_first_of(" \t", at), date.size());
    if (end > at) tokens.push_back(date.substr(at, end - at));
    at = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string token(tokens[i]);
    const bool afterMonth = i > 0 && std::any_of(std::begin(kMonths), std::end(kMonths),
                                                 [&](const char* month) { return lower(tokens[i - 1]) == month; });
    const bool digits = std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (afterMonth && digits && (token.size() == 2 || token.size() == 3)) {
      const int year = std::stoi(token);
      token = std::to_string(token.size() == 3 ? 1900 + year : year < 50 ? 2000 + year : 1900 + year);
    }
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

// Qt reads numeric zones only; the obsolete names of RFC 2822 stand for fixed offsets, and any other
// name for an unknown one, read as UTC.
QDateTime sendingTime(std::string_view value) {
  std::string text;
  int comment = 0;
  for (const char c : value.substr(0, kMaxDateText)) {
    if (c == '(')
      ++comment;
    else if (c == ')' && comment > 0)
      --comment;
    else if (comment == 0)
      text += c;
  }
  std::string_view trimmed = trim(text);
  const size_t space = trimmed.rfind(' ');
  if (space != std::string_view::npos) {
    const std::string zone = lower(trimmed.substr(space + 1));
    if (!zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      static const std::pair<const char*, const char*> kZones[] = {
          {"ut", "+0000"},  {"gmt", "+0000"}, {"est", "-0500"}, {"edt", "-0400"}, {"cst", "-0600"},
          {"cdt", "-0500"}, {"mst", "-0700"}, {"mdt", "-0600"}, {"pst", "-0800"}, {"pdt", "-0700"}};
      const char* offset = "+0000";
      for (const auto& [name, numeric] : kZones)
        if (zone == name) offset = numeric;
      text = std::string(trimmed.substr(0, space + 1)) + offset;
      trimmed = text;
    }
  }
  const std::string withYear = fourDigitYear(trimmed);
  const QDateTime date = QDateTime::fromString(
      QString::fromLatin1(withYear.data(), static_cast<qsizetype>(withYear.size())), Qt::RFC2822Date);
  return date.isValid() ? date.toUTC() : QDateTime();
}

uint32_t mrimFlags(std::string_view value) {
  const std::string_view digits = trim(value);
  uint32_t flags = 0;
  if (digits.empty() || digits.size() > 8) return 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), flags, 16);
  return error == std::errc() && end == digits.data() + digits.size() ? flags : 0;
}

std::string address(std::string_view value) {
  const size_t open = value.rfind('<');
  const size_t close = value.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close)
    return std::string(trim(value.substr(open + 1, close - open - 1)));
  return std::string(trim(value));
}

}  // namespace

TOfflineMessage DecodeOfflineMessage(std::span<const uint8_t> payload) {
  TOfflineMessage message;
  if (payload.size() < message.UIDL.size()) return message;
  std::memcpy(message.UIDL.data(), payload.data(), message.UIDL.size());
  message.HasUIDL = true;
  // The LPS: a length that does not fit reads as an empty message, as for every LPS.
  const std::span<const uint8_t> rest = payload.subspan(message.UIDL.size());
  if (rest.size() < 4) return message;
  const uint32_t length = pworks::LoadUL(rest.data());
  if (length > rest.size() - 4) return message;
  const std::string_view text(reinterpret_cast<const char*>(rest.data() + 4), length);

  const Entity entity = splitEntity(text);
  if (const auto from = field(entity.fields, "from")) message.From = address(*from);
  if (const auto date = field(entity.fields, "date")) message.Date = sendingTime(*date);
  if (const auto flags = field(entity.fields, "x-mrim-flags")) message.Flags = mrimFlags(*flags);
  if (auto plain = plainText(entity, 0)) {
    message.Text = std::move(plain->codePage);
    message.Utf8Text = std::move(plain->utf8);
  }
  return message;
}

}  // namespace protocol
