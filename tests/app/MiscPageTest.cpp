// The general options page through its tree on the offscreen platform: what it shows for stored
// values, what leaving and applying store, and the range check of its fields.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include "app/camera/NosepieceInfo.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MiscPage.h"
#include "app/frame/OptionsTree.h"
#include "app/frame/PreferencesSheet.h"
#include "app/shell/RecentFiles.h"
#include "app/widgets/Styles.h"
#include "app/core/Profile.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// The first field says whether a language is available, so French must not be listed. The row of
// nulls ends the table. It has static storage because the hook below returns a pointer to it.
const LokyraLanguage kLanguages[] = {
    {1, u"de", u"Deutsch", u"German"}, {0, u"fr", u"Français", u""}, {1, u"ja", u"日本語", u""}, {0, nullptr, nullptr, nullptr}};

// The page reads and changes state that belongs to the whole process: the environment hooks, the
// UI style, the palette and Env(). SetUp saves or replaces what the tests touch and TearDown puts
// it back, so that no test depends on the one before.
class MiscPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = MakeShownMainFrame(profile_, astronomy_);
    ASSERT_TRUE(frame_);
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
    MiscPageEnv& env = TheMiscPageEnv();
    // Copied before the hooks are replaced, since TearDown restores the whole structure from it.
    saved_ = env;
    env.languages = [] { return kLanguages; };
    env.hasOpencl = [] { return false; };
    savedStyle_ = CurrentUiStyle();
    savedPalette_ = QApplication::palette();
    // A known starting style: a test below expects radio 3 to be chosen and a second install of
    // the same style to store nothing.
    InstallUiStyle(3);
  }
  void TearDown() override {
    InstallUiStyle(savedStyle_);
    // Set after the style, so that it replaces any palette which installing the style brought
    // along.
    QApplication::setPalette(savedPalette_);
    TheMiscPageEnv() = saved_;
    prompter_.reset();
    frame_.reset();
    // The frame is gone and the profile follows with the fixture, so the global pointers to them
    // are cleared before another test can use them.
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    Env().mouseMarker = -1;
  }
  // A shown page with its tree built.
  std::unique_ptr<CMiscPage> Page() {
    auto page = std::make_unique<CMiscPage>(astronomy_);
    page->show();
    PumpEvents();
    return page;
  }
  // A path names an item by its text keys from the top of the tree down, separated by slashes.
  int Radio(CMiscPage& p, const char* path) { return p.Tree()->RadioIndex(p.Item(path)); }
  void Choose(CMiscPage& p, const char* path, int index) { p.Tree()->SetRadioIndex(p.Item(path), index); }

  bool astronomy_ = false;
  TempProfile profile_;
  std::unique_ptr<CMainFrame> frame_;
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  MiscPageEnv saved_;
  int savedStyle_ = 0;
  QPalette savedPalette_;
};

TEST_F(MiscPageTest, StoredValuesShowAndSaveBackByTheirRules) {
  // No radio stands for 7.
  profile_->WriteInt("CameraSidebar", "button", 7);
  Env().mouseMarker = 2;
  profile_->WriteString("Settings", "LanguageName", "xx");
  auto page = Page();
  // An unknown capture-button value shows the first radio.
  EXPECT_EQ(Radio(*page, "ids_camsidebar/ids_camsidebarbtn"), 0);
  // Radio 0 means no marker and stands for -1, so the index is the marker plus one: 2 shows as
  // radio 3, and radio 6 chosen further down is stored as 5.
  EXPECT_EQ(Radio(*page, "ids_cursor/ids_cursorcross"), 3);
  EXPECT_EQ(Radio(*page, "ids_misclang"), 0);  // no language has the stored name
  EXPECT_EQ(Radio(*page, "ids_miscuistyle"), 3);
  // Two available languages after "default", the first with its second name.
  QTreeWidgetItem* lang = page->Item("ids_misclang");
  ASSERT_EQ(lang->childCount(), 3);
  EXPECT_EQ(lang->child(1)->text(0), "Deutsch (German)");

  Choose(*page, "ids_camsidebar/ids_camsidebarbtn", 2);
  Choose(*page, "ids_cursor/ids_cursorcross", 0);
  EXPECT_TRUE(page->OnApply());
  // The fallback -9 is a value the page does not store, so reading it back means that the entry is
  // missing.
  EXPECT_EQ(profile_->GetInt("CameraSidebar", "button", -9), 2);
  EXPECT_EQ(profile_->GetInt("imgMouse", "hv", -9), -1);
  EXPECT_EQ(Env().mouseMarker, -1);
  // The unknown name was shown as the default radio, and applying writes what is shown, so "xx" is
  // replaced.
  EXPECT_EQ(profile_->GetString("Settings", "LanguageName", ""), "auto");
  EXPECT_EQ(profile_->GetInt("Settings", "UIStyle", -9), -9);  // the same style again installs nothing

  Choose(*page, "ids_cursor/ids_cursorcross", 6);
  // The index counts available languages only: 0 is the default, 1 German and 2 Japanese, as
  // French is skipped.
  Choose(*page, "ids_misclang", 2);
  Choose(*page, "ids_miscuistyle", 5);
  EXPECT_TRUE(page->OnApply());
  EXPECT_EQ(profile_->GetInt("imgMouse", "hv", -9), 5);
  EXPECT_EQ(profile_->GetString("Settings", "LanguageName", ""), "ja");
  EXPECT_EQ(CurrentUiStyle(), 5);
  EXPECT_EQ(profile_->GetInt("Settings", "UIStyle", -9), 5);
}

