// Camera presets: the camera table of an SDK camera (the camera object over the simulated
// camera), the preset store of the newer his devices (the fake engine family device), the
// section, its name dialogs and the manager, and the two preset files.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/CameraPresetDlg.h"
#include "app/camera/TriggerState.h"
#include "app/frame/Globals.h"
#include "app/core/LengthUnits.h"
#include "app/core/Dpi.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Prompter.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/pipeline/Preset.h"
#include "sdk/pipeline/PresetFile.h"
#include "tests/TempDir.h"
#include "tests/app/camera/ExposureFakes.h"
#include "tests/sim/SimCameraObject.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdlib>
#include <fstream>

using namespace panetest;

namespace {

// Control ids inside the section: the preset list and its four buttons. The manager dialog has ids
// of its own, such as 1340.
constexpr int kBox = 1143, kSave = 1324, kLoad = 1326, kOverwrite = 1330, kManage = 1335;

// A file that cannot be opened gives an empty string, not a failure, so callers notice it through
// their size checks.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces an existing file. The stream is a temporary that closes at the end of the statement, so
// the bytes can be read back as soon as this returns.
void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Picks the path in the next file dialog.
void ChooseFile(const std::filesystem::path& path) {
  // Held by value in the handler below, which runs only after this function has returned. Call
  // ChooseFile before the code that opens the dialog.
  const QString p = QString::fromStdString(path.string());
  OnModal([p](QDialog* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    ASSERT_NE(fd, nullptr);
    fd->selectFile(p);
    // QFileDialog::accept() is protected, so the call goes through the public QDialog one; being
    // virtual, it still runs the file dialog's own version.
    static_cast<QDialog*>(fd)->accept();
  });
}
// Types names into the next name dialog, one after the other, pressing OK after each.
void TypeNames(QStringList names, bool* stayedOpen = nullptr) {
  // The handler keeps its own copy of the names but only the address of the flag, so the flag must
  // live until the dialog has run.
  OnModal([names, stayedOpen](QDialog* d) {
    auto* n = dynamic_cast<CNameDlg*>(d);
    ASSERT_NE(n, nullptr);
    for (const QString& name : names) {
      n->Edit()->setText(name);
      n->accept();
      // The flag has to start as true, since it is only ever ANDed. The last name is left out
      // because its OK is expected to close the dialog. Addresses are compared, not texts, so a
      // name given twice is no problem.
      if (stayedOpen && &name != &names.back()) *stayedOpen = *stayedOpen && n->isVisible();
    }
  });
}

QStringList PresetItems(const CCameraBaseDlg* s) {
  QStringList out;
  auto* box = qobject_cast<QComboBox*>(s->Control(kBox));
  // A control that is missing or no combo box gives an empty list, because the loop condition
  // tests the pointer.
  for (int i = 0; box && i < box->count(); ++i) out << box->itemText(i);
  return out;
}
void Select(CCameraPresetDlg* s, int index) {
  qobject_cast<QComboBox*>(s->Control(kBox))->setCurrentIndex(index);
  // Qt emits no change signal when the index is already the current one, as with Select(s, 0) on a
  // fresh list, so the handler is called directly.
  s->OnSelChange();
}
bool PresetEnabled(const CCameraBaseDlg* s, int id) { return s->Control(id)->isEnabled(); }

// The engine's text overlay record: corner, font, weight, background, bar size, bar shown,
// magnification shown, bar colour, then the date and clarity fields.
struct ScaleBarText {
  int32_t position, fontSize, weight, background, barSize, barShown, magnificationShown;
  uint32_t barColour;
  int32_t dateType = 0;
  uint32_t dateColour = 0;
  int32_t clarityShown = 0;
  uint32_t clarityColour = 0;
};
// The record goes to the engine by address, so its layout must not drift: twelve fields of four
// bytes are 48.
static_assert(sizeof(ScaleBarText) == 48);

// The longest run of the bar colour (yellow) along a row of the live frame.
int LongestBar(TrelvoSource* s) {
  int best = 0, w = 0, h = 0;
  // The sizes start at 0, so if the engine reports none, no pixel is looked at and the result is
  // 0.
  trelvo_video_size(s, &w, &h);
  for (int y = 0; y < h; ++y)
    for (int x = 0, run = 0; x < w; ++x) {
      uint16_t rgb[3] = {};
      // A pixel that cannot be read counts as not yellow and ends the run.
      const bool bar = trelvo_get_pixel(s, x, y, rgb) == 0 && rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 0;
      // The run starts at 0 on each row, so bars on neighbouring rows are not joined. 100 yellow
      // pixels side by side give 100; a gap in the middle would leave only the longer part.
      run = bar ? run + 1 : 0;
      best = std::max(best, run);
    }
  return best;
}

// Saves "day" after the factory entry's text was refused (a warning, the dialog stays open).
void SaveDayRefusingTheFactoryName(CCameraPresetDlg* s, ui::ScriptedPrompter& script) {
  bool stayed = true;
  // Queued before OnSave(), which opens the dialog and comes back only when it is closed.
  TypeNames({LoText("ids_fset"), "day"}, &stayed);
  s->OnSave();
  EXPECT_TRUE(stayed);
  // Expects a prompter that has shown nothing yet. A failed ASSERT leaves only this helper; the
  // calling test goes on.
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].text, LoText("ids_errsamename"));
  EXPECT_EQ(script.shown[0].icon, ui::Icon::Warning);
}

