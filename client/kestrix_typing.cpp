// TKestrix: typing notices sent and received, and their expiry on the typing timers.
#include "client/kestrix.h"
#include "protocol/mrim.h"

using namespace pworks;

namespace {
uintptr_t typingTimer(int slot) { return static_cast<uintptr_t>(slot) * 256u + 2u; }
}  // namespace

void TKestrix::SendTyping(const std::string& EMail) {
  if (!Connected()) return;
  const std::string space = " ";
  SendRequest(mrim::MRIM_CS_MESSAGE, mrim::MESSAGE_FLAG_NOTIFY, EMail, space, space);
}

void TKestrix::HandleTypingNotice(Cardinal MsgID, const std::string& From, const std::string& Text) {
  int slot = FPrintList.Acquire(From, MsgID);
  if (slot == -1) {
    slot = FPrintList.IndexOf(From);
    // Every slot that a timer can name is in use: this contact's notice is not shown.
    if (slot == -1) return;
    FWindowHandle->KillTimer(typingTimer(slot));
    FWindowHandle->SetTimer(typingTimer(slot), PrintInterval);
    return;
  }
  FWindowHandle->SetTimer(typingTimer(slot), PrintInterval);
  if (OnContactBeginPrint) OnContactBeginPrint(this, MsgID, From, Text);
}

void TKestrix::TypingExpired(uintptr_t TimerID) {
  if (!FPrintList.HasItems()) return;
  const int slot = static_cast<int>((TimerID >> 8) & 0xFF);
  TPrintItem item;
  FPrintList.Release(slot, item);
  FWindowHandle->KillTimer(typingTimer(slot));
  if (OnContactEndPrint) OnContactEndPrint(this, item.MsgID, item.EMail, std::string());
}
