// Helpers shared by the window tests.
#pragma once

#include <QString>
#include <QTextDocument>

// What a label or tip shows of `text`: Qt reads text that looks like markup as
// markup, so the shown characters are the document's, not the string's.
inline QString ShownText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
  if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) return text;
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText().replace(QChar::Nbsp, ' ').replace(QChar::LineSeparator, '\n');
}
