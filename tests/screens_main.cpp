// SPDX-License-Identifier: GPL-3.0-or-later
// Screenshots of the program's windows on a real X display (run by
// e2e_screens.sh under Xvfb with the fonts and scales a desktop may use), and
// the checks that need real pixels:
// - no text is cut at the edge of its control: every text control is taken
//   from the screen with its text and without it, and no pixel that the text
//   changes may lie on the control's bottom row, top row or right column
//   (inside the frame of a text box or button);
// - the format radio buttons' texts keep clear of the next button;
// - on a scaled screen every picture is drawn at the screen's scale;
// - on a screen smaller than the window (configurations named small-*) the
//   window's top-left corner and menu bar lie on the screen.
// Besides: the tag panel with several items selected, and the message of
// play without a sound output.
// Usage: screen_check SHOT-FOLDER NAME. Exit status 1 when a check fails.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <cstdio>

#include "app/common.h"
#include "audio/Bass.h"
#include "cd/UnitCDDialog.h"
#include "convert/UnitConvert.h"
#include "tests/TestSupport.h"
#include "ui/GuiPlatform.h"
#include "ui/ImageHot.h"
#include "ui/UnitAbout.h"
#include "ui/UnitMain.h"

namespace {

QString ShotFolder, ConfigName;
int Failures = 0;

void Fail(const QString& what) {
  std::fprintf(stderr, "FAIL [%s]: %s\n", qPrintable(ConfigName), qPrintable(what));
  ++Failures;
}

// The window as the X server shows it, in device pixels.
QImage Shot(QWidget* window) {
  window->repaint();
  return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// `part` of `w` (all of it by default) in the window's device pixels.
QRect DeviceRect(QWidget* w, QRect part = QRect()) {
  const qreal scale = w->window()->devicePixelRatio();
  if (part.isNull()) part = w->rect();
  QRect r(w->mapTo(w->window(), part.topLeft()), part.size());
  return QRect(qRound(r.x() * scale), qRound(r.y() * scale), qRound(r.width() * scale),
               qRound(r.height() * scale));
}

bool Differs(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 60;
}

QString Name(QWidget* w) {
  QString text = w->property("text").toString();
  return QString("%1 \"%2\"").arg(w->metaObject()->className(), text);
}

// Pixels of `w` that its text paints: the difference between the control
// with its text and without it. Right edge of the text, -1 when none.
int CheckTextFits(QWidget* w, const QImage& with) {
  QWidget* window = w->window();
  const QString text = w->property("text").toString();
  w->setProperty("text", QString());
  const QImage without = Shot(window);
  w->setProperty("text", text);
  const QRect r = DeviceRect(w);
  // A text box clips its text inside its frame and margins, as its painting does.
  QRect clip = r;
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    QStyleOptionFrame frame;
    frame.initFrom(edit);
    frame.rect = edit->rect();
    frame.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, edit) : 0;
    QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &frame, edit);
    clip = DeviceRect(w, contents.marginsRemoved(edit->textMargins()));
  }
  const int top = clip.top(), bottom = clip.bottom(), right = clip.right();
  int textRight = -1;
  QStringList cut;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      if (!with.valid(x, y) || !Differs(with.pixel(x, y), without.pixel(x, y))) continue;
      textRight = std::max(textRight, x);
      if (y == top && !cut.contains("top")) cut << "top";
      if (y == bottom && !cut.contains("bottom")) cut << "bottom";
      if (x == right && !cut.contains("right")) cut << "right";
    }
  if (!cut.isEmpty()) Fail(Name(w) + " is cut at its " + cut.join(", ") + " edge");
  return textRight;
}

void CheckWindow(QWidget* window, const QString& name) {
  QApplication::processEvents();
  const QImage shot = Shot(window);
  shot.save(ShotFolder + "/" + ConfigName + "-" + name + ".png");
  const qreal scale = window->devicePixelRatio();
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->window() != window) continue;
    if (auto* label = qobject_cast<QLabel*>(w); label && scale > 1.0 && !label->pixmap().isNull() &&
                                                  !qFuzzyCompare(label->pixmap().devicePixelRatio(), scale))
      Fail(QString("a picture at %1,%2 is enlarged from scale %3")
               .arg(w->x())
               .arg(w->y())
               .arg(label->pixmap().devicePixelRatio()));
    if (!(qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w))) continue;
    if (w->property("text").toString().trimmed().isEmpty()) continue;
    CheckTextFits(w, shot);
  }
}

