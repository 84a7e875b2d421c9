/*
 * Shows the details of the person behind an address, from a short-lived cache or from a search on
 * the server. lookUp serves a fresh cache entry directly; otherwise it notes the address in
 * m_pending and sends the search, and answered files the first row found under that address and
 * shows it. Results that come while m_pending is empty are ignored.
 */
#include "app/contact_info_lookup.h"

#include <QWidget>

#include "app/app_services.h"
#include "app/people_search_dialog.h"
#include "app/person_info_dialog.h"
#include "protocol/cp1251.h"
#include "protocol/mrim.h"
#include "startup/kestrix_signals.h"

namespace {
// An entry 119 seconds old is still shown; at 120 seconds the server is asked again.
constexpr qint64 kKeptMs = 2 * 60 * 1000;
}

ContactInfoLookup::ContactInfoLookup(startup::KestrixSignals& events, Dialogs& dialogs, QWidget* parent)
    : QObject(parent), m_events(events), m_dialogs(dialogs), m_parent(parent) {
  connect(&events, &startup::KestrixSignals::searchResult, this, &ContactInfoLookup::answered);
  // Without this, a result from a later session could be filed under the old address.
  connect(&events, &startup::KestrixSignals::disconnected, this, [this] { m_pending.clear(); });
}

void ContactInfoLookup::lookUp(const QString& mail) {
  const QString key = mail.trimmed().toLower();
  const qsizetype at = key.indexOf(QLatin1Char('@'));
  // Refuses a missing '@' (-1), an empty user part and an empty domain.
  if (at <= 0 || at == key.size() - 1) return;
  const auto known = m_known.constFind(key);
  if (known != m_known.constEnd() && known->age.elapsed() < kKeptMs) {
    show(known->person);
    return;
  }
  TKestrix& kestrix = m_events.kestrix();
  if (kestrix.SessionPhase() != TSessionPhase::SignedIn) {
    m_dialogs.showMessage(m_parent, tr("Нет соединения с сервером: сведения о %1 не получены").arg(mail));
    return;
  }
  m_pending = key;
  kestrix.SearchUsers({{mrim::MRIM_CS_WP_REQUEST_PARAM_USER, protocol::toWire(key.left(at))},
                       {mrim::MRIM_CS_WP_REQUEST_PARAM_DOMAIN, protocol::toWire(key.mid(at + 1))}});
}

void ContactInfoLookup::answered(Cardinal status, const QStringList& fieldNames, const QList<QStringList>& rows) {
  if (m_pending.isEmpty()) return;
  const QString mail = m_pending;
  // Cleared before a dialog opens, so this request cannot match a second result.
  m_pending.clear();
  if (status == mrim::MRIM_ANKETA_INFO_STATUS_OK && !rows.isEmpty()) {
    Known known{{fieldNames, rows.first()}, {}};
    known.age.start();
    m_known.insert(mail, known);
    show(known.person);
    return;
  }
  // Success without rows is reported as no such user.
  const QString why = status == mrim::MRIM_ANKETA_INFO_STATUS_OK
                          ? PeopleSearchDialog::statusText(mrim::MRIM_ANKETA_INFO_STATUS_NOUSER)
                          : PeopleSearchDialog::statusText(status);
  m_dialogs.showMessage(m_parent, tr("Сведения о %1 не получены: %2").arg(mail, why));
}

void ContactInfoLookup::show(const FoundPerson& person) {
  PersonInfoDialog info(person, m_today, m_parent);
  m_dialogs.showModal(&info);
}
