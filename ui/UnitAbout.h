// SPDX-License-Identifier: GPL-3.0-or-later
// The about box: product picture, version, the maker's notice and two links.
#pragma once

#include <QDialog>
#include <QUrl>

class QFrame;
class THotLabel;

class TFormAbout : public QDialog {
  Q_OBJECT
public:
  TFormAbout(QWidget* mainWindow, const QUrl& home, const QUrl& support);

  QFrame* Panel1;
  THotLabel* LabelHome;
  THotLabel* LabelSupport;
  THotLabel* Label3;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QUrl Home, Support;
};
