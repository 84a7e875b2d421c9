/*
 * Builds the messenger's main window in code and connects it to the session component Kestrix.
 * Component events become transcript entries, contact rows, status panel texts and message boxes;
 * menus, the contact list and the input pane lead the other way, into Kestrix calls. Text changes
 * between QString and wire bytes at that border, through toWire and fromWire. A click in the
 * contact list sets FRecipient, which then decides where typed messages and typing notices go and
 * whose picture is fetched. The constructor prepares widgets, settings and callbacks; FormCreate
 * must be called separately to begin the session.
 */
#include "app/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>
#include <QPainter>
#include <QStyle>
#include <QTextBlock>

#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/asset_paths.h"
#include "app/jpeg_image.h"
#include "protocol/cp1251.h"
#include "platform/str_to_int.h"
#include "startup/startup.h"

using protocol::fromWire;
using protocol::toWire;

namespace {

// The size is in pixels, not points, so the text keeps its height at any screen DPI and still fits
// the fixed geometry in buildWindow. The second family is used where the first is not installed.
QFont sansSerif11() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);
  return font;
}

QFont comic13Bold() {
  QFont font;
  font.setFamilies({QStringLiteral("Comic Sans MS"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(13);
  font.setBold(true);
  return font;
}

// The button's glyph, drawn here so it looks the same under every style.
QIcon addContactGlyph() {
  // The disc is inset by half a pixel so its smoothed edge stays inside the pixmap. Both white
  // bars are centred on (7, 7): the upright one spans x 6 to 8 and y 3 to 11, the level one x 3 to
  // 11 and y 6 to 8.
  QPixmap pixmap(14, 14);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x2e, 0x8b, 0x3a));
  painter.drawEllipse(QRectF(0.5, 0.5, 13, 13));
  painter.setBrush(Qt::white);
  painter.drawRect(QRectF(6, 3, 2, 8));
  painter.drawRect(QRectF(3, 6, 8, 2));
  return QIcon(pixmap);
}

const QColor kSentHeader(0xFF, 0x00, 0x00);
const QColor kReceivedHeader(0x00, 0x00, 0xFF);
const QColor kNote(0x80, 0x80, 0x80);
// Slot numbers for the downloader. The two pictures have separate slots so that Get_Avy can cancel
// the contact's download by number without naming the user's own.
constexpr int kOwnAvatar = 1;
constexpr int kContactAvatar = 2;
// A timed notice covers panel 0 for 8 seconds before the panel's own text returns.
constexpr int kNoticeMs = 8000;

// Codes outside 1 to 4 share the general word; KestrixError prints the number beside it, so they
// can still be told apart.
QString errorCodeText(uint8_t code) {
  switch (code) {
    case 1: return QStringLiteral("сокет не создан");
    case 2: return QStringLiteral("нет соединения");
    case 3: return QStringLiteral("пустой ответ редиректора");
    case 4: return QStringLiteral("пакет не получен целиком");
    default: return QStringLiteral("ошибка");
  }
}

}  // namespace

// FServices has to be initialised before the body runs, because buildWindow and buildMenus pass
// its dialogs to Guarded. The transcript wraps RichEdit1 and can therefore be made only after
// buildWindow, and the callbacks are bound before anything starts a session, so its first events
// already find their handlers.
TForm1::TForm1(const startup::Settings& settings, TAppServices services, QWidget* parent)
    : QMainWindow(parent),
      IdHTTP1(std::make_unique<TAvatarFetcher>()),
      FSettings(settings),
      FServices(services) {
  buildWindow();
  FTranscript = std::make_unique<TTranscript>(RichEdit1);
  buildMenus();
  startup::applySettings(Kestrix, FSettings);
  startup::configureProbe(TcpClient, FSettings);
  bindKestrix();
  // The timeout restores FPanel0Text, not whatever was visible when the notice began. If a second
  // notice replaces the first, the panel still returns to its own text and not to the first
  // notice.
  FNoticeTimer.setSingleShot(true);
  connect(&FNoticeTimer, &QTimer::timeout, this, [this] {
    FPanels[0]->setText(FPanel0Text);
    FPanels[0]->setToolTip(PlainToolTip(FPanel0Text));
  });
  // The probe is active from the window's creation: it connects before FormCreate runs.
  if (FSettings.hasRedirector) TcpClient.SetActive(true);
}

