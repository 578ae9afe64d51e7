// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/UnitMain.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "app/ExtraSettings.h"
#include "app/Platform.h"
#include "app/common.h"
#include "convert/UnitConvert.h"
#include "ui/Accessible.h"
#include "ui/GuiPlatform.h"
#include "ui/HotLabel.h"
#include "ui/ImageHot.h"
#include "cd/UnitCDDBEmail.h"
#include "cd/UnitCDDialog.h"
#include "cd/RipLog.h"
#include "cd/UnitReadOffset.h"
#include "ui/PanelPlayer.h"
#include "ui/ShellMenu.h"
#include "ui/UISound.h"
#include "ui/UnitAbout.h"

namespace {

// The add-files dialog's filter as one string, description|patterns pairs: every
// kind at once, the playlists, then each kind.
std::string OpenDlgFilter() {
  // One pass over the kinds gathers three strings: the patterns shown for all kinds, the patterns
  // matched for all kinds, and one description|patterns pair per kind. With two kinds of "*.a" and
  // "*.b" the result starts "Audio Files (*.a;*.b)|*.a;*.b", followed by the playlist pair and
  // then the two kinds' own pairs.
  std::string shown, patterns, each;
  for (const TSourceKindInfo& k : kSourceKinds) {
    shown += (shown.empty() ? "" : ";") + std::string(k.DialogShown);
    for (const TSourceExtension& e : k.Extensions)
      if (e.Extension) patterns += (patterns.empty() ? "*" : ";*") + std::string(e.Extension);
    each += "|" + std::string(k.DialogName) + " (" + k.DialogShown + ")|" + k.DialogPatterns;
  }
  const std::string playlists = "*" + std::string(kPlaylistExtension.Extension);
  return "Audio Files (" + shown + ")|" + patterns + "|Playlist Files  (" + playlists + ")|" + playlists + each;
}
// The place of the playlist pair in OpenDlgFilter's string, counted from 1 as ImageAddClick counts
// it. AddChosenFiles reads the chosen files as playlists on this number, so it must change
// together with the order of the pairs.
constexpr int kPlaylistFilter = 2;

// wavemill.conf: the main window's frame position, "x,y", as it closed.
const char* const kWindowPositionKey = "window/position";

const char* const kProductSite = "http://www.wavemill.example/";
const char* const kMakerSite = "http://www.millhouse-audio.example/";

// The tag panel's own genre names: their positions are the genre indices the
// items store. Two of them are spelt unlike the shared genre table.
const char* const kGenreList[116] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta",
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka",
    "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk/Rock", "National Folk", "Swing",
    "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock",
    "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata",
    "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore"};

// Item data: the item's record, shared so that reading it copies nothing, and
// its image index. The record keeps the bytes as they are (file names need not
// be valid UTF-8); only the caption and column 0 are shown.
enum TItemRole { kRecordRole = Qt::UserRole, kImageRole };
using TItemRecord = std::shared_ptr<const TListItem>;

const QColor kListText(49, 49, 49);
const QColor kHeaderColour(157, 175, 236);
const QColor kHeaderHot(0, 88, 176);
const QColor kBodyColour(247, 247, 239);
const QColor kNoticeHot(255, 128, 0);

constexpr int kHeaderHeight = 17;
constexpr int kBedWidth = 346;
constexpr int kBedHeight = 415;
constexpr int kBtnPanelHeight = 46;
constexpr int kExposeWaitMs = 3000;  // a window shown but never mapped is given up on

// Q decodes UTF-8 for text on the screen, which loses bytes that are no valid UTF-8. B and the
// QByteArray form of S copy bytes unchanged, so paths are compared and handed to QFile through
// those.
QString Q(const std::string& s) { return QString::fromStdString(s); }
QByteArray B(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }
std::string S(const QByteArray& b) { return std::string(b.constData(), size_t(b.size())); }
std::string S(const QString& s) { return s.toStdString(); }

// A child widget paints no background of its own by default; without the auto-fill the palette
// colour would have no effect.
void Fill(QWidget* w, const QColor& c) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  w->setPalette(p);
}

QLabel* MakeLabel(QWidget* parent, const char* text, int x, int y) {
  auto* l = new QLabel(text, parent);
  l->move(x, y);
  FitLabelToText(l);
  return l;
}

// Qt reads a filter's patterns from its last parentheses, space-separated;
// with the details hidden the user sees the description as written.
QStringList DialogFilters(const std::string& vcl) {
  // The parts go in pairs, and a description without patterns after it is dropped. "Some
  // (*.a;*.b)|*.a;*.b" becomes "Some (*.a;*.b) (*.a *.A *.b *.B)": each pattern also in upper
  // case, for file systems that tell the cases apart.
  QStringList parts = Q(vcl).split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts)) patterns << p << p.toUpper();
    filters << parts[i] + " (" + patterns.join(' ') + ")";
  }
  return filters;
}

std::string TipValue(const std::string& text) {
  std::string v = TrimText(text);
  return v.empty() ? "Empty" : v;
}

// Gives a null pointer for a row without a record. IsListed and AddFound use the result unchecked,
// which holds because the rows are made by NewItem, and NewItem stores a record through ShowItem.
TItemRecord RecordOf(const QTreeWidgetItem* it) { return it->data(0, kRecordRole).value<TItemRecord>(); }

// Tab enters a set of radio buttons at the checked one, as a click leaves it;
// the others take the focus by click or arrow key only, so that Tab and Space
// never change the choice.
void KeepTabOnChecked(const QList<QAbstractButton*>& buttons) {
  // The lambda keeps its own copy of the list, as it outlives this call. Changing the choice fires
  // toggled twice, for the button left and the one chosen, and each time all policies are set
  // anew, so the last call leaves them right. Checks made by code, as in ShowSettings, count too.
  auto update = [buttons] {
    for (QAbstractButton* b : buttons) b->setFocusPolicy(b->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
  };
  for (QAbstractButton* b : buttons) QObject::connect(b, &QAbstractButton::toggled, b, update);
  update();
}

}  // namespace

// Lets a QVariant carry the record under kRecordRole. The macro specialises a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(TItemRecord)

namespace {
// The kinds after "other" follow the two CD pictures.
int ListImageOf(TAudioKind kind) { return kind < akOther ? int(kind) : kind > akOther ? int(kind) + 1 : -1; }
}  // namespace

// The reverse of ListImageOf: the kind just after akOther has the index akOther + 2, and taking 1
// off gives the kind back. An index of -1, or one that belongs to no kind, gives an empty pixmap,
// and the row then has no icon.
QPixmap SmallImage(int index) {
  if (index == siCDTrack) return Picture("LISTCDTRACK");
  if (index == siCDDrive) return Picture("LISTCDDRIVE");
  const int kind = index < siCDTrack ? index : index - 1;  // as ListImageOf counts
  const TSourceKindInfo* k = index >= 0 && kind != akOther ? SourceKindOf(TAudioKind(kind)) : nullptr;
  return k ? Picture(k->Picture) : QPixmap();
}

// ---- Creation -------------------------------------------------------------------

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent) {
  UseProgramPalette();
  UseProgramPalette(this);
  setWindowTitle(kAppTitle);
  setWindowIcon(QIcon(Picture("WAVEMILL")));
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  QFont font = this->font();
  font.setPixelSize(11);
  setFont(font);

  auto* client = new QWidget(this);
  client->setFixedSize(360, 535);
  setCentralWidget(client);
  BuildFrame(client);
  BuildList();
  BuildTagPanel();
  BuildSettingsPanel();
  BuildMenu();
  CollapsePanels();
  const std::vector<QRadioButton*> formats = FormatRadios();
  KeepTabOnChecked(QList<QAbstractButton*>(formats.begin(), formats.end()));
  KeepTabOnChecked(RGQualityItems->buttons());
  KeepTabOnChecked(RGFileItems->buttons());
  SetTabOrder();
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  // The desktop's own chooser where it has one (its places and recent files;
  // it records what is chosen among them), Qt's otherwise.
  OpenDlg = new QFileDialog(this, "Choose files to convert");
  UseProgramPalette(OpenDlg);
  OpenDlg->setOption(QFileDialog::HideNameFilterDetails);
  OpenDlg->setFileMode(QFileDialog::ExistingFiles);
  OpenDlg->setNameFilters(DialogFilters(OpenDlgFilter()));
  OpenDlg->setSizeGripEnabled(true);

  connect(qApp, &QApplication::focusChanged, this, &TFormMain::FocusChanged);
  GuiPlatform().SetTitleWindow(this);
  setAcceptDrops(true);
  for (QWidget* w : findChildren<QWidget*>())
    if (w->acceptDrops() && w->window() == this) w->installEventFilter(this);

  RemoveStaleShellEntries(ProgramFolder());
  for (const TSourceExtension& type : ShellMenuTypes()) {
    try {
      AddShellMenuKeys(type.Extension);
    } catch (const std::exception& e) {
      // Reported; the window still needs the rest of its creation to work.
      Platform().ShowError(e.what());
      break;
    }
  }
  BASS_Init(-1, 44100, 0, nullptr);  // the player's output; silence when there is none
  try {
    LoadSettings();
  } catch (const std::exception& e) {
    Platform().ShowError(e.what());
    // The same failure again when the focus leaves the settings panel is no news.
    ReportedSaveFailure = e.what();
  }
  // Where the window stood when it last closed, else centred; inside the
  // screen either way.
  if (const QScreen* s = screen()) FitInto(s->availableGeometry());
  adjustSize();
  const QStringList stored = Q(ReadExtraSetting(kWindowPositionKey)).split(',');
  bool xRead = false, yRead = false;
  QPoint place = stored.size() == 2 ? QPoint(stored[0].toInt(&xRead), stored[1].toInt(&yRead)) : QPoint();
  if (!xRead || !yRead) place = CentredOnScreen(this);
  PlaceWindow(this, place);
  show();
  if (const QScreen* s = screen()) FitInto(s->availableGeometry());  // with the frame's own size
  PlaceWindow(this, place);  // again with the frame's own size, known once shown
  ShowSettings();
}

