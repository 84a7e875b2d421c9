// The service's state file: every account's groups and contacts and every stored message, so that
// they outlive a restart. Written whole to a temporary file beside it, synced, then renamed over it;
// read whole at start and refused, never half-taken, when it is damaged (its SHA-256 does not match,
// or a field runs past the end).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/localserver/directory.h"

namespace localserver {

// A message kept for its recipient's next sign-in.
struct StoredMessage {
  uint64_t uidl = 0;
  uint32_t messageId = 0;  // the id it was first sent to a session with; 0: not sent yet
  int64_t sentAt = 0;      // seconds since the epoch
  std::string from;
  uint32_t flags = 0;
  std::string text;  // as its sender gave it: UTF-16LE when `wide`, code page 1251 otherwise
  std::string rtf;
  bool wide = false;
};

struct ServiceState {
  struct Lists {
    std::string mail;
    uint32_t unreadMails = 0;
    std::vector<std::string> groups;
    std::vector<ContactEntry> contacts;
  };
  struct Box {
    std::string mail;
    std::vector<StoredMessage> messages;
  };
  uint64_t nextUidl = 1;
  uint32_t nextMessageId = 1;
  std::vector<Lists> accounts;
  std::vector<Box> boxes;
};

std::string encodeState(const ServiceState& state);
// Nothing, with `error` set, unless `bytes` is a whole, undamaged state.
std::optional<ServiceState> decodeState(const std::string& bytes, std::string& error);

// An absent file is an empty state; an unreadable or damaged one is an error naming the file.
std::optional<ServiceState> readStateFile(const std::string& path, std::string& error);
// Temporary file, fsync, rename, fsync of the folder: the file is either the old state or the new.
bool writeStateFile(const std::string& path, const ServiceState& state, std::string& error);

}  // namespace localserver
