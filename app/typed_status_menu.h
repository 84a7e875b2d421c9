// TypedStatusMenu adds the status types of today's servers to the Статус menu: "Не беспокоить",
// "Готов поболтать" and "Свой статус…" (a title and a description the user writes, asked in a
// small dialog and remembered in the program's settings for the next time). Choosing one emits
// chosen with the status type and texts; the window sets it on the component.
#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QString>

class Dialogs;
class QActionGroup;
class QLineEdit;
class QMenu;

struct TypedStatus {
  QString type, title, description;
};

// The dialog of "Свой статус…": title (up to 32 UTF-16 units) and description (up to 128), cut where
// the component cuts them, never inside a character.
class CustomStatusDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CustomStatusDialog(QWidget* parent = nullptr);
  void fill(const QString& title, const QString& description);
  QString title() const;
  QString description() const;
  QLineEdit* titleEdit() const { return m_title; }
  QLineEdit* descriptionEdit() const { return m_description; }

 private:
  QLineEdit* m_title;
  QLineEdit* m_description;
};

class TypedStatusMenu : public QObject {
  Q_OBJECT

 public:
  // The entries go into `menu` before `before`, and into `group` so one status is checked at a time;
  // the own status texts are kept in the INI file `settingsFile`.
  TypedStatusMenu(QMenu* menu, QAction* before, QActionGroup* group, Dialogs& dialogs, const QString& settingsFile,
                  QWidget* window);

  QAction* doNotDisturbAction() const { return m_doNotDisturb; }
  QAction* chatAction() const { return m_chat; }
  QAction* customAction() const { return m_custom; }
  // Checks the entry of the status type in force (none for an empty type); true when one was checked.
  bool showChecked(const QString& type);

 signals:
  void chosen(const TypedStatus& status);
  // "Свой статус…" was cancelled: the status in force stays, and the menu is to show it again.
  void dismissed();

 private:
  void askCustom();

  Dialogs& m_dialogs;
  QString m_settingsFile;
  QWidget* m_window;
  QAction* m_doNotDisturb;
  QAction* m_chat;
  QAction* m_custom;
};