TForm1::~TForm1() {
  // The component goes first (members are destroyed before the child widgets), so no event of a
  // late worker reaches a window half torn down.
  IdHTTP1.reset();
}

// Either pointer may be null: N3Click and N9Click test it before showing the dialog. The window
// only keeps the pointers and does not delete the dialogs.
void TForm1::SetDialogs(TForm2* form2, TAboutBox* aboutBox) {
  FForm2 = form2;
  FAboutBox = aboutBox;
}

// Every widget made here gets a parent, so Qt deletes it with the window; the member pointers are
// plain references and must not be deleted by hand.
void TForm1::buildWindow() {
  setWindowTitle(QStringLiteral(" Kestrix v1.01"));
  setWindowIcon(QIcon(AssetPath(QStringLiteral("kestrix.png"))));
  setFont(sansSerif11());
  move(257, 166);

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  // The panels fill this area exactly: Panel2 is 512 wide and Panel1 348, together 860. Inside
  // Panel2 the transcript runs from y 1 to 228 and the input pane from 228 to 454, which leaves a
  // one-pixel border in the height of 455. Change one of these numbers and its neighbours must
  // follow.
  client->setFixedSize(860, 455);
  setCentralWidget(client);

  Panel2 = new QFrame(client);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setGeometry(0, 0, 512, 455);
  RichEdit1 = new QTextEdit(Panel2);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  RichEdit1->setGeometry(1, 1, 510, 227);
  RichEdit1->setReadOnly(true);
  RichEdit1->setFont(comic13Bold());
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  RichEdit1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  RichEdit2 = new QTextEdit(Panel2);
  RichEdit2->setObjectName(QStringLiteral("RichEdit2"));
  RichEdit2->setGeometry(1, 228, 510, 226);
  RichEdit2->setFont(comic13Bold());
  // Pasted formatting is dropped on entry, so what the user sees matches the plain text that
  // RichEdit2KeyPress sends.
  RichEdit2->setAcceptRichText(false);
  RichEdit2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The filter sees key presses before the edit does, which lets Enter send the message instead of
  // breaking the line.
  RichEdit2->installEventFilter(this);
  connect(RichEdit2, &QTextEdit::textChanged, this, [this] { RichEdit2Change(nullptr); });

  Panel1 = new QFrame(client);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(512, 0, 348, 455);
  Image2 = new QLabel(Panel1);
  Image2->setObjectName(QStringLiteral("Image2"));
  Image2->setGeometry(0, 0, 89, 89);
  Image2->setAlignment(Qt::AlignCenter);
  Image2->setFrameShape(QFrame::StyledPanel);
  Image1 = new QLabel(Panel1);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(0, 232, 89, 89);
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setFrameShape(QFrame::StyledPanel);
  ListBox1 = new QListWidget(Panel1);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox1->setGeometry(112, 0, 233, 428);
  ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
  // Rows stay in the order they were added.
  ListBox1->setSortingEnabled(false);
  QFont listFont = sansSerif11();
  ListBox1->setFont(listFont);
  QPalette listPalette = ListBox1->palette();
  // Entries are red until KestrixContact lists the first online contact and turns the whole list
  // green.
  listPalette.setColor(QPalette::Text, Qt::red);
  ListBox1->setPalette(listPalette);
  // With this policy the list emits customContextMenuRequested, which buildMenus connects to
  // PopupMenu1.
  ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListBox1, &QListWidget::itemClicked, this,
          Guarded(FServices.dialogs, this, [this] { ListBox1Click(nullptr); }));
  BitBtn1 = new QToolButton(Panel1);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(112, 428, 33, 25);
  BitBtn1->setText(QStringLiteral("."));
  BitBtn1->setIcon(addContactGlyph());
  BitBtn1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  BitBtn1->setIconSize(QSize(14, 14));
  BitBtn1->setLayoutDirection(Qt::RightToLeft);  // the glyph to the right of the caption
  BitBtn1->setToolTip(QStringLiteral("Добавить контакт"));
  connect(BitBtn1, &QToolButton::clicked, this, Guarded(FServices.dialogs, this, [this] { BitBtn1Click(nullptr); }));

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  setStatusBar(StatusBar1);
  // Zero stands for no fixed width: that panel gets stretch factor 1 and takes the space the other
  // two leave.
  const int widths[3] = {300, 150, 0};
  for (int i = 0; i < 3; ++i) {
    FPanels[i] = new QLabel(StatusBar1);
    // Addresses and server text end up in these labels; plain format keeps QLabel from reading
    // angle brackets in them as markup.
    FPanels[i]->setTextFormat(Qt::PlainText);
    FPanels[i]->setFrameShape(QFrame::Panel);
    FPanels[i]->setFrameShadow(QFrame::Sunken);
    if (widths[i]) FPanels[i]->setFixedWidth(widths[i]);
    StatusBar1->addWidget(FPanels[i], widths[i] ? 0 : 1);
  }
  FPanels[2]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FPanels[2]->setLayoutDirection(Qt::LeftToRight);

  layout()->setSizeConstraint(QLayout::SetFixedSize);  // fixed single border: not resizable
  RichEdit2->setFocus();
}

