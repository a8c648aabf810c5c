// The image-list pair, the stitch wizard and the HDR dialog offscreen, and the stitch choice as the
// multi-image module hands it to the stitch command.
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include "app/core/MultiImageWindows.h"
#include "app/core/Profile.h"
#include "app/multi/ImageLists.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/TestUtil.h"

namespace {

// Finds a control by its Qt object name, which in these dialogs is a numeric string, searching the
// whole tree under parent. A miss is recorded by a non-fatal EXPECT and still returns null, so a
// caller that chains ->click() on a wrong name crashes.
template <class W>
W* ListChild(QWidget* parent, const char* name) {
  W* w = parent->findChild<W*>(name);
  EXPECT_TRUE(w) << name;
  return w;
}

// Open images of the given widths (height 20), in held as image windows keep them.
struct OpenImages {
  // Each source points at its element of held, so held is filled completely before the addresses
  // are taken and must not be resized afterwards. Copying the struct would leave sources pointing
  // into the other object and free the images twice.
  explicit OpenImages(std::initializer_list<int> widths) {
    for (int w : widths) images.push_back(PackedDib::Create(w, 20, 24));
    held = images;
    for (size_t i = 0; i < held.size(); ++i)
      sources.push_back({"/data/img" + QString::number(i) + ".bmp", held[i], 0.5 + double(i), &held[i]});
  }
  // Frees through images, not held, so a test may swap an entry of held without changing what is
  // released here. Whatever it swapped in remains the test's to free.
  ~OpenImages() {
    for (PackedDib* p : images) PackedDib::Free(p);
  }
  std::vector<PackedDib*> images, held;
  std::vector<ImageSourceDesc> sources;
};

// Replaces the selection instead of adding to it. Rows must exist, because item() returns null for
// one out of range.
void PickRows(QListWidget* list, std::initializer_list<int> rows) {
  list->clearSelection();
  for (int r : rows) list->item(r)->setSelected(true);
}

std::vector<QString> ListTexts(QListWidget* list) {
  std::vector<QString> out;
  for (int r = 0; r < list->count(); ++r) out.push_back(list->item(r)->text());
  return out;
}

TEST(ImageLists, RowNamesAreTheFileNamePartCutWithoutSplittingAPair) {
  PackedDib* slot = nullptr;
  EXPECT_EQ(ImageListEntry::From({"/a/b/c.tif", nullptr, 0, &slot}, 0).Name(), "c.tif");
  EXPECT_EQ(ImageListEntry::From({"Untitled 3", nullptr, 0, &slot}, 0).Name(), "Untitled 3");
  // 258 letters then a pair: the pair would straddle the last unit, so it goes whole.
  const QString longName = QString(258, 'x') + QString::fromUtf8("\xF0\x9F\x94\xAC") + "y.bmp";
  const ImageListEntry e = ImageListEntry::From({"/d/" + longName, nullptr, 0, &slot}, 0);
  EXPECT_EQ(e.Name(), QString(258, 'x'));
  // The letters fill units 0 to 257, so the pair would need 258 and 259. Unit 259 has to be the
  // terminator, and half a pair at 258 would be an invalid character.
  EXPECT_EQ(e.name[259], 0);
}

TEST(ImageLists, StitchPageKeepsOneRowPerImageAndRemovesTheChosenRows) {
  OpenImages open({30, 30, 31, 30});
  // Growing sources is harmless here: the slots point into held, and the page is built afterwards.
  // Five sources go in and four rows come out.
  open.sources.push_back({"", open.held[0], 0, &open.held[0]});  // unnamed: not offered
  CStitchImagePage page(open.sources);
  QListWidget* available = ListChild<QListWidget>(&page, "1441");
  QListWidget* selected = ListChild<QListWidget>(&page, "1440");
  QPushButton* add = ListChild<QPushButton>(&page, "1437");
  ASSERT_EQ(available->count(), 4);
  EXPECT_FALSE(add->isEnabled());
  PickRows(available, {1});
  EXPECT_TRUE(add->isEnabled());
  add->click();
  EXPECT_FALSE(page.isComplete());
  EXPECT_FALSE(add->isEnabled());  // the selection is cleared after adding
  // Picks the same image a second time; the list checked below still holds img1 only once.
  PickRows(available, {1});
  add->click();
  ListChild<QPushButton>(&page, "1445")->click();  // Add all: the image already chosen is skipped; no size rule
  // Rows stand in the order they were added, so img1 leads and Add all appends 0, 2 and 3 behind
  // it. Image 2 is 31 wide among images of 30 and is accepted.
  EXPECT_EQ(ListTexts(selected), (std::vector<QString>{"img1.bmp", "img0.bmp", "img2.bmp", "img3.bmp"}));
  EXPECT_TRUE(page.isComplete());
  // These are rows of the chosen list, not source numbers: rows 1 and 3 hold img0 and img3, which
  // leaves sources 1 and 2.
  PickRows(selected, {1, 3});
  ListChild<QPushButton>(&page, "1438")->click();
  EXPECT_EQ(ListTexts(selected), (std::vector<QString>{"img1.bmp", "img2.bmp"}));
  EXPECT_EQ(page.Lists()->SelectedSources(), (std::vector<int>{1, 2}));
  ListChild<QPushButton>(&page, "1439")->click();
  EXPECT_TRUE(page.Lists()->Selected().empty());
  EXPECT_FALSE(ListChild<QPushButton>(&page, "1439")->isEnabled());
}

TEST(ImageLists, HdrAddingStopsAtAnImageOfAnotherSize) {
  // Both ways of adding must stop at the same image; they differ only in the icon of the message.
  struct Case {
    bool all;
    ui::Icon icon;
  };
  for (const Case c : {Case{true, ui::Icon::None}, Case{false, ui::Icon::Information}}) {
    ui::ScriptedPrompter script;
    ui::ScopedPrompter scoped(script);
    OpenImages open({30, 30, 40, 30});
    CHdrDlg dlg(open.sources);
    QListWidget* available = ListChild<QListWidget>(&dlg, "1441");
    QPushButton* ok = ListChild<QPushButton>(&dlg, "1");
    EXPECT_FALSE(ok->isEnabled());
    if (c.all) {
      ListChild<QPushButton>(&dlg, "1445")->click();
    } else {
      PickRows(available, {0, 1, 2, 3});
      ListChild<QPushButton>(&dlg, "1437")->click();
    }
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].text, LoText("ids_imagesizenotsame").replace("%s", "img2.bmp"));
    EXPECT_EQ(script.shown[0].icon, c.icon);
    // Image 2 is 40 wide against the 30 of the first row. Adding ends there instead of skipping
    // it, so image 3 is left out although it would fit.
    EXPECT_EQ(dlg.Lists()->SelectedSources(), (std::vector<int>{0, 1}));
    EXPECT_TRUE(available->selectedItems().isEmpty());
    EXPECT_TRUE(ok->isEnabled());
    // The fourth is still there to add: it has the first one's size.
    PickRows(available, {3});
    ListChild<QPushButton>(&dlg, "1437")->click();
    EXPECT_EQ(dlg.Lists()->SelectedSources(), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(script.shown.size(), 1u);
  }
}

