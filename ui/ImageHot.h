// SPDX-License-Identifier: GPL-3.0-or-later
// A picture used as a button: reports mouse enter, leave and click. One that
// takes the keyboard focus (Tab) shows a focus frame and clicks on Return,
// Enter or Space.
#pragma once

#include <QLabel>

class TImageHot : public QLabel {
  Q_OBJECT
public:
  explicit TImageHot(QWidget* parent = nullptr);

  // What a click does; also the press action of assistive technology.
  void Press() { emit Click(); }

signals:
  void MouseEnter();
  void MouseLeave();
  void Click();

protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};
