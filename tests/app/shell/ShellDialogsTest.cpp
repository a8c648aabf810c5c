// The small shell dialogs driven through their real widgets on the offscreen platform.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstring>

#include "app/core/LengthUnits.h"
#include "app/shell/SavePrompts.h"
#include "app/shell/Magnification.h"
#include "app/shell/ShellDialogs.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "app/widgets/UpDownField.h"

namespace {

// Builds each dialog without running it modally, fills its widgets, presses OK and reads the
// result and the public fields. Message boxes go to a scripted prompter that records their texts,
// so a refusal shows as one recorded box, a dialog that is still open and an unchanged field. The
// profile pointer, the magnification table and the save-prompt answer are shared by the whole
// process, so the tests that change them restore or clear them at the end.
TEST(RenameDialogs, BlankNamesKeepOkOffAndForbiddenCharactersAreRefused) {
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scoped(script);
  CRecordRenameDlg dlg("capture 1");
  EXPECT_TRUE(dlg.OkButton()->isEnabled());
  dlg.Edit()->setText("   ");
  EXPECT_FALSE(dlg.OkButton()->isEnabled());
  dlg.Edit()->setText(" a:b ");
  EXPECT_TRUE(dlg.OkButton()->isEnabled());
  dlg.OkButton()->click();
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].text, LoText("ids_filenr"));
  EXPECT_EQ(dlg.result(), 0);  // still open
  EXPECT_EQ(dlg.name, "capture 1");
  dlg.Edit()->setText("  night sky  ");
  dlg.OkButton()->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.name, "night sky");
}

TEST(RenameDialogs, QuickSaveCheckBoxSwitchesThePromptOff) {
  TempProfile profile;
  Env().profile = profile.profile.get();
  const bool before = CQuicksaveRenameDlg::ShowRenamePrompt();
  // Forced on, so that finding it off after OK can only come from the check box.
  CQuicksaveRenameDlg::ShowRenamePrompt() = true;
  CQuicksaveRenameDlg dlg("q1");
  dlg.DontShowAgain()->setChecked(true);
  dlg.OkButton()->click();
  EXPECT_FALSE(CQuicksaveRenameDlg::ShowRenamePrompt());
  // The default of 1 makes a value that was never stored fail the check.
  EXPECT_EQ(profile->GetInt("QuickSave", "ShowRenameDlg", 1), 0);
  CQuicksaveRenameDlg::ShowRenamePrompt() = before;
  Env().profile = nullptr;
}

TEST(PromptSave, EveryButtonStoresItsAnswer) {
  // Order matters: the button at index i must store i + 1, so 1304 gives 1 and 1312 gives 6. The
  // ids have gaps, so the answer is not a fixed offset from the id.
  const int ids[] = {1304, 1305, 1307, 1309, 1311, 1312};
  for (int i = 0; i < 6; ++i) {
    // No button stores 0, so a click that does nothing cannot pass on the previous round's answer.
    g_savePromptAnswer = 0;
    CPromptSaveDlg dlg;
    ASSERT_NE(dlg.Button(ids[i]), nullptr);
    dlg.Button(ids[i])->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(g_savePromptAnswer, i + 1);
  }
  g_savePromptAnswer = 0;
}

class ResolutionDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLengthUnitsForTest();
    // A full copy of the shared table, put back in TearDown, because the tests need exactly one
    // known entry.
    saved_ = TheMagnificationTable();
    TheMagnificationTable().Clear();
    // Six bytes are the three UTF-16 units of "10x" without a terminator, so the end of the name
    // relies on the cleared entry.
    std::memcpy(TheMagnificationTable().entries[0].name, u"10x", 6);
    TheMagnificationTable().entries[0].calibration = 4.0e5;
    Env().profile = profile_.profile.get();
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
    // The unit whose factor is 1 (metres) is the typed unit.
    for (int i = 1; i < UsedLengthUnitCount(); ++i)
      if (lengthUnits[i].ratio == 1.0) metre_ = i - 1;
    ASSERT_GE(metre_, 0);
  }
  void TearDown() override {
    TheMagnificationTable() = saved_;
    Env().profile = nullptr;
  }
  MagnificationTable saved_;
  TempProfile profile_;
  ui::ScriptedPrompter script_;
  // Declared after script_, so it is destroyed first and never outlives the script it refers to.
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  // Position in the dialog's unit list. The search starts at entry 1 of lengthUnits, hence the i -
  // 1. It stays -1 when no unit has factor 1, and SetUp then fails.
  int metre_ = -1;
};

