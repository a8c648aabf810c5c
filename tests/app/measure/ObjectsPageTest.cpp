// The Objects page of the measurement options sheet: its groups from the live settings, the
// Defaults button, applying with the clamps and the name-prefix rules, and the script label items.
#include "tests/app/measure/MeasureFixture.h"

#include "app/measure/objects/NamePrefixes.h"
#include "app/view/MeasureSheet.h"
#include "app/view/ObjectsPage.h"
#include "app/view/PropertyGrid.h"
#include "platform/lokyra/Lokyra.h"

#include <map>

namespace {

// Fixture for tests that change the live settings through the page and then look at the settings,
// the store or the data files. The base SetUp must run before Start, and pages are made inside
// each test, after the settings they are to show have been put in place.
class ObjectsPageTest : public MeasureTest {
 protected:
  void SetUp() override {
    MeasureTest::SetUp();
    Start();
  }
  // Every value of the module's key after the settings are written.
  std::map<std::string, reg::Value> SavedSettings() {
    // The live settings must be written first, as the loop reads the store and not
    // measureDefaults. Each call therefore overwrites what the store held, and two calls give two
    // snapshots that can be compared name by name.
    EXPECT_TRUE(SaveMeasureDefaults());
    std::map<std::string, reg::Value> values;
    for (const std::string& name : store_->ValueNames(reg::Scope::User, KeyPath()))
      values[name] = *store_->Get(reg::Scope::User, KeyPath(), name);
    return values;
  }
  // The name prefix row: the last row of its group.
  static CGridProperty* PrefixRow(CPropPage& page, int group) {
    // A group number past the end gives null instead of a crash here, but the tests use the result
    // unchecked, so they must pass a group that exists.
    CGridProperty* g = page.Grid()->GetProperty(group);
    return g ? g->GetSubItem(g->GetSubItemsCount() - 1) : nullptr;
  }
};

// These are positions of groups on the page, not prefix numbers: the line group is 1, while its
// prefix is stored as "NamePrefix3".
constexpr int kPointGroup = 0, kLineGroup = 1, kParallelGroup = 5, kScalebarGroup = 22;

TEST_F(ObjectsPageTest, DefaultsThenApplyGiveTheFactorySettingsButThreeNamedOnes) {
  // What Defaults + Apply should store: the factory settings with the page's three exceptions.
  SetFactoryMeasureDefaults();
  measureDefaults.ELLIPSE.labelMix = 0x200;
  measureDefaults.LINEMULTI.logpen.lopnColor = 0x0000FF;
  measureDefaults.TEXT.logfont.lfHeight = MenuFontHeight();
  const auto expected = SavedSettings();

  // Reset again so that the three exceptions set above do not remain in the live settings.
  // Otherwise they would match at the end even if Defaults did nothing about them.
  SetFactoryMeasureDefaults();
  MeasureDefaults& d = measureDefaults;
  d.POINT.len = 12;
  d.LINE.arrow1 = 3;
  d.LINE.labelpos = 1;
  d.LINE.labelMix = 0xFF;
  d.CIRCLE.logpen.lopnColor = 0x123456;
  d.CIRCLE.bDiameter = 0;
  d.PARALLEL.logpenx.lopnStyle = 0;
  d.PARALLEL.blogpenx = 0;
  d.ANGLE4P.arrow = 2;
  d.SCALEBAR.hstyle = 0;
  d.SCALEBAR.fontsizePercent = 250;
  d.SCALEBAR.rotate = 2;
  d.TEXT.format = 0;
  d.TEXT.logfont.lfWeight = 700;
  d.ARROW.arrow = 1;
  d.POLY.logbrush.lbColor = 0x0000FF;
  CPropPage page;
  // The page was built from the altered settings, so Defaults has to replace values already in its
  // rows. Nothing reaches the live settings until Apply.
  page.OnDefaults();
  EXPECT_TRUE(page.IsModified());
  ASSERT_TRUE(page.Apply());
  const auto got = SavedSettings();
  for (const auto& [name, value] : expected) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << name;
    EXPECT_TRUE(it->second == value) << name;
  }
}