// Qt's warnings while the page is built; arg() with a missing argument is one.
QStringList g_warnings;
// A Qt message handler is a plain function without a context argument, so the warnings have to be
// collected in a global.
void KeepWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg) g_warnings << text;
}

TEST_F(MiscPageTest, ThePageOpensWithoutWarningsAndNamesTheStylesFromTheTextTable) {
  g_warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(KeepWarning);
  auto page = Page();
  // Put back before the first check, so that later messages reach the usual handler even if a
  // check ends the test early.
  qInstallMessageHandler(previous);
  // Only warnings about arg() count; other Qt warnings may appear without failing the test.
  for (const QString& w : g_warnings) EXPECT_FALSE(w.contains("QString::arg")) << w.toStdString();
  QTreeWidgetItem* styles = page->Item("ids_miscuistyle");
  ASSERT_TRUE(styles);
  ASSERT_EQ(styles->childCount(), 11);
  // The first style follows the system: its name says so with the "default" text.
  EXPECT_EQ(styles->child(0)->text(0), LoText("ids_uistyle0").replace("%s", LoText("ids_default")));
  EXPECT_FALSE(styles->child(0)->text(0).contains('%'));
  for (int n = 0; n < 11; ++n) {
    const QByteArray key = "ids_uistyle" + QByteArray::number(n);
    // Checked on its own because a missing text could be empty on both sides of the comparison
    // below and pass there.
    EXPECT_FALSE(LoText(key.constData()).isEmpty()) << key.constData() << " is not in the text table";
    if (n > 0) EXPECT_EQ(styles->child(n)->text(0), LoText(key.constData()));
  }
}

TEST_F(MiscPageTest, TheNosepieceSectionIsOfferedOnceANosepieceIsConfigured) {
  // The nosepiece data is global, so a copy is kept to undo the changes made here.
  const NosepieceInfo saved = TheNosepieceInfo();
  const char* path = "ids_camsidebar/ids_shsidebar/ids_nosep";
  EXPECT_EQ(Page()->Item(path), nullptr);
  NosepieceInfo& info = TheNosepieceInfo();
  info.com = "/dev/ttyS0";
  info.vendor = "generic";
  info.objectives = {{1e6, "10x", "um"}};
  auto page = Page();
  // The section is decided while the tree is built, so the data can be restored as soon as the
  // page exists and before a failing ASSERT could leave the test.
  TheNosepieceInfo() = saved;
  ASSERT_NE(page->Item(path), nullptr);
  EXPECT_EQ(page->Item(path)->text(0), LoText("ids_nosep"));
}

TEST_F(MiscPageTest, OpenclDevicesAndAVanishedDevice) {
  MiscPageEnv& env = TheMiscPageEnv();
  env.hasOpencl = [] { return true; };
  env.openclInUse = [] { return true; };
  env.openclDevices = [] { return std::vector<GraventaOpenclDevice>{{"GPU A", "p/a"}, {"GPU B", "p/b"}}; };
  // This path matches neither device. As OpenCL is in use, the page falls back to radio 1, the
  // first device, and not to radio 0, which stands for off.
  profile_->WriteString("Settings", "OpenclDev", "p/gone");
  auto page = Page();
  QTreeWidgetItem* ocl = page->Item("ids_miscopencl");
  ASSERT_EQ(ocl->childCount(), 3);
  EXPECT_EQ(Radio(*page, "ids_miscopencl"), 1);
  EXPECT_EQ(ocl->child(2)->text(0), LoText("ids_yes") + " (GPU B)");
  Choose(*page, "ids_miscopencl", 2);
  EXPECT_TRUE(page->OnApply());
  // One radio is stored in two entries: the switch, and the path of the device. Radio 2 gives 1
  // and "p/b".
  EXPECT_EQ(profile_->GetInt("Settings", "Opencl", 0), 1);
  EXPECT_EQ(profile_->GetString("Settings", "OpenclDev", ""), "p/b");

  // Without devices: two disabled radios, and nothing about OpenCL is stored.
  env.hasOpencl = [] { return false; };
  // 7 is no value a radio would store, so finding it again after Apply proves that the entry was
  // not written.
  profile_->WriteInt("Settings", "Opencl", 7);
  auto bare = Page();
  QTreeWidgetItem* none = bare->Item("ids_miscopencl");
  ASSERT_EQ(none->childCount(), 2);
  EXPECT_FALSE(none->child(1)->flags() & Qt::ItemIsEnabled);
  EXPECT_TRUE(bare->OnApply());
  EXPECT_EQ(profile_->GetInt("Settings", "Opencl", 0), 7);
}

