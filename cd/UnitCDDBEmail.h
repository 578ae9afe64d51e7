// SPDX-License-Identifier: GPL-3.0-or-later
// The CD lookup's settings: the service that names CD tracks and the e-mail
// address the CDDB lookup sends. A small dialog opened from the settings panel,
// stored in wavemill.conf (the wvm.cfg record stays as it is).
#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TFormCDDBEmail : public QDialog {
  Q_OBJECT
public:
  explicit TFormCDDBEmail(QWidget* parent = nullptr);

  QGroupBox* GBLookup;  // which service names the tracks
  QRadioButton* RadioBoth;
  QRadioButton* RadioMusicBrainz;
  QRadioButton* RadioCDDB;
  QLabel* LabelWhy;
  QLineEdit* EditEmail;
  QPushButton* BtnOK;
  QPushButton* BtnCancel;

  // Stores the service and the address (an empty one removes it); errors are reported.
  void BtnOKClick();
};

// Why the server wants an address, for the dialog and the settings' hint.
extern const char* const kCDDBEmailWhy;

// Runs the dialog over the stored address.
void EditCDDBEmail(QWidget* parent);
