// One entry of a conversation as the history keeps it.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>

namespace history {

enum class Direction : int { Incoming = 0, Outgoing = 1 };

enum class Kind : int {
  Message = 0,
  AuthorizationRequest = 1,
  AuthorizationAnswer = 2,
  SystemMessage = 3,
};

// What became of an outgoing message. Incoming entries are Delivered.
enum class DeliveryState : int {
  Sending = 0,    // queued or sent, no status from the server yet
  Delivered = 1,  // the server answered with status 0
  Refused = 2,    // the server answered with another status (kept in refusalCode)
  NotSent = 3,    // the connection ended first or the send queue refused it
};

struct Message {
  qint64 id = 0;  // row id, assigned when the entry is written
  QString contact;
  Direction direction = Direction::Incoming;
  Kind kind = Kind::Message;
  QDateTime sentAt;     // the sender's time (the server's date for stored messages); may be null
  QDateTime arrivedAt;  // when this program received or sent it
  QString text;
  quint32 serverId = 0;  // the message id of an incoming message, the sequence of an outgoing one
  QByteArray storedId;   // the 8-byte id of a stored message, empty otherwise
  DeliveryState state = DeliveryState::Delivered;
  quint32 refusalCode = 0;  // the server's status when Refused
};

}  // namespace history
