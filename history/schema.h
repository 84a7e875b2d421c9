// The history database's schema: PRAGMA user_version holds its version, and each version has
// one migration step from the one before.
#pragma once

#include <QSqlDatabase>
#include <QString>

namespace history {

inline constexpr int kSchemaVersion = 3;

// Brings an open database up to kSchemaVersion, one step per version, each in its own
// transaction. False (with the reason in *error) when a step fails or the file is from a newer
// program (a version above kSchemaVersion).
bool migrateSchema(QSqlDatabase& db, QString* error);

}  // namespace history