// One text a row, its two columns joined by a space: number and name, as in "1 a".
QStringList Rows(CPresetManDlg& m) {
  QStringList out;
  for (int i = 0; i < m.List()->topLevelItemCount(); ++i)
    out << m.List()->topLevelItem(i)->text(0) + " " + m.List()->topLevelItem(i)->text(1);
  return out;
}
void SelectRow(CPresetManDlg& m, int row) {
  // Dropping the old selection first leaves exactly one row selected for the rename, move or
  // remove that follows.
  m.List()->clearSelection();
  m.List()->topLevelItem(row)->setSelected(true);
}

// ---- the camera object over the simulated camera ----------------------------------------------

// A colour camera object with two resolutions; it has streamed once, so its image settings have
// a pipeline and its preset table works.
struct SimCamera {
  SimCamera() {
    // The settings store is swapped for a file in the temporary folder before the camera object
    // exists, so a test run neither reads nor changes the user's own settings.
    reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", (dir.path / "user.ini").string()));
    GlobalConfigResetForTest();
    model.name = u"Sim Preset";
    model.flag = FLAG_CMOS | FLAG_RAW8;
    model.preview = 2;
    model.res[0] = {64, 48};
    model.res[1] = {32, 24};
    // One byte for each of the 64 * 48 = 3072 pixels of the larger resolution, plus 8192, which
    // makes 11264.
    model.framesize = 64 * 48 + 8192;
    model.mingain = 100, model.maxgain = 1000, model.defgain = 100;
    model.minexpotime = 100, model.maxexpotime = 2000000, model.defexpotime = 10000;
    model.maxbitdepth = 8;
    // The text is widened one char at a time in the next statement, which holds for plain ASCII
    // paths.
    const std::string opt = "ini=" + (dir.path / "c.ini").string();
    // The object is given the address of model, so the model has to stay in place as long as the
    // camera is open; both are members of this struct.
    obj = new sim::SimCameraObject(&model, Implcfg(&model, std::u16string(opt.begin(), opt.end()).c_str()));
    obj->buildsPipeline = true;
    obj->SetFramePeriodMs(5);
    obj->FirstOpen();
    cam = obj->cam();
    // The result is kept in a member because an ASSERT cannot be used in a constructor; a test
    // checks started itself.
    started = cam->Start(nullptr, nullptr, [](const void*, const FrameInfo*, int, void*) {}, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, 0) == S_OK;
    cam->Stop(0);
  }
  ~SimCamera() {
    // Closed while the temporary settings store is still installed. The folder goes last, when the
    // members are destroyed after this body.
    cam->Close();
    reg::Registry::ResetSdk();
    GlobalConfigResetForTest();
  }
  // Returns a borrowed pointer: the reference is given back at once, so callers must not release
  // it or use it after the camera is closed.
  IPreset* Table() {
    void* p = nullptr;
    cam->QueryInterface(&IID_IPreset, &p);
    static_cast<IPreset*>(p)->Release();  // the camera object keeps it
    return static_cast<IPreset*>(p);
  }
  // Asks the camera's table anew on each call, so it shows what has really been stored, whatever a
  // dialog holds at that moment.
  QStringList Names() {
    QStringList out;
    for (int i = 0; i < Table()->get_PresetCount(); ++i) {
      CameraPresetRecord r{};
      Table()->get_Preset(unsigned(i), reinterpret_cast<PresetRecord*>(&r));
      out << CameraPresetName(r);
    }
    return out;
  }
  testutil::TempDir dir;
  DeviceModel model{};
  sim::SimCameraObject* obj = nullptr;
  ICam* cam = nullptr;
  bool started = false;
};

// The member order matters: the pane is declared after the camera and so is destroyed before it.
// In the same way the prompter scope ends before the script it points to.
struct CameraFixture {
  CameraFixture() : f(false, ClassesOtherThan({"CCameraPresetDlg"})) {
    f.Make();
    // The trigger state is shared by the whole program, so it is reset here and again in the
    // destructor to keep one test's run state out of the next.
    TheTriggerState().Reset();
  }
  ~CameraFixture() { TheTriggerState().Reset(); }
  CCameraPresetDlg* Open(ICam* camera) {
    // The model bytes are a member, not a local, so the pointer handed to the pane stays good
    // after Open() returns.
    model = ModelOf(0);
    f.pane->OnCameraChanged(FakeHandle(), camera, kBackendSdk, 0, model.data());
    // Null when the pane has no such section, which is why tests check the result before using it.
    return dynamic_cast<CCameraPresetDlg*>(RefreshedSection(*f.pane, "CCameraPresetDlg", 1250));
  }
  SimCamera sim;
  PaneFixture f;
  std::array<uint8_t, 176> model{};
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope{script};
};

TEST(CameraPresetSection, SaveRefusesTheFactoryNameAndTakenNames) {
  CameraFixture x;
  ASSERT_TRUE(x.sim.started);
  CCameraPresetDlg* s = x.Open(x.sim.cam);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(PresetItems(s), QStringList{LoText("ids_fset")});
  EXPECT_TRUE(PresetEnabled(s, kSave));
  EXPECT_TRUE(PresetEnabled(s, kManage));
  EXPECT_FALSE(PresetEnabled(s, kOverwrite));  // the factory entry cannot be overwritten

  SaveDayRefusingTheFactoryName(s, x.script);
  bool stayed = true;
  // "day" is in the table by now, so it is refused with the second message, and "night" then
  // closes the dialog.
  TypeNames({"day", "night"}, &stayed);
  s->OnSave();
  EXPECT_TRUE(stayed);
  EXPECT_EQ(x.script.shown.size(), 2u);
  EXPECT_EQ(x.sim.Names(), (QStringList{"day", "night"}));
  EXPECT_EQ(PresetItems(s), (QStringList{LoText("ids_fset"), "day", "night"}));

  // Index 0 is the factory entry, so index 2 is "night", the second record of the camera's table.
  Select(s, 2);
  EXPECT_TRUE(PresetEnabled(s, kOverwrite));
  EXPECT_TRUE(PresetEnabled(s, kLoad));
  s->OnOverwrite();
  EXPECT_EQ(x.sim.Names(), (QStringList{"day", "night"}));  // the name stays
  s->OnLoad();
  EXPECT_EQ(x.script.shown.size(), 2u);  // nothing went wrong after the refusal
}

