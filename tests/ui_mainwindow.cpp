// SPDX-License-Identifier: GPL-3.0-or-later
// The main window driven offscreen: the file list, the tag panel, the settings
// panel, the fold-out panels and the sounds.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <gtest/gtest.h>

#include "app/Launch.h"
#include "app/common.h"
#include "audio/Bass.h"
#include "audio/BASSCD.h"
#include "tests/TestSupport.h"
#include "tests/UiTestSupport.h"
#include "tests/test_cd_images.h"
#include "ui/HotLabel.h"
#include "ui/UISound.h"
#include "cd/CDTracks.h"
#include "ui/ShellMenu.h"
#include "ui/UnitAbout.h"
#include "ui/UnitMain.h"
#include "ui/GuiPlatform.h"

namespace {

class MainWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SetSoundObserver([this](const std::string& name) { Sounds.push_back(name); });
  }
  void TearDown() override {
    SetSoundObserver(nullptr);
    BASS_Free();  // the sounds opened the shared output
  }

  // A window over a settings file written beforehand (when `prepare` is given).
  std::unique_ptr<TFormMain> Open() {
    auto form = std::make_unique<TFormMain>();
    Sounds.clear();
    return form;
  }
  std::string Wav(const std::string& name, double seconds = 1.5) {
    std::string path = home / name;
    MakeTone(path, seconds, "-c:a pcm_s16le");
    return path;
  }

  TTempHome home;
  TPlatformScope platform;
  std::vector<std::string> Sounds;
};

void Key(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

std::vector<std::string> Captions(const TFormMain& f) {
  std::vector<std::string> out;
  for (int i = 0; i < f.ItemCount(); ++i) out.push_back(f.ListItem(i).Title);
  return out;
}

// A CD-track item of 3 minutes 20 seconds, as the CD listing makes it.
TListItem CDTrack(int track, int drive) { return CDTrackItem(drive, track, 200LL * kCDBytesPerSecond); }

}  // namespace

TEST_F(MainWindowTest, AddFilesMakesItemsAndSkipsDuplicatesAndForeignNames) {
  std::string a = Wav("song.wav", 2.0), upper = Wav("Song.wav");
  WriteFileText(home / "notes.txt", "text");
  WriteFileText(home / "broken.mp3", "not audio at all");
  auto form = Open();

  form->AddFiles({a, a, home / "notes.txt", home / "broken.mp3"}, true);
  form->AddFiles({a, upper}, true);
  ASSERT_EQ(form->ItemCount(), 3);

  TListItem item = form->ListItem(0);
  EXPECT_EQ(item.Title, "song");
  const std::string expected[10] = {"00:02", a, "", "", "", "12", "", "0", "44100", "-1"};
  for (int c = 0; c < 10; ++c) EXPECT_EQ(item.Column(c), expected[c]) << "column " << c;
  EXPECT_EQ(form->ImageIndex(0), siWAV);

  // A file that cannot be read still comes in, named after itself.
  item = form->ListItem(1);
  EXPECT_EQ(item.Title, "broken");
  EXPECT_EQ(item.Column(0), "00:00");
  EXPECT_EQ(item.Column(5), "12");
  EXPECT_EQ(form->ImageIndex(1), siMP3);
  // Names that differ in letter case are different files.
  EXPECT_EQ(form->ListItem(2).Column(1), upper);
  EXPECT_TRUE(form->IsListed(a));
  EXPECT_FALSE(form->IsListed(home / "SONG.wav"));

  // Without the skip flag every name comes in.
  form->AddFiles({a}, false);
  EXPECT_EQ(form->ItemCount(), 4);
}