TEST(ImageLists, HdrReferenceIsTheFirstRowsImageAsItIsNow) {
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scoped(script);
  OpenImages open({30, 40, 40});
  CHdrDlg dlg(open.sources);
  QListWidget* available = ListChild<QListWidget>(&dlg, "1441");
  PickRows(available, {0});
  ListChild<QPushButton>(&dlg, "1437")->click();
  PackedDib* replaced = PackedDib::Create(40, 20, 24);
  // The dialog was built while image 0 was 30 wide. The other two are 40, so they are accepted
  // without a message only if the size is read through the slot at the time of adding.
  std::swap(open.held[0], replaced);  // the window replaced its image
  PickRows(available, {1, 2});
  ListChild<QPushButton>(&dlg, "1437")->click();
  EXPECT_TRUE(script.shown.empty());
  EXPECT_EQ(dlg.Lists()->SelectedSources(), (std::vector<int>{0, 1, 2}));
  // Swaps back so that replaced names the new image again. Without this the original would be
  // freed here and once more by OpenImages, and the new one would leak.
  std::swap(open.held[0], replaced);
  PackedDib::Free(replaced);
}

TEST(StitchWizard, StoredValuesAreClampedAndDefaultsRestoreTheTable) {
  TempProfile profile;
  // Every value lies outside its range and must come back at the nearest end: Direction -3 as 0,
  // Wraptype 9 as 6, matchconf 0 as 1, matchstrength 101 as 100.
  const std::pair<const char*, int> stored[] = {{"Direction", -3},   {"Wraptype", 9},       {"SeamFinder", 7},
                                                {"ExposureCompensation", 5}, {"BundleAdjust", 4}, {"matchconf", 0},
                                                {"confthresh", -5},   {"matchstrength", 101}, {"blendstrength", -1}};
  for (auto [key, v] : stored) profile->WriteInt("Stitch", key, v);
  // With no image sources the wizard starts at the first option page.
  CStitchPropertySheet sheet(profile.profile.get(), nullptr);
  sheet.show();
  ASSERT_EQ(sheet.currentId(), CStitchPropertySheet::kOption1Page);
  EXPECT_FALSE(sheet.button(QWizard::BackButton)->isVisible()) << "the first page of the two";
  EXPECT_EQ(ListChild<QComboBox>(&sheet, "1147")->currentIndex(), 6);  // the last projection
  EXPECT_EQ(ListChild<QComboBox>(&sheet, "1147")->currentText(), LoText("ids_stitchtransversemercator"));
  int values[10];
  sheet.Parameters(values);
  EXPECT_EQ(std::vector<int>(values, values + 10), (std::vector<int>{0, 1, 1, 0, 100, 6, 0, 3, 2, 1}));
  EXPECT_EQ(ListChild<QSlider>(&sheet, "1421")->value(), 1);
  EXPECT_EQ(ListChild<QLabel>(&sheet, "1141")->text(), "1");
  // Both option pages have a button named 1092, so the search starts at the page; from the sheet
  // it would find only one of them.
  ListChild<QPushButton>(sheet.option1, "1092")->click();
  ListChild<QPushButton>(sheet.option2, "1092")->click();
  // Neither page is left with Next or Back in this test, so both are stored by hand before the
  // values are read again.
  sheet.option1->Store(), sheet.option2->Store();
  sheet.Parameters(values);
  EXPECT_EQ(std::vector<int>(values, values + 10), (std::vector<int>{0, 65, 100, 5, 25, 1, 0, 2, 2, 0}));
  EXPECT_EQ(ListChild<QLabel>(&sheet, "1182")->text(), "25");
}

