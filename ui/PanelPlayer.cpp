// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PanelPlayer.h"

#include <QEvent>
#include <QSlider>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <climits>

#include "app/Platform.h"
#include "audio/BASSCD.h"
#include "ui/GuiPlatform.h"
#include "ui/ImageHot.h"

// Plays the host's list through one stream at a time. ImagePlayClick opens the output and shows
// the strip; PlayItem then swaps the stream and starts Timer1, whose ticks move the slider and go
// on to the next item when the channel no longer plays. Dragging decides who leads: while it is
// false the stream moves the slider, while it is true the slider seeks in the stream. Stop closes
// the output again, so playing after it has to begin at ImagePlayClick.
static void InitPlayerResources() { Q_INIT_RESOURCE(player); }

TScrollingLabel::TScrollingLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);  // titles come from tags
  Timer.setInterval(250);
  connect(&Timer, &QTimer::timeout, this, [this] { Step(); });
}

// A new title starts from its first character. An empty one stops the timer, so a hidden strip
// does not keep redrawing.
void TScrollingLabel::SetScrollText(const QString& text) {
  Text = text;
  Offset = 0;
  setText(text);
  if (text.isEmpty())
    Timer.stop();
  else
    Timer.start();
}

void TScrollingLabel::Step() {
  // The text runs out at its start and comes back at its end, with a gap, one
  // whole character (grapheme cluster: an accented letter, an emoji with its
  // modifiers) at a time. A mark keeps the text's own direction whatever the
  // rotation starts with, so that right-to-left words keep their order.
  const QString ring = Text + QStringLiteral("     ");
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, ring);
  graphemes.setPosition(Offset);
  const qsizetype next = graphemes.toNextBoundary();
  Offset = next <= 0 || next >= ring.size() ? 0 : int(next);
  const QChar mark = Text.isRightToLeft() ? QChar(0x200F) : QChar(0x200E);
  setText(mark + ring.mid(Offset) + ring.left(Offset));
}

TPanelPlayer::TPanelPlayer(TPlayerHost* host, QWidget* parent) : QWidget(parent), Host(host) {
  InitPlayerResources();
  setObjectName("PanelPlayer");
  setGeometry(112, 42, 237, 32);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  Slider = new QSlider(Qt::Horizontal, this);
  Slider->setAccessibleName("Playing position");
  Slider->setObjectName("Slider");
  Slider->setGeometry(-6, -5, 249, 22);
  Slider->setMinimum(0);
  Slider->setStyleSheet(
      "QSlider::groove:horizontal { border-image: url(:/pictures/PRULER.png); height: 6px; margin: 0 8px; }"
      "QSlider::handle:horizontal { image: url(:/pictures/PTHUMB.png); width: 12px; margin: -4px 0; }");
  Slider->installEventFilter(this);
  connect(Slider, &QSlider::valueChanged, this, &TPanelPlayer::SliderChange);

  auto* image2 = new QLabel(this);
  image2->setObjectName("Image2");
  image2->setGeometry(4, 19, 124, 10);
  image2->setPixmap(Picture("PTITLEBG"));

  LabelPlayer = new TScrollingLabel(this);
  LabelPlayer->setObjectName("LabelPlayer");
  LabelPlayer->setAlignment(Qt::AlignCenter);
  QFont font("Verdana");
  font.setPixelSize(10);  // an 8-point face at the screen's 96 dots an inch
  LabelPlayer->setFont(font);
  // The title keeps its designed 13 pixels when the face allows, a pixel
  // clear of its descenders. A taller face takes up to two pixels above
  // (free of the slider), then a smaller size.
  const int room = 13 + 2;
  while (QFontMetrics(font).height() + 1 > room && font.pixelSize() > 7) font.setPixelSize(font.pixelSize() - 1);
  LabelPlayer->setFont(font);
  const int height = std::max(13, QFontMetrics(font).height() + 1);
  LabelPlayer->setGeometry(7, 32 - height, 120, height);
  LabelPlayer->setStyleSheet("color: rgb(89, 116, 221); background: transparent;");

  connect(MakeButton("ImgPPrev", "Previous", 139, "PPREVHOT", "PPREV"), &TImageHot::Click, this,
          &TPanelPlayer::ImgPPrevClick);
  connect(MakeButton("ImgPPLAY", "Play", 158, "PPLAYHOT", "PPLAY"), &TImageHot::Click, this,
          &TPanelPlayer::ImgPPLAYClick);
  connect(MakeButton("ImgPPause", "Pause", 177, "PPAUSEHOT", "PPAUSE"), &TImageHot::Click, this,
          &TPanelPlayer::ImgPPauseClick);
  connect(MakeButton("ImgPStop", "Stop", 196, "PSTOPHOT", "PSTOP"), &TImageHot::Click, this,
          &TPanelPlayer::ImgPStopClick);
  connect(MakeButton("ImgPNext", "Next", 215, "PNEXTHOT", "PNEXT"), &TImageHot::Click, this,
          &TPanelPlayer::ImgPNextClick);

  Timer1.setInterval(500);
  connect(&Timer1, &QTimer::timeout, this, &TPanelPlayer::Timer1Timer);
  hide();
}

TPanelPlayer::~TPanelPlayer() {
  Timer1.stop();
  if (StreamHandle) BASS_StreamFree(StreamHandle);
}