TFormMain::~TFormMain() {
  // The base destructors hide the window and delete the list: no focus or
  // selection report may reach this half-destroyed window.
  disconnect(qApp, nullptr, this, nullptr);
  // The list is deleted by the base class, after this class's members are gone, and the lambdas
  // connected in BuildList touch QuietSelection and LastApply.
  disconnect(LVFiles->selectionModel(), nullptr, this, nullptr);
  disconnect(LVFiles->model(), nullptr, this, nullptr);
}

// Supplies the program's folder. The "::" is needed: inside the class this member hides the free
// function of the same name.
void TFormMain::AddShellMenuKeys(const std::string& ext) { ::AddShellMenuKeys(ext, ProgramFolder()); }

// The resting picture fixes the place and size, and the hover picture is drawn in the same
// rectangle. The lambdas keep the two names as bare pointers, so callers must pass strings that
// live as long as the window, as literals do.
TImageHot* TFormMain::MakeHotImage(QWidget* parent, int x, int y, const char* rest, const char* hover) {
  auto* image = new TImageHot(parent);
  QPixmap p = Picture(rest);
  image->setPixmap(p);
  image->setGeometry(QRect(QPoint(x, y), p.deviceIndependentSize().toSize()));
  image->setCursor(Qt::PointingHandCursor);
  connect(image, &TImageHot::MouseEnter, this, [this, image, hover] {
    PlayHoverSound();
    SetHotImage(image, hover);
  });
  connect(image, &TImageHot::MouseLeave, this, [this, image, rest] { SetHotImage(image, rest); });
  return image;
}

void TFormMain::SetHotImage(TImageHot* image, const char* name) { image->setPixmap(Picture(name)); }

void TFormMain::BuildFrame(QWidget* client) {
  auto* background = new QLabel(client);  // CCBG
  background->setGeometry(0, 0, 360, 535);
  background->setPixmap(Picture("CCBG"));

  ImageAdd = MakeHotImage(client, 85, 73, "BTNADD", "BTNADDHOT");
  ImageAddCD = MakeHotImage(client, 156, 77, "BTNADDCD", "BTNADDCDHOT");
  ImageRMV = MakeHotImage(client, 225, 76, "BTNRMV", "BTNRMVHOT");
  ImagePlay = MakeHotImage(client, 296, 75, "BTNPLAY", "BTNPLAYHOT");
  // The pictures' captions, for a screen reader.
  ImageAdd->setAccessibleName("Add File");
  ImageAddCD->setAccessibleName("Add CD");
  ImageRMV->setAccessibleName("Remove");
  ImagePlay->setAccessibleName("Play");
  connect(ImageAdd, &TImageHot::Click, this, &TFormMain::ImageAddClick);
  connect(ImageRMV, &TImageHot::Click, this, &TFormMain::ImageRMVClick);
  connect(ImageAddCD, &TImageHot::Click, this, &TFormMain::ImageAddCDClick);

  PanelPlayer = new TPanelPlayer(this, client);
  connect(ImagePlay, &TImageHot::Click, PanelPlayer, &TPanelPlayer::ImagePlayClick);

  PanelBed = new QWidget(client);
  PanelBed->setGeometry(7, 95, kBedWidth, kBedHeight);
  Fill(PanelBed, Qt::white);

  PanelBtn = new QWidget(PanelBed);
  auto* btnPicture = new QLabel(PanelBtn);
  btnPicture->setGeometry(0, 0, kBedWidth, kBtnPanelHeight);
  btnPicture->setPixmap(Picture("PANELBTN"));
  QRadioButton** const radios[kTargetCount] = {&RadioWAV, &RadioMP3, &RadioWMA, &RadioOGG, &RadioFLAC, &RadioOPUS};
  for (const TTargetFormat& target : kTargetFormats) {
    QRadioButton* radio = *radios[target.Code] = new QRadioButton(target.Name, PanelBtn);
    radio->setCursor(Qt::PointingHandCursor);
    connect(radio, &QRadioButton::clicked, this, &TFormMain::RadioMP3Click);
  }
  RadioWAV->setChecked(true);

  BtnConvert = new TImageHot(PanelBtn);
  BtnConvert->setGeometry(250, 6, 88, 34);
  BtnConvert->setPixmap(Picture("BTNSTART"));
  BtnConvert->setAccessibleName("Convert");
  BtnConvert->setCursor(Qt::PointingHandCursor);
  // Reached by Tab, never focused by a click: a click must not end the settings panel's edit.
  BtnConvert->setFocusPolicy(Qt::TabFocus);
  connect(BtnConvert, &TImageHot::MouseEnter, this, [this] {
    BtnConvert->setToolTip(PlainTip(ConvertHint()));
    PlayHoverSound();
    SetHotImage(BtnConvert, "BTNHOT");
  });
  connect(BtnConvert, &TImageHot::MouseLeave, this, [this] { SetHotImage(BtnConvert, "BTNSTD"); });
  connect(BtnConvert, &TImageHot::Click, this, &TFormMain::BtnConvertClick);
  LayoutFormatRadios();

  PanelBottom = new QWidget(PanelBed);
  Fill(PanelBottom, Qt::white);

  auto header = [this](QWidget* panel, QWidget** top, QLabel** arrow, THotLabel** label, const char* text) {
    Fill(panel, kBodyColour);
    *top = new QWidget(panel);
    (*top)->setGeometry(0, 0, kBedWidth, kHeaderHeight);
    Fill(*top, kHeaderColour);
    *label = new THotLabel(text, Qt::white, kHeaderHot, *top);
    QFont bold = (*label)->font();
    bold.setBold(true);
    (*label)->setFont(bold);
    (*label)->setGeometry(0, 0, kBedWidth - 19, kHeaderHeight);
    (*label)->setFocusPolicy(Qt::TabFocus);
    *arrow = new QLabel(*top);
    (*arrow)->setGeometry(kBedWidth - 19, 0, 19, kHeaderHeight);
    (*arrow)->setAlignment(Qt::AlignCenter);
  };
  PanelTag = new QWidget(PanelBottom);
  header(PanelTag, &PanelTagTop, &ImageTag, &LabelTag, " Edit ID3 Tags");
  BevelDiv = new QFrame(PanelBottom);
  BevelDiv->setFrameShape(QFrame::HLine);
  BevelDiv->setFrameShadow(QFrame::Sunken);
  BevelDiv->setLineWidth(1);
  PanelOption = new QWidget(PanelBottom);
  header(PanelOption, &PanelOptionTop, &ImageOption, &LabelOption, " Modify Settings");
  SetAccessibleExpanded(LabelTag, false);
  SetAccessibleExpanded(LabelOption, false);
  connect(LabelTag, &THotLabel::Click, this, &TFormMain::LabelTagClick);
  connect(LabelOption, &THotLabel::Click, this, &TFormMain::LabelOptionClick);

  PanelCDDB = new QLabel(PanelBed);
  PanelCDDB->setGeometry(51, 27, 245, 124);
  PanelCDDB->setPixmap(Picture("RETRIEVE"));
  PanelCDDB->hide();
  PanelAdding = new QLabel(PanelBed);
  PanelAdding->setGeometry(51, 60, 245, 48);
  PanelAdding->setAlignment(Qt::AlignCenter);
  PanelAdding->setTextFormat(Qt::PlainText);
  PanelAdding->setFrameStyle(QFrame::Box | QFrame::Plain);
  PanelAdding->setStyleSheet("background: rgb(247, 247, 239); color: rgb(49, 49, 49);");
  PanelAdding->hide();

  auto* noticePicture = new QLabel(client);
  noticePicture->setPixmap(Picture("ICONNOTICE"));
  noticePicture->setGeometry(126, 512, 12, 12);
  LabelCopyright = new THotLabel("Made by Millhouse Audio", kListText, kNoticeHot, client);
  LabelCopyright->move(142, 511);
  FitLabelToText(LabelCopyright);
  connect(LabelCopyright, &THotLabel::Click, this, &TFormMain::LabelCopyrightClick);
}

void TFormMain::SetTabOrder() {
  // Top to bottom as the window reads: the player, the list, the format row,
  // convert, then each fold-out panel's header followed by its controls.
  QList<QWidget*> order = PanelPlayer->findChildren<QWidget*>();
  order << LVFiles;
  for (QRadioButton* radio : FormatRadios()) order << radio;
  order << BtnConvert << LabelTag << EditSongname << EditAlbum << EditArtist << EditComment << ComboGenre
        << ComboYear << BtnClear << BtnApply << LabelOption;
  for (QAbstractButton* b : RGQualityItems->buttons()) order << b;
  order << SliderRate;
  for (QAbstractButton* b : RGFileItems->buttons()) order << b;
  order << EditDir << CBM3U << CBCDDB << CBMouseSound;
  // Each call places one widget right after the one before it, so the pairs have to be made from
  // the front: A, B, C gives A-B and then B-C.
  QWidget* previous = nullptr;
  for (QWidget* w : order) {
    if (previous) setTabOrder(previous, w);
    previous = w;
  }
}

