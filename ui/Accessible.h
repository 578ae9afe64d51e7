// SPDX-License-Identifier: GPL-3.0-or-later
// What assistive technology (a screen reader) is told of the program's own
// controls: a picture button is a push button with a name and a press action,
// a hot text a button (a fold-out header one that expands), the conversion
// window a window. Names and descriptions are always plain text.
#pragma once

class QString;
class QWidget;

// Once per process, before the first such control is made.
void InstallAccessibility();
// A fold-out header tells whether its panel is open.
void SetAccessibleExpanded(QWidget* header, bool expanded);
// `text` as a screen reader should hear it: markup (a tip's) read as shown.
QString AccessibleText(const QString& text);
