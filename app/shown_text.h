// Texts from the network can be of any length, and what the window does with a text it shows
// (measuring, laying out) costs time in proportion to it: texts that stand in one line are shown
// shortened. Where the whole text stays is said at each place that shortens it.
#pragma once

#include <QString>

// A list entry, a status panel.
inline constexpr qsizetype kLineTextChars = 256;
// Their tool tips.
inline constexpr qsizetype kToolTipChars = 1024;

// The text's first `limit` characters followed by "…" when it is longer; a surrogate pair is never
// split (the cut then comes one character earlier).
QString shortened(const QString& text, qsizetype limit);
