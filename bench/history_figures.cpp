#include "bench/history_figures.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/child_process.h"
#include "bench/programs.h"
#include "bench/report.h"
#include "history/history_path.h"
#include "history/history_store.h"

namespace bench {

namespace {

constexpr int kInsertCount = 100000;
constexpr int kSearchCount = 1000000;
constexpr int kContacts = 50;
constexpr int kLargeContacts = 10;  // 100,000 messages each in the 1,000,000
constexpr int kPerTurn = 1000;      // messages queued between two turns of the event loop
constexpr int kVocabulary = 20000;
constexpr int kTexts = 100000;  // different texts, used in turn

// Words of 4 to 9 Cyrillic letters, the same ones for every run.
QStringList vocabulary() {
  std::mt19937 random(42);
  std::uniform_int_distribution<int> letter(0x430, 0x44F);
  std::uniform_int_distribution<int> length(4, 9);
  QStringList words;
  for (int i = 0; i < kVocabulary; ++i) {
    QString word;
    for (int n = length(random); n > 0; --n) word += QChar(letter(random));
    words << word;
  }
  return words;
}

const QString kAccount = QStringLiteral("bench@kestrix.test");

// Texts of eight words each, picked from words; the same ones for every run.
QStringList eightWordTexts(const QStringList& words, int count) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(words.size()) - 1);
  QStringList texts;
  texts.reserve(count);
  for (int i = 0; i < count; ++i) {
    QStringList text;
    for (int w = 0; w < 8; ++w) text << words[pick(random)];
    texts << text.join(QLatin1Char(' '));
  }
  return texts;
}

// Stores count messages, texts in turn, from contacts contact0.. in turn, kPerTurn between turns of
// the event loop, and returns the seconds until the last one is committed.
double fill(history::HistoryStore& store, const QStringList& texts, int count, int contacts) {
  QStringList addresses;
  for (int c = 0; c < contacts; ++c) addresses << QStringLiteral("contact%1@kestrix.test").arg(c);
  history::Message message;
  message.arrivedAt = QDateTime::currentDateTimeUtc();
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    message.contact = addresses[i % contacts];
    message.text = texts[i % texts.size()];
    store.storeIncoming(message, true);
    if ((i + 1) % kPerTurn == 0) QCoreApplication::processEvents();
  }
  if (!store.flushNow()) throw std::runtime_error("the history could not be written");
  return toSeconds(Clock::now() - start);
}

// The median of three runs, each in a fresh database in folder: the first run of a process also
// pays for warming the allocator and the file system's caches.
void insertFigure(const std::string& name, const QString& folder, const QStringList& texts) {
  std::vector<double> rates;
  for (int run = 0; run < 3; ++run) {
    QTemporaryDir dir(QDir(folder).filePath(QStringLiteral("kestrix-history-bench-XXXXXX")));
    if (!dir.isValid()) {
      printNotAvailable(name, "no temporary folder in " + folder.toStdString());
      return;
    }
    history::HistoryStore store(kAccount);
    if (!store.open(dir.filePath(QStringLiteral("history.sqlite")))) {
      printNotAvailable(name, "the history could not be opened");
      return;
    }
    rates.push_back(kInsertCount / fill(store, texts, kInsertCount, kContacts));
  }
  print(name, median(rates), "msg/s");
}

// Where the window looks for kAccount's history with XDG_DATA_HOME at folder.
QString databaseIn(const QString& folder) {
  return QDir(folder).filePath(QStringLiteral("Kestrix/") + history::accountFolderName(kAccount) +
                               QStringLiteral("/history.sqlite"));
}

struct WindowRun {
  std::string openConversation;  // the figure's line as printed
  double residentBytes = -1;
};

// The desktop benchmark's window over the history under folder.
WindowRun runWindow(const char* program, const QString& folder) {
  ChildProcess child(program, {"history"}, {"XDG_DATA_HOME=" + folder.toStdString(), "QT_QPA_PLATFORM=offscreen"},
                     true);
  WindowRun run;
  run.openConversation = child.waitForLine("history.", 120000);
  const std::string rss = child.waitForLine("history.rss:", 60000);
  const std::optional<double> resident = figureValue(rss);
  if (run.openConversation.rfind("history.open_conversation:", 0) != 0 || !resident)
    throw std::runtime_error(run.openConversation.empty() ? "the window printed no figure" : run.openConversation);
  run.residentBytes = *resident;
  return run;
}

// history.open_conversation, history.rss_1m_over_empty and history.flood_ratio, from the desktop
// benchmark's window; large holds kAccount's 1,000,000 messages.
void windowFigures(const QString& large) {
  const char* program = kDesktopBenchProgram;
  if (!isBuilt(program)) {
    printNotAvailable("history.open_conversation", "the desktop program's library is not built");
    return;
  }
  QTemporaryDir empty;
  if (!empty.isValid()) throw std::runtime_error("no temporary folder");
  {
    history::HistoryStore store(kAccount);
    if (!store.open(databaseIn(empty.path()))) throw std::runtime_error("the history could not be opened");
  }
  const WindowRun none = runWindow(program, empty.path());
  const WindowRun full = runWindow(program, large);
  std::printf("%s\n", full.openConversation.c_str());
  print("history.rss_1m_over_empty", (full.residentBytes - none.residentBytes) / (1024.0 * 1024.0), "MB");
  std::fflush(stdout);

  ChildProcess flood(program, {"flood"}, {"XDG_DATA_HOME=" + empty.path().toStdString(), "QT_QPA_PLATFORM=offscreen"},
                     true);
  for (const char* figure : {"history.flood_on:", "history.flood_off:", "history.flood_ratio:"}) {
    const std::string line = flood.waitForLine(figure, 300000);
    if (!line.empty()) std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

void historyFigures() {
  const QStringList words = vocabulary();
  // Generated before the clock starts: the figures measure the store, not the making of texts.
  const QStringList texts = eightWordTexts(words, kTexts);
  if (QDir(QStringLiteral("/dev/shm")).exists())
    insertFigure("history.insert.tmpfs", QStringLiteral("/dev/shm"), texts);
  else
    printNotAvailable("history.insert.tmpfs", "no /dev/shm");
  insertFigure("history.insert.build_folder", QDir::currentPath(), texts);

  // The 1,000,000 messages are stored once, where the window looks for them, and serve every figure
  // below.
  QTemporaryDir dir(QDir::current().filePath(QStringLiteral("kestrix-history-bench-XXXXXX")));
  if (!dir.isValid()) {
    printNotAvailable("history.search_1m", "no temporary folder");
    return;
  }
  {
    history::HistoryStore store(kAccount);
    if (!store.open(databaseIn(dir.path()))) {
      printNotAvailable("history.search_1m", "the history could not be opened");
      return;
    }
    fill(store, texts, kSearchCount, kLargeContacts);
    std::vector<double> times;
    for (int i = 0; i < 50; ++i) {
      const auto start = Clock::now();
      const auto page = store.search(words[(i * 397) % kVocabulary], {}, 0, 50);
      times.push_back(toSeconds(Clock::now() - start));
      if (page.isEmpty()) throw std::runtime_error("a word search found nothing");
    }
    print("history.search_1m", median(times) * 1000, "ms");
  }
  windowFigures(dir.path());
}

}  // namespace bench
