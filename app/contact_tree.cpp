/*
 * Shows the contact model as a searchable tree and reports what the user chooses in it. A proxy
 * filters and sorts the contacts and adds counts to group headings; the widget around it holds the
 * search field, the offline box and the view. The chosen address is kept apart from the view's
 * selection, because filtering and sorting disturb the latter: flags mute the selection while rows
 * change, and a queued call then restores it. Collapsed groups and the offline box are saved in a
 * settings file when one is given. Keys and menu requests are caught by an event filter and leave
 * as signals.
 */
#include "app/contact_tree.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QSettings>
#include <QSignalBlocker>
#include <QTreeView>
#include <utility>

#include "app/contact_delegate.h"
#include "app/contact_list_model.h"
#include "app/presence_icons.h"

namespace {

const QString kCollapsedKey = QStringLiteral("contacts/collapsed");
const QString kShowOfflineKey = QStringLiteral("contacts/showOffline");

// Meant for contacts: a group row has no presence and would read as number 0, so callers sort out
// groups first.
bool isOnline(const QModelIndex& contact) {
  return isPresent(static_cast<Presence>(contact.data(ContactListModel::PresenceRole).toInt()));
}

// Takes source and proxy indexes alike, since the proxy passes this role through. An invalid index
// counts as no group.
bool isGroup(const QModelIndex& index) { return index.data(ContactListModel::IsGroupRole).toBool(); }

QString shownName(const QModelIndex& contact) {
  const QString nick = contact.data(ContactListModel::NicknameRole).toString();
  return nick.isEmpty() ? contact.data(ContactListModel::AddressRole).toString() : nick;
}

}  // namespace

// ---- ContactTreeProxy -------------------------------------------------------------------------

void ContactTreeProxy::setSourceModel(QAbstractItemModel* model) {
  // Must come before the base call, after which sourceModel() is already the new model and the old
  // one would go on updating headings.
  if (sourceModel()) disconnect(sourceModel(), nullptr, this, nullptr);
  QSortFilterProxyModel::setSourceModel(model);
  if (!model) return;
  // A group's heading counts its contacts: it changes with any of them.
  connect(model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft) { headerChanged(topLeft.parent()); });
  // Connected after the base class has made its own connections, so the proxy has taken in the
  // rows by the time the heading is mapped.
  connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent) { headerChanged(parent); });
  connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parent) { headerChanged(parent); });
}

void ContactTreeProxy::headerChanged(const QModelIndex& sourceGroup) {
  if (!sourceGroup.isValid()) return;
  const QModelIndex shown = mapFromSource(sourceGroup);
  // A group the filter hides has no proxy index and nothing to repaint.
  if (shown.isValid()) emit dataChanged(shown, shown, {Qt::DisplayRole});
}

void ContactTreeProxy::setShowOffline(bool show) {
  if (m_showOffline == show) return;
  m_showOffline = show;
  invalidateFilter();
}

void ContactTreeProxy::setFilterText(const QString& text) {
  const QString trimmed = text.trimmed();
  // Compared after trimming, so typing a space behind a name does not filter the list again.
  if (m_filterText == trimmed) return;
  m_filterText = trimmed;
  invalidateFilter();
}

QVariant ContactTreeProxy::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !isGroup(index)) return QSortFilterProxyModel::data(index, role);
  const QModelIndex group = mapToSource(index);
  // Counted in the source model, hidden contacts included: with 5 contacts, 2 of them present, the
  // heading ends in "(2/5)" even if the filter shows just one.
  const int total = sourceModel()->rowCount(group);
  int online = 0;
  for (int row = 0; row < total; ++row) online += isOnline(sourceModel()->index(row, 0, group)) ? 1 : 0;
  return QStringLiteral("%1 (%2/%3)").arg(group.data().toString()).arg(online).arg(total);
}