TEST(CameraPresetSection, FactoryLoadWaitsForTheTriggerRunAndBusyModes) {
  CameraFixture x;
  CCameraPresetDlg* s = x.Open(x.sim.cam);
  EXPECT_TRUE(PresetEnabled(s, kLoad));
  TheTriggerState().runState = 1;
  // Both notifications in this test pass the same arguments; only runState differs, so the button
  // has to follow the shared trigger state and not the event's value.
  s->OnActivityChanged(0, kEventTrigger);
  EXPECT_FALSE(PresetEnabled(s, kLoad));
  // A refresh works out the buttons again and must not switch loading back on while the trigger
  // run lasts.
  s->RefreshFromCamera();
  EXPECT_FALSE(PresetEnabled(s, kLoad));
  TheTriggerState().runState = 0;
  s->OnActivityChanged(0, kEventTrigger);
  EXPECT_TRUE(PresetEnabled(s, kLoad));
  // Live stacking keeps it off only when the pane reports the change.
  x.f.pane->SetActivityFlags(1, kActivityLiveStacking);
  EXPECT_FALSE(PresetEnabled(s, kLoad));
  // Live stacking is cleared before recording is set, so the disabled button below is due to
  // recording alone.
  x.f.pane->SetActivityFlags(0, kActivityLiveStacking);
  x.f.pane->SetActivityFlags(1, kActivityRecording);
  EXPECT_FALSE(PresetEnabled(s, kLoad));
  // Recording has to hold the button off through a refresh too, not just at the moment it is
  // reported.
  s->RefreshFromCamera();
  EXPECT_FALSE(PresetEnabled(s, kLoad));
}

TEST(CameraPresetSection, FactoryLoadResetsTheLiveSizes) {
  CameraFixture x;
  TrelvoInit init{};
  ASSERT_EQ(trelvo_init(&init), 0);
  {
    // This block ends before trelvo_fini(), so the frame and its engine source are gone when the
    // library shuts down. The frame is declared after the fake engine and is destroyed before it.
    trelvo::FakeEngine::Options o;
    o.camera = x.sim.cam;
    o.width = 400, o.height = 300;
    trelvo::FakeEngine engine(o);
    CScopeFrame frame(kLive);
    ASSERT_TRUE(frame.Create());
    TrelvoSourceRecord rec{u"cam-1", u"Camera", 1, 0, nullptr};
    frame.engineSource = trelvo_device(ui::HandleOf(&frame), ui::HandleOf(frame.View()), 0, &rec);
    ASSERT_NE(frame.engineSource, nullptr);
    ASSERT_GE(trelvo_start(frame.engineSource, 4, 3, 0), 0);
    // The pane's environment is where the live frame is named for the section. The pane outlives
    // this block, so the pointer is cleared again before the frame is destroyed.
    x.f.pane->MutableEnv().activeCaptureWindow = &frame;
    ResetCaptureSizes();
    // From here on the sizes are set to values that differ from those expected after the load,
    // such as a width of 32 against 64, so a field the load forgets to reset makes a check fail.
    UpdatePreviewSizes(32, 24, 3, 1);
    UpdateRegionSizes(16, 16, 4, 4);
    g_captureSizes.binning = 2;
    g_captureSizes.rotation = 90;
    g_captureSizes.sensorBinningX = 2;
    // Calibrated in micrometres, one a pixel; the engine shows its scale bar in the lower left.
    g_captureSizes.fullWidth = 64, g_captureSizes.fullHeight = 48;
    // 1e6 pixels a metre is one micrometre a pixel.
    g_captureSizes.liveCalibration = 1e6;
    currentLengthUnit = 4;
    // The bar length expected below holds for this screen resolution; on another one the test
    // stops here instead of failing on the number.
    ASSERT_EQ(ScreenDpi(), 96);
    // The colour has red in its lowest byte: 0x00FFFF is red 255, green 255, blue 0, the yellow
    // that LongestBar() looks for.
    const ScaleBarText text{3, 0, 0, 0, 0, 1, 0, 0x00FFFF};
    ASSERT_EQ(trelvo_put_markertxt(frame.engineSource, &text), 0);
    // The overlay is looked for in the pixels of the live frame, so a new frame has to be pushed
    // before each measurement.
    engine.PushFrame(0, 0, 0);
    EXPECT_EQ(LongestBar(frame.engineSource), 0) << "no scale handed over yet";

    CCameraPresetDlg* s = x.Open(x.sim.cam);
    Select(s, 0);
    s->OnLoad();
    const CaptureSizeRecord& c = g_captureSizes;
    EXPECT_EQ(c.previewWidth, 64);  // resolution 0 of the model
    EXPECT_EQ(c.previewHeight, 48);
    EXPECT_EQ(c.ratioNumerator, 1);
    EXPECT_EQ(c.ratioDenominator, 1);
    EXPECT_FALSE(c.regionActive);
    EXPECT_EQ(c.regionWidth, 0);
    EXPECT_EQ(c.binning, 1);
    EXPECT_EQ(c.sensorBinningX, 1);
    EXPECT_EQ(c.rotation, 0);
    // Integer division: 64 / 3 is 21, while the old width of 32 would have left 10.
    EXPECT_EQ(frame.View()->LiveThirds()[0], 64 / 3);  // laid out again for the new size
    // The scale follows the reset sizes: a 100 um step at 1 um a pixel.
    engine.PushFrame(0, 0, 0);
    EXPECT_EQ(LongestBar(frame.engineSource), 100);
    x.f.pane->MutableEnv().activeCaptureWindow = nullptr;
    // The unit is a global like the capture sizes, so it is put back for the tests that follow.
    currentLengthUnit = 0;
  }
  trelvo_fini();
  ResetCaptureSizes();
}

