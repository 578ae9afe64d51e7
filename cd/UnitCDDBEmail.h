// SPDX-License-Identifier: GPL-3.0-or-later
// The e-mail address the CDDB lookup sends: a small dialog opened from the
// settings panel, stored in wavemill.conf (the wvm.cfg record stays as it is).
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TFormCDDBEmail : public QDialog {
  Q_OBJECT
public:
  explicit TFormCDDBEmail(QWidget* parent = nullptr);

  QLabel* LabelWhy;
  QLineEdit* EditEmail;
  QPushButton* BtnOK;
  QPushButton* BtnCancel;

  // Stores the field (an empty one removes the address); errors are reported.
  void BtnOKClick();
};

// Why the server wants an address, for the dialog and the settings' hint.
extern const char* const kCDDBEmailWhy;

// Runs the dialog over the stored address.
void EditCDDBEmail(QWidget* parent);
