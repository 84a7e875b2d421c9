// Text as the full-text index sees it, and a user's search words as an FTS5 query.
#pragma once

#include <QString>

namespace history {

// The text the index holds for a message: ё/Ё become е/Е (the unicode61 tokenizer folds case,
// also Cyrillic, but keeps ё apart from е).
QString indexedText(const QString& text);

// Every word of the user's input as a quoted FTS5 string, all of them required. Operators,
// quotes and column filters in the input are only characters; an input without words gives "".
QString matchExpression(const QString& userInput);
// The same, each word also matching the words it begins ("прив" finds "привет").
QString prefixMatchExpression(const QString& userInput);

}  // namespace history
