// The component's numbered codes. The numbers are fixed: FErrorCode carries them to the programs,
// and the console client prints them as they are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace client {

// FErrorCode, as OnError and OnErrorRequestHost find it.
inline constexpr uint8_t kErrorSocketNotCreated = 1;       // the connection's socket could not be made
inline constexpr uint8_t kErrorNotConnected = 2;           // the server refused or could not be reached
inline constexpr uint8_t kErrorEmptyRedirectorAnswer = 3;  // the redirector's answer held no byte
inline constexpr uint8_t kErrorPacketNotWhole = 4;         // a packet came cut, stalled or unframeable
inline constexpr uint8_t kErrorTls = 5;  // TLS was required or expected and not had: TKestrix::TlsFailure says why

// The Reason of a contact or group error event whose request got no answer within
// ListAnswerTimeout; the server's own statuses are small numbers (0 to 6).
inline constexpr uint32_t kReasonNoAnswer = 0xFFFFFFFF;

// Identifiers on the component's timer window. The low byte tells the kind, bits 8 to 15 the slot.
inline constexpr uintptr_t kPingTimer = 1;
inline constexpr uintptr_t kTypingTimerKind = 2;
constexpr uintptr_t TypingTimer(size_t slot) { return static_cast<uintptr_t>(slot) * 256u + kTypingTimerKind; }
constexpr size_t TypingTimerSlot(uintptr_t timer) { return (timer >> 8) & 0xFF; }

}  // namespace client