TEST_F(MainWindowTest, PlaylistKeepsExistingAudioEntriesInOrder) {
  MakeTone(home / "b.mp3", 0.5, "-c:a libmp3lame");
  MakeTone(home / "a.mp3", 0.5, "-c:a libmp3lame");
  WriteFileText(home / "cover.jpg", "x");
  ::Run("mkdir -p " + Quote(home / "sub"));
  // Relative entries mean the playlist's folder; a CR LF file works like an LF one.
  WriteFileText(home / "sub/list.m3u",
                "#EXTM3U\r\n#EXTINF:10,Someone - B\r\n../b.mp3\r\n\r\n" + home / "missing.mp3" + "\r\n" +
                    home / "cover.jpg" + "\r\n" + home / "a.mp3\r\n../b.mp3\r\n");
  auto form = Open();

  // The first filter takes the playlist by its name: not an audio file, nothing added.
  form->AddChosenFiles({home / "sub/list.m3u"}, 1);
  EXPECT_EQ(form->ItemCount(), 0);
  EXPECT_EQ(GetShortText(Settings().OpenFolder), home / "sub/");

  form->AddChosenFiles({home / "sub/list.m3u"}, 2);
  EXPECT_EQ(Captions(*form), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(form->ListItem(0).Column(1), home / "sub/../b.mp3");
  EXPECT_EQ(form->ListItem(1).Column(1), home / "a.mp3");
  EXPECT_EQ(platform.Recorder.Messages, std::vector<std::string>{MissingEntriesNote({home / "missing.mp3"})});
  platform.Recorder.Messages.clear();

  // An unreadable playlist stops the choice: later playlists are not read.
  WriteFileText(home / "other.m3u", home / "a.mp3\n");
  form->AddChosenFiles({home / "gone.m3u", home / "other.m3u"}, 2);
  ASSERT_EQ(platform.Recorder.Errors.size(), 1u);
  EXPECT_NE(platform.Recorder.Errors[0].find("gone.m3u"), std::string::npos);
  EXPECT_EQ(form->ItemCount(), 2);
  EXPECT_TRUE(platform.Recorder.Messages.empty());
}

TEST_F(MainWindowTest, RemoveAndClearAskFirst) {
  std::string a = Wav("a.wav", 0.2), b = Wav("b.wav", 0.2), c = Wav("c.wav", 0.2);
  auto form = Open();
  auto& questions = platform.Recorder.Questions;

  form->ImageRMVClick();  // empty list: no question
  EXPECT_TRUE(questions.empty());

  form->AddFiles({a, b, c}, true);
  form->ImageRMVClick();  // none selected: asked, nothing removed
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], "Remove selected item(s) from the list. Are you sure?");
  EXPECT_EQ(form->ItemCount(), 3);

  form->SetSelected(0, true);
  form->SetSelected(2, true);
  platform.Recorder.Answer = false;
  Key(form->LVFiles, Qt::Key_Delete);
  EXPECT_EQ(form->ItemCount(), 3);
  platform.Recorder.Answer = true;
  Key(form->LVFiles, Qt::Key_Delete);
  EXPECT_EQ(Captions(*form), (std::vector<std::string>{"b"}));
  EXPECT_EQ(questions.size(), 3u);
  // The click sounds also on the empty list, before anything is looked at.
  EXPECT_EQ(std::count(Sounds.begin(), Sounds.end(), "WAVBTN"), 4);

  form->Clear1Click();
  EXPECT_EQ(questions.back(), "Clear all items in the list. Are you sure?");
  EXPECT_EQ(form->ItemCount(), 0);
  form->Clear1Click();  // asked even when empty
  EXPECT_EQ(questions.size(), 5u);
}

TEST_F(MainWindowTest, SelectCommands) {
  auto form = Open();
  for (int t = 0; t < 4; ++t) form->AppendItem(CDTrack(t, 0), siCDTrack);
  auto selected = [&] {
    std::string s;
    for (int i = 0; i < form->ItemCount(); ++i) s += form->IsSelected(i) ? '1' : '0';
    return s;
  };
  form->SetSelected(1, true);
  form->SelectInvert1Click();
  EXPECT_EQ(selected(), "1011");
  form->DeSelectAll1Click();
  EXPECT_EQ(selected(), "0000");
  form->SelectAll1Click();
  EXPECT_EQ(selected(), "1111");
}

