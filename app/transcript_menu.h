// TranscriptMenu: the transcript's context menu: the usual copy and select-all, and on a message of
// the user's that was not sent, "Отправить снова".
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

class QMenu;
class Transcript;
class TranscriptView;

class TranscriptMenu : public QObject {
  Q_OBJECT

 public:
  // The text of the kept message id when it can be sent again (an own message not sent).
  using Resendable = std::function<std::optional<QString>(qint64 id)>;
  using Resend = std::function<void(const QString& text)>;

  TranscriptMenu(Transcript& transcript, TranscriptView* view, Resendable resendable, Resend resend);

  // The menu for a point of the view's viewport, not yet shown; the caller owns it.
  QMenu* menuAt(const QPoint& at);

 private:
  Transcript& m_transcript;
  TranscriptView* m_view;
  Resendable m_resendable;
  Resend m_resend;
};
