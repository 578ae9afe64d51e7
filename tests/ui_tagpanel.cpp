// SPDX-License-Identifier: GPL-3.0-or-later
// The tag panel edits what the list has selected: one item with all its
// values, several with the values they share, driven by real clicks and keys.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "audio/Bass.h"
#include "tests/TestSupport.h"
#include "ui/UnitMain.h"

namespace {

class TagPanelTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    form = std::make_unique<TFormMain>();
    form->activateWindow();
    QApplication::setActiveWindow(form.get());
    form->ExpandTags();
    const char* titles[] = {"Alpha", "Beta", "Gamma"};
    for (int i = 0; i < 3; ++i) {
      TListItem item = TestItem(titles[i], home / (std::string(titles[i]) + ".wav"));
      item.Album = "Album " + std::to_string(i);
      item.Artist = "Same Artist";
      item.Comment = "Comment " + std::to_string(i);
      item.SetGenre(17);
      item.Year = std::to_string(2001 + i);
      form->AppendItem(item, siWAV);
    }
    before = {form->ListItem(0), form->ListItem(1), form->ListItem(2)};
  }
  void TearDown() override {
    form.reset();
    BASS_Free();
  }
  // A click on row `row` of the list, with the keys held that a user holds.
  void ClickRow(int row, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QRect r = form->LVFiles->visualItemRect(form->LVFiles->topLevelItem(row));
    QTest::mouseClick(form->LVFiles->viewport(), Qt::LeftButton, keys, r.center());
  }
  void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  std::vector<int> Selected() {
    std::vector<int> rows;
    for (int i = 0; i < form->ItemCount(); ++i)
      if (form->IsSelected(i)) rows.push_back(i);
    return rows;
  }
  void UndoInTheList() {
    form->LVFiles->setFocus();
    QTest::keyClick(form->LVFiles, Qt::Key_Z, Qt::ControlModifier);
  }

  TTempHome home;
  TPlatformScope platform;
  std::unique_ptr<TFormMain> form;
  std::vector<TListItem> before;
};

bool SameTags(const TListItem& a, const TListItem& b) {
  return a.Title == b.Title && a.Album == b.Album && a.Artist == b.Artist && a.Comment == b.Comment &&
         a.GenreIndex == b.GenreIndex && a.Year == b.Year;
}

}  // namespace

// Clicking a row, then shift-clicking the next and typing an artist used to
// write the second row's title into the first. Clicking inside a selection or
// ctrl-clicking a row away used to show the row that was deselected, and Apply
// then copied its values onto the item still selected.
TEST_F(TagPanelTest, ThePanelEditsTheItemsItShows) {
  ClickRow(0);
  ClickRow(1, Qt::ShiftModifier);
  ASSERT_EQ(Selected(), (std::vector<int>{0, 1}));
  Type(form->EditArtist, "New Artist");
  form->BtnApplyClick();
  EXPECT_EQ(form->ListItem(0).Title, "Alpha");
  EXPECT_EQ(form->ListItem(1).Title, "Beta");
  EXPECT_EQ(form->ListItem(0).Artist, "New Artist");
  EXPECT_EQ(form->ListItem(1).Artist, "New Artist");
  EXPECT_EQ(form->ListItem(0).Album, "Album 0");
  EXPECT_TRUE(SameTags(form->ListItem(2), before[2]));

  form->SelectAll1Click();
  ClickRow(1);  // inside the selection: only this row stays selected
  ASSERT_EQ(Selected(), std::vector<int>{1});
  EXPECT_EQ(form->EditSongname->text(), "Beta");
  EXPECT_EQ(form->EditAlbum->text(), "Album 1");
  form->BtnApplyClick();
  EXPECT_EQ(form->ListItem(1).Album, "Album 1");
  EXPECT_EQ(form->ListItem(1).Title, "Beta");

  ClickRow(2, Qt::ControlModifier);
  ClickRow(2, Qt::ControlModifier);  // away again: the list's current row is no longer selected
  ASSERT_EQ(Selected(), std::vector<int>{1});
  EXPECT_EQ(form->EditSongname->text(), "Beta");
  Type(form->EditSongname, "Beta 2");
  form->BtnApplyClick();
  EXPECT_EQ(form->ListItem(1).Title, "Beta 2");
  EXPECT_TRUE(SameTags(form->ListItem(2), before[2]));
}

