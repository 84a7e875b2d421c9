/*
 * Brings an address's picture into one of two labels of the contacts pane. The entry points split
 * the address and pass its parts to fetch, which starts a download into a file fixed per slot;
 * when that ends, the callback has show load the file into the label. Slot number, label and file
 * name belong together, so a new request for a slot takes the place of the one still running
 * there. After release there is no fetcher, and the entry points start no download.
 */
#include "app/avatar_pictures.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>

#include "app/app_services.h"
#include "app/contacts_pane.h"
#include "app/jpeg_image.h"
#include "client/client.h"
#include "client/logging.h"
#include "protocol/cp1251.h"
#include "startup/kestrix_signals.h"
#include "startup/settings.h"

namespace {

// The fetcher keeps one job per slot number, so the two must differ or one download would drop the
// other.
constexpr int kOwnAvatar = 1;
constexpr int kContactAvatar = 2;

}  // namespace

AvatarPictures::AvatarPictures(TKestrix& kestrix, const startup::KestrixSignals& events,
                               const startup::Settings& settings, ContactsPane& pane,
                               std::function<void(const QString&)> showPassingNotice, QObject* parent)
    : QObject(parent),
      m_kestrix(kestrix),
      m_settings(settings),
      m_pane(pane),
      m_showPassingNotice(std::move(showPassingNotice)),
      m_fetcher(std::make_unique<AvatarFetcher>()) {
  connect(&events, &startup::KestrixSignals::hello, this, &AvatarPictures::fetchOwn);
}

AvatarPictures::~AvatarPictures() = default;

QString AvatarPictures::folder() const { return m_settings.avatarDir; }

void AvatarPictures::release() { m_fetcher.reset(); }

void AvatarPictures::fetchOwn() {
  std::string user, domain;
  // The result needs no check: without '@' both parts stay empty, and fetch refuses an empty
  // domain.
  splitAvatarAddress(m_kestrix.Mail, user, domain);
  fetch(kOwnAvatar, m_pane.ownAvatar(), QStringLiteral("image1.jpg"), user, domain);
}

void AvatarPictures::dropOwn() {
  // Cancelled before the frame is emptied: a cancelled download does not call back, so it cannot
  // fill the frame again.
  if (m_fetcher) m_fetcher->cancel(kOwnAvatar);
  m_pane.ownAvatar()->clear();
}

void AvatarPictures::fetchContact(const QString& mail) {
  std::string address = protocol::toWire(mail);
  // Both sides are compared in wire form. The emptied address then takes the no-picture branch
  // below.
  if (!m_settings.support.isEmpty() && address == protocol::toWire(m_settings.support)) address.clear();
  std::string user, domain;
  // Without an address of its own the contact gets no picture, never the one fetched last.
  if (address.empty() || !splitAvatarAddress(address, user, domain)) {
    if (m_fetcher) m_fetcher->cancel(kContactAvatar);
    m_pane.contactAvatar()->clear();
    return;
  }
  fetch(kContactAvatar, m_pane.contactAvatar(), QStringLiteral("image2.jpg"), user, domain);
}

void AvatarPictures::fetch(int slot, QLabel* picture, const QString& fileName, const std::string& user,
                           const std::string& domain) {
  if (!m_fetcher || m_settings.avatarHost.isEmpty()) return;
  // A path the HTTP layer would change asks for another picture than this address's: none is asked.
  if (!avatarPathSentAsBuilt(domain, user)) {
    qCInfo(lcAvatar) << "no avatar request for slot" << slot << ": its path would be changed on the way";
    m_fetcher->cancel(slot);
    picture->clear();
    return;
  }
  const QString path = m_settings.avatarDir + QLatin1Char('/') + fileName;
  const QUrl url = avatarUrl(m_settings.avatarHost, domain, user);
  // The label may be destroyed while the download runs; the QPointer then turns null and the
  // callback does nothing.
  QPointer<QLabel> target(picture);
  m_fetcher->fetch(slot, url, path, [this, target, path, url](const QString& error) {
    if (!target) return;
    // Has to stand before the general error test, because this outcome is also a non-empty text
    // and would otherwise raise a notice.
    if (error == AvatarFetcher::noPicture()) {
      target->clear();  // the empty frame stands for the picture the contact has not set
      return;
    }
    if (!error.isEmpty()) {
      qCInfo(lcAvatar) << "download of" << url << "failed:" << error;
      target->clear();
      m_showPassingNotice(tr("Аватар: ") + error);
      return;
    }
    show(target, path);
  });
}

void AvatarPictures::show(QLabel* picture, const QString& path) {
  try {
    // A file that cannot be loaded ends in the catch below. A 200x100 image for a 100x100 label
    // becomes 100x50; one that fits keeps its size.
    QImage image = loadJpegFile(path);
    if (image.width() > picture->width() || image.height() > picture->height())
      image = image.scaled(picture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture->setPixmap(QPixmap::fromImage(image));
  } catch (const std::exception& error) {
    qCInfo(lcAvatar) << "picture" << path << "not shown:" << errorText(error);
    picture->clear();
    m_showPassingNotice(tr("Аватар: ") + errorText(error));
  }
}
