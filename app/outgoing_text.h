// What a typed message becomes on its way out: the characters a code-page-1251 session cannot
// carry (they arrive as '?'), the text as such a session actually sends it, and a long message
// cut into parts the server takes whole, at line breaks where it can, else at spaces.
#pragma once

#include <QString>
#include <QStringList>

namespace outgoing {

// Servers of today cut a message past this many UTF-16 code units, and answer as if it went whole.
inline constexpr qsizetype kMaxMessageLength = 5000;

// Each character of the text that code page 1251 lacks, once, in the order they first stand, joined
// by spaces; empty when everything can go.
QString charactersLostInCp1251(const QString& text);
// The text as a code-page-1251 session sends it: every character the code page lacks becomes '?'.
QString asSentInCp1251(const QString& text);
// The text in parts of at most maxLength code units, each ending at the last line break, else the
// last space, within its room (that break is left out: the next part begins after it); a run
// without either is cut where the room ends, never inside a surrogate pair. A text that fits is
// one part.
QStringList splitIntoParts(const QString& text, qsizetype maxLength = kMaxMessageLength);

}  // namespace outgoing