TEST(StitchWizard, CancelAfterLeavingThePageKeepsItsValues) {
  TempProfile profile;
  OpenImages open({30, 30});
  CStitchPropertySheet sheet(profile.profile.get(), &open.sources);
  sheet.show();
  // The first page has nothing before it: no "< Back" there, then on the pages that follow.
  EXPECT_FALSE(sheet.button(QWizard::BackButton)->isVisible());
  // Next stays disabled until images are chosen; adding both enables it.
  EXPECT_FALSE(sheet.button(QWizard::NextButton)->isEnabled());
  ListChild<QPushButton>(sheet.imagePage, "1445")->click();
  EXPECT_TRUE(sheet.button(QWizard::NextButton)->isEnabled());
  sheet.next();
  ASSERT_EQ(sheet.currentId(), CStitchPropertySheet::kOption1Page);
  EXPECT_TRUE(sheet.button(QWizard::BackButton)->isVisible());
  ListChild<QComboBox>(sheet.option1, "1143")->setCurrentIndex(2);
  ListChild<QComboBox>(sheet.option1, "1160")->setCurrentIndex(1);
  sheet.next();
  ListChild<QSlider>(sheet.option2, "1426")->setValue(77);
  sheet.back();  // leaving page 2 backwards keeps its values too
  EXPECT_EQ(profile->GetInt("Stitch", "blendstrength", -1), 77);
  // Changed after the page was last left, so this 1 is never stored: reject() neither writes it
  // nor rolls back the 2 that the first Next saved.
  ListChild<QComboBox>(sheet.option1, "1143")->setCurrentIndex(1);
  sheet.reject();
  EXPECT_EQ(profile->GetInt("Stitch", "Direction", -1), 2);
  EXPECT_EQ(profile->GetInt("Stitch", "BundleAdjust", -1), 1);
}

