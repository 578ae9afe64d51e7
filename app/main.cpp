// Program body: picks the start mode from the command line.
//   (none)  the main window
//   c       convert the files of the job list at once, then end
//   a       add the files of the job list to the main window's list
//   r DRIVE list the tracks of a CD drive
#include <QApplication>
#include <cctype>
#include <string>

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
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("wavemill");
  QApplication::setQuitOnLastWindowClosed(true);
  SetPlatform(&GuiPlatform());
  int mode = ModeOf(argc, argv);

  if (mode == 1) {
    TFormConvert form;
    try {
      form.ConvertJobFile();
    } catch (const std::exception& e) {
      Platform().ShowError(e.what());
    }
    return 0;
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
  return app.exec();
}