TEST_F(MainWindowTest, InfoTipOfFileAndCDTrack) {
  std::string a = Wav("tone.wav", 0.5);
  auto form = Open();
  form->AddFiles({a}, true);
  form->AppendItem(CDTrack(4, 1), siCDTrack);
  EXPECT_EQ(form->InfoTipText(0),
            "tone\r\nAlbum: Empty\r\nArtist: Empty\r\nGenre: Other\r\nYear: Empty\r\nBitRate: 0\r\n"
            "SampleRate: 44100\r\nComment: Empty");
  EXPECT_EQ(form->InfoTipText(1),
            "Track 05\r\nAlbum: Empty\r\nArtist: Empty\r\nGenre: Empty\r\nYear: Empty\r\nBitRate: 0\r\n"
            "SampleRate: 44100\r\nComment: Empty");

  // Blanks and control characters around a value do not count; NULs never show.
  TListItem item = form->ListItem(1);
  item.Title = std::string("Tr\0ack", 6);
  item.Album = " \t ";
  item.Artist = "\x01 Band \n";
  form->SetListItem(1, item);
  std::string tip = form->InfoTipText(1);
  EXPECT_EQ(tip.substr(0, tip.find("\r\n")), "Track");
  EXPECT_NE(tip.find("Album: Empty\r\nArtist: Band\r\n"), std::string::npos);
}

TEST_F(MainWindowTest, TagPanelFillsAppliesToTheSelectedItemAndClears) {
  auto form = Open();
  for (int t = 0; t < 3; ++t) form->AppendItem(CDTrack(t, 0), siCDTrack);
  TListItem item = form->ListItem(1);
  item.Album = "Album";
  item.SetGenre(84);
  item.Year = "1999";
  form->SetListItem(1, item);

  form->SetSelected(1, true);  // the selection fills the panel
  EXPECT_EQ(form->EditSongname->text(), "Track 02");
  EXPECT_EQ(form->EditAlbum->text(), "Album");
  EXPECT_EQ(form->ComboGenre->currentText(), "Fast Fusion");
  EXPECT_EQ(form->ComboYear->currentText(), "1999");
  EXPECT_EQ(form->ComboGenre->count(), 116);
  // 1900 up to this year.
  EXPECT_EQ(form->ComboYear->itemText(form->ComboYear->count() - 1).toInt(), QDate::currentDate().year());

  form->SetSelected(1, false);
  form->SetSelected(0, true);
  form->EditSongname->setText("  ");
  form->EditArtist->setText("Artist");
  form->ComboGenre->setCurrentIndex(85);  // "Bebob"
  form->ComboYear->setEditText("mid-80s");
  form->BtnApplyClick();
  TListItem first = form->ListItem(0);
  EXPECT_EQ(first.Title, "  ");  // not trimmed
  EXPECT_EQ(first.Column(3), "Artist");
  EXPECT_EQ(first.Column(5), "85");
  EXPECT_EQ(first.Column(6), "mid-80s");
  EXPECT_EQ(first.Column(1), "0");
  EXPECT_EQ(first.Column(9), "0");
  EXPECT_EQ(form->ListItem(1).Title, "Track 02");
  EXPECT_EQ(form->ListItem(2).Title, "Track 03");
  EXPECT_EQ(form->LVFiles->topLevelItem(0)->text(0), "  ");

  form->BtnClearClick();
  form->BtnApplyClick();
  first = form->ListItem(0);
  EXPECT_EQ(first.Title, "No Title");
  for (int c : {2, 3, 4, 6}) EXPECT_EQ(first.Column(c), "") << c;
  EXPECT_EQ(first.Column(5), "-1");

  // A genre without an entry shows none, and an Apply that does not pick one keeps it.
  item = form->ListItem(2);
  item.SetGenre(130);
  form->SetListItem(2, item);
  form->DeSelectAll1Click();
  form->SetSelected(2, true);
  EXPECT_EQ(form->ComboGenre->currentIndex(), -1);
  form->BtnApplyClick();
  EXPECT_EQ(form->ListItem(2).Column(5), "130");

  // Deselecting an item leaves the panel to the one still selected.
  form->SetSelected(1, true);
  form->SetSelected(2, false);
  EXPECT_EQ(form->EditSongname->text(), "Track 02");

  // Apply without a selection changes nothing but still clicks.
  form->DeSelectAll1Click();
  Sounds.clear();
  form->EditSongname->setText("Changed");
  form->BtnApplyClick();
  EXPECT_EQ(Sounds, std::vector<std::string>{"WAVBTN"});
  for (int i = 0; i < 3; ++i) EXPECT_NE(form->ListItem(i).Title, "Changed");
}

