#include "ui/GuiPlatform.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>

void TGuiPlatform::ShowMessage(const std::string& text) {
  QMessageBox::information(QApplication::activeWindow(), kAppTitle, QString::fromStdString(text));
}

bool TGuiPlatform::AskYesNo(const std::string& text) {
  return QMessageBox::question(QApplication::activeWindow(), kAppTitle, QString::fromStdString(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TGuiPlatform::ShowError(const std::string& text) {
  QMessageBox::critical(QApplication::activeWindow(), kAppTitle, QString::fromStdString(text));
}

void TGuiPlatform::SetApplicationTitle(const std::string& title) {
  if (TitleWindow) TitleWindow->setWindowTitle(QString::fromStdString(title));
}

void TGuiPlatform::ProcessMessages() { QApplication::processEvents(); }

TGuiPlatform& GuiPlatform() {
  static TGuiPlatform platform;
  return platform;
}

static void InitResources() { Q_INIT_RESOURCE(resources); }

QPixmap Picture(const char* name) {
  static bool loaded = (InitResources(), true);
  (void)loaded;
  return QPixmap(QString(":/pictures/%1.png").arg(name));
}
