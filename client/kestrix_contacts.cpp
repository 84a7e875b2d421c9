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
  SendRequest(mrim::MRIM_CS_AUTHORIZE, EMail);
}

void TKestrix::RemoveContact(const std::string& EMail, const std::string& Nick, Cardinal ContactID,
                             Cardinal GroupID) {
  if (!Connected()) return;
  FModifyContactList.Add(EMail, Nick, GroupID, mrim::CONTACT_FLAG_REMOVED);
  SendRequest(mrim::MRIM_CS_MODIFY_CONTACT, ContactID, mrim::CONTACT_FLAG_REMOVED, GroupID, EMail, Nick, std::string());
}

void TKestrix::HandleUserStatus(const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  const uint32_t status = GetUL(h, p, cursor);
  const std::string email = GetLPS(h, p, cursor);
  if (OnStatusChange) OnStatusChange(this, email, ToStatusClient(status));
}

namespace {
// The extra fields a mask announces from its `first`-th character (1-based) on: true for an LPS,
// false for a UL. Other characters announce nothing and are left out here, once per packet.
std::vector<bool> maskFields(const std::string& mask, size_t first) {
  std::vector<bool> fields;
  for (size_t i = first - 1; i < mask.size(); ++i) {
    if (mask[i] == 's') fields.push_back(true);
    else if (mask[i] == 'u') fields.push_back(false);
  }
  return fields;
}

// Reads and discards the extra fields of one entry. Every field starts with 4 bytes, so once fewer
// remain no further read can move the cursor: the work per entry stays within what it consumes.
void skipMaskFields(const TPacketHeader& h, std::span<const uint8_t> p, uint32_t& cursor, uint32_t length,
                    const std::vector<bool>& fields) {
  for (const bool isString : fields) {
    if (length - cursor < 4) return;
    if (isString) GetLPS(h, p, cursor);
    else GetUL(h, p, cursor);
  }
}
}  // namespace

void TKestrix::HandleContactList(const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  if (GetUL(h, p, cursor) != 0) return;
  // One packet raises many events: after each, a handler may have destroyed the component.
  const TDestroyedCheck destroyed(FDestroyed);
  if (OnStartRequestContactList) OnStartRequestContactList(this);
  if (destroyed.Destroyed()) return;
  const uint32_t groupCount = GetUL(h, p, cursor);
  const std::vector<bool> groupFields = maskFields(GetLPS(h, p, cursor), 3);
  const std::vector<bool> contactFields = maskFields(GetLPS(h, p, cursor), 7);
  const uint32_t length = std::min<uint32_t>(h.DataLength, static_cast<uint32_t>(p.size()));

  for (uint32_t i = 0; i < groupCount; ++i) {
    // A group entry starts with a UL: once fewer bytes remain, no further group can be present.
    if (length - cursor < 4) break;
    GetUL(h, p, cursor);
    const std::string name = GetLPS(h, p, cursor);
    skipMaskFields(h, p, cursor, length, groupFields);
    if (OnContactGroup) OnContactGroup(this, i, name);
    if (destroyed.Destroyed()) return;
  }

  while (cursor < length && length - cursor >= 4) {
    const uint32_t flags = GetUL(h, p, cursor);
    const uint32_t group = GetUL(h, p, cursor);
    const std::string email = GetLPS(h, p, cursor);
    const std::string nick = GetLPS(h, p, cursor);
    GetUL(h, p, cursor);
    const uint32_t status = GetUL(h, p, cursor);
    skipMaskFields(h, p, cursor, length, contactFields);
    // An entry cut short by the end of the payload is still reported, with what could be read.
    if (OnContact) OnContact(this, group, email, nick, ToStatusClient(status), ToInvisState(flags));
    if (destroyed.Destroyed()) return;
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
