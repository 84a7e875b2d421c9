// Avatars: the address split into user and domain part, the avatar URL on the avatar web server,
// and AvatarFetcher, which downloads asynchronously (with a transfer time-out and a size cap)
// through a QSaveFile, so the file it reports as done is always complete.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QNetworkReply;

// Splits at the first '@': user = what stands before it; domain = what follows it less the last
// three characters of the address (empty when nothing is left). Without '@' nothing is changed and
// the result is false.
bool splitAvatarAddress(const std::string& address, std::string& user, std::string& domain);

// "http://" + host + "/" + domain + "/" + user + "/_mrimavatar", both parts percent-encoded.
QUrl avatarUrl(const QString& avatarHost, const std::string& domain, const std::string& user);

// Whether the URL of these parts reaches the avatar server as it is built. Qt's HTTP layer
// normalises a path before sending it: a part that is "." or ".." is resolved away (so another
// address's picture would be asked for), and an empty domain makes the path begin with "//", of
// which one slash is dropped. Such parts get no request.
bool avatarPathSentAsBuilt(const std::string& domain, const std::string& user);

class AvatarFetcher : public QObject {
  Q_OBJECT

 public:
  // Empty error: the file is complete and in place. NoPicture(): the server has no picture for
  // the address (a 404, with or without X-NoImage), which is not a fault.
  using Done = std::function<void(const QString& error)>;
  static QString noPicture() { return QStringLiteral("нет картинки (HTTP 404)"); }

  explicit AvatarFetcher(QObject* parent = nullptr);
  ~AvatarFetcher() override;

  // Starts a download for one picture slot; a download still running for that slot is dropped.
  // An error that shows before any request (the file cannot be created) is reported at once.
  void fetch(int slot, const QUrl& url, const QString& filePath, Done done);
  // Drops the slot's download; its callback is not called.
  void cancel(int slot);
  void cancelAll();
  bool busy(int slot) const { return m_jobs.count(slot) != 0; }

  int transferTimeoutMs = 15000;
  qint64 maxBytes = 1024 * 1024;

 private:
  struct Job {
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QSaveFile> file;
    Done done;
    bool overflow = false;
  };
  void finish(int slot, QNetworkReply* reply);

  QNetworkAccessManager m_manager;
  std::map<int, Job> m_jobs;
};
