// TKestrix: the contact list, presence changes, authorization, and the contact and group requests
// with the pairing of their answers.
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <vector>

#include "client/destroyed_watch.h"
#include "client/kestrix.h"
#include "client/logging.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"

using namespace pworks;

TStatusClient TKestrix::ToStatusClient(uint32_t Status) {
  if (Status & mrim::STATUS_FLAG_INVISIBLE) return Invisible;
  if (Status & mrim::STATUS_AWAY) return Away;
  if (Status & mrim::STATUS_ONLINE) return OnLine;
  return OffLine;
}

TInvisStateClient TKestrix::ToInvisState(uint32_t Flags) {
  if (Flags & mrim::CONTACT_FLAG_IGNORE) return clIgnore;
  if (Flags & mrim::CONTACT_FLAG_VISIBLE) return clVisible;
  if (Flags & mrim::CONTACT_FLAG_INVISIBLE) return clInvisible;
  return clNormal;
}

void TKestrix::Authorize(const std::string& EMail) {
  if (!Connected()) return;
  SendRequest(protocol::Authorize{EMail});
}

namespace {
int64_t steadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void TKestrix::AwaitListAnswer(TContactManager& list, TItemContact entry) {
  entry.Seq = FSeq;
  entry.Deadline = ListAnswerTimeout > 0 ? steadyNowMs() + ListAnswerTimeout : 0;
  list.Add(std::move(entry));
  if (!FListAnswerTimer->isActive()) ArmListAnswerTimer();
}

void TKestrix::ArmListAnswerTimer() {
  int64_t next = 0;
  for (const TSessionState* session : {FEndedSession.get(), FSession.get()}) {
    if (!session) continue;
    for (const int64_t deadline : {session->FModifyContactList.NextDeadline(), session->FAddContactList.NextDeadline()})
      if (next == 0 || (deadline != 0 && deadline < next)) next = deadline;
  }
  if (next == 0) {
    FListAnswerTimer->stop();
    return;
  }
  FListAnswerTimer->start(static_cast<int>(std::clamp<int64_t>(next - steadyNowMs(), 0, INT32_MAX)));
}

// Every request past its deadline is given up: its error event tells the application that the
// entry is as it was.
void TKestrix::ListAnswersOverdue() {
  const TDestroyedWatch watch(FDestroyed);
  const int64_t now = steadyNowMs();
  for (const std::shared_ptr<TSessionState>& session : {FEndedSession, FSession}) {
    if (!session) continue;
    // A handler's Connect drops the requests of the sessions before it, told or not.
    auto holds = [&] { return session == FSession || session == FEndedSession; };
    TItemContact entry;
    while (holds() && session->FModifyContactList.TakeExpired(now, entry)) {
      qCInfo(lcSession, "no answer to contact request %u", entry.Seq);
      ReportModifyAnswer(entry, client::kReasonNoAnswer);
      if (watch.Destroyed()) return;
    }
    while (holds() && session->FAddContactList.TakeExpired(now, entry)) {
      qCInfo(lcSession, "no answer to add request %u", entry.Seq);
      ReportAddAnswer(entry, client::kReasonNoAnswer, UINT32_MAX);
      if (watch.Destroyed()) return;
    }
  }
  ArmListAnswerTimer();
}

void TKestrix::RemoveContact(const std::string& EMail, const std::string& Nick, Cardinal ContactID, Cardinal GroupID) {
  if (!Connected()) return;
  AwaitListAnswer(FSession->FModifyContactList, {mrim::CONTACT_FLAG_REMOVED, GroupID, EMail, Nick, 0, ContactID});
  SendRequest(protocol::ModifyContact{ContactID, mrim::CONTACT_FLAG_REMOVED, GroupID, EMail,
                                      TextToWire(Nick, WideSession()), std::string()});
}

void TKestrix::ModifyContact(Cardinal ContactID, const std::string& EMail, const std::string& Nick,
                             Cardinal GroupIndex) {
  if (!Connected()) return;
  AwaitListAnswer(FSession->FModifyContactList, {0, GroupIndex, EMail, Nick, 0, ContactID});
  SendRequest(protocol::ModifyContact{ContactID, 0, GroupIndex, EMail, TextToWire(Nick, WideSession()), std::string()});
}

// A group is named in the e-mail field; its own index is the id, and the group field is 0.
void TKestrix::RenameGroup(Cardinal GroupID, const std::string& Name) {
  if (!Connected()) return;
  AwaitListAnswer(FSession->FModifyContactList, {mrim::CONTACT_FLAG_GROUP, 0, Name, std::string(), 0, GroupID});
  SendRequest(protocol::ModifyContact{GroupID, mrim::CONTACT_FLAG_GROUP, 0, TextToWire(Name, WideSession()),
                                      std::string(), std::string()});
}

void TKestrix::RemoveGroup(Cardinal GroupID, const std::string& Name) {
  if (!Connected()) return;
  constexpr uint32_t flags = mrim::CONTACT_FLAG_GROUP | mrim::CONTACT_FLAG_REMOVED;
  AwaitListAnswer(FSession->FModifyContactList, {flags, 0, Name, std::string(), 0, GroupID});
  SendRequest(
      protocol::ModifyContact{GroupID, flags, 0, TextToWire(Name, WideSession()), std::string(), std::string()});
}

// Servers take ADD_CONTACT only in exactly this shape: flags, group, e-mail, nick, a reserved UL 0,
// and the authorization text they hand on verbatim to the person added.
void TKestrix::AddContact(const std::string& EMail, const std::string& Nick, Cardinal GroupIndex,
                          const std::string& AuthText) {
  if (!Connected()) return;
  AwaitListAnswer(FSession->FAddContactList, {0, GroupIndex, EMail, Nick});
  SendRequest(protocol::AddContact{0, GroupIndex, EMail, TextToWire(Nick, WideSession()), 0,
                                   TextToWire(AuthText, WideSession())});
}

void TKestrix::AddGroup(const std::string& Name) {
  if (!Connected()) return;
  AwaitListAnswer(FSession->FAddContactList, {mrim::CONTACT_FLAG_GROUP, 0, Name, std::string()});
  SendRequest(protocol::AddContact{mrim::CONTACT_FLAG_GROUP, 0, TextToWire(Name, WideSession()), std::string(), 0,
                                   std::string()});
}

void TKestrix::HandleUserStatus(const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const protocol::UserStatus presence = protocol::UserStatus::Parse(reader);
  // From 1.14 the type and texts come too: titles and descriptions in UTF-16LE.
  if (h.Version >= mrim::PROTO_VERSION_1_14) {
    const protocol::StatusText& text = presence.statusText;
    RememberXStatus(presence.email,
                    TXStatus{text.type, TextFromWire(text.title, true), TextFromWire(text.description, true)});
  }
  if (OnStatusChange) OnStatusChange(this, presence.email, ContactStatus(presence.status, h.Version));
}

namespace {
// The contact mask of 1.15 and later: after the fixed six fields the phone, the status type,
// title and description, the features and the user agent.
constexpr std::string_view kTypedContactMask = "uussuussssus";

// The string among a contact's extra fields at `index`; empty when absent or a number.
std::string extraText(const protocol::ContactList2::Contact& contact, size_t index) {
  if (index >= contact.extra.size()) return {};
  const auto* text = std::get_if<std::string>(&contact.extra[index]);
  return text ? *text : std::string();
}
}  // namespace

void TKestrix::HandleContactList(const TPacketHeader& h, std::span<const uint8_t> p) {
  using protocol::ContactList2;
  protocol::PacketReader reader(h, p);
  const ContactList2::Head head = ContactList2::ReadHead(reader);
  if (head.status != 0) return;
  // One packet raises many events: after each, a handler may have destroyed the component.
  const TDestroyedCheck destroyed(FDestroyed);
  if (OnStartRequestContactList) OnStartRequestContactList(this);
  if (destroyed.Destroyed()) return;

  // From 1.15 names are UTF-16LE, and a mask that starts as the servers' announces the status type
  // and texts after the phone.
  const bool wide = h.Version >= mrim::PROTO_VERSION_1_15;
  const bool typed = wide && head.contactMask.starts_with(kTypedContactMask);
  // Entries are read one at a time while a field of one can start; an entry cut short by the end of
  // the payload is still reported, with what could be read.
  for (uint32_t i = 0; const auto group = ContactList2::ReadGroup(reader, head, i); ++i) {
    if (OnContactGroup) OnContactGroup(this, i, TextFromWire(group->name, wide));
    if (destroyed.Destroyed()) return;
  }
  for (uint32_t index = mrim::CONTACT_INDEX_BASE; const auto contact = ContactList2::ReadContact(reader, head);
       ++index) {
    if (typed)
      RememberXStatus(contact->email, TXStatus{extraText(*contact, 1), TextFromWire(extraText(*contact, 2), true),
                                               TextFromWire(extraText(*contact, 3), true)});
    FSession->FContactIndex = index;
    FSession->FContactServerFlags = contact->serverFlags;
    if (OnContact)
      OnContact(this, contact->group, contact->email, TextFromWire(contact->nick, wide),
                ContactStatus(contact->status, h.Version), ToInvisState(contact->flags));
    if (destroyed.Destroyed()) return;
    FSession->FContactIndex = 0;
    FSession->FContactServerFlags = 0;
  }
  if (OnEndRequestContactList) OnEndRequestContactList(this);
}

void TKestrix::ReportModifyAnswer(const TItemContact& entry, Cardinal status) {
  if (entry.Flags & mrim::CONTACT_FLAG_GROUP) {
    if (status == mrim::CONTACT_OPER_SUCCESS) {
      if (OnModifyContactGroup) OnModifyContactGroup(this, entry.ContactID, entry.EMail);
    } else if (OnModifyContactGroupError) {
      OnModifyContactGroupError(this, entry.ContactID, entry.EMail, status);
    }
  } else if (status == mrim::CONTACT_OPER_SUCCESS) {
    if (OnModifyContact) OnModifyContact(this, entry.GroupID, entry.ContactID, entry.EMail, entry.Nick);
  } else if (OnModifyContactError) {
    OnModifyContactError(this, entry.GroupID, entry.ContactID, entry.EMail, entry.Nick, status);
  }
}

void TKestrix::ReportAddAnswer(const TItemContact& entry, Cardinal status, Cardinal index) {
  if (entry.Flags & mrim::CONTACT_FLAG_GROUP) {
    if (status == mrim::CONTACT_OPER_SUCCESS) {
      if (OnAddContactGroup) OnAddContactGroup(this, index, entry.EMail);
    } else if (OnAddContactGroupError) {
      OnAddContactGroupError(this, index, entry.EMail, status);
    }
  } else if (status == mrim::CONTACT_OPER_SUCCESS) {
    if (OnAddContact) OnAddContact(this, entry.GroupID, index, entry.EMail, entry.Nick);
  } else if (OnAddContactError) {
    OnAddContactError(this, entry.GroupID, index, entry.EMail, entry.Nick, status);
  }
}

void TKestrix::HandleModifyContactAck(const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const uint32_t status = protocol::ModifyContactAck::Parse(reader).status;
  TItemContact entry;
  if (!FSession->FModifyContactList.Take(h.Seq, entry)) return;
  ReportModifyAnswer(entry, status);
}

void TKestrix::HandleAddContactAck(const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const protocol::AddContactAck ack = protocol::AddContactAck::Parse(reader);
  TItemContact entry;
  if (!FSession->FAddContactList.Take(h.Seq, entry)) return;
  ReportAddAnswer(entry, ack.status, ack.index);
}

void TKestrix::HandleAuthorizeAck(const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const protocol::AuthorizeAck ack = protocol::AuthorizeAck::Parse(reader);
  if (OnAuthorizeAck) OnAuthorizeAck(this, ack.email);
}