// Menu handlers are run through Guarded, so an exception such as the one from selectedEntry is
// reported to the user by the error guard and does not escape into Qt's event loop.
template <class F>
void TForm1::onTriggered(QAction* action, F handler) {
  connect(action, &QAction::triggered, this, Guarded(FServices.dialogs, this, handler));
}

void TForm1::buildMenus() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  // Returns the action it names, so that creating, naming and storing an entry fit in one
  // expression. For the top-level menus the stored action is the menu's own menuAction.
  auto named = [](QAction* action, const char* name) {
    action->setObjectName(QString::fromLatin1(name));
    return action;
  };
  QMenu* file = MainMenu1->addMenu(QStringLiteral("Файл"));
  N1 = named(file->menuAction(), "N1");
  N3 = named(file->addAction(QStringLiteral("Новый аккуант")), "N3");
  N2 = named(file->addAction(QStringLiteral("Выход")), "N2");
  QMenu* status = MainMenu1->addMenu(QStringLiteral("Статус"));
  N4 = named(status->menuAction(), "N4");
  N5 = named(status->addAction(QStringLiteral("Он-лайн")), "N5");
  N6 = named(status->addAction(QStringLiteral("Отошел")), "N6");
  N7 = named(status->addAction(QStringLiteral("ОФФ-лайн")), "N7");
  QMenu* about = MainMenu1->addMenu(QStringLiteral("!?"));
  N8 = named(about->menuAction(), "N8");
  N9 = named(about->addAction(QStringLiteral("Прораммист")), "N9");
  onTriggered(N2, [this] { N2Click(nullptr); });
  onTriggered(N3, [this] { N3Click(nullptr); });
  onTriggered(N5, [this] { N5Click(nullptr); });
  onTriggered(N6, [this] { N6Click(nullptr); });
  onTriggered(N7, [this] { N7Click(nullptr); });
  onTriggered(N9, [this] { N9Click(nullptr); });

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  N10 = named(PopupMenu1->addAction(QStringLiteral("Удалит")), "N10");
  N11 = named(PopupMenu1->addAction(QStringLiteral("Запрос на Авториризацию")), "N11");
  N12 = named(PopupMenu1->addAction(QStringLiteral("Добавить контакт")), "N12");
  onTriggered(N10, [this] { N10Click(nullptr); });
  onTriggered(N11, [this] { N11Click(nullptr); });
  onTriggered(N12, [this] { BitBtn1Click(nullptr); });
  connect(ListBox1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(at)); });
}

