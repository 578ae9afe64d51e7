// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/GuiPlatform.h"

#include <QApplication>
#include <QDesktopServices>
#include <QInputDialog>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>

bool MessagesToConsole() {
  static const bool console = qgetenv("WAVEMILL_MESSAGES") == "stderr";
  return console;
}

namespace {
TConsolePlatform& Console() {
  static TConsolePlatform console;
  return console;
}
}  // namespace

// Message texts carry file names, tags and server answers: never read as markup.
static int ShowBox(QMessageBox::Icon icon, const std::string& text, QMessageBox::StandardButtons buttons,
                   QWidget* parent) {
  QMessageBox box(icon, kAppTitle, QString::fromStdString(text), buttons, parent);
  UseProgramPalette(&box);
  box.setTextFormat(Qt::PlainText);
  return box.exec();
}

QWidget* TGuiPlatform::BoxParent() const {
  // A box opens centred over its parent. Without one (no window active, as
  // under a desktop that gives none the focus) it would open in the middle of
  // the screen, far from a window placed elsewhere.
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  if (QWidget* w = QApplication::activeWindow()) return w;
  return TitleWindow && TitleWindow->isVisible() ? TitleWindow.data() : nullptr;
}

void TGuiPlatform::ShowMessage(const std::string& text) {
  if (MessagesToConsole()) return Console().ShowMessage(text);
  ShowBox(QMessageBox::Information, text, QMessageBox::Ok, BoxParent());
}

bool TGuiPlatform::AskYesNo(const std::string& text) {
  if (MessagesToConsole()) return Console().AskYesNo(text);
  return ShowBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, BoxParent()) == QMessageBox::Yes;
}

void TGuiPlatform::ShowError(const std::string& text) {
  if (MessagesToConsole()) return Console().ShowError(text);
  ShowBox(QMessageBox::Critical, text, QMessageBox::Ok, BoxParent());
}

int TGuiPlatform::ChooseOne(const std::string& text, const std::vector<std::string>& items) {
  if (MessagesToConsole() || items.empty()) return Console().ChooseOne(text, items);
  QInputDialog dialog(BoxParent());
  UseProgramPalette(&dialog);
  dialog.setWindowTitle(kAppTitle);
  dialog.setLabelText(QString::fromStdString(text));
  dialog.setOption(QInputDialog::UseListViewForComboBoxItems);
  QStringList entries;
  for (const std::string& item : items) entries << QString::fromStdString(item);
  dialog.setComboBoxItems(entries);
  auto* list = dialog.findChild<QListView*>();
  if (list) {
    list->setCurrentIndex(list->model()->index(0, 0));
    // Wide enough for the longest choice, whose end (year, country, format)
    // is what tells releases apart; at most most of the screen.
    int widest = 0;
    for (const QString& entry : entries) widest = std::max(widest, list->fontMetrics().horizontalAdvance(entry));
    const QScreen* screen = dialog.screen();
    const int room = screen ? screen->availableGeometry().width() * 9 / 10 : 1000;
    list->setMinimumWidth(std::min(room, widest + 2 * list->frameWidth() + 24));
    list->setTextElideMode(Qt::ElideMiddle);
  }
  if (dialog.exec() != QDialog::Accepted) return -1;
  // By row: two entries may read alike.
  return list && list->currentIndex().isValid() ? list->currentIndex().row()
                                               : int(entries.indexOf(dialog.textValue()));
}

void TGuiPlatform::SetApplicationTitle(const std::string& title) {
  if (TitleWindow) TitleWindow->setWindowTitle(QString::fromStdString(title));
}

void TGuiPlatform::ProcessMessages() { QApplication::processEvents(); }

TGuiPlatform& GuiPlatform() {
  static TGuiPlatform platform;
  return platform;
}