class StitchChoiceTest : public MainWindowTest {};

TEST_F(StitchChoiceTest, TheTenValuesReachTheChoiceInTheTablesOrder) {
  OpenImages open({30, 30, 30});
  std::vector<core::MultiImageInput> inputs;
  for (const ImageSourceDesc& d : open.sources) inputs.push_back({d.path, d.slot, d.calibration});
  auto* module = EnvService<core::MultiImageWindows>();
  ASSERT_TRUE(module);
  // The handler is set before StitchWizard is called, because that call returns only once the
  // dialog has closed.
  OnModal([](QDialog* d) {
    auto* sheet = dynamic_cast<CStitchPropertySheet*>(d);
    ASSERT_TRUE(sheet);
    // Picked as 2 then 0 but added in row order, hence the choice {0, 2} below.
    PickRows(ListChild<QListWidget>(sheet, "1441"), {2, 0});
    ListChild<QPushButton>(sheet, "1437")->click();
    sheet->next();
    const std::pair<const char*, int> combos[] = {{"1143", 1}, {"1147", 3}, {"1152", 0}, {"1156", 1}, {"1160", 1}};
    for (auto [id, v] : combos) ListChild<QComboBox>(sheet->option1, id)->setCurrentIndex(v);
    sheet->next();
    // The four slider values differ, so two swapped options would show. 1426 comes before 1425 in
    // the result: 33 stands at index 3 and 44 at index 4.
    const std::pair<const char*, int> sliders[] = {{"1421", 11}, {"1423", 22}, {"1425", 44}, {"1426", 33}};
    for (auto [id, v] : sliders) ListChild<QSlider>(sheet->option2, id)->setValue(v);
    sheet->button(QWizard::FinishButton)->click();
  });
  core::StitchChoice choice;
  ASSERT_TRUE(module->StitchWizard(inputs, choice));
  EXPECT_EQ(choice.chosen, (std::vector<int>{0, 2}));
  // Index 0 is combo 1143, 1 to 4 are the sliders and 5 is combo 1147. Index 6 has no control set
  // here and stays 0; the last three come from 1152, 1156 and 1160.
  EXPECT_EQ(std::vector<int>(choice.options, choice.options + 10), (std::vector<int>{1, 11, 22, 33, 44, 3, 0, 0, 1, 1}));
  // The HDR dialog hands its chosen rows the same way; Cancel hands none.
  OnModal([](QDialog* d) {
    ListChild<QPushButton>(d, "1445")->click();
    ListChild<QPushButton>(d, "1")->click();
  });
  EXPECT_EQ(module->HdrDialog(inputs), (std::vector<int>{0, 1, 2}));
  OnModal([](QDialog* d) {
    // All three images are added before cancelling, so the empty result comes from the Cancel and
    // not from an empty list.
    ListChild<QPushButton>(d, "1445")->click();
    ListChild<QPushButton>(d, "2")->click();
  });
  EXPECT_TRUE(module->HdrDialog(inputs).empty());
}

}  // namespace
