// EmojiHighlighter draws the emoji of a document in the colour emoji font, without touching its
// text or its other formats. The text faces (DejaVu Sans among them) carry plain outlines of many
// emoji, which font fallback alone would pick first.
#pragma once

#include <QSyntaxHighlighter>

class EmojiHighlighter : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  explicit EmojiHighlighter(QTextDocument* document);

  // Emoji and the marks that join or colour them (zero-width joiner, variation selector 16).
  static bool isEmoji(char32_t codePoint);

 protected:
  void highlightBlock(const QString& text) override;
};