void TFormMain::LayoutFormatRadios() {
  // The buttons share the strip left of the convert picture, each as wide as
  // its text needs with a clear gap to the next. When one row cannot hold
  // them (more formats, wider faces), they stand in two or more rows of
  // aligned columns.
  constexpr int kLeft = 10, kGap = 8, kHeight = 17;
  // These come in the order of the target codes, and the rows are filled in that order from left
  // to right.
  const std::vector<QRadioButton*> radios = FormatRadios();
  const int count = int(radios.size());
  const int right = BtnConvert->x() - 4;
  int rows = 1, columns = count;
  std::vector<int> widths;
  // Tries one row, then two and so on, with the columns rounded up: 6 buttons stand as 6, 3, 2 and
  // at last 1 in a row. If each is 50 wide, one row needs 10 + 300 + 40 = 350 and passes the limit
  // of 246; two rows of three need 10 + 150 + 16 = 176 and fit. A single column is taken even when
  // too wide, which ends the loop.
  for (;; ++rows) {
    columns = (count + rows - 1) / rows;
    widths.assign(size_t(columns), 0);
    for (int i = 0; i < count; ++i)
      widths[size_t(i % columns)] = std::max(widths[size_t(i % columns)], radios[size_t(i)]->sizeHint().width());
    int total = kGap * (columns - 1);
    for (int w : widths) total += w;
    if (kLeft + total <= right || columns == 1) break;
  }
  int height = kHeight;
  for (QRadioButton* radio : radios) height = std::max(height, radio->sizeHint().height());
  // The strip's height is shared out among the rows. With two rows each gets 44 / 2 = 22 pixels,
  // and a button 17 high in the second one stands at 1 + 22 + 2 = 25.
  const int rowStep = (kBtnPanelHeight - 2) / rows;
  for (int i = 0; i < count; ++i) {
    const int row = i / columns, column = i % columns;
    int x = kLeft;
    for (int c = 0; c < column; ++c) x += widths[size_t(c)] + kGap;
    const int y = 1 + row * rowStep + (rowStep - height) / 2;
    radios[size_t(i)]->setGeometry(x, y, widths[size_t(column)], height);
  }
}

bool TFormMain::focusNextPrevChild(bool next) {
  // A chosen format hands the focus to PanelBtn, which is no stop of its own:
  // Tab goes on to convert, Shift+Tab back to the chosen format.
  if (focusWidget() == PanelBtn) {
    // Shift+Tab also ends up here when no format is checked.
    QWidget* to = BtnConvert;
    if (!next)
      for (QRadioButton* radio : FormatRadios())
        if (radio->isChecked()) to = radio;
    to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  return QMainWindow::focusNextPrevChild(next);
}

// The position in this list is the target's code: TargetFormatCode returns it, and ShowSettings
// uses the stored code as an index. A new format must be added at the place its code gives.
std::vector<QRadioButton*> TFormMain::FormatRadios() const {
  return {RadioWAV, RadioMP3, RadioWMA, RadioOGG, RadioFLAC, RadioOPUS};
}

void TFormMain::BuildMenu() {
  QMenuBar* bar = menuBar();
  // A null slot makes the entry without connecting it, for the Play command, whose receiver is the
  // player panel and not this window.
  auto item = [this](QMenu* menu, const char* text, void (TFormMain::*slot)(), const char* keys = nullptr) {
    QAction* a = menu->addAction(text);
    if (keys) a->setShortcut(QKeySequence(keys));
    if (slot) connect(a, &QAction::triggered, this, slot);
    return a;
  };
  QMenu* file = bar->addMenu("&File");
  item(file, "&Add Music Files...", &TFormMain::ImageAddClick);
  item(file, "Add &Folder...", &TFormMain::AddFolderClick);
  AddCDSoundTracks1 = item(file, "Add &CD Sound Tracks...", &TFormMain::ImageAddCDClick);
  file->addSeparator();
  item(file, "Settings...", &TFormMain::Options1Click);
  file->addSeparator();
  item(file, "E&xit", &TFormMain::Exit1Click);

  QMenu* edit = bar->addMenu("&Edit");
  item(edit, "Select &All", &TFormMain::SelectAll1Click, "Ctrl+Alt+A");
  item(edit, "&Unselect All", &TFormMain::DeSelectAll1Click, "Ctrl+Alt+U");
  edit->addSeparator();
  item(edit, "Select In&verse", &TFormMain::SelectInvert1Click, "Ctrl+Alt+V");
  edit->addSeparator();
  QAction* remove = item(edit, "Remove", &TFormMain::ImageRMVClick, "Ctrl+Del");
  // Ctrl+Del also deletes a word in a text box: the list's command is the list's alone.
  remove->setShortcutContext(Qt::WidgetShortcut);
  // A shortcut of widget context works while a widget that holds the action has the focus, so the
  // list must own the action as well as the menu.
  LVFiles->addAction(remove);
  item(edit, "&Clear", &TFormMain::Clear1Click, "Ctrl+Alt+C");
  edit->addSeparator();
  Play1 = item(edit, "&Play", nullptr, "Ctrl+Alt+P");
  connect(Play1, &QAction::triggered, PanelPlayer, &TPanelPlayer::ImagePlayClick);

  QMenu* help = bar->addMenu("&Help");
  item(help, "Help and &Tutorial...", &TFormMain::Contents1Click);
  help->addSeparator();
  item(help, "Check for Updates...", &TFormMain::HowtoUseHelp1Click);
  item(help, "Getting Support...", &TFormMain::GetSupportClick);
  help->addSeparator();
  item(help, "Visit Web Site...", &TFormMain::VisitWebSite1Click);
  help->addSeparator();
  item(help, "&About...", &TFormMain::About1Click);
}

void TFormMain::BuildList() {
  LVFiles = new QTreeWidget(PanelBed);
  LVFiles->setAccessibleName("Files");
  LVFiles->setColumnCount(2);
  LVFiles->header()->hide();
  LVFiles->header()->setSectionsClickable(false);
  LVFiles->header()->setStretchLastSection(false);
  LVFiles->setColumnWidth(0, 276);
  LVFiles->setColumnWidth(1, 44);
  LVFiles->setRootIsDecorated(false);
  LVFiles->setUniformRowHeights(true);
  LVFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  LVFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  LVFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LVFiles->setFrameShape(QFrame::NoFrame);
  LVFiles->setIconSize(QSize(16, 16));
  LVFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette p = LVFiles->palette();
  p.setColor(QPalette::Text, kListText);
  // Selection stays visible when the list loses the focus.
  p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
  p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
  LVFiles->setPalette(p);
  LVFiles->installEventFilter(this);
  LVFiles->viewport()->installEventFilter(this);
  connect(LVFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!QuietSelection) FillTagPanel();
  });
  // Undo restores items by their places: removing items ends it.
  connect(LVFiles->model(), &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { LastApply.clear(); });
  connect(LVFiles->model(), &QAbstractItemModel::modelAboutToBeReset, this, [this] { LastApply.clear(); });
  auto* undo = new QAction("Undo Apply", LVFiles);
  undo->setShortcut(QKeySequence::Undo);
  // Ctrl+Z in a text box undoes its typing: the list's undo is the list's alone.
  undo->setShortcutContext(Qt::WidgetShortcut);
  connect(undo, &QAction::triggered, this, &TFormMain::UndoApply);
  LVFiles->addAction(undo);
}

namespace {
// A flat button shows no focus of its own: this one adds the mark.
class TFlatButton : public QPushButton {
public:
  using QPushButton::QPushButton;

protected:
  void paintEvent(QPaintEvent* event) override {
    QPushButton::paintEvent(event);
    if (hasFocus()) PaintFocusMark(this);
  }
};
}  // namespace

void TFormMain::BuildTagPanel() {
  // Each label is tied to its box, which takes its name (without the colon).
  auto named = [](QLabel* label, QWidget* box) {
    label->setBuddy(box);
    box->setAccessibleName(label->text().chopped(1));
  };
  auto edit = [this, named](const char* label, int y) {
    QLabel* l = MakeLabel(PanelTag, label, 16, y + 3);
    auto* e = new QLineEdit(PanelTag);
    e->setGeometry(84, y, 245, 21);
    named(l, e);
    return e;
  };
  EditSongname = edit("Title:", 23);
  EditAlbum = edit("Album:", 47);
  EditArtist = edit("Artist:", 71);
  EditComment = edit("Comment:", 95);
  QLabel* genre = MakeLabel(PanelTag, "Genre:", 16, 122);
  ComboGenre = new QComboBox(PanelTag);
  named(genre, ComboGenre);
  ComboGenre->setGeometry(84, 119, 117, 21);
  for (const char* g : kGenreList) ComboGenre->addItem(g);
  ComboGenre->setCurrentIndex(-1);
  QLabel* year = MakeLabel(PanelTag, "Year:", 216, 122);
  ComboYear = new QComboBox(PanelTag);
  ComboYear->setEditable(true);
  named(year, ComboYear);
  ComboYear->lineEdit()->setAccessibleName("Year");
  ComboYear->setInsertPolicy(QComboBox::NoInsert);
  ComboYear->setGeometry(252, 119, 77, 21);
  // From 1900 to this year, and at least to 2020.
  for (int y = 1900; y <= std::max(2020, QDate::currentDate().year()); ++y) ComboYear->addItem(QString::number(y));
  ComboYear->setCurrentIndex(-1);
  ComboYear->setEditText(QString());

  auto button = [this](const char* text, const char* icon, int x, int w) {
    auto* bevel = new QFrame(PanelTag);
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    bevel->setGeometry(x - 2, 142, w + 4, 25);
    auto* b = new TFlatButton(QIcon(Picture(icon)), text, PanelTag);
    b->setFlat(true);
    b->setGeometry(x, 144, w, 21);
    b->setCursor(Qt::PointingHandCursor);
    return b;
  };
  BtnClear = button("Clear", "ICONCLEAR", 103, 96);
  BtnApply = button("Apply", "ICONAPPLY", 236, 91);

  connect(BtnClear, &QPushButton::clicked, this, &TFormMain::BtnClearClick);
  connect(BtnApply, &QPushButton::clicked, this, &TFormMain::BtnApplyClick);
}

