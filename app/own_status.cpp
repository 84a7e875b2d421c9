/*
 * Turns the session phase into the presence and wording shown for the user. Every phase but
 * SignedIn is answered in the first switch; SignedIn falls through to the second, where the chosen
 * status decides.
 */
#include "app/own_status.h"

OwnStatusView OwnStatus::describe(SessionPhase phase, Presence status, int waitSeconds) {
  switch (phase) {
    case SessionPhase::Offline:
    case SessionPhase::Closing: return {Presence::Offline, tr("Не в сети")};
    case SessionPhase::Connecting: return {Presence::Connecting, tr("Подключение…")};
    case SessionPhase::Waiting:
      return {Presence::Connecting, tr("Переподключение через %1 с").arg(qMax(0, waitSeconds))};
    case SessionPhase::SignedIn: break;
  }
  switch (status) {
    case Presence::Away: return {status, tr("Отошёл")};
    case Presence::Invisible: return {status, tr("Невидимый")};
    case Presence::DoNotDisturb: return {status, tr("Не беспокоить")};
    case Presence::ReadyToChat: return {status, tr("Готов поболтать")};
    case Presence::Offline: return {status, tr("Не в сети")};
    // While signed in, a presence without its own case, Connecting included, is shown as Online.
    default: break;
  }
  return {Presence::Online, tr("В сети")};
}
