// Test access to TKestrix internals that no peer can reach or show (declared a friend in client.h).
#pragma once

#include "client/client.h"

struct KestrixTestAccess {
  static void RedirectorRead(TKestrix& k, TObject* sender) { k.RedirectorRead(sender); }
  // Bytes received on the current connection and not yet dispatched.
  static size_t Pending(const TKestrix& k) { return k.FInput.size() - k.FInputHead; }
};