TEST_F(TagPanelTest, SeveralItemsShareTheChangedFieldsAndUndoRestoresThem) {
  ClickRow(0);
  ClickRow(2, Qt::ControlModifier);
  ASSERT_EQ(Selected(), (std::vector<int>{0, 2}));
  // Shared values show; differing ones are empty with a grey note.
  EXPECT_EQ(form->EditArtist->text(), "Same Artist");
  EXPECT_EQ(form->EditArtist->placeholderText(), "");
  EXPECT_EQ(form->ComboGenre->currentText(), "Rock");
  for (QLineEdit* edit : {form->EditSongname, form->EditAlbum, form->EditComment, form->ComboYear->lineEdit()}) {
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(edit->placeholderText(), kSeveralValues);
  }

  Type(form->EditComment, "Shared now");
  form->ComboGenre->setCurrentIndex(85);
  form->BtnApplyClick();
  for (int i : {0, 2}) {
    const TListItem item = form->ListItem(i);
    EXPECT_EQ(item.Comment, "Shared now");
    EXPECT_EQ(item.GenreIndex, 85);
    EXPECT_EQ(item.Title, before[size_t(i)].Title);
    EXPECT_EQ(item.Album, before[size_t(i)].Album);
    EXPECT_EQ(item.Year, before[size_t(i)].Year);
  }
  EXPECT_TRUE(SameTags(form->ListItem(1), before[1]));

  // Ctrl+Z in a text box is the box's own; in the list it undoes the Apply.
  form->EditComment->setFocus();
  QTest::keyClick(form->EditComment, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(form->ListItem(0).Comment, "Shared now");
  UndoInTheList();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(SameTags(form->ListItem(i), before[size_t(i)])) << i;
  EXPECT_EQ(form->EditComment->placeholderText(), kSeveralValues);

  // Clear, then Apply, empties every field of each of them, as for one item.
  form->BtnClearClick();
  form->BtnApplyClick();
  for (int i : {0, 2}) {
    const TListItem item = form->ListItem(i);
    EXPECT_EQ(item.Title, "No Title");
    EXPECT_EQ(item.Album + item.Artist + item.Comment + item.Year, "");
    EXPECT_EQ(item.GenreIndex, -1);
  }
  UndoInTheList();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(SameTags(form->ListItem(i), before[size_t(i)])) << i;
  // Only the last Apply is undone.
  UndoInTheList();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(SameTags(form->ListItem(i), before[size_t(i)])) << i;
}

// A genre the panel's list lacks (a name no table has, or an index past the
// list) shows as none; applying another field, to one item or to several,
// used to write that "none" and lose the genre.
TEST_F(TagPanelTest, AGenreThePanelCannotShowStaysUnlessOneIsPicked) {
  TListItem named = TestItem("Named", home / "named.flac", -1);
  named.Genre = "Shoegaze";
  TListItem beyond = TestItem("Beyond", home / "beyond.mp3", 130);
  form->AppendItem(named, siWAV);
  form->AppendItem(beyond, siWAV);
  const TListItem kept[] = {form->ListItem(3), form->ListItem(4)};
  ASSERT_EQ(kept[0].Genre, "Shoegaze");
  auto genresKept = [&](const char* step) {
    for (int i : {3, 4}) {
      EXPECT_EQ(form->ListItem(i).GenreIndex, kept[i - 3].GenreIndex) << step << " " << i;
      EXPECT_EQ(form->ListItem(i).Genre, kept[i - 3].Genre) << step << " " << i;
    }
  };

  for (int row : {3, 4}) {
    ClickRow(row);
    EXPECT_EQ(form->ComboGenre->currentIndex(), -1);
    Type(form->EditAlbum, "Changed alone");
    form->BtnApplyClick();
    EXPECT_EQ(form->ListItem(row).Album, "Changed alone");
    EXPECT_EQ(form->ListItem(row).Title, kept[row - 3].Title);
  }
  genresKept("one item");

  ClickRow(3);
  ClickRow(4, Qt::ShiftModifier);
  Type(form->EditComment, "Both");
  form->BtnApplyClick();
  EXPECT_EQ(form->ListItem(4).Comment, "Both");
  genresKept("two items");

  // Picking one is the user's change, and it is written.
  ClickRow(3);
  form->ComboGenre->setCurrentIndex(85);
  form->BtnApplyClick();
  EXPECT_EQ(form->ListItem(3).GenreIndex, 85);
  EXPECT_EQ(form->ListItem(3).Genre, GenreName(85));
}