void TFormMain::BuildSettingsPanel() {
  auto group = [this](QWidget* parent, const char* title, QRect place) {
    auto* g = new QGroupBox(title, parent);
    g->setGeometry(place);
    return g;
  };
  // The settings are the panel with the longest texts in the tightest places.
  QFont small = PanelOption->font();
  small.setPixelSize(10);
  PanelOption->setFont(small);
  LabelOption->setFont([&] { QFont f = small; f.setPixelSize(11); f.setBold(true); return f; }());
  RGQuality = group(PanelOption, "Sound Quality", QRect(8, 22, 221, 69));
  RGQualityItems = new QButtonGroup(this);
  auto* match = new QRadioButton("Try to match source file quality", RGQuality);
  match->setGeometry(8, 16, 205, 17);
  auto* set = new QRadioButton("Set Quality", RGQuality);
  set->setGeometry(8, 42, 80, 17);
  RGQualityItems->addButton(match, 0);
  RGQualityItems->addButton(set, 1);
  match->setChecked(true);
  SliderRate = new QSlider(Qt::Horizontal, RGQuality);
  SliderRate->setGeometry(92 - 8, 60 - 22, 129, 25);
  SliderRate->setRange(1, 15);
  SliderRate->setSingleStep(1);
  SliderRate->setPageStep(1);
  SliderRate->setValue(8);
  SliderRate->installEventFilter(this);
  connect(SliderRate, &QSlider::valueChanged, this, &TFormMain::SliderRateChange);

  RGFile = group(PanelOption, "File Output", QRect(8, 93, 331, 72));
  RGFileItems = new QButtonGroup(this);
  auto* store = new QRadioButton("Store in this folder  -->", RGFile);
  store->setGeometry(8, 20, 142, 17);
  auto* with = new QRadioButton("Store with source files", RGFile);
  with->setGeometry(8, 46, 140, 17);
  RGFileItems->addButton(store, 0);
  RGFileItems->addButton(with, 1);
  store->setChecked(true);
  EditDir = new QLineEdit(PanelOption);
  EditDir->setGeometry(152, 112, 177, 21);
  EditDir->setAccessibleName("Output folder");
  QAction* browse = EditDir->addAction(QIcon(Picture("FOLDER")), QLineEdit::TrailingPosition);
  browse->setToolTip("Choose a folder");
  browse->setText("Choose a folder");  // the name of its button
  connect(browse, &QAction::triggered, this, [this] {
    QString dir = QFileDialog::getExistingDirectory(this, "Choose the output folder", EditDir->text(),
                                                    QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty()) EditDir->setText(dir);
  });
  CBM3U = new QCheckBox("Generate M3U playlist", PanelOption);
  CBM3U->setGeometry(152, 140, 177, 17);
  // The library settings: a small button in the free part of the "File Output"
  // title row, above the output folder, opens them as a menu.
  BtnLibrary = new QToolButton(PanelOption);
  BtnLibrary->setText("Folders...");
  BtnLibrary->setAutoRaise(true);
  BtnLibrary->setCursor(Qt::PointingHandCursor);
  BtnLibrary->setPopupMode(QToolButton::InstantPopup);
  // Left of the read-offset button that ends the row.
  BtnLibrary->setGeometry(RGFile->x() + 194, RGFile->y(), 64, 14);
  BtnLibrary->setToolTip("What \"Store in this folder\" does with folders of music");
  auto* library = new QMenu(BtnLibrary);
  auto flag = [this, library](const char* text, const char* key) {
    QAction* a = library->addAction(text);
    a->setCheckable(true);
    connect(a, &QAction::toggled, this, [this, key](bool on) {
      try {
        WriteExtraSetting(key, on ? "true" : "false");
      } catch (const std::exception& e) {
        Platform().ShowError(e.what());
      }
    });
    return a;
  };
  CBKeepFolders = flag("Keep folders", kKeepFoldersKey);
  CBSkipUpToDate = flag("Skip up-to-date outputs", kSkipUpToDateKey);
  CBCopyCovers = flag("Copy cover pictures", kCopyCoversKey);
  BtnLibrary->setMenu(library);

  GBOther = group(PanelOption, "Other", QRect(236, 22, 103, 69));
  CBCDDB = new QCheckBox("CDDB Access", GBOther);
  CBCDDB->setGeometry(8, 20, 91, 17);
  CBCDDB->setChecked(true);
  CBMouseSound = new QCheckBox("Mouse Sound", GBOther);
  CBMouseSound->setGeometry(8, 44, 91, 17);
  CBMouseSound->setChecked(true);
  // The CDDB server's e-mail address: a small button at the free end of the
  // "Other" title row opens its field, so no control of the panel moves.
  BtnCDDBEmail = new QToolButton(GBOther);
  BtnCDDBEmail->setText("E-mail...");
  BtnCDDBEmail->setAutoRaise(true);
  BtnCDDBEmail->setCursor(Qt::PointingHandCursor);
  BtnCDDBEmail->setGeometry(44, 0, 57, 14);
  BtnCDDBEmail->setToolTip(QString("Where CD tracks get their names (MusicBrainz, CDDB), and the e-mail "
                                   "address for CDDB lookups.\n") + kCDDBEmailWhy);
  connect(BtnCDDBEmail, &QToolButton::clicked, this, [this] { EditCDDBEmail(this); });
  // The drive's read offset: under "E-mail...", at the free end of the next title row.
  MakeReadOffsetButton(RGFile, QRect(262, 0, 66, 14));
}

// ---- Fold-out panels ----------------------------------------------------------------

// A folded panel's controls are out of sight: hidden, so that Tab passes them by.
static void ShowPanelBody(QWidget* panel, QWidget* header, bool shown) {
  // Direct children are enough, since hiding a group hides what is inside it. The header is left
  // out, so that a folded panel can still be opened.
  for (QWidget* w : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w != header) w->setVisible(shown);
}

// Shares out the bed's 415 pixels from the bottom up: the fold-out part, the 46 pixels of the
// format strip, and the rest for the list. Folded, with a bottom of 37, the list gets 332; with a
// panel open, at 188, it gets 181.
void TFormMain::LayoutPanels(int bottomHeight, int tagHeight, bool divider) {
  const int listHeight = kBedHeight - bottomHeight - kBtnPanelHeight;
  LVFiles->setGeometry(6, 0, kBedWidth - 6, listHeight);
  PanelBtn->setGeometry(0, listHeight, kBedWidth, kBtnPanelHeight);
  PanelBottom->setGeometry(0, kBedHeight - bottomHeight, kBedWidth, bottomHeight);
  PanelTag->setGeometry(0, 0, kBedWidth, tagHeight);
  int y = tagHeight;
  BevelDiv->setVisible(divider);
  if (divider) {
    BevelDiv->setGeometry(0, y, kBedWidth, 2);
    y += 2;
  }
  PanelOption->setGeometry(0, y, kBedWidth, bottomHeight - y);
  ShowPanelBody(PanelTag, PanelTagTop, tagHeight > kHeaderHeight);
  // What is left for the settings decides whether they show. Folded it is 37 - 17 - 2 = 18, with
  // the tags open 188 - 170 = 18, and both count as header alone; with the settings open it is 188
  // - 17 - 2 = 169. The 1 allows for that spare pixel.
  ShowPanelBody(PanelOption, PanelOptionTop, bottomHeight - y > kHeaderHeight + 1);
}

void TFormMain::FitInto(const QRect& available) {
  // The frame is known once the window is shown; before, a title bar's worth.
  const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(8, 32);
  const QSize client(360, 535);
  const int menu = menuBar()->sizeHint().height();
  const QSize room = available.size() - frame;
  auto* scroll = qobject_cast<QScrollArea*>(centralWidget());
  if (client.width() <= room.width() && client.height() + menu <= room.height() && !scroll) return;
  if (!scroll) {
    QWidget* inside = takeCentralWidget();
    scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(inside);  // it scrolls to a control that takes the focus
    setCentralWidget(scroll);
    layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
  }
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  int width = client.width(), height = client.height() + menu;
  const bool tall = height > room.height(), wide = width > room.width();
  if (tall) width += bar;
  if (wide) height += bar;
  setFixedSize(std::max(1, std::min(width, room.width())), std::max(1, std::min(height, room.height())));
}

void TFormMain::CollapsePanels() {
  LayoutPanels(37, kHeaderHeight, true);
  ImageTag->setPixmap(Picture("BLUEUP"));
  ImageOption->setPixmap(Picture("BLUEUP"));
  TagMark = 0;
  OptionMark = 0;
  SetAccessibleExpanded(LabelTag, false);
  SetAccessibleExpanded(LabelOption, false);
}

void TFormMain::ExpandSettings() {
  CollapsePanels();
  LayoutPanels(188, kHeaderHeight, true);
  ImageOption->setPixmap(Picture("BLUEDOWN"));
  OptionMark = 1;
  SetAccessibleExpanded(LabelOption, true);
}

void TFormMain::ExpandTags() {
  CollapsePanels();
  LayoutPanels(188, 170, false);
  ImageTag->setPixmap(Picture("BLUEDOWN"));
  TagMark = 1;
  SetAccessibleExpanded(LabelTag, true);
}

void TFormMain::LabelTagClick() {
  if (Flag(Settings().MouseSound)) PlayUISound("WAVBAR");
  if (TagMark == 1)
    CollapsePanels();
  else
    ExpandTags();
}

void TFormMain::LabelOptionClick() {
  if (Flag(Settings().MouseSound)) PlayUISound("WAVBAR");
  if (OptionMark == 1)
    CollapsePanels();
  else
    ExpandSettings();
}

// Works as the header does, so choosing the command while the settings are open folds them again.
void TFormMain::Options1Click() { LabelOptionClick(); }

// ---- Sounds -----------------------------------------------------------------------------

void TFormMain::PlayClickSound() {
  if (Flag(Settings().MouseSound)) PlayUISound("WAVBTN");
}

