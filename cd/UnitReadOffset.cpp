// SPDX-License-Identifier: GPL-3.0-or-later
#include "cd/UnitReadOffset.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "app/ExtraSettings.h"
#include "ui/GuiPlatform.h"
#include "app/Platform.h"
#include "audio/BASSCD.h"
#include "cd/RipLog.h"

namespace {
// Lets the user enter a CD drive's sample correction, stores it and hands it to the CD reading
// code. The button's maker applies the stored value at once and opens the modal dialog on a click.
// OK checks the range, writes the setting and only then applies it, so a value that fails to be
// stored is not put to use.
const char* const kReadOffsetWhy =
    "Most CD drives read every track a few samples early or late. Enter the correction your drive "
    "needs, in samples (a drive that reads 6 samples early needs +6), so that its rips are exact and "
    "can be checked against AccurateRip. Disc images are read as they are.";
}

TFormReadOffset::TFormReadOffset(QWidget* parent) : QDialog(parent) {
  UseProgramPalette(this);
  setWindowTitle("CD read offset");
  LabelWhy = new QLabel(kReadOffsetWhy, this);
  LabelWhy->setTextFormat(Qt::PlainText);
  LabelWhy->setWordWrap(true);
  LabelWhy->setMinimumWidth(300);
  EditOffset = new QSpinBox(this);
  // Wider than what is taken: a value out of range is refused with a word at
  // OK, not cut to what the box would let the keys leave.
  EditOffset->setRange(-99999, 99999);
  EditOffset->setSuffix(" samples");
  EditOffset->setValue(ReadOffsetSetting());
  EditOffset->setFocus();
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  BtnOK = box->button(QDialogButtonBox::Ok);
  BtnCancel = box->button(QDialogButtonBox::Cancel);
  BtnOK->setText("OK");
  BtnCancel->setText("Cancel");
  // OK goes to the check rather than straight to accept(), so the dialog closes only once the
  // value is stored and applied.
  connect(box, &QDialogButtonBox::accepted, this, &TFormReadOffset::BtnOKClick);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  for (QWidget* w : {static_cast<QWidget*>(LabelWhy), static_cast<QWidget*>(EditOffset), static_cast<QWidget*>(box)})
    layout->addWidget(w);
}

void TFormReadOffset::BtnOKClick() {
  // Both limits themselves pass; the box's own range keeps abs() far from overflow.
  if (std::abs(EditOffset->value()) > kMaxReadOffset) {
    Platform().ShowMessage("The read offset must lie between -" + std::to_string(kMaxReadOffset) + " and +" +
                           std::to_string(kMaxReadOffset) + " samples.");
    EditOffset->setFocus();
    // With the refused number selected, the next key typed replaces it.
    EditOffset->selectAll();
    return;
  }
  try {
    // If this throws, the catch returns early: the dialog stays open and the drives keep their
    // earlier offset.
    WriteExtraSetting(kReadOffsetKey, std::to_string(EditOffset->value()));
  } catch (const std::exception& e) {
    Platform().ShowError(e.what());
    return;  // the field keeps what was typed
  }
  CDSetReadOffset(EditOffset->value());
  accept();
}

void EditReadOffset(QWidget* parent) {
  // exec() blocks until the dialog closes, so it can live on the stack; its result is not needed,
  // as BtnOKClick has done the work.
  TFormReadOffset dialog(parent);
  dialog.exec();
}

QToolButton* MakeReadOffsetButton(QWidget* parent, const QRect& place) {
  // The window that offers the setting reads its drives with it, the player's previews included.
  CDSetReadOffset(ReadOffsetSetting());
  auto* button = new QToolButton(parent);
  button->setText("CD offset...");
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setGeometry(place);
  button->setToolTip(QString("Read offset of the CD drive.\n") + kReadOffsetWhy);
  // With `parent` as context, Qt drops the connection when it is destroyed, so the captured
  // pointer cannot dangle.
  QObject::connect(button, &QToolButton::clicked, parent, [parent] { EditReadOffset(parent->window()); });
  return button;
}
