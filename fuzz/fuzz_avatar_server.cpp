// Fuzz target: the avatar web server's request handling. The input is what a client sends. Beyond
// crashes it checks that every reply is one well-formed HTTP response whose Content-Length is its
// body, that a picture is served only for a name the lookup knows and is served whole, and that the
// file a request maps to is always one built from the account list, never from the request.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/localserver/avatar_request.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

const std::string kPicture = "\xFF\xD8 a picture \xFF\xD9";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return -1;
  const std::string request(reinterpret_cast<const char*>(data), size);
  const localserver::RequestHead state = localserver::checkRequestHead(request);
  if (state == localserver::RequestHead::Incomplete) {
    if (request.size() > localserver::kMaxRequestHead) Fail("an endless head is still waited for");
    return 0;
  }
  bool served = false;
  const std::string reply = localserver::avatarReply(
      request, state,
      [&](const std::string& domain, const std::string& user) -> std::optional<std::string> {
        if (domain != "kestrix.t" || user != "alice") return std::nullopt;
        served = true;
        return kPicture;
      },
      1024);

  static const char* const kStatus[] = {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 400 ", "HTTP/1.1 404 ", "HTTP/1.1 405 ",
                                        "HTTP/1.1 431 "};
  bool known = false;
  for (const char* s : kStatus) known = known || reply.rfind(s, 0) == 0;
  if (!known) Fail("a reply with an unexpected status line");
  const size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) Fail("a reply without the end of its head");
  const std::string head = reply.substr(0, end + 2);
  const std::string body = reply.substr(end + 4);
  const size_t length = head.find("\r\nContent-Length: ");
  if (length == std::string::npos || head.find("\r\nContent-Length: ", length + 1) != std::string::npos)
    Fail("a reply without exactly one Content-Length");
  const unsigned long announced = std::strtoul(head.c_str() + length + 18, nullptr, 10);
  std::istringstream firstLine(request.substr(0, request.find_first_of("\r\n")));
  std::string method;
  firstLine >> method;
  const bool isHead = method == "HEAD" && state == localserver::RequestHead::Complete;
  if (!isHead && announced != body.size()) Fail("Content-Length is not the body's length");
  if (isHead && !body.empty()) Fail("a HEAD request got a body");
  const bool ok = reply.rfind("HTTP/1.1 200", 0) == 0;
  if (ok != served) Fail("a picture was served without the lookup, or looked up and not served");
  if (ok && !isHead && body != kPicture) Fail("the picture was not served whole");

  // The path for any names at all comes from the account list.
  const size_t cut = request.find('\0');
  const std::string domain = request.substr(0, cut);
  const std::string user = cut == std::string::npos ? std::string() : request.substr(cut + 1);
  const std::vector<std::string> mails = {"alice@kestrix.test", "bob@kestrix.test", "carol@x.org", "not an address"};
  const std::string path = localserver::avatarPath(mails, "/avatars", domain, user);
  if (!path.empty()) {
    bool fromList = false;
    for (size_t i = 0; i + 1 < mails.size(); ++i) fromList = fromList || path == "/avatars/" + mails[i] + ".jpg";
    if (!fromList) Fail("an avatar path that is not built from the account list");
  }
  return 0;
}