void TFormMain::PlayHoverSound() {
  if (Flag(Settings().MouseSound)) PlayUISound("WAVLINK");
}

void TFormMain::PlayRadioSound() {
  if (Flag(Settings().MouseSound)) PlayUISound("WAVRDO");
}

// ---- File list ---------------------------------------------------------------------------

int TFormMain::ItemCount() const { return LVFiles->topLevelItemCount(); }

// Returns a copy, and a blank item for an index outside the list. A change to the copy reaches the
// window when it is handed to SetListItem.
TListItem TFormMain::ListItem(int index) const {
  QTreeWidgetItem* it = LVFiles->topLevelItem(index);
  const TItemRecord record = it ? RecordOf(it) : nullptr;
  return record ? *record : TListItem();
}

std::vector<TListItem> TFormMain::ListItems() const {
  std::vector<TListItem> items;
  items.reserve(size_t(ItemCount()));
  for (int i = 0; i < ItemCount(); ++i) items.push_back(ListItem(i));
  return items;
}

int TFormMain::ImageIndex(int index) const {
  QTreeWidgetItem* it = LVFiles->topLevelItem(index);
  return it ? it->data(0, kImageRole).toInt() : -1;
}

// The row belongs to nobody until it is added to the list, so the caller must add it. AppendItem
// and AddFound do.
QTreeWidgetItem* TFormMain::NewItem(const TListItem& item, int imageIndex) {
  auto* it = new QTreeWidgetItem;
  it->setData(0, kImageRole, imageIndex);
  it->setIcon(0, QIcon(SmallImage(imageIndex)));
  it->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  ShowItem(it, item);
  return it;
}

void TFormMain::ShowItem(QTreeWidgetItem* it, const TListItem& item) {
  it->setData(0, kRecordRole, QVariant::fromValue(std::make_shared<const TListItem>(item)));
  it->setText(0, Q(item.Title));
  it->setText(1, Q(item.Column(0)));
}

int TFormMain::AppendItem(const TListItem& item, int imageIndex) {
  LVFiles->addTopLevelItem(NewItem(item, imageIndex));
  return ItemCount() - 1;
}

void TFormMain::SetListItem(int index, const TListItem& item) {
  if (QTreeWidgetItem* it = LVFiles->topLevelItem(index)) ShowItem(it, item);
}

int TFormMain::FirstSelectedIndex() const {
  for (int i = 0; i < ItemCount(); ++i)
    if (IsSelected(i)) return i;
  return -1;
}

bool TFormMain::IsSelected(int index) const {
  QTreeWidgetItem* it = LVFiles->topLevelItem(index);
  return it && it->isSelected();
}

void TFormMain::SetSelected(int index, bool selected) {
  if (QTreeWidgetItem* it = LVFiles->topLevelItem(index)) it->setSelected(selected);
}

bool TFormMain::IsListed(const std::string& name) const {
  for (int i = 0; i < ItemCount(); ++i)
    if (RecordOf(LVFiles->topLevelItem(i))->FileName == name) return true;
  return false;
}

void TFormMain::AddFiles(const std::vector<std::string>& names, bool skipListed) {
  std::vector<TFoundFile> files;
  files.reserve(names.size());
  for (const std::string& name : names) files.push_back({name, std::string()});
  AddFound(files, skipListed);
}

bool TFormMain::AddFound(const std::vector<TFoundFile>& files, bool skipListed) {
  QSet<QByteArray> listed;
  if (skipListed)
    for (int i = 0; i < ItemCount(); ++i) listed.insert(B(RecordOf(LVFiles->topLevelItem(i))->FileName));
  std::vector<const TFoundFile*> wanted;
  std::vector<std::string> paths;
  for (const TFoundFile& file : files) {
    if (skipListed && listed.contains(B(file.Path))) continue;
    if (AudioKindOf(file.Path) == akOther) continue;
    // A folder, pipe or device bearing an audio name is not added; a missing or
    // unreadable file is, with the reset values.
    const TEntryKind entry = EntryKind(file.Path);
    if (entry == TEntryKind::Folder || entry == TEntryKind::Other) continue;
    wanted.push_back(&file);
    paths.push_back(file.Path);
    if (skipListed) listed.insert(B(file.Path));
  }
  if (wanted.empty()) return true;
  // The probes run on all cores while the window paints.
  TProbeAll probe;
  std::vector<TAInfo> infos;
  RunOffThread([&] { infos = probe.Run(paths); },
               [&] { return "Reading " + std::to_string(probe.Done) + " of " + std::to_string(paths.size()) +
                            " files...\nPress Escape to stop."; },
               probe.Stop);
  if (probe.Stop) return false;
  QList<QTreeWidgetItem*> made;
  for (size_t i = 0; i < wanted.size(); ++i) {
    TListItem item = ListItemFromInfo(infos[i], wanted[i]->Path);
    item.AddedFrom = wanted[i]->AddedFrom;
    made.append(NewItem(item, ListImageOf(AudioKindOf(wanted[i]->Path))));
  }
  // Inserted together: one model update instead of one per file.
  LVFiles->setUpdatesEnabled(false);
  LVFiles->addTopLevelItems(made);
  LVFiles->setUpdatesEnabled(true);
  return true;
}

namespace {
// While the list fills from another thread, the window paints but takes no
// input but Escape, which stops the work.
class TAddingGuard : public QObject {
public:
  // Filters the events of the whole application for as long as the object lives. RunOffThread
  // keeps it on its stack, so input comes back on each way out, an exception included.
  explicit TAddingGuard(std::atomic<bool>& stop) : Stop(stop) { qApp->installEventFilter(this); }
  ~TAddingGuard() override { qApp->removeEventFilter(this); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    return WaitingEatsEvent(watched, event, nullptr, [this] { Stop = true; });
  }

private:
  std::atomic<bool>& Stop;
};
}  // namespace

