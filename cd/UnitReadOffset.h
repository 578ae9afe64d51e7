// SPDX-License-Identifier: GPL-3.0-or-later
// The read offset of the CD drives: a small dialog opened from the settings
// panel, stored in wavemill.conf (the wvm.cfg record stays as it is).
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

class TFormReadOffset : public QDialog {
  Q_OBJECT
public:
  explicit TFormReadOffset(QWidget* parent = nullptr);

  QLabel* LabelWhy;
  QSpinBox* EditOffset;
  QPushButton* BtnOK;
  QPushButton* BtnCancel;

  // Stores the offset and uses it from the next track read on; errors are reported.
  void BtnOKClick();
};

// Runs the dialog over the stored offset.
void EditReadOffset(QWidget* parent);
// The settings panel's button that opens it, placed at `place` in `parent`;
// the stored offset is applied to the drives.
QToolButton* MakeReadOffsetButton(QWidget* parent, const QRect& place);
