// WindowPlacement: the main window's size and place and where its splitters stand, kept in a
// settings file across restarts.
#pragma once

#include <QList>
#include <QString>

class QSplitter;
class QWidget;

class WindowPlacement {
 public:
  explicit WindowPlacement(QString file) : m_file(std::move(file)) {}

  // Gives the window what was kept, and its splitters theirs once the event loop runs; nothing kept:
  // they stay as built.
  void restore(QWidget& window, const QList<QSplitter*>& splitters) const;
  void save(const QWidget& window, const QList<QSplitter*>& splitters) const;

 private:
  QString m_file;
};
