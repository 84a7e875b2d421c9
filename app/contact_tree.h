// ContactTree: the contact list as the user sees it. A filter field above a tree over a
// ContactListModel: the server's groups in their order, each headed "name (online/total)", its
// contacts online first, then by nickname (the address when there is none), offline ones greyed
// below them or hidden. The filter matches nickname or address as it is typed; Ctrl+F or typing in
// the tree moves to it, Escape clears it. Which groups are collapsed and whether offline contacts
// show are remembered in QSettings. A presence change moves only its own row.
//
// The chosen contact is the one the user selected (click, arrows) or selectAddress gave. Rows that
// come, go or move (a presence change, the filter, a new list) never choose another one: the view's
// own pick of a neighbour is undone and the chosen one stays selected while it is shown.
#pragma once

#include <QSortFilterProxyModel>
#include <QStringList>
#include <QWidget>

class QKeyEvent;

class ContactListModel;
class QCheckBox;
class QLineEdit;
class QTreeView;

class ContactTreeProxy : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

  void setSourceModel(QAbstractItemModel* model) override;

  void setShowOffline(bool show);
  bool showOffline() const { return m_showOffline; }
  void setFilterText(const QString& text);

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  bool contactMatches(const QModelIndex& source) const;
  void headerChanged(const QModelIndex& sourceGroup);

  bool m_showOffline = true;
  QString m_filterText;
};

class ContactTree : public QWidget {
  Q_OBJECT

 public:
  // `settingsFile`: the INI file the tree's choices are kept in; empty: nothing is remembered.
  ContactTree(ContactListModel* model, const QString& listObjectName, const QString& settingsFile,
              QWidget* parent = nullptr);
  ~ContactTree() override;

  // Reads the choices kept in `settingsFile` and keeps later ones there.
  void keepChoicesIn(const QString& settingsFile);

  QTreeView* view() const { return m_view; }
  ContactTreeProxy* proxy() const { return m_proxy; }
  void setShowOffline(bool show);
  void setFilterText(const QString& text);
  // The address of the contact the tree's current row stands for; empty on a group or none.
  QString currentAddress() const;
  bool selectAddress(const QString& address);
  // Nobody is chosen any more; nothing is selected.
  void clearChoice();

 signals:
  // The user selected a contact, or clicked the chosen one again.
  void contactChosen(const QString& address);
  // Enter on a contact.
  void conversationRequested(const QString& address);
  // A context menu at a point of the view's viewport: the pointer's, or the current row's from the
  // keyboard (Menu key, Shift+F10).
  void menuRequested(const QPoint& at, bool byKeyboard);
  // F2 or Delete in the list.
  void renameRequested();
  void removeRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void restoreExpansion();
  void rememberExpansion(const QModelIndex& proxyIndex, bool expanded);
  void selectionChanged();
  void reselectChosen();
  bool viewKeyPressed(QKeyEvent* key);
  bool filterKeyPressed(QKeyEvent* key);
  void requestMenu(QPoint at, bool byKeyboard);

  ContactListModel* m_model;
  ContactTreeProxy* m_proxy;
  QLineEdit* m_filter;
  QCheckBox* m_showOffline;
  QTreeView* m_view;
  QString m_settingsFile;
  QStringList m_collapsed;  // group names, as the server sends them
  bool m_applyingExpansion = false;
  QString m_chosen;
  bool m_rowsChanging = false;
  bool m_reselecting = false;
  bool m_reselectQueued = false;
  bool m_chosenByPress = false;  // a press selected the contact; its click needs nothing more
};
