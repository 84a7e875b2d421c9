// TKestrix: typing notices sent and received, and their expiry on the typing timers.
#include "client/kestrix.h"
#include "client/logging.h"
#include "protocol/mrim.h"

using namespace pworks;

void TKestrix::SendTyping(const std::string& EMail) {
  if (!Connected()) return;
  const std::string space = " ";
  SendRequest(protocol::Message{mrim::MESSAGE_FLAG_NOTIFY, EMail, space, space});
}

void TKestrix::HandleTypingNotice(Cardinal MsgID, const std::string& From, const std::string& Text) {
  int slot = FPrintList.Acquire(From, MsgID);
  if (slot == -1) {
    slot = FPrintList.IndexOf(From);
    // Every slot that a timer can name is in use: this contact's notice is not shown.
    if (slot == -1) {
      qCInfo(lcSession) << "typing slots full:" << FPrintList.Count() << "in use, notice of" << LogBytes(From)
                        << "not shown";
      return;
    }
    FWindowHandle->KillTimer(client::TypingTimer(static_cast<size_t>(slot)));
    FWindowHandle->SetTimer(client::TypingTimer(static_cast<size_t>(slot)), PrintInterval);
    return;
  }
  FWindowHandle->SetTimer(client::TypingTimer(static_cast<size_t>(slot)), PrintInterval);
  if (OnContactBeginPrint) OnContactBeginPrint(this, MsgID, From, Text);
}

void TKestrix::TypingExpired(uintptr_t TimerID) {
  if (!FPrintList.HasItems()) return;
  const int slot = static_cast<int>(client::TypingTimerSlot(TimerID));
  TPrintItem item;
  FPrintList.Release(slot, item);
  FWindowHandle->KillTimer(client::TypingTimer(static_cast<size_t>(slot)));
  if (OnContactEndPrint) OnContactEndPrint(this, item.MsgID, item.EMail, std::string());
}
