// The component's three bookkeeping lists: message identifiers awaiting their acknowledgement,
// typing-notice slots, and contacts awaiting the answer to a change request. Each has a bound.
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
};

class TContactManager {
 public:
  virtual ~TContactManager() = default;
  bool HasItems() const { return FHead < FItems.size(); }
  // Appends; when the queue is at its bound the oldest entry is dropped first.
  void Add(const std::string& EMail, const std::string& Nick, uint32_t GroupID, uint32_t Flags);
  void PopFront(TItemContact& Item);
  size_t Count() const { return FItems.size() - FHead; }
  void Clear() {
    FItems.clear();
    FHead = 0;
  }

  static constexpr size_t MaxItems = 4096;

 private:
  void Compact();
  std::vector<TItemContact> FItems;
  size_t FHead = 0;
};
