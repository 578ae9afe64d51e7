// SPDX-License-Identifier: GPL-3.0-or-later
// A text that changes colour under the pointer and reports clicks: panel
// headers, the notice label and the links of the about box. One that takes
// the keyboard focus (Tab) clicks on Return, Enter or Space. Its text is
// always plain text.
#pragma once

#include <QColor>
#include <QLabel>

class THotLabel : public QLabel {
  Q_OBJECT
public:
  THotLabel(const QString& text, QColor normal, QColor hot, QWidget* parent = nullptr);
  void SetColours(QColor normal, QColor hot);

  // What a click does; also the press action of assistive technology.
  void Press() { emit Click(); }

signals:
  void Click();

protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void Paint(const QColor& colour);
  QColor Normal, Hot;
};
