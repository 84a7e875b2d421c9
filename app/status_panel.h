// One panel of the main window's status bar: a sunken label that is at least its designed width,
// grows to show the whole of its text when the bar has room, and only when squeezed below that
// draws the text shortened with "…" (its tool tip, set by the window, shows more of it).
#pragma once

#include <QLabel>

class StatusPanel : public QLabel {
 public:
  // designedWidth 0: the last panel, which takes what the others leave.
  StatusPanel(int designedWidth, QWidget* parent);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The text is shown shortened: it is wider than the room inside the frame.
  bool clipped() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int textWidth() const;
  QRect textRoom() const;
  // What paintEvent draws: the text, or as much of it as the room takes, then "…".
  QString shownText() const;
  int m_designedWidth;
};
