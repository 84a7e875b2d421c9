// ConversationController: the conversation side of the main window, over its ConversationPane and
// the account's ConversationHistory. It keeps the chosen contact (where messages and typing notices
// go), switches the transcript and the input's draft with it, shows received, stored and sent
// messages with their day separators, sends what is typed (in parts when it is too long), offers the
// last sent text again, warns of what would not arrive as typed, and shows who is typing.
#pragma once

#include <QDate>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTime>
#include <functional>
#include <memory>

#include "app/local_clock.h"
#include "app/own_status.h"
#include "client/client.h"
#include "startup/session_controller.h"

class ContactListModel;
class ConversationHistory;
class ConversationPages;
class ConversationPane;
class Dialogs;
class QWidget;
class Transcript;
class TranscriptMenu;

namespace history {
struct Message;
}
namespace startup {
class KestrixSignals;
}

class ConversationController : public QObject {
  Q_OBJECT

 public:
  // What the controller asks of the window around it.
  struct WindowSide {
    std::function<void(const QString& text, bool timed)> showNotice;
    std::function<void()> playAlert;
    // Besides the sound: attention and a desktop notification while the window is not active.
    std::function<void(const QString& from, const QString& text)> notifyIfInactive;
    // The window is hidden in the tray: nothing it shows is read.
    std::function<bool()> heldInTray;
  };

  ConversationController(TKestrix& kestrix, const startup::KestrixSignals& events,
                         const startup::SessionController& session, ConversationPane& pane,
                         ConversationHistory& history, ContactListModel& contacts, Dialogs& dialogs, QWidget* window,
                         WindowSide side);
  ~ConversationController() override;

  // The chosen contact: where messages and typing notices go.
  QString recipient() const { return m_recipient; }
  // Makes mail the chosen contact: the draft of the one before is kept and mail's comes back, and
  // the transcript shows mail's conversation from the history.
  void switchConversation(const QString& mail);
  // With history kept the transcript holds the chosen contact's conversation only; without, it
  // holds the session's messages as they come.
  void showConversation();
  // The chosen contact has left the list: what is typed stays, and goes to no one.
  void leaveConversation();
  // Another account's session starts: no contact is chosen and nobody types.
  void forget();
  // The session ended: no end-of-typing notice comes after it.
  void endTyping();
  // What the input pane says about sending while the session is not signed in.
  void showSessionPhase(SessionPhase phase);

  // Enter in the input pane: sends its text to the chosen contact when that can go out.
  void sendInput();
  void inputChanged();

  // A received message is headed with the sender's nickname, its address in the tool tip. A kept
  // message comes with its own day (none: today's).
  void appendMessage(bool sent, const QString& header, const QString& text, const QString& from = QString(),
                     const QDate& day = QDate());
  // A grey line of the conversation, at the left or centred.
  void appendNote(const QString& text, Qt::Alignment alignment = Qt::AlignLeft);
  QString nickOf(const QString& mail) const;
  QString timeNow() const;

  // The component's events of a conversation (tests raise them through the component's handlers).
  void onMessage(const QString& from, const QString& text);
  void onOfflineMessage(const QString& from, const QString& text);
  void onSystemMessage(const QString& from, const QString& text);
  void onContactBeginPrint(const QString& from);
  void onContactEndPrint(const QString& from);

  Transcript& transcript() { return *m_transcript; }
  ConversationPages& pages() { return *m_pages; }
  TranscriptMenu& transcriptMenu() { return *m_transcriptMenu; }

  // Seam for tests.
  std::function<QTime()> clock = localTimeNow;

 private:
  void appendStored(const history::Message& message);
  // A day separator before a message of another day than the one shown last.
  void separateDay(const QDate& day);
  void recallLastSent();
  // A message from the contact shown is read as it comes: it counts as unread at no later start.
  void markReadIfShown(const QString& from);
  // Gives one part of a message to the component, into the history and the transcript.
  void sendPart(const QString& part);
  // "Отправить снова" on a message not sent.
  void resend(const QString& text);
  void showTyping();
  bool cp1251Session() const;
  void showInputWarnings();

  TKestrix& m_kestrix;
  const startup::SessionController& m_session;
  ConversationPane& m_pane;
  ConversationHistory& m_history;
  ContactListModel& m_contacts;
  Dialogs& m_dialogs;
  QWidget* m_window;
  WindowSide m_side;
  std::unique_ptr<Transcript> m_transcript;
  std::unique_ptr<ConversationPages> m_pages;
  TranscriptMenu* m_transcriptMenu = nullptr;
  QString m_recipient;
  QDate m_shownDay;               // the day of the last message in the transcript
  QSet<QString> m_readLater;      // shown contacts whose messages are marked read at the next turn
  bool m_restoringDraft = false;  // the input's text changes by a draft, not by typing
  QStringList m_typing;           // addresses whose typing notice holds, in the order they came
};
