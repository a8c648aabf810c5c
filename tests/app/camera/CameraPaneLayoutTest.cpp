// The camera pane's layout choice, its group lists per layout, hidden sections and the
// collapsed states kept in the profile.
#include "tests/app/camera/PaneHarness.h"

#include <QKeySequence>
#include <QToolButton>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace panetest;

namespace {

// Matching is case-sensitive: "uvc" gives layout 1, while "UVC" falls through to 0 as an unknown
// name does. Every case gets its own fixture, because the sidebar name has to be in place before
// Make builds the pane.
TEST(CameraPaneLayout, OemSidebarNamesChooseTheLayout) {
  const std::pair<const char*, int> cases[] = {
      {"uvc", 1},         {"uvcwithoutwb", 9}, {"fbs", 5},   {"sam", 12},   {"nxp", 10}, {"harvex", 2},
      {"harvexcheck", 3}, {"netuvc", 4},       {"harvexgain", 6}, {"harvexcheckgain", 7}, {"trigger1", 8},
      {"trigger2", 13},   {"gh", 15},          {"4k", 11},  {"his", 14},    {"UVC", 0},  {"other", 0}};
  for (const auto& [name, layout] : cases) {
    PaneFixture f;
    f.oem.cameraSidebar = QString(name);
    EXPECT_EQ(f.Make().LayoutType(), layout) << name;
  }
  PaneFixture none;
  EXPECT_EQ(none.Make().LayoutType(), 0);
}

// The vendor name stands for layout 5, so a 5 in the result means the stored value was refused.
// The astronomy edition refuses 14 but takes 13 and 0; the other edition takes 14 and refuses 16
// and -1. A stored 0 is a real choice that overrides the vendor's layout, not a sign for "unset".
TEST(CameraPaneLayout, StoredDeviceTypeCountsOnlyWhereTheEditionAllowsIt) {
  struct Case {
    bool astronomy;
    int stored;
    int expected;
  } cases[] = {{true, 14, 5}, {true, 13, 13}, {true, 0, 0}, {false, 14, 14}, {false, 16, 5}, {false, -1, 5}};
  for (const Case& c : cases) {
    PaneFixture f(c.astronomy);
    f.oem.cameraSidebar = QString("fbs");
    f.profile->WriteInt("CameraPane", "DeviceType", c.stored);
    EXPECT_EQ(f.Make().LayoutType(), c.expected) << c.astronomy << " " << c.stored;
  }
}

TEST(CameraPaneLayout, StoredFormatTypeColourAndCapabilitiesAreClamped) {
  PaneFixture f;
  // Four of these five values come back lowered to a limit: 200 becomes 3, 7 becomes 1, 3 becomes
  // 2 and 9 becomes 1. The 5 for SupportHardwareBin passes through unchanged.
  f.profile->WriteInt("CameraPane", "FormatType", 200);
  f.profile->WriteInt("CameraPane", "ColorMode", 7);
  f.profile->WriteInt("CameraPane", "SupportCG", 3);
  f.profile->WriteInt("CameraPane", "SupportHardwareBin", 5);
  f.profile->WriteInt("CameraPane", "SupportNR", 9);
  CCameraPane& p = f.Make();
  EXPECT_EQ(p.State().formatType, 3);
  EXPECT_EQ(p.State().previousFormatType, 3);
  EXPECT_EQ(p.State().colorMode, 1);
  EXPECT_EQ(p.Capability(CapSupportCG), 2);
  EXPECT_EQ(p.Capability(CapSupportHardwareBin), 5);
  EXPECT_EQ(p.Capability(CapSupportNR), 1);
  // Initial values without the profile: sampling, black level, cooling and heating on.
  EXPECT_EQ(p.Capability(CapIsSampling) + p.Capability(CapIsBlackLevel) + p.Capability(CapIsCool) +
                p.Capability(CapIsHeat),
            4);
  PaneFixture g;  // read as one byte
  // 258 is 0x102, and its low byte is 2. If the limit were applied before the cut to one byte, the
  // result would be 3, so this case fixes the order of the two steps.
  g.profile->WriteInt("CameraPane", "FormatType", 258);
  EXPECT_EQ(g.Make().State().formatType, 2);
}

// One row of the table below: the profile values written before the pane is built, and the section
// numbers it must then list. A key left out of caps keeps the pane's initial value for that
// capability.
struct GroupCase {
  const char* what;
  int layout;
  bool astronomy;
  int colorMode;
  std::vector<std::pair<const char*, int>> caps;
  std::vector<int> numbers;  // after the camera list
};

TEST(CameraPaneLayout, EveryLayoutListsItsGroupsInOrder) {
  // Rows are best read against the first. Astronomy moves 2 up behind 1, adds 16 and drops 36;
  // monochrome drops 3 and 7; layout 8 is the astronomy list without 1. In the row with every
  // capability, the four zeros go with the loss of 10, 15, 17 and 29, and the thirteen keys set to
  // 1 with thirteen added numbers. A capability counts only where the layout has a place for it:
  // layouts 10 and 3 store SupportCodec but list no 30, which layouts 12 and 2 list with the same
  // key.
  const std::vector<GroupCase> cases = {
      {"layout 0 microscopy colour", 0, false, 1, {},
       {0, 1, 3, 23, 4, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 14, 25, 37, 32, 17, 29, 26, 36, 18, 19}},
      {"layout 0 astronomy colour", 0, true, 1, {},
       {0, 1, 2, 3, 23, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 25, 37, 32, 17, 29, 26, 18, 19}},
      {"layout 0 monochrome", 0, false, 0, {},
       {0, 1, 23, 4, 2, 5, 6, 8, 9, 10, 11, 12, 13, 15, 14, 25, 37, 32, 17, 29, 26, 36, 18, 19}},
      {"layout 0 every capability", 0, false, 1,
       {{"SupportAF", 1}, {"Readout", 1}, {"SupportOverclock", 1}, {"SupportHardwareBin", 1}, {"SupportCG", 1},
        {"SupportHDR", 1}, {"SupportNR", 1}, {"SupportCDS", 1}, {"SupportShutter", 1}, {"SupportLane", 1},
        {"SupportVoltageBias", 1}, {"SupportLightSource", 1}, {"Fw", 1}, {"IsCool", 0}, {"IsHeat", 0},
        {"IsSampling", 0}, {"IsBlackLevel", 0}},
       {0, 1, 27, 3, 23, 4, 2, 5, 6, 34, 7, 8, 9, 41, 11, 42, 12, 13, 22, 33, 14, 25, 37, 32, 26, 28, 39, 40, 43, 44,
        31, 36, 18, 35, 19}},
      {"layout 8 has no exposure group", 8, true, 1, {},
       {0, 2, 3, 23, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 25, 37, 32, 17, 29, 26, 18, 19}},
      {"layout 1", 1, false, 1, {}, {0, 1, 3, 4, 5, 7, 8, 14, 18, 21}},
      {"layout 9", 9, false, 1, {}, {0, 1, 3, 4, 5, 7, 8, 14, 18, 21}},
      {"layout 4", 4, false, 1, {}, {0, 1, 3, 4, 5, 8, 14, 18}},
      {"layout 5", 5, false, 1, {}, {0, 1, 3, 4, 5, 7, 8, 14, 18}},
      {"layout 10", 10, false, 1, {{"SupportAF", 1}, {"SupportCodec", 1}}, {0, 1, 27, 3, 4, 5, 7, 8, 14, 18}},
      {"layout 12", 12, false, 1, {{"SupportCodec", 1}, {"SupportLightSource", 1}},
       {0, 1, 3, 4, 5, 7, 30, 8, 11, 13, 14, 25, 31, 18}},
      {"layout 14", 14, false, 1, {{"SupportEfl", 1}, {"SupportBps", 1}},
       {0, 1, 27, 3, 4, 5, 7, 8, 14, 25, 20, 18, 19}},
      {"layout 2", 2, false, 1, {{"SupportCodec", 1}, {"SupportBps", 1}}, {0, 1, 3, 4, 5, 30, 20, 7, 8, 14, 18}},
      {"layout 3", 3, false, 1, {{"SupportCodec", 1}, {"SupportLightSource", 1}}, {0, 1, 3, 4, 5, 7, 8, 14, 31, 18}},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.what);
    PaneFixture f(c.astronomy);
    // The layout is forced through the stored device type, and the profile is filled before Make
    // because the groups are chosen while the pane is built. The row for layout 14 depends on
    // astronomy being false, as that edition refuses a stored 14.
    f.profile->WriteInt("CameraPane", "DeviceType", c.layout);
    f.profile->WriteInt("CameraPane", "ColorMode", c.colorMode);
    for (const auto& [name, v] : c.caps) f.profile->WriteInt("CameraPane", name, v);
    f.Make();
    EXPECT_EQ(f.Numbers(), c.numbers);
  }
}