void TFormMain::RunOffThread(const std::function<void()>& work, const std::function<std::string()>& progress,
                             std::atomic<bool>& stop) {
  // Work shorter than this shows no notice and no busy cursor, so adding a few files does not
  // flicker.
  constexpr int kShowAfterMs = 300;
  TAddingGuard guard(stop);
  QElapsedTimer waited;
  waited.start();
  // Records whether the busy cursor was really set. Override cursors are stacked, so restoring one
  // that was not set would take away another's. The clean-up holds a reference to it, as the value
  // changes after the clean-up object is made.
  bool cursor = false;
  // Taken down on every way out, the step's error included.
  struct TCleanUp {
    QLabel* Panel;
    bool& Cursor;
    ~TCleanUp() {
      if (Cursor) QApplication::restoreOverrideCursor();
      Panel->hide();
    }
  } cleanUp{PanelAdding, cursor};
  RunOffTheWindowThread(work, [&] {
    // The progress text is renewed on each pass, but the notice is shown and the cursor set just
    // once, while the notice is still hidden.
    if (waited.elapsed() >= kShowAfterMs && isVisible()) {
      PanelAdding->setText(Q(progress()));
      if (PanelAdding->isHidden()) {
        PanelAdding->show();
        PanelAdding->raise();
        QApplication::setOverrideCursor(Qt::BusyCursor);
        cursor = true;
      }
    }
    // Keeps the window painting and lets Escape reach the guard; handling events is limited to
    // about 20 ms a pass.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  });
}

void TFormMain::AddPaths(const std::vector<std::string>& names, bool skipListed, bool playlists) {
  std::vector<std::string> expanded, missing;
  bool folders = false;
  for (const std::string& name : names) {
    const TEntryKind kind = EntryKind(name);
    folders = folders || kind == TEntryKind::Folder;
    if (!playlists || kind != TEntryKind::File || !IsPlaylistName(name)) {
      expanded.push_back(name);
      continue;
    }
    std::string text, error;
    if (ReadListFile(name, text, error) != TListRead::Read) throw std::runtime_error(name + ": " + error);
    for (std::string& entry : ExistingPlaylistEntries(text, ExtractFolder(name), missing))
      expanded.push_back(std::move(entry));
  }
  TFolderWalk walk;
  walk.OnFound = OnWalkFound;
  walk.OutputFolder = OutputFolderOf(Settings());
  TWalkResult found;
  if (folders)
    RunOffThread([&] { found = walk.Walk(expanded); },
                 [&] { return "Looking for music: " + std::to_string(walk.Found) + " files found...\nPress Escape to stop."; },
                 walk.Stop);
  else
    for (const std::string& name : expanded) found.Files.push_back({name, std::string()});
  // Stopped while walking or while reading the files found: nothing was added, and no note says otherwise.
  if (found.Stopped || !AddFound(found.Files, skipListed)) return;
  if (const std::string note = found.Note(); !note.empty()) Platform().ShowMessage(note);
  TellMissingEntries(missing);
}

// The conversion still handles events, so a drop can arrive in the middle of it. It is refused
// with a message, as the running batch has its own copy of the list.
void TFormMain::DropUrls(const QList<QUrl>& urls) {
  if (BatchRunning) {
    Platform().ShowMessage("Nothing can be added while a conversion runs. Please drop the files again when it has ended.");
    return;
  }
  std::vector<std::string> names;
  // Links to the web and other addresses that name no local file are passed over. The name is
  // turned into the file system's own bytes, the form in which the list keeps it.
  for (const QUrl& url : urls)
    if (url.isLocalFile()) names.push_back(S(QFile::encodeName(url.toLocalFile())));
  try {
    AddPaths(names, true, true);
  } catch (const std::exception& e) {
    Platform().ShowError(e.what());
  }
}

namespace {
// Files dropped are added, never taken: the answer is Copy (or Link when the
// source offers only that), so that no source deletes them after a Move.
bool AcceptAsCopy(QDropEvent* event) {
  if (!event->mimeData()->hasUrls()) return false;
  const Qt::DropActions offered = event->possibleActions();
  if (!(offered & (Qt::CopyAction | Qt::LinkAction))) return false;
  event->setDropAction(offered & Qt::CopyAction ? Qt::CopyAction : Qt::LinkAction);
  event->accept();
  return true;
}
}  // namespace

void TFormMain::dragEnterEvent(QDragEnterEvent* event) { AcceptAsCopy(event); }

void TFormMain::dragMoveEvent(QDragMoveEvent* event) { AcceptAsCopy(event); }

void TFormMain::dropEvent(QDropEvent* event) {
  if (!AcceptAsCopy(event)) return event->ignore();
  DropUrls(event->mimeData()->urls());
}

bool TFormMain::DropOnChild(QEvent* event) {
  // Files dropped on a text box are added like anywhere on the window; their
  // names are not typed into the box. Other drops (text) stay the box's own.
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: break;
    default: return false;
  }
  auto* drop = static_cast<QDropEvent*>(event);
  if (!drop->mimeData()->hasUrls()) return false;
  if (event->type() == QEvent::Drop) dropEvent(drop);
  else AcceptAsCopy(drop);
  return true;
}

void TFormMain::AddFolderClick() {
  PlayClickSound();
  const QString dir = QFileDialog::getExistingDirectory(this, "Choose a folder to add", OpenDlg->directory().absolutePath(),
                                                        QFileDialog::ShowDirsOnly);
  if (dir.isEmpty()) return;
  try {
    AddPaths({S(QFile::encodeName(dir))}, true, false);
  } catch (const std::exception& e) {
    Platform().ShowError(e.what());
  }
}

void TFormMain::ReadPlaylist(const std::string& fileName, std::vector<std::string>& missing) {
  std::string text, error;
  if (ReadListFile(fileName, text, error) != TListRead::Read) throw std::runtime_error(fileName + ": " + error);
  // A relative entry means the playlist's own folder, whatever the current one is.
  AddFiles(ExistingPlaylistEntries(text, ExtractFolder(fileName), missing), true);
}

void TFormMain::AddPlaylists(const std::vector<std::string>& names) {
  std::vector<std::string> missing;
  for (const std::string& name : names) ReadPlaylist(name, missing);
  TellMissingEntries(missing);
}

void TFormMain::TellMissingEntries(const std::vector<std::string>& missing) {
  if (const std::string note = MissingEntriesNote(missing); !note.empty()) Platform().ShowMessage(note);
}

void TFormMain::AddChosenFiles(const std::vector<std::string>& names, int filterIndex) {
  if (names.empty()) return;
  // Kept in the settings in memory; it reaches the file with the next SaveSettings. The folder of
  // the first name stands for all of them.
  SetShortText(Settings().OpenFolder, ExtractFolder(names.front()));
  try {
    if (filterIndex == kPlaylistFilter)
      AddPlaylists(names);
    else
      AddFiles(names, true);
  } catch (const std::exception& e) {
    Platform().ShowError(e.what());
  }
}

void TFormMain::ImageAddClick() {
  PlayClickSound();
  if (OpenDlg->exec() != QDialog::Accepted) return;
  std::vector<std::string> names;
  for (const QString& f : OpenDlg->selectedFiles()) names.push_back(S(QFile::encodeName(f)));
  // With the details hidden the dialog names its filter by the shown text.
  const QString chosen = OpenDlg->selectedNameFilter();
  const QStringList filters = OpenDlg->nameFilters();
  // Counted from 1, with 0 for no match, which is then treated as audio files. The dialog may name
  // "Some (*.a)" while the filter reads "Some (*.a) (*.a *.A)", so a filter that goes on with " ("
  // after the chosen text counts as well.
  int filterIndex = 0;
  for (int i = 0; i < filters.size() && !filterIndex; ++i)
    if (filters[i] == chosen || filters[i].startsWith(chosen + " (")) filterIndex = i + 1;
  AddChosenFiles(names, filterIndex);
}

bool TFormMain::LoadJobList() {
  TTakenJobList taken;
  return LoadJobList(taken, taken.Take());
}

bool TFormMain::LoadJobList(TTakenJobList& taken, TListRead read) {
  switch (read) {
    case TListRead::Unreadable:
    case TListRead::NotRemovable:
      Platform().ShowMessage("File list is lost. Can not continue.\n" + taken.Error);
      return false;
    case TListRead::TooLarge:
      Platform().ShowMessage(std::string(kJobListTooLarge) + "\n" + taken.Error + taken.Keep());
      return false;
    case TListRead::Read:
      break;
  }
  const TJobList& list = taken.List;
  if (!list.HasLines) {
    Platform().ShowMessage("Please choose a supported audio file first.");
    taken.Remove();
    return true;
  }
  // The paths are in the window from here on.
  taken.Remove();
  try {
    LVFiles->setUpdatesEnabled(false);
    ++QuietSelection;
    LVFiles->clear();
    --QuietSelection;
    try {
      AddPaths(list.Paths, false, false);
    } catch (...) {
      LVFiles->setUpdatesEnabled(true);
      throw;
    }
    LVFiles->setUpdatesEnabled(true);
    TellMissingEntries(list.MissingEntries);
    return true;
  } catch (const std::exception&) {
    Platform().ShowMessage("File list is lost. Can not continue.");
    return false;
  }
}

void TFormMain::ImageRMVClick() {
  PlayClickSound();
  if (ItemCount() == 0) return;
  if (!Platform().AskYesNo("Remove selected item(s) from the list. Are you sure?")) return;
  LVFiles->setUpdatesEnabled(false);
  ++QuietSelection;
  // Goes from the end to the start, since removing a row moves up those after it: going forward,
  // removing row 2 would put row 3 in its place and skip it. Taking a row out hands it to us, so
  // it is deleted here.
  for (int i = ItemCount() - 1; i >= 0; --i)
    if (LVFiles->topLevelItem(i)->isSelected()) delete LVFiles->takeTopLevelItem(i);
  --QuietSelection;
  LVFiles->setUpdatesEnabled(true);
  FillTagPanel();
}

void TFormMain::ImageAddCDClick() {
  PlayClickSound();
  ChooseCDDrive(*this, [this](bool waiting) { ShowCDDBWaiting(waiting); }, this);
}

void TFormMain::ListDriveTracks(int drive) {
  try {
    ListCDTracks(*this, drive, [this](bool waiting) { ShowCDDBWaiting(waiting); });
  } catch (const std::exception& e) {
    Platform().ShowError(e.what());
  }
}

int TFormMain::TakeLaunch(char mode, const std::vector<std::string>& args) {
  if (BatchRunning) {
    // The launch comes inside the batch's event loop: adding now would show
    // this window over the conversion window, and a Convert from it would
    // start a batch inside this one. It waits, and the batch goes on.
    if (mode == 'a' || mode == 'r') HeldLaunches.emplace_back(mode, args);
    if (Converting) {
      Converting->raise();
      Converting->activateWindow();
    }
    return 0;
  }
  showNormal();
  raise();
  activateWindow();
  try {
    if (mode == 'a') AddPaths(args, false, false);
  } catch (const std::exception& e) {
    Platform().ShowError(e.what());
    return 1;
  }
  if (mode == 'r') {
    const std::string drive = args.empty() ? std::string() : args[0];
    const int index = FindCDDrive(drive);
    if (index == -1) {
      Platform().ShowMessage(CDDriveNotFound(drive));
      return 1;
    }
    ListDriveTracks(index);
  }
  return 0;
}

void TFormMain::TakeHeldLaunches() {
  if (HeldLaunches.empty()) return;
  const auto held = std::move(HeldLaunches);
  HeldLaunches.clear();
  Platform().ShowMessage("While the conversion ran, the program was started again with files or a CD to add. "
                         "They are added to the list now.");
  for (const auto& [mode, args] : held) TakeLaunch(mode, args);
}

std::string CDDriveNotFound(const std::string& drive) {
  return "Can not locate the CD drive.\n" +
         (drive.empty() ? std::string("No drive was named.") : "Looked for: " + drive);
}

// The calls must come in pairs, true and then false: each true stacks an override cursor and makes
// a guard, and each false takes one of each away.
void TFormMain::ShowCDDBWaiting(bool waiting) {
  // The exchanges run off this thread; meanwhile the window paints and takes
  // only Escape and the picture's Cancel.
  if (waiting) {
    PanelCDDB->show();
    PanelCDDB->raise();
    // The panel owns the guard, so no member is needed for it: the second call finds it again
    // among the panel's children by its type.
    new TCDDBWaitGuard(PanelCDDB);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    PaintBeforeBlocking();
  } else {
    delete PanelCDDB->findChild<TCDDBWaitGuard*>();
    PanelCDDB->hide();
    QApplication::restoreOverrideCursor();
  }
}

void TFormMain::PaintBeforeBlocking() {
  // Before the CDDB exchanges start the window must be on screen (in mode r
  // it was only just shown) and painted whole, so that neither black nor a
  // closed dialog's image stands there while the first one begins.
  if (!isVisible()) show();
  QElapsedTimer waited;
  waited.start();
  QWindow* window = windowHandle();
  // Waits until the window system reports the window as visible, since painting before that would
  // be lost. The time limit keeps a window that is not mapped from holding up the lookup.
  while (window && !window->isExposed() && waited.elapsed() < kExposeWaitMs)
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents, 20);
  // User input is left waiting in the queue, so that a click cannot start another command in the
  // middle of this one.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  LVFiles->doItemsLayout();  // items just listed are laid out by a timer that will not run
  repaint();
  // Hands the painting to the display server before the thread blocks.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TFormMain::Clear1Click() {
  if (!Platform().AskYesNo("Clear all items in the list. Are you sure?")) return;
  ++QuietSelection;
  LVFiles->clear();
  --QuietSelection;
  FillTagPanel();
}