// The lambdas capture this without a guard. That holds because Kestrix is a member of the window
// and does not outlive it. Strings arrive by value and are passed on by reference, so a handler
// that needs one after it returns must copy it.
void TForm1::bindKestrix() {
  TKestrix& k = Kestrix;
  k.OnConnect = [this](TObject* s) { KestrixConnect(s); };
  k.OnDisconnect = [this](TObject* s) { KestrixDisconnect(s); };
  k.OnHello = [this](TObject* s) { KestrixHello(s); };
  k.OnRequestHost = [this](TObject* s) { KestrixRequestHost(s); };
  k.OnRecievedHost = [this](TObject* s) { KestrixRecievedHost(s); };
  k.OnMailBoxStatus = [this](TObject* s, Cardinal r) { KestrixMailBoxStatus(s, r); };
  k.OnMailBoxStatusNew = [this](TObject* s, Cardinal n, std::string from, std::string subject, Cardinal t) {
    KestrixMailBoxStatusNew(s, n, from, subject, t);
  };
  k.OnMessage = [this](TObject* s, Cardinal id, std::string from, std::string text, bool rtf) {
    KestrixMessage(s, id, from, text, rtf);
  };
  k.OnContactAuthorize = [this](TObject* s, Cardinal id, std::string from, std::string text) {
    KestrixContactAuthorize(s, id, from, text);
  };
  k.OnSystemMessage = [this](TObject* s, Cardinal id, std::string from, std::string text) {
    KestrixSystemMessage(s, id, from, text);
  };
  k.OnOfflineMessage = [this](TObject* s, Cardinal id, std::string from, std::string text) {
    KestrixOfflineMessage(s, id, from, text);
  };
  k.OnContactBeginPrint = [this](TObject* s, Cardinal id, std::string from, std::string text) {
    KestrixContactBeginPrint(s, id, from, text);
  };
  k.OnContactEndPrint = [this](TObject* s, Cardinal id, std::string from, std::string text) {
    KestrixContactEndPrint(s, id, from, text);
  };
  k.OnContact = [this](TObject* s, Cardinal g, std::string mail, std::string nick, TStatusClient st,
                       TInvisStateClient inv) { KestrixContact(s, g, mail, nick, st, inv); };
  k.OnAddContactError = [this](TObject* s, Cardinal g, Cardinal u, std::string mail, std::string nick, Cardinal r) {
    KestrixAddContactError(s, g, u, mail, nick, r);
  };
  k.OnStatusChange = [this](TObject* s, std::string mail, TStatusClient st) { KestrixStatusChange(s, mail, st); };
  // A rejected login and a failed connection are reported, not silently ignored.
  k.OnError = [this](TObject* s) { KestrixError(s); };
  k.OnErrorAuthorize = [this](TObject* s, std::string reason) { KestrixErrorAuthorize(s, reason); };
}

// ---- status bar --------------------------------------------------------------------------------

QString TForm1::PanelText(int index) const { return FPanels[index]->text(); }

// The index must be 0 to 2; it is not checked. Panel 0 also remembers its text for the return from
// a notice, and a new text ends a running notice at once. For example, after SetPanelText(0, "A")
// a timed notice "B" shows B, and 8 seconds later A is back.
void TForm1::SetPanelText(int index, const QString& text) {
  if (index == 0) {
    FPanel0Text = text;
    FNoticeTimer.stop();
  }
  FPanels[index]->setText(text);
  FPanels[index]->setToolTip(PlainToolTip(text));
}

// FPanel0Text is left alone here, which is what makes the return possible. Starting the timer
// again restarts its count, so a second timed notice gets its full 8 seconds. An untimed notice
// has to stop the timer, or an earlier timed one would wipe it away.
void TForm1::ShowNotice(const QString& text, bool timed) {
  FPanels[0]->setText(text);
  FPanels[0]->setToolTip(PlainToolTip(text));
  if (timed)
    FNoticeTimer.start(kNoticeMs);
  else
    FNoticeTimer.stop();
}

// The result goes out through Text, which keeps its old content for a status other than these
// four.
void TForm1::READ_status(TStatusClient Status, QString& Text) {
  switch (Status) {
    case OffLine: Text = QStringLiteral("OffLine"); break;
    case OnLine: Text = QStringLiteral("OnLine"); break;
    case Away: Text = QStringLiteral(" Away"); break;
    case Invisible: Text = QStringLiteral("Invisible"); break;
  }
}

// ---- start, show, close, menus -----------------------------------------------------------------

void TForm1::showMissingSetting() {
  const QString text = QStringLiteral("Не задан параметр ") + FSettings.missingSetting();
  // Untimed, because the condition lasts as long as the settings do. The transcript line adds how
  // to supply the parameter.
  ShowNotice(text, false);
  FTranscript->AppendNote(Qt::AlignLeft, kNote,
                         text + QStringLiteral(": соединение не начато. Запустите kestrix --redirector HOST:PORT"));
}

void TForm1::FormCreate(TObject*) {
  if (!FSettings.missingSetting().isEmpty()) {
    showMissingSetting();
    return;
  }
  // The choice is stored for StartSessionWhenFree, which signs in with the status chosen last.
  FChosenStatus = OnLine;
  const startup::StartupOutcome start = startup::runStartup(Kestrix, TcpClient, OnLine);
  // Written before the throw below, so an outcome that carries both a text and an error shows
  // both.
  if (!start.panel.isEmpty()) SetPanelText(0, start.panel);
  // Shown by the handlers' error guard like any other; the session is on its way all the same.
  if (!start.error.empty()) throw platform::EConvertError(start.error);
}