TEST_F(ResolutionDialog, TypedValuesFollowSinglePrecisionLimits) {
  // Single precision sets the limits: 1e-50 is too small to represent and becomes an accepted 0,
  // 1e-40 falls below the smallest normal value (about 1.2e-38) and is refused, and 1e39 exceeds
  // the maximum of about 3.4e38. Refused input leaves the starting 7.0.
  struct Case {
    const char* text;
    bool accepted;
    double resolution;
    const char* box;
  } cases[] = {
      {"1e-50", true, 0.0, nullptr},
      {"1e-40", false, 7.0, "ids_outofrange"},
      {"1e39", false, 7.0, "ids_outofrange"},
      {"2500", true, 2500.0, nullptr},
      {"25x", false, 7.0, "ids_inputv"},
  };
  for (const Case& c : cases) {
    // The script is shared by all cases, so boxes from the previous one must go before counting.
    script_.shown.clear();
    CResDlg dlg(7.0);
    dlg.Units()->setCurrentIndex(metre_);
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    dlg.Edit()->setText(c.text);
    // Qt's setText does not emit textEdited, so the signal is sent by hand to imitate typing.
    emit dlg.Edit()->textEdited(c.text);
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.text;
    EXPECT_EQ(dlg.resolution, c.resolution) << c.text;
    if (c.box) {
      ASSERT_EQ(script_.shown.size(), 1u) << c.text;
      EXPECT_EQ(script_.shown[0].text, LoText(c.box)) << c.text;
    } else {
      EXPECT_TRUE(script_.shown.empty()) << c.text;
    }
  }
  EXPECT_EQ(profile_->GetInt("Settings", "ResDlgCombo", -1), metre_);
}

TEST_F(ResolutionDialog, AMagnificationEntryGivesItsResolution) {
  CResDlg dlg(0);
  // The custom item plus the single entry made in SetUp.
  ASSERT_EQ(dlg.Magnifications()->count(), 2);
  EXPECT_EQ(dlg.Magnifications()->itemText(0), LoText("ids_custom"));
  dlg.Magnifications()->setCurrentIndex(1);
  EXPECT_FALSE(dlg.Edit()->isEnabled());
  EXPECT_TRUE(dlg.OkButton()->isEnabled());
  dlg.OkButton()->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  // The table index, one less than the list position, because the custom item comes first.
  EXPECT_EQ(dlg.entry, 0);
  EXPECT_EQ(dlg.resolution, 4.0e5);
}

TEST(DpiDialog, ReadsAnUnsignedNumber) {
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scoped(script);
  CDpiDlg dlg(96);
  EXPECT_EQ(dlg.Edit()->text(), "96");
  // Up-down 1149 steps the edit from what it holds, within 0 .. 2147483647.
  auto* upDown = dlg.findChild<CUpDownCtrl*>("1149");
  ASSERT_NE(upDown, nullptr);
  EXPECT_EQ(upDown->Minimum(), 0);
  EXPECT_EQ(upDown->Maximum(), 2147483647);
  upDown->findChild<QToolButton*>("up")->click();
  EXPECT_EQ(dlg.Edit()->text(), "97");
  // At the lower limit a step down must leave 0 and not go negative.
  dlg.Edit()->setText("0");
  upDown->findChild<QToolButton*>("down")->click();
  EXPECT_EQ(dlg.Edit()->text(), "0");
  dlg.Edit()->setText("-3");
  static_cast<QDialog&>(dlg).accept();
  // The minus sign is refused with a box, and the same dialog then accepts 300.
  EXPECT_EQ(script.shown.size(), 1u);
  dlg.Edit()->setText("300");
  static_cast<QDialog&>(dlg).accept();
  EXPECT_EQ(dlg.dpi, 300);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

}  // namespace
