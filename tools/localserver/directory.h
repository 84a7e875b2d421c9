// The service's accounts: each with a password, a nick, groups, a contact list and an unread-mail
// count. Loaded from an accounts file (UTF-8, stored here as code page 1251 wire text) or built in
// for --demo. Addresses are compared without regard to ASCII case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace localserver {

struct ContactEntry {
  std::string mail;  // empty: removed during this session; its place keeps the others' numbers
  std::string nick;  // wire text
  uint32_t group = 0;
  uint32_t flags = 0;  // contact flags (visibility)
  bool authorized = true;
};

struct Account {
  std::string mail;
  std::string password;
  std::string nick;  // wire text
  // Wire text; a contact's group is an index here. An empty name is a group removed during this
  // session, whose place keeps the others' indexes until the next sign-in.
  std::vector<std::string> groups;
  std::vector<ContactEntry> contacts;
  uint32_t unreadMails = 0;

  ContactEntry* findContact(const std::string& mail);
  uint32_t groupIndex(const std::string& name);  // adds the group when missing
  size_t liveGroups() const;
  // The first group that was not removed; a new "Контакты" when there is none.
  uint32_t defaultGroup();
  // Drops the places of removed groups and contacts, renumbering the rest in their order.
  void compact();
};

// A status title and description in UTF-8.
struct StatusNote {
  std::string title;
  std::string description;
};

struct Directory {
  std::vector<Account> accounts;
  // Folded address -> the status texts shown to 1.14 and later contacts while the account's own
  // client sets none.
  std::unordered_map<std::string, StatusNote> statusNotes;

  Account* find(const std::string& mail);
  const Account* find(const std::string& mail) const;

 private:
  // Folded address -> position in `accounts`; rebuilt whenever accounts were added.
  mutable std::unordered_map<std::string, size_t> m_index;
  mutable size_t m_indexed = 0;
};

// Lower-cases ASCII letters, for comparing addresses.
std::string foldMail(const std::string& mail);
bool sameMail(const std::string& a, const std::string& b);
// A plain address: letters, digits and ._%+- around exactly one '@'; nothing that could act as a path.
bool isPlainMail(const std::string& mail);

// The account whose avatar a request for /DOMAIN/USER/_mrimavatar names: the client takes USER as
// the text before the first '@' and DOMAIN as the rest less the address's last three characters.
void avatarParts(const std::string& mail, std::string& user, std::string& domain);

// Reads an accounts file. On failure returns nothing and sets `error` (never quoting a password).
std::optional<Directory> loadAccountsFile(const std::string& path, std::string& error);
// Parses accounts-file text; `origin` names it in error messages.
std::optional<Directory> parseAccounts(const std::string& text, const std::string& origin, std::string& error);

// Ready-made accounts for trying the program: three users who list each other.
Directory demoDirectory();
inline constexpr const char* kDemoPassword = "demo";

}  // namespace localserver
