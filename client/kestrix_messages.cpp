// TKestrix: text messages, authorization requests, receipts and delivery statuses.
#include "client/kestrix.h"
#include "protocol/mrim.h"

using namespace pworks;

namespace {
const std::string kSingleSpace = " ";
}

void TKestrix::SendMessage(const std::string& EMail, const std::string& Text) {
  if (!Connected()) return;
  FIDList.Add(EMail, FSeq);
  SendRequest(mrim::MRIM_CS_MESSAGE, uint32_t{0}, EMail, Text, kSingleSpace);
}

void TKestrix::SendAuthorizeRequest(const std::string& EMail, const std::string& Text) {
  if (!Connected()) return;
  SendRequest(mrim::MRIM_CS_MESSAGE, mrim::MESSAGE_FLAG_AUTHORIZE, EMail, Text, kSingleSpace);
}

void TKestrix::SendMessageRecv(const std::string& EMail, Cardinal MsgID) {
  if (!Connected()) return;
  SendWithSeq(MsgID, mrim::MRIM_CS_MESSAGE_RECV, EMail, MsgID);
}

void TKestrix::HandleMessageAck(const TPacketHeader& h, std::span<const uint8_t> p) {
  uint32_t cursor = 0;
  const uint32_t msgID = GetUL(h, p, cursor);
  const uint32_t flags = GetUL(h, p, cursor);
  const std::string from = GetLPS(h, p, cursor);
  const std::string text = GetLPS(h, p, cursor);
  GetLPS(h, p, cursor);  // the rich-text part goes to nobody

  if (!(flags & mrim::MESSAGE_FLAG_NORECV) && SendMessageRecvOk) SendMessageRecv(from, msgID);

  if (flags & mrim::MESSAGE_FLAG_NOTIFY) {
    HandleTypingNotice(msgID, from, text);
  } else if (flags & mrim::MESSAGE_FLAG_AUTHORIZE) {
    if (OnContactAuthorize) OnContactAuthorize(this, msgID, from, text);
  } else if (flags & mrim::MESSAGE_FLAG_SYSTEM) {
    if (OnSystemMessage) OnSystemMessage(this, msgID, from, text);
  } else if (flags & mrim::MESSAGE_FLAG_OFFLINE) {
    if (OnOfflineMessage) OnOfflineMessage(this, msgID, from, text);
  } else {
    if (OnMessage) OnMessage(this, msgID, from, text, false);
  }
}

void TKestrix::HandleMessageStatus(const TPacketHeader& h, std::span<const uint8_t> p) {
  const int index = FIDList.Find(h.Seq);
  if (index < 0 || !OnMessageSended) return;
  TItemID entry;
  FIDList.Extract(index, entry);
  uint32_t cursor = 0;
  const uint32_t status = GetUL(h, p, cursor);
  OnMessageSended(this, status, h.Seq, entry.EMail);
}