// Texts that become settings: a stored folder that is no UTF-8 keeps its bytes
// until the user edits it; a typed folder longer than the field is refused.
TEST_F(MainWindowTest, OutputFolderTextKeepsItsBytesAndIsNeverCut) {
  LoadSettings();
  const std::string latin1 = home / "Bj\xf6rk";
  SetShortText(Settings().OutputFolder, latin1);
  WriteSettingsFile();
  {
    auto form = Open();
    form->PanelOptionExit();
  }
  LoadSettings();
  EXPECT_EQ(GetShortText(Settings().OutputFolder), latin1);

  auto form = Open();
  const QString tooLong = QString::fromStdString(home / std::string(300, 'x'));
  form->EditDir->setText(tooLong);
  form->PanelOptionExit();
  EXPECT_EQ(platform.Recorder.Messages.back().rfind("The output folder is longer than 255 bytes", 0), 0u);
  LoadSettings();
  EXPECT_EQ(GetShortText(Settings().OutputFolder), latin1);
  form->EditDir->setText(QString::fromStdString(home / "typed"));
  form->PanelOptionExit();
  LoadSettings();
  EXPECT_EQ(GetShortText(Settings().OutputFolder), home / "typed");
}

TEST_F(MainWindowTest, SettingsPanelRoundTrip) {
  LoadSettings();
  Settings().QualityLevel = 0;
  Settings().TargetFormat = 7;
  Settings().QualityMode = 1;
  Settings().OutputMode = 0;
  SetShortText(Settings().OutputFolder, home / "out");
  Settings().MouseSound = 0;
  Settings().MakePlaylist = 1;
  WriteSettingsFile();

  auto form = Open();
  EXPECT_EQ(form->SliderRate->value(), 1);
  EXPECT_EQ(Settings().QualityLevel, 1);
  EXPECT_TRUE(form->SliderRate->toolTip().startsWith("BitRate: Around   8 kbps\n"));
  EXPECT_TRUE(form->RadioWAV->isChecked());
  EXPECT_EQ(form->RGQualityItems->checkedId(), 1);
  EXPECT_EQ(form->RGFileItems->checkedId(), 0);
  EXPECT_EQ(form->EditDir->text().toStdString(), home / "out");
  EXPECT_FALSE(form->CBMouseSound->isChecked());
  EXPECT_TRUE(form->CBM3U->isChecked());

  form->SliderRate->setValue(10);
  EXPECT_EQ(Settings().QualityLevel, 10);
  EXPECT_TRUE(form->SliderRate->toolTip().startsWith("BitRate: Around 112 kbps\n"));
  form->CBCDDB->setChecked(false);
  form->PanelOptionExit();

  LoadSettings();  // what the file holds now
  EXPECT_EQ(Settings().TargetFormat, 0);
  EXPECT_EQ(Settings().QualityLevel, 10);
  EXPECT_EQ(Settings().CDDBAccess, 0);
  EXPECT_EQ(GetShortText(Settings().OutputFolder), home / "out");
}

// A later start while a batch runs neither shows this window over the
// conversion window nor lets a second Convert start a batch inside the first
// (which then waited on each other): what the start brings is added when the
// batch has ended, the user told once, and the batch runs to its end.
TEST_F(MainWindowTest, ALaunchDuringABatchWaitsForItsEnd) {
  ::alarm(300);  // a batch waiting on itself would hang: end that as a failure
  LoadSettings();
  Settings().OutputMode = 1;  // beside the sources
  Settings().MakePlaylist = 0;
  WriteSettingsFile();
  std::vector<std::string> sources;
  for (int i = 0; i < 40; ++i) sources.push_back(Wav("s" + std::to_string(i) + ".wav", 0.3));
  const std::string late = Wav("late.wav", 0.2);
  auto form = Open();
  form->AddFiles(sources, true);
  form->show();
  struct TUser : TRecordingPlatform {
    std::function<void()> Once;
    void ProcessMessages() override {
      ++Processed;
      if (auto call = std::move(Once)) call();
    }
  } user;
  bool shownDuring = true;
  int listedDuring = -1;
  user.Once = [&] {
    EXPECT_EQ(form->TakeLaunch('a', {late}), 0);
    EXPECT_EQ(form->TakeLaunch('w', {}), 0);
    shownDuring = form->isVisible();
    form->BtnConvertClick();  // refused at once
    listedDuring = form->ItemCount();
  };
  SetPlatform(&user);
  form->BtnConvertClick();
  SetPlatform(&platform.Recorder);
  ::alarm(0);
  EXPECT_FALSE(shownDuring);
  EXPECT_EQ(listedDuring, 40);
  ASSERT_EQ(user.Messages.size(), 2u) << ::testing::PrintToString(user.Messages);
  EXPECT_EQ(user.Messages[0].rfind("Conversion Completed.", 0), 0u) << user.Messages[0];
  EXPECT_NE(user.Messages[1].find("added to the list now"), std::string::npos);
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(EntryExists(home / ("s" + std::to_string(i) + "1.wav"))) << i;
  ASSERT_EQ(form->ItemCount(), 41);
  EXPECT_EQ(form->ListItem(40).FileName, late);
  EXPECT_TRUE(form->isVisible());
}