TEST_F(ObjectsPageTest, GroupsComeFromTheTableAndTheUserTypesAllCollapsed) {
  {
    CPropPage page;
    EXPECT_EQ(page.Grid()->GetPropertyCount(), CPropPage::kBuiltinGroups);
    for (int g = 0; g < page.Grid()->GetPropertyCount(); ++g) EXPECT_FALSE(page.Grid()->GetProperty(g)->IsExpanded());
    EXPECT_EQ(page.Grid()->GetProperty(3)->GetName(), QString("%1 (%2)").arg(LoText("ids_line"), LoText("ids_multicon")));
    EXPECT_EQ(PrefixRow(page, kLineGroup)->GetValue().toString(), "L");
  }
  // The page takes its groups when it is constructed, so the user type must be in the list before
  // the second page is made. The first page saw none.
  measureTypeList = std::make_unique<std::vector<MeasureTypeDefinition>>();
  measureTypeList->push_back({"0b7f2c1e-6f43-4c55-9d1a-2a3b4c5d6e7f", u"Gap", {MT_LINE, MT_POINT}, {{"name", false}}, true});
  CPropPage page;
  ASSERT_EQ(page.Grid()->GetPropertyCount(), CPropPage::kBuiltinGroups + 1);
  // User types follow the built-in groups, so the first one has the index kBuiltinGroups.
  CGridProperty* type = page.Grid()->GetProperty(CPropPage::kBuiltinGroups);
  EXPECT_EQ(type->GetName(), "Gap");
  auto* labels = dynamic_cast<CGridLabelProperty*>(type->GetSubItem(0));
  ASSERT_NE(labels, nullptr);
  // The type starts with its name item off and its sub-labels on. The test flips both, so a page
  // that wrote nothing back would fail.
  EXPECT_EQ(labels->GetTickedByKey("name"), 0);
  labels->SetTickedByKey("name", true);
  type->GetSubItem(1)->SetValue(false);
  ASSERT_TRUE(page.Apply());
  EXPECT_EQ((*measureTypeList)[0].labelItems, (std::vector<LabelItemSetting>{{"name", true}}));
  EXPECT_FALSE((*measureTypeList)[0].showSubLabel);
  EXPECT_FALSE(ReadDataFile(".joj").empty()) << "the user types are saved";
}

TEST_F(ObjectsPageTest, NumbersAndChoicesAreClampedAsTheyApply) {
  CPropPage page;
  // Point size 2..16: 40 applies as 16 and shows 16.
  CGridProperty* size = page.Property(kPointGroup, 1);
  // SetValue accepts 40 as it is. The limit takes effect in Apply, which also writes the clamped
  // number back to the row.
  ASSERT_TRUE(size->SetValue(40));
  // The auxiliary line width of the parallel lines (row 5) keeps 7.
  CGridProperty* auxWidth = page.Property(kParallelGroup, 5);
  ASSERT_EQ(auxWidth->GetName(), LoText("ids_mlinewidth"));
  ASSERT_TRUE(auxWidth->SetValue(7));
  // Scale bar: a negative font size percentage is taken unsigned (400); rotation "270°" is 3, the
  // end ticks "half" 2.
  ASSERT_TRUE(page.Property(kScalebarGroup, 2)->SetValue(-5));
  ASSERT_TRUE(page.Property(kScalebarGroup, 8)->SetValue(QString("270") + LoText("ids_anglesym1")));
  ASSERT_TRUE(page.Property(kScalebarGroup, 9)->SetValue(LoText("ids_half")));
  // A value of another type changes nothing.
  EXPECT_FALSE(page.Property(kPointGroup, 1)->SetValue(QString("big")));
  ASSERT_TRUE(page.Apply());
  EXPECT_EQ(measureDefaults.POINT.len, 16);
  EXPECT_EQ(size->GetValue().toInt(), 16);
  EXPECT_EQ(measureDefaults.PARALLEL.logpenx.lopnWidth.x, 7);
  // Read as unsigned, -5 becomes a huge number and meets the upper limit. A signed clamp would
  // have ended at the lower one.
  EXPECT_EQ(measureDefaults.SCALEBAR.fontsizePercent, 400);
  EXPECT_EQ(measureDefaults.SCALEBAR.rotate, 3);
  EXPECT_EQ(measureDefaults.SCALEBAR.hstyle, 2);
}

TEST_F(ObjectsPageTest, NamePrefixesAreTrimmedCheckedAndStoredOrDeleted) {
  // The cases depend on their order: "Ab" stored by the first must survive the two refusals, and
  // the last then removes it. Three blanks trim to nothing and are refused as an empty name.
  struct Case {
    const char* entered;
    bool applies;
    const char* message;  // key of the refusal
    const char* stored;   // the value "NamePrefix3" after, null: none
  } cases[] = {
      {"  Ab  ", true, nullptr, "Ab"},
      {"ABCDEFGHI", false, "ids_nametolong", "Ab"},
      {"   ", false, "ids_errnullname", "Ab"},
      {"L", true, nullptr, nullptr},  // back to the default: the value goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entered);
    prompter_.shown.clear();
    CPropPage page;
    const int32_t before = measureDefaults.POINT.len;
    // The new size must differ from the current one in each round, as it carries over between
    // cases: 9 becomes 10, and 10 becomes 9.
    page.Property(kPointGroup, 1)->SetValue(before == 9 ? 10 : 9);  // a group before the prefix
    PrefixRow(page, kLineGroup)->SetValue(QString(c.entered));
    EXPECT_EQ(page.Apply(), c.applies);
    EXPECT_NE(measureDefaults.POINT.len, before) << "the rows before a refused prefix stay applied";
    if (c.message) {
      ASSERT_EQ(prompter_.shown.size(), 1u);
      EXPECT_EQ(prompter_.shown[0].text, LoText(c.message));
    } else {
      EXPECT_TRUE(prompter_.shown.empty());
    }
    // The stored value and the prefix in use are checked separately: with no stored value, the
    // prefix in use is the default "L".
    const auto value = GetValue("NamePrefix3");
    if (c.stored) {
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(value->AsString().value_or(""), c.stored);
      EXPECT_EQ(GetNamePrefix(3), c.stored);
    } else {
      EXPECT_FALSE(value.has_value());
      EXPECT_EQ(GetNamePrefix(3), "L");
    }
  }
}

