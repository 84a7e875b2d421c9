// The avatar web server's request handling as pure functions over bytes: when a request head is
// complete, the whole reply to it, and which file (from the account list only) a picture comes from.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace localserver {

inline constexpr size_t kMaxRequestHead = 8 * 1024;

enum class RequestHead { Incomplete, Complete, TooLarge };

// Whether `received` (the bytes of a connection so far) holds a whole request head.
RequestHead checkRequestHead(const std::string& received);

// The picture for /DOMAIN/USER/_mrimavatar (names percent-decoded), or nothing.
using PictureLookup = std::function<std::optional<std::string>(const std::string& domain, const std::string& user)>;

// The whole reply (status line, headers, body) to a complete head, or to one that was too large.
// Only GET and HEAD of /DOMAIN/USER/_mrimavatar are served; pictures over maxBytes are not found.
std::string avatarReply(const std::string& received, RequestHead state, const PictureLookup& picture, size_t maxBytes);

// dir + "/" + mail + ".jpg" for the account among `mails` whose avatar address the request names
// (compared without regard to ASCII case); empty when none does. Built from the account list only.
std::string avatarPath(const std::vector<std::string>& mails, const std::string& dir, const std::string& domain,
                       const std::string& user);

}  // namespace localserver