TEST_F(MainWindowTest, SliderPressChoosesSetQuality) {
  auto form = Open();
  form->RGQualityItems->button(0)->setChecked(true);
  form->SliderRate->setValue(3);  // keyboard and code leave the choice alone
  EXPECT_EQ(form->RGQualityItems->checkedId(), 0);
  QPointF p(5, 5);
  QMouseEvent press(QEvent::MouseButtonPress, p, form->SliderRate->mapToGlobal(p), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form->SliderRate, &press);
  EXPECT_EQ(form->RGQualityItems->checkedId(), 1);
}

TEST_F(MainWindowTest, FoldOutPanelsAndTheirSounds) {
  auto form = Open();
  struct { int bottom, tag, option; bool divider, tagsOpen, settingsOpen; } states[3] = {
      {37, 17, 18, true, false, false}, {188, 170, 18, false, true, false}, {188, 17, 169, true, false, true}};
  auto check = [&](int s) {
    EXPECT_EQ(form->PanelBottom->height(), states[s].bottom) << s;
    EXPECT_EQ(form->PanelTag->height(), states[s].tag) << s;
    EXPECT_EQ(form->PanelOption->height(), states[s].option) << s;
    EXPECT_EQ(form->BevelDiv->isVisibleTo(form.get()), states[s].divider) << s;
    EXPECT_EQ(form->TagsExpanded(), states[s].tagsOpen) << s;
    EXPECT_EQ(form->SettingsExpanded(), states[s].settingsOpen) << s;
    EXPECT_EQ(form->LVFiles->height(), 415 - 46 - states[s].bottom) << s;
  };
  check(0);
  form->Options1Click();
  check(2);
  Click(form->LabelTag);  // settings open: one click swaps to the tags
  check(1);
  EXPECT_EQ(Sounds, (std::vector<std::string>{"WAVBAR", "WAVBAR"}));
  Click(form->LabelTag);
  check(0);

  // A double click opens the tag panel only with a selection, and never closes it.
  form->AppendItem(CDTrack(0, 0), siCDTrack);
  form->LVFilesDblClick();
  check(0);
  form->SetSelected(0, true);
  form->LVFilesDblClick();
  check(1);
  form->LVFilesDblClick();
  check(1);

  // Sounds follow the stored setting, not the check box.
  Sounds.clear();
  form->CBMouseSound->setChecked(false);
  form->RadioMP3->click();
  EXPECT_EQ(Sounds, std::vector<std::string>{"WAVRDO"});
  form->PanelOptionExit();
  form->RadioOGG->click();
  form->LabelOptionClick();
  form->BtnClearClick();
  EXPECT_EQ(Sounds, std::vector<std::string>{"WAVRDO"});
}

TEST_F(MainWindowTest, ConvertHintAndEmptyConvert) {
  auto form = Open();
  const int64_t before = FileSize(SettingsFileName());
  Settings().QualityLevel = 3;  // would reach the file if the empty convert saved
  form->BtnConvertClick();
  EXPECT_EQ(FileSize(SettingsFileName()), before);
  LoadSettings();
  EXPECT_EQ(Settings().QualityLevel, 10);
  EXPECT_EQ(form->ConvertHint(), "Nothing to convert!\nStart by clicking <Add File> or <Add CD> above.");
  form->AppendItem(CDTrack(0, 0), siCDTrack);
  EXPECT_EQ(form->ConvertHint(), "Click me to start conversion.");
}

