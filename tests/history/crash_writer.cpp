// Writes numbered messages to the history database given as its argument, in batches, and prints
// the number of messages committed after every commit, until it is killed.
#include <QCoreApplication>
#include <cstdio>

#include "history/history_store.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  history::HistoryStore store(QStringLiteral("me@kestrix.test"));
  if (!store.open(QString::fromLocal8Bit(argv[1]))) return 1;
  for (int written = 0;;) {
    for (int i = 0; i < 25; ++i, ++written) {
      history::Message message;
      message.contact = QStringLiteral("peer@kestrix.test");
      message.text = QStringLiteral("message %1").arg(written);
      store.storeIncoming(message, true);
    }
    if (!store.flushNow()) return 1;
    std::printf("%d\n", written);
    std::fflush(stdout);
  }
}
