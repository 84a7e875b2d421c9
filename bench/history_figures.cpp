#include "bench/history_figures.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <random>
#include <stdexcept>

#include "bench/report.h"
#include "history/history_store.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInsertCount = 100000;
constexpr int kSearchCount = 1000000;
constexpr int kPerTurn = 1000;  // messages queued between two turns of the event loop
constexpr int kVocabulary = 20000;

// Words of 4 to 9 Cyrillic letters, the same ones for every run.
QStringList Vocabulary() {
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

// Stores count messages of eight words each, kPerTurn between turns of the event loop, and returns
// the seconds until the last one is committed.
double Fill(history::HistoryStore& store, const QStringList& words, int count) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(words.size()) - 1);
  history::Message message;
  message.arrivedAt = QDateTime::currentDateTimeUtc();
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    message.contact = QStringLiteral("contact%1@kestrix.test").arg(i % 50);
    QStringList text;
    for (int w = 0; w < 8; ++w) text << words[pick(random)];
    message.text = text.join(QLatin1Char(' '));
    store.storeIncoming(message, true);
    if ((i + 1) % kPerTurn == 0) QCoreApplication::processEvents();
  }
  if (!store.flushNow()) throw std::runtime_error("the history could not be written");
  return Seconds(Clock::now() - start);
}

void InsertFigure(const std::string& name, const QString& folder, const QStringList& words) {
  QTemporaryDir dir(QDir(folder).filePath(QStringLiteral("kestrix-history-bench-XXXXXX")));
  if (!dir.isValid()) {
    PrintNA(name, "no temporary folder in " + folder.toStdString());
    return;
  }
  history::HistoryStore store(QStringLiteral("bench@kestrix.test"));
  if (!store.open(dir.filePath(QStringLiteral("history.sqlite")))) {
    PrintNA(name, "the history could not be opened");
    return;
  }
  Print(name, kInsertCount / Fill(store, words, kInsertCount), "msg/s");
}

}  // namespace

void HistoryFigures() {
  const QStringList words = Vocabulary();
  if (QDir(QStringLiteral("/dev/shm")).exists())
    InsertFigure("history.insert.tmpfs", QStringLiteral("/dev/shm"), words);
  else
    PrintNA("history.insert.tmpfs", "no /dev/shm");
  InsertFigure("history.insert.build_folder", QDir::currentPath(), words);

  QTemporaryDir dir(QDir::current().filePath(QStringLiteral("kestrix-history-bench-XXXXXX")));
  history::HistoryStore store(QStringLiteral("bench@kestrix.test"));
  if (!dir.isValid() || !store.open(dir.filePath(QStringLiteral("history.sqlite")))) {
    PrintNA("history.search_1m", "the history could not be opened");
    return;
  }
  Fill(store, words, kSearchCount);
  std::vector<double> times;
  for (int i = 0; i < 50; ++i) {
    const auto start = Clock::now();
    const auto page = store.search(words[(i * 397) % kVocabulary], {}, 0, 50);
    times.push_back(Seconds(Clock::now() - start));
    if (page.isEmpty()) throw std::runtime_error("a word search found nothing");
  }
  Print("history.search_1m", Median(times) * 1000, "ms");
}

}  // namespace bench
