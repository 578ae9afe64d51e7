// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/HotLabel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include "ui/Accessible.h"
#include "ui/GuiPlatform.h"

THotLabel::THotLabel(const QString& text, QColor normal, QColor hot, QWidget* parent)
    : QLabel(parent), Normal(normal), Hot(hot) {
  InstallAccessibility();
  setTextFormat(Qt::PlainText);
  setText(text);
  setCursor(Qt::PointingHandCursor);
  // A click on the text is the label's own; it never reaches the panel below.
  setAttribute(Qt::WA_NoMousePropagation);
  Paint(Normal);
}

void THotLabel::SetColours(QColor normal, QColor hot) {
  Normal = normal;
  Hot = hot;
  Paint(underMouse() || hasFocus() ? Hot : Normal);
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
  if (!hasFocus()) Paint(Normal);
  QLabel::leaveEvent(event);
}

void THotLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Click();
  QLabel::mouseReleaseEvent(event);
}

void THotLabel::keyPressEvent(QKeyEvent* event) {
  if (!IsClickKey(event)) return QLabel::keyPressEvent(event);
  event->accept();
  emit Click();
}

// The keyboard's place shows as the pointer's does: in the hot colour.
void THotLabel::focusInEvent(QFocusEvent* event) {
  Paint(Hot);
  QLabel::focusInEvent(event);
}

void THotLabel::focusOutEvent(QFocusEvent* event) {
  if (!underMouse()) Paint(Normal);
  QLabel::focusOutEvent(event);
}

void THotLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  // A link whose hot colour is its own shows the keyboard's place by a frame.
  if (!hasFocus() || Normal != Hot) return;
  QPainter painter(this);
  QStyleOptionFocusRect option;
  option.initFrom(this);
  option.backgroundColor = palette().color(QPalette::Window);
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
