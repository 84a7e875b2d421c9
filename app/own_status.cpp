#include "app/own_status.h"

OwnStatusView OwnStatus::describe(SessionPhase phase, TStatusClient status, int waitSeconds) {
  switch (phase) {
    case SessionPhase::Offline:
    case SessionPhase::Closing: return {Presence::Offline, tr("Не в сети")};
    case SessionPhase::Connecting: return {Presence::Connecting, tr("Подключение…")};
    case SessionPhase::Waiting:
      return {Presence::Connecting, tr("Переподключение через %1 с").arg(qMax(0, waitSeconds))};
    case SessionPhase::SignedIn: break;
  }
  switch (status) {
    case Away: return {Presence::Away, tr("Отошёл")};
    case Invisible: return {Presence::Invisible, tr("Невидимый")};
    case OffLine: return {Presence::Offline, tr("Не в сети")};
    case OnLine: break;
  }
  return {Presence::Online, tr("В сети")};
}
