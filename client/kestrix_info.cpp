// TKestrix: mailbox status, new-mail notices, user information and search results.
#include <algorithm>

#include "client/destroyed_watch.h"
#include "client/kestrix.h"
#include "protocol/mrim.h"

using namespace pworks;

namespace {
// Records past the end of the payload are reported empty only for a plausible field count.
constexpr uint32_t kMaxEmptyRecordsPerPass = 1024;

uint32_t readable(const TPacketHeader& h, std::span<const uint8_t> p) {
  return std::min<uint32_t>(h.DataLength, static_cast<uint32_t>(p.size()));
}
}  // namespace

void TKestrix::HandleMailboxStatus(const TPacketHeader& h, std::span<const uint8_t> p) {
  if (!OnMailBoxStatus) return;
  uint32_t cursor = 0;
  OnMailBoxStatus(this, GetUL(h, p, cursor));
}

void TKestrix::HandleNewMail(const TPacketHeader& h, std::span<const uint8_t> p) {
  if (!OnMailBoxStatusNew) return;
  uint32_t cursor = 0;
  const std::string sender = GetLPS(h, p, cursor);
  const std::string subject = GetLPS(h, p, cursor);
  const uint32_t timeStamp = GetUL(h, p, cursor);
  const uint32_t msgNum = GetUL(h, p, cursor);
  OnMailBoxStatusNew(this, msgNum, sender, subject, timeStamp);
}

void TKestrix::HandleUserInfo(const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  const uint32_t length = readable(h, p);
  // A pair starts with a UL: with 1 to 3 bytes left no read can make progress.
  const TDestroyedCheck destroyed(FDestroyed);
  while (cursor < length && length - cursor >= 4) {
    const std::string key = GetLPS(h, p, cursor);
    const std::string value = GetLPS(h, p, cursor);
    if (OnKeyRead) OnKeyRead(this, key, value);
    if (destroyed.Destroyed()) return;
  }
}

void TKestrix::HandleAnketaInfo(const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  const uint32_t status = GetUL(h, p, cursor);
  const uint32_t fieldNum = GetUL(h, p, cursor);
  const uint32_t maxRows = GetUL(h, p, cursor);
  const uint32_t serverTime = GetUL(h, p, cursor);
  if (status != 1) return;
  // The field count is a repeat count: 1 to 2^31 repeats that often, anything else not at all.
  const uint32_t repeats = (fieldNum >= 1 && fieldNum <= 0x80000000u) ? fieldNum : 0;
  const uint32_t length = readable(h, p);
  for (uint32_t i = 0; i < repeats && length - cursor >= 4; ++i) GetLPS(h, p, cursor);
  if (repeats == 0) return;

  const TDestroyedCheck destroyed(FDestroyed);
  while (cursor < length && length - cursor >= 4) {
    const uint32_t passStart = cursor;
    for (uint32_t r = 0; r < repeats; ++r) {
      TUserRecord rec;
      std::string* fields[15] = {&rec.User,     &rec.Domain,    &rec.Nickname,   &rec.FistName, &rec.LastName,
                                 &rec.Sex,      &rec.Birth_Day, &rec.IDCity,     &rec.Location, &rec.Zodiac,
                                 &rec.BirthMonth, &rec.BirthDay, &rec.IDCountry, &rec.Phone,    &rec.mrim_Status};
      for (std::string* field : fields) *field = GetLPS(h, p, cursor);
      if (OnUserFound) OnUserFound(this, status, fieldNum, maxRows, serverTime, rec);
      if (destroyed.Destroyed()) return;
      // Past the end every further record of the pass reads empty; a hostile count must not turn that
      // into billions of events.
      if (length - cursor < 4) {
        if (r + 1 < repeats && repeats <= kMaxEmptyRecordsPerPass) {
          for (uint32_t e = r + 1; e < repeats; ++e) {
            if (OnUserFound) OnUserFound(this, status, fieldNum, maxRows, serverTime, TUserRecord{});
            if (destroyed.Destroyed()) return;
          }
        }
        break;
      }
    }
    if (cursor == passStart) break;
  }
}
