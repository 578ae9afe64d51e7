#include "ui/HotLabel.h"

#include <QMouseEvent>

THotLabel::THotLabel(const QString& text, QColor normal, QColor hot, QWidget* parent)
    : QLabel(text, parent), Normal(normal), Hot(hot) {
  setCursor(Qt::PointingHandCursor);
  // A click on the text is the label's own; it never reaches the panel below.
  setAttribute(Qt::WA_NoMousePropagation);
  Paint(Normal);
}

void THotLabel::SetColours(QColor normal, QColor hot) {
  Normal = normal;
  Hot = hot;
  Paint(underMouse() ? Hot : Normal);
}

void THotLabel::Paint(const QColor& colour) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, colour);
  setPalette(p);
}

void THotLabel::enterEvent(QEnterEvent* event) {
  Paint(Hot);
  QLabel::enterEvent(event);
}

void THotLabel::leaveEvent(QEvent* event) {
  Paint(Normal);
  QLabel::leaveEvent(event);
}

void THotLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Click();
  QLabel::mouseReleaseEvent(event);
}