bool ContactTreeProxy::contactMatches(const QModelIndex& source) const {
  // Tested before the text, so searching does not bring up an absent contact while the offline box
  // is unticked.
  if (!m_showOffline && !isOnline(source)) return false;
  if (m_filterText.isEmpty()) return true;
  return source.data(ContactListModel::NicknameRole).toString().contains(m_filterText, Qt::CaseInsensitive) ||
         source.data(ContactListModel::AddressRole).toString().contains(m_filterText, Qt::CaseInsensitive);
}

bool ContactTreeProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  const QModelIndex source = sourceModel()->index(sourceRow, 0, sourceParent);
  if (isGroup(source)) {
    if (source.data(ContactListModel::RemovedGroupRole).toBool()) return false;
    // Every group shows while nothing is typed; while filtering, only those with a match.
    if (m_filterText.isEmpty()) return true;
    // A proxy drops the children of a rejected row, so the group has to pass as soon as one of its
    // contacts would.
    const int count = sourceModel()->rowCount(source);
    for (int row = 0; row < count; ++row)
      if (contactMatches(sourceModel()->index(row, 0, source))) return true;
    return false;
  }
  return contactMatches(source);
}

bool ContactTreeProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  if (isGroup(left) || isGroup(right)) return left.row() < right.row();  // the server's order
  const bool leftOnline = isOnline(left), rightOnline = isOnline(right);
  // Present contacts sort before absent ones, whatever their names.
  if (leftOnline != rightOnline) return leftOnline;
  const int byName = shownName(left).compare(shownName(right), Qt::CaseInsensitive);
  if (byName != 0) return byName < 0;
  // Equal names are settled by address, so their order does not depend on which contact was listed
  // first.
  return left.data(ContactListModel::AddressRole).toString() < right.data(ContactListModel::AddressRole).toString();
}

// ---- ContactTree ------------------------------------------------------------------------------

