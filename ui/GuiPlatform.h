// SPDX-License-Identifier: GPL-3.0-or-later
// Message boxes, the taskbar title and message processing of the windows.
#pragma once

#include <QPointer>
#include <QUrl>
#include <functional>
#include <QWidget>

#include "app/Platform.h"

class QEvent;
class QKeyEvent;
class QObject;
class QLabel;

// WAVEMILL_MESSAGES=stderr: scripts and benchmarks get the boxes' texts on
// standard error, and questions answer Yes, instead of modal boxes.
bool MessagesToConsole();

class TGuiPlatform : public TPlatform {
public:
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void ShowError(const std::string& text) override;
  // The taskbar shows the title of the window that stands for the program.
  void SetApplicationTitle(const std::string& title) override;
  void ProcessMessages() override;
  // A small list with the first entry preselected; Cancel gives -1.
  int ChooseOne(const std::string& text, const std::vector<std::string>& items) override;

  void SetTitleWindow(QWidget* w) { TitleWindow = w; }
  // The window boxes and small dialogs open over.
  QWidget* BoxParent() const;

private:
  QPointer<QWidget> TitleWindow;
};

TGuiPlatform& GuiPlatform();
// Picture resource by name (":/pictures/NAME.png").
QPixmap Picture(const char* name);
// A picture file; on a scaled screen its NAME@2x.png when there is one.
QPixmap PictureFile(const QString& path);

// A tool tip text that shows `text` as plain text, its line breaks kept.
QString PlainTip(const QString& text);

// Gives the application, or `window` and what it holds, the program's own
// light palette, whatever the desktop's colour scheme: the windows paint light
// panels and pictures of their own, on which a dark scheme's light texts and
// dark boxes could not be read. Called before a window builds its controls.
void UseProgramPalette(QWidget* window = nullptr);

// Return, Enter or Space without modifiers: the keys that click a focused picture or link.
bool IsClickKey(const QKeyEvent* event);
// The keyboard's place on a control the program draws or flattens itself: a
// two-pixel frame in the highlight colour, plain on pictures light or dark.
void PaintFocusMark(QWidget* w);

// The top-left corner that puts a window of `frame` size inside `available`,
// as near `wanted` as it can. A window larger than the area keeps its top-left
// corner, its title and menu bar, inside.
QPoint PlaceInside(const QRect& available, const QSize& frame, QPoint wanted);
// Moves a top-level window's frame to `wanted`, kept inside the available area
// (without panels and docks) of the screen there.
void PlaceWindow(QWidget* window, QPoint wanted);
// The top-left corner that centres `window` on its screen's available area.
QPoint CentredOnScreen(QWidget* window);

// Sizes a label to its text with room for every pixel of it.
void FitLabelToText(QLabel* label);

// Opens a document or web page with the desktop's default program; the
// outcome is not looked at. Tests plug in their own opener.
void OpenDocument(const QUrl& url);
// While work runs off the interface thread, the window paints but takes no
// input: true for an event eaten then. Escape calls `stop`; clicks reach
// `allowed` (a Cancel button) only.
bool WaitingEatsEvent(QObject* watched, QEvent* event, QObject* allowed, const std::function<void()>& stop);
void SetDocumentOpener(std::function<void(const QUrl&)> opener);
