// Server: presence. Who lists whom is kept as a reverse index, so a status change costs what its
// watchers cost, not what everyone online costs. A session that changes its status faster than its
// allowance has its changes merged: the latest one is announced when the allowance comes back.
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "protocol/packet.h"
#include "protocol/text_codec.h"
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
  // Exactly the value clients send for invisible is hidden; any other passes on as it is.
  return status == mrim::STATUS_INVISIBLE_OWN ? mrim::STATUS_OFFLINE : status;
}

protocol::StatusText Server::VisibleStatusText(const std::string& mail) {
  if (IsEcho(mail)) return {mrim::STATUS_TYPE_ONLINE, {}, {}};
  Session* s = OnlineSession(mail);
  if (!s || s->announced == mrim::STATUS_INVISIBLE_OWN) return {};
  return s->announcedText;
}

protocol::UserStatus Server::Presence(const std::string& mail, const std::string& spelling, const Session& watcher) {
  protocol::UserStatus presence;
  presence.status = VisibleStatus(mail);
  presence.email = spelling;
  if (watcher.version < mrim::PROTO_VERSION_1_14) {
    if (presence.status == mrim::STATUS_OTHER) presence.status = mrim::STATUS_ONLINE;
    return presence;
  }
  if (presence.status == mrim::STATUS_OFFLINE) return presence;
  const protocol::StatusText text = VisibleStatusText(mail);
  presence.statusText = {text.type, protocol::utf8ToUtf16le(text.title), protocol::utf8ToUtf16le(text.description)};
  return presence;
}

void Server::BroadcastStatus(const std::string& mail) {
  auto it = watchers_.find(FoldMail(mail));
  if (it == watchers_.end()) return;
  // Copied: a send that cuts a watcher off may change the index on the way.
  const std::vector<std::pair<std::string, std::string>> watchers(it->second.begin(), it->second.end());
  for (const auto& [owner, spelling] : watchers) {
    if (SameMail(owner, mail)) continue;
    Session* w = OnlineSession(owner);
    if (!w) continue;
    SendTo(*w, protocol::Build(Presence(mail, spelling, *w), 0, w->version));
  }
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
  if (!s || !s->loggedIn) return;
  const protocol::StatusText& text = s->statusText;
  const protocol::StatusText& told = s->announcedText;
  if (s->status == s->announced && text.type == told.type && text.title == told.title &&
      text.description == told.description)
    return;
  s->announced = s->status;
  s->announcedText = s->statusText;
  BroadcastStatus(s->mail);
}

}  // namespace localserver
