// SPDX-License-Identifier: GPL-3.0-or-later
#include "cd/UnitCDDBEmail.h"

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QHBoxLayout>

#include "app/ExtraSettings.h"
#include "ui/GuiPlatform.h"
#include "app/Platform.h"
#include "app/common.h"
#include "cd/CDTracks.h"

// Asks the user which service names CD tracks and which e-mail address goes with CDDB lookups,
// then stores both. EditCDDBEmail runs the dialog modally; the constructor fills the controls from
// the stored values, and BtnOKClick is the one place that writes them back. Cancel goes straight
// to reject, so it leaves the settings as they were. The dialog closes through OK only after the
// address has passed its check and both writes have gone through without an exception.
const char* const kCDDBEmailWhy =
    "The CDDB server asks every program to send the e-mail address of its user with a "
    "lookup, and may refuse lookups without one. The address goes to the CDDB server "
    "only, with each lookup. Leave it empty to send none.";

TFormCDDBEmail::TFormCDDBEmail(QWidget* parent) : QDialog(parent) {
  UseProgramPalette(this);
  setWindowTitle("CD lookup");
  auto* layout = new QVBoxLayout(this);
  GBLookup = new QGroupBox("Names of CD tracks from", this);
  // The three radio buttons share the group box as parent, which makes Qt treat them as exclusive:
  // checking one clears the others.
  RadioBoth = new QRadioButton("MusicBrainz, then CDDB when it finds nothing", GBLookup);
  RadioMusicBrainz = new QRadioButton("MusicBrainz only", GBLookup);
  RadioCDDB = new QRadioButton("CDDB only", GBLookup);
  auto* services = new QVBoxLayout(GBLookup);
  services->addWidget(RadioBoth);
  services->addWidget(RadioMusicBrainz);
  services->addWidget(RadioCDDB);
  // A value that is neither MusicBrainz nor CDDB selects the "both" button, so one choice is
  // marked from the start.
  const TCDLookup service = CDLookupService();
  (service == TCDLookup::MusicBrainz ? RadioMusicBrainz : service == TCDLookup::CDDB ? RadioCDDB : RadioBoth)
      ->setChecked(true);
  LabelWhy = new QLabel(kCDDBEmailWhy, this);
  LabelWhy->setTextFormat(Qt::PlainText);
  LabelWhy->setWordWrap(true);
  LabelWhy->setMinimumWidth(300);
  EditEmail = new QLineEdit(this);
  EditEmail->setPlaceholderText("name@example.org");
  EditEmail->setMaxLength(254);
  EditEmail->setText(QString::fromStdString(CDDBEmailAddress()));
  BtnOK = new QPushButton("OK", this);
  BtnOK->setDefault(true);
  BtnCancel = new QPushButton("Cancel", this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BtnOK);
  buttons->addWidget(BtnCancel);
  layout->addWidget(GBLookup);
  layout->addWidget(LabelWhy);
  layout->addWidget(EditEmail);
  layout->addLayout(buttons);
  // The address is what the user came for; Return (OK) stores it.
  EditEmail->setFocus();
  connect(BtnOK, &QPushButton::clicked, this, &TFormCDDBEmail::BtnOKClick);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormCDDBEmail::BtnOKClick() {
  // Only an address the server accepts, or none, is stored; anything else is
  // refused with a word and stays in the field to be corrected.
  const std::string address = TrimText(EditEmail->text().toStdString());
  // These only receive the parts of the address; the return value is what counts here. An empty
  // address skips the split, since it means that none is sent.
  std::string user, host;
  if (!address.empty() && !SplitEmailAddress(address, user, host)) {
    Platform().ShowMessage("\"" + address + "\" is not an e-mail address. Enter one such as name@example.org, "
                           "or leave the field empty to send none.");
    EditEmail->setFocus();
    return;
  }
  // An exception from either write skips accept(), so the dialog stays open after the error is
  // shown.
  try {
    const TCDLookup service = RadioMusicBrainz->isChecked() ? TCDLookup::MusicBrainz
                              : RadioCDDB->isChecked()      ? TCDLookup::CDDB
                                                            : TCDLookup::Both;
    WriteExtraSetting(kCDLookupKey, CDLookupWord(service));
    WriteExtraSetting(kCDDBEmailKey, address);
  } catch (const std::exception& e) {
    Platform().ShowError(e.what());
    return;  // the field keeps what was typed
  }
  accept();
}

void EditCDDBEmail(QWidget* parent) {
  // The result of exec() is not needed, because OK has stored the values before the dialog closes.
  TFormCDDBEmail dialog(parent);
  dialog.exec();
}
