/*
 * Writes a window's geometry and the state of its splitters to an INI file and applies them again
 * later. A splitter is known only by its position in the list, so save and restore need the same
 * order; otherwise one splitter would get another's sizes.
 */
#include "app/window_placement.h"

#include <QPointer>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QWidget>

namespace {

QString splitterKey(int index) { return QStringLiteral("window/splitter%1").arg(index); }

}  // namespace

void WindowPlacement::restore(QWidget& window, const QList<QSplitter*>& splitters) const {
  const QSettings settings(m_file, QSettings::IniFormat);
  const QByteArray geometry = settings.value(QStringLiteral("window/geometry")).toByteArray();
  if (!geometry.isEmpty()) window.restoreGeometry(geometry);
  // The splitters take their kept sizes once the window is laid out at its size, from the event loop.
  for (int i = 0; i < splitters.size(); ++i) {
    const QByteArray state = settings.value(splitterKey(i)).toByteArray();
    QPointer<QSplitter> splitter(splitters[i]);
    // The splitter is also the timer's context object, so the call is dropped if the splitter is
    // destroyed before the event loop gets to it.
    if (!state.isEmpty()) QTimer::singleShot(0, splitter, [splitter, state] { splitter->restoreState(state); });
  }
}

void WindowPlacement::save(const QWidget& window, const QList<QSplitter*>& splitters) const {
  QSettings settings(m_file, QSettings::IniFormat);
  settings.setValue(QStringLiteral("window/geometry"), window.saveGeometry());
  for (int i = 0; i < splitters.size(); ++i) settings.setValue(splitterKey(i), splitters[i]->saveState());
}
