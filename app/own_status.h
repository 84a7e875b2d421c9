// What the status bar says about the user's own session: offline, connecting, signed in with a
// status, or waiting to connect again after the connection was lost.
#pragma once

#include <QCoreApplication>
#include <QString>

#include "app/presence_icons.h"
#include "startup/session_controller.h"

using SessionPhase = startup::SessionController::Phase;

struct OwnStatusView {
  Presence presence;
  QString text;
};

class OwnStatus {
  Q_DECLARE_TR_FUNCTIONS(OwnStatus)

 public:
  // `status` counts only while SignedIn, waitSeconds only while Waiting.
  static OwnStatusView describe(SessionPhase phase, Presence status, int waitSeconds);
};
