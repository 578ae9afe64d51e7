// SPDX-License-Identifier: GPL-3.0-or-later
// The conversion window: shows the progress of a batch and lets the user abort
// it or send it to the background. The batch itself is TConverter's.
#pragma once

#include <QPointer>
#include <QWidget>

#include "convert/Convert.h"

class QLabel;
class QProgressBar;
class TImageHot;

class TFormConvert : public QWidget, public TConvertView {
  Q_OBJECT
public:
  // Shows itself and loads the settings. `mainWindow` is shown again when a
  // button-path batch ends.
  explicit TFormConvert(QWidget* mainWindow = nullptr);
  ~TFormConvert() override;

  TBatchResult ConvertList(const std::vector<TListItem>& items, int targetFormat);
  TBatchResult ConvertJobFile();
  // The same over a job list this start has taken already.
  TBatchResult ConvertJobList(TTakenJobList& taken, TListRead read);

  void ShowFormatImage(const std::string& name) override;
  void ShowOutputName(const std::string& name, const std::string& fullPath) override;
  void ShowItemLabel(const std::string& text) override;
  void ShowProgress(int filePercent, int totalPercent) override;
  // Sent to the background (minimised), the window tells the batch's end by a
  // desktop notice where the desktop has a notification service.
  bool TellBatchEnd(const std::string& text) override;

  TConverter Converter;

protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private slots:
  void ImgAbortClick();
  void ImgGoBGClick();

private:
  QPointer<QWidget> MainWindow;
  QLabel* BG;
  QProgressBar* FP;
  QProgressBar* TP;
  QLabel* LabelFP;
  QLabel* LabelTP;
  QLabel* ImgFormat;
  TImageHot* ImgGoBG;
  TImageHot* ImgAbort;
  bool Running = false;
};
