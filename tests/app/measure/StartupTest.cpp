/*
 * Checks what the measurement module holds after start-up, given the files and stored settings a
 * test prepares. A test writes unit, column, script or label data first, then starts the module
 * and inspects the global tables it filled. Order matters: whatever start-up is to read must be in
 * place before the call, and globals used to build a file are put back so that the expected values
 * can come from loading alone. The last test goes on to the main window, where a change of unit
 * travels through the change hook and a window message to the toolbar box.
 */
#include "MeasureFixture.h"
#include "app/core/Dpi.h"
#include "app/core/CaptureSizes.h"

#include "app/frame/MainFrameMessages.h"
#include "app/frame/ToolbarBoxes.h"
#include "app/shell/MagDlg.h"
#include "app/shell/Magnification.h"
#include "app/shell/ToolbarLists.h"
#include "app/measure/objects/Formatting.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Message.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

#include <QComboBox>

namespace {

// A unit file with user units after the ten built-in ones, as the program writes it.
void SaveUnitFileWith(const std::vector<std::pair<std::u16string, std::u16string>>& users) {
  // SaveUnitsFile writes the live globals, so the table is filled for the save and then put back
  // together with both settings. Without that, a later check could pass on leftovers instead of on
  // what was loaded.
  LengthUnitRecord saved[kLengthUnitCount];
  std::copy(std::begin(lengthUnits), std::end(lengthUnits), saved);
  const int32_t a = angleUnit, l = currentLengthUnit;
  // User units take the slots right after the built-in ones, so the first lands in slot 10 and the
  // second in slot 11. The symbol serves as key and as abbreviation.
  int slot = kBuiltinLengthUnits;
  for (const auto& [name, symbol] : users) {
    LengthUnitRecord& r = lengthUnits[slot++];
    r = LengthUnitRecord{0, 1, 1e4, {}, {}, {}};
    win::U16Copy(r.name, 64, name);
    win::U16Copy(r.key, 16, symbol);
    win::U16Copy(r.abbreviation, 16, symbol);
  }
  EXPECT_TRUE(SaveUnitsFile());
  std::copy(std::begin(saved), std::end(saved), lengthUnits);
  angleUnit = a;
  currentLengthUnit = l;
}

}  // namespace

using StartupTest = MeasureTest;

// The files written here are well formed, so ten units and a missing column list show that
// start-up did not load them. Decimal is set to 6 beforehand, which makes the factory value 2 a
// visible change.
TEST_F(StartupTest, WithoutAWritableStoreTheFactoryDefaultsStayAndNoFileIsRead) {
  SaveUnitFileWith({{u"Mine", u"mi"}});
  WriteDataFile(".jco", std::string("\xbb\xa7\x8a\xfa\x95\xc2\xe6\x46\x82\x12\xe6\xd5\x65\xa0\x03\x76", 16) +
                            R"([{"guid":"c","name":"C"}])");
  // A registry with empty names gives no usable store; MeasureKeyOpen and SaveMeasureDefaults
  // report this below.
  reg::Registry none("", "");
  Profile profile(none, "TestCompany", "TestProduct");
  measureDefaults.Decimal = 6;
  SetScreenDpi(192);
  InitMeasureModule(&profile);
  EXPECT_FALSE(MeasureKeyOpen());
  EXPECT_EQ(measureDefaults.Decimal, 2);  // factory
  EXPECT_EQ(UsedLengthUnitCount(), 10);
  EXPECT_FALSE(columnTypeList);
  EXPECT_FALSE(SaveMeasureDefaults());
  // Step 1 ran: the screen sizes follow the screen.
  EXPECT_DOUBLE_EQ(MIN_HIT_DISTANCE, 6.4);
  EXPECT_EQ(HANDLE_HALF_SIZE, 6);
  EXPECT_EQ(ANGLE_MARKER_RADIUS, 26);
  EXPECT_EQ(labelItemNames[11], LoText("ids_name"));
  EXPECT_EQ(MeasureCursor().shape(), Qt::CrossCursor);
}

