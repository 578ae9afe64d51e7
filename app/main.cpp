// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <cstdio>
#include <deque>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "app/Launch.h"
#include "app/Platform.h"
#include "app/common.h"
#include "cd/CDTracks.h"
#include "convert/UnitConvert.h"
#include "ui/GuiPlatform.h"
#include "ui/ShellMenu.h"
#include "ui/UnitMain.h"

namespace {
const char* const kUsage =
    "Usage: wavemill [c | a | r DRIVE]\n"
    "Wavemill 2003 converts audio files and audio CD tracks.\n"
    "\n"
    "  (nothing)  open the main window\n"
    "  c          convert the files of the job list at once, then end\n"
    "  a          add the files of the job list to the main window's list\n"
    "  r DRIVE    list the tracks of a CD drive: a letter such as E:, or the path\n"
    "             of a disc device or image (/dev/sr0, ~/disc.cue)\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "The job list is the file fns in $XDG_CONFIG_HOME/wavemill/ (~/.config/wavemill/):\n"
    "a line DestFormat=WAV, MP3, WMA, OGG, FLAC, OPUS or NA, then one path a line.\n"
    "wavemill-shell c|a FORMAT FILE... writes it and starts the program.\n"
    "\n"
    "Exit status of c: 0 every item converted in full, 1 an error, 2 an item skipped\n"
    "or cut short, 3 aborted, 128+N ended by signal N.\n";

// --help and --version answer at once; any other option is a mistake.
// -1 when the command line names no option.
int AnswerOptions(int argc, char** argv) {
  if (argc < 2 || argv[1][0] != '-') return -1;
  const std::string option = argv[1];
  if (option == "--help" || option == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (option == "--version") {
    std::printf("wavemill %s\n", ProgramVersion());
    return 0;
  }
  std::fprintf(stderr, "wavemill: unknown option %s\n%s", argv[1], kUsage);
  return 2;
}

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

// SIGTERM, SIGINT and SIGHUP end the program as File > Exit does. The handler only
// writes the signal's number to a socket; the event loop reads it and closes
// the windows, so settings are saved and a running batch is aborted with its
// output closed valid.
int SignalSockets[2] = {-1, -1};
int EndingSignal = 0;
// Set by the handler itself, for waits that run before the event loop.
volatile sig_atomic_t SignalSeen = 0;

void OnEndSignal(int sig) {
  const int saved = errno;
  if (!SignalSeen) SignalSeen = sig;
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
  sigaction(SIGHUP, &action, nullptr);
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
  if (int answered = AnswerOptions(argc, argv); answered >= 0) return answered;
  int mode = ModeOf(argc, argv);
  // Mode c shows only its progress and messages: without a display it runs
  // headless, its messages on standard error.
  const bool headless = mode == 1 && qEnvironmentVariableIsEmpty("DISPLAY") &&
                        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
  if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");
  const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                         qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
  if (noDisplay) {
    std::fprintf(stderr, "wavemill: no display to show the window on (DISPLAY is not set); mode c converts without one\n");
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("wavemill");
  // The window belongs to its menu entry (the installed one, or a build
  // folder's): Wayland's app id; on X11 the entry's StartupWMClass matches the
  // class the name above gives.
  QGuiApplication::setDesktopFileName(QString::fromStdString(DesktopEntryId(ProgramFolder())));
  QApplication::setQuitOnLastWindowClosed(true);
  static TConsolePlatform console;
  SetPlatform(headless ? static_cast<TPlatform*>(&console) : &GuiPlatform());
  WatchEndSignals(app);
  try {
    ConfigFolder();
  } catch (const std::exception& e) {
    Platform().ShowMessage(e.what());
    return 1;
  }

  // The job list is taken first, so that the next launch may write its own.
  TTakenJobList taken;
  TListRead read = TListRead::Read;
  if (mode == 1 || mode == 2) read = taken.Take();
  if (!taken.Orphans.empty()) Platform().ShowMessage(taken.OrphansNote());

  if (mode == 1) {
    // Batches run one after the other; a signal ends the wait, and the list,
    // not begun, is kept for the user.
    if (!WaitForBatchTurn([] {
          QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
          return EndingSignal == 0;
        })) {
      const std::string kept = read == TListRead::Read ? taken.Keep() : std::string();
      if (!kept.empty()) Platform().ShowMessage("Ended before the conversion could start." + kept);
      return 128 + EndingSignal;
    }
    TFormConvert form;
    TBatchResult result = TBatchResult::Failed;
    try {
      result = form.ConvertJobList(taken, read);
    } catch (const std::exception& e) {
      Platform().ShowError(e.what());
    }
    return ExitStatus(result);
  }

  // One window per user: a later start hands its files to the running one.
  TInstance instance;
  // A running window that ends meanwhile takes nothing: then this start may be
  // the one that runs. A list that was not read is reported by a window of its own.
  for (int round = 0; round < 3 && !instance.BecomePrimary(); ++round) {
    if (mode == 2 && read != TListRead::Read) break;
    TLaunch launch;
    launch.Mode = mode == 2 ? 'a' : mode == 3 ? 'r' : 'w';
    if (mode == 2) launch.Args = taken.List.Paths;
    if (mode == 3) launch.Args.push_back(argc > 2 ? argv[2] : "");
    int status = 0;
    const THandResult handed = instance.Hand(launch, status, [] { return SignalSeen == 0; });
    if (handed == THandResult::Handed) {
      if (mode == 2) taken.Remove();
      // The running window adds what was found; what was not is told here.
      if (const std::string note = MissingEntriesNote(taken.List.MissingEntries); !note.empty())
        Platform().ShowMessage(note);
      return status;
    }
    // A window that holds the lock but takes nothing (stopped, hung): said,
    // and the list is kept, never lost.
    if (handed == THandResult::NoAnswer || handed == THandResult::Ended) {
      const std::string kept = mode == 2 ? taken.Keep() : std::string();
      if (handed == THandResult::Ended) {
        if (!kept.empty()) std::fprintf(stderr, "wavemill: ended before the window took the files.%s\n", kept.c_str());
        return 128 + SignalSeen;
      }
      Platform().ShowMessage("The running Wavemill 2003 window does not answer (it may be stopped or busy)." + kept);
      return 1;
    }
  }

  TFormMain main;
  if (mode == 2 && !main.LoadJobList(taken, read)) return 1;
  if (mode == 3) {
    const std::string drive = argc > 2 ? argv[2] : "";
    int index = FindCDDrive(drive);
    if (index == -1) {
      Platform().ShowMessage(CDDriveNotFound(drive));
      return 1;
    }
    main.ListDriveTracks(index);
  }
  if (instance.ListenFd() >= 0) {
    auto* notifier = new QSocketNotifier(instance.ListenFd(), QSocketNotifier::Read, &app);
    // Each launch is taken as it comes, so that its start knows the window
    // answers; what they ask is done one at a time, in that order (adding files
    // lets events run, and with them this).
    struct TPending {
      int Peer;
      TLaunch Launch;
    };
    static std::deque<TPending> pending;
    static bool doing = false;
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&instance, &main] {
      TLaunch launch;
      const int peer = instance.Accept(launch);
      if (peer < 0) return;
      pending.push_back({peer, launch});
      if (doing) return;
      doing = true;
      while (!pending.empty()) {
        const TPending next = pending.front();
        pending.pop_front();
        instance.Answer(next.Peer, main.TakeLaunch(next.Launch.Mode, next.Launch.Args));
      }
      doing = false;
    });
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