TEST_F(MainWindowTest, JobListInAddMode) {
  std::string a = Wav("a.wav", 0.2);
  auto form = Open();

  EXPECT_FALSE(form->LoadJobList());  // no file: named
  EXPECT_EQ(platform.Recorder.Messages.back(),
            "File list is lost. Can not continue.\n" + JobListFileName() + ": No such file or directory");

  WriteFileText(JobListFileName(), "");
  EXPECT_TRUE(form->LoadJobList());
  EXPECT_EQ(platform.Recorder.Messages.back(), "Please choose a supported audio file first.");

  form->AppendItem(CDTrack(0, 0), siCDTrack);
  WriteFileText(JobListFileName(), "DestFormat=NA\n" + a + "\n" + a + "\n" + home / "x.txt\n");
  EXPECT_TRUE(form->LoadJobList());
  EXPECT_EQ(Captions(*form), (std::vector<std::string>{"a", "a"}));
  // Taken by this start: a later start finds no list of ours.
  EXPECT_FALSE(EntryExists(JobListFileName()));
}

// What a later start hands to the running window: files added to the list as
// they are, a drive that is not there named, the window alone only shown.
TEST_F(MainWindowTest, LaterStartsAreTakenByTheRunningWindow) {
  std::string a = Wav("a.wav", 0.2);
  auto form = Open();
  form->AppendItem(CDTrack(0, 0), siCDTrack);
  EXPECT_EQ(form->TakeLaunch('a', {a, a}), 0);
  EXPECT_EQ(form->ItemCount(), 3);
  EXPECT_EQ(form->TakeLaunch('w', {}), 0);
  EXPECT_EQ(form->ItemCount(), 3);
  EXPECT_EQ(form->TakeLaunch('r', {"Q:"}), 1);
  EXPECT_EQ(platform.Recorder.Messages.back(), "Can not locate the CD drive.\nLooked for: Q:");
  TLaunch launch, back;
  launch.Mode = 'a';
  launch.Args = {a, "", "/x/b.wav"};
  ASSERT_TRUE(DecodeLaunch(EncodeLaunch(launch), back));
  EXPECT_EQ(back.Mode, 'a');
  EXPECT_EQ(back.Args, launch.Args);
  for (const char* bad : {"", "x", "ab"}) EXPECT_FALSE(DecodeLaunch(bad, back)) << bad;
}

TEST_F(MainWindowTest, AboutBoxClosesOnBackgroundAndCloseLinkOnly) {
  auto form = Open();
  std::vector<QUrl> opened;
  SetDocumentOpener([&](const QUrl& u) { opened.push_back(u); });
  TFormAbout about(form.get(), QUrl("http://home.example/"), QUrl("http://home.example/support.html"));
  EXPECT_EQ(about.size(), QSize(333, 208));
  about.show();
  for (QLabel* text : about.Panel1->findChildren<QLabel*>())
    if (text->text() == "Wavemill 2003" || text->text() == "Version 2.1") Click(text);
  Click(about.LabelSupport);
  EXPECT_TRUE(about.isVisible());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString(), "http://home.example/support.html");
  Click(about.Panel1);
  EXPECT_FALSE(about.isVisible());
  about.show();
  Click(about.Label3);
  EXPECT_FALSE(about.isVisible());
  SetDocumentOpener(nullptr);
}

TEST_F(MainWindowTest, ShellMenuKeysOnlyUnderAnExistingDataFolderAndIdempotent) {
  // Without XDG_DATA_HOME the data folder is ~/.local/share.
  unsetenv("XDG_DATA_HOME");
  const std::string data = home / ".local/share";
  auto form = Open();  // its creation links the types: no data folder, nothing written
  EXPECT_FALSE(EntryExists(data));

  ::Run("mkdir -p " + Quote(data));
  const std::string folder = "/opt/my \"mill\" $HOME 100%/";
  for (const char* ext : {".wav", ".mp3", ".wma", ".ogg"}) AddShellMenuKeys(ext, folder);
  const std::string entry = data + "/applications/wavemill-build.desktop";
  const std::string menu = data + "/kio/servicemenus/wavemill-build.desktop";
  std::vector<uint8_t> first = ReadFileBytes(entry), firstMenu = ReadFileBytes(menu);
  std::string text(first.begin(), first.end());
  for (const char* type : {"audio/x-wav", "audio/mpeg", "audio/x-ms-wma", "audio/ogg"})
    EXPECT_NE(text.find(type), std::string::npos) << type;
  // Quoted for the Exec key: \" \$ inside quotes, backslashes doubled, % as %%.
  EXPECT_NE(text.find("Exec=\"/opt/my \\\\\"mill\\\\\" \\\\$HOME 100%%/wavemill-shell\" c MP3 %F"),
            std::string::npos)
      << text;
  EXPECT_EQ(QFileInfo(QString::fromStdString(menu)).isExecutable(), true);

  for (const char* ext : {".wav", ".mp3", ".wma", ".ogg"}) AddShellMenuKeys(ext, folder);
  EXPECT_EQ(ReadFileBytes(entry), first);
  EXPECT_EQ(ReadFileBytes(menu), firstMenu);

  // A place that cannot be written is reported with the platform's text.
  ::Run("rm -rf " + Quote(data + "/kio") + " && touch " + Quote(data + "/kio"));
  try {
    AddShellMenuKeys(".wav", "/elsewhere/");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error creating system registry entry");
  }
}

