// ConversationPages: which part of the chosen contact's history the transcript shows. It starts
// with the newest page; scrolling to the top brings the page before it, with the message read
// until then kept where it was on the screen. The transcript is filled anew each time, from the
// oldest message wanted to the newest, so messages that came meanwhile stay in their place.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "history/message.h"

class ConversationHistory;
class Transcript;
class TranscriptView;

class ConversationPages : public QObject {
  Q_OBJECT

 public:
  static constexpr int kPageSize = 100;
  // Puts one kept message into the transcript; restart is called before a fill begins.
  using Render = std::function<void(const history::Message&)>;

  ConversationPages(Transcript& transcript, TranscriptView* view, ConversationHistory& history,
                    std::function<void()> restart, Render render, QObject* parent = nullptr);

  // Shows contact's newest page, scrolled to its end.
  void show(const QString& contact);
  // Adds the page before the oldest one shown. False when the whole conversation is shown already.
  bool loadOlder();
  // Shows contact's conversation from the message id on, that message at the top of the view.
  // False when id is not one of contact's messages.
  bool showFrom(const QString& contact, qint64 id);
  // Loads the conversation back to the newest message before the shown ones that has the words
  // (each also as the beginning of a word), keeping the view where it was. False when none has.
  bool revealOlder(const QString& words);
  bool hasOlder() const { return m_hasOlder; }
  const QString& contact() const { return m_contact; }

 signals:
  // The transcript was filled anew.
  void refilled();

 private:
  void fill(int count);
  void loadOlderAtTop();
  // Fills the transcript with the newest count messages, the message at the top of the view kept there.
  void refillKeepingView(int count);

  Transcript& m_transcript;
  TranscriptView* m_view;
  ConversationHistory& m_history;
  std::function<void()> m_restart;
  Render m_render;
  QString m_contact;
  int m_shown = 0;
  bool m_hasOlder = false;
  bool m_filling = false;
};