// Runs on each show that the program itself asks for. The title changes to the account's address
// only if the session is already up by then.
void TForm1::FormShow(TObject*) {
  if (Kestrix.Connected()) {
    Kestrix.SetStatus(OnLine);
    setWindowTitle(fromWire(Kestrix.Mail));
  }
  QFont font = StatusBar1->font();
  // A narrow face where the design's one is missing, so the panels' texts fit their widths.
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed"),
                    QStringLiteral("DejaVu Sans")});
  font.setPointSize(11);
  font.setBold(true);
  font.setStretch(QFont::Condensed);
  StatusBar1->setFont(font);
}

// Leaves IdHTTP1 null while the window object lives on, so code that runs after closing has to
// test it, as fetchAvatar and Get_Avy do.
void TForm1::FormClose(TObject*) { IdHTTP1.reset(); }

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored, and must not repeat FormShow. Guarded returns a callable; the trailing parentheses
  // run it at once.
  if (!event->spontaneous()) Guarded(FServices.dialogs, this, [this] { FormShow(nullptr); })();
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose(nullptr);
  QMainWindow::closeEvent(event);
}

void TForm1::N2Click(TObject*) { QApplication::quit(); }

void TForm1::N3Click(TObject*) {
  if (FForm2) FServices.dialogs.ShowModal(FForm2);
  // Button1Click in TForm2 switches the probe off before it checks its fields, so an abandoned
  // dialog can leave it off. This turns it on again however the dialog ended.
  TcpClient.SetActive(true);
}

void TForm1::N5Click(TObject*) {
  // Stored before the settings check, so the choice counts for a later StartSessionWhenFree even
  // if this click goes no further.
  FChosenStatus = OnLine;
  if (!FSettings.missingSetting().isEmpty()) return showMissingSetting();
  Kestrix.SetStatus(OnLine);
  Kestrix.Connect();
}

void TForm1::N6Click(TObject*) {
  FChosenStatus = Away;
  if (!FSettings.missingSetting().isEmpty()) return showMissingSetting();
  Kestrix.Connect();
  Kestrix.SetStatus(Away);
}

void TForm1::N7Click(TObject*) {
  FChosenStatus = OffLine;
  // Drops a sign-in that is waiting for the old session to end; otherwise KestrixDisconnect would
  // bring the user back online right after they chose to go offline.
  FSwitchPending = false;
  Kestrix.SetStatus(OffLine);
}

void TForm1::N9Click(TObject*) {
  if (FAboutBox) FServices.dialogs.ShowModal(FAboutBox);
}

// Works in up to two passes. While the old session is still connected it only sets FSwitchPending
// and returns; KestrixDisconnect then calls it again from the event loop, and that pass finds the
// component free and connects. If a session is connected again by then, it goes back to waiting.
void TForm1::StartSessionWhenFree() {
  if (!FSettings.missingSetting().isEmpty()) return showMissingSetting();
  if (Kestrix.Connected()) {
    FSwitchPending = true;  // KestrixDisconnect carries on
    return;
  }
  FSwitchPending = false;
  ListBox1->clear();  // the contacts of the account signed in before
  // Signing in with the offline status would make no sense, so it is replaced by OnLine. After
  // N7Click and a new sign-in through TForm2, for example, the session starts as OnLine, while
  // FChosenStatus itself still holds OffLine.
  Kestrix.SetStatus(FChosenStatus == OffLine ? OnLine : FChosenStatus);
  Kestrix.Connect();
}

// ---- component events of the session ----------------------------------------------------------

void TForm1::KestrixConnect(TObject*) { Kestrix.SendHello(); }
// Sign-in advances by events: both host events call Connect again, KestrixConnect answers a
// connection with the hello, and KestrixHello answers that with the login.
void TForm1::KestrixRequestHost(TObject*) { Kestrix.Connect(); }
void TForm1::KestrixRecievedHost(TObject*) { Kestrix.Connect(); }

