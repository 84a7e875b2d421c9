// The three bookkeeping lists: sent messages awaiting a status, typing slots, pending removals.
#include "client/lists.h"

int TIDManager::Find(uint32_t ID) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].ID == ID) return static_cast<int>(i);
  return -1;
}

int TIDManager::Add(const std::string& EMail, uint32_t ID) {
  if (FItems.size() >= MaxItems) FItems.pop_front();
  FItems.push_back(TItemID{ID, EMail});
  return static_cast<int>(FItems.size()) - 1;
}

void TIDManager::Extract(int Index, TItemID& Item) {
  if (Index < 0 || static_cast<size_t>(Index) >= FItems.size()) return;
  Item = std::move(FItems[static_cast<size_t>(Index)]);
  FItems.erase(FItems.begin() + Index);
}

int TPrintManager::IndexOf(const std::string& EMail) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].EMail == EMail) return static_cast<int>(i);
  return -1;
}

int TPrintManager::Acquire(const std::string& EMail, uint32_t MsgID) {
  if (IndexOf(EMail) != -1) return -1;
  size_t slot = 0;
  while (slot < FItems.size() && !FItems[slot].IsFree) ++slot;
  if (slot == FItems.size()) {
    if (FItems.size() >= MaxSlots) return -1;
    FItems.emplace_back();
  }
  FItems[slot].IsFree = false;
  FItems[slot].MsgID = MsgID;
  FItems[slot].EMail = EMail;
  return static_cast<int>(slot);
}

void TPrintManager::Release(int Index, TPrintItem& Item) {
  if (Index < 0 || static_cast<size_t>(Index) >= FItems.size()) return;
  TPrintItem& slot = FItems[static_cast<size_t>(Index)];
  Item = slot;
  slot.IsFree = true;
  slot.EMail.clear();
  slot.MsgID = 0;
}

void TContactManager::Add(const std::string& EMail, const std::string& Nick, uint32_t GroupID, uint32_t Flags) {
  if (Count() >= MaxItems) ++FHead;
  FItems.push_back(TItemContact{Flags, GroupID, EMail, Nick});
  Compact();
}

void TContactManager::PopFront(TItemContact& Item) {
  if (!HasItems()) return;
  Item = std::move(FItems[FHead]);
  ++FHead;
  Compact();
}

// Taken entries are dropped from storage in batches, so each PopFront costs O(1) on average.
void TContactManager::Compact() {
  if (FHead == FItems.size()) {
    FItems.clear();
    FHead = 0;
  } else if (FHead > 64 && FHead * 2 > FItems.size()) {
    FItems.erase(FItems.begin(), FItems.begin() + static_cast<std::ptrdiff_t>(FHead));
    FHead = 0;
  }
}
