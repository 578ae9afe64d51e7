// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: the file list with its format buttons and convert button,
// the tag and settings panels that fold out under it, the menu bar, the help
// commands and the interface sounds.
#pragma once

#include <QMainWindow>
#include <QUrl>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/FolderWalk.h"

#include "convert/Convert.h"
#include "cd/CDTracks.h"
#include "ui/PanelPlayer.h"

class QAction;
class QButtonGroup;
class QComboBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class THotLabel;
class TImageHot;

// What a field of the tag panel shows for several items whose values differ.
constexpr const char* kSeveralValues = "(several values)";
constexpr int kTagFields = 6;
// The tag panel's fields, title, album, artist, comment, genre position, year,
// as texts; Several marks a field whose items differ.
struct TTagPanelValues {
  std::string Values[kTagFields];
  bool Several[kTagFields] = {};
};

// Image index of a list item: 0..3 the file kinds, then a CD track and a CD
// drive, then the newer file kinds.
enum TSmallImage {
  siWAV = 0, siMP3 = 1, siWMA = 2, siOGG = 3, siCDTrack = 4, siCDDrive = 5,
  siFLAC = 6, siOpus = 7, siMP4 = 8, siAIFF = 9
};
// The 16 x 16 picture of an image index (SmallImages).
QPixmap SmallImage(int index);

class TFormMain : public QMainWindow, public TPlayerHost, public TCDItemList {
  Q_OBJECT
public:
  explicit TFormMain(QWidget* parent = nullptr);
  ~TFormMain() override;

  // ---- File list ----
  // One item per acceptable name; `skipListed` drops names already listed.
  void AddFiles(const std::vector<std::string>& names, bool skipListed);
  bool IsListed(const std::string& name) const;
  // Throws std::runtime_error with the system's text when the file cannot be read.
  // Adds the playlist's entries that exist; the others go to `missing`.
  void ReadPlaylist(const std::string& fileName, std::vector<std::string>& missing);
  // Reads each; the entries not found are named once, at the end.
  void AddPlaylists(const std::vector<std::string>& names);
  // The one message naming playlist entries that were not found, if any.
  void TellMissingEntries(const std::vector<std::string>& missing);
  // Add mode: fills the list from the job list file. False when the program must end.
  bool LoadJobList();
  // The same over a list already taken (`read` is what Take() answered).
  bool LoadJobList(TTakenJobList& taken, TListRead read);
  // What the add-files dialog does with its choice; `filterIndex` counts from 1.
  void AddChosenFiles(const std::vector<std::string>& names, int filterIndex);
  // Names as the user or a launch gives them: a folder adds the audio files
  // under it (TFolderWalk), a playlist its entries when `playlists`, any other
  // name itself as AddFiles takes it. The walk and the probes run off this
  // thread while the list shows how far they are; Escape stops them, and then
  // nothing is added. Skipped folders and the bound are shown in a message.
  void AddPaths(const std::vector<std::string>& names, bool skipListed, bool playlists);
  // Given to the walk of AddPaths as its OnFound: tests stop a walk at a
  // known file with it.
  std::function<void(TFolderWalk&)> OnWalkFound;
  // Files, folders and playlists dropped from a file manager (file:// URIs).
  // Refused with a message while a batch runs.
  void DropUrls(const QList<QUrl>& urls);

