// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ImageHot.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/Accessible.h"
#include "ui/GuiPlatform.h"

// Every picture asks for the accessibility factory, so it is in place before assistive technology
// queries one; repeat calls do nothing.
TImageHot::TImageHot(QWidget* parent) : QLabel(parent) { InstallAccessibility(); }

void TImageHot::enterEvent(QEnterEvent* event) {
  emit MouseEnter();
  QLabel::enterEvent(event);
}

void TImageHot::leaveEvent(QEvent* event) {
  emit MouseLeave();
  QLabel::leaveEvent(event);
}

void TImageHot::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go outside the picture cancels the click, since the grabbed mouse still delivers the
  // release here.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit Click();
  QLabel::mouseReleaseEvent(event);
}

void TImageHot::keyPressEvent(QKeyEvent* event) {
  if (!IsClickKey(event)) return QLabel::keyPressEvent(event);
  event->accept();
  emit Click();
}

void TImageHot::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  // Drawn after the picture, which would otherwise cover the frame.
  if (hasFocus()) PaintFocusMark(this);
}
