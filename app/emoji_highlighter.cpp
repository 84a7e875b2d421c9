/*
 * Walks a block once, joins neighbouring emoji code points into runs and gives each run a format
 * that sets only the font family.
 */
#include "app/emoji_highlighter.h"

#include <QStringList>

EmojiHighlighter::EmojiHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

bool EmojiHighlighter::isEmoji(char32_t c) {
  return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
         (c >= 0x2300 && c <= 0x23FF) || c == 0x200D || c == 0xFE0F;
}

void EmojiHighlighter::highlightBlock(const QString& text) {
  QTextCharFormat emoji;
  emoji.setFontFamilies(QStringList{QStringLiteral("Noto Color Emoji")});
  qsizetype runStart = -1;
  qsizetype i = 0;
  // Goes one step past the end, where inRun stays false, so a run that reaches the last character
  // is still closed and formatted.
  while (i <= text.size()) {
    bool inRun = false;
    qsizetype width = 1;
    if (i < text.size()) {
      char32_t c = text[i].unicode();
      // Code points above U+FFFF take two UTF-16 units, so a pair is decoded and skipped whole.
      if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        width = 2;
      }
      inRun = isEmoji(c);
    }
    if (inRun && runStart < 0) runStart = i;
    if (!inRun && runStart >= 0) {
      setFormat(static_cast<int>(runStart), static_cast<int>(i - runStart), emoji);
      runStart = -1;
    }
    i += width;
  }
}
