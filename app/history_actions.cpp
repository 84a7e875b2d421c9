/*
 * Carries out export and deletion of a contact's conversation, with the dialogs around them. Both
 * check isKept() before they use the store, and a cancelled dialog ends either one with false and
 * no message. If the work itself fails, the user is told; a finished deletion is announced by a
 * signal.
 */
#include "app/history_actions.h"

#include <QDir>
#include <QSaveFile>

#include "app/app_services.h"
#include "app/conversation_history.h"
#include "history/history_export.h"

namespace {

const QString kTextFilter = QObject::tr("Текст (*.txt)");
const QString kHtmlFilter = QObject::tr("HTML (*.html *.htm)");

}  // namespace

// The history and the dialogs are held by reference and must outlive this object. ownAddress is
// called at each export, so it gives the address of that moment.
HistoryActions::HistoryActions(ConversationHistory& history, Dialogs& dialogs, QWidget* window,
                               std::function<QString()> ownAddress, QObject* parent)
    : QObject(parent), m_history(history), m_dialogs(dialogs), m_window(window), m_ownAddress(std::move(ownAddress)) {}

QString HistoryActions::suggestedFileName(const QString& contact) {
  QString name;
  for (const QChar c : contact) {
    const bool safe = (c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char('@') || c == QLatin1Char('.') ||
                      c == QLatin1Char('-') || c == QLatin1Char('_');
    name += safe ? c : QLatin1Char('_');
  }
  // No hidden file and no way up out of the folder.
  while (name.startsWith(QLatin1Char('.'))) name[0] = QLatin1Char('_');
  if (name.isEmpty()) name = QStringLiteral("history");
  return name + QStringLiteral(".txt");
}

bool HistoryActions::exportConversation(const QString& contact) {
  if (!m_history.isKept()) {
    m_dialogs.showMessage(m_window, tr("История не сохраняется: экспортировать нечего"));
    return false;
  }
  QString filter = kTextFilter;
  const QString path = m_dialogs.saveFileName(m_window, tr("Экспорт истории с %1").arg(contact),
                                              QDir::home().filePath(suggestedFileName(contact)),
                                              kTextFilter + QStringLiteral(";;") + kHtmlFilter, &filter);
  if (path.isEmpty()) return false;
  // Either the filter or the ending is enough: "a.HTM" typed under the text filter is still
  // written as HTML.
  const bool html = filter == kHtmlFilter || path.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) ||
                    path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive);
  // The file is replaced only once the whole conversation is written.
  QSaveFile file(path);
  // The chain stops at the first step that fails. Without commit() the QSaveFile drops what was
  // written, and an earlier file at this path stays as it was.
  const bool written =
      file.open(QIODevice::WriteOnly) &&
      history::exportConversation(*m_history.store(), contact, m_ownAddress(), file,
                                  html ? history::ExportFormat::Html : history::ExportFormat::PlainText) &&
      file.commit();
  // One arg() call takes both values, so a "%2" inside the path is not mistaken for a placeholder.
  if (!written) m_dialogs.showMessage(m_window, tr("История не сохранена в %1: %2").arg(path, file.errorString()));
  return written;
}

bool HistoryActions::deleteConversation(const QString& contact) {
  if (!m_history.isKept()) return false;
  if (!m_dialogs.confirm(m_window, tr("Удалить всю историю переписки с %1? Вернуть её будет нельзя.").arg(contact)))
    return false;
  if (!m_history.store()->deleteConversation(contact)) {
    m_dialogs.showMessage(m_window, tr("История с %1 не удалена").arg(contact));
    return false;
  }
  // Sent only after the store reports success, so receivers may drop what they show of the
  // conversation.
  emit conversationDeleted(contact);
  return true;
}
