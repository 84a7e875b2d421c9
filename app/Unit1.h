// Unit1: TForm1, the main window. It owns the component Kestrix, the start-up probe TcpClient
// and the avatar downloader IdHTTP1, and binds the component's events to the conversation pane,
// the input pane, the list of online contacts, the two avatar pictures and the three-panel status
// bar. Controls and handlers keep their numbered names; handlers are public so tests can drive them.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>
#include <string>

#include "app/app_services.h"
#include "app/avatar.h"
#include "startup/settings.h"
#include "app/transcript.h"
#include "client/client.h"
#include "platform/tcp_client.h"

class TForm2;
class TAboutBox;

class TForm1 : public QMainWindow {
 public:
  TForm1(const startup::Settings& settings, TAppServices services, QWidget* parent = nullptr);
  ~TForm1() override;

  // The two other windows, created after this one.
  void SetDialogs(TForm2* form2, TAboutBox* aboutBox);

  // ---- controls ----
  QStatusBar* StatusBar1 = nullptr;
  QWidget* Panel1 = nullptr;
  QLabel* Image2 = nullptr;
  QLabel* Image1 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QToolButton* BitBtn1 = nullptr;
  QWidget* Panel2 = nullptr;
  QTextEdit* RichEdit1 = nullptr;
  QTextEdit* RichEdit2 = nullptr;
  QMenuBar* MainMenu1 = nullptr;
  QAction *N1 = nullptr, *N2 = nullptr, *N3 = nullptr, *N4 = nullptr, *N5 = nullptr, *N6 = nullptr,
          *N7 = nullptr, *N8 = nullptr, *N9 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction *N10 = nullptr, *N11 = nullptr, *N12 = nullptr;

  // ---- non-visual components ----
  TKestrix Kestrix;
  platform::TTcpClient TcpClient;
  std::unique_ptr<TAvatarFetcher> IdHTTP1;

  // Shared by KestrixHello and Get_Avy (wire bytes).
  std::string AvatarAddress, AvatarUser, AvatarDomain;

  // ---- status bar ----
  QString PanelText(int index) const;
  void SetPanelText(int index, const QString& text);
  // Shows a notice in panel 0; a timed one gives the panel its own text back afterwards.
  void ShowNotice(const QString& text, bool timed);

  // The chosen contact: where messages and typing notices go, whatever panel 2 shows.
  QString Recipient() const { return FRecipient; }

  // ---- handlers ----
  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender);
  void N2Click(TObject* Sender);
  void N3Click(TObject* Sender);
  void N5Click(TObject* Sender);
  void N6Click(TObject* Sender);
  void N7Click(TObject* Sender);
  void N9Click(TObject* Sender);
  void N10Click(TObject* Sender);
  void N11Click(TObject* Sender);
  void BitBtn1Click(TObject* Sender);
  void ListBox1Click(TObject* Sender);
  void RichEdit2KeyPress(TObject* Sender, QChar& Key);
  void RichEdit2Change(TObject* Sender);
  void READ_status(TStatusClient Status, QString& Text);
  void PlaySOUNDD();
  void Get_Avy();

  void KestrixConnect(TObject* Sender);
  void KestrixDisconnect(TObject* Sender);
  void KestrixRequestHost(TObject* Sender);
  void KestrixRecievedHost(TObject* Sender);
  void KestrixHello(TObject* Sender);
  void KestrixError(TObject* Sender);
  void KestrixErrorAuthorize(TObject* Sender, const std::string& Reason);
  void KestrixMailBoxStatus(TObject* Sender, Cardinal Reason);
  void KestrixMailBoxStatusNew(TObject* Sender, Cardinal MsgNum, const std::string& MailSender,
                               const std::string& Subject, Cardinal TimeStamp);
  void KestrixMessage(TObject* Sender, Cardinal MsgID, const std::string& From, const std::string& Text, bool IsRTF);
  void KestrixContactAuthorize(TObject* Sender, Cardinal MsgID, const std::string& From, const std::string& Text);
  void KestrixSystemMessage(TObject* Sender, Cardinal MsgID, const std::string& From, const std::string& Text);
  void KestrixOfflineMessage(TObject* Sender, Cardinal MsgID, const std::string& From, const std::string& Text);
  void KestrixContactBeginPrint(TObject* Sender, Cardinal MsgID, const std::string& From, const std::string& Text);
  void KestrixContactEndPrint(TObject* Sender, Cardinal MsgID, const std::string& From, const std::string& Text);
  void KestrixContact(TObject* Sender, Cardinal GroupID, const std::string& EMail, const std::string& Nick,
                      TStatusClient Status, TInvisStateClient InvisState);
  void KestrixAddContactError(TObject* Sender, Cardinal GroupID, Cardinal UserID, const std::string& EMail,
                              const std::string& Nick, Cardinal Reason);
  void KestrixStatusChange(TObject* Sender, const std::string& EMail, TStatusClient Status);

  // Sign-in under the account now in Kestrix.Mail / PassWord, once the running session (if any)
  // has ended, with the status the user chose last.
  void StartSessionWhenFree();

  // Seams for tests.
  std::function<QTime()> Clock = [] { return QTime::currentTime(); };
  QString AvatarFolder() const { return FSettings.avatarDir; }
  TTranscript& Transcript() { return *FTranscript; }
  bool SessionSwitchPending() const { return FSwitchPending; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildWindow();
  void buildMenus();
  void bindKestrix();
  void showMissingSetting();
  void appendMessage(bool sent, const QString& header, const QString& text);
  void fetchAvatar(int slot, QLabel* picture, const QString& fileName);
  void showAvatar(QLabel* picture, const QString& path);
  QString selectedEntry() const;
  QString mailDomain() const;
  template <class F>
  void onTriggered(QAction* action, F handler);

  startup::Settings FSettings;
  TAppServices FServices;
  std::unique_ptr<TTranscript> FTranscript;
  TForm2* FForm2 = nullptr;
  TAboutBox* FAboutBox = nullptr;
  QLabel* FPanels[3] = {nullptr, nullptr, nullptr};
  QString FPanel0Text;  // what FormCreate wrote; notices restore it
  QTimer FNoticeTimer;
  QString FRecipient;
  TStatusClient FChosenStatus = OnLine;
  bool FSwitchPending = false;
  bool FListFontSet = false;
};
