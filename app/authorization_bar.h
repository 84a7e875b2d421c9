// AuthorizationBar: the authorization requests waiting for the user's answer, one per contact, and
// the bar above the conversation that shows the chosen contact's request with "Разрешить" and
// "Отклонить". Nothing is granted without a click; an answered request leaves the bar.
#pragma once

#include <QFrame>
#include <QHash>
#include <QString>

class QLabel;
class QPushButton;

class AuthorizationBar : public QFrame {
  Q_OBJECT

 public:
  explicit AuthorizationBar(QWidget* parent = nullptr);

  // A request from mail (shown under name) waits; a newer one from the same contact replaces it.
  void addRequest(const QString& mail, const QString& name, const QString& text);
  bool hasRequest(const QString& mail) const { return m_requests.contains(mail); }
  // The bar shows mail's request, or hides when mail has none.
  void showFor(const QString& mail);
  // Another account: no request of the old one stays.
  void clear();

  QString shownContact() const { return m_shown; }
  QLabel* textLabel() const { return m_text; }
  QPushButton* allowButton() const { return m_allow; }
  QPushButton* declineButton() const { return m_decline; }

 signals:
  void allowed(const QString& mail);
  void declined(const QString& mail);

 private:
  struct Request {
    QString name, text;
  };
  void answer(bool allow);

  QHash<QString, Request> m_requests;
  QString m_shown;
  QLabel* m_text;
  QPushButton* m_allow;
  QPushButton* m_decline;
};
