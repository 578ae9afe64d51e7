#include "ui/GuiPlatform.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPixmap>

namespace {
// WAVEMILL_MESSAGES=stderr: scripts and benchmarks get the boxes' texts on
// standard error, and questions answer Yes, instead of modal boxes.
bool MessagesToConsole() {
  static const bool console = qgetenv("WAVEMILL_MESSAGES") == "stderr";
  return console;
}
TConsolePlatform& Console() {
  static TConsolePlatform console;
  return console;
}
}  // namespace

void TGuiPlatform::ShowMessage(const std::string& text) {
  if (MessagesToConsole()) return Console().ShowMessage(text);
  QMessageBox::information(QApplication::activeWindow(), kAppTitle, QString::fromStdString(text));
}

bool TGuiPlatform::AskYesNo(const std::string& text) {
  if (MessagesToConsole()) return Console().AskYesNo(text);
  return QMessageBox::question(QApplication::activeWindow(), kAppTitle, QString::fromStdString(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TGuiPlatform::ShowError(const std::string& text) {
  if (MessagesToConsole()) return Console().ShowError(text);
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

static std::function<void(const QUrl&)>& DocumentOpener() {
  static std::function<void(const QUrl&)> opener;
  return opener;
}

void OpenDocument(const QUrl& url) {
  if (DocumentOpener())
    DocumentOpener()(url);
  else
    QDesktopServices::openUrl(url);
}

void SetDocumentOpener(std::function<void(const QUrl&)> opener) { DocumentOpener() = std::move(opener); }