ContactTree::ContactTree(ContactListModel* model, const QString& listObjectName, const QString& settingsFile,
                         QWidget* parent)
    : QWidget(parent), m_model(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  m_filter = new QLineEdit(this);
  m_filter->setObjectName(QStringLiteral("ContactFilter"));
  m_filter->setPlaceholderText(tr("Поиск по имени или адресу"));
  m_filter->setClearButtonEnabled(true);
  m_filter->installEventFilter(this);
  layout->addWidget(m_filter);

  m_showOffline = new QCheckBox(tr("Показывать отключённых"), this);
  m_showOffline->setObjectName(QStringLiteral("ShowOffline"));
  // Set before toggled is connected, so this default is not written to the settings;
  // keepChoicesIn() below puts the saved value in its place.
  m_showOffline->setChecked(true);
  layout->addWidget(m_showOffline);

  m_proxy = new ContactTreeProxy(this);
  m_proxy->setSourceModel(model);
  m_proxy->setDynamicSortFilter(true);
  // Needed once: without a sort column the proxy keeps the source order, and dynamic sorting has
  // nothing to maintain.
  m_proxy->sort(0);

  // Connected before the view's own handlers: while rows change, what the view selects in their
  // place chooses nobody.
  const auto rowsChanging = [this] { m_rowsChanging = true; };
  connect(m_proxy, &QAbstractItemModel::rowsAboutToBeRemoved, this, rowsChanging);
  connect(m_proxy, &QAbstractItemModel::layoutAboutToBeChanged, this, rowsChanging);
  connect(m_proxy, &QAbstractItemModel::modelAboutToBeReset, this, rowsChanging);

  m_view = new QTreeView(this);
  m_view->setObjectName(listObjectName);
  m_view->setModel(m_proxy);
  // setItemDelegate() does not take ownership, so the view is made the delegate's parent.
  m_view->setItemDelegate(new ContactDelegate(m_view));
  m_view->setHeaderHidden(true);
  // Rows differ in height (a status text takes a second line); the view measures only the rows it
  // shows, so a long list still lays out at once.
  m_view->setSelectionMode(QAbstractItemView::SingleSelection);
  m_view->setExpandsOnDoubleClick(true);
  m_view->installEventFilter(this);
  // Key presses go to the view but mouse events to its viewport, so both are watched.
  m_view->viewport()->installEventFilter(this);
  layout->addWidget(m_view, 1);
  setFocusProxy(m_view);

  // After the view's handlers the chosen contact is selected again, once the proxy has finished:
  // one filter change removes and inserts rows in several steps, and an index taken between two of
  // them would outlive its rows.
  const auto rowsChanged = [this] {
    m_rowsChanging = false;
    // One filter change can end in several of these signals; the first queues the call and the
    // rest find the flag set and leave.
    if (std::exchange(m_reselectQueued, true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared first, so a row change during the reselection can queue another.
          m_reselectQueued = false;
          reselectChosen();
        },
        Qt::QueuedConnection);
  };
  connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
  connect(m_proxy, &QAbstractItemModel::rowsInserted, this, rowsChanged);
  connect(m_proxy, &QAbstractItemModel::layoutChanged, this, rowsChanged);
  connect(m_proxy, &QAbstractItemModel::modelReset, this, rowsChanged);
  // The selection model comes with setModel(), so this has to follow it; giving the view another
  // model would need a new connection.
  connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ContactTree::selectionChanged);
  connect(m_view, &QTreeView::clicked, this, [this](const QModelIndex& index) {
    // A press that changed the selection has already been reported by selectionChanged(), and its
    // click only uses up the flag. A click on the contact already selected changes no selection,
    // so it is reported here.
    if (std::exchange(m_chosenByPress, false) || isGroup(index)) return;
    emit contactChosen(ContactListModel::addressOf(index));
  });

  connect(m_filter, &QLineEdit::textChanged, this, &ContactTree::setFilterText);
  connect(m_showOffline, &QCheckBox::toggled, this, &ContactTree::setShowOffline);
  connect(m_view, &QTreeView::expanded, this, [this](const QModelIndex& index) { rememberExpansion(index, true); });
  connect(m_view, &QTreeView::collapsed, this, [this](const QModelIndex& index) { rememberExpansion(index, false); });
  connect(m_proxy, &QAbstractItemModel::modelReset, this, &ContactTree::restoreExpansion);
  connect(m_proxy, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent) {
    // A new top-level row is a group, which the view would show collapsed. Contacts come with a
    // valid parent and need nothing.
    if (!parent.isValid()) restoreExpansion();
  });
  // Comes last: it sets the box and the proxy and expands rows of the view, so all three must
  // exist.
  keepChoicesIn(settingsFile);
}

ContactTree::~ContactTree() = default;

void ContactTree::keepChoicesIn(const QString& settingsFile) {
  m_settingsFile = settingsFile;
  // With no settings file these defaults stand: offline contacts shown, all groups open, and later
  // choices not saved.
  bool showOffline = true;
  m_collapsed.clear();
  if (!m_settingsFile.isEmpty()) {
    const QSettings settings(m_settingsFile, QSettings::IniFormat);
    showOffline = settings.value(kShowOfflineKey, true).toBool();
    m_collapsed = settings.value(kCollapsedKey).toStringList();
  }
  {
    // Otherwise toggled would lead to setShowOffline(), which would write the value just read back
    // to the file. The proxy is told directly below.
    const QSignalBlocker quiet(m_showOffline);
    m_showOffline->setChecked(showOffline);
  }
  m_proxy->setShowOffline(showOffline);
  restoreExpansion();
}

void ContactTree::setShowOffline(bool show) {
  if (m_showOffline->isChecked() != show) m_showOffline->setChecked(show);  // comes back through toggled
  // When the line above changed the box, toggled has already run this method to its end. The outer
  // call then stops here, so the file is written once.
  if (m_proxy->showOffline() == show) return;
  m_proxy->setShowOffline(show);
  if (!m_settingsFile.isEmpty()) QSettings(m_settingsFile, QSettings::IniFormat).setValue(kShowOfflineKey, show);
}

