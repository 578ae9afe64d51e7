// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/UnitConvert.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include "app/Launch.h"
#include "ui/Accessible.h"
#include "ui/DesktopNotice.h"
#include "ui/GuiPlatform.h"
#include "ui/ImageHot.h"

namespace {

// Builds the conversion window and serves as the view through which a TConverter shows its
// progress: one gauge and label for the current file, one for the whole batch. The batch runs
// inside the ConvertList or ConvertJobList call, and clicks arrive while events are processed
// within it. Running and the converter's AbortRequested therefore decide whether the window may
// close. ConvertList also waits for its turn and brings the main window back at the end.
QProgressBar* MakeGauge(QWidget* parent, int x, int y) {
  auto* g = new QProgressBar(parent);
  g->setGeometry(x, y, 275, 17);
  g->setRange(0, 100);
  g->setValue(0);
  g->setTextVisible(false);
  g->setStyleSheet(
      "QProgressBar { background: transparent; border: 1px solid silver; }"
      "QProgressBar::chunk { background: rgb(128, 128, 255); }");
  return g;
}

QLabel* MakeLabel(QWidget* parent, int x, int y) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);  // output names come from tags and file names
  l->move(x, y);
  l->setStyleSheet("color: rgb(49, 49, 49); background: transparent;");
  return l;
}

}  // namespace

TFormConvert::TFormConvert(QWidget* mainWindow) : QWidget(nullptr), Converter(this), MainWindow(mainWindow) {
  UseProgramPalette();
  UseProgramPalette(this);
  setWindowTitle(kAppTitle);
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  setFixedSize(331, 223);
  QFont font = this->font();
  font.setPixelSize(11);  // the main window's face
  setFont(font);

  BG = new QLabel(this);
  BG->setGeometry(0, 0, 331, 223);
  BG->setPixmap(Picture("CONVERTBG"));
  FP = MakeGauge(this, 28, 126);
  TP = MakeGauge(this, 28, 182);
  LabelFP = MakeLabel(this, 30, 111);
  // A font taller than the designed 13 pixels grows the label upwards, away
  // from the gauge under it, so that no descender is cut.
  const int height = std::max(13, LabelFP->fontMetrics().height() + 1);
  LabelFP->setGeometry(30, 111 + 13 - height, 272, height);
  LabelFP->setMinimumSize(LabelFP->size());
  LabelFP->setMaximumSize(LabelFP->size());
  LabelTP = MakeLabel(this, 30, 167);
  ImgFormat = new QLabel(this);
  ImgFormat->setGeometry(57, 60, 59, 35);
  ImgGoBG = new TImageHot(this);
  ImgGoBG->setGeometry(140, 64, 90, 17);
  ImgGoBG->setPixmap(Picture("BTNBG"));
  ImgGoBG->setCursor(Qt::PointingHandCursor);
  ImgGoBG->setToolTip("Go on in the background");
  ImgAbort = new TImageHot(this);
  ImgAbort->setGeometry(250, 63, 59, 16);
  ImgAbort->setPixmap(Picture("BTNABORT"));
  ImgAbort->setCursor(Qt::PointingHandCursor);
  ImgAbort->setToolTip("Abort");
  BG->setObjectName("BG");
  FP->setObjectName("FP");
  TP->setObjectName("TP");
  LabelFP->setObjectName("LabelFP");
  LabelTP->setObjectName("LabelTP");
  ImgFormat->setObjectName("ImgFormat");
  ImgGoBG->setObjectName("ImgGoBG");
  ImgAbort->setObjectName("ImgAbort");
  // For a screen reader and the keyboard: named gauges and buttons, Tab
  // between the two buttons, Space or Return presses, Escape aborts.
  InstallAccessibility();
  FP->setAccessibleName("Progress of the current file");
  TP->setAccessibleName("Progress of the whole batch");
  ImgGoBG->setAccessibleName("Go on in the background");
  ImgAbort->setAccessibleName("Abort");
  for (TImageHot* b : {ImgGoBG, ImgAbort}) b->setFocusPolicy(Qt::StrongFocus);
  setTabOrder(ImgGoBG, ImgAbort);
  connect(ImgAbort, &TImageHot::Click, this, &TFormConvert::ImgAbortClick);
  connect(ImgGoBG, &TImageHot::Click, this, &TFormConvert::ImgGoBGClick);

  PlaceWindow(this, CentredOnScreen(this));

  GuiPlatform().SetTitleWindow(this);
  show();
  // The keyboard comes along from the hidden main window: Escape aborts at once.
  activateWindow();
  ImgGoBG->setFocus();
  repaint();
  try {
    LoadSettings();
  } catch (const std::exception& e) {
    // The window opens all the same, with the defaults in memory.
    Platform().ShowError(e.what());
  }
}