void TForm1::KestrixDisconnect(TObject*) {
  QString text;
  READ_status(Kestrix.FStatus, text);
  SetPanelText(1, text);
  ListBox1->clear();
  if (FSwitchPending) {
    // The old worker is still handing over this notification: start the next one from the loop.
    QTimer::singleShot(0, this, [this] {
      // Tested again because N7Click may have withdrawn the request between the disconnect and
      // this timer call.
      if (FSwitchPending) StartSessionWhenFree();
    });
  }
}

// Code 3 concerns the redirector, so the address shown is MRIMHost and MRIMPort; other codes show
// Host and Port. Code 2 with host "example" and port 443 gives "Ошибка 2: нет соединения,
// example:443". The notice is untimed and stays until panel 0 gets another text.
void TForm1::KestrixError(TObject*) {
  const bool redirector = Kestrix.FErrorCode == 3;
  const std::string host = redirector ? Kestrix.MRIMHost : Kestrix.Host;
  const uint16_t port = redirector ? Kestrix.MRIMPort : Kestrix.Port;
  ShowNotice(QStringLiteral("Ошибка %1: %2, %3:%4")
                 .arg(static_cast<int>(Kestrix.FErrorCode))
                 .arg(errorCodeText(Kestrix.FErrorCode), fromWire(host))
                 .arg(port),
             false);
}

void TForm1::KestrixErrorAuthorize(TObject*, const std::string& Reason) {
  QString text;
  READ_status(Kestrix.FStatus, text);
  SetPanelText(1, text);
  FServices.dialogs.ShowMessage(this, QStringLiteral("Сервер отклонил вход: ") + fromWire(Reason));
}

void TForm1::KestrixHello(TObject*) {
  Kestrix.SendLogin();
  QString text;
  READ_status(Kestrix.FStatus, text);
  SetPanelText(1, text);
  AvatarAddress = Kestrix.Mail;
  // These fields are shared with Get_Avy. Emptying them first keeps the parts of a contact's
  // address out of the lookup for the user's own picture.
  AvatarDomain.clear();
  AvatarUser.clear();
  SplitAvatarAddress(AvatarAddress, AvatarUser, AvatarDomain);
  fetchAvatar(kOwnAvatar, Image1, QStringLiteral("image1.jpg"));
}

// Fetches the picture of FRecipient into Image2. The support address from the settings is treated
// as having no picture: it empties AvatarAddress, which takes the same path as an address that
// cannot be split.
void TForm1::Get_Avy() {
  AvatarAddress = toWire(FRecipient);
  if (!FSettings.support.isEmpty() && AvatarAddress == toWire(FSettings.support)) AvatarAddress.clear();
  // Without an address of its own the contact gets no picture, never the one fetched last.
  if (AvatarAddress.empty() || !SplitAvatarAddress(AvatarAddress, AvatarUser, AvatarDomain)) {
    // Without the cancel, a download begun for the contact chosen before could finish later and
    // fill the picture that is cleared here.
    if (IdHTTP1) IdHTTP1->Cancel(kContactAvatar);  // FormClose may have released it
    Image2->clear();
    return;
  }
  fetchAvatar(kContactAvatar, Image2, QStringLiteral("image2.jpg"));
}

// The caller must have set AvatarDomain and AvatarUser. The URL is built from them before the
// download starts, so a later lookup may overwrite both fields. Without a downloader or an avatar
// host nothing happens and the label keeps its picture.
void TForm1::fetchAvatar(int slot, QLabel* picture, const QString& fileName) {
  if (!IdHTTP1 || FSettings.avatarHost.isEmpty()) return;
  const QString path = FSettings.avatarDir + QLatin1Char('/') + fileName;
  const QUrl url = AvatarUrl(FSettings.avatarHost, AvatarDomain, AvatarUser);
  // Becomes null when the label is destroyed, so a callback that arrives late returns without
  // touching it. An empty error string means success.
  QPointer<QLabel> target(picture);
  IdHTTP1->Fetch(slot, url, path, [this, target, path](const QString& error) {
    if (!target) return;
    if (!error.isEmpty()) {
      target->clear();
      ShowNotice(QStringLiteral("Аватар: ") + error, true);
      return;
    }
    showAvatar(target, path);
  });
}