void ContactTree::setFilterText(const QString& text) {
  if (m_filter->text() != text) m_filter->setText(text);  // comes back through textChanged
  m_proxy->setFilterText(text);
  // Filtering can bring groups back and changes which ones should be open, so the expansion is set
  // again after each change.
  restoreExpansion();
}

QString ContactTree::currentAddress() const {
  return m_view->currentIndex().data(ContactListModel::AddressRole).toString();
}

bool ContactTree::selectAddress(const QString& address) {
  const QModelIndex shown = m_proxy->mapFromSource(m_model->find(address));
  // Covers both an unknown address and a contact the filter hides; the selection is left as it
  // was.
  if (!shown.isValid()) return false;
  // While nothing is typed, opening a collapsed group here counts as the user's choice:
  // rememberExpansion() hears of it and saves it.
  m_view->expand(shown.parent());
  // A newly selected contact passes through selectionChanged(), so contactChosen is emitted for a
  // selection made by code too.
  m_view->setCurrentIndex(shown);
  m_view->scrollTo(shown);
  return true;
}

void ContactTree::clearChoice() {
  // Forgotten first, so a reselection still queued finds no address and does not bring the choice
  // back.
  m_chosen.clear();
  const QScopedValueRollback quiet(m_reselecting, true);
  m_view->selectionModel()->clearSelection();
}

void ContactTree::selectionChanged() {
  if (m_rowsChanging || m_reselecting) return;
  const QModelIndexList selected = m_view->selectionModel()->selectedIndexes();
  // An emptied selection leaves m_chosen alone, so a contact that is filtered away can be selected
  // again when it returns.
  if (selected.isEmpty() || isGroup(selected.front())) return;
  m_chosen = ContactListModel::addressOf(selected.front());
  // A button still held means a mouse press made the selection and its click is yet to come; the
  // clicked handler then keeps quiet. With arrow keys no button is down.
  m_chosenByPress = QApplication::mouseButtons() != Qt::NoButton;
  emit contactChosen(m_chosen);
}

void ContactTree::reselectChosen() {
  const QScopedValueRollback quiet(m_reselecting, true);
  const QModelIndex shown = m_chosen.isEmpty() ? QModelIndex() : m_proxy->mapFromSource(m_model->find(m_chosen));
  // The contact is not shown now, so whatever the view selected instead is dropped. m_chosen stays
  // for the next row change.
  if (!shown.isValid()) {
    m_view->selectionModel()->clearSelection();
    return;
  }
  if (!m_view->selectionModel()->isSelected(shown))
    m_view->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect);
}

// While filtering every group with a match is open; otherwise each as the user left it.
void ContactTree::restoreExpansion() {
  const bool filtering = !m_filter->text().trimmed().isEmpty();
  // setExpanded() emits expanded and collapsed like a user's click; the flag keeps
  // rememberExpansion() from saving these.
  m_applyingExpansion = true;
  for (int row = 0; row < m_proxy->rowCount(); ++row) {
    const QModelIndex group = m_proxy->index(row, 0);
    // The name comes from the source model, because the proxy's text has the counts in it and
    // would stop matching as soon as one contact came or went.
    m_view->setExpanded(group, filtering || !m_collapsed.contains(m_proxy->mapToSource(group).data().toString()));
  }
  m_applyingExpansion = false;
}

void ContactTree::rememberExpansion(const QModelIndex& proxyIndex, bool expanded) {
  if (m_applyingExpansion || !isGroup(proxyIndex)) return;
  if (!m_filter->text().trimmed().isEmpty()) return;  // opened by the filter, not by the user
  const QString name = m_proxy->mapToSource(proxyIndex).data().toString();
  // Taken out either way before it may be added, so a name stands in the list at most once.
  m_collapsed.removeAll(name);
  if (!expanded) m_collapsed.append(name);
  if (!m_settingsFile.isEmpty()) QSettings(m_settingsFile, QSettings::IniFormat).setValue(kCollapsedKey, m_collapsed);
}

