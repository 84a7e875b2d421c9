// TKestrix: text messages, authorization requests, receipts and delivery statuses.
#include <algorithm>

#include "client/destroyed_watch.h"
#include "client/kestrix.h"
#include "client/logging.h"
#include "protocol/authorization_text.h"
#include "protocol/mrim.h"

using namespace pworks;

namespace {
const std::string kSingleSpace = " ";
}

void TKestrix::SendMessage(const std::string& EMail, const std::string& Text) { SendUserMessage(0, EMail, Text, true); }

// Recorded like a message: its MESSAGE_STATUS tells whether the request reached the contact.
void TKestrix::SendAuthorizeRequest(const std::string& EMail, const std::string& Text) {
  SendUserMessage(mrim::MESSAGE_FLAG_AUTHORIZE, EMail, Text, true);
}

// The number in FSeq is read before SendRequest, because the request goes out under it and the
// queue outcome and the server's status are later matched by it. With no connection, nothing is
// sent and the failure is reported at once.
void TKestrix::SendUserMessage(uint32_t flags, const std::string& EMail, const std::string& Text, bool awaitStatus) {
  const Cardinal id = FSeq;
  if (!Connected()) {
    NoteSendFailure(id, EMail, TSendFailure::NotSignedIn);
    RaiseSendFailures();
    return;
  }
  // Both records must exist before SendRequest, which can already end in a refusal that looks the
  // message up. FIDList keeps it until the server's status, FUnsent only until the queue reports
  // an outcome.
  if (awaitStatus) FSession->FIDList.Add(EMail, id);
  FSession->FUnsent.push_back(TItemID{id, EMail});
  SendRequest(protocol::Message{flags, EMail, TextToWire(Text, WideSession()), kSingleSpace});
  RaiseSendFailures();
}

// Settles what became of a queued packet. A dropped offline-message deletion is read back from its
// payload, and its uidl is kept for SendCarriedDeletions, up to SendQueue::MaxControl of them.
// Apart from these, only text messages matter here.
void TKestrix::QueueOutcome(const TPacketHeader& header, const TPayload* payload, SendOutcome outcome) {
  if (header.MsgType == mrim::MRIM_CS_DELETE_OFFLINE_MESSAGE && outcome == SendOutcome::Dropped && payload &&
      FCarriedDeletions.size() < SendQueue::MaxControl) {
    protocol::PacketReader reader(header, *payload);
    if (const auto deletion = protocol::DeleteOfflineMessage::Read(reader)) {
      // The list belongs to one account at a time, so uidls kept for another are cleared before
      // the first one for this account goes in.
      if (FCarriedFor != Mail) FCarriedDeletions.clear();
      FCarriedFor = Mail;
      FCarriedDeletions.push_back(deletion->uidl);
    }
    return;
  }
  if (header.MsgType != mrim::MRIM_CS_MESSAGE) return;
  // Only the FUnsent record ends here; an entry in FIDList stays, since the server's status is
  // still to come.
  if (outcome == SendOutcome::Sent) {
    std::deque<TItemID>& unsent = FSession->FUnsent;
    const auto it = std::find_if(unsent.begin(), unsent.end(), [&](const TItemID& m) { return m.ID == header.Seq; });
    if (it != unsent.end()) unsent.erase(it);
    return;
  }
  MessageNotSent(header.Seq, outcome == SendOutcome::Refused ? TSendFailure::QueueFull : TSendFailure::SessionEnded);
}

// A number not in FUnsent is ignored, so callers may pass the seq of any packet type, and a
// message already settled is not reported twice.
void TKestrix::MessageNotSent(uint32_t seq, TSendFailure reason) {
  std::deque<TItemID>& unsent = FSession->FUnsent;
  const auto it = std::find_if(unsent.begin(), unsent.end(), [&](const TItemID& m) { return m.ID == seq; });
  if (it == unsent.end()) return;
  const TItemID message = std::move(*it);
  unsent.erase(it);
  NoteSendFailure(message.ID, message.EMail, reason);
}

// Until the sign-in is done, only HELLO, LOGIN2 and PING go to the send queue; other packets wait
// in FHeld, and true then means held, not queued.
bool TKestrix::Enqueue(const TPacketHeader& header, TPayload&& payload) {
  if (!FSocket) return false;
  const uint32_t type = header.MsgType;
  const bool signInPacket = type == mrim::MRIM_CS_HELLO || type == mrim::MRIM_CS_LOGIN2 || type == mrim::MRIM_CS_PING;
  if (!FSession->FSignedIn && !signInPacket) {
    if (FSession->FHeld.size() >= MaxHeld) {
      qCWarning(lcSend, "packet type 0x%04x seq %u refused: %zu packets held for the sign-in", type, header.Seq,
                FSession->FHeld.size());
      MessageNotSent(header.Seq, TSendFailure::QueueFull);
      return false;
    }
    FSession->FHeld.push_back(TSessionState::THeldPacket{header, std::move(payload)});
    return true;
  }
  if (FSocket->FConnecting.load()) return false;
  return FQueue.Put(header, &payload, SendGap);
}

