// SPDX-License-Identifier: GPL-3.0-or-later
#include "cd/UnitCDDialog.h"

#include <QFrame>
#include <algorithm>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QApplication>
#include <QToolButton>

#include "app/Platform.h"
#include "app/common.h"
#include "audio/BASSCD.h"
#include "ui/GuiPlatform.h"

// Lets the user pick one of the machine's CD drives, lists the tracks of that drive, and holds
// back input while a CDDB lookup is waiting. ChooseCDDrive adds the drives in BASS order, so an
// entry's position in the box is also its drive index, then runs the dialog and reads PickedDrive.
// The closed box and its drop-down list paint through the same CBDrivesDrawItem, which keeps them
// alike. TCDDBWaitGuard works apart from the dialog, as an application-wide event filter that
// lasts as long as the guard object.
static void InitCDResources() { Q_INIT_RESOURCE(cd); }

namespace {

QPixmap CDPicture(const char* name) {
  // The static's initialiser registers the resources once, on the first call, before a picture
  // path is looked up. Q_INIT_RESOURCE may not be used inside a namespace, hence the separate
  // function above this one.
  static bool loaded = (InitCDResources(), true);
  (void)loaded;
  return PictureFile(QString(":/cdpictures/%1.png").arg(name));
}

class TDriveItemDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    TFormCDDlg::CBDrivesDrawItem(*painter, option.rect, index.data().toString(),
                                 option.state & QStyle::State_Selected, option.palette);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The extra 23 pixels are the text's left offset in CBDrivesDrawItem, so the picture does not
    // cost the text its room.
    return QSize(QStyledItemDelegate::sizeHint(option, index).width() + 23, 16);
  }
};

QToolButton* MakeButton(QWidget* parent, const QString& text, const char* picture, QRect place) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setIcon(QIcon(CDPicture(picture)));
  b->setIconSize(QSize(16, 16));
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setGeometry(place);
  return b;
}

QFrame* MakeBevel(QWidget* parent, QRect place) {
  auto* f = new QFrame(parent);
  f->setFrameStyle(QFrame::Box | QFrame::Sunken);
  f->setGeometry(place);
  return f;
}

}  // namespace

// Lets the style draw the frame and arrow from an option without text or icon, then fills the edit
// field with the shared entry drawing. Focus stands in for selection here. With no current entry
// the field is left as the style drew it.
void TDriveComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  option.currentText.clear();
  option.currentIcon = QIcon();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  if (currentIndex() >= 0)
    TFormCDDlg::CBDrivesDrawItem(painter, field, currentText(), hasFocus(), palette());
}

void TFormCDDlg::CBDrivesDrawItem(QPainter& painter, const QRect& rect, const QString& text,
                                  bool selected, const QPalette& palette) {
  painter.fillRect(rect, selected ? palette.highlight() : palette.base());
  painter.drawPixmap(rect.left() + 1, rect.top(), CDPicture("CDDRIVE"));
  painter.setPen(selected ? palette.highlightedText().color() : palette.text().color());
  QRect textRect(rect.left() + 23, rect.top() + 1, rect.width() - 23, rect.height() - 1);
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
}

TFormCDDlg::TFormCDDlg(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  UseProgramPalette(this);
  setWindowTitle("Pick a CD");
  setFixedSize(284, 107);
  // Unplaced, the dialog opens centred over the window it belongs to.
  QFont font("MS Sans Serif");
  font.setPointSize(8);
  setFont(font);

  PanelCDDlg = new QFrame(this);
  PanelCDDlg->setGeometry(0, 0, 284, 107);
  PanelCDDlg->setFrameStyle(QFrame::Panel | QFrame::Raised);
  PanelCDDlg->setLineWidth(2);
  PanelCDDlg->setAutoFillBackground(true);
  QPalette panel = PanelCDDlg->palette();
  panel.setColor(QPalette::Window, QColor(247, 247, 239));
  PanelCDDlg->setPalette(panel);

  Label1 = new QLabel("Pick an Audio CD from the list below.", PanelCDDlg);
  Label1->setGeometry(14, 12, 212, 13);
  QFont bold = font;
  bold.setBold(true);
  Label1->setFont(bold);
  Label1->setStyleSheet("color: rgb(60, 60, 60)");
  // The designed width fits the designed font; a wider substitute may take the row.
  Label1->resize(std::clamp(Label1->sizeHint().width(), 212, 284 - 14 - 4), 13);

  CBDrives = new TDriveComboBox(PanelCDDlg);
  CBDrives->setGeometry(14, 36, 257, 22);
  CBDrives->setItemDelegate(new TDriveItemDelegate(CBDrives));

  // Each bevel is made before its button, so the button lies on top, inset by two pixels on every
  // side: 88 to 181 across for the first bevel, 90 to 179 for its button.
  Bevel1 = MakeBevel(PanelCDDlg, QRect(88, 70, 93, 25));
  BtnPickCD = MakeButton(PanelCDDlg, "Choose", "TICK", QRect(90, 72, 89, 21));
  Bevel2 = MakeBevel(PanelCDDlg, QRect(187, 70, 84, 25));
  BtnCancel = MakeButton(PanelCDDlg, "Cancel", "CROSS", QRect(189, 72, 80, 21));
  connect(BtnPickCD, &QToolButton::clicked, this, &TFormCDDlg::BtnPickCDClick);
  connect(BtnCancel, &QToolButton::clicked, this, &TFormCDDlg::BtnCancelClick);
}