TEST(CameraPresetManager, RenameReorderRemoveAndTheTableAfterOk) {
  CameraFixture x;
  IPreset* t = x.sim.Table();
  for (const char16_t* n : {u"a", u"b", u"c"}) ASSERT_EQ(t->AddPreset(n), 0);
  // Given a camera table and an empty engine list, the manager edits the camera's presets; with a
  // null table it edits the list passed to it.
  CPresetManDlg m(t, {});
  EXPECT_EQ(Rows(m), (QStringList{"1 a", "2 b", "3 c"}));
  // Button 1340 needs a selected row, and a new dialog has none.
  EXPECT_FALSE(m.Button(1340)->isEnabled());

  // Renaming: another entry's name is refused, the factory entry's text is a plain name here.
  SelectRow(m, 0);
  EXPECT_TRUE(m.Button(1340)->isEnabled());
  bool stayed = true;
  // "b" is the name of row 2 and is refused; the second text is taken, although the section's own
  // save dialog refuses it. The message here is an information, not a warning.
  TypeNames({"b", LoText("ids_fset")}, &stayed);
  m.OnRename();
  EXPECT_TRUE(stayed);
  ASSERT_EQ(x.script.shown.size(), 1u);
  EXPECT_EQ(x.script.shown[0].icon, ui::Icon::Information);
  TypeNames({"c"});  // its own name is fine
  SelectRow(m, 2);
  m.OnRename();
  EXPECT_EQ(x.script.shown.size(), 1u);

  SelectRow(m, 2);
  // "c" goes from the third row to the second and stays selected. That is why the next
  // OnMove(false) takes it back down without another SelectRow(), and why the one after finds it
  // at the end.
  m.OnMove(true);
  EXPECT_EQ(Rows(m), (QStringList{"1 " + LoText("ids_fset"), "2 c", "3 b"}));
  m.OnMove(false);
  m.OnMove(false);  // at the last row nothing moves
  EXPECT_EQ(Rows(m), (QStringList{"1 " + LoText("ids_fset"), "2 b", "3 c"}));
  SelectRow(m, 1);
  // Removing the middle row numbers the rest anew, so "c" changes from 3 to 2.
  m.OnRemove();
  EXPECT_EQ(Rows(m), (QStringList{"1 " + LoText("ids_fset"), "2 c"}));
  EXPECT_EQ(x.sim.Names(), (QStringList{"a", "b", "c"}));  // nothing reaches the camera before OK
  // OK hands the whole edited list to the camera at once: the rename, the moves and the removal
  // all show in its table only now.
  m.accept();
  EXPECT_EQ(m.result(), QDialog::Accepted);
  EXPECT_EQ(x.sim.Names(), (QStringList{LoText("ids_fset"), "c"}));
}

TEST(CameraPresetManager, EmptyTableExportsAndImportsAgain) {
  CameraFixture x;
  testutil::TempDir dir;
  IPreset* t = x.sim.Table();
  ASSERT_EQ(t->get_PresetCount(), 0);
  CPresetManDlg m(t, {});
  ChooseFile(dir.path / "empty.pgt");
  m.OnExport();
  const std::string bytes = ReadFile(dir.path / "empty.pgt");
  // 16 bytes of format id, 128 for the model text (64 units of two bytes) and 4 for the checksum
  // make 148 without a record.
  ASSERT_EQ(bytes.size(), 148u);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(presetfile::LayoutOfTag(b), presetfile::kCurrentLayout);
  char16_t model[64] = {};
  // Whatever the method is called, the buffer receives a text that starts with the model name, and
  // this is the text the file carries.
  t->get_CurrentPreset(model);
  EXPECT_TRUE(QString::fromUtf16(model).startsWith("Sim Preset"));
  // Compares all 128 bytes, so what follows the end of the text has to match as well.
  EXPECT_EQ(std::memcmp(b + 16, model, sizeof model), 0);
  uint32_t crc = 0;
  std::memcpy(&crc, b + 144, 4);
  // The checksum stands after the 144 bytes it covers and leaves itself out.
  EXPECT_EQ(crc, presetfile::Crc32(b, 144));

  // A file with records replaces the list; the empty one empties it again.
  ASSERT_EQ(t->AddPreset(u"one"), 0);
  // The manager m was built before "one" was added and still holds an empty list, so the import
  // below has something to change in it.
  CPresetManDlg full(t, {});
  ChooseFile(dir.path / "one");
  full.OnExport();  // the default extension is added
  // One record adds 520 bytes, 668 in all.
  EXPECT_EQ(ReadFile(dir.path / "one.pgt").size(), 148u + 520u);
  ChooseFile(dir.path / "one.pgt");
  m.OnImport();
  EXPECT_EQ(Rows(m), QStringList{"1 one"});
  ChooseFile(dir.path / "empty.pgt");
  m.OnImport();
  EXPECT_TRUE(Rows(m).isEmpty());
  EXPECT_TRUE(x.script.shown.empty());

  // A damaged file and an empty file are refused and change nothing.
  std::string damaged = ReadFile(dir.path / "one.pgt");
  // Byte 200 lies beyond the id and the model text, which end at 144. Length, id and model
  // therefore still look right, and only a check of the content can refuse the file.
  damaged[200] ^= 1;
  WriteFile(dir.path / "bad.pgt", damaged);
  WriteFile(dir.path / "zero.pgt", "");
  for (const char* name : {"bad.pgt", "zero.pgt"}) {
    ChooseFile(dir.path / name);
    // Done on the manager that holds "one", so a refused import that cleared the list would be
    // noticed.
    full.OnImport();
  }
  ASSERT_EQ(x.script.shown.size(), 2u);
  EXPECT_EQ(x.script.shown[0].text, LoText("ids_errfileformat"));
  EXPECT_EQ(x.script.shown[1].text, LoText("ids_errfileformat"));
  EXPECT_EQ(Rows(full), QStringList{"1 one"});
}

