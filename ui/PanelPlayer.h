// SPDX-License-Identifier: GPL-3.0-or-later
// The preview player strip: plays the file list's items one after the other
// through the audio layer, with previous, play, pause, stop and next buttons,
// a position slider and the scrolling title of the item playing.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "audio/Bass.h"
#include "convert/Convert.h"

class QSlider;
class TImageHot;

// What Play says on a machine without a sound output.
constexpr const char* kNoSoundOutput = "No sound output is available.";

// What the player needs of the window that holds the list.
class TPlayerHost {
public:
  virtual ~TPlayerHost() = default;
  virtual int ItemCount() const = 0;
  virtual TListItem Item(int index) const = 0;
  virtual int FirstSelectedIndex() const = 0;  // -1 when nothing is selected
  virtual void PlayClickSound() = 0;
  virtual void PlayHoverSound() = 0;
};

// A label whose text moves right to left, one character every 250 ms.
class TScrollingLabel : public QLabel {
  Q_OBJECT
public:
  explicit TScrollingLabel(QWidget* parent = nullptr);
  void SetScrollText(const QString& text);
  QString ScrollText() const { return Text; }
  // One step of the scroll, as the timer takes it.
  void Step();

private:
  QString Text;
  int Offset = 0;
  QTimer Timer;
};

class TPanelPlayer : public QWidget {
  Q_OBJECT
public:
  TPanelPlayer(TPlayerHost* host, QWidget* parent);
  ~TPanelPlayer() override;

  void ImagePlayClick();
  void PlayItem(int index);
  int NextIndex() const;
  int PrevIndex() const;
  void Timer1Timer();
  void ImgPPLAYClick();
  void ImgPPauseClick();
  void ImgPStopClick();
  void ImgPNextClick();
  void ImgPPrevClick();

  HSTREAM StreamHandle = 0;
  int PlayIndex = 0;
  bool Dragging = false;
  int PausedMark = 0;  // 1 after the pause button paused playing

  QSlider* Slider;
  TScrollingLabel* LabelPlayer;
  QTimer Timer1;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  TImageHot* MakeButton(const char* name, const char* caption, int x, const char* resting, const char* hover);
  void SliderChange(int value);
  // Stops and closes the output and hides the strip.
  void Stop();
  // There is no sound output: stops and says so.
  void NoOutput();

  TPlayerHost* Host;
};
