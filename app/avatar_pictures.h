// AvatarPictures: the two pictures of the contacts pane. The own one is fetched when the server
// greets the session, the chosen contact's when a contact is chosen; both are downloaded from the
// avatar web server by one AvatarFetcher and shown scaled into their frames. A download that fails
// clears its frame and says so in a passing notice.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/avatar.h"

class ContactsPane;
class QLabel;
class TKestrix;

namespace startup {
class KestrixSignals;
struct Settings;
}  // namespace startup

class AvatarPictures : public QObject {
  Q_OBJECT

 public:
  AvatarPictures(TKestrix& kestrix, const startup::KestrixSignals& events, const startup::Settings& settings,
                 ContactsPane& pane, std::function<void(const QString&)> showPassingNotice, QObject* parent = nullptr);
  ~AvatarPictures() override;

  // The own picture, for the account being signed in.
  void fetchOwn();
  // The chosen contact's picture; none for an empty choice, the support account or an address
  // without a user and domain of its own.
  void fetchContact(const QString& mail);
  // The own picture fetched at the greeting belongs to an account that did not sign in.
  void dropOwn();
  // Ends every download; no picture is fetched afterwards.
  void release();

  AvatarFetcher* fetcher() const { return m_fetcher.get(); }
  QString folder() const;

 private:
  void fetch(int slot, QLabel* picture, const QString& fileName, const std::string& user, const std::string& domain);
  void show(QLabel* picture, const QString& path);

  TKestrix& m_kestrix;
  const startup::Settings& m_settings;
  ContactsPane& m_pane;
  std::function<void(const QString&)> m_showPassingNotice;
  std::unique_ptr<AvatarFetcher> m_fetcher;
};