TEST(CameraPresetManager, ExportBeforeOkWritesTheEditedList) {
  CameraFixture x;
  testutil::TempDir dir;
  IPreset* t = x.sim.Table();
  for (const char16_t* n : {u"a", u"b"}) ASSERT_EQ(t->AddPreset(n), 0);
  CPresetManDlg m(t, {});
  SelectRow(m, 0);
  TypeNames({"renamed"});
  m.OnRename();
  SelectRow(m, 1);
  // The rows were "renamed" and "b"; moving the second one up gives "b", "renamed", the order the
  // file must have.
  m.OnMove(true);
  ChooseFile(dir.path / "edited.pgt");
  m.OnExport();
  // Cancelling comes after the export, so the file has the edits although the camera never gets
  // them.
  m.reject();
  EXPECT_EQ(x.sim.Names(), (QStringList{"a", "b"}));  // cancelled: the camera keeps its table

  const std::string bytes = ReadFile(dir.path / "edited.pgt");
  std::vector<CameraPresetRecord> read;
  char16_t model[64] = {};
  t->get_CurrentPreset(model);
  // The caller passes the model text of its own camera, and the reader compares it with the one in
  // the file.
  ASSERT_EQ(ReadCameraPresetFile(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), model, read), 0);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(CameraPresetName(read[0]), "b");
  EXPECT_EQ(CameraPresetName(read[1]), "renamed");
  // Another camera model's table is refused.
  char16_t other[64] = u"Other Cam";
  // A table of another model has its own code, -6, although the file itself is well formed.
  EXPECT_EQ(ReadCameraPresetFile(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), other, read), -6);
}

TEST(CameraPresetManager, RefusedTableIsReported) {
  // A camera that refuses the new table: the user is told, and the edits stay in the dialog.
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  sim::ProbeCam cam;
  cam.SetAnswer(sim::Iface::IPreset, 3, 0);
  // This is the answer OK depends on: with E_FAIL the dialog reports an error and stays open, with
  // S_OK it closes.
  cam.SetAnswer(sim::Iface::IPreset, 9, E_FAIL);
  void* p = nullptr;
  ASSERT_EQ(cam.QueryInterface(&IID_IPreset, &p), S_OK);
  CPresetManDlg m(static_cast<IPreset*>(p), {});
  // open() shows the dialog without blocking, so the test can press OK itself and then see whether
  // the dialog is still visible.
  m.open();
  m.accept();
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].text, LoText("ids_errgeneric"));
  EXPECT_TRUE(m.isVisible());
  cam.SetAnswer(sim::Iface::IPreset, 9, S_OK);
  m.accept();
  EXPECT_EQ(m.result(), QDialog::Accepted);
  static_cast<IPreset*>(p)->Release();
}

// ---- the preset store ---------------------------------------------------------------------------

EnginePreset Preset(const char16_t* name, int32_t base) {
  EnginePreset p;
  p.name = name;
  // Each setting gets a value of its own, so two settings swapped on the way to the file and back
  // would show.
  for (int i = 0; i < kEpCount; ++i) p.values[i] = base + i;
  // A save in the section never has a codec or a resolution to store either, so these presets look
  // like real ones.
  p.values[kEpCodec] = p.values[kEpRes] = kPresetNotAvailable;
  return p;
}

std::string Store(const std::string& json) {
  // An empty store is the 16-byte format id and its JSON; only the id is kept, so Store("") is the
  // id alone.
  std::string bytes = BuildEnginePresetStore({});
  return bytes.substr(0, 16) + json;
}

