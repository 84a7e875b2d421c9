// kestrix-bench-desktop: the desktop program's main window (MainWindow, linked from the application's
// library) under QT_QPA_PLATFORM=offscreen, signed in to a BenchServer that answers the login with
// the 10,000-contact list. Figures: milliseconds from the first byte of the list until every contact
// of it is in the window's contact tree, and until the event loop has also handled what that queued (the repaints).
// The conversation pane of the same window, at its designed size: messages of 60 characters
// appended through the window's message handler while the pane is at its budget, and one message
// of 60,000 characters without a space against one of as many characters in words.
// The contact tree (ContactTree over ContactListModel) alone at the window's list size: from the
// parsed 10,000-contact list in 20 groups, half online, to the tree shown and idle; one contact's
// presence change in it; one typed character in its filter.
// With the argument "history", the window over the history kept under $XDG_DATA_HOME for
// bench@kestrix.test, whose contacts are contact0..9@kestrix.test: from choosing one of them in the
// list to its last page shown, and the resident size once conversations have been shown. With
// "flood", the pane's rate at its budget with history on and off (a fresh history under
// $XDG_DATA_HOME).
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/app_services.h"
#include "app/contact_list_model.h"
#include "app/contact_tree.h"
#include "app/contacts_pane.h"
#include "app/conversation_controller.h"
#include "app/conversation_pane.h"
#include "app/main_window.h"
#include "bench/bench_server.h"
#include "bench/component_figures.h"
#include "bench/payloads.h"
#include "bench/proc_stats.h"
#include "bench/report.h"
#include "bench/session.h"
#include "platform/socket_layer.h"
#include "protocol/cp1251.h"
#include "protocol/messages.h"
#include "protocol/mrim.h"
#include "startup/settings.h"

