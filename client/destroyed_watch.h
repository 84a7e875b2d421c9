// For the length of a call that may destroy the component (an event handler), points its destroyed
// flag at a local one; the destructor of TKestrix sets whatever the flag points at. Nested watches
// pass a destruction on to the outer one.
#pragma once

class TDestroyedWatch {
 public:
  explicit TDestroyedWatch(bool*& slot) : FSlot(slot), FOuter(slot) { FSlot = &FDestroyed; }
  ~TDestroyedWatch() {
    if (!FDestroyed)
      FSlot = FOuter;
    else if (FOuter)
      *FOuter = true;
  }
  TDestroyedWatch(const TDestroyedWatch&) = delete;
  TDestroyedWatch& operator=(const TDestroyedWatch&) = delete;

  bool Destroyed() const { return FDestroyed; }

 private:
  bool*& FSlot;
  bool* const FOuter;
  bool FDestroyed = false;
};

// Inside a call made under a TDestroyedWatch (every packet's dispatch): code between several
// handlers of one packet asks it whether one of them destroyed the component. Outside any watch
// it always says no.
class TDestroyedCheck {
 public:
  explicit TDestroyedCheck(const bool* flag) : FFlag(flag) {}
  bool Destroyed() const { return FFlag && *FFlag; }

 private:
  const bool* const FFlag;
};