// Each format button's text keeps a gap to the next button of its row, or to
// the convert picture after the last one.
void CheckFormatRow(TFormMain& form) {
  const QImage shot = Shot(&form);
  QList<QRadioButton*> radios = form.PanelBtn->findChildren<QRadioButton*>();
  std::sort(radios.begin(), radios.end(),
            [](QWidget* a, QWidget* b) { return std::make_pair(a->y(), a->x()) < std::make_pair(b->y(), b->x()); });
  const int gap = qRound(3 * form.devicePixelRatio());
  for (int i = 0; i < radios.size(); ++i) {
    QWidget* next = form.BtnConvert;
    if (i + 1 < radios.size() && radios[i + 1]->y() == radios[i]->y()) next = radios[i + 1];
    const int textRight = CheckTextFits(radios[i], shot);
    if (textRight + gap > DeviceRect(next).left()) Fail(Name(radios[i]) + " touches " + Name(next));
  }
}

// A screen smaller than the window: its title and menu bar stay on the screen.
int CheckPlacedOnScreen(TFormMain& form) {
  QApplication::processEvents();
  Shot(&form).save(ShotFolder + "/" + ConfigName + "-main.png");
  const QRect area = form.screen()->availableGeometry();
  const QPoint menu = form.menuBar()->mapToGlobal(QPoint(0, 0));
  if (!area.contains(form.frameGeometry().topLeft()) || !area.contains(menu))
    Fail(QString("the window stands at %1,%2, its menu bar at %3,%4, outside %5,%6 %7x%8")
             .arg(form.frameGeometry().x()).arg(form.frameGeometry().y()).arg(menu.x()).arg(menu.y())
             .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height()));
  form.hide();
  return Failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  ShotFolder = argv[1];
  ConfigName = argv[2];
  QDir().mkpath(ShotFolder);

  TFormMain form;
  if (!QTest::qWaitForWindowExposed(&form)) return 2;
  if (ConfigName.startsWith("small")) return CheckPlacedOnScreen(form);
  TListItem item = TestItem("gjpqy long10.wav", "/music/gjpqy long10.wav");
  item.Duration = 3.34f;  // 03:20
  item.Album = "Album gjpqy";
  item.Artist = "Artist gjpqy";
  item.Comment = "Comment gjpqy";
  item.Year = "2003";
  form.AppendItem(item, siWAV);
  form.SetSelected(0, true);
  form.PanelPlayer->show();
  form.PanelPlayer->LabelPlayer->SetScrollText("gjpqy long10.wav");
  CheckFormatRow(form);
  CheckWindow(&form, "main");
  form.ExpandTags();
  CheckWindow(&form, "tags");
  // Several items selected: what they share, and grey notes where they differ.
  TListItem other = item;
  other.Title = "Other title";
  other.Album = "Other album";
  other.Year = "1999";
  form.AppendItem(other, siMP3);
  form.SelectAll1Click();
  CheckWindow(&form, "tags-several");
  form.ExpandSettings();
  CheckWindow(&form, "settings");

  TFormConvert convert;
  QTest::qWaitForWindowExposed(&convert);
  convert.ShowFormatImage("MP3");
  convert.ShowOutputName("gjpqy long10.mp3", "/music/gjpqy long10.mp3");
  convert.ShowItemLabel("File 1 of 1.");
  CheckWindow(&convert, "convert");
  convert.close();

  TFormCDDlg cdDialog(&form);
  cdDialog.CBDrives->addItem("D: Virtual drive gjpqy");
  cdDialog.show();
  QTest::qWaitForWindowExposed(&cdDialog);
  CheckWindow(&cdDialog, "cd");
  cdDialog.close();

  TFormAbout about(&form, QUrl("http://www.wavemill.example/"), QUrl("http://www.wavemill.example/support.html"));
  about.show();
  QTest::qWaitForWindowExposed(&about);
  CheckWindow(&about, "about");
  about.close();

  // Play on a machine without a sound output: the message over the window.
  BASS_Free();
  qputenv("SDL_AUDIODRIVER", "no-such-driver");
  SetPlatform(&GuiPlatform());
  form.PanelPlayer->hide();
  bool shown = false;
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box || !QTest::qWaitForWindowExposed(box)) return Fail("no message without a sound output");
    shown = true;
    // The box is the toolkit's own: kept as a picture, not measured.
    Shot(box).save(ShotFolder + "/" + ConfigName + "-nosound.png");
    box->close();
  });
  form.PanelPlayer->ImagePlayClick();
  if (!shown) Fail("play without a sound output showed nothing");
  form.hide();
  return Failures ? 1 : 0;
}
