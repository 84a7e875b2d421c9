// The passwords the user asked to remember, kept in the desktop's Secret Service through QtKeychain
// and nowhere else: no file, no settings, no fallback to plain storage. Every call answers through
// its callback on the user-interface thread; a callback never runs after the keyring is destroyed.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class PasswordKeyring : public QObject {
  Q_OBJECT

 public:
  explicit PasswordKeyring(QObject* parent = nullptr);

  // Empty when a Secret Service can be reached on the session bus; otherwise why not, for the user.
  static QString unavailableReason();

  // The remembered password of the account, or nothing (none stored, or the keyring refused).
  void read(const QString& mail, std::function<void(std::optional<QString>)> done);
  // ok is false when the keyring did not take it; error then says why.
  void store(const QString& mail, const QString& password, std::function<void(bool ok, QString error)> done = {});
  void forget(const QString& mail, std::function<void()> done = {});
};
