/*
 * Copies seven settings between startup::Settings and an INI file. Reading replaces a setting only
 * when its key is stored and, where a check is made, when settings.given does not name it; writing
 * stores all seven, wherever their values came from.
 */
#include "app/preferences.h"

#include <QSettings>

#include "app/settings_keys.h"

namespace preferences {

namespace {

using namespace settingskeys;

// The same bounds as --typing-timeout.
constexpr int kLeastTypingMs = 1;
constexpr int kMostTypingMs = 3600000;

// A missing key must leave the setting as it was: toBool on an absent value would turn it into
// false.
void takeFlag(const QSettings& file, const QString& key, bool& setting) {
  if (file.contains(key)) setting = file.value(key).toBool();
}

}  // namespace

void fillGaps(const QString& file, startup::Settings& settings) {
  const QSettings stored(file, QSettings::IniFormat);
  if (stored.status() != QSettings::NoError) return;
  const auto given = [&](const char* option) { return settings.given.contains(QLatin1String(option)); };
  takeFlag(stored, kSounds, settings.sounds);
  if (!given("no-notifications")) takeFlag(stored, kNotifications, settings.notifications);
  if (!given("no-history")) takeFlag(stored, kHistory, settings.history);
  if (!given("typing-timeout") && stored.contains(kTypingTimeout)) {
    bool ok = false;
    // Text that is no number clears ok; that, or a number out of bounds such as 0 or 3600001,
    // leaves the earlier time-out in place.
    const int ms = stored.value(kTypingTimeout).toInt(&ok);
    if (ok && ms >= kLeastTypingMs && ms <= kMostTypingMs) settings.typingTimeoutMs = ms;
  }
  takeFlag(stored, kStartSignedIn, settings.startSignedIn);
  if (!settings.given.contains(kCloseToTray)) takeFlag(stored, kCloseToTray, settings.closeToTray);
  if (!given("auto-authorize")) takeFlag(stored, kAutoGrant, settings.autoAuthorize);
}

bool save(const QString& file, const startup::Settings& settings) {
  QSettings stored(file, QSettings::IniFormat);
  stored.setValue(kSounds, settings.sounds);
  stored.setValue(kNotifications, settings.notifications);
  stored.setValue(kTypingTimeout, settings.typingTimeoutMs);
  stored.setValue(kHistory, settings.history);
  stored.setValue(kStartSignedIn, settings.startSignedIn);
  stored.setValue(kCloseToTray, settings.closeToTray);
  stored.setValue(kAutoGrant, settings.autoAuthorize);
  // setValue changes only memory; sync writes the file now, so that status can tell of a failed
  // write.
  stored.sync();
  return stored.status() == QSettings::NoError;
}

}  // namespace preferences
