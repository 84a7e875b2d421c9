#include "app/contacts_pane.h"

#include <QBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QToolButton>

namespace {

// The designed geometry: the contact side's width, the avatar pictures and where the own one stands.
constexpr int kContactsPanelWidth = 348;
constexpr int kAvatarSide = 89;
constexpr int kAvatarGap = 23;
constexpr int kOwnAvatarTop = 232;

// The button's glyph, drawn here so it looks the same under every style, at one and two device
// pixels per pixel so that it stays sharp on a screen at 200 %.
QIcon addContactGlyph() {
  QIcon icon;
  for (const qreal ratio : {1.0, 2.0}) {
    QPixmap pixmap(QSize(14, 14) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2e, 0x8b, 0x3a));
    painter.drawEllipse(QRectF(0.5, 0.5, 13, 13));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(6, 3, 2, 8));
    painter.drawRect(QRectF(3, 6, 8, 2));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

ContactsPane::ContactsPane(const QFont& listFont, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("Panel1"));
  setMinimumWidth(kContactsPanelWidth);
  auto* columns = new QHBoxLayout(this);
  columns->setContentsMargins(0, 0, 3, 2);
  columns->setSpacing(kAvatarGap);
  auto* avatars = new QVBoxLayout;
  avatars->setSpacing(0);
  m_contactAvatar = new QLabel(this);
  m_contactAvatar->setObjectName(QStringLiteral("Image2"));
  m_ownAvatar = new QLabel(this);
  m_ownAvatar->setObjectName(QStringLiteral("Image1"));
  for (QLabel* picture : {m_contactAvatar, m_ownAvatar}) {
    picture->setFixedSize(kAvatarSide, kAvatarSide);
    picture->setAlignment(Qt::AlignCenter);
    picture->setFrameShape(QFrame::StyledPanel);
  }
  avatars->addWidget(m_contactAvatar);
  avatars->addSpacing(kOwnAvatarTop - kAvatarSide);
  avatars->addWidget(m_ownAvatar);
  avatars->addStretch(1);
  columns->addLayout(avatars);

  auto* listColumn = new QVBoxLayout;
  listColumn->setSpacing(0);
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("ListBox1"));
  m_list->setMinimumSize(kContactsPanelWidth - kAvatarSide - kAvatarGap - 3, 120);
  m_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setSortingEnabled(false);
  m_list->setFont(listFont);
  QPalette listPalette = m_list->palette();
  listPalette.setColor(QPalette::Text, Qt::red);
  m_list->setPalette(listPalette);

  m_addContact = new QToolButton(this);
  m_addContact->setObjectName(QStringLiteral("BitBtn1"));
  m_addContact->setMinimumSize(33, 25);
  m_addContact->setIcon(addContactGlyph());
  m_addContact->setToolButtonStyle(Qt::ToolButtonIconOnly);
  m_addContact->setIconSize(QSize(14, 14));
  m_addContact->setToolTip(tr("Добавить контакт"));
  listColumn->addWidget(m_list, 1);
  listColumn->addWidget(m_addContact, 0, Qt::AlignLeft | Qt::AlignAbsolute);
  columns->addLayout(listColumn, 1);
  setTabOrder(m_list, m_addContact);
}
