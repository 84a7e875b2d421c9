/*
 * Folds text for the index and turns typed words into an FTS5 query. The query goes through the
 * same ё folding as indexed text, so both spellings meet.
 */
#include "history/search_text.h"

#include <QStringList>

namespace history {

QString indexedText(const QString& text) {
  QString folded = text;
  folded.replace(QChar(0x0451), QChar(0x0435));  // ё -> е
  folded.replace(QChar(0x0401), QChar(0x0415));  // Ё -> Е
  return folded;
}

namespace {

QString expression(const QString& userInput, bool prefix) {
  const QString folded = indexedText(userInput).toLower();
  QStringList terms;
  QString word;
  const auto endWord = [&] {
    if (!word.isEmpty())
      terms << QLatin1Char('"') + word + QLatin1Char('"') + (prefix ? QStringLiteral("*") : QString());
    word.clear();
  };
  // Any other character ends the word, so quotes and operators never reach a term: foo"bar* gives
  // "foo" "bar".
  for (const QChar c : folded) {
    if (c.isLetterOrNumber() || c.isMark() || c.isSurrogate())
      word += c;
    else
      endWord();
  }
  // The last word may have no separator after it.
  endWord();
  return terms.join(QLatin1Char(' '));
}

}  // namespace

QString matchExpression(const QString& userInput) { return expression(userInput, false); }

QString prefixMatchExpression(const QString& userInput) { return expression(userInput, true); }

}  // namespace history
