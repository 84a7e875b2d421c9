/*
 * Extends the view's standard context menu with a resend item when the message under the pointer
 * qualifies. The point leads to a text block, the block to its message's first block, and that
 * block's tag to the id that m_resendable is asked about.
 */
#include "app/transcript_menu.h"

#include <QMenu>

#include "app/transcript.h"

TranscriptMenu::TranscriptMenu(Transcript& transcript, TranscriptView* view, Resendable resendable, Resend resend)
    : QObject(view),
      m_transcript(transcript),
      m_view(view),
      m_resendable(std::move(resendable)),
      m_resend(std::move(resend)) {
  m_view->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu* menu = menuAt(at);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_view->viewport()->mapToGlobal(at));
  });
}

QMenu* TranscriptMenu::menuAt(const QPoint& at) {
  QMenu* menu = m_view->createStandardContextMenu(at);
  // The message under the point: its first block carries the kept entry's id.
  const QTextBlock block = m_transcript.messageStart(m_view->cursorForPosition(at).block());
  // An untagged block gives 0, so just positive ids are looked up.
  const qint64 id = block.isValid() ? Transcript::tagOf(block) : 0;
  const std::optional<QString> text = id > 0 ? m_resendable(id) : std::nullopt;
  if (text) {
    menu->addSeparator();
    QAction* again = menu->addAction(tr("Отправить снова"));
    again->setObjectName(QStringLiteral("ResendItem"));
    // The text is captured by value, so the item does not depend on the message still being in the
    // pane when it is chosen.
    connect(again, &QAction::triggered, this, [this, resent = *text] { m_resend(resent); });
  }
  return menu;
}
