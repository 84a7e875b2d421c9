/*
 * Turns the raw bytes of one HTTP request into a finished reply and keeps nothing between calls.
 * checkRequestHead judges the bytes so far; once it settles on Complete or TooLarge, that state
 * goes to avatarReply with the same bytes. avatarReply splits and decodes the path, then asks the
 * PictureLookup callback for the JPEG.
 */
#include "tools/localserver/avatar_request.h"

#include <sstream>

#include "platform/str_to_int.h"
#include "tools/localserver/directory.h"

namespace localserver {

namespace {

// Fails on a cut-off or non-hex escape; "%41" becomes 4 * 16 + 1 = 65, 'A'.
bool percentDecode(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int hi = platform::hexDigit(in[i + 1]), lo = platform::hexDigit(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::string head(int code, const char* reason, const char* type, size_t length) {
  std::ostringstream h;
  h << "HTTP/1.1 " << code << ' ' << reason << "\r\nContent-Type: " << type << "\r\nContent-Length: " << length
    << "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
  return h.str();
}

std::string textReply(int code, const char* reason, bool withBody) {
  const std::string body = std::string(reason) + "\n";
  return head(code, reason, "text/plain", body.size()) + (withBody ? body : std::string());
}

}  // namespace

RequestHead checkRequestHead(const std::string& received) {
  size_t end = received.find("\r\n\r\n");
  if (end == std::string::npos) end = received.find("\n\n");
  // The limit counts the bytes before the blank line, so a head of exactly 8192 bytes still
  // passes.
  if (end != std::string::npos) return end <= kMaxRequestHead ? RequestHead::Complete : RequestHead::TooLarge;
  return received.size() > kMaxRequestHead ? RequestHead::TooLarge : RequestHead::Incomplete;
}

std::string avatarReply(const std::string& received, RequestHead state, const PictureLookup& picture, size_t maxBytes) {
  if (state != RequestHead::Complete) return head(431, "Request Header Fields Too Large", "text/plain", 0);
  std::istringstream line(received.substr(0, received.find_first_of("\r\n")));
  std::string method, target, version;
  line >> method >> target >> version;
  if (method != "GET" && method != "HEAD") return textReply(405, "Method Not Allowed", true);
  const bool withBody = method == "GET";
  if (const size_t q = target.find('?'); q != std::string::npos) target.resize(q);
  if (target.size() < 2 || target[0] != '/') return textReply(400, "Bad Request", withBody);
  std::vector<std::string> parts;
  std::istringstream path(target.substr(1));
  std::string part, decoded;
  // Splitting comes before decoding, so an encoded slash (%2F) stays inside its name instead of
  // adding a part. A trailing slash adds no part either, as getline finds nothing after it.
  while (std::getline(path, part, '/')) {
    if (!percentDecode(part, decoded)) return textReply(400, "Bad Request", withBody);
    parts.push_back(decoded);
  }
  std::optional<std::string> jpeg;
  if (parts.size() == 3 && parts[2] == "_mrimavatar") jpeg = picture(parts[0], parts[1]);
  if (!jpeg || jpeg->empty() || jpeg->size() > maxBytes) return textReply(404, "Not Found", withBody);
  return head(200, "OK", "image/jpeg", jpeg->size()) + (withBody ? *jpeg : std::string());
}

std::string avatarPath(const std::vector<std::string>& mails, const std::string& dir, const std::string& domain,
                       const std::string& user) {
  if (dir.empty()) return {};
  for (const std::string& mail : mails) {
    // isPlainMail lets no slash through, so the address stays a single file name below dir.
    if (!isPlainMail(mail)) continue;
    std::string u, d;
    avatarParts(mail, u, d);
    if (foldMail(u) == foldMail(user) && foldMail(d) == foldMail(domain)) return dir + "/" + mail + ".jpg";
  }
  return {};
}

}  // namespace localserver
