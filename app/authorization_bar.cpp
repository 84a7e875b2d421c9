/*
 * Stores pending authorization requests by address and shows the one belonging to the current
 * contact. showFor selects the contact, addRequest refreshes the bar when that contact is
 * concerned, and a button click passes through answer, which drops the request and emits allowed
 * or declined.
 */
#include "app/authorization_bar.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

AuthorizationBar::AuthorizationBar(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("AuthorizationBar"));
  setAccessibleName(tr("Запрос авторизации"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  QPalette tint = palette();
  tint.setColor(QPalette::Window, QColor(0xfd, 0xf6, 0xd8));
  setPalette(tint);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 3, 6, 3);
  m_text = new QLabel(this);
  m_text->setTextFormat(Qt::PlainText);
  m_text->setWordWrap(true);
  m_allow = new QPushButton(tr("&Разрешить"), this);
  m_allow->setObjectName(QStringLiteral("AllowAuthorizationButton"));
  m_allow->setAccessibleDescription(tr("Контакт увидит ваш статус"));
  m_decline = new QPushButton(tr("&Отклонить"), this);
  m_decline->setObjectName(QStringLiteral("DeclineAuthorizationButton"));
  m_decline->setAccessibleDescription(tr("Запрос будет забыт, контакт не увидит ваш статус"));
  row->addWidget(m_text, 1);
  row->addWidget(m_allow);
  row->addWidget(m_decline);
  connect(m_allow, &QPushButton::clicked, this, [this] { answer(true); });
  connect(m_decline, &QPushButton::clicked, this, [this] { answer(false); });
  // Starts hidden, as no contact has been chosen yet.
  hide();
}

void AuthorizationBar::addRequest(const QString& mail, const QString& name, const QString& text) {
  m_requests.insert(mail, Request{name, text});
  if (mail == m_shown) showFor(mail);
}

void AuthorizationBar::showFor(const QString& mail) {
  // Remembered even when there is no request, so that one arriving later for this contact appears
  // at once.
  m_shown = mail;
  const auto request = m_requests.constFind(mail);
  if (request == m_requests.constEnd()) {
    hide();
    return;
  }
  QString said = tr("%1 просит разрешения видеть ваш статус.").arg(request->name);
  // The request text is formatted separately and appended, so a "%1" inside the name is not
  // replaced by it.
  if (!request->text.trimmed().isEmpty()) said += QLatin1Char(' ') + tr("«%1»").arg(request->text.trimmed());
  m_text->setText(said);
  show();
}

void AuthorizationBar::clear() {
  m_requests.clear();
  // After the requests are gone, the empty address resets m_shown and hides the bar.
  showFor(QString());
}

void AuthorizationBar::answer(bool allow) {
  const QString mail = m_shown;
  // Removed before the signal, so a slot that asks hasRequest gets false; a repeated answer finds
  // nothing and emits nothing.
  if (!m_requests.remove(mail)) return;
  hide();
  if (allow)
    emit allowed(mail);
  else
    emit declined(mail);
}