TImageHot* TPanelPlayer::MakeButton(const char* name, const char* caption, int x, const char* resting,
                                    const char* hover) {
  auto* b = new TImageHot(this);
  b->setObjectName(name);
  b->setAccessibleName(caption);
  b->setGeometry(x, 17, 14, 14);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::TabFocus);
  b->setPixmap(Picture(resting));
  QString restingName = resting, hoverName = hover;
  connect(b, &TImageHot::MouseEnter, this, [this, b, hoverName] {
    Host->PlayHoverSound();
    b->setPixmap(Picture(hoverName.toLatin1().constData()));
  });
  connect(b, &TImageHot::MouseLeave, this,
          [b, restingName] { b->setPixmap(Picture(restingName.toLatin1().constData())); });
  return b;
}

void TPanelPlayer::ImagePlayClick() {
  Host->PlayClickSound();
  // A visible strip means that playing has already begun, and a second press must not open the
  // output again.
  if (Host->ItemCount() == 0 || isVisible()) return;
  Dragging = false;
  // Without an output every item would fail in turn, round the list, unseen.
  if (!BASS_Init(-1, 44100, 0, nullptr)) return NoOutput();
  show();
  repaint();
  int first = Host->FirstSelectedIndex();
  PlayItem(first >= 0 ? first : 0);
}

void TPanelPlayer::PlayItem(int index) {
  // The list may have shrunk or emptied while playing.
  if (Host->ItemCount() == 0) return Stop();
  if (index < 0 || index >= Host->ItemCount()) index = 0;
  BASS_Stop();
  BASS_StreamFree(StreamHandle);
  StreamHandle = 0;
  // The output may have gone since play started (a device unplugged).
  if (!BASS_Start()) return NoOutput();
  PausedMark = 0;
  TListItem item = Host->Item(index);
  int track = 0;
  const int drive = item.CDDrive;
  if (drive == -1) {
    StreamHandle = BASS_StreamCreateFile(false, item.FileName.c_str(), 0, 0, 0);
  } else {
    TextToInt(item.FileName, track);
    StreamHandle = BASS_CD_StreamCreate(uint32_t(drive), uint32_t(track), BASS_CD_FREEOLD);
  }
  BASS_StreamPlay(StreamHandle, false, 0);
  // The slider counts sample frames: bytes would overflow its int within hours
  // of 16-bit stereo, and sooner with more channels, bits or a higher rate.
  const uint64_t frames = std::min<uint64_t>(StreamLengthFrames(StreamHandle), INT_MAX);
  if (frames > 0) Slider->setMaximum(int(frames));
  Timer1.start();
  LabelPlayer->SetScrollText(QString::fromStdString(item.Title));
  PlayIndex = index;
}

int TPanelPlayer::NextIndex() const { return PlayIndex + 1 < Host->ItemCount() ? PlayIndex + 1 : 0; }

// From item 0 of 3 this gives 2. On an empty list it gives -1, but PlayItem stops before using it.
int TPanelPlayer::PrevIndex() const { return PlayIndex != 0 ? PlayIndex - 1 : Host->ItemCount() - 1; }

void TPanelPlayer::Timer1Timer() {
  // While the mouse holds the slider, a tick neither pulls it away nor moves on to the next item.
  if (Dragging) return;
  Slider->setValue(int(std::min<uint64_t>(StreamPositionFrames(StreamHandle), INT_MAX)));
  if (BASS_ChannelIsActive(StreamHandle) != BASS_ACTIVE_PLAYING) {
    Timer1.stop();
    PlayItem(NextIndex());
  }
}

void TPanelPlayer::ImgPPLAYClick() {
  Host->PlayClickSound();
  if (PausedMark == 1) {
    BASS_Start();
    Timer1.start();
    PausedMark = 0;
    return;
  }
  // Without a pause to end, play only switches to a different selected row. With the playing row
  // selected, or none, it changes nothing.
  int first = Host->FirstSelectedIndex();
  if (first >= 0 && first != PlayIndex) {
    PlayIndex = first;
    PlayItem(first);
  }
}

void TPanelPlayer::ImgPPauseClick() {
  Host->PlayClickSound();
  if (PausedMark == 0) {
    // With the timer at rest, no tick can take the paused channel for one that has ended.
    Timer1.stop();
    BASS_Pause();
    PausedMark = 1;
  } else {
    BASS_Start();
    Timer1.start();
    PausedMark = 0;
  }
}

void TPanelPlayer::Stop() {
  Timer1.stop();
  BASS_Stop();
  BASS_StreamFree(StreamHandle);
  StreamHandle = 0;
  BASS_Free();
  // A stopped player starts afresh: the next pause press pauses.
  PausedMark = 0;
  Slider->setValue(0);
  LabelPlayer->SetScrollText(QString());
  // Hiding also lets ImagePlayClick start again, as it ignores presses while the strip shows.
  hide();
}

void TPanelPlayer::NoOutput() {
  // Stopping comes first because a modal message box runs its own event loop, in which Timer1
  // would go on ticking.
  Stop();
  Platform().ShowMessage(kNoSoundOutput);
}

void TPanelPlayer::ImgPStopClick() {
  Host->PlayClickSound();
  Stop();
}

void TPanelPlayer::ImgPNextClick() {
  Timer1.stop();
  PlayItem(NextIndex());
}

void TPanelPlayer::ImgPPrevClick() {
  Host->PlayClickSound();
  Timer1.stop();
  PlayItem(PrevIndex());
}

bool TPanelPlayer::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees the press before the slider does, so Dragging is already set when that press
  // changes the value.
  if (watched == Slider) {
    if (event->type() == QEvent::MouseButtonPress) Dragging = true;
    if (event->type() == QEvent::MouseButtonRelease) Dragging = false;
  }
  return QWidget::eventFilter(watched, event);
}

void TPanelPlayer::SliderChange(int value) {
  // The timer's own updates also arrive here; without the Dragging test each would seek the stream
  // to the place just read from it.
  if (Dragging && value >= 0) StreamSetPositionFrames(StreamHandle, uint64_t(value));
}
