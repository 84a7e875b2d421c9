// The numbers and texts this service puts on the wire beyond the shared protocol constants.
#pragma once

#include <cstdint>

namespace localserver {

// Delivery statuses (MRIM_CS_MESSAGE_STATUS).
inline constexpr uint32_t kMessageDelivered = 0x0000;
inline constexpr uint32_t kMessageNoUser = 0x8001;
inline constexpr uint32_t kMessageLimitExceeded = 0x8004;

inline constexpr const char* kServerBusy = "Server busy";

}  // namespace localserver