TEST(EnginePresetStore, LayoutAndRoundTrip) {
  // The name has a two-byte letter and a character outside the 16-bit range, which is a surrogate
  // pair in memory and four bytes in UTF-8.
  EnginePreset p = Preset(u"Büro \U0001F600", 10);
  p.values[kEpHue] = kPresetNotAvailable;
  const std::string bytes = BuildEnginePresetStore({p, Preset(u"b", -3)});
  const uint8_t id[16] = {0x68, 0xF8, 0x6A, 0x98, 0x94, 0x89, 0xD9, 0x44,
                          0x9A, 0xCF, 0x1A, 0xAF, 0x41, 0x3C, 0x94, 0x42};
  ASSERT_GT(bytes.size(), 16u);
  EXPECT_EQ(std::memcmp(bytes.data(), id, 16), 0);
  const std::string json = bytes.substr(16);
  // Indent 4, keys in order, UTF-8 as it is, "not available" as the 32-bit minimum.
  EXPECT_EQ(json.rfind("[\n    {\n        \"aexpo\": 16,\n        \"aexpotarget\": 12,\n", 0), 0u);
  EXPECT_NE(json.find("\"name\": \"Büro \xF0\x9F\x98\x80\""), std::string::npos);
  EXPECT_NE(json.find("\"hue\": -2147483648"), std::string::npos);
  const auto doc = nlohmann::json::parse(json);
  ASSERT_EQ(doc[0].size(), 25u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc[0].items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Looks at the raw text, since the parsed document sorts its keys by itself: aexpo must be the
  // first key that begins with "a".
  EXPECT_EQ(json.find("\"aexpo\""), json.find("\"a"));

  EnginePresetList back;
  EXPECT_EQ(ParseEnginePresetStore(back, bytes), 0);
  // The second preset starts at -3, so negative values make the round trip as well.
  EXPECT_EQ(back, (EnginePresetList{p, Preset(u"b", -3)}));
}

TEST(EnginePresetStore, RefusedFilesLeaveTheListAlone) {
  auto object = [](const char* skip, const std::string& nameValue = "\"n\"") {
    std::string o = "{";
    for (int i = 0; i < kEpCount; ++i)
      if (std::string(EnginePresetKey(i)) != skip) o += "\"" + std::string(EnginePresetKey(i)) + "\": 1, ";
    return o + "\"name\": " + nameValue + "}";
  };
  // One preset with its first setting given as the text.
  auto firstValue = [&](const std::string& v) {
    // The first "1," belongs to the first setting. Only the digit is replaced and the comma stays,
    // so the object remains well formed around the new value.
    std::string o = object("");
    return Store("[" + o.replace(o.find("1,"), 1, v) + "]");
  };
  std::string otherId = Store("[]");
  // One changed bit in the id is enough to make it another format.
  otherId[0] ^= 1;
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  };
  const Case cases[] = {
      {"the format id alone", Store(""), -5},
      {"shorter than the id", Store("").substr(0, 10), -5},
      {"another format id", otherId, -5},
      {"an object", Store(object("")), -5},
      {"no res in one preset", Store("[" + object("") + ", " + object("res") + "]"), -5},
      {"a name that is no string", Store("[" + object("", "7") + "]"), -5},
      {"a setting that is text", firstValue("\"1\""), -5},
      {"not JSON", Store("[{"), -5},
      {"a boolean", firstValue("true"), 0},
      {"a floating value", firstValue("2.9"), 0},
  };
  for (const Case& c : cases) {
    // Starts with one entry, so a list that was cleared or half filled before the refusal would
    // show. For the accepted cases only the code is checked.
    EnginePresetList list{Preset(u"keep", 0)};
    EXPECT_EQ(ParseEnginePresetStore(list, c.bytes), c.code) << c.what;
    if (c.code) {
      EXPECT_EQ(list, EnginePresetList{Preset(u"keep", 0)}) << c.what;
    }
  }

  // From a file: exactly 16 bytes is refused before it is read; a missing file cannot be opened.
  testutil::TempDir dir;
  WriteFile(dir.path / "16.hpst", Store(""));
  EnginePresetList list{Preset(u"keep", 0)};
  EXPECT_EQ(ReadEnginePresetFile(list, dir.path / "16.hpst"), -5);
  // -4 means the file could not be opened, -5 that its content is not a store.
  EXPECT_EQ(ReadEnginePresetFile(list, dir.path / "none.hpst"), -4);
  EXPECT_EQ(list.size(), 1u);
}

TEST(EnginePresetStore, FileNameOfTheDevice) {
  // Characters that cannot stay are dropped, not replaced: "../../etc/x" loses its three slashes
  // and keeps its dots.
  const std::pair<QString, QString> cases[] = {
      {"Scope", "Scope.hpst"},
      {"Scope.", "Scope.hpst"},          // only "hpst" after a final dot
      {"Scope.hpst", "Scope.hpst"},      // used as it is
      {"Scope.HPST", "Scope.HPST"},
      {"../../etc/x", "....etcx.hpst"},  // no way out of the preset folder
      {"a\\b:c*?", "abc.hpst"},
      {"..", "..hpst"},
      {"", ".hpst"},
  };
  for (const auto& [device, file] : cases) EXPECT_EQ(EnginePresetFileName(device), file) << device.toStdString();
}

// A newer his device of the engine with a full property table, and a preset folder of its own.
struct StoreFixture {
  explicit StoreFixture(std::u16string name = u"Device")
      : f(false, ClassesOtherThan({"CCameraPresetDlg"})), device(MakeDevice(), std::move(name)) {
    // Set before the pane is made, so the preset folder is looked up below the temporary folder.
    // It applies to the whole process, so the destructor removes it again.
    setenv("XDG_DATA_HOME", data.path.c_str(), 1);
    f.Make();
    expotest::Offer(*device.device, &amp, true, false);
  }
  ~StoreFixture() { unsetenv("XDG_DATA_HOME"); }
  static std::shared_ptr<trelvo::FakeFamilyDevice> MakeDevice() {
    auto d = std::make_shared<trelvo::FakeFamilyDevice>();
    for (int i = 0; i < kEpHisCount; ++i) {
      const int p = EnginePresetHisProperty(i);
      // Current values are 100 plus the property number and defaults 500 plus it. Property 2 reads
      // 102 now and 502 by default, so a test can tell which of the two was sent.
      d->values[{'h', p}] = 100 + p;
      d->ranges[{'h', p}] = {0, 1000, 500 + p};
    }
    d->ranges[{'h', 31}] = {0, 0, 0};  // hue not adjustable
    d->values.erase({'h', 50});        // bandwidth not readable
    return d;
  }
  CCameraPresetDlg* Open() {
    // Both his flags together put the section in store mode; there is no camera object, so its
    // pointer is null.
    f.pane->OnCameraChanged(device.source, nullptr, kBackendEngine, kFamilyHis | kFamilyHisGen10, nullptr);
    return dynamic_cast<CCameraPresetDlg*>(RefreshedSection(*f.pane, "CCameraPresetDlg", 1250));
  }
  std::vector<std::tuple<char, int, int32_t>> TakePuts() {
    std::lock_guard l(device.device->mu);
    // Hands over the recorded settings and leaves an empty list, so each call returns only what
    // was sent since the one before.
    return std::exchange(device.device->puts, {});
  }
  std::filesystem::path StorePath(const QString& file = "Device.hpst") {
    std::filesystem::path folder;
    // An EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(GetPresetFolder(folder));
    return folder / file.toStdString();
  }
  testutil::TempDir data;
  PaneFixture f;
  EngineDevice device;
  expotest::FakeAmp amp;
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope{script};
};

