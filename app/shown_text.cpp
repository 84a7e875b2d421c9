/*
 * Cuts an overlong text and appends an ellipsis, so the result can be limit + 1 characters long.
 */
#include "app/shown_text.h"

QString shortened(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  qsizetype keep = qMax<qsizetype>(0, limit);
  if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
  return text.left(keep) + QChar(0x2026);
}