void TFormMain::SelectAll1Click() {
  LVFiles->setUpdatesEnabled(false);
  ++QuietSelection;  // the panel is filled once, for the whole new selection
  for (int i = 0; i < ItemCount(); ++i) SetSelected(i, true);
  --QuietSelection;
  LVFiles->setUpdatesEnabled(true);
  FillTagPanel();
}

void TFormMain::DeSelectAll1Click() {
  LVFiles->setUpdatesEnabled(false);
  ++QuietSelection;  // the panel is filled once, for the whole new selection
  for (int i = 0; i < ItemCount(); ++i) SetSelected(i, false);
  --QuietSelection;
  LVFiles->setUpdatesEnabled(true);
  FillTagPanel();
}

void TFormMain::SelectInvert1Click() {
  LVFiles->setUpdatesEnabled(false);
  ++QuietSelection;  // the panel is filled once, for the whole new selection
  for (int i = 0; i < ItemCount(); ++i) SetSelected(i, !IsSelected(i));
  --QuietSelection;
  LVFiles->setUpdatesEnabled(true);
  FillTagPanel();
}

void TFormMain::LVFilesDblClick() {
  // The tag panel is 17 high when folded and 170 when open, so a height of 100 tells the two
  // apart. A double click thus opens the panel but does not fold it again.
  if (LVFiles->selectedItems().isEmpty() || PanelTag->height() >= 100) return;
  LabelTagClick();
}

std::string TFormMain::InfoTipText(int index) const {
  TListItem item = ListItem(index);
  std::string tip = item.Title;
  tip += "\r\nAlbum: " + TipValue(item.Album);
  tip += "\r\nArtist: " + TipValue(item.Artist);
  tip += "\r\nGenre: " + TipValue(GenreName(item.GenreIndex));
  tip += "\r\nYear: " + TipValue(item.Year);
  tip += "\r\nBitRate: " + TipValue(item.Column(7));
  tip += "\r\nSampleRate: " + TipValue(item.Column(8));
  tip += "\r\nComment: " + TipValue(item.Comment);
  tip.erase(std::remove(tip.begin(), tip.end(), '\0'), tip.end());
  return tip;
}

QString TFormMain::ConvertHint() const {
  return ItemCount() == 0 ? "Nothing to convert!\nStart by clicking <Add File> or <Add CD> above."
                          : "Click me to start conversion.";
}

int TFormMain::TargetFormatCode() const {
  const std::vector<QRadioButton*> radios = FormatRadios();
  for (size_t code = 0; code < radios.size(); ++code)
    if (radios[code]->isChecked()) return int(code);
  return 3;  // OGG, as when no button is checked
}

void TFormMain::BtnConvertClick() {
  if (ItemCount() == 0) return;
  if (BatchRunning) {
    // One batch at a time: a second one inside this one's event loop would
    // wait for the first, which cannot go on beneath it.
    if (Converting) Converting->raise();
    return;
  }
  PanelPlayer->ImgPStopClick();
  const int format = TargetFormatCode();
  try {
    SaveSettings();
  } catch (const std::exception& e) {
    Platform().ShowError(e.what());
    return;
  }
  if (TrimText(GetShortText(Settings().OutputFolder)).empty()) EnsureOutputFolder();
  std::vector<TListItem> items = ListItems();
  // While the main window is hidden, closing the conversion window must not end the program.
  const bool quitOnClose = QApplication::quitOnLastWindowClosed();
  QApplication::setQuitOnLastWindowClosed(false);
  BatchRunning = true;
  hide();
  auto* form = new TFormConvert(this);
  Converting = form;
  form->Converter.CDRips = std::make_shared<TCDRipCheck>();
  form->repaint();
  form->ConvertList(items, format);
  BatchRunning = false;
  Converting = nullptr;
  form->deleteLater();
  QApplication::setQuitOnLastWindowClosed(quitOnClose);
  if (isHidden()) show();
  TakeHeldLaunches();
}

// Serves all the format buttons. Moving the focus to the strip takes it off the button, and
// focusNextPrevChild knows from there where Tab should go; it also leaves the settings panel if
// the focus was there, which saves the settings.
void TFormMain::RadioMP3Click() {
  PlayRadioSound();
  PanelBtn->setFocus();
}

// ---- Tag panel ----------------------------------------------------------------------------

namespace {

// The panel's fields in the order of TTagPanelValues::Values.
enum TTagField { tfTitle, tfAlbum, tfArtist, tfComment, tfGenre, tfYear };

// A field of an item as the panel shows it; the genre as the position of its
// entry, -1 when the list has none.
std::string TagField(const TListItem& item, int field, int genreCount) {
  switch (field) {
    case tfTitle: return item.Title;
    case tfAlbum: return item.Album;
    case tfArtist: return item.Artist;
    case tfComment: return item.Comment;
    case tfGenre:
      return std::to_string(item.GenreIndex >= 0 && item.GenreIndex < genreCount ? item.GenreIndex : -1);
    default: return item.Year;
  }
}

// A genre position as the panel keeps it; -1 for none.
int GenrePosition(const std::string& text) {
  // "17" gives 17, and text that is no number gives -1, the position with which the box shows no
  // genre.
  int position = -1;
  return TextToInt(text, position) ? position : -1;
}

void SetTagField(TListItem& item, int field, const std::string& value) {
  switch (field) {
    case tfTitle: item.SetText(&TListItem::Title, value.empty() ? "No Title" : value); break;
    case tfAlbum: item.SetText(&TListItem::Album, value); break;
    case tfArtist: item.SetText(&TListItem::Artist, value); break;
    case tfComment: item.SetText(&TListItem::Comment, value); break;
    case tfGenre: item.SetGenre(GenrePosition(value)); break;
    default: item.SetText(&TListItem::Year, value); break;
  }
}

}  // namespace

std::vector<int> TFormMain::SelectedIndexes() const {
  std::vector<int> selected;
  for (int i = 0; i < ItemCount(); ++i)
    if (IsSelected(i)) selected.push_back(i);
  return selected;
}

void TFormMain::LVFilesSelectItem(int index) {
  TListItem item = ListItem(index);
  TTagPanelValues values;
  for (int f = 0; f < kTagFields; ++f) values.Values[f] = TagField(item, f, ComboGenre->count());
  ShowTagPanel(values);
}

void TFormMain::FillTagPanel() {
  // The panel edits the selected items: one shows its values; several show
  // what they share, a field where they differ stays empty with a grey note.
  const std::vector<int> selected = SelectedIndexes();
  if (selected.size() == 1) return LVFilesSelectItem(selected.front());
  TTagPanelValues values;
  if (!selected.empty()) {
    const TListItem first = ListItem(selected.front());
    for (int f = 0; f < kTagFields; ++f) values.Values[f] = TagField(first, f, ComboGenre->count());
    // Compares the other items with the first. With artists A, A and B the field empties at the
    // third item, while an album that all three share stays. Once a field is marked it is not
    // compared again.
    for (size_t i = 1; i < selected.size(); ++i) {
      const TListItem item = ListItem(selected[i]);
      for (int f = 0; f < kTagFields; ++f)
        if (!values.Several[f] && TagField(item, f, ComboGenre->count()) != values.Values[f]) {
          values.Several[f] = true;
          // The empty genre must be "-1" and not an empty text: TagPanelValues reports a box
          // without a choice as "-1", and Apply compares the two texts. With an empty text the
          // genre would count as changed and be wiped from every selected item.
          values.Values[f] = f == tfGenre ? "-1" : "";
        }
    }
  } else {
    values.Values[tfGenre] = "-1";
  }
  ShowTagPanel(values);
}

void TFormMain::ShowTagPanel(const TTagPanelValues& values) {
  // Keeps what was shown, so that BtnApplyClick can tell which fields the user has changed since.
  // Each refill also ends the effect of Clear.
  Shown = values;
  PanelCleared = false;
  auto note = [&](int field) { return values.Several[field] ? QString(kSeveralValues) : QString(); };
  QLineEdit* edits[] = {EditSongname, EditAlbum, EditArtist, EditComment};
  for (int f = tfTitle; f <= tfComment; ++f) {
    edits[f]->setText(Q(values.Values[f]));
    edits[f]->setPlaceholderText(note(f));
  }
  ComboGenre->setCurrentIndex(-1);
  const int genre = GenrePosition(values.Values[tfGenre]);
  if (genre >= 0 && genre < ComboGenre->count()) ComboGenre->setCurrentIndex(genre);
  ComboGenre->setPlaceholderText(note(tfGenre));
  // The order matters: taking away the choice also empties the text of an editable box, so the
  // year is set after it.
  ComboYear->setCurrentIndex(-1);
  ComboYear->setEditText(Q(values.Values[tfYear]));
  ComboYear->lineEdit()->setPlaceholderText(note(tfYear));
}

// Reads the panel in the form TagField gives, so the result can be compared with Shown field by
// field.
TTagPanelValues TFormMain::TagPanelValues() const {
  TTagPanelValues values;
  values.Values[tfTitle] = S(EditSongname->text());
  values.Values[tfAlbum] = S(EditAlbum->text());
  values.Values[tfArtist] = S(EditArtist->text());
  values.Values[tfComment] = S(EditComment->text());
  values.Values[tfGenre] = std::to_string(ComboGenre->currentIndex());
  values.Values[tfYear] = S(ComboYear->currentText());
  return values;
}

void TFormMain::BtnApplyClick() {
  PlayClickSound();
  const std::vector<int> targets = SelectedIndexes();
  if (targets.empty()) return;
  // Only the fields the user changed are written (all of them after Clear),
  // for one item as for several: a value the panel cannot show, such as a
  // genre its list lacks, stays as the item holds it.
  const TTagPanelValues now = TagPanelValues();
  bool write[kTagFields];
  for (int f = 0; f < kTagFields; ++f) write[f] = PanelCleared || now.Values[f] != Shown.Values[f];
  LastApply.clear();
  for (int index : targets) {
    TListItem item = ListItem(index);
    LastApply.emplace_back(index, item);
    for (int f = 0; f < kTagFields; ++f)
      if (write[f]) SetTagField(item, f, now.Values[f]);
    SetListItem(index, item);
  }
}

