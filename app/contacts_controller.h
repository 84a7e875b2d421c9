// ContactsController: the contact side of the main window, over its ContactsPane. It lists the
// server's contact list with its groups, follows each contact's presence and status texts, makes
// the contact selected in the list the chosen one (its conversation, its name in panel 2, its
// picture), answers authorization requests as the user or the settings say, and adds contacts
// through the add dialog, remembering the list's groups for it.
#pragma once

#include <QObject>
#include <QSet>
#include <QStringList>
#include <functional>

#include "app/contact_list_model.h"
#include "client/client.h"

class AvatarPictures;
class ContactCommands;
class ContactsPane;
class ConversationController;
class ConversationHistory;
class ConversationPane;
class Dialogs;
class QWidget;

namespace startup {
class KestrixSignals;
struct Settings;
}  // namespace startup

class ContactsController : public QObject {
  Q_OBJECT

 public:
  // What the controller asks of the window around it.
  struct WindowSide {
    std::function<void(const QString& text, bool timed)> showNotice;
    // Panel 2: the chosen contact.
    std::function<void(const QString& mail)> showChosen;
    std::function<void()> playAlert;
    std::function<void(const QString& from, const QString& text)> notifyIfInactive;
  };

  ContactsController(TKestrix& kestrix, startup::KestrixSignals& events, const startup::Settings& settings,
                     ContactsPane& contacts, ConversationPane& conversationPane, ConversationController& conversation,
                     ConversationHistory& history, ContactCommands& commands, AvatarPictures& avatars, Dialogs& dialogs,
                     QWidget* window, WindowSide side);

  // Makes the contact selected in the list the chosen one.
  void chooseContact();
  void choose(const QString& mail);
  // Chooses the contact whatever the list shows: one not listed (gone offline since) is chosen all
  // the same, as the one to answer, and no other entry stays selected as if it were.
  void chooseAddress(const QString& mail);
  // The add dialog, with the address and nickname filled in when given.
  void addContact(const QString& mail = QString(), const QString& nick = QString());
  // The answers to the chosen contact's authorization request.
  void allowAuthorization(const QString& mail);
  void declineAuthorization(const QString& mail);

  // The component's events of the contact list (tests raise them through the component's handlers).
  void onContact(Cardinal group, const QString& mail, const QString& nick, TStatusClient status);
  void onStatusChange(const QString& mail, TStatusClient status);
  // The server added the contact: listed in its group, with the index the answer gave.
  void onAddContact(const QString& mail, const QString& nick, Cardinal group = 0, Cardinal contactId = 0);
  void onContactAuthorize(const QString& from, const QString& text);
  void onAuthorizeAck(const QString& mail);
  // A contact that has left the list is nobody's conversation.
  void contactRemoved(const QString& mail);

 private:
  // A contact's status title and description, as its latest status or list entry carried them.
  void showStatusText(const QString& mail);
  void rememberGroup(Cardinal groupId, const QString& name);
  Presence contactPresence(const QString& mail, TStatusClient status) const;
  // The server's groups of the list being read, set on the model before its first contact.
  void applyListGroups();

  TKestrix& m_kestrix;
  startup::KestrixSignals& m_events;
  const startup::Settings& m_settings;
  ContactsPane& m_contacts;
  ConversationPane& m_conversationPane;
  ConversationController& m_conversation;
  ConversationHistory& m_history;
  ContactCommands& m_commands;
  AvatarPictures& m_avatars;
  Dialogs& m_dialogs;
  QWidget* m_window;
  WindowSide m_side;
  QStringList m_listGroups;
  bool m_listGroupsPending = false;
  bool m_listFontSet = false;
  // The list's groups by their index, for the add dialog.
  QStringList m_groupNames;
  // Every address of the contact list, online or not.
  QSet<QString> m_listed;
  static constexpr Cardinal kMaxGroups = 20;
};
