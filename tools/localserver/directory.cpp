/*
 * Holds the accounts with their contacts and groups in memory and builds them from a tab-separated
 * text. loadAccountsFile and demoDirectory both feed parseAccounts, which checks each record and
 * converts names to wire text. An emptied group name or contact address marks a removed entry
 * whose place is still taken; lookups pass over such gaps until compact closes them. Addresses are
 * compared by ASCII case folding throughout, and Directory::find keeps an index keyed by the
 * folded form.
 */
#include "tools/localserver/directory.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/localserver/wire_text.h"

namespace localserver {

// Folds A-Z only, whatever the locale. The result serves as a map key, so lookups in such maps
// have to fold the same way.
std::string foldMail(const std::string& mail) {
  std::string folded = mail;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// Gives the same verdict as comparing two foldMail results, without building the copies.
bool sameMail(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Wants exactly one '@' with something on both sides, at most 254 characters from a short ASCII
// set, no leading dot and no "..". The set has no slash, space or tab, which avatarPath relies on
// when it makes a file name from the address. A dot in the domain is not required.
bool isPlainMail(const std::string& mail) {
  const size_t at = mail.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= mail.size() || mail.find('@', at + 1) != std::string::npos)
    return false;
  if (mail.size() > 254 || mail.front() == '.') return false;
  for (char c : mail) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '%' || c == '+' || c == '-' || c == '@';
    if (!ok) return false;
  }
  return mail.find("..") == std::string::npos;
}

void avatarParts(const std::string& mail, std::string& user, std::string& domain) {
  const size_t at = mail.find('@');
  if (at == std::string::npos) return;
  user = mail.substr(0, at);
  const long take = static_cast<long>(mail.size()) - static_cast<long>(at) - 1 - 3;
  domain = take > 0 ? mail.substr(at + 1, static_cast<size_t>(take)) : std::string();
}

ContactEntry* Account::findContact(const std::string& other) {
  // Removed contacts have an empty address, so an empty search would match one of them.
  if (other.empty()) return nullptr;
  for (ContactEntry& c : contacts)
    if (sameMail(c.mail, other)) return &c;
  return nullptr;
}

// Finds the group by name or appends it. A gap is never refilled here, so existing indexes stay
// valid.
uint32_t Account::groupIndex(const std::string& name) {
  for (size_t i = 0; i < groups.size(); ++i)
    if (!groups[i].empty() && groups[i] == name) return static_cast<uint32_t>(i);
  groups.push_back(name);
  return static_cast<uint32_t>(groups.size() - 1);
}

size_t Account::liveGroups() const {
  size_t live = 0;
  for (const std::string& g : groups) live += g.empty() ? 0 : 1;
  return live;
}

uint32_t Account::defaultGroup() {
  for (size_t i = 0; i < groups.size(); ++i)
    if (!groups[i].empty()) return static_cast<uint32_t>(i);
  return groupIndex(wireText("Контакты"));
}

// Closes the gaps and renumbers: groups {"A", "", "B"} map to {0, gone, 1}, so a contact in group
// 2 moves to 1. Contacts shift too, so numbers already given to a client no longer fit;
// sendContactList therefore runs this before it builds the list.
void Account::compact() {
  constexpr uint32_t kGone = 0xFFFFFFFF;
  std::vector<uint32_t> renumbered(groups.size(), kGone);
  std::vector<std::string> kept;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].empty()) continue;
    renumbered[i] = static_cast<uint32_t>(kept.size());
    kept.push_back(groups[i]);
  }
  groups = std::move(kept);
  // Removed contacts go first, so that none of them brings the fallback group into being below.
  std::erase_if(contacts, [](const ContactEntry& c) { return c.mail.empty(); });
  for (ContactEntry& c : contacts) {
    c.group = c.group < renumbered.size() ? renumbered[c.group] : kGone;
    if (c.group == kGone) c.group = groupIndex(wireText("Контакты"));
  }
}

// Indexes only the accounts appended since the last call, then checks the hit against the
// account's present address, so an outdated entry yields null. The pointer leads into accounts and
// should not be held across an append.
Account* Directory::find(const std::string& mail) {
  // Accounts are only ever appended; anything else starts the index afresh.
  if (m_indexed > accounts.size() || m_index.size() > accounts.size()) {
    m_index.clear();
    m_indexed = 0;
  }
  for (; m_indexed < accounts.size(); ++m_indexed) m_index.emplace(foldMail(accounts[m_indexed].mail), m_indexed);
  auto it = m_index.find(foldMail(mail));
  if (it == m_index.end() || it->second >= accounts.size() || !sameMail(accounts[it->second].mail, mail))
    return nullptr;
  return &accounts[it->second];
}

// Even a const lookup may extend the index, so it counts as a write when threads share a
// Directory.
const Account* Directory::find(const std::string& mail) const { return const_cast<Directory*>(this)->find(mail); }

