// The component's three bookkeeping lists: message identifiers awaiting their acknowledgement,
// typing-notice slots, and contact and group requests awaiting their answer. Each has a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct TItemID {
  uint32_t ID = 0;
  std::string EMail;
};

class TIDManager {
 public:
  virtual ~TIDManager() = default;
  int Find(uint32_t ID) const;
  // Appends; when the list is at its bound the oldest entry is dropped first.
  int Add(const std::string& EMail, uint32_t ID);
  void Extract(int Index, TItemID& Item);
  size_t Count() const { return FItems.size(); }
  const std::deque<TItemID>& Items() const { return FItems; }
  void Clear() { FItems.clear(); }

  static constexpr size_t MaxItems = 4096;

 private:
  // A deque: dropping the oldest entry at the bound costs O(1), not a shift of every entry.
  std::deque<TItemID> FItems;
};

// Not byte-packed: packing would misalign the string member; nothing depends on its memory layout.
struct TPrintItem {
  bool IsFree = false;
  uint32_t MsgID = 0;
  std::string EMail;
};

class TPrintManager {
 public:
  virtual ~TPrintManager() = default;
  bool HasItems() const { return !FItems.empty(); }
  int IndexOf(const std::string& EMail) const;
  // -1 when the e-mail already has a slot, and also when every one of MaxSlots slots is in use.
  int Acquire(const std::string& EMail, uint32_t MsgID);
  void Release(int Index, TPrintItem& Item);
  size_t Count() const { return FItems.size(); }
  const std::vector<TPrintItem>& Items() const { return FItems; }

  // Only this many slots can be told apart by a timer identifier (bits 8 to 15).
  static constexpr size_t MaxSlots = 256;

 private:
  std::vector<TPrintItem> FItems;
};

struct TItemContact {
  uint32_t Flags = 0;
  uint32_t GroupID = 0;
  std::string EMail;
  std::string Nick;
  // The request's sequence number, the contact's or group's index it names, and when it is
  // given up as unanswered (milliseconds of a steady clock; 0: never).
  uint32_t Seq = 0;
  uint32_t ContactID = 0;
  int64_t Deadline = 0;
};

// Requests awaiting their answer. An answer is paired with the request of its sequence number;
// when none has it, with the oldest (servers that number answers on their own).
class TContactManager {
 public:
  virtual ~TContactManager() = default;
  bool HasItems() const { return !FItems.empty(); }
  // Appends; when the queue is at its bound the oldest entry is dropped first.
  void Add(const std::string& EMail, const std::string& Nick, uint32_t GroupID, uint32_t Flags);
  void Add(TItemContact Item);
  void PopFront(TItemContact& Item);
  // The entry of sequence number Seq, else the oldest; false when the queue is empty.
  bool Take(uint32_t Seq, TItemContact& Item);
  // The oldest entry whose deadline has passed at Now; false when there is none.
  bool TakeExpired(int64_t Now, TItemContact& Item);
  // The earliest deadline of all entries; 0 when none has one.
  int64_t NextDeadline() const;
  size_t Count() const { return FItems.size(); }
  const std::deque<TItemContact>& Items() const { return FItems; }
  void Clear() { FItems.clear(); }

  static constexpr size_t MaxItems = 4096;

 private:
  std::deque<TItemContact> FItems;
};