TEST_F(MiscPageTest, FieldsOutOfRangeKeepThePageAndTheRecentListShowsItsRealSize) {
  SetMaxRecentFiles(12);  // stored by an older version; the list holds 8
  auto page = Page();
  QLineEdit* recent = page->Tree()->Field(page->Item("ids_miscprivacy/ids_miscrecent"));
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->text(), "8");
  EXPECT_TRUE(page->OnKillActive());
  EXPECT_TRUE(script_.shown.empty());

  QLineEdit* front = page->Tree()->Field(page->Item("ids_deqdepth/ids_fend"));
  front->setText("1");
  // Written behind the page's back: the page still shows 2, so the entry turns from 4 into 2 only
  // if the page really stores this field.
  profile_->WriteInt("Stitch", "Precision", 4);
  EXPECT_FALSE(page->OnKillActive());
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].icon, ui::Icon::Warning);
  // Nothing after the failing field is stored.
  EXPECT_EQ(profile_->GetInt("Stitch", "Precision", 0), 4);
  // With the field corrected, the same call stores it and goes on to the fields behind it, which
  // is why Precision is 2 again below.
  front->setText("16");
  EXPECT_TRUE(page->OnKillActive());
  EXPECT_EQ(profile_->GetInt("Settings", "FrontEnd", 0), 16);
  EXPECT_EQ(profile_->GetInt("Stitch", "Precision", 0), 2);
}

TEST_F(MiscPageTest, LeavingThePageStoresWhatCancelThenKeeps) {
  CPreferencesSheet sheet(frame_.get(), nullptr, OptionsPageIndex(false));
  sheet.show();
  PumpEvents();
  auto* page = dynamic_cast<CMiscPage*>(sheet.Page(OptionsPageIndex(false)));
  ASSERT_TRUE(page);
  Choose(*page, "ids_stitch/ids_precs", 4);
  Choose(*page, "ids_edf/ids_edfsize", 6);
  Choose(*page, "ids_interp/ids_imag", 3);
  page->Tree()->SetChecked(page->Item("ids_toolbargray/ids_sum"), true);
  page->Tree()->SetChecked(page->Item("ids_miscscreensaver"), false);
  // Moving to another row leaves the page, and leaving is what stores these choices. The reject()
  // after it must not take them back.
  sheet.Navigation()->setCurrentRow(0);
  sheet.reject();
  EXPECT_EQ(profile_->GetInt("Stitch", "Precision", 0), 4);
  EXPECT_EQ(profile_->GetInt("EDF", "Size", 0), 6);
  // The stored number is one less than the radio index, 3 giving 2, and Env() takes it over at
  // once without waiting for Apply.
  EXPECT_EQ(profile_->GetInt("Settings", "imageInterp", 0), 2);
  EXPECT_EQ(Env().imageInterp, 2);
  EXPECT_EQ(profile_->GetInt("Settings", "GreyCalibration", 0), 1);
  // A value the page holds until Apply is not stored.
  EXPECT_EQ(profile_->GetInt("Settings", "ScreenSaver", 1), 1);
}

TEST(OptionsTree, MnemonicsAndExclusiveRadios) {
  // A doubled ampersand stands for one real ampersand and a single one is dropped. In "A&&&B" the
  // first two give "&" and the third only marks the B, which leaves "A&B".
  const struct {
    const char* in;
    const char* out;
  } rows[] = {{"Black && &White", "Black & White"}, {"&Focus", "Focus"}, {"A&&&B", "A&B"}, {"plain", "plain"}};
  for (const auto& r : rows) EXPECT_EQ(StripMnemonic(r.in), r.out) << r.in;

  COptionsTree tree;
  QTreeWidgetItem* g = tree.AddGroup("g", nullptr);
  QTreeWidgetItem* a = tree.AddRadio("a", g, true);
  QTreeWidgetItem* b = tree.AddRadio("b", g, false);
  // The check box shares the group with the radios to show that it neither counts in RadioIndex
  // nor loses its tick when another radio is chosen.
  tree.AddCheck("c", g, true);
  EXPECT_EQ(tree.RadioIndex(g), 0);
  // Changing the item directly, without SetRadioIndex, shows that the tree itself reacts to the
  // change and clears the other radio.
  b->setCheckState(0, Qt::Checked);  // as a click does
  EXPECT_FALSE(tree.Checked(a));
  EXPECT_EQ(tree.RadioIndex(g), 1);
  EXPECT_TRUE(tree.Checked(g->child(2)));  // a check box is no radio
}

}  // namespace