  int ItemCount() const override;
  TListItem ListItem(int index) const;
  TListItem Item(int index) const override { return ListItem(index); }
  int FirstSelectedIndex() const override;
  std::vector<TListItem> ListItems() const;
  int ImageIndex(int index) const;
  // Appends a ready-made item (CD tracks); gives its index.
  int AppendItem(const TListItem& item, int imageIndex);
  void SetListItem(int index, const TListItem& item);
  void SetItem(int index, const TListItem& item) override { SetListItem(index, item); }
  void AddItem(const TListItem& item) override { AppendItem(item, siCDTrack); }
  // CD mode: the tracks of a drive into the list, errors reported.
  void ListDriveTracks(int drive);
  // What a later start of the program asks of this window, which comes to the
  // front: 'a' adds the paths of `args`, 'r' lists the drive args[0], 'w' only
  // shows the window. Gives the later start's exit status. While a batch runs
  // the window stays hidden: the conversion window comes to the front, and
  // what was asked is done when the batch has ended (TakeHeldLaunches).
  int TakeLaunch(char mode, const std::vector<std::string>& args);
  // Shows or hides the CDDB lookup's waiting picture and the hourglass.
  void ShowCDDBWaiting(bool waiting);
  // Shows the window and paints it whole now, for work that blocks the thread.
  void PaintBeforeBlocking();
  bool IsSelected(int index) const;
  void SetSelected(int index, bool selected);
  // The item's tip, lines joined with CR LF.
  std::string InfoTipText(int index) const;
  // The convert button's hint for the current list.
  QString ConvertHint() const;
  int TargetFormatCode() const;
  // The target format buttons in the order of their codes.
  std::vector<QRadioButton*> FormatRadios() const;

  // ---- Settings ----
  void ShowSettings();
  // Panel and format buttons into the settings record and its file; throws on a write failure.
  void SaveSettings();
  // SaveSettings with its failure reported, the same failure only once in a row; false on failure.
  bool SaveSettingsReported();

  // ---- Frame ----
  // The window in `available` (a screen's free area): at its size where that
  // holds it, else as large as it can be with its client scrolling, so that
  // every control can be reached.
  void FitInto(const QRect& available);
  void CollapsePanels();
  void ExpandTags();
  void ExpandSettings();
  bool TagsExpanded() const { return TagMark == 1; }
  bool SettingsExpanded() const { return OptionMark == 1; }
  void PlayClickSound() override;
  void PlayHoverSound() override;
  void PlayRadioSound();
  void SetHotImage(TImageHot* image, const char* name);
  static QString HelpFileName();