void TForm1::showAvatar(QLabel* picture, const QString& path) {
  try {
    QImage image = LoadJpegFile(path);
    // Pictures are only ever scaled down. In an 89 by 89 label an image of 890 by 100 becomes 89
    // by 10, while one of 40 by 40 keeps its size and is centred by the label.
    if (image.width() > picture->width() || image.height() > picture->height())
      image = image.scaled(picture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture->setPixmap(QPixmap::fromImage(image));
  } catch (const std::exception& error) {
    picture->clear();
    ShowNotice(QStringLiteral("Аватар: ") + ErrorText(error), true);
  }
}

// ---- conversation ------------------------------------------------------------------------------

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == RichEdit2 && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Both Enter keys are passed on as a carriage return, whatever modifiers are held. The
      // handler reports through the reference: a null character means the message was sent, while
      // an unchanged one lets the edit insert its usual line break, as happens without a
      // connection.
      QChar c(u'\r');
      Guarded(FServices.dialogs, this, [this, &c] { RichEdit2KeyPress(nullptr, c); })();
      if (c.isNull()) return true;  // consumed: no line break in the input pane
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::appendMessage(bool sent, const QString& header, const QString& text) {
  if (sent)
    FTranscript->AppendMessage(Qt::AlignLeft, kSentHeader, header, QStringLiteral("  ") + text);
  else
    FTranscript->AppendMessage(Qt::AlignRight, kReceivedHeader, header, QStringLiteral("        ") + text);
}

void TForm1::RichEdit2KeyPress(TObject*, QChar& Key) {
  if (Key != QChar(u'\r') || !Kestrix.Connected()) return;
  QString text = RichEdit2->toPlainText();
  QString wire = text;
  // toPlainText separates lines with a single line feed, while the wire copy uses CR LF: "a", line
  // feed, "b" grows from 3 characters to 4. The transcript gets the unchanged text.
  wire.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  // Sending comes before the pane is cleared, so if it throws, the typed text is still there.
  Kestrix.SendMessage(toWire(FRecipient), toWire(wire));
  appendMessage(true, QStringLiteral("Я написал ") + Clock().toString(QStringLiteral("HH:mm:ss")), text);
  RichEdit2->clear();
  Key = QChar();
  PlaySOUNDD();
}

// Goes to FRecipient, not to the text in panel 2, which may be showing a typing notice at that
// moment.
void TForm1::RichEdit2Change(TObject*) {
  if (Kestrix.Connected()) Kestrix.SendTyping(toWire(FRecipient));
}

// Messages from all senders share one transcript, whichever contact is chosen, so the header has
// to name the sender.
void TForm1::KestrixMessage(TObject*, Cardinal, const std::string& From, const std::string& Text, bool) {
  appendMessage(false, Clock().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" от ") + fromWire(From),
                fromWire(Text));
  PlaySOUNDD();
}

void TForm1::PlaySOUNDD() { FServices.sound.Play(AssetPath(QStringLiteral("Music/167.wav"))); }

void TForm1::KestrixOfflineMessage(TObject*, Cardinal, const std::string& From, const std::string& Text) {
  FServices.dialogs.ShowMessage(this, QStringLiteral("Offline  ") + fromWire(From) + QStringLiteral("  ") +
                                          fromWire(Text));
}

void TForm1::KestrixSystemMessage(TObject*, Cardinal, const std::string& From, const std::string& Text) {
  FServices.dialogs.ShowMessage(this, QStringLiteral("SystemMessage") + fromWire(From) + QStringLiteral("  ") +
                                          fromWire(Text));
}

void TForm1::KestrixMailBoxStatusNew(TObject*, Cardinal MsgNum, const std::string& MailSender,
                                     const std::string& Subject, Cardinal TimeStamp) {
  const QString crlf = QStringLiteral("\r\n");
  FServices.dialogs.ShowMessage(this, fromWire(MailSender) + crlf + fromWire(Subject) + crlf +
                                          QString::number(MsgNum) + crlf + QString::number(TimeStamp));
}

void TForm1::KestrixAddContactError(TObject*, Cardinal, Cardinal, const std::string&, const std::string&, Cardinal) {
  FServices.dialogs.ShowMessage(this, QStringLiteral("Error"));
}

void TForm1::KestrixMailBoxStatus(TObject*, Cardinal Reason) {
  // Panel 1 also carries the session status, so it shows whichever of the two was written last.
  SetPanelText(1, QStringLiteral("Непочитаных писем") + QString::number(Reason));
}