TFormConvert::~TFormConvert() {
  // Members are destroyed after this body, so Converter is still alive here and an encoding under
  // way can be cancelled.
  if (Converter.ActiveEncoder) Converter.ActiveEncoder->CancelEncoding();
}

TBatchResult TFormConvert::ConvertList(const std::vector<TListItem>& items, int targetFormat) {
  // Set before the wait, so that closing the window is refused while waiting too, until an abort
  // is requested.
  Running = true;
  // A batch of a later start (mode c) may be running: this one waits its turn,
  // as such starts wait for this one. The abort button ends the wait.
  TBatchTurn turn;
  bool told = false;
  const bool turnTaken = turn.Wait([this, &told] {
    if (!told) ShowItemLabel("Waiting for another conversion to end.");
    told = true;
    // Lets the click on the abort button arrive during the wait; the next line then sees the
    // request.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return !Converter.AbortRequested;
  });
  if (told) ShowItemLabel(std::string());
  // An abort during the wait gives Aborted without a single item being converted.
  TBatchResult result = turnTaken ? Converter.ConvertList(items, targetFormat) : TBatchResult::Aborted;
  Running = false;
  hide();
  GuiPlatform().SetTitleWindow(MainWindow);
  GuiPlatform().SetApplicationTitle(kAppTitle);
  // A QPointer turns null if the main window was deleted while the batch ran.
  if (MainWindow) {
    MainWindow->show();
    MainWindow->raise();
    MainWindow->activateWindow();
  }
  return result;
}

TBatchResult TFormConvert::ConvertJobFile() {
  TTakenJobList taken;
  // The converter works on taken by reference, so it is a local here that outlives the whole
  // batch.
  return ConvertJobList(taken, taken.Take());
}

TBatchResult TFormConvert::ConvertJobList(TTakenJobList& taken, TListRead read) {
  // Playlist entries not found are left out of the batch, named before it starts.
  if (const std::string note = MissingEntriesNote(taken.List.MissingEntries); !note.empty())
    Platform().ShowMessage(note);
  Running = true;
  TBatchResult result = Converter.ConvertJobList(taken, read);
  Running = false;
  hide();
  return result;
}

void TFormConvert::ShowFormatImage(const std::string& name) {
  QPixmap p = Picture(name.c_str());
  ImgFormat->setPixmap(p);
  // The size is divided by the pixel ratio: a 118 x 70 picture at ratio 2 gives 59 x 35, the
  // label's designed size. A null picture clears the label but keeps its size.
  if (!p.isNull()) ImgFormat->resize(p.deviceIndependentSize().toSize());
}

void TFormConvert::ShowOutputName(const std::string& name, const std::string& fullPath) {
  // A name too long for the label loses its middle, never a cut letter; the
  // tip holds the whole path.
  LabelFP->setText(LabelFP->fontMetrics().elidedText(QString::fromStdString(name), Qt::ElideMiddle, LabelFP->width()));
  LabelFP->setToolTip(PlainTip(QString::fromStdString(fullPath)));
  LabelFP->setAccessibleDescription(QString::fromStdString(fullPath));
  repaint();
}

void TFormConvert::ShowItemLabel(const std::string& text) {
  LabelTP->setText(QString::fromStdString(text));
  FitLabelToText(LabelTP);
}

void TFormConvert::ShowProgress(int filePercent, int totalPercent) {
  // Repainting only on a change keeps ten thousand blocks a minute cheap.
  if (FP->value() != filePercent) FP->setValue(filePercent);
  if (TP->value() != totalPercent) TP->setValue(totalPercent);
}

bool TFormConvert::TellBatchEnd(const std::string& text) {
  return isMinimized() && !MessagesToConsole() && ShowDesktopNotice(QString::fromStdString(text));
}

void TFormConvert::closeEvent(QCloseEvent* event) {
  // During a batch only the abort button stops it.
  if (Running && !Converter.AbortRequested)
    event->ignore();
  else
    event->accept();
}

void TFormConvert::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && !event->modifiers()) {
    ImgAbortClick();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TFormConvert::ImgAbortClick() {
  // Abort comes before close, because closeEvent refuses while a batch runs with no abort
  // requested. Closing only hides the window, as WA_DeleteOnClose is not set here, so the batch
  // still on the call stack can return through it.
  Converter.Abort();
  close();
}

void TFormConvert::ImgGoBGClick() {
  // The batch goes on unchanged; its progress calls keep updating the minimized window.
  showMinimized();
}