TEST(EnginePresetSection, SaveLoadAndOverwrite) {
  StoreFixture x;
  ASSERT_TRUE(x.device.ok);
  // Of these numbers 42 is the gain in use, which a save stores, and 10 is the default, which the
  // factory entry sends.
  x.amp.controls[VideoProcAmp_Gain] = {0, 100, 1, 10, kUvcAuto | kUvcManual, 42, kUvcManual};
  trelvo_put_negative(x.device.source, 1);
  CCameraPresetDlg* s = x.Open();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(PresetItems(s), QStringList{LoText("ids_fset")});
  EXPECT_TRUE(PresetEnabled(s, kLoad));  // the factory entry loads in store mode
  EXPECT_FALSE(PresetEnabled(s, kOverwrite));

  SaveDayRefusingTheFactoryName(s, x.script);
  EXPECT_EQ(PresetItems(s), (QStringList{LoText("ids_fset"), "day"}));
  ASSERT_EQ(s->EngineList().size(), 1u);
  const EnginePreset& day = s->EngineList()[0];
  EXPECT_EQ(day.values[kEpFlipHorz], 102);
  EXPECT_EQ(day.values[kEpLightAdjustment], 151);
  EXPECT_EQ(day.values[kEpHue], kPresetNotAvailable);  // its range is not adjustable
  EXPECT_EQ(day.values[kEpBps], kPresetNotAvailable);  // not readable
  EXPECT_EQ(day.values[kEpGain], 42);
  EXPECT_EQ(day.values[kEpNegative], 1);
  EXPECT_EQ(day.values[kEpCodec], kPresetNotAvailable);
  EXPECT_EQ(day.values[kEpRes], kPresetNotAvailable);
  EnginePresetList stored;
  EXPECT_EQ(ReadEnginePresetFile(stored, x.StorePath()), 0);
  // The file already equals the section's list, so saving writes it at once and not when the
  // section closes.
  EXPECT_EQ(stored, s->EngineList());

  // Loading sends every available setting in record order, then the negative mode and the gain.
  x.TakePuts();
  trelvo_put_negative(x.device.source, 0);
  x.amp.sets.clear();
  Select(s, 1);
  s->OnLoad();
  const auto puts = x.TakePuts();
  // Hue and bandwidth were stored as not available, and such settings are skipped, which leaves
  // two fewer.
  ASSERT_EQ(puts.size(), size_t(kEpHisCount - 2));
  EXPECT_EQ(puts.front(), std::make_tuple('h', 2, 102));
  EXPECT_EQ(puts.back(), std::make_tuple('h', 51, 151));
  for (const auto& [family, property, value] : puts) EXPECT_TRUE(property != 31 && property != 50) << property;
  EXPECT_EQ(trelvo_get_negative(x.device.source), 1);
  ASSERT_EQ(x.amp.sets.size(), 1u);
  // Automatic exposure, property 19, was saved as 100 + 19 = 119. Any value but 0 counts as on, so
  // the gain is sent with the automatic flag.
  EXPECT_EQ(x.amp.sets[0], std::make_tuple(long(VideoProcAmp_Gain), 42l, long(kUvcAuto)));  // aexpo 119

  // Overwrite keeps the name and takes the device's settings now.
  x.device.device->values[{'h', 2}] = 7;
  // The entry chosen by Select() above is still selected, and it is the one overwritten.
  s->OnOverwrite();
  EXPECT_EQ(s->EngineList()[0].name, u"day");
  EXPECT_EQ(s->EngineList()[0].values[kEpFlipHorz], 7);
  EXPECT_EQ(ReadEnginePresetFile(stored, x.StorePath()), 0);
  EXPECT_EQ(stored[0].values[kEpFlipHorz], 7);
}

TEST(EnginePresetSection, FactoryDefaults) {
  StoreFixture x;
  x.amp.controls[VideoProcAmp_Gain] = {0, 100, 1, 10, kUvcAuto | kUvcManual, 42, kUvcManual};
  // The third number is the default, so the factory load turns automatic exposure off and the gain
  // below is sent as manual.
  x.device.device->ranges[{'h', 19}] = {0, 1, 0};  // automatic exposure off by default
  trelvo_put_negative(x.device.source, 1);
  CCameraPresetDlg* s = x.Open();
  x.TakePuts();
  Select(s, 0);
  s->OnLoad();
  const auto puts = x.TakePuts();
  // Defaults come from the ranges, not from the current values, so the bandwidth that cannot be
  // read and the hue without a range are sent too.
  ASSERT_EQ(puts.size(), size_t(kEpHisCount));  // hue included
  EXPECT_EQ(puts[0], std::make_tuple('h', 2, 502));
  EXPECT_EQ(trelvo_get_negative(x.device.source), 0);
  ASSERT_EQ(x.amp.sets.size(), 1u);
  EXPECT_EQ(x.amp.sets[0], std::make_tuple(long(VideoProcAmp_Gain), 10l, long(kUvcManual)));
}