void TKestrix::ReleaseHeld() {
  // FHeld is emptied first and its packets go straight to the queue, in the order they were held.
  std::deque<TSessionState::THeldPacket> held = std::exchange(FSession->FHeld, {});
  for (const TSessionState::THeldPacket& packet : held) FQueue.Put(packet.header, &packet.payload, SendGap);
}

void TKestrix::DropHeld() {
  std::deque<TSessionState::THeldPacket> held = std::exchange(FSession->FHeld, {});
  for (const TSessionState::THeldPacket& packet : held)
    if (packet.header.MsgType == mrim::MRIM_CS_MESSAGE) MessageNotSent(packet.header.Seq, TSendFailure::NotSignedIn);
}

// Only records the failure and raises no event, so it can run in the middle of queue work;
// RaiseSendFailures tells the application later. Leaving FIDList means a late status for this
// number finds nothing.
void TKestrix::NoteSendFailure(Cardinal MsgID, const std::string& EMail, TSendFailure reason) {
  if (const int index = FSession->FIDList.Find(MsgID); index >= 0) {
    TItemID dropped;
    FSession->FIDList.Extract(index, dropped);
  }
  FSendFailures.push_back(SendFailure{MsgID, EMail, reason});
}

bool TKestrix::RaiseSendFailures() {
  while (!FSendFailures.empty()) {
    // The entry is taken out before its event, because a handler that sends again can re-enter
    // this loop and would otherwise report the same failure twice.
    const SendFailure failure = std::move(FSendFailures.front());
    FSendFailures.erase(FSendFailures.begin());
    // Indexed by the numeric value of TSendFailure, so the order of the texts must follow that
    // enum.
    static const char* const kReasons[] = {"queue full", "session ended", "not signed in"};
    qCInfo(lcSend) << "message" << failure.MsgID << "not sent:" << kReasons[static_cast<int>(failure.Reason)];
    if (OnSendFailed && !RaiseWatched([&] { OnSendFailed(this, failure.MsgID, failure.EMail, failure.Reason); }))
      return false;
  }
  return true;
}
void TKestrix::SendMessageRecv(const std::string& EMail, Cardinal MsgID) {
  if (!Connected()) return;
  SendWithSeq(MsgID, protocol::MessageRecv{EMail, MsgID});
}

void TKestrix::HandleMessageAck(const TPacketHeader& h, std::span<const uint8_t> p) {
  protocol::PacketReader reader(h, p);
  // The rich-text part and whatever follows it go to nobody.
  const protocol::MessageAck message = protocol::MessageAck::Parse(reader);
  const uint32_t msgID = message.msgId;
  const uint32_t flags = message.flags;
  const std::string& from = message.from;
  std::string text = TextFromWire(message.text, h.Version >= mrim::PROTO_VERSION_1_16);

  // The receipt goes out before any event, while the component is certain to exist still.
  if (!(flags & mrim::MESSAGE_FLAG_NORECV) && SendMessageRecvOk) SendMessageRecv(from, msgID);

  // The first matching flag decides: a message marked both system and offline raises only
  // OnSystemMessage.
  if (flags & mrim::MESSAGE_FLAG_NOTIFY) {
    HandleTypingNotice(msgID, from, text);
  } else if (flags & mrim::MESSAGE_FLAG_AUTHORIZE) {
    if (OnContactAuthorize) OnContactAuthorize(this, msgID, from, protocol::AuthorizationRequestText(text));
  } else if (flags & mrim::MESSAGE_FLAG_SYSTEM) {
    if (OnSystemMessage) OnSystemMessage(this, msgID, from, std::move(text));
  } else if (flags & mrim::MESSAGE_FLAG_OFFLINE) {
    if (OnOfflineMessage) OnOfflineMessage(this, msgID, from, std::move(text));
  } else {
    if (OnMessage) OnMessage(this, msgID, from, std::move(text), false);
  }
}

void TKestrix::HandleMessageStatus(const TPacketHeader& h, std::span<const uint8_t> p) {
  const int index = FSession->FIDList.Find(h.Seq);
  if (index < 0 || !OnMessageSended) return;
  TItemID entry;
  // Extracted before the event, so a repeated status with the same seq is ignored.
  FSession->FIDList.Extract(index, entry);
  protocol::PacketReader reader(h, p);
  OnMessageSended(this, protocol::MessageStatus::Parse(reader).status, h.Seq, entry.EMail);
}

void TKestrix::SendCarriedDeletions() {
  std::vector<protocol::Uidl> carried;
  // Swapped out first, so a deletion dropped again while being resent lands in a fresh list, not
  // in the one being walked.
  carried.swap(FCarriedDeletions);
  if (FCarriedFor != Mail) return;  // another account's messages
  for (const protocol::Uidl& uidl : carried) SendRequest(protocol::DeleteOfflineMessage{uidl});
}