TEST(CameraPaneLayout, GroupsTakeTheClassesTemplatesAndCaptionsOfTheirRows) {
  PaneFixture f(true);
  f.profile->WriteInt("CameraPane", "DeviceType", 13);
  f.profile->WriteInt("CameraPane", "FormatType", 2);
  CCameraPane& p = f.Make();
  // The capture group holds the trigger section with flags (0, 1), template 1689.
  EXPECT_EQ(p.Tasks()->GroupWindow(1), p.TriggerSection(0, 1));
  EXPECT_EQ(p.RememberedGroups().exposure, 1);
  // The call log names the class, its flags if it has any, and the template id. A count of 1
  // therefore checks the chosen template and also that the section was built once.
  EXPECT_EQ(CountCalls("CCameraTriggerDlg(0,1).BuildTemplate:1689"), 1u);
  EXPECT_EQ(CountCalls("CCameraPixelFormat3Dlg.BuildTemplate:1739"), 1u);
  EXPECT_EQ(CountCalls("CCameraWBRgbgainDlg.BuildTemplate:1357"), 1u);  // always in the astronomy edition
  EXPECT_EQ(CountCalls("CCameraMiscAstroDlg.BuildTemplate:1292"), 1u);
  EXPECT_EQ(p.Tasks()->GroupCaption(0), LoText("ids_cameralist"));
  EXPECT_EQ(p.Tasks()->GroupCaption(2), LoText("ids_pxf"));
  // "Capture & Resolution" shows its ampersand; no letter of it becomes a mnemonic.
  EXPECT_EQ(p.Tasks()->GroupCaption(1), LoText("ids_capres"));
  // Qt reads a single & in a button's text as a mnemonic mark, so the header has to carry it
  // escaped, while GroupCaption returns the plain caption. An empty key sequence proves that no
  // shortcut letter came out of it.
  EXPECT_TRUE(QKeySequence::mnemonic(p.Tasks()->GroupHeader(1)->text()).isEmpty());
  // The anti-flicker section refreshes the trigger section of this layout.
  ASSERT_EQ(f.S("CCameraLsDlg")->links.size(), 1u);
  EXPECT_EQ(f.S("CCameraLsDlg")->links[0], p.TriggerSection(0, 1));
  EXPECT_TRUE(f.S("CCameraLsUvcDlg")->links.empty());
  // Siblings: bit depth -> six, pixel formats -> eight, colour/grey -> histogram, dark field -> shutter.
  EXPECT_EQ(f.S("CCameraBitDepthDlg")->links.size(), 6u);
  EXPECT_EQ(f.S("CCameraPixelFormatDlg")->links.size(), 8u);
  EXPECT_EQ(f.S("CCameraModeDlg")->links, std::vector<CCameraBaseDlg*>{p.Section("CCameraHistogramDlg")});
  EXPECT_EQ(f.S("CCameraDfcDlg")->links, std::vector<CCameraBaseDlg*>{p.Section("CCameraShutterDlg")});
}