TEST_F(StartupTest, TheUnitTheFileLeftCurrentGivesTheLiveScaleItsFactor) {
  const int32_t before = currentLengthUnit;
  const double beforeFactor = LiveLengthUnitFactor();
  ASSERT_GT(lengthUnits[2].ratio, 0);
  const double ratio = lengthUnits[2].ratio;
  currentLengthUnit = 2;
  EXPECT_TRUE(SaveUnitsFile());
  currentLengthUnit = before;
  // A factor that no unit is expected to have: if start-up left it alone, the comparison with the
  // ratio of unit 2 would fail.
  SetLiveLengthUnitFactor(12345.0);
  Start();
  EXPECT_EQ(currentLengthUnit, 2);
  EXPECT_DOUBLE_EQ(LiveLengthUnitFactor(), ratio);
  currentLengthUnit = before;
  SetLiveLengthUnitFactor(beforeFactor);
}

// The script names its column by guid, so columns have to be loaded before scripts, and label
// items can be matched only once the scripts are known.
TEST_F(StartupTest, DefinitionsLoadInOrderSoScriptsFindTheirColumnsAndLabelsFollowScripts) {
  const std::string column = "c0000000-0000-4000-8000-000000000001";
  WriteDataFile(".jco", std::string("\xbb\xa7\x8a\xfa\x95\xc2\xe6\x46\x82\x12\xe6\xd5\x65\xa0\x03\x76", 16) +
                            "[{\"guid\":\"" + column + "\",\"name\":\"Width2\"}]");
  WriteDataFile(".jlu", std::string("\x49\xcd\xef\xc6\xc9\x36\x65\x4e\x8e\x0c\x12\xac\xb7\x30\x47\x55", 16) +
                            "[{\"cguid\":\"" + column +
                            "\",\"code\":\"return 1\",\"draw\":\"LINE\",\"e\":\"length\",\"guid\":\"s1\",\"mtype\":0}]");
  // A stale label item of the line group and one of a type the script does not serve.
  WriteDataFile(".jdw", std::string("\x0c\x3e\x19\x0b\x09\x89\x57\x4a\x8b\xbb\x0c\xe2\xe0\x50\xaf\x8e", 16) +
                            R"([{"label":[{"enable":false,"guid":"gone"}],"type":"line"},{"label":[{"enable":true,"guid":"s1"}],"type":"point"}])");
  SetValue("StaMin", reg::Value::Dword(1));
  Start();
  ASSERT_TRUE(scriptObjectList);
  ASSERT_EQ(scriptObjectList->size(), 1u);
  EXPECT_EQ(FindColumnType((*scriptObjectList)[0].column)->name, u"Width2");
  ASSERT_TRUE(rowTypeList);
  EXPECT_EQ((*rowTypeList)[0].guid, "38ba8bf7-f5e9-453e-a5c7-8cf87ccae2bb");
  ASSERT_TRUE(labelDefaultsList);
  EXPECT_EQ(labelDefaultsList->size(), 27u);
  // Throws when the group is missing, since it has no object to return a reference to; the test
  // then fails with the key as its message.
  auto group = [](const char* key) -> LabelDefaults& {
    for (auto& d : *labelDefaultsList)
      if (d.type == key) return d;
    throw std::runtime_error(key);
  };
  EXPECT_EQ(group("line").measureTypes, (std::vector<MeasureType>{MT_LINE, MT_HLINE, MT_VLINE}));
  // The stored item "gone" matches no script and is dropped, while s1 draws on lines and is added
  // switched on. The point group loses its stored s1 for the same reason: the script does not
  // serve points.
  EXPECT_EQ(group("line").labelItems, (std::vector<LabelItemSetting>{{"s1", true}}));
  EXPECT_TRUE(group("point").labelItems.empty());
  EXPECT_EQ(group("ellipse").measureTypes, (std::vector<MeasureType>{MT_ELLIPSE5P, MT_ELLIPSE3P}));
  // The user column joins the layout's lists only through the stored layout; the headers are set.
  EXPECT_EQ(QString::fromStdU16String(measureListLayout.headers[1]), LoText("ids_name"));
}

