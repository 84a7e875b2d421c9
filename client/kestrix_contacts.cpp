// TKestrix: the contact list, presence changes, authorization and contact removal.
#include <algorithm>
#include <vector>

#include "client/destroyed_watch.h"
#include "client/kestrix.h"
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

void TKestrix::RemoveContact(const std::string& EMail, const std::string& Nick, Cardinal ContactID, Cardinal GroupID) {
  if (!Connected()) return;
  FModifyContactList.Add(EMail, Nick, GroupID, mrim::CONTACT_FLAG_REMOVED);
  SendRequest(protocol::ModifyContact{ContactID, mrim::CONTACT_FLAG_REMOVED, GroupID, EMail, Nick, std::string()});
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
  while (const auto contact = ContactList2::ReadContact(reader, head)) {
    if (typed)
      RememberXStatus(contact->email, TXStatus{extraText(*contact, 1), TextFromWire(extraText(*contact, 2), true),
                                               TextFromWire(extraText(*contact, 3), true)});
    if (OnContact)
      OnContact(this, contact->group, contact->email, TextFromWire(contact->nick, wide),
                ContactStatus(contact->status, h.Version), ToInvisState(contact->flags));
    if (destroyed.Destroyed()) return;
  }
  if (OnEndRequestContactList) OnEndRequestContactList(this);
}

void TKestrix::HandleModifyContactAck(const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const uint32_t status = protocol::ModifyContactAck::Parse(reader).status;
  if (!FModifyContactList.HasItems()) return;
  TItemContact entry;
  FModifyContactList.PopFront(entry);
  if (status == 0) {
    if (OnModifyContact) OnModifyContact(this, entry.GroupID, 0, entry.EMail, entry.Nick);
  } else if (OnModifyContactError) {
    OnModifyContactError(this, entry.GroupID, 0, entry.EMail, entry.Nick, status);
  }
}