TEST(EnginePresetSection, StoreFileOfTheDeviceName) {
  const std::pair<std::u16string, QString> cases[] = {{u"Scope.", "Scope.hpst"}, {u"Scope.hpst", "Scope.hpst"}};
  for (const auto& [device, file] : cases) {
    // Each name gets a fixture and data folder of its own, so the second case does not find the
    // first one's file.
    StoreFixture x(device);
    CCameraPresetDlg* s = x.Open();
    ASSERT_NE(s, nullptr);
    TypeNames({"one"});
    s->OnSave();
    EXPECT_TRUE(std::filesystem::exists(x.StorePath(file))) << file.toStdString();
    // A fresh section reads it back.
    WriteFile(x.StorePath(file), BuildEnginePresetStore({Preset(u"from disk", 0)}));
    s->RefreshFromCamera();
    EXPECT_EQ(PresetItems(s), (QStringList{LoText("ids_fset"), "from disk"}));
    // A damaged store is ignored: the list stays.
    WriteFile(x.StorePath(file), Store("{}"));
    s->RefreshFromCamera();
    EXPECT_EQ(PresetItems(s), (QStringList{LoText("ids_fset"), "from disk"}));
    EXPECT_TRUE(x.script.shown.empty());
  }
}

TEST(EnginePresetSection, WriteErrorsAreReported) {
  StoreFixture x;
  // Opened before the folder is put in the way, so the one message below comes from the save.
  CCameraPresetDlg* s = x.Open();
  // The store's place is taken by a folder: the file cannot be written.
  std::filesystem::create_directories(x.StorePath() / "in the way");
  TypeNames({"one"});
  s->OnSave();
  ASSERT_EQ(x.script.shown.size(), 1u);
  EXPECT_EQ(x.script.shown[0].text, LoText("ids_erropenfile"));
}

TEST(EnginePresetManager, ExportsAsStoreFilesAndImportsEitherName) {
  StoreFixture x;
  testutil::TempDir dir;
  // Without a camera table the manager works on the list it is given, and its files are in the
  // store format.
  CPresetManDlg m(nullptr, {Preset(u"a", 1), Preset(u"b", 2)});
  SelectRow(m, 1);
  m.OnMove(true);
  ChooseFile(dir.path / "mine");
  m.OnExport();
  EnginePresetList read;
  ASSERT_EQ(ReadEnginePresetFile(read, dir.path / "mine.hpst"), 0);  // the store's own extension
  // Moving "b" up before the export puts it first in the file.
  EXPECT_EQ(read, (EnginePresetList{Preset(u"b", 2), Preset(u"a", 1)}));

  // Import takes a store file under either name; a camera table under ".pgt" is refused.
  std::filesystem::copy_file(dir.path / "mine.hpst", dir.path / "old.pgt");
  CPresetManDlg other(nullptr, {});
  ChooseFile(dir.path / "old.pgt");
  other.OnImport();
  EXPECT_EQ(Rows(other), (QStringList{"1 b", "2 a"}));
  char16_t model[64] = u"Sim Preset";
  // A well-formed camera table without records. It is refused for its format, not for damage, as
  // the file's content decides and not its extension.
  const auto table = BuildCameraPresetFile(model, {});
  WriteFile(dir.path / "table.pgt", std::string(table.begin(), table.end()));
  ChooseFile(dir.path / "table.pgt");
  other.OnImport();
  ASSERT_EQ(x.script.shown.size(), 1u);
  EXPECT_EQ(x.script.shown[0].text, LoText("ids_errfileformat"));
  EXPECT_EQ(Rows(other), (QStringList{"1 b", "2 a"}));

  // After OK the section stores the manager's list.
  CCameraPresetDlg* s = x.Open();
  // Has to be in place before OnManagement(), which opens the manager and returns only once it is
  // closed.
  OnModal([](QDialog* d) {
    auto* man = dynamic_cast<CPresetManDlg*>(d);
    ASSERT_NE(man, nullptr);
    SelectRow(*man, 0);
    man->OnRemove();
    man->accept();
  });
  WriteFile(x.StorePath(), BuildEnginePresetStore({Preset(u"x", 0), Preset(u"y", 0)}));
  // The section was opened before the store file was written, so it must read it now to give the
  // manager "x" and "y".
  s->RefreshFromCamera();
  s->OnManagement();
  // Row 0 was "x"; after its removal "y" is left, both in the section's list and in the file.
  EXPECT_EQ(PresetItems(s), (QStringList{LoText("ids_fset"), "y"}));
  EXPECT_EQ(ReadEnginePresetFile(read, x.StorePath()), 0);
  EXPECT_EQ(read.size(), 1u);
}

TEST(CameraPresetSection, OtherBackendsShowNothing) {
  PaneFixture f(false, ClassesOtherThan({"CCameraPresetDlg"}));
  f.Make();
  f.pane->OnCameraChanged(FakeHandle(), nullptr, kBackendFile, 0, nullptr);
  auto* s = dynamic_cast<CCameraPresetDlg*>(RefreshedSection(*f.pane, "CCameraPresetDlg", 1250));
  ASSERT_NE(s, nullptr);
  // Without a preset table or store even the factory entry is missing, since there is nothing to
  // load it into.
  EXPECT_TRUE(PresetItems(s).isEmpty());
  for (int id : {kBox, kSave, kLoad, kOverwrite, kManage}) EXPECT_FALSE(PresetEnabled(s, id)) << id;
}

}  // namespace
