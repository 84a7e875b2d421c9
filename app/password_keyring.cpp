/*
 * Reads, writes and deletes one password per account through asynchronous QtKeychain jobs. Each
 * operation takes a job from newJob(), connects its finished signal, then starts it and returns
 * before the result is known. unavailableReason() only questions the session bus and starts no
 * job.
 */
#include "app/password_keyring.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace {

const QString kService = QStringLiteral("Kestrix");
const QString kSecretServiceName = QStringLiteral("org.freedesktop.secrets");

// With the insecure fallback off, a job without a keyring fails instead of writing plain text. It
// deletes itself after finishing, so callers must not keep the pointer.
template <class Job>
Job* newJob(QObject* owner, const QString& mail) {
  auto* job = new Job(kService, owner);
  job->setInsecureFallback(false);
  job->setAutoDelete(true);
  job->setKey(mail);
  return job;
}

}  // namespace

PasswordKeyring::PasswordKeyring(QObject* parent) : QObject(parent) {}

QString PasswordKeyring::unavailableReason() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return tr("Пароль можно запомнить только в связке ключей рабочего стола, а сеанс D-Bus не найден.");
  QDBusConnectionInterface* daemon = bus.interface();
  // A service that is not running still counts if the bus can start it on demand, hence the second
  // question below.
  if (daemon && daemon->isServiceRegistered(kSecretServiceName).value()) return {};
  if (daemon) {
    const QDBusReply<QStringList> activatable = daemon->call(QStringLiteral("ListActivatableNames"));
    if (activatable.isValid() && activatable.value().contains(kSecretServiceName)) return {};
  }
  return tr(
      "Пароль можно запомнить только в связке ключей рабочего стола (Secret Service), а её служба "
      "не найдена: запустите gnome-keyring или KWallet.");
}

void PasswordKeyring::read(const QString& mail, std::function<void(std::optional<QString>)> done) {
  auto* job = newJob<QKeychain::ReadPasswordJob>(this, mail);
  // Passing this as context drops the connection with the keyring. Unlike the other two
  // operations, read() calls done unchecked, so it must hold a function.
  connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* finished) {
    auto* reading = static_cast<QKeychain::ReadPasswordJob*>(finished);
    if (reading->error() == QKeychain::NoError)
      done(reading->textData());
    else
      done(std::nullopt);
  });
  job->start();
}

void PasswordKeyring::store(const QString& mail, const QString& password,
                            std::function<void(bool ok, QString error)> done) {
  auto* job = newJob<QKeychain::WritePasswordJob>(this, mail);
  job->setTextData(password);
  connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* finished) {
    if (done) done(finished->error() == QKeychain::NoError, finished->errorString());
  });
  job->start();
}

void PasswordKeyring::forget(const QString& mail, std::function<void()> done) {
  auto* job = newJob<QKeychain::DeletePasswordJob>(this, mail);
  // The result is not examined: done runs after a failed deletion too.
  connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job*) {
    if (done) done();
  });
  job->start();
}
