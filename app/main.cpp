// Program body: picks the start mode from the command line.
//   (none)  the main window
//   c       convert the files of the job list at once, then end
//   a       add the files of the job list to the main window's list
//   r DRIVE list the tracks of a CD drive
#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "app/Platform.h"
#include "app/common.h"
#include "cd/CDTracks.h"
#include "convert/UnitConvert.h"
#include "ui/GuiPlatform.h"
#include "ui/UnitMain.h"

namespace {
int ModeOf(int argc, char** argv) {
  if (argc < 2) return 0;
  std::string arg = argv[1];
  if (arg.size() != 1) return 0;
  switch (std::tolower(static_cast<unsigned char>(arg[0]))) {
    case 'c': return 1;
    case 'a': return 2;
    case 'r': return 3;
    default: return 0;
  }
}

// SIGTERM and SIGINT end the program as File > Exit does. The handler only
// writes the signal's number to a socket; the event loop reads it and closes
// the windows, so settings are saved and a running batch is aborted with its
// output closed valid.
int SignalSockets[2] = {-1, -1};
int EndingSignal = 0;

void OnEndSignal(int sig) {
  const int saved = errno;
  unsigned char number = static_cast<unsigned char>(sig);
  ssize_t n = ::write(SignalSockets[1], &number, 1);
  (void)n;
  errno = saved;
}

// Once ending, no box waits for a click: texts go to standard error and
// questions are answered No.
class TEndingPlatform : public TConsolePlatform {
public:
  bool AskYesNo(const std::string& text) override {
    ShowMessage(text);
    return false;
  }
};

void EndOnSignal() {
  static TEndingPlatform ending;
  SetPlatform(&ending);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TFormConvert*>(w)) form->Converter.Abort();
  // A box open at the time answers as its Escape key would.
  for (int i = 0; i < 16 && QApplication::activeModalWidget(); ++i) QApplication::activeModalWidget()->close();
  QApplication::closeAllWindows();
  QCoreApplication::exit(128 + EndingSignal);
}

void WatchEndSignals(QApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, SignalSockets) != 0) return;
  auto* notifier = new QSocketNotifier(SignalSockets[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    unsigned char number = 0;
    while (::read(SignalSockets[0], &number, 1) == 1)
      if (!EndingSignal) EndingSignal = number;
    if (EndingSignal) EndOnSignal();
  });
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// Exit status of mode c, for scripts: 0 only when every item was converted in full.
int ExitStatus(TBatchResult result) {
  if (EndingSignal) return 128 + EndingSignal;
  switch (result) {
    case TBatchResult::Completed: return 0;
    case TBatchResult::Failed: return 1;
    case TBatchResult::Incomplete: return 2;
    case TBatchResult::Aborted: return 3;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("wavemill");
  QApplication::setQuitOnLastWindowClosed(true);
  SetPlatform(&GuiPlatform());
  WatchEndSignals(app);
  int mode = ModeOf(argc, argv);

  if (mode == 1) {
    TFormConvert form;
    TBatchResult result = TBatchResult::Failed;
    try {
      result = form.ConvertJobFile();
    } catch (const std::exception& e) {
      Platform().ShowError(e.what());
    }
    return ExitStatus(result);
  }

  TFormMain main;
  if (mode == 2 && !main.LoadJobList()) return 0;
  if (mode == 3) {
    int drive = FindCDDrive(argc > 2 ? argv[2] : "");
    if (drive == -1) {
      Platform().ShowMessage("Can not locate the CD drive.");
      return 0;
    }
    main.ListDriveTracks(drive);
  }
  Platform().SetApplicationTitle(kAppTitle);
  // A signal taken while the window was being made found no event loop to end.
  if (EndingSignal) {
    EndOnSignal();
    return 128 + EndingSignal;
  }
  int status = app.exec();
  return EndingSignal ? 128 + EndingSignal : status;
}