TEST(CameraPaneLayout, WhiteBalanceTemplateFollowsTheProfileSwitchInMicroscopy) {
  PaneFixture f;
  f.Make();
  EXPECT_EQ(CountCalls("CCameraWBTemptintDlg.BuildTemplate:124"), 1u);
  PaneFixture g;
  g.profile->WriteInt("Settings", "RGBGain", 1);
  g.Make();
  EXPECT_EQ(CountCalls("CCameraWBRgbgainDlg.BuildTemplate:1357"), 1u);
}

TEST(CameraPaneLayout, TemperatureTintTemplateFollowsTheLanguage) {
  QTemporaryDir dir;
  for (const char* code : {"de", "pl", "hans", "hant"}) {
    QFile f(dir.filePath(QString(code) + ".txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("@name=x\n");
  }
  const std::pair<const char*, int> cases[] = {{"en", 124}, {"de", 124}, {"pl", 1358}, {"hans", 1359}, {"hant", 1359}};
  for (auto [code, templateId] : cases) {
    // The language is set before the pane exists, because the template is chosen when the section
    // is built. Both "en" and "de" expect exactly one build of 124, which needs a call log that
    // starts afresh for each fixture.
    lokyra_init(dir.path().toStdString(), code);
    PaneFixture f;
    f.Make();
    EXPECT_EQ(CountCalls("CCameraWBTemptintDlg.BuildTemplate:" + std::to_string(templateId)), 1u) << code;
  }
  // The language is process-wide, so it goes back to English for tests that run later.
  lokyra_init({}, "en");
}

TEST(CameraPaneLayout, SectionsHiddenByTheProfileOrTheVendorGetNoGroup) {
  for (int layout : {0, 12, 8}) {
    PaneFixture f;
    f.profile->WriteInt("CameraPane", "DeviceType", layout);
    // The keys are section numbers, and a 0 hides the section. They are not group positions:
    // GroupOf turns a number into a position and gives -1 when the section has no group.
    f.profile->WriteInt("CameraSidebar", "13", 0);
    f.profile->WriteInt("CameraSidebar", "1", 0);  // exposure cannot be hidden
    f.profile->WriteInt("CameraSidebar", "0", 0);  // capture can
    CCameraPane& p = f.Make();
    EXPECT_EQ(p.GroupOf(13), -1) << layout;
    EXPECT_EQ(p.RememberedGroups().histogram, -1);
    EXPECT_EQ(p.GroupOf(0), -1);
    // Layout 8 lists no section 1 to begin with, so its -1 would say nothing about hiding.
    if (layout != 8) {
      EXPECT_NE(p.GroupOf(1), -1) << layout;
    }
    EXPECT_TRUE(p.Tasks()->IsCollapsed(p.RememberedGroups().histogram));  // a missing group counts as collapsed
  }
  PaneFixture v;
  // The vendor hides 8 and 9, but a 1 stored in the profile wins over that, so 9 gets its group
  // and 8 stays hidden.
  v.oem.hiddenSections = {8, 9};
  v.profile->WriteInt("CameraSidebar", "9", 1);
  CCameraPane& p = v.Make();
  EXPECT_EQ(p.GroupOf(8), -1);
  EXPECT_NE(p.GroupOf(9), -1);
  EXPECT_FALSE(p.IsSidebarSectionEnabled(8));
}

TEST(CameraPaneLayout, AClassNotBuiltYetHasNoGroupAndCountsAsCollapsed) {
  PaneFixture f(false, {"CCameraPreviewDlg", "CCameraExposureDlg", "CCameraFlipDlg"});
  HideSections others({"CCameraPreviewDlg", "CCameraExposureDlg", "CCameraFlipDlg"});
  CCameraPane& p = f.Make();
  EXPECT_EQ(f.Numbers(), (std::vector<int>{0, 1, 8}));
  EXPECT_EQ(p.Section("CCameraHistogramDlg"), nullptr);
  EXPECT_EQ(p.RememberedGroups().whiteBalance, -1);
  // A section whose window cannot be made gets no group either.
  TestSection::failCreate = true;
  PaneFixture g;
  CCameraPane& q = g.Make();
  // The flag is static and shared by the test sections, so it is cleared right after the build;
  // left set, it would keep later tests from getting windows.
  TestSection::failCreate = false;
  EXPECT_TRUE(g.Numbers().empty());
  EXPECT_EQ(q.RememberedGroups().exposure, -1);
}

TEST(CameraPaneLayout, CollapsedStatesSurviveASecondPaneAndARebuildCollapsesTheRest) {
  PaneFixture f;
  // With a nosepiece the positions are 0 for the camera list, 1 for the nosepiece, 2 for capture
  // and 3 onwards for the other sections.
  f.env.nosepieceConfigured = [] { return true; };
  {
    CCameraPane& p = f.Make();
    EXPECT_EQ(f.Numbers().front(), 38);  // the nosepiece before the capture group
    // A section never seen before starts collapsed.
    for (int g = 2; g < p.Tasks()->GroupCount(); ++g) EXPECT_TRUE(p.Tasks()->IsCollapsed(g)) << g;
    EXPECT_FALSE(p.Tasks()->IsCollapsed(1));
    f.Click(p.GroupOf(13));
    f.Click(p.GroupOf(8));
    f.Click(p.GroupOf(0));  // the capture group (index 2) is saved too
    p.SaveState();
    f.pane.reset();
  }
  EXPECT_EQ(f.profile->GetInt("CameraPane", "Collapse13", -1), 0);
  // The key ends in the section number, with 0 for open and 1 for collapsed. Section 9 was never
  // clicked and is still written, as 1. The -1 is the default passed to GetInt, so getting it back
  // means that the key does not exist.
  EXPECT_EQ(f.profile->GetInt("CameraPane", "Collapse9", -1), 1);
  EXPECT_EQ(f.profile->GetInt("CameraPane", "Collapse38", -1), -1);  // index 1 is not saved
  CCameraPane& p = f.Make();
  EXPECT_FALSE(p.Tasks()->IsCollapsed(p.GroupOf(13)));
  EXPECT_FALSE(p.Tasks()->IsCollapsed(p.GroupOf(8)));
  EXPECT_TRUE(p.Tasks()->IsCollapsed(p.GroupOf(9)));
  // A rebuild collapses every group from the section groups on; nosepiece and capture stay open.
  p.RebuildSections();
  EXPECT_FALSE(p.Tasks()->IsCollapsed(1));
  EXPECT_FALSE(p.Tasks()->IsCollapsed(2));
  for (int g = 3; g < p.Tasks()->GroupCount(); ++g) EXPECT_TRUE(p.Tasks()->IsCollapsed(g)) << g;
}

TEST(CameraPaneLayout, ASectionAddedAgainAfterARebuildKeepsItsWindowAndValues) {
  PaneFixture f;
  CCameraPane& p = f.Make();
  TestSection* flip = f.S("CCameraFlipDlg");
  static_cast<QCheckBox*>(flip->Control(1396))->setChecked(true);
  EXPECT_EQ(CountCalls("CCameraFlipDlg.OnCreated"), 1u);
  // An fbs device (layout 5) and back to an SDK camera (layout 0): two rebuilds.
  int engine = 0;
  p.OnCameraChanged(reinterpret_cast<TrelvoSource*>(&engine), nullptr, 3, kFamilyFbs, nullptr);
  EXPECT_EQ(p.LayoutType(), 5);
  EXPECT_EQ(p.Tasks()->GroupWindow(p.GroupOf(8)), flip);
  p.OnCameraChanged(nullptr, nullptr, 0, 0, nullptr);
  // Counts of 1 after two rebuilds mean that the existing window was put into the new group
  // instead of being created, built and initialised again. That is why the box checked above keeps
  // its state.
  EXPECT_EQ(CountCalls("CCameraFlipDlg.OnCreated"), 1u);
  EXPECT_EQ(CountCalls("CCameraFlipDlg.InitControls"), 1u);
  EXPECT_EQ(CountCalls("CCameraFlipDlg.BuildTemplate:444"), 1u);
  EXPECT_TRUE(static_cast<QCheckBox*>(flip->Control(1396))->isChecked());
}

}  // namespace
