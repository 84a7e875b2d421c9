// Preferences: the settings dialog's choices, kept beside the remembered account
// (~/.config/Kestrix/kestrix.conf): sounds, notifications, the typing time-out, history, start
// signed in, close to tray ("window/closeToTray") and the automatic grant of authorization requests
// ("contacts/autoGrantAuthorization"). The encryption choice is the remembered account's own. An
// option given on the command line (or in the --settings file) wins over what is kept here.
#pragma once

#include <QString>

#include "startup/settings.h"

namespace preferences {

// Takes each kept choice into settings unless an option gave that setting.
void fillGaps(const QString& file, startup::Settings& settings);
// false when the file could not be written.
bool save(const QString& file, const startup::Settings& settings);

}  // namespace preferences
