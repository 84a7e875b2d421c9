// A conversation as plain text (UTF-8, one message a line with its date and its sender) or as an
// HTML page (every text escaped, nothing from a message read as markup).
#pragma once

#include <QIODevice>
#include <QString>

namespace history {

class HistoryStore;

// One line of the export: "yyyy-MM-dd HH:mm:ss sender: text" in local time (the sending time
// where known, else the arrival). Line breaks inside the text become "↵" so each message stays
// on its line.
struct Message;
QString exportLine(const Message& message, const QString& ownAddress);

enum class ExportFormat { PlainText, Html };

// Writes every kept message of contact to out, oldest first. False when writing fails.
bool exportConversation(HistoryStore& store, const QString& contact, const QString& ownAddress, QIODevice& out,
                        ExportFormat format = ExportFormat::PlainText);

}  // namespace history
