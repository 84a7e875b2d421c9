// The three bookkeeping lists, on their own: their operations and their bounds.
#include <gtest/gtest.h>

#include "client/client.h"

namespace {

// Drives the three containers directly, without a session. Lookups return a position, or -1 when
// nothing matches, and taking from a missing position leaves the caller's item as it was. The ID
// list and the contact queue make room at their limit by dropping the oldest entry, while the
// print table refuses a new one. A released slot in the print table keeps its position and can be
// taken again.
TEST(IDManager, FindAddExtract) {
  TIDManager list;
  EXPECT_EQ(list.Find(0), -1);
  EXPECT_EQ(list.Add("a@x", 5), 0);
  EXPECT_EQ(list.Add("b@x", 6), 1);
  EXPECT_EQ(list.Add("c@x", 5), 2);
  EXPECT_EQ(list.Find(5), 0);  // the first match
  TItemID item{99, "untouched"};
  list.Extract(3, item);
  list.Extract(-1, item);
  EXPECT_EQ(item.ID, 99u);
  EXPECT_EQ(item.EMail, "untouched");
  list.Extract(0, item);
  EXPECT_EQ(item.ID, 5u);
  EXPECT_EQ(item.EMail, "a@x");
  // Extraction closed the gap: ID 6 moved from position 1 to 0, and the second 5 from 2 to 1.
  EXPECT_EQ(list.Find(6), 0);
  EXPECT_EQ(list.Find(5), 1);
}

TEST(IDManager, BoundDropsTheOldestEntryFirst) {
  TIDManager list;
  // One add more than fits: IDs 0 to MaxItems go in, ID 0 falls out, and ID 1 takes position 0.
  for (uint32_t i = 0; i <= TIDManager::MaxItems; ++i) list.Add("m@x", i);
  EXPECT_EQ(list.Count(), TIDManager::MaxItems);
  EXPECT_EQ(list.Find(0), -1);
  EXPECT_EQ(list.Find(1), 0);
  EXPECT_EQ(list.Find(static_cast<uint32_t>(TIDManager::MaxItems)), static_cast<int>(TIDManager::MaxItems) - 1);
}

TEST(PrintManager, AcquireIndexOfRelease) {
  TPrintManager table;
  EXPECT_FALSE(table.HasItems());
  EXPECT_EQ(table.Acquire("a@x", 10), 0);
  // One slot per address: the second request is refused even though its message id differs.
  EXPECT_EQ(table.Acquire("a@x", 11), -1);
  EXPECT_EQ(table.Acquire("b@x", 12), 1);
  EXPECT_EQ(table.IndexOf("B@x"), -1);
  TPrintItem item;
  item.MsgID = 99;
  table.Release(2, item);
  EXPECT_EQ(item.MsgID, 99u);
  table.Release(0, item);
  EXPECT_EQ(item.MsgID, 10u);
  EXPECT_EQ(item.EMail, "a@x");
  // The copy is made before the slot is marked free, so it still shows the slot as held.
  EXPECT_FALSE(item.IsFree);
  table.Release(0, item);  // already free: copied out, stays free
  EXPECT_TRUE(item.IsFree);
  EXPECT_EQ(item.EMail, "");
  EXPECT_TRUE(table.HasItems());
  EXPECT_EQ(table.IndexOf(""), 0);
  EXPECT_EQ(table.Acquire("", 13), -1);  // a released slot holds the empty address
  // The freed slot 0 is taken again before the table grows, so Count() stays at 2.
  EXPECT_EQ(table.Acquire("c@x", 14), 0);
  EXPECT_EQ(table.Count(), 2u);
}

TEST(PrintManager, NoSlotBeyondWhatATimerIdentifierCanName) {
  TPrintManager table;
  for (size_t i = 0; i < TPrintManager::MaxSlots; ++i)
    EXPECT_EQ(table.Acquire("c" + std::to_string(i), 0), static_cast<int>(i));
  EXPECT_EQ(table.Acquire("one too many", 0), -1);
  EXPECT_EQ(table.Count(), TPrintManager::MaxSlots);
}

TEST(ContactManager, FirstInFirstOutAcrossCompaction) {
  TContactManager queue;
  TItemContact item{9, 9, "untouched", ""};
  queue.PopFront(item);
  EXPECT_EQ(item.EMail, "untouched");
  EXPECT_FALSE(queue.HasItems());
  uint32_t next = 0;
  for (uint32_t i = 0; i < 100; ++i) queue.Add("c" + std::to_string(i), "n", i, 1);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 70; ++i) {
      queue.PopFront(item);
      EXPECT_EQ(item.GroupID, next);
      EXPECT_EQ(item.EMail, "c" + std::to_string(next));
      EXPECT_EQ(item.Flags, 1u);
      ++next;
    }
    for (uint32_t i = 0; i < 70; ++i) {
      // Adds and pops balance, so the queue is back at 100 entries after each round. Round 1, for
      // example, pops 70 to 139 and adds 170 to 239.
      const uint32_t id = 100 + round * 70 + i;
      queue.Add("c" + std::to_string(id), "n", id, 1);
    }
  }
  EXPECT_EQ(queue.Count(), 100u);
}

TEST(ContactManager, BoundDropsTheOldestEntryFirst) {
  TContactManager queue;
  for (uint32_t i = 0; i <= TContactManager::MaxItems; ++i) queue.Add("c", "", i, 1);
  EXPECT_EQ(queue.Count(), TContactManager::MaxItems);
  TItemContact item;
  queue.PopFront(item);
  EXPECT_EQ(item.GroupID, 1u);
}

}  // namespace
