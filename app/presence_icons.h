// The presences the window tells apart, and their small round marks for the contact list, the
// own-status button and the tray, drawn here at 1x and 2x so they stay sharp at any scale and look the
// same under every style.
#pragma once

#include <QIcon>
#include <string_view>

#include "client/events.h"

enum class Presence {
  Online,
  Away,
  Invisible,
  Unknown,  // listed by the user, no presence reported yet
  Offline,
  Connecting,    // the own session is being started or waits to start again
  DoNotDisturb,  // online with the status type STATUS_DND
  ReadyToChat,   // online with the status type status_chat
};

inline constexpr int kPresenceCount = static_cast<int>(Presence::ReadyToChat) + 1;

// A status as the component reports it, with the status type of a 1.14+ session (empty at 1.13).
Presence presenceOf(TStatusClient status, std::string_view statusType);
// Signed in and seen by the user: online, away, invisible, busy or ready to chat.
bool isPresent(Presence presence);

QIcon presenceIcon(Presence presence);
