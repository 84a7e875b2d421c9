/*
 * While `open` blocks in the modal box's nested event loop, a repeating timer looks for the box,
 * copies what it shows and closes it, which lets `open` return; `seen` stays false if no message
 * box was found.
 */
#include "tests/app/real_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace apptest {

SeenBox readBoxOpenedBy(const std::function<void()>& open) {
  SeenBox seen;
  QTimer closer;
  closer.setInterval(10);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    seen.seen = true;
    seen.text = box->text();
    seen.title = box->windowTitle();
    seen.boxFormat = box->textFormat();
    seen.detailedText = box->detailedText();
    seen.frame = box->frameGeometry();
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
      seen.labelFormat = label->textFormat();
      seen.labelText = label->text();
    }
    for (QAbstractButton* button : box->buttons()) {
      const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
      // The isNull test takes the first button even where its bottom is negative, as on a screen
      // above the primary one.
      if (onScreen.bottom() > seen.lowestButton.bottom() || seen.lowestButton.isNull()) seen.lowestButton = onScreen;
    }
    // Comes after the frame is read, because opening the details resizes the box.
    for (QAbstractButton* button : box->buttons()) {
      if (box->buttonRole(button) != QMessageBox::ActionRole) continue;  // "Show Details..."
      button->click();
      QApplication::sendPostedEvents();
      seen.heightWithDetails = box->frameGeometry().height();
    }
    box->done(0);
  });
  // Must run before `open`, which returns only after the timer has closed the box.
  closer.start();
  open();
  return seen;
}

}  // namespace apptest