void TFormCDDlg::BtnPickCDClick() {
  PickedDrive = CBDrives->count() > 0 ? CBDrives->currentIndex() : -1;
  accept();
}

void TFormCDDlg::keyPressEvent(QKeyEvent* event) {
  // The keypad's Enter carries KeypadModifier, so that one is masked out; with Shift, Ctrl or Alt
  // held the key goes on to QDialog. Escape goes there too and rejects the dialog, with
  // PickedDrive still at its initial -1.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !(event->modifiers() & ~Qt::KeypadModifier)) {
    // On Cancel the key presses Cancel, as Space does.
    if (focusWidget() == BtnCancel) BtnCancelClick();
    else BtnPickCDClick();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TFormCDDlg::BtnCancelClick() {
  PickedDrive = -1;
  reject();
}

void ChooseCDDrive(TCDItemList& list, const TCDDBWaiting& waiting, QWidget* parent) {
  TFormCDDlg dialog(parent);
  // Drive numbers run from 0 without gaps, and the first null description ends the list.
  for (uint32_t i = 0;; ++i) {
    const char* description = BASS_CD_GetDriveDescription(i);
    if (!description) break;
    QChar letter('A' + BASS_CD_GetDriveLetter(i));
    dialog.CBDrives->addItem(QString(letter) + ": " + QString::fromUtf8(description));
  }
  if (dialog.CBDrives->count() == 0) {
    Platform().ShowMessage("No CD Drive Devices!");
    return;
  }
  int stored = Settings().CDDriveIndex;
  // A remembered index may no longer exist: a stored 2 with two drives present falls back to 0.
  dialog.CBDrives->setCurrentIndex(stored >= 0 && stored < dialog.CBDrives->count() ? stored : 0);
  dialog.exec();
  if (dialog.PickedDrive == -1) return;
  // The choice is remembered before the listing, so it holds even when ListCDTracks throws. A
  // cancelled dialog has returned above and leaves the setting alone.
  Settings().CDDriveIndex = dialog.PickedDrive;
  try {
    ListCDTracks(list, dialog.PickedDrive, waiting);
  } catch (const std::exception& e) {
    Platform().ShowError(e.what());
  }
}

// ---- Waiting for the CDDB ------------------------------------------------------------

TCDDBWaitGuard::TCDDBWaitGuard(QWidget* panel) : QObject(panel) {
  BtnCancel = new QToolButton(panel);
  BtnCancel->setText("Cancel");
  BtnCancel->setGeometry(panel->width() - 62, panel->height() - 24, 58, 20);
  BtnCancel->setCursor(Qt::ArrowCursor);  // over the hourglass of the waiting window
  BtnCancel->show();
  connect(BtnCancel, &QToolButton::clicked, [] { CancelCDDBLookup(); });
  // Installed last, since the filter uses BtnCancel and sees the events of the whole application
  // from here on.
  qApp->installEventFilter(this);
}

// The filter goes first, so that it no longer runs while the button is torn down. The button is a
// child of the panel, not of the guard, and would otherwise stay on the picture after the wait.
TCDDBWaitGuard::~TCDDBWaitGuard() {
  qApp->removeEventFilter(this);
  delete BtnCancel;
}

bool TCDDBWaitGuard::eventFilter(QObject* watched, QEvent* event) {
  // A true result stops the event here; false lets it go on to its target. The button is passed
  // along so that its clicks can be told from the rest.
  return WaitingEatsEvent(watched, event, BtnCancel, [] { CancelCDDBLookup(); });
}
