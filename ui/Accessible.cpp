// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include "ui/HotLabel.h"
#include "ui/ImageHot.h"

namespace {

const char* const kExpanded = "accessibleExpanded";

// A picture or a text that the user clicks: a button to assistive technology.
class TClickableAccessible : public QAccessibleWidget {
public:
  explicit TClickableAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}

  QString text(QAccessible::Text t) const override {
    QString s = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && s.isEmpty()) {
      if (auto* label = qobject_cast<QLabel*>(widget())) s = label->text();
      if (s.trimmed().isEmpty()) s = widget()->toolTip();
    }
    // A name of its own is not repeated as the description.
    if (t == QAccessible::Description && s == widget()->toolTip() && !widget()->accessibleName().isEmpty() &&
        AccessibleText(s) == widget()->accessibleName())
      s.clear();
    return AccessibleText(s).trimmed();
  }

  QAccessible::State state() const override {
    QAccessible::State st = QAccessibleWidget::state();
    const QVariant expanded = widget()->property(kExpanded);
    if (expanded.isValid()) {
      st.expandable = true;
      st.expanded = expanded.toBool();
      st.collapsed = !expanded.toBool();
    }
    return st;
  }

  QStringList actionNames() const override { return QStringList{pressAction()} << QAccessibleWidget::actionNames(); }

  void doAction(const QString& name) override {
    if (name != pressAction()) return QAccessibleWidget::doAction(name);
    // After the answer to the assistive technology: a press may run a batch
    // or open a dialog, which would hold the answer back until it ends.
    QPointer<QWidget> w = widget();
    QTimer::singleShot(0, w, [w] {
      if (auto* image = qobject_cast<TImageHot*>(w.data())) image->Press();
      else if (auto* hot = qobject_cast<THotLabel*>(w.data())) hot->Press();
    });
  }
};

// A window of the program's own making that is no dialog or main window.
class TWindowAccessible : public QAccessibleWidget {
public:
  explicit TWindowAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Window) {}
  QString text(QAccessible::Text t) const override { return AccessibleText(QAccessibleWidget::text(t)); }
};

QAccessibleInterface* Factory(const QString& key, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* w = static_cast<QWidget*>(object);
  if (key == QLatin1String("TImageHot") || key == QLatin1String("THotLabel")) return new TClickableAccessible(w);
  if (key == QLatin1String("TFormConvert")) return new TWindowAccessible(w);
  return nullptr;
}

}  // namespace

void InstallAccessibility() {
  static const bool installed = (QAccessible::installFactory(Factory), true);
  (void)installed;
}

void SetAccessibleExpanded(QWidget* header, bool expanded) {
  const QVariant before = header->property(kExpanded);
  header->setProperty(kExpanded, expanded);
  if (before.isValid() && before.toBool() == expanded) return;
  QAccessible::State changed;
  changed.expanded = true;
  changed.collapsed = true;
  QAccessibleStateChangeEvent event(header, changed);
  QAccessible::updateAccessibility(&event);
}

QString AccessibleText(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText().replace(QChar::Nbsp, ' ').replace(QChar::LineSeparator, '\n');
}
