// The two floors a figure is compared with, measured on the same bytes over loopback TCP, on the
// calling thread, with no worker thread and no events:
//  - per-packet: two recv calls per packet (header, then payload), then the field walk;
//  - bulk: everything received into one large buffer, then the same walk over every packet;
//  - send (messages only): the per-packet floor plus one send of a MRIM_CS_MESSAGE_RECV receipt per
//    message, built in a reused buffer, on a socket with TCP_NODELAY as the component's.
// Both are timed from the moment the server hands its first byte to the kernel.
#pragma once

#include <cstdint>

#include "bench/payloads.h"

namespace bench {

// What is read from each packet: the fields of an incoming message, or of a contact list.
enum class Walk { Message, ContactList };

struct FloorTimes {
  double perPacket = 0;  // seconds
  double bulk = 0;
  double send = 0;  // measured for Walk::Message only
};

// Median of `runs` measurements of each floor.
FloorTimes measureFloors(const Bytes& stream, Walk walk, int runs);

}  // namespace bench
