/*
 * Builds avatar addresses and downloads the pictures to files, with at most one job per slot.
 * fetch opens a QSaveFile and starts the request, readyRead appends data up to maxBytes, and
 * finish commits the file or discards it and reports through done. An empty error text means
 * success. A cancelled job is dropped without calling done.
 */
#include "app/avatar.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

bool splitAvatarAddress(const std::string& address, std::string& user, std::string& domain) {
  const size_t at = address.find('@');
  if (at == std::string::npos) return false;
  user = address.substr(0, at);
  // Counted as in "length - p - 3" with p the 1-based position of the '@'.
  const long long take = static_cast<long long>(address.size()) - static_cast<long long>(at + 1) - 3;
  domain = take > 0 ? address.substr(at + 1, static_cast<size_t>(take)) : std::string();
  return true;
}

namespace {

QByteArray encodePart(const std::string& part) {
  // Encodes the raw bytes; a '/' becomes %2F and cannot split the path.
  return QByteArray(part.data(), static_cast<qsizetype>(part.size())).toPercentEncoding();
}

}  // namespace

QUrl avatarUrl(const QString& avatarHost, const std::string& domain, const std::string& user) {
  const QByteArray text =
      "http://" + avatarHost.toLatin1() + "/" + encodePart(domain) + "/" + encodePart(user) + "/_mrimavatar";
  return QUrl::fromEncoded(text, QUrl::StrictMode);
}

bool avatarPathSentAsBuilt(const std::string& domain, const std::string& user) {
  // Percent-encoding leaves dots alone, so a part of "." or ".." would act as a path step and
  // change the address.
  const auto dotSegment = [](const std::string& part) { return part == "." || part == ".."; };
  return !domain.empty() && !dotSegment(domain) && !dotSegment(user);
}

AvatarFetcher::AvatarFetcher(QObject* parent) : QObject(parent) {
  m_manager.setProxy(QNetworkProxy::NoProxy);
  m_manager.setCookieJar(new QNetworkCookieJar(&m_manager));
  // Redirects are not followed; finish reports a 3xx status as an error.
  m_manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

AvatarFetcher::~AvatarFetcher() { cancelAll(); }

void AvatarFetcher::cancel(int slot) {
  auto it = m_jobs.find(slot);
  if (it == m_jobs.end()) return;
  Job job = std::move(it->second);
  // The job leaves the map and its signals are disconnected before abort, which can emit finished
  // straight away.
  m_jobs.erase(it);
  if (job.reply) {
    job.reply->disconnect(this);
    job.reply->abort();
    job.reply->deleteLater();
  }
  if (job.file) job.file->cancelWriting();
}

void AvatarFetcher::cancelAll() {
  while (!m_jobs.empty()) cancel(m_jobs.begin()->first);
}

void AvatarFetcher::fetch(int slot, const QUrl& url, const QString& filePath, Done done) {
  // A new request replaces the slot's running one. On the early failures below, done is called
  // before fetch returns.
  cancel(slot);
  QDir().mkpath(QFileInfo(filePath).absolutePath());
  auto file = std::make_unique<QSaveFile>(filePath);
  if (!file->open(QIODevice::WriteOnly)) {
    done(tr("Не удалось создать файл \"%1\". %2").arg(filePath, file->errorString()));
    return;
  }
  if (!url.isValid()) {
    file->cancelWriting();
    done(tr("неверный адрес аватара"));
    return;
  }
  QNetworkRequest request(url);
  request.setRawHeader("Accept", "text/html, */*");
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Mozilla/3.0 (compatible; Indy Library)"));
  request.setTransferTimeout(transferTimeoutMs);
  QNetworkReply* reply = m_manager.get(request);
  Job& job = m_jobs[slot];
  job.reply = reply;
  job.file = std::move(file);
  job.done = std::move(done);
  connect(reply, &QNetworkReply::readyRead, this, [this, slot, reply] {
    auto it = m_jobs.find(slot);
    // Ignores data from a reply that no longer belongs to this slot.
    if (it == m_jobs.end() || it->second.reply != reply) return;
    Job& j = it->second;
    const QByteArray chunk = reply->readAll();
    if (j.file->size() + chunk.size() > maxBytes) {
      // Set before abort, because finish may run inside that call and remove the job; j must not
      // be used afterwards.
      j.overflow = true;
      reply->abort();
      return;
    }
    j.file->write(chunk);
  });
  connect(reply, &QNetworkReply::finished, this, [this, slot, reply] { finish(slot, reply); });
}

void AvatarFetcher::finish(int slot, QNetworkReply* reply) {
  reply->deleteLater();
  auto it = m_jobs.find(slot);
  if (it == m_jobs.end() || it->second.reply != reply) return;
  Job job = std::move(it->second);
  // Removed before done runs, so the callback can start a new fetch in the same slot.
  m_jobs.erase(it);
  QString error;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Tested first, since the abort also gives OperationCanceledError and would otherwise read as a
  // timeout.
  if (job.overflow) {
    error = tr("картинка больше %1 байт").arg(maxBytes);
  } else if (status == 404) {
    error = noPicture();
  } else if (status != 0 && (status < 200 || status > 299)) {
    error = QStringLiteral("HTTP/1.1 %1 %2")
                .arg(status)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
  } else if (reply->error() == QNetworkReply::OperationCanceledError) {
    error = tr("нет ответа от сервера аватаров за %1 мс").arg(transferTimeoutMs);
  } else if (reply->error() != QNetworkReply::NoError) {
    error = reply->errorString();
  } else {
    job.file->write(reply->readAll());
    // Only commit replaces the target file; until then an earlier picture stays in place.
    if (!job.file->commit()) error = tr("Не удалось записать файл \"%1\"").arg(job.file->fileName());
  }
  if (!error.isEmpty()) job.file->cancelWriting();
  job.done(error);
}