void TFormMain::UndoApply() {
  if (LastApply.empty()) return;
  // The stored places are still right: rows are added at the end, and removing any row empties
  // LastApply.
  for (const auto& [index, item] : LastApply) SetListItem(index, item);
  LastApply.clear();
  FillTagPanel();
}

// Empties the panel and leaves the items alone; they change when Apply is pressed, and the flag
// set at the end then makes every field count.
void TFormMain::BtnClearClick() {
  PlayClickSound();
  EditSongname->clear();
  EditAlbum->clear();
  EditArtist->clear();
  EditComment->clear();
  ComboGenre->setCurrentIndex(-1);
  ComboYear->setCurrentIndex(-1);
  ComboYear->setEditText(QString());
  PanelCleared = true;
}

// ---- Settings panel -------------------------------------------------------------------------

static QString SliderHint(int level) {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "BitRate: Around %3d kbps\nPlease Note: Encoder will do adjustments\nautomatically in some situations.",
                QualityBitRate(level));
  return buf;
}

void TFormMain::ShowSettings() {
  TSettings& s = Settings();
  // A stored number that no button has leaves the present choice checked. The output mode below is
  // treated the same way.
  if (QAbstractButton* b = RGQualityItems->button(s.QualityMode)) b->setChecked(true);
  // A level outside the slider's range shows as the nearest end: 40 becomes 15. When that moves
  // the slider, SliderRateChange puts the shown value into the settings.
  SliderRate->setValue(std::clamp(int(s.QualityLevel), 1, 15));
  if (QAbstractButton* b = RGFileItems->button(s.OutputMode)) b->setChecked(true);
  // Keeps both the stored bytes and the text made from them. SaveSettings compares the text to see
  // whether the user edited the folder, and writes the bytes back if not.
  ShownOutputFolder = GetShortText(s.OutputFolder);
  EditDir->setText(Q(ShownOutputFolder));
  ShownOutputFolderText = EditDir->text();
  // A code of no target checks WAV.
  FormatRadios()[size_t(TargetOfCode(s.TargetFormat) ? s.TargetFormat : 0)]->setChecked(true);
  // Before any file was chosen the dialog starts in the music folder.
  std::string openFolder = GetShortText(s.OpenFolder);
  // Three steps: the folder last used, then the one DocumentsFolder names, then the home folder,
  // each taken when the one before it does not exist.
  if (openFolder.empty() || !EntryExists(openFolder)) openFolder = DocumentsFolder();
  if (!EntryExists(openFolder)) openFolder = S(QFile::encodeName(QDir::homePath()));
  OpenDlg->setDirectory(QFile::decodeName(B(openFolder)));
  CBM3U->setChecked(Flag(s.MakePlaylist));
  CBCDDB->setChecked(Flag(s.CDDBAccess));
  CBMouseSound->setChecked(Flag(s.MouseSound));
  SliderRate->setToolTip(SliderHint(s.QualityLevel));
  const std::pair<QAction*, const char*> library[] = {
      {CBKeepFolders, kKeepFoldersKey}, {CBSkipUpToDate, kSkipUpToDateKey}, {CBCopyCovers, kCopyCoversKey}};
  for (const auto& [action, key] : library) {
    const QSignalBlocker quiet(action);  // shown, not stored again
    action->setChecked(ReadExtraFlag(key));
  }
}

// Changes the settings in memory at once; the file follows with the next SaveSettings.
void TFormMain::SliderRateChange(int value) {
  Settings().QualityLevel = value;
  SliderRate->setToolTip(SliderHint(value));
  ShowSliderHint();
}

void TFormMain::ShowSliderHint() {
  // The hint follows a drag of the thumb.
  if (!SliderRate->underMouse()) return;
  QToolTip::hideText();
  QToolTip::showText(QCursor::pos(), SliderRate->toolTip(), SliderRate);
}

void TFormMain::SaveSettings() {
  TSettings& s = Settings();
  // No checked button gives -1, which is stored as 0, the first choice.
  s.QualityMode = RGQualityItems->checkedId() < 0 ? 0 : RGQualityItems->checkedId();
  s.QualityLevel = SliderRate->value();
  s.OutputMode = RGFileItems->checkedId() < 0 ? 0 : RGFileItems->checkedId();
  // The text as shown stands for the stored bytes, which may be no UTF-8: only
  // an edit replaces them. A folder longer than the field holds is refused, not
  // cut into another folder.
  if (EditDir->text() != ShownOutputFolderText) {
    const std::string typed = S(EditDir->text());
    // The limit counts bytes and not letters: 200 letters of two bytes each make 400 and are
    // refused. The field goes back to the last folder taken, and the other settings are still
    // saved.
    if (typed.size() > kMaxOutputFolderBytes) {
      EditDir->setText(ShownOutputFolderText);
      Platform().ShowMessage("The output folder is longer than 255 bytes and was not taken. "
                             "Please specify a shorter one.");
    } else {
      // The new folder becomes the one later saves compare with, so the same text is not taken for
      // an edit again.
      ShownOutputFolder = typed;
      ShownOutputFolderText = EditDir->text();
    }
  }
  SetShortText(s.OutputFolder, ShownOutputFolder);
  s.TargetFormat = TargetFormatCode();
  s.MakePlaylist = CBM3U->isChecked() ? 1 : 0;
  s.CDDBAccess = CBCDDB->isChecked() ? 1 : 0;
  s.MouseSound = CBMouseSound->isChecked() ? 1 : 0;
  // Throws when the file cannot be written. BtnConvertClick then gives up the conversion, while
  // SaveSettingsReported turns the error into a message.
  WriteSettingsFile();
}

void TFormMain::PanelOptionExit() { SaveSettingsReported(); }

bool TFormMain::SaveSettingsReported() {
  try {
    SaveSettings();
    // A save that works forgets the last error, so the same failure is reported again if it comes
    // back later.
    ReportedSaveFailure.clear();
    return true;
  } catch (const std::exception& e) {
    // A folder that stays unwritable fails every save the same way: one box is enough.
    if (ReportedSaveFailure != e.what()) Platform().ShowError(e.what());
    ReportedSaveFailure = e.what();
    return false;
  }
}

void TFormMain::FocusChanged(QWidget* old, QWidget* now) {
  // Only moves inside this window count: a dialog taking the focus is no exit.
  if (!old || !now || now->window() != this) return;
  // Moves from one control of the panel to another save nothing; the settings are written once,
  // when the focus goes from the panel to another part of the window.
  if (PanelOption->isAncestorOf(old) && !PanelOption->isAncestorOf(now)) PanelOptionExit();
}

// ---- Events ------------------------------------------------------------------------------------

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched != this && DropOnChild(event)) return true;
  if (watched == LVFiles && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
      if (key->key() == Qt::Key_Delete) {
        ImageRMVClick();
        return true;
      }
      if (key->key() == Qt::Key_Insert) {
        ImageAddClick();
        return true;
      }
    }
  } else if (watched == LVFiles->viewport()) {
    if (event->type() == QEvent::MouseButtonDblClick) {
      LVFilesDblClick();
    } else if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      QTreeWidgetItem* it = LVFiles->itemAt(help->pos());
      if (it) {
        QString tip = Q(InfoTipText(LVFiles->indexOfTopLevelItem(it))).replace("\r\n", "\n");
        QToolTip::showText(help->globalPos(), PlainTip(tip), LVFiles->viewport());
      } else {
        QToolTip::hideText();
      }
      return true;
    }
  } else if (watched == SliderRate && event->type() == QEvent::MouseButtonPress) {
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) RGQualityItems->button(1)->setChecked(true);
  }
  return QMainWindow::eventFilter(watched, event);
}

void TFormMain::closeEvent(QCloseEvent* event) {
  CancelCDDBLookup();  // a lookup still waiting for the server ends at once
  // A save that fails is reported, but never holds the window open: the user
  // could not end the program otherwise.
  SaveSettingsReported();
  try {
    // The place of the frame, read while the window still exists; the constructor reads it back in
    // the same "x,y" form.
    WriteExtraSetting(kWindowPositionKey, std::to_string(x()) + "," + std::to_string(y()));
  } catch (const std::exception&) {
    // Only the place of the window: the next start centres it.
  }
  // Comes after everything that can show a message, and the output is stopped before the library
  // is released.
  BASS_Stop();
  BASS_Free();
  event->accept();
}

// Closing goes through closeEvent, so leaving by the menu saves the settings and the window's
// place just as the title bar's button does.
void TFormMain::Exit1Click() { close(); }

// ---- Help ----------------------------------------------------------------------------------------

QString TFormMain::HelpFileName() { return Q(ShippedFile("wvm2003.html", kInstalledDataFolder)); }

void TFormMain::Contents1Click() { OpenDocument(QUrl::fromLocalFile(HelpFileName())); }
void TFormMain::HowtoUseHelp1Click() { OpenDocument(QUrl(QString(kProductSite) + "update.php?v=210&n=wvm2003")); }
void TFormMain::GetSupportClick() { OpenDocument(QUrl(QString(kProductSite) + "support.html")); }
void TFormMain::VisitWebSite1Click() { OpenDocument(QUrl(kProductSite)); }
void TFormMain::LabelCopyrightClick() { OpenDocument(QUrl(kMakerSite)); }

void TFormMain::About1Click() {
  // Lives on the stack, as exec returns when the box has been closed.
  TFormAbout about(this, QUrl(kProductSite), QUrl(QString(kProductSite) + "support.html"));
  about.exec();
}