namespace {

// Nothing may block a benchmark: a message box is counted, never shown.
class QuietDialogs : public Dialogs {
 public:
  void showMessage(QWidget*, const QString& text) override {
    std::fprintf(stderr, "message box: %s\n", qPrintable(text));
  }
  bool confirm(QWidget*, const QString&) override { return false; }
  QString inputBox(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  int showModal(QDialog*) override { return 0; }
  void openUrl(const QUrl&) override {}
  QString saveFileName(QWidget*, const QString&, const QString&, const QString&, QString*) override { return {}; }
};

class SilentSound : public SoundPlayer {
 public:
  void play(const QString&) override {}
};

struct ListBoxRun {
  double filled = 0;   // seconds until the window's tree holds every contact of the list
  double settled = 0;  // seconds until the event loop has also handled what the additions queued
};

ListBoxRun runOnce() {
  bench::BenchServer::Script script;
  script.afterLogin = bench::contactList(bench::kGroups, bench::kContacts);
  bench::BenchServer server(script);
  bench::BenchRedirector redirector(server.port());
  QTemporaryDir avatars;
  QProcessEnvironment environment;
  environment.insert("KESTRIX_PASSWORD", "bench-password");
  const startup::ParseResult parsed =
      startup::parseSettings({"kestrix", "--redirector", QString("127.0.0.1:%1").arg(redirector.port()), "--mail",
                              "bench@mail.ru", "--avatar-dir", avatars.path(), "--tls", "off"},
                             startup::ProgramKind::Desktop, "bench", environment);
  if (parsed.outcome != startup::ParseResult::Run) throw std::runtime_error(qPrintable(parsed.message));

  QuietDialogs dialogs;
  SilentSound sound;
  AppServices services{dialogs, sound};
  MainWindow form(parsed.settings, services);
  const int listed = static_cast<int>(bench::kContacts);
  bench::Gate filled, settled;
  bench::Clock::time_point filledAt, settledAt;
  // The window's own handler runs first; then we look at the tree it fills.
  const TOnContact windowHandler = form.kestrix().OnContact;
  form.kestrix().OnContact = [&](TObject* s, Cardinal g, std::string mail, std::string nick, TStatusClient st,
                                 TInvisStateClient inv) {
    if (windowHandler) windowHandler(s, g, mail, nick, st, inv);
    if (!filled.isOpen() && form.contacts().model().contactCount() == listed) {
      filledAt = bench::Clock::now();
      filled.open();
      QTimer::singleShot(0, [&] {
        settledAt = bench::Clock::now();
        settled.open();
      });
    }
  };
  form.sessionView().startUp();
  form.show();
  if (!filled.wait(60000) || !settled.wait(10000)) throw std::runtime_error("the list box was not filled");
  ListBoxRun run;
  run.filled = bench::toSeconds(filledAt - server.lastSendStart());
  run.settled = bench::toSeconds(settledAt - server.lastSendStart());
  return run;
}

// The window's own message handler, then the event loop until the pane has been laid out and
// painted; seconds per message.
double appendSeconds(MainWindow& form, const QString& text, int count) {
  const std::string wire = protocol::toWire(text);
  const auto start = bench::Clock::now();
  for (int i = 0; i < count; ++i) {
    form.kestrix().OnMessage(nullptr, static_cast<Cardinal>(i), "bob@mail.ru", wire, false);
    if (i % 64 == 63) QApplication::processEvents();  // as a burst read in several notifications
  }
  // The pane catches up at the next turn of the event loop: that is counted too.
  do {
    QApplication::processEvents();
  } while (form.conversation().settling());
  // With history kept, until the last message is committed.
  if (form.history().isKept() && !form.history().store()->flushNow())
    throw std::runtime_error("the history could not be written");
  return bench::toSeconds(bench::Clock::now() - start) / count;
}

// Messages per second into the pane once it holds as much as its budget allows.
double fullPaneRate(MainWindow& form, const QString& text) {
  form.show();
  while (form.conversationPane()->transcriptView()->document()->characterCount() < form.conversation().budget() - 200)
    form.kestrix().OnMessage(nullptr, 0, "bob@mail.ru", protocol::toWire(text), false);
  QApplication::processEvents();
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(appendSeconds(form, text, 5000));
  return 1.0 / bench::median(runs);
}

const QString kSixty = QStringLiteral("Привет! Как дела? Сегодня пишу тебе из дома, скоро увидимся.").left(60);

void paneFigures() {
  QuietDialogs dialogs;
  SilentSound sound;
  AppServices services{dialogs, sound};
  const startup::ParseResult parsed =
      startup::parseSettings({"kestrix", "--mail", "bench@mail.ru"}, startup::ProgramKind::Desktop, "bench");
  {
    MainWindow form(parsed.settings, services);
    bench::print("pane.append_full", fullPaneRate(form, kSixty), "msg/s");
  }
  for (const bool unbroken : {true, false}) {
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
      MainWindow form(parsed.settings, services);
      form.show();
      QApplication::processEvents();
      const QString text = unbroken ? QString(60000, QLatin1Char('x')) : QStringLiteral("word ").repeated(12000);
      runs.push_back(appendSeconds(form, text, 1));
    }
    bench::print(unbroken ? "pane.unbroken_60k" : "pane.words_60k", bench::median(runs) * 1e3, "ms");
  }
}

protocol::ContactList2 tenThousandContacts() {
  protocol::ContactList2 list;
  for (unsigned group = 0; group < bench::kGroups; ++group)
    list.groups.push_back({0, "Group " + std::to_string(group), {}});
  for (unsigned c = 0; c < bench::kContacts; ++c) {
    protocol::ContactList2::Contact contact;
    contact.group = c % bench::kGroups;
    contact.email = "contact" + std::to_string(c) + "@mail.ru";
    contact.nick = "Nick " + std::to_string(c);
    contact.status = c % 2 == 0 ? mrim::STATUS_ONLINE : mrim::STATUS_OFFLINE;
    list.contacts.push_back(std::move(contact));
  }
  return list;
}

void settle() {
  for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
}

void treeFigures() {
  const protocol::ContactList2 list = tenThousandContacts();
  std::vector<double> filled, presence, filtered;
  for (int run = 0; run < 3; ++run) {
    ContactListModel model;
    ContactTree tree(&model, QStringLiteral("ListBox1"), QString());
    tree.resize(233, 460);
    tree.show();
    settle();
    const auto start = bench::Clock::now();
    QStringList groups;
    for (const auto& group : list.groups) groups << protocol::fromWire(group.name);
    model.setGroups(groups);
    for (const auto& contact : list.contacts) {
      const QString address = protocol::fromWire(contact.email);
      model.setNickname(address, protocol::fromWire(contact.nick));
      model.upsertContact(address, contact.status == mrim::STATUS_OFFLINE ? Presence::Offline : Presence::Online,
                          static_cast<int>(contact.group));
    }
    settle();
    filled.push_back(bench::toSeconds(bench::Clock::now() - start));

    const QString someone = QStringLiteral("contact5000@mail.ru");  // online, in the first group
    const auto change = bench::Clock::now();
    model.setPresence(someone, Presence::Away);
    settle();
    presence.push_back(bench::toSeconds(bench::Clock::now() - change));

    const auto typed = bench::Clock::now();
    tree.setFilterText(QStringLiteral("7"));
    settle();
    filtered.push_back(bench::toSeconds(bench::Clock::now() - typed));
  }
  bench::print("contacts.tree_10k", bench::median(filled) * 1e3, "ms");
  bench::print("contacts.presence_change", bench::median(presence) * 1e3, "ms");
  bench::print("contacts.filter", bench::median(filtered) * 1e3, "ms");
}

const QString kHistoryAccount = QStringLiteral("bench@kestrix.test");
constexpr int kHistoryContacts = 10;

startup::Settings historySettings(bool kept) {
  QStringList arguments{"kestrix", "--mail", kHistoryAccount};
  if (!kept) arguments << "--no-history";
  const startup::ParseResult parsed = startup::parseSettings(arguments, startup::ProgramKind::Desktop, "bench");
  if (parsed.outcome != startup::ParseResult::Run) throw std::runtime_error(qPrintable(parsed.message));
  return parsed.settings;
}

void historyFigures() {
  QuietDialogs dialogs;
  SilentSound sound;
  MainWindow form(historySettings(true), AppServices{dialogs, sound});
  form.show();
  form.history().open(kHistoryAccount, true);
  if (!form.history().isKept()) throw std::runtime_error("the history could not be opened");
  for (int c = 0; c < kHistoryContacts; ++c) {
    const std::string mail = "contact" + std::to_string(c) + "@kestrix.test";
    form.kestrix().OnContact(nullptr, 0, mail, "Nick " + std::to_string(c), OnLine, clNormal);
  }
  settle();
  std::vector<double> times;
  for (int run = 0; run < 2 * kHistoryContacts; ++run) {
    const QString mail = QStringLiteral("contact%1@kestrix.test").arg(run % kHistoryContacts);
    if (!form.contacts().model().find(mail).isValid()) throw std::runtime_error("a contact is not listed");
    const auto start = bench::Clock::now();
    form.contacts().tree().selectAddress(mail);
    do {
      QApplication::processEvents();
    } while (form.conversation().settling());
    times.push_back(bench::toSeconds(bench::Clock::now() - start));
    if (form.recipient() != mail) throw std::runtime_error("choosing a contact did not open its conversation");
  }
  bench::print("history.open_conversation", bench::median(times) * 1e3, "ms");
  settle();
  bench::print("history.rss", static_cast<double>(bench::residentBytes()), "B");
}

// Both runs show the sender's conversation before the flood, as the window with history does by
// itself at the first message: otherwise the run without history would also count every message
// as unread for a conversation not shown, which is other work than the pane's.
void floodFigures() {
  QuietDialogs dialogs;
  SilentSound sound;
  const QString sender = QStringLiteral("bob@mail.ru");
  double off = 0;
  {
    MainWindow form(historySettings(false), AppServices{dialogs, sound});
    form.conversationController().switchConversation(sender);
    off = fullPaneRate(form, kSixty);
  }
  MainWindow form(historySettings(true), AppServices{dialogs, sound});
  form.history().open(kHistoryAccount, true);
  if (!form.history().isKept()) throw std::runtime_error("the history could not be opened");
  form.conversationController().switchConversation(sender);
  const double on = fullPaneRate(form, kSixty);
  bench::print("history.flood_on", on, "msg/s");
  bench::print("history.flood_off", off, "msg/s");
  bench::print("history.flood_ratio", on / off, "x");
}

}  // namespace

// Qt's notes about the offscreen platform would only clutter the figures.
void quiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(quiet);
  QApplication app(argc, argv);
  platform::SocketLayerScope sockets;
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (mode == QLatin1String("history") || mode == QLatin1String("flood")) {
    try {
      if (mode == QLatin1String("history"))
        historyFigures();
      else
        floodFigures();
    } catch (const std::exception& e) {
      bench::printNotAvailable("history." + mode.toStdString(), e.what());
    }
    return 0;
  }
  try {
    std::vector<double> filled, settled;
    for (int i = 0; i < 3; ++i) {
      const ListBoxRun run = runOnce();
      filled.push_back(run.filled);
      settled.push_back(run.settled);
    }
    bench::print("contacts.listbox", bench::median(filled) * 1e3, "ms");
    bench::print("contacts.listbox_settled", bench::median(settled) * 1e3, "ms");
  } catch (const std::exception& e) {
    bench::printNotAvailable("contacts.listbox", e.what());
  }
  try {
    treeFigures();
  } catch (const std::exception& e) {
    bench::printNotAvailable("contacts.tree_10k", e.what());
  }
  try {
    paneFigures();
  } catch (const std::exception& e) {
    bench::printNotAvailable("pane.append_full", e.what());
  }
  return 0;
}
