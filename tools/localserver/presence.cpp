// Server: presence. Who lists whom is kept as a reverse index, so a status change costs what its
// watchers cost, not what everyone online costs. A session that changes its status faster than its
// allowance has its changes merged: the latest one is announced when the allowance comes back.
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "protocol/packet.h"
#include "tools/localserver/server.h"

using namespace pworks;

namespace localserver {

void Server::IndexWatchers() {
  watchers_.clear();
  for (const Account& a : config_.directory.accounts)
    for (const ContactEntry& c : a.contacts)
      if (c.authorized && !c.mail.empty()) Watch(a.mail, c.mail);
}

void Server::Watch(const std::string& owner, const std::string& contact) {
  watchers_[FoldMail(contact)][FoldMail(owner)] = contact;
}

void Server::Unwatch(const std::string& owner, const std::string& contact) {
  auto it = watchers_.find(FoldMail(contact));
  if (it == watchers_.end()) return;
  it->second.erase(FoldMail(owner));
  if (it->second.empty()) watchers_.erase(it);
}

uint32_t Server::VisibleStatus(const std::string& mail) {
  if (IsEcho(mail)) return mrim::STATUS_ONLINE;
  Session* s = OnlineSession(mail);
  if (!s) return mrim::STATUS_OFFLINE;
  const uint32_t status = s->announced;
  return (status & mrim::STATUS_FLAG_INVISIBLE) ? mrim::STATUS_OFFLINE : status;
}

void Server::BroadcastStatus(const std::string& mail, uint32_t status) {
  auto it = watchers_.find(FoldMail(mail));
  if (it == watchers_.end()) return;
  // Copied: a send that cuts a watcher off may change the index on the way.
  const std::vector<std::pair<std::string, std::string>> watchers(it->second.begin(), it->second.end());
  for (const auto& [owner, spelling] : watchers) {
    if (SameMail(owner, mail)) continue;
    Session* w = OnlineSession(owner);
    if (!w) continue;
    SendUserStatus(*w, spelling, status);
  }
}

void Server::SendUserStatus(Session& to, const std::string& mail, uint32_t status) {
  protocol::UserStatus packet;
  packet.status = status;
  packet.email = mail;
  SendTo(to, protocol::Build(packet));
}

void Server::StatusChanged(Session& s) {
  const int64_t now = loop_.Now();
  if (config_.statusRefillMs > 0) {
    const int64_t earned = (now - s.statusRefilledAt) / config_.statusRefillMs;
    if (earned > 0) {
      s.statusTokens = static_cast<int>(std::min<int64_t>(config_.statusBurst, s.statusTokens + earned));
      s.statusRefilledAt += earned * config_.statusRefillMs;
    }
    if (s.statusTokens >= config_.statusBurst) s.statusRefilledAt = now;
  }
  if (s.announceScheduled) return;  // the latest status goes out with the announcement already due
  if (s.statusTokens > 0 || config_.statusRefillMs <= 0) {
    if (config_.statusRefillMs > 0) --s.statusTokens;
    Announce(s.id);
    return;
  }
  s.announceScheduled = true;
  const int64_t wait = s.statusRefilledAt + config_.statusRefillMs - now;
  const uint64_t id = s.id;
  loop_.AddTimer(static_cast<int>(std::max<int64_t>(wait, 0)), [this, id] {
    Session* late = FindSession(id);
    if (!late) return;
    late->announceScheduled = false;
    StatusChanged(*late);
  });
}

void Server::Announce(uint64_t sessionId) {
  Session* s = FindSession(sessionId);
  if (!s || !s->loggedIn || s->status == s->announced) return;
  s->announced = s->status;
  BroadcastStatus(s->mail, VisibleStatus(s->mail));
}

}  // namespace localserver
