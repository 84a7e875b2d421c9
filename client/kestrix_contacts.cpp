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
  if (OnStatusChange) OnStatusChange(this, presence.email, ToStatusClient(presence.status));
}

void TKestrix::HandleContactList(const TPacketHeader& h, std::span<const uint8_t> p) {
  using protocol::ContactList2;
  protocol::PacketReader reader(h, p);
  const ContactList2::Head head = ContactList2::ReadHead(reader);
  if (head.status != 0) return;
  // One packet raises many events: after each, a handler may have destroyed the component.
  const TDestroyedCheck destroyed(FDestroyed);
  if (OnStartRequestContactList) OnStartRequestContactList(this);
  if (destroyed.Destroyed()) return;

  // Entries are read one at a time while a field of one can start; an entry cut short by the end of
  // the payload is still reported, with what could be read.
  for (uint32_t i = 0; const auto group = ContactList2::ReadGroup(reader, head, i); ++i) {
    if (OnContactGroup) OnContactGroup(this, i, group->name);
    if (destroyed.Destroyed()) return;
  }
  while (const auto contact = ContactList2::ReadContact(reader, head)) {
    if (OnContact)
      OnContact(this, contact->group, contact->email, contact->nick, ToStatusClient(contact->status),
                ToInvisState(contact->flags));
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
