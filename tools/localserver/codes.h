// The numbers and texts this service puts on the wire beyond the shared protocol constants.
#pragma once

#include <cstdint>

namespace localserver {

// Delivery statuses (MRIM_CS_MESSAGE_STATUS).
inline constexpr uint32_t kMessageDelivered = 0x0000;
inline constexpr uint32_t kMessageNoUser = 0x8001;
inline constexpr uint32_t kMessageLimitExceeded = 0x8004;

// Stored messages in the form of a mail, and the client's request to delete one.
inline constexpr uint32_t kOfflineMessageAck = 0x101D;
inline constexpr uint32_t kDeleteOfflineMessage = 0x101E;
inline constexpr uint32_t kUidlSize = 8;

inline constexpr const char* kServerBusy = "Server busy";

}  // namespace localserver
