#include "ui/ImageHot.h"

#include <QMouseEvent>

TImageHot::TImageHot(QWidget* parent) : QLabel(parent) {}

void TImageHot::enterEvent(QEnterEvent* event) {
  emit MouseEnter();
  QLabel::enterEvent(event);
}

void TImageHot::leaveEvent(QEvent* event) {
  emit MouseLeave();
  QLabel::leaveEvent(event);
}

void TImageHot::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit Click();
  QLabel::mouseReleaseEvent(event);
}