void TForm1::KestrixContactBeginPrint(TObject*, Cardinal, const std::string&, const std::string&) {
  // Covers the chosen contact's address in panel 2. FRecipient keeps that address, and
  // KestrixContactEndPrint puts it back from there.
  SetPanelText(2, QStringLiteral("Собиседник вам пишет ......."));
}

void TForm1::KestrixContactEndPrint(TObject*, Cardinal, const std::string&, const std::string&) {
  SetPanelText(2, FRecipient);
}

// ---- contacts ----------------------------------------------------------------------------------

void TForm1::KestrixContact(TObject*, Cardinal, const std::string& EMail, const std::string&, TStatusClient Status,
                            TInvisStateClient) {
  // Contacts in another state are left out here; KestrixStatusChange can still add them when their
  // status changes.
  if (Status != OnLine) return;
  // Done once per window: the flag survives ListBox1->clear(), as do the font and palette it
  // stands for.
  if (!FListFontSet) {
    QFont font = ListBox1->font();
    font.setBold(true);
    font.setItalic(true);
    font.setPointSize(10);
    ListBox1->setFont(font);
    QPalette palette = ListBox1->palette();
    palette.setColor(QPalette::Text, QColor(0x00, 0x80, 0x00));
    ListBox1->setPalette(palette);
    FListFontSet = true;
  }
  ListBox1->addItem(fromWire(EMail));
}

void TForm1::KestrixStatusChange(TObject*, const std::string& EMail, TStatusClient Status) {
  const QString mail = fromWire(EMail);
  if (Status != OffLine) {
    ListBox1->addItem(mail);
    return;
  }
  // Removes every row with this address, since nothing stops one from being listed twice. The loop
  // runs backwards because takeItem moves the later rows up: with rows a, b, b it removes row 2,
  // then row 1, and skips none. takeItem also hands the item over, so it must be deleted here.
  for (int i = ListBox1->count() - 1; i >= 0; --i)
    if (ListBox1->item(i)->text() == mail) delete ListBox1->takeItem(i);
}

void TForm1::KestrixContactAuthorize(TObject*, Cardinal, const std::string& From, const std::string&) {
  Kestrix.Authorize(From);
}

// A current row need not be selected, so both are checked. Without a selection this throws, and
// because N10Click and N11Click evaluate it as an argument, their Kestrix call is then not made.
QString TForm1::selectedEntry() const {
  const int row = ListBox1->currentRow();
  if (row < 0 || row >= ListBox1->count() || !ListBox1->item(row)->isSelected())
    throw std::out_of_range("List index out of bounds (-1)");
  return ListBox1->item(row)->text();
}

void TForm1::ListBox1Click(TObject*) {
  const int row = ListBox1->currentRow();
  if (row < 0 || row >= ListBox1->count()) return;
  const QString text = ListBox1->item(row)->text();
  if (text.isEmpty()) return;
  // Must be set before Get_Avy, which reads it.
  FRecipient = text;
  SetPanelText(2, text);
  Get_Avy();
}

QString TForm1::mailDomain() const {
  const QString mail = fromWire(Kestrix.Mail);
  const qsizetype at = mail.indexOf(QLatin1Char('@'));
  return at < 0 ? QString() : mail.mid(at + 1);
}

void TForm1::BitBtn1Click(TObject*) {
  const QString answer = FServices.dialogs.InputBox(this, QStringLiteral("Добовляем контакт"),
                                                    QStringLiteral("Введите Mail в формате **********@") + mailDomain(),
                                                    QString());
  if (answer.isEmpty()) {
    FServices.dialogs.ShowMessage(this, QStringLiteral("Не введен mail"));
    return;
  }
  // The row appears at once, without waiting for the contact's consent, and goes again when the
  // list is cleared on disconnect.
  ListBox1->addItem(answer);
  Kestrix.SendAuthorizeRequest(toWire(answer), toWire(QStringLiteral("Добавь меня в список контактов!")));
}

void TForm1::N11Click(TObject*) { Kestrix.SendAuthorizeRequest(toWire(selectedEntry()), "777777"); }

// Does not touch ListBox1 itself; rows leave the list through KestrixStatusChange or when it is
// cleared.
void TForm1::N10Click(TObject*) { Kestrix.RemoveContact(toWire(selectedEntry()), std::string(), 0, 0); }
