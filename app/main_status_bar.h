// MainStatusBar: the main window's status bar. Three panels (0: notices and the start's text,
// 1: the own status or the mail count, 2: the chosen contact or its typing notice), the timer that
// gives panel 0 its own text back after a notice, and the own-status button beside the mail count
// that opens the status menu. A panel stands in one line: a long text is shown shortened, and its
// tool tip shows more of it.
#pragma once

#include <QIcon>
#include <QStatusBar>
#include <QTimer>

class QMenu;
class QToolButton;
class StatusPanel;

class MainStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  explicit MainStatusBar(QWidget* parent = nullptr);

  QString panelText(int index) const;
  // The panel's own text; for panel 0 it ends a notice.
  void setPanelText(int index, const QString& text);
  // Shows a notice in panel 0; a timed one gives the panel its own text back afterwards.
  void showNotice(const QString& text, bool timed);
  bool noticeTimed() const { return m_noticeTimer.isActive(); }
  // Ends a notice now: panel 0 shows its own text again.
  void endNotice();

  QToolButton* ownStatusButton() const { return m_ownStatus; }
  void setOwnStatus(const QIcon& icon, const QString& text);
  void setStatusMenu(QMenu* menu);
  // The session's encryption: a padlock with the details as its tool tip while encrypted, and the
  // summary under the own status in its tool tip ("Без шифрования" for a plain session).
  void setEncryption(bool encrypted, const QString& summary, const QString& details);
  QToolButton* padlock() const { return m_padlock; }

 private:
  void showInPanel(int index, const QString& text);

  StatusPanel* m_panels[3] = {nullptr, nullptr, nullptr};
  QString m_panel0Text;  // the panel's own text; notices restore it
  QTimer m_noticeTimer;
  void refreshOwnStatusTip();

  QToolButton* m_ownStatus = nullptr;
  QString m_ownStatusText;
  QString m_encryptionSummary;
  QToolButton* m_padlock = nullptr;
};