// Items still valid keep their place and their switch, then the missing name item and missing
// scripts are added switched on. For T1 "gone" disappears, s2 stays off, and name and s1 follow.
// T2 already has its name item, so that stays off.
TEST_F(StartupTest, UserTypesKeepTheNameItemAndTheirScriptsItems) {
  measureTypeList = std::make_unique<std::vector<MeasureTypeDefinition>>(std::vector<MeasureTypeDefinition>{
      {"t1", u"T1", {MT_LINE}, {{"gone", true}, {"s2", false}}, true}, {"t2", u"T2", {MT_LINE}, {{"name", false}}, true}});
  scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>(std::vector<ScriptObjectDefinition>{
      {MV_REAL, "s1", "return 1", 3, MT_MEAOBJ, "", "t1", ""}, {MV_REAL, "s2", "return 2", 4, MT_MEAOBJ, "", "t1", ""},
      {MV_REAL, "s3", "return 3", 0, MT_MEAOBJ, "", "t2", ""}});  // no column: not a label item
  SyncTypeLabelsWithScripts();
  EXPECT_EQ((*measureTypeList)[0].labelItems,
            (std::vector<LabelItemSetting>{{"s2", false}, {"name", true}, {"s1", true}}));
  EXPECT_EQ((*measureTypeList)[1].labelItems, (std::vector<LabelItemSetting>{{"name", false}}));
  // An emptied list is released by the sync, so callers see a null pointer instead of an empty
  // list.
  measureTypeList->clear();
  SyncTypeLabelsWithScripts();
  EXPECT_FALSE(measureTypeList);
}

TEST_F(StartupTest, MainWindowUnitBoxListsTheUnitTableAndFollowsTheCurrentUnit) {
  SaveUnitFileWith({{u"UserOne", u"u1"}, {u"UserTwo", u"u2"}});
  Start();
  ASSERT_EQ(UsedLengthUnitCount(), 12);
  TempProfile windowProfile;
  auto frame = MakeShownMainFrame(windowProfile, false);
  ASSERT_TRUE(frame);
  // The application's change hook: codes 17 and 18 reach the main window as message 1230.
  SetMeasureChangeHook([f = frame.get()](int code, QWidget*, void*) {
    // Other codes are not passed on. The hook keeps a plain pointer to the frame, so it has to be
    // removed before the frame goes.
    if (code == 17 || code == 18) ui::Send(f, msg::kUnitsChanged, WPARAM(code), 0);
  });
  ToolbarBoxes* boxes = TheToolbarBoxes();
  ASSERT_TRUE(boxes);
  QComboBox* box = boxes->Box(30232);
  ASSERT_TRUE(box);
  ASSERT_EQ(box->count(), 12);
  EXPECT_EQ(box->itemText(0), LoText("ids_pixel"));
  EXPECT_EQ(box->itemText(4), LoText("ids_um") + " (" + LoText("ids_abbrum") + ")");
  EXPECT_EQ(box->itemText(11), "UserTwo (u2)");

  // Setting the index in code does not make a QComboBox emit activated, so the signal is raised by
  // hand to act as a user's choice.
  box->setCurrentIndex(11);
  emit box->activated(11);
  EXPECT_EQ(currentLengthUnit, 11);
  SelectLengthUnitByMenuIndex(3, false);
  EXPECT_EQ(box->currentIndex(), 3);
  SelectLengthUnitByMenuIndex(12, false);  // beyond the used units: ignored
  EXPECT_EQ(currentLengthUnit, 3);

  // A magnification calibrated in a user unit selects that unit once the table is published and
  // the main window told (1138).
  MagnificationTable& table = TheMagnificationTable();
  table.Clear();
  win::U16Copy(table.entries[0].name, 32, u"40X");
  table.entries[0].calibration = 4000000;
  // The unit is named by its symbol; u1 is the first user unit, hence slot 10 in the checks below.
  SetMagnificationUnit(table.entries[0], "u1");
  table.index = 0;
  PublishMagnificationLists();
  ui::Send(frame.get(), msg::kMagnificationChanged, 1, 0);
  EXPECT_EQ(currentLengthUnit, 10);
  EXPECT_EQ(box->currentIndex(), 10);
  table.Clear();

  // Code 17 refills the box with the table as it is now.
  lengthUnits[12] = lengthUnits[11];
  win::U16Copy(lengthUnits[12].name, 64, u"UserThree");
  // Slot 12 was filled directly, so the box learns of it only through this call. The count goes
  // from 12 to 13 and the selection stays at 10.
  CallMeasureChangeHook(17, nullptr, nullptr);
  EXPECT_EQ(box->count(), 13);
  EXPECT_EQ(box->currentIndex(), 10);

  // The order counts: the hook is cleared while its frame still exists, then the windows close and
  // pending events run before the frame is destroyed.
  SetMeasureChangeHook(nullptr);
  TheToolbarLists() = ToolbarLists();
  CloseAllFrames(frame.get());
  PumpEvents();
  frame.reset();
  g_mainFrame = nullptr;
}