TEST_F(ObjectsPageTest, DefaultsPutBackThePrefixOfTheSecondRatioToo) {
  // The prefix in use and its stored value both start as "Q", so the test can tell that each of
  // them is put back.
  SetNamePrefix(28, "Q");
  SetValue("NamePrefix28", reg::Value::String("Q"));
  CPropPage page;
  PrefixRow(page, kPointGroup)->SetValue(QString("Pp"));
  // Defaults also discards the "Pp" typed just before, and the row shows "Pt" already before
  // Apply.
  page.OnDefaults();
  EXPECT_EQ(PrefixRow(page, kPointGroup)->GetValue().toString(), "Pt");
  ASSERT_TRUE(page.Apply());
  EXPECT_EQ(GetNamePrefix(28), "Nc");
  EXPECT_FALSE(GetValue("NamePrefix28").has_value());
}

TEST_F(ObjectsPageTest, ScriptOfABuiltInColumnAddsALabelOptionToItsGroup) {
  const std::string guid = "5d1c0a8e-1b2c-4d3e-8f90-a1b2c3d4e5f6";
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
  ScriptObjectDefinition script;
  script.guid = guid;
  script.columnId = 3;
  // The draw type picks the group: the script's option appears under lines and not under points.
  // Its caption is the header of column 3.
  script.drawType = MT_LINE;
  script.code = "return 1";
  scriptObjectList->push_back(script);
  // The label defaults must be built and then matched with the scripts before the page is made,
  // since the page's option and its initial tick are checked right after construction.
  BuildLabelDefaultsTypes();
  SyncLabelDefaultsWithScripts();

  CPropPage page;
  auto* line = dynamic_cast<CGridLabelProperty*>(page.Property(kLineGroup, 0));
  auto* point = dynamic_cast<CGridLabelProperty*>(page.Property(kPointGroup, 0));
  ASSERT_NE(line, nullptr);
  ASSERT_NE(point, nullptr);
  EXPECT_FALSE(point->HasKey(guid));
  ASSERT_TRUE(line->HasKey(guid));
  EXPECT_EQ(line->GetOption(line->GetOptionCount() - 1), LoText(ListHeaderKey(3)));
  EXPECT_EQ(line->GetTickedByKey(guid), 1);
  line->SetTickedByKey(guid, false);
  ASSERT_TRUE(page.Apply());
  // The entry is looked up only after Apply, and the pointer goes into the global list, so the
  // list must not change while it is used.
  const LabelDefaults* entry = nullptr;
  for (const LabelDefaults& e : *labelDefaultsList)
    if (e.type == "line") entry = &e;
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->labelItems, (std::vector<LabelItemSetting>{{guid, false}}));
  const std::string file = ReadDataFile(".jdw");
  EXPECT_NE(file.find(guid), std::string::npos) << "the label defaults file is written";
}

TEST_F(ObjectsPageTest, SheetOffersThePageLastAndAppliesItOnlyWhenShown) {
  {
    // Opened at page 0, the sheet never builds page 4, and accepting it does not build it either.
    CDefOptionSheet sheet(0, nullptr);
    measureDefaults.POINT.len = 5;
    sheet.accept();
    EXPECT_EQ(sheet.BuiltPage(4), nullptr);
  }
  CDefOptionSheet sheet(4, nullptr);
  // Opening the sheet at index 4 builds the page at once. The value 11 lies within 2..16, so it
  // arrives unclamped when the sheet is accepted.
  auto* page = dynamic_cast<CPropPage*>(sheet.BuiltPage(4));
  ASSERT_NE(page, nullptr);
  page->Property(kPointGroup, 1)->SetValue(11);
  sheet.accept();
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(measureDefaults.POINT.len, 11);
}

}  // namespace
