// SPDX-License-Identifier: GPL-3.0-or-later
// The pick-a-CD dialog: the machine's CD drives in a drop-down list, "Choose"
// and "Cancel". ChooseCDDrive runs it and lists the chosen drive's tracks.
#pragma once

#include <QComboBox>
#include <QDialog>

#include "cd/CDTracks.h"

class QFrame;
class QLabel;
class QToolButton;

// The drive list; every entry, in the list and in the closed box, is drawn
// by CBDrivesDrawItem: the drive picture, then the text.
class TDriveComboBox : public QComboBox {
  Q_OBJECT
public:
  using QComboBox::QComboBox;

protected:
  void paintEvent(QPaintEvent* event) override;
};

class TFormCDDlg : public QDialog {
  Q_OBJECT
public:
  explicit TFormCDDlg(QWidget* parent = nullptr);

  // The drive index chosen, or -1; set by the two buttons.
  int PickedDrive = -1;

  QFrame* PanelCDDlg;
  QLabel* Label1;
  TDriveComboBox* CBDrives;
  QFrame* Bevel1;
  QToolButton* BtnPickCD;
  QFrame* Bevel2;
  QToolButton* BtnCancel;

  void BtnPickCDClick();
  void BtnCancelClick();

protected:
  // Return and Enter choose, as a default button would: the buttons are flat
  // picture buttons, which a dialog does not press by itself.
  void keyPressEvent(QKeyEvent* event) override;

public:
  // Draws one entry: the brush of its state, the picture at left + 1, the text at left + 23.
  static void CBDrivesDrawItem(QPainter& painter, const QRect& rect, const QString& text,
                               bool selected, const QPalette& palette);
};

// While a CDDB lookup runs, the window goes on painting but takes no input
// except Escape and a click on the Cancel button this puts on the waiting
// picture `panel`: both end the lookup (CancelCDDBLookup). Made a child of
// the panel when the waiting starts, deleted when it ends.
class TCDDBWaitGuard : public QObject {
  Q_OBJECT
public:
  explicit TCDDBWaitGuard(QWidget* panel);
  ~TCDDBWaitGuard() override;
  QToolButton* BtnCancel;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Fills the dialog with the drives, runs it and lists the chosen drive's tracks
// into `list` (with the CDDB lookup when it is on; `waiting` shows its picture).
// Errors of the listing and the lookup are shown through the general error report.
void ChooseCDDrive(TCDItemList& list, const TCDDBWaiting& waiting = nullptr,
                   QWidget* parent = nullptr);
