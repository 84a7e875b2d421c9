// pworks over sockets: whole-count transfers on blocking sockets, sending and receiving whole packets,
// and the local-address and name-lookup helpers. The codec itself is in protocol/pworks.h.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/pworks.h"

namespace pworks {

// Whole-count send and receive. Socket -1 gives 0 at once; an error or the peer's end stops early.
int32_t SendAll(int sock, const void* bytes, int32_t count);
int32_t RecvAll(int sock, void* buffer, int32_t count);

// Sends header and payload as one buffer; returns the bytes sent.
int32_t SendPacket(int sock, const TPacketHeader& header, const TPayload* payload);
int32_t RecvHeader(int sock, TPacketHeader& header);
// -1 when DataLength is 0 (nothing allocated); otherwise the bytes received into a DataLength block.
int32_t RecvPayload(int sock, const TPacketHeader& header, TPayload& payload);

// TCP keep-alive with short timings: a peer that vanished without a word is noticed after about
// KeepAliveIdleS + KeepAliveCount x KeepAliveIntervalS seconds of silence, and the connection ends.
inline constexpr int KeepAliveIdleS = 60;
inline constexpr int KeepAliveIntervalS = 10;
inline constexpr int KeepAliveCount = 3;
void EnableKeepAlive(int sock);

std::string GetLocalAddress();
std::string ResolveHost(const std::string& name);

}  // namespace pworks
