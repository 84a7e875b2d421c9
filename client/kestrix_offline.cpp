// TKestrix: stored messages as servers hand them over at sign-in (MRIM_CS_OFFLINE_MESSAGE_ACK).
// Each one is raised like an incoming message of its flags, with its sending time and its 8-byte
// UIDL readable through OfflineMessageDate and OfflineMessageUIDL while the handler runs; then it is deleted on the
// server by its UIDL, also when it could be decoded only in part, or it would come back at every sign-in.
#include "client/destroyed_watch.h"
#include "client/kestrix.h"
#include "client/logging.h"
#include "protocol/authorization_text.h"
#include "protocol/mrim.h"
#include "protocol/offline_message.h"

using namespace pworks;

namespace {
// Sets a value for the handler's run and puts back the one before it afterwards, also when a
// handler throws; nothing is touched once a handler has destroyed the component.
template <typename T>
class HandlerScope {
 public:
  HandlerScope(T& slot, const T& value, const TDestroyedCheck& destroyed)
      : slot_(slot), outer_(slot), destroyed_(destroyed) {
    slot_ = value;
  }
  ~HandlerScope() {
    if (!destroyed_.Destroyed()) slot_ = outer_;
  }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  T& slot_;
  T outer_;
  const TDestroyedCheck& destroyed_;
};
}  // namespace

void TKestrix::HandleOfflineMessage(const TPacketHeader&, std::span<const uint8_t> p) {
  const protocol::TOfflineMessage message = protocol::DecodeOfflineMessage(p);
  if (!message.HasUIDL) {  // nothing to show and nothing to delete
    qCInfo(lcRead) << "stored message without a UIDL dropped";
    return;
  }
  // The events carry a 32-bit message id: the UIDL's first four bytes stand for it.
  const Cardinal msgID = LoadUL(message.UIDL.data());
  // The notification that called us holds the alive token while handlers run, so only the
  // destroyed flag tells whether a handler destroyed the component.
  const TDestroyedCheck destroyed(FDestroyed);
  {
    const HandlerScope<QDateTime> date(FOfflineMessageDate, message.Date, destroyed);
    const HandlerScope<std::string> uidl(FOfflineMessageUIDL, std::string(message.UIDL.begin(), message.UIDL.end()),
                                         destroyed);
    const uint32_t flags = message.Flags;
    // Decoded from its own charset straight into the application's encoding.
    const std::string text = UTF8Text ? message.Utf8Text : message.Text;
    if (flags & mrim::MESSAGE_FLAG_NOTIFY) {
      // A typing notice kept since it was sent means nothing any more: it is only deleted.
    } else if (flags & mrim::MESSAGE_FLAG_AUTHORIZE) {
      if (OnContactAuthorize) OnContactAuthorize(this, msgID, message.From, protocol::AuthorizationRequestText(text));
    } else if (flags & mrim::MESSAGE_FLAG_SYSTEM) {
      if (OnSystemMessage) OnSystemMessage(this, msgID, message.From, text);
    } else if (OnOfflineMessage) {
      OnOfflineMessage(this, msgID, message.From, text);
    }
  }
  if (destroyed.Destroyed() || !Connected()) return;
  qCInfo(lcSession, "stored message %08x shown, deleting it on the server", msgID);
  SendRequest(protocol::DeleteOfflineMessage{message.UIDL});
}
