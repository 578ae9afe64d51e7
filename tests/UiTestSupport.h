// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the window tests.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QString>
#include <QTextDocument>
#include <QWidget>

// A left click in the middle of `w`, through the application as a real one comes.
inline void Click(QWidget* w) {
  QPointF p(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

// What a label or tip shows of `text`: Qt reads text that looks like markup as
// markup, so the shown characters are the document's, not the string's.
inline QString ShownText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
  if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) return text;
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText().replace(QChar::Nbsp, ' ').replace(QChar::LineSeparator, '\n');
}
