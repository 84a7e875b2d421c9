// Small round presence marks for the contact list and the own-status indicator, drawn here at 1x
// and 2x so they stay sharp at any scale and look the same under every style.
#pragma once

#include <QIcon>

enum class Presence {
  Online,
  Away,
  Invisible,
  Unknown,  // listed by the user, no presence reported yet
  Offline,
  Connecting,  // the own session is being started or waits to start again
};

QIcon presenceIcon(Presence presence);
