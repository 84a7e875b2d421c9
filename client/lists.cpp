// The three bookkeeping lists: sent messages awaiting a status, typing slots, pending contact and group requests.
#include "client/lists.h"

#include <algorithm>

int TIDManager::Find(uint32_t ID) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].ID == ID) return static_cast<int>(i);
  return -1;
}

int TIDManager::Add(const std::string& EMail, uint32_t ID) {
  // At the bound the front entry goes before the new one is appended, so the other entries move
  // down one position and an index obtained earlier names a different entry. With 4096 entries
  // held, the count stays at 4096 and the result is 4095.
  if (FItems.size() >= MaxItems) FItems.pop_front();
  FItems.push_back(TItemID{ID, EMail});
  return static_cast<int>(FItems.size()) - 1;
}

void TIDManager::Extract(int Index, TItemID& Item) {
  // An index out of range, such as the -1 of a failed Find, leaves Item as the caller passed it.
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
  // The lowest free slot is reused before the vector grows: with slots 0 and 2 in use and 1 free,
  // the result is 1.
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
  // The slot is marked free, not erased, because typing timers name slots by index and erasing
  // would shift the later ones. Count and HasItems therefore still include it.
  slot.IsFree = true;
  slot.EMail.clear();
  slot.MsgID = 0;
}

void TContactManager::Add(const std::string& EMail, const std::string& Nick, uint32_t GroupID, uint32_t Flags) {
  Add(TItemContact{Flags, GroupID, EMail, Nick});
}

void TContactManager::Add(TItemContact Item) {
  if (FItems.size() >= MaxItems) FItems.pop_front();
  FItems.push_back(std::move(Item));
}

void TContactManager::PopFront(TItemContact& Item) {
  if (!HasItems()) return;
  Item = std::move(FItems.front());
  FItems.pop_front();
}

bool TContactManager::Take(uint32_t Seq, TItemContact& Item) {
  if (!HasItems()) return false;
  // With sequence numbers 5 and 7 queued, an answer numbered 7 takes the second entry, and one
  // numbered 9 falls back to 5.
  const auto same = std::find_if(FItems.begin(), FItems.end(), [Seq](const TItemContact& i) { return i.Seq == Seq; });
  const auto chosen = same != FItems.end() ? same : FItems.begin();
  Item = std::move(*chosen);
  FItems.erase(chosen);
  return true;
}

bool TContactManager::TakeExpired(int64_t Now, TItemContact& Item) {
  // Queue order decides, not the earliest deadline: for deadlines 0, 500 and 300, Now 400 takes
  // the third entry, while Now 600 takes the second.
  const auto expired = std::find_if(FItems.begin(), FItems.end(),
                                    [Now](const TItemContact& i) { return i.Deadline != 0 && i.Deadline <= Now; });
  if (expired == FItems.end()) return false;
  Item = std::move(*expired);
  FItems.erase(expired);
  return true;
}

int64_t TContactManager::NextDeadline() const {
  int64_t earliest = 0;
  for (const TItemContact& i : FItems)
    if (i.Deadline != 0 && (earliest == 0 || i.Deadline < earliest)) earliest = i.Deadline;
  return earliest;
}
