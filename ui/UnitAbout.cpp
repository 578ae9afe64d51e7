// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/UnitAbout.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>

#include "ui/GuiPlatform.h"
#include "ui/HotLabel.h"

namespace {
// Builds the modal about box and closes it. The helpers place labels, pictures and links at fixed
// pixel positions on a white panel. Two links open the URLs kept in the dialog, while the third
// accepts it. An event filter on the panel turns a left click on the background into the same
// accept.
const QColor kLink(0, 128, 192);

// Both colour arguments are the same, so hovering does not recolour the link. The label is fitted
// after the underlined font is set, because its size depends on that font.
THotLabel* MakeLink(QWidget* parent, const QString& text, int x, int y) {
  auto* l = new THotLabel(text, kLink, kLink, parent);
  QFont f = l->font();
  f.setUnderline(true);
  l->setFont(f);
  l->move(x, y);
  FitLabelToText(l);
  l->setFocusPolicy(Qt::TabFocus);
  return l;
}

// A pointSize of 0 keeps the inherited size; only the weight is then set.
QLabel* MakeText(QWidget* parent, const QString& text, int x, int y, bool bold, int pointSize = 0) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setBold(bold);
  if (pointSize) f.setPointSize(pointSize);
  l->setFont(f);
  l->move(x, y);
  FitLabelToText(l);
  // Texts and pictures keep their clicks: only the background closes the box.
  l->setAttribute(Qt::WA_NoMousePropagation);
  return l;
}

QLabel* MakePicture(QWidget* parent, const char* name, int x, int y) {
  auto* l = new QLabel(parent);
  QPixmap p = Picture(name);
  l->setPixmap(p);
  // The device-independent size keeps the layout right on scaled screens: a 64-pixel pixmap with
  // ratio 2 takes 32 units.
  l->setGeometry(QRect(QPoint(x, y), p.deviceIndependentSize().toSize()));
  l->setAttribute(Qt::WA_NoMousePropagation);
  return l;
}
}  // namespace

TFormAbout::TFormAbout(QWidget* mainWindow, const QUrl& home, const QUrl& support)
    : QDialog(mainWindow, Qt::Dialog | Qt::FramelessWindowHint), Home(home), Support(support) {
  UseProgramPalette(this);
  setWindowTitle("About Wavemill 2003");
  setFixedSize(333, 208);
  setModal(true);
  // Set before the children are made, since the helpers derive their fonts from the inherited one.
  if (mainWindow) setFont(mainWindow->font());

  // Raised inside, lowered outside: two frames, the inner one white.
  auto* outer = new QFrame(this);
  outer->setGeometry(0, 0, 333, 208);
  outer->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel1 = new QFrame(this);
  // One pixel in on each side (331 = 333 - 2, 206 = 208 - 2), so the outer frame's edge stays
  // visible around it.
  Panel1->setGeometry(1, 1, 331, 206);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  // Without this a child widget would not paint the white Window colour set below.
  Panel1->setAutoFillBackground(true);
  QPalette p = Panel1->palette();
  p.setColor(QPalette::Window, Qt::white);
  Panel1->setPalette(p);
  Panel1->installEventFilter(this);

  MakePicture(Panel1, "ABOUTPIC", 11, 11);
  MakeText(Panel1, "Wavemill 2003", 132, 13, true, 10);
  MakeText(Panel1, QString("Version ") + ProgramVersion(), 133, 32, true);
  MakeText(Panel1, "Made by Millhouse Audio.", 133, 52, false);
  LabelHome = MakeLink(Panel1, home.host(), 134, 72);
  auto* bevel = new QFrame(Panel1);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(11, 165, 309, 2);
  MakePicture(Panel1, "ICONSUPPORT", 11, 177);
  LabelSupport = MakeLink(Panel1, "Getting Support", 33, 178);
  MakePicture(Panel1, "ICONCLOSE", 227, 177);
  Label3 = MakeLink(Panel1, "Close Window", 249, 178);

  connect(LabelHome, &THotLabel::Click, this, [this] { OpenDocument(Home); });
  connect(LabelSupport, &THotLabel::Click, this, [this] { OpenDocument(Support); });
  connect(Label3, &THotLabel::Click, this, &QDialog::accept);
  // The keyboard starts on "Close Window": Return closes the box, Tab walks the links.
  setTabOrder(LabelHome, LabelSupport);
  setTabOrder(LabelSupport, Label3);
  Label3->setFocus();

  // With no main window the position is left to the system.
  if (mainWindow) move(mainWindow->geometry().center() - rect().center());
}

// Mouse events a child ignores propagate to Panel1 and arrive here too, unless that child blocks
// propagation.
bool TFormAbout::eventFilter(QObject* watched, QEvent* event) {
  // Panel1Click: a click on the background closes the box.
  if (watched == Panel1 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    accept();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}
