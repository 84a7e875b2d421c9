// TKestrix: mailbox status, new-mail notices, user information and search results.
#include <algorithm>

#include "client/destroyed_watch.h"
#include "client/kestrix.h"
#include "protocol/mrim.h"

using namespace pworks;

namespace {
// Records past the end of the payload are reported empty only for a plausible field count.
constexpr uint32_t kMaxEmptyRecordsPerPass = 1024;
}  // namespace

void TKestrix::HandleMailboxStatus(const TPacketHeader& h, std::span<const uint8_t> p) {
  if (!OnMailBoxStatus) return;
  protocol::PacketReader reader(h, p);
  OnMailBoxStatus(this, protocol::MailboxStatus::Parse(reader).unread);
}

void TKestrix::HandleNewMail(const TPacketHeader& h, std::span<const uint8_t> p) {
  if (!OnMailBoxStatusNew) return;
  protocol::PacketReader reader(h, p);
  const protocol::NewMail mail = protocol::NewMail::Parse(reader);
  OnMailBoxStatusNew(this, mail.unread, mail.sender, mail.subject, mail.date);
}

void TKestrix::HandleUserInfo(const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const TDestroyedCheck destroyed(FDestroyed);
  while (const auto pair = protocol::UserInfo::ReadPair(reader)) {
    // The last key of today's servers has no value after it: it reads as an empty one. The
    // nickname is a person's text: UTF-16LE from 1.16.
    std::string value = pair->value.value_or(std::string());
    if (pair->key == "MRIM.NICKNAME") value = TextFromWire(value, h.Version >= mrim::PROTO_VERSION_1_16);
    if (OnKeyRead) OnKeyRead(this, pair->key, value);
    if (destroyed.Destroyed()) return;
  }
}

void TKestrix::SearchUsers(const std::map<Cardinal, std::string>& Fields) {
  if (!Connected()) return;
  protocol::WpRequest request;
  for (const auto& [key, value] : Fields) {
    const bool personText = key == mrim::MRIM_CS_WP_REQUEST_PARAM_NICKNAME ||
                            key == mrim::MRIM_CS_WP_REQUEST_PARAM_FIRSTNAME ||
                            key == mrim::MRIM_CS_WP_REQUEST_PARAM_LASTNAME;
    request.fields.push_back({key, personText ? TextToWire(value, WideSession()) : value});
  }
  SendRequest(request);
}

void TKestrix::RaiseSearchResult(const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  const protocol::AnketaInfo result = protocol::AnketaInfo::Parse(reader);
  const std::vector<std::string>& names = result.head.fieldNames;
  std::vector<std::vector<std::string>> rows;
  // Values past the names' count make rows only when the names were all kept; a cut last row
  // is left out.
  if (result.head.status == mrim::MRIM_ANKETA_INFO_STATUS_OK && !names.empty() &&
      result.head.namesRead == names.size()) {
    const bool wide = h.Version >= mrim::PROTO_VERSION_1_16;
    for (size_t at = 0; at + names.size() <= result.values.size(); at += names.size()) {
      std::vector<std::string> row(result.values.begin() + at, result.values.begin() + at + names.size());
      for (size_t field = 0; field < names.size(); ++field)
        if (names[field] == "Nickname" || names[field] == "FirstName" || names[field] == "LastName" ||
            names[field] == "Location")
          row[field] = TextFromWire(row[field], wide);
      rows.push_back(std::move(row));
    }
  }
  OnSearchResult(this, result.head.status, names, rows);
}

void TKestrix::HandleAnketaInfo(const TPacketHeader& h, std::span<const uint8_t> p) {
  if (OnSearchResult) {
    const TDestroyedCheck destroyed(FDestroyed);
    RaiseSearchResult(h, p);
    if (destroyed.Destroyed()) return;
  }
  protocol::PacketReader reader(h, p);
  const protocol::AnketaInfo::Head head = protocol::AnketaInfo::ReadHead(reader);
  const uint32_t status = head.status;
  const uint32_t fieldNum = head.fieldCount;
  const uint32_t maxRows = head.maxRows;
  const uint32_t serverTime = head.serverTime;
  if (status != 1) return;
  // The field count is a repeat count: 1 to 2^31 repeats that often, anything else not at all.
  const uint32_t repeats = (fieldNum >= 1 && fieldNum <= 0x80000000u) ? fieldNum : 0;
  if (repeats == 0) return;

  const TDestroyedCheck destroyed(FDestroyed);
  while (reader.Left() >= 4) {
    const uint32_t passStart = reader.Cursor();
    for (uint32_t r = 0; r < repeats; ++r) {
      TUserRecord rec;
      std::string* fields[15] = {&rec.User,       &rec.Domain,    &rec.Nickname,  &rec.FistName, &rec.LastName,
                                 &rec.Sex,        &rec.Birth_Day, &rec.IDCity,    &rec.Location, &rec.Zodiac,
                                 &rec.BirthMonth, &rec.BirthDay,  &rec.IDCountry, &rec.Phone,    &rec.mrim_Status};
      for (std::string* field : fields) *field = protocol::AnketaInfo::ReadValue(reader).value_or(std::string());
      if (OnUserFound) OnUserFound(this, status, fieldNum, maxRows, serverTime, rec);
      if (destroyed.Destroyed()) return;
      // Past the end every further record of the pass reads empty; a hostile count must not turn that
      // into billions of events.
      if (reader.Left() < 4) {
        if (r + 1 < repeats && repeats <= kMaxEmptyRecordsPerPass) {
          for (uint32_t e = r + 1; e < repeats; ++e) {
            if (OnUserFound) OnUserFound(this, status, fieldNum, maxRows, serverTime, TUserRecord{});
            if (destroyed.Destroyed()) return;
          }
        }
        break;
      }
    }
    if (reader.Cursor() == passStart) break;
  }
}