namespace {

// Keeps empty fields, so n tabs give n + 1 fields and f[0] exists for any line.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

}  // namespace

// Works in two passes: accounts are added as they are read, contacts wait until the end, so a
// contact line may come before its owner's account line. The first bad record ends the parse with
// origin and line number in error.
std::optional<Directory> parseAccounts(const std::string& text, const std::string& origin, std::string& error) {
  Directory dir;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  struct PendingContact {
    int line;
    std::vector<std::string> fields;
  };
  std::vector<PendingContact> contacts;
  auto fail = [&](int at, const std::string& what) {
    error = origin + ":" + std::to_string(at) + ": " + what;
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = splitTabs(line);
    if (f[0] == "account") {
      if (f.size() < 4 || f.size() > 5)
        return fail(number, "expected: account<TAB>mail<TAB>password<TAB>nick[<TAB>unread]");
      if (!isPlainMail(f[1])) return fail(number, "not a plain e-mail address: " + f[1]);
      if (f[2].empty()) return fail(number, "empty password");
      if (dir.find(f[1])) return fail(number, "account listed twice: " + f[1]);
      Account a;
      a.mail = f[1];
      // Clients send the password in code page 1251, like every text; one that the code page cannot
      // hold could never be typed to match.
      a.password = wireText(f[2]);
      // Converting there and back shows whether anything was lost on the way to code page 1251.
      if (utf8Text(a.password) != f[2]) return fail(number, "the password has characters outside code page 1251");
      a.nick = wireText(f[3]);
      if (f.size() == 5) {
        try {
          a.unreadMails = static_cast<uint32_t>(std::stoul(f[4]));
        } catch (const std::exception&) {
          return fail(number, "unread count is not a number");
        }
      }
      dir.accounts.push_back(std::move(a));
    } else if (f[0] == "contact") {
      if (f.size() != 5) return fail(number, "expected: contact<TAB>owner<TAB>mail<TAB>group<TAB>nick");
      contacts.push_back({number, std::move(f)});
    } else {
      return fail(number, "unknown record '" + f[0] + "' (expected account or contact)");
    }
  }
  for (const PendingContact& pc : contacts) {
    Account* owner = dir.find(pc.fields[1]);
    if (!owner) return fail(pc.line, "contact for an unknown account: " + pc.fields[1]);
    if (!isPlainMail(pc.fields[2])) return fail(pc.line, "not a plain e-mail address: " + pc.fields[2]);
    // A repeated contact keeps its first entry, and skipping it before groupIndex means its line
    // creates no group.
    if (owner->findContact(pc.fields[2])) continue;
    ContactEntry c;
    c.mail = pc.fields[2];
    c.group = owner->groupIndex(wireText(pc.fields[3]));
    c.nick = wireText(pc.fields[4]);
    owner->contacts.push_back(std::move(c));
  }
  if (dir.accounts.empty()) {
    error = origin + ": no accounts";
    return std::nullopt;
  }
  return dir;
}

std::optional<Directory> loadAccountsFile(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read accounts file " + path;
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return parseAccounts(text.str(), path, error);
}

Directory demoDirectory() {
  const std::string p = kDemoPassword;
  const std::string text = "account\talice@kestrix.test\t" + p +
                           "\tАлиса\t3\n"
                           "account\tbob@kestrix.test\t" +
                           p +
                           "\tБоб\t0\n"
                           "account\tcarol@kestrix.test\t" +
                           p +
                           "\tКэрол\t1\n"
                           "contact\talice@kestrix.test\tbob@kestrix.test\tДрузья\tБоб\n"
                           "contact\talice@kestrix.test\tcarol@kestrix.test\tДрузья\tКэрол\n"
                           "contact\tbob@kestrix.test\talice@kestrix.test\tДрузья\tАлиса\n"
                           "contact\tbob@kestrix.test\tcarol@kestrix.test\tДрузья\tКэрол\n"
                           "contact\tcarol@kestrix.test\talice@kestrix.test\tДрузья\tАлиса\n"
                           "contact\tcarol@kestrix.test\tbob@kestrix.test\tДрузья\tБоб\n";
  std::string error;
  // The text above has to stay valid for parseAccounts, since the result is dereferenced directly.
  Directory demo = *parseAccounts(text, "demo", error);
  static const char* const kStatusTexts[][2] = {
      {"На работе", "до 18:00 ☕"}, {"Дома", "Пишите 🙂"}, {"В отпуске", "Ελλάδα, 海边"}};
  // Pairs notes with accounts by position and stops at the shorter list. The notes are stored as
  // written, without wireText, and contain characters that code page 1251 lacks.
  for (size_t i = 0; i < demo.accounts.size() && i < std::size(kStatusTexts); ++i)
    demo.statusNotes[foldMail(demo.accounts[i].mail)] = {kStatusTexts[i][0], kStatusTexts[i][1]};
  return demo;
}

}  // namespace localserver