QString PlainTip(const QString& text) {
  // A tip is read as markup whenever it looks like markup; this form shows any
  // text as it is, one line per line, and lets no line wrap at a blank.
  return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

void UseProgramPalette(QWidget* window) {
  // Light, with every role set: a style's standard palette follows the
  // desktop's theme, and a theme gives some kinds of controls palettes of
  // their own, which a window's palette overrides where it sets a role.
  static const QPalette palette = [] {
    const QColor face(239, 239, 239);
    QPalette p(Qt::black, face, Qt::white, QColor(159, 159, 159), QColor(184, 184, 184), Qt::black, Qt::white,
               Qt::white, face);
    p.setColor(QPalette::Midlight, QColor(202, 202, 202));
    p.setColor(QPalette::Shadow, QColor(118, 118, 118));
    p.setColor(QPalette::AlternateBase, QColor(247, 247, 247));
    p.setColor(QPalette::Highlight, QColor(48, 140, 198));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 220));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
    p.setColor(QPalette::Link, QColor(0, 0, 255));
    p.setColor(QPalette::LinkVisited, QColor(255, 0, 255));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      p.setColor(QPalette::Disabled, role, QColor(190, 190, 190));
    p.setColor(QPalette::Disabled, QPalette::Base, face);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(145, 145, 145));
    for (int group = 0; group < QPalette::NColorGroups; ++group)
      for (int role = 0; role < QPalette::NColorRoles; ++role)
        p.setBrush(QPalette::ColorGroup(group), QPalette::ColorRole(role),
                   p.brush(QPalette::ColorGroup(group), QPalette::ColorRole(role)));
    return p;
  }();
  if (window) return window->setPalette(palette);
  QApplication::setPalette(palette);
  // Windows of their own that no window of ours holds: menus, tips, the lists of combo boxes.
  for (const char* kind : {"QMenu", "QTipLabel", "QAbstractItemView", "QComboBox", "QMessageBoxLabel"})
    QApplication::setPalette(palette, kind);
}

static void InitResources() { Q_INIT_RESOURCE(resources); }

QPixmap Picture(const char* name) {
  static bool loaded = (InitResources(), true);
  (void)loaded;
  return PictureFile(QString(":/pictures/%1.png").arg(name));
}

QPixmap PictureFile(const QString& path) {
  // On a scaled screen the picture drawn at twice the size, brought to the
  // screen's own scale, so that nothing is enlarged and blurred.
  const qreal scale = qApp ? qApp->devicePixelRatio() : 1.0;
  if (scale > 1.0) {
    QString large = path;
    large.insert(large.size() - 4, "@2x");
    QImage image(large);
    if (!image.isNull()) {
      image.convertTo(QImage::Format_ARGB32_Premultiplied);  // Qt 6.4 cannot smooth-scale 16-bit PNGs
      if (!qFuzzyCompare(scale, 2.0))
        image = image.scaled((QSizeF(image.size()) * (scale / 2.0)).toSize(), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
      image.setDevicePixelRatio(scale);
      return QPixmap::fromImage(image);
    }
  }
  return QPixmap(path);
}

bool IsClickKey(const QKeyEvent* event) {
  const int key = event->key();
  return !(event->modifiers() & ~Qt::KeypadModifier) &&
         (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space);
}

void PaintFocusMark(QWidget* w) {
  QPainter painter(w);
  painter.setPen(QPen(w->palette().color(QPalette::Active, QPalette::Highlight), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(w->rect()).adjusted(1, 1, -1, -1));
}

QPoint PlaceInside(const QRect& available, const QSize& frame, QPoint wanted) {
  auto axis = [](int want, int low, int room, int size) { return std::max(low, std::min(want, low + room - size)); };
  return QPoint(axis(wanted.x(), available.left(), available.width(), frame.width()),
                axis(wanted.y(), available.top(), available.height(), frame.height()));
}

void PlaceWindow(QWidget* window, QPoint wanted) {
  QScreen* screen = QGuiApplication::screenAt(wanted);
  if (!screen) screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return window->move(wanted);
  window->move(PlaceInside(screen->availableGeometry(), window->frameGeometry().size(), wanted));
}

QPoint CentredOnScreen(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return window->pos();
  const QRect available = screen->availableGeometry();
  const QSize frame = window->frameGeometry().size();
  return available.topLeft() + QPoint((available.width() - frame.width()) / 2, (available.height() - frame.height()) / 2);
}

void FitLabelToText(QLabel* label) {
  // Bold and antialiased glyphs reach a pixel or two past the font's advance
  // and descent: a label exactly as large as the metrics cuts them.
  label->setContentsMargins(0, 0, 2, 1);
  label->adjustSize();
}

static std::function<void(const QUrl&)>& DocumentOpener() {
  static std::function<void(const QUrl&)> opener;
  return opener;
}

void OpenDocument(const QUrl& url) {
  if (DocumentOpener())
    DocumentOpener()(url);
  else
    QDesktopServices::openUrl(url);
}

void SetDocumentOpener(std::function<void(const QUrl&)> opener) { DocumentOpener() = std::move(opener); }

bool WaitingEatsEvent(QObject* watched, QEvent* event, QObject* allowed, const std::function<void()>& stop) {
  switch (event->type()) {
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) stop();
      return true;
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::MouseButtonDblClick:
    case QEvent::Drop:
      return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
      return watched != allowed;
    default:
      return false;
  }
}
