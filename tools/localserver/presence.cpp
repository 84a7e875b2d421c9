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

void Server::indexWatchers() {
  m_watchers.clear();
  for (const Account& a : m_config.directory.accounts)
    for (const ContactEntry& c : a.contacts)
      if (c.authorized && !c.mail.empty()) watch(a.mail, c.mail);
}

void Server::watch(const std::string& owner, const std::string& contact) {
  m_watchers[foldMail(contact)][foldMail(owner)] = contact;
}

void Server::unwatch(const std::string& owner, const std::string& contact) {
  auto it = m_watchers.find(foldMail(contact));
  if (it == m_watchers.end()) return;
  it->second.erase(foldMail(owner));
  if (it->second.empty()) m_watchers.erase(it);
}

uint32_t Server::visibleStatus(const std::string& mail) {
  if (isEcho(mail)) return mrim::STATUS_ONLINE;
  Session* s = onlineSession(mail);
  if (!s) return mrim::STATUS_OFFLINE;
  const uint32_t status = s->announced;
  // Exactly the value clients send for invisible is hidden; any other passes on as it is.
  return status == mrim::STATUS_INVISIBLE_OWN ? mrim::STATUS_OFFLINE : status;
}

protocol::StatusText Server::visibleStatusText(const std::string& mail) {
  if (isEcho(mail)) return {mrim::STATUS_TYPE_ONLINE, {}, {}};
  Session* s = onlineSession(mail);
  if (!s || s->announced == mrim::STATUS_INVISIBLE_OWN) return {};
  return s->announcedText;
}

protocol::UserStatus Server::presence(const std::string& mail, const std::string& spelling, const Session& watcher) {
  protocol::UserStatus presence;
  presence.status = visibleStatus(mail);
  presence.email = spelling;
  if (watcher.version < mrim::PROTO_VERSION_1_14) {
    if (presence.status == mrim::STATUS_OTHER) presence.status = mrim::STATUS_ONLINE;
    return presence;
  }
  if (presence.status == mrim::STATUS_OFFLINE) return presence;
  const protocol::StatusText text = visibleStatusText(mail);
  presence.statusText = {text.type, protocol::utf8ToUtf16le(text.title), protocol::utf8ToUtf16le(text.description)};
  return presence;
}

void Server::broadcastStatus(const std::string& mail) {
  auto it = m_watchers.find(foldMail(mail));
  if (it == m_watchers.end()) return;
  // Copied: a send that cuts a watcher off may change the index on the way.
  const std::vector<std::pair<std::string, std::string>> watchers(it->second.begin(), it->second.end());
  for (const auto& [owner, spelling] : watchers) {
    if (sameMail(owner, mail)) continue;
    Session* w = onlineSession(owner);
    if (!w) continue;
    sendTo(*w, protocol::Build(presence(mail, spelling, *w), 0, w->version));
  }
}

void Server::statusChanged(Session& s) {
  const int64_t now = m_loop.now();
  if (m_config.statusRefillMs > 0) {
    const int64_t earned = (now - s.statusRefilledAt) / m_config.statusRefillMs;
    if (earned > 0) {
      s.statusTokens = static_cast<int>(std::min<int64_t>(m_config.statusBurst, s.statusTokens + earned));
      s.statusRefilledAt += earned * m_config.statusRefillMs;
    }
    if (s.statusTokens >= m_config.statusBurst) s.statusRefilledAt = now;
  }
  if (s.announceScheduled) return;  // the latest status goes out with the announcement already due
  if (s.statusTokens > 0 || m_config.statusRefillMs <= 0) {
    if (m_config.statusRefillMs > 0) --s.statusTokens;
    announce(s.id);
    return;
  }
  s.announceScheduled = true;
  const int64_t wait = s.statusRefilledAt + m_config.statusRefillMs - now;
  const uint64_t id = s.id;
  m_loop.addTimer(static_cast<int>(std::max<int64_t>(wait, 0)), [this, id] {
    Session* late = findSession(id);
    if (!late) return;
    late->announceScheduled = false;
    statusChanged(*late);
  });
}

void Server::announce(uint64_t sessionId) {
  Session* s = findSession(sessionId);
  if (!s || !s->loggedIn) return;
  const protocol::StatusText& text = s->statusText;
  const protocol::StatusText& told = s->announcedText;
  if (s->status == s->announced && text.type == told.type && text.title == told.title &&
      text.description == told.description)
    return;
  s->announced = s->status;
  s->announcedText = s->statusText;
  broadcastStatus(s->mail);
}

}  // namespace localserver
