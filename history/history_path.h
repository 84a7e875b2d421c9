// Where an account's history database lives.
#pragma once

#include <QString>

namespace history {

// The account's name as one folder name: every byte outside [A-Za-z0-9@._+-] is %XX, as is a
// leading '.', so no account name can step out of the data folder or name a hidden or special entry.
// ASCII letters are lowered, since addresses do not differ by case.
QString accountFolderName(const QString& account);

// <XDG data folder>/Kestrix/<account folder>/history.sqlite
QString databasePathFor(const QString& account);

}  // namespace history
