// TKestrix: the contact list, presence changes, authorization and contact removal.
#include <algorithm>

#include "client/client.h"
#include "client/mrim.h"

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
  TPacketHeader h = NewHeader(FSeq, mrim::MRIM_CS_AUTHORIZE);
  TPayload p;
  PutLPS(h, p, EMail);
  Send(h, &p);
  ++FSeq;
}

void TKestrix::RemoveContact(const std::string& EMail, const std::string& Nick, Cardinal ContactID,
                             Cardinal GroupID) {
  if (!Connected()) return;
  FModifyContactList.Add(EMail, Nick, GroupID, mrim::CONTACT_FLAG_REMOVED);
  TPacketHeader h = NewHeader(FSeq, mrim::MRIM_CS_MODIFY_CONTACT);
  TPayload p;
  PutUL(h, p, ContactID);
  PutUL(h, p, mrim::CONTACT_FLAG_REMOVED);
  PutUL(h, p, GroupID);
  PutLPS(h, p, EMail);
  PutLPS(h, p, Nick);
  PutLPS(h, p, std::string());
  Send(h, &p);
  ++FSeq;
}

void TKestrix::HandleUserStatus(const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  const uint32_t status = GetUL(h, p, cursor);
  const std::string email = GetLPS(h, p, cursor);
  if (OnStatusChange) OnStatusChange(this, email, ToStatusClient(status));
}

namespace {
// Reads and discards the extra fields a mask announces from its `first`-th character (1-based) on.
void skipMaskFields(const TPacketHeader& h, std::span<const uint8_t> p, uint32_t& cursor, const std::string& mask,
                    size_t first) {
  for (size_t i = first - 1; i < mask.size(); ++i) {
    if (mask[i] == 's') GetLPS(h, p, cursor);
    else if (mask[i] == 'u') GetUL(h, p, cursor);
  }
}
}  // namespace

void TKestrix::HandleContactList(const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  if (GetUL(h, p, cursor) != 0) return;
  if (OnStartRequestContactList) OnStartRequestContactList(this);
  const uint32_t groupCount = GetUL(h, p, cursor);
  const std::string groupMask = GetLPS(h, p, cursor);
  const std::string contactMask = GetLPS(h, p, cursor);
  const uint32_t length = std::min<uint32_t>(h.DataLength, static_cast<uint32_t>(p.size()));

  for (uint32_t i = 0; i < groupCount; ++i) {
    // A group entry starts with a UL: once fewer bytes remain, no further group can be present.
    if (length - cursor < 4) break;
    GetUL(h, p, cursor);
    const std::string name = GetLPS(h, p, cursor);
    skipMaskFields(h, p, cursor, groupMask, 3);
    if (OnContactGroup) OnContactGroup(this, i, name);
  }

  while (cursor < length && length - cursor >= 4) {
    const uint32_t flags = GetUL(h, p, cursor);
    const uint32_t group = GetUL(h, p, cursor);
    const std::string email = GetLPS(h, p, cursor);
    const std::string nick = GetLPS(h, p, cursor);
    GetUL(h, p, cursor);
    const uint32_t status = GetUL(h, p, cursor);
    skipMaskFields(h, p, cursor, contactMask, 7);
    if (OnContact) OnContact(this, group, email, nick, ToStatusClient(status), ToInvisState(flags));
  }
  if (OnEndRequestContactList) OnEndRequestContactList(this);
}

void TKestrix::HandleModifyContactAck(const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  const uint32_t status = GetUL(h, p, cursor);
  if (!FModifyContactList.HasItems()) return;
  TItemContact entry;
  FModifyContactList.PopFront(entry);
  if (status == 0) {
    if (OnModifyContact) OnModifyContact(this, entry.GroupID, 0, entry.EMail, entry.Nick);
  } else if (OnModifyContactError) {
    OnModifyContactError(this, entry.GroupID, 0, entry.EMail, entry.Nick, status);
  }
}
