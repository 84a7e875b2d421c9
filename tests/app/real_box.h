// Reads the real modal message box that a call opens, from inside the box's own loop, and closes it.
#pragma once

#include <QRect>
#include <QString>
#include <functional>

namespace apptest {

struct SeenBox {
  bool seen = false;
  QString text;
  Qt::TextFormat boxFormat = Qt::AutoText, labelFormat = Qt::AutoText;
  QString title;
  QString labelText;
  QString detailedText;
  QRect frame;                // the box on the screen, frame included
  QRect lowestButton;         // the lowest of its buttons, in screen coordinates
  int heightWithDetails = 0;  // the box's height once its details are shown (0: it has none)
};

// Runs `open`, which opens the real modal box; the box is read once it is shown, then closed.
SeenBox readBoxOpenedBy(const std::function<void()>& open);

}  // namespace apptest
