#include "ui/UnitMain.h"

#include "app/Platform.h"
#include "app/common.h"
#include "ui/GuiPlatform.h"

TFormMain::TFormMain(QWidget* parent) : QWidget(parent) {
  setWindowTitle(kAppTitle);
  setFixedSize(360, 535);
  GuiPlatform().SetTitleWindow(this);
  LoadSettings();
  show();
}