TEST_F(MainWindowTest, CDTracksOfADiscImageBecomeItems) {
  TDiscImage disc = MakeDiscImage(home.Path(), "disc", {{true, 150}, {false, 100}, {true, 75}});
  setenv("WAVEMILL_CD_IMAGES", disc.Cue.c_str(), 1);
  int drive = FindCDDrive(disc.Cue);
  auto form = Open();
  Settings().CDDBAccess = 0;
  ASSERT_GE(drive, 0);
  form->ListDriveTracks(drive);
  form->ListDriveTracks(drive);  // listed tracks are not added twice
  unsetenv("WAVEMILL_CD_IMAGES");
  ASSERT_EQ(form->ItemCount(), 2);
  EXPECT_EQ(Captions(*form), (std::vector<std::string>{"Track 01", "Track 03"}));
  EXPECT_EQ(form->ImageIndex(0), siCDTrack);
  EXPECT_EQ(form->ListItem(1).Column(1), "2");
  EXPECT_EQ(form->ListItem(1).Column(9), std::to_string(drive));
  EXPECT_NE(form->InfoTipText(1).find("Genre: Empty\r\n"), std::string::npos);
  EXPECT_TRUE(platform.Recorder.Errors.empty());
}

TEST_F(MainWindowTest, FocusLeavingTheSettingsPanelSaves) {
  auto form = Open();
  form->activateWindow();
  QApplication::setActiveWindow(form.get());
  form->ExpandSettings();
  form->EditDir->setFocus();
  form->EditDir->setText(QString::fromStdString(home / "chosen"));
  form->CBM3U->setFocus();  // inside the panel: nothing saved yet
  LoadSettings();  // what the file holds
  EXPECT_NE(GetShortText(Settings().OutputFolder), home / "chosen");
  form->LVFiles->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), form->LVFiles);
  LoadSettings();
  EXPECT_EQ(GetShortText(Settings().OutputFolder), home / "chosen");
}

TEST_F(MainWindowTest, AddFilesDialogChoiceAndItsFilter) {
  std::string a = Wav("a.wav", 0.2);
  WriteFileText(home / "list.m3u", "a.wav\n");
  auto form = Open();
  const QStringList filters = form->OpenDlg->nameFilters();
  ASSERT_EQ(filters.size(), 10);  // the six of the first version, then FLAC, Opus, M4A, AIFF

  EXPECT_TRUE(filters[1].startsWith("Playlist Files (*.m3u)"));  // Qt folds the double blank
  EXPECT_EQ(form->OpenDlg->windowTitle(), "Choose files to convert");

  // Answers the dialog once it runs: picks `file` under filter `filter` (from 0).
  auto choose = [&](const std::string& file, int filter) {
    QTimer::singleShot(0, [&, file, filter] {
      auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      dlg->selectNameFilter(filters[filter]);
      dlg->selectFile(QString::fromStdString(file));
      QMetaObject::invokeMethod(dlg, "accept");
    });
    form->ImageAddClick();
  };
  choose(home / "list.m3u", 1);  // the playlist filter reads the choice as playlists
  EXPECT_EQ(Captions(*form), std::vector<std::string>{"a"});
  EXPECT_EQ(GetShortText(Settings().OpenFolder), home.Path() + "/");
  choose(a, 0);  // listed already
  EXPECT_EQ(form->ItemCount(), 1);
  EXPECT_EQ(std::count(Sounds.begin(), Sounds.end(), "WAVBTN"), 2);
}