void ContactTree::requestMenu(QPoint at, bool byKeyboard) {
  // The caller's position is ignored for the keyboard: the menu opens at the middle of the current
  // row, or at the viewport's corner when there is none.
  if (byKeyboard) {
    const QModelIndex current = m_view->currentIndex();
    at = current.isValid() ? m_view->visualRect(current).center() : QPoint(0, 0);
  }
  emit menuRequested(at, byKeyboard);
}

bool ContactTree::viewKeyPressed(QKeyEvent* key) {
  if (key->matches(QKeySequence::Find)) {
    m_filter->setFocus(Qt::ShortcutFocusReason);
    m_filter->selectAll();
    return true;
  }
  // Keys on the numeric pad carry this flag; without dropping it, Delete and typed digits from
  // there would count as modified.
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      const QModelIndex current = m_view->currentIndex();
      // The key is used up even with no current row, so the view does not handle it.
      if (!current.isValid()) return true;
      if (isGroup(current))
        m_view->setExpanded(current, !m_view->isExpanded(current));
      else
        emit conversationRequested(ContactListModel::addressOf(current));
      return true;
    }
    case Qt::Key_Menu: requestMenu(QPoint(), true); return true;
    case Qt::Key_F2:
      // With a modifier held the key is left to the view's own handling; Delete below follows the
      // same rule.
      if (modifiers != Qt::NoModifier) return false;
      emit renameRequested();
      return true;
    case Qt::Key_Delete:
      if (modifiers != Qt::NoModifier) return false;
      emit removeRequested();
      return true;
    case Qt::Key_F10:
      if (modifiers != Qt::ShiftModifier) return false;
      requestMenu(QPoint(), true);
      return true;
    case Qt::Key_Escape:
      // With nothing to clear, Escape passes on to the view and from there to whatever else uses
      // it.
      if (m_filter->text().isEmpty()) return false;
      m_filter->clear();
      return true;
    default: break;
  }
  // A name typed in the list goes to the filter.
  const QString text = key->text();
  // Shift is allowed for capital letters. Shortcuts with other modifiers, control characters and
  // the space key stay with the view.
  if ((modifiers & ~Qt::ShiftModifier) != Qt::NoModifier || text.isEmpty() || !text.at(0).isPrint() ||
      text.at(0).isSpace())
    return false;
  m_filter->setFocus(Qt::ShortcutFocusReason);
  // The event went to the view, so this first character is put in by hand; with the focus moved,
  // the next keys reach the filter by themselves.
  m_filter->insert(text);
  return true;
}

bool ContactTree::filterKeyPressed(QKeyEvent* key) {
  if (key->key() == Qt::Key_Escape) {
    // Runs setFilterText() through textChanged, so the list is complete again before it gets the
    // focus.
    m_filter->clear();
    m_view->setFocus(Qt::ShortcutFocusReason);
    return true;
  }
  if (key->key() == Qt::Key_Down) {
    m_view->setFocus(Qt::ShortcutFocusReason);
    return true;
  }
  return false;
}

bool ContactTree::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // True ends the event here; a key the handler leaves goes on to the widget's normal handling.
    if (watched == m_view && viewKeyPressed(key)) return true;
    if (watched == m_filter && filterKeyPressed(key)) return true;
  } else if (event->type() == QEvent::ContextMenu && (watched == m_view || watched == m_view->viewport())) {
    const auto* menu = static_cast<QContextMenuEvent*>(event);
    // The event may come from the view or its viewport, whose own coordinates can differ, so the
    // global position is used for both.
    requestMenu(m_view->viewport()->mapFromGlobal(menu->globalPos()), menu->reason() == QContextMenuEvent::Keyboard);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