  // Controls, as the other parts of the program and the tests reach them.
  QTreeWidget* LVFiles;
  TImageHot* ImageAdd;
  TImageHot* ImageAddCD;
  TImageHot* ImageRMV;
  TImageHot* ImagePlay;
  TImageHot* BtnConvert;
  QWidget* PanelBed;
  QWidget* PanelBtn;
  QWidget* PanelBottom;
  QWidget* PanelTag;
  QWidget* PanelTagTop;
  QLabel* ImageTag;
  THotLabel* LabelTag;
  QFrame* BevelDiv;
  QWidget* PanelOption;
  QWidget* PanelOptionTop;
  QLabel* ImageOption;
  THotLabel* LabelOption;
  // The preview player's strip, hidden until it plays.
  TPanelPlayer* PanelPlayer;
  // Waiting picture of the CDDB lookup, over the list.
  QLabel* PanelCDDB;
  THotLabel* LabelCopyright;
  QRadioButton* RadioWAV;
  QRadioButton* RadioMP3;
  QRadioButton* RadioWMA;
  QRadioButton* RadioOGG;
  QRadioButton* RadioFLAC;
  QRadioButton* RadioOPUS;
  // Tag panel
  QLineEdit* EditSongname;
  QLineEdit* EditAlbum;
  QLineEdit* EditArtist;
  QLineEdit* EditComment;
  QComboBox* ComboGenre;
  QComboBox* ComboYear;
  QPushButton* BtnClear;
  QPushButton* BtnApply;
  // Settings panel
  QGroupBox* RGQuality;
  QButtonGroup* RGQualityItems;
  QSlider* SliderRate;
  QGroupBox* RGFile;
  QButtonGroup* RGFileItems;
  QLineEdit* EditDir;
  QCheckBox* CBM3U;
  QGroupBox* GBOther;
  QCheckBox* CBCDDB;
  QCheckBox* CBMouseSound;
  QToolButton* BtnCDDBEmail;  // opens the CDDB e-mail address (wavemill.conf)
  // The library settings of wavemill.conf, in a menu of the "File Output"
  // group's title row, so that no control of the panel moves.
  QToolButton* BtnLibrary;
  QAction* CBKeepFolders;
  QAction* CBSkipUpToDate;
  QAction* CBCopyCovers;
  // Over the list while folders are walked and files probed.
  QLabel* PanelAdding;
  QFileDialog* OpenDlg;
  // Menu items that other parts connect (CD, player).
  QAction* AddCDSoundTracks1;
  QAction* Play1;

public slots:
  void ImageAddClick();
  void AddFolderClick();
  void ImageRMVClick();
  void ImageAddCDClick();
  void Clear1Click();
  void SelectAll1Click();
  void DeSelectAll1Click();
  void SelectInvert1Click();
  void LVFilesDblClick();
  void LVFilesSelectItem(int index);
  void BtnConvertClick();
  void RadioMP3Click();
  void BtnApplyClick();
  void BtnClearClick();
  // Ctrl+Z in the list: the items of the last Apply as they were before it.
  void UndoApply();
  void SliderRateChange(int value);
  void PanelOptionExit();
  void LabelTagClick();
  void LabelOptionClick();
  void Options1Click();
  void Exit1Click();
  void Contents1Click();
  void HowtoUseHelp1Click();
  void GetSupportClick();
  void VisitWebSite1Click();
  void LabelCopyrightClick();
  void About1Click();

protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A drag of files over a child that takes drops (a text box): handled as on
  // the window. True when the event was taken.
  bool DropOnChild(QEvent* event);
  bool focusNextPrevChild(bool next) override;

private:
  void BuildFrame(QWidget* client);
  void BuildMenu();
  void SetTabOrder();
  // Places the target-format radio buttons in their row, by their texts' widths.
  void LayoutFormatRadios();
  // The target-format radio buttons, left to right.
  void BuildList();
  void BuildTagPanel();
  void BuildSettingsPanel();
  void LayoutPanels(int bottomHeight, int tagHeight, bool divider);
  TImageHot* MakeHotImage(QWidget* parent, int x, int y, const char* rest, const char* hover);
  QTreeWidgetItem* NewItem(const TListItem& item, int imageIndex);
  // AddFiles over found files, each with the folder it was added from.
  // False when the user stopped it (Escape) and nothing was added.
  bool AddFound(const std::vector<TFoundFile>& files, bool skipListed);
  // Runs `work` on a thread of its own while this one paints, shows `progress`
  // over the list after a moment and takes only Escape, which sets `stop`.
  // An error of `work` is thrown here.
  void RunOffThread(const std::function<void()>& work, const std::function<std::string()>& progress,
                    std::atomic<bool>& stop);
  // Holds `item` in `it` and shows its caption and time.
  void ShowItem(QTreeWidgetItem* it, const TListItem& item);
  void FocusChanged(QWidget* old, QWidget* now);
  std::vector<int> SelectedIndexes() const;
  // Fills the tag panel from the selected items.
  void FillTagPanel();
  void ShowTagPanel(const TTagPanelValues& values);
  TTagPanelValues TagPanelValues() const;
  void AddShellMenuKeys(const std::string& ext);
  void ShowSliderHint();

  int TagMark = 0;
  bool BatchRunning = false;  // a batch of the convert button runs
  QWidget* Converting = nullptr;  // its window, while it runs
  // Launches taken while it runs, done in order when it has ended; the user is told once.
  std::vector<std::pair<char, std::vector<std::string>>> HeldLaunches;
  void TakeHeldLaunches();
  int OptionMark = 0;
  // Selection changes that do not refill the tag panel one by one (items being
  // removed, the select commands); the panel is filled once afterwards.
  int QuietSelection = 0;
  std::string ReportedSaveFailure;  // the save failure reported last; empty after a save
  // Tag panel: what it was filled with, and whether Clear emptied it since.
  TTagPanelValues Shown;
  bool PanelCleared = false;
  // The items the last Apply changed, by index, as they were before it.
  std::vector<std::pair<int, TListItem>> LastApply;
  // The output folder as stored and as EditDir shows it (a name that is no
  // UTF-8 shows U+FFFD where its bytes stand).
  std::string ShownOutputFolder;
  QString ShownOutputFolderText;
  static constexpr size_t kMaxOutputFolderBytes = 255;
};

// "Can not locate the CD drive." and what was looked for.
std::string CDDriveNotFound(const std::string& drive);
