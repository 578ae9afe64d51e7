#include "ui/ImageHot.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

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

void TImageHot::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (event->modifiers() & ~Qt::KeypadModifier || (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space))
    return QLabel::keyPressEvent(event);
  event->accept();
  emit Click();
}

void TImageHot::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  QStyleOptionFocusRect option;
  option.initFrom(this);
  option.backgroundColor = palette().color(QPalette::Window);
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
