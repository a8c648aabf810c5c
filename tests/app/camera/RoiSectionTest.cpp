// Region presets: the blob, the validity rule, the profile store and the default table; the
// region section's preset menu, the typed-region dialog and the preset manager.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/CameraRoiDlg.h"
#include "app/camera/TriggerState.h"
#include "app/frame/Globals.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "platform/ui/Prompter.h"
#include "tests/TempDir.h"
#include "tests/app/camera/ResolutionCam.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QTableWidget>

using namespace panetest;

namespace {

// Follows region presets from their stored bytes up to the dialogs that edit them. The first tests
// build blobs, parse them back and store them in a temporary profile under keys made from the
// camera's name, resolution and binning. The section tests then put a real pane on a ResolutionCam
// and check the menu, the size text and the regions written to the camera. Modal dialogs are
// driven by a handler given to OnModal before the call that opens them, and messages are caught by
// a scripted prompter. Presets hold left, top, right and bottom edges, whereas the camera takes x,
// y, width and height.
RoiPreset P(int l, int t, int r, int b, const char* name, int def = 0) { return {l, t, r, b, def, name}; }

// Makes a blob with a correct header and any text as its body: an empty list is written as "[]",
// and those two bytes are swapped for the given JSON.
std::vector<uint8_t> Blob(const QString& model, uint32_t res, const std::string& json) {
  auto b = BuildRoiPresetBlob(model, res, {});
  b.erase(b.end() - 2, b.end());  // drop "[]"
  b.insert(b.end(), json.begin(), json.end());
  return b;
}

TEST(RoiPresetBlob, RoundTripAndLayout) {
  const RoiPresetList list = {P(0, 0, 0, 0, "Full"), P(100, 50, 740, 530, "A & B", 1), P(2, 2, 34, 34, "Small")};
  const auto blob = BuildRoiPresetBlob("Cam", 2, list);
  // Format id, the name in UTF-16 with its zero, the resolution, then the sorted JSON.
  ASSERT_GT(blob.size(), 30u);
  EXPECT_EQ(blob[0], 0xA8);
  EXPECT_EQ(blob[15], 0x0E);
  // The length 8 is spelled out because the text holds zero bytes, at which a plain C string would
  // end. Each letter has its low byte first.
  EXPECT_EQ(std::string(blob.begin() + 16, blob.begin() + 24), std::string("C\0a\0m\0\0\0", 8));
  EXPECT_EQ(blob[24], 2);
  const std::string json(blob.begin() + 28, blob.end());
  // The first 40 characters fix the layout: an indent of four spaces and keys in alphabetical
  // order, "bottom" before "def".
  EXPECT_EQ(json.substr(0, 40), "[\n    {\n        \"bottom\": 0,\n        \"de");
  RoiPresetList back;
  EXPECT_EQ(ParseRoiPresetBlob(blob, {"Cam", 2}, 1280, 960, back), 0);
  EXPECT_EQ(back, list);
}

TEST(RoiPresetBlob, RefusedBlobs) {
  RoiPresetList out;
  const RoiPresetKey key{"Cam", 1};
  auto good = BuildRoiPresetBlob("Cam", 1, {P(0, 0, 64, 64, "a")});
  auto otherId = good;
  // One flipped bit in the 16-byte id is enough for a refusal.
  otherId[3] ^= 1;
  // The name's zero never comes: the scan stops at the blob's end.
  std::vector<uint8_t> unterminated(good.begin(), good.begin() + 16);
  // Forty bytes make twenty UTF-16 units, none of them zero.
  for (int i = 0; i < 40; ++i) unterminated.push_back('x');
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int code;
  };
  // The codes tell the causes apart: -5 for bytes or JSON that cannot be read, -6 for another
  // model, -8 for another resolution. The last case must stay last, since the checks after the
  // loop look at what it left in out.
  const Case cases[] = {
      {"empty", {}, -5},
      {"format id", otherId, -5},
      {"no name end", unterminated, -5},
      {"nothing after the index", std::vector<uint8_t>(good.begin(), good.begin() + 16 + 8 + 4), -5},
      {"other model", BuildRoiPresetBlob("Cam2", 1, {P(0, 0, 64, 64, "a")}), -6},
      {"other resolution", BuildRoiPresetBlob("Cam", 0, {P(0, 0, 64, 64, "a")}), -8},
      {"not JSON", Blob("Cam", 1, "[{"), -5},
      {"an object", Blob("Cam", 1, "{}"), -5},
      {"text edge", Blob("Cam", 1, R"([{"bottom":64,"def":0,"left":"0","name":"a","right":64,"top":0}])"), -5},
      {"missing def", Blob("Cam", 1, R"([{"bottom":64,"left":0,"name":"a","right":64,"top":0}])"), -5},
      {"floats and booleans", Blob("Cam", 1, R"([{"bottom":64.9,"def":true,"left":0,"name":"a","right":64,"top":false}])"), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRoiPresetBlob(c.bytes, key, 1280, 960, out), c.code) << c.what;
  ASSERT_EQ(out.size(), 1u);
  // Numbers are cut, not rounded, so 64.9 becomes 64; true reads as 1 and false as 0.
  EXPECT_EQ(out[0], P(0, 0, 64, 64, "a", 1));
}

TEST(RoiPresetBlob, ValidityRule) {
  struct Case {
    RoiPreset p;
    int w, h, bx, by;
    bool valid;
  };
  // All zeros means the full frame and passes. Otherwise each side needs at least 32 and the
  // region must lie inside the frame divided by the binning: 4000 / 2 = 2000, so a right edge of
  // 2000 fits and 2002 does not. With 3003 / 3 = 1001 the edge 1000 passes, but the odd 1001 is
  // refused.
  const Case cases[] = {
      {P(0, 0, 0, 0, "full"), 640, 480, 1, 1, true},
      {P(0, 0, 31, 64, "w31"), 640, 480, 1, 1, false},
      {P(0, 0, 32, 32, "w32"), 640, 480, 1, 1, true},
      {P(0, 0, 64, 31, "h31"), 640, 480, 1, 1, false},
      {P(-2, 0, 62, 64, "left of the frame"), 640, 480, 1, 1, false},
      {P(600, 0, 642, 64, "past the right"), 640, 480, 1, 1, false},
      {P(0, 0, 2000, 1500, "2x2 of 4000x3000"), 4000, 3000, 2, 2, true},
      {P(0, 0, 2002, 1500, "2x2 too wide"), 4000, 3000, 2, 2, false},
      {P(0, 0, 1000, 64, "3x3 of 3000"), 3000, 3000, 3, 3, true},
      {P(0, 0, 1000, 64, "3x3 of 3003"), 3003, 3003, 3, 3, true},
      {P(0, 0, 1001, 64, "3x3 of 3003, odd"), 3003, 3003, 3, 3, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRoiPresetValid(c.p, c.w, c.h, c.bx, c.by), c.valid) << c.p.name.toStdString();
  // Reading drops what does not fit and keeps the rest in order.
  RoiPresetList out;
  const auto blob = BuildRoiPresetBlob("Cam", 0, {P(0, 0, 31, 64, "a"), P(0, 0, 32, 32, "b"), P(0, 0, 0, 0, "c")});
  EXPECT_EQ(ParseRoiPresetBlob(blob, {"Cam", 0}, 640, 480, out), 0);
  EXPECT_EQ(out, (RoiPresetList{P(0, 0, 32, 32, "b"), P(0, 0, 0, 0, "c")}));
}

TEST(RoiPresetStore, KeysAndTheDefaultTable) {
  TempProfile profile;
  ResolutionCam cam;
  cam.eSize = 1;
  EXPECT_TRUE(SaveRoiPresets(profile.profile.get(), {P(0, 0, 64, 64, "one", 1)}, &cam));
  // The key is the model name followed by the resolution index, here 1.
  EXPECT_TRUE(profile->GetBinary("Roi", "Sim Cam1").has_value());
  EXPECT_EQ(ReadCurrentRoiPresets(profile.profile.get(), &cam).size(), 1u);
  // Another resolution has a key of its own, so the preset saved for index 1 is not seen.
  cam.eSize = 2;
  EXPECT_TRUE(ReadCurrentRoiPresets(profile.profile.get(), &cam).empty());
  // A damaged value reads as an empty list.
  profile->WriteBinary("Roi", "Sim Cam2", "junk", 4);
  EXPECT_TRUE(ReadCurrentRoiPresets(profile.profile.get(), &cam).empty());

  auto table = DefaultRoiTable(profile.profile.get(), &cam);
  // One entry for each of the three preview sizes, holding that size's default preset, or zeros
  // where none is stored.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[1].right, 64);
  EXPECT_EQ(table[0].right, 0);

  // With binning the key carries both factors and the table one entry per binning value.
  cam.binnings = {"1x1", "2x2"};
  cam.binning = 1;
  cam.eSize = 0;
  EXPECT_TRUE(SaveRoiPresets(profile.profile.get(), {P(0, 0, 640, 480, "half", 1)}, &cam));
  // Resolution 0 followed by the factors 2 and 2.
  EXPECT_TRUE(profile->GetBinary("Roi", "Sim Cam022").has_value());
  table = DefaultRoiTable(profile.profile.get(), &cam);
  // Three resolutions times two binning values; the binnings of one resolution lie next to each
  // other.
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table[0].right, 0);    // resolution 0 at 1x1: none stored
  EXPECT_EQ(table[1].right, 640);  // resolution 0 at 2x2
  // A region wider than the binned resolution is dropped.
  EXPECT_TRUE(SaveRoiPresets(profile.profile.get(), {P(0, 0, 642, 480, "wide")}, &cam));
  EXPECT_TRUE(ReadCurrentRoiPresets(profile.profile.get(), &cam).empty());
}

// ---- the section --------------------------------------------------------------------------------

struct RoiFixture {
  RoiFixture() : f(false, ClassesOtherThan({"CCameraRoiDlg"})) {
    f.Make();
    // The capture sizes and the trigger state are global, so they are reset here to keep an
    // earlier test's values out of this one.
    ResetCaptureSizes();
    g_captureSizes.regionSupported = 1;
    TheTriggerState().Reset();
  }
  ~RoiFixture() { ResetCaptureSizes(); }
  // Attaches the camera and returns the refreshed region section, or null if the pane has none of
  // that type. Fields of cam set before this call are there for the section's first reading.
  CCameraRoiDlg* Open() {
    model = ModelOf(0);
    f.pane->OnCameraChanged(FakeHandle(), &cam, kBackendSdk, 0, model.data());
    return dynamic_cast<CCameraRoiDlg*>(RefreshedSection(*f.pane, "CCameraRoiDlg", 1371));
  }
  PaneFixture f;
  ResolutionCam cam;
  std::array<uint8_t, 176> model{};
};

// Collects the entries of the submenus, one level down, and skips the commands of the menu itself.
// The flags are appended to enabled in the same order, so the caller passes an empty vector.
QStringList LoadItems(QMenu& menu, std::vector<bool>* enabled = nullptr) {
  QStringList out;
  for (QAction* a : menu.actions())
    if (a->menu())
      for (QAction* l : a->menu()->actions()) {
        out << l->text();
        if (enabled) enabled->push_back(l->isEnabled());
      }
  return out;
}
// Finds a command of the menu itself by its id. The tests use the result unchecked, so a missing
// command would be a null pointer there.
QAction* RoiMenuAction(QMenu& menu, int command) {
  for (QAction* a : menu.actions())
    if (a->data().toInt() == command && !a->menu()) return a;
  return nullptr;
}

TEST(RoiSection, PresetMenu) {
  RoiFixture x;
  CCameraRoiDlg* s = x.Open();
  ASSERT_NE(s, nullptr);
  QMenu menu;
  s->FillPresetMenu(&menu);
  std::vector<bool> enabled;
  EXPECT_EQ(LoadItems(menu, &enabled), QStringList{LoText("ids_none")});
  EXPECT_EQ(enabled, std::vector<bool>{false});
  EXPECT_FALSE(RoiMenuAction(menu, 31630)->isEnabled());  // no region set

  SaveRoiPresets(x.f.profile.profile.get(), {P(0, 0, 64, 64, "R&D"), P(8, 8, 72, 40, "two", 1)}, &x.cam);
  x.cam.roi[2] = 64, x.cam.roi[3] = 64;
  // The presets were saved straight to the profile, so the section has to read them again before
  // the menu can list them.
  s->RefreshFromCamera();
  s->FillPresetMenu(&menu);
  // The ampersand is doubled so that Qt shows it instead of making a shortcut. The size is the
  // difference of the edges, 72 - 8 = 64 by 40 - 8 = 32, and the star marks the default preset.
  EXPECT_EQ(LoadItems(menu), (QStringList{"R&&D [64 x 64]", "two [64 x 32]*"}));
  EXPECT_TRUE(RoiMenuAction(menu, 31630)->isEnabled());

  // Saving the current region appends it under the typed name; a listed name is refused.
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  x.cam.roi[0] = 10, x.cam.roi[1] = 20;
  // Set up before the command runs, because the dialog blocks inside OnPresetCommand.
  OnModal([](QDialog* d) {
    auto* n = dynamic_cast<CRoiPresetNameDlg*>(d);
    n->Edit()->setText("two");
    n->accept();
    // Still visible after accept means that the listed name was refused and the dialog waits for
    // another.
    EXPECT_TRUE(n->isVisible());
    n->Edit()->setText(" three ");
    n->accept();
  });
  s->OnPresetCommand(31630);
  EXPECT_EQ(script.shown.size(), 1u);
  ASSERT_EQ(s->Presets().size(), 3u);
  // The camera's x, y, width and height become edges: 10 + 64 = 74 and 20 + 64 = 84. The spaces
  // typed around the name are gone.
  EXPECT_EQ(s->Presets()[2], P(10, 20, 74, 84, "three"));
  EXPECT_EQ(ReadCurrentRoiPresets(x.f.profile.profile.get(), &x.cam).size(), 3u);

  // A full list takes no 30th preset.
  RoiPresetList full;
  for (int i = 0; i < 29; ++i) full.push_back(P(0, 0, 64, 64, qPrintable(QString("p%1").arg(i))));
  SaveRoiPresets(x.f.profile.profile.get(), full, &x.cam);
  s->RefreshFromCamera();
  s->FillPresetMenu(&menu);
  EXPECT_EQ(LoadItems(menu).size(), 29);
  EXPECT_FALSE(RoiMenuAction(menu, 31630)->isEnabled());
  // Sent directly, past the disabled menu entry, so the command has to check the limit of 29
  // itself.
  s->OnPresetCommand(31630);  // no dialog comes up
  EXPECT_EQ(s->Presets().size(), 29u);
}

TEST(RoiSection, ControlsFollowTheTriggerRunAndRegionSupport) {
  RoiFixture x;
  CCameraRoiDlg* s = x.Open();
  for (int id : {1464, 1054, 1462, 1572}) EXPECT_TRUE(s->Control(id)->isEnabled()) << id;
  // Changing the state alone does not reach the controls; the trigger event makes the section look
  // at it again. Control 1572 is left out of the checks during the run.
  TheTriggerState().runState = 2;
  s->OnActivityChanged(0, kEventTrigger);
  for (int id : {1464, 1054, 1462}) EXPECT_FALSE(s->Control(id)->isEnabled()) << id;
  TheTriggerState().runState = 0;
  s->OnActivityChanged(0, kEventTrigger);
  for (int id : {1464, 1054, 1462}) EXPECT_TRUE(s->Control(id)->isEnabled()) << id;
  g_captureSizes.regionSupported = 0;
  s->RefreshFromCamera();
  for (int id : {1464, 1054, 1462, 1572}) EXPECT_FALSE(s->Control(id)->isEnabled()) << id;
}

// The size text shows the drawn region in binned camera pixels with the resolution separator;
// a click opens the typed-region dialog on it, and OK draws the typed region in camera pixels.
// Preset commands reach the camera through the live window.
TEST(RoiSection, SizeTextTypedRegionAndPresetsOnALiveWindow) {
  RoiFixture x;
  TrelvoInit init{};
  // The engine and the frame live in the inner block, so both are gone before trelvo_fini at the
  // end.
  ASSERT_EQ(trelvo_init(&init), 0);
  {
    trelvo::FakeEngine::Options o;
    o.camera = static_cast<ICam*>(&x.cam);
    o.width = 800, o.height = 600;
    trelvo::FakeEngine engine(o);
    CScopeFrame frame(kLive);
    ASSERT_TRUE(frame.Create());
    TrelvoSourceRecord rec{u"cam-1", u"Camera", 1, 0, nullptr};
    frame.engineSource = trelvo_device(ui::HandleOf(&frame), ui::HandleOf(frame.View()), 0, &rec);
    ASSERT_NE(frame.engineSource, nullptr);
    UpdatePreviewSizes(800, 600, 0, 0);
    g_captureSizes.binning = 2;
    x.f.pane->MutableEnv().activeCaptureWindow = &frame;
    g_activeCaptureFrame = &frame;
    x.model = ModelOf(0);
    x.f.pane->OnCameraChanged(frame.engineSource, &x.cam, kBackendSdk, 0, x.model.data());
    auto* s = dynamic_cast<CCameraRoiDlg*>(RefreshedSection(*x.f.pane, "CCameraRoiDlg", 1371));
    ASSERT_NE(s, nullptr);
    auto text = [s] { return s->Control(1572)->property("text").toString(); };
    const QString mul = LoText("ids_mul");
    s->ShowFrameSize();
    EXPECT_EQ(text(), "") << "no region drawn: the text stays";
    CScopeView* v = frame.View();
    *v->LiveRegionOf(CScopeView::kRoiRegion) = LiveRect{100, 60, 500, 300};
    // Setting the rectangle is not enough: the size text follows a region only once it is shown.
    v->SetLiveRegionShown(CScopeView::kRoiRegion, true);
    s->ShowFrameSize();
    // Edges are divided by the binning of 2: (500 - 100) / 2 = 200 and (300 - 60) / 2 = 120.
    EXPECT_EQ(text(), QString("200 %1 120").arg(mul));

    std::array<QString, 4> shown;
    OnModal([&shown](QDialog* d) {
      auto* r = dynamic_cast<CRoiDlg*>(d);
      ASSERT_NE(r, nullptr);
      const int ids[] = {1039, 1041, 1050, 1057};
      const char* typed[] = {"100", "200", "300", "100"};
      for (int i = 0; i < 4; ++i) {
        // The value on offer is kept before it is overwritten, to be compared once the dialog has
        // closed.
        shown[size_t(i)] = r->Edit(ids[i])->text();
        r->Edit(ids[i])->setText(typed[i]);
      }
      r->accept();
    });
    qobject_cast<QAbstractButton*>(s->Control(1572))->click();
    // The offset is binned as well: 100 / 2 = 50 and 60 / 2 = 30.
    EXPECT_EQ(shown, (std::array<QString, 4>{"50", "30", "200", "120"}));
    // Typed values are multiplied by 2 on the way back: left 200, top 400, right (100 + 300) * 2 =
    // 800, bottom (200 + 100) * 2 = 600, which just reaches the frame's corner.
    EXPECT_EQ(*v->LiveRegionOf(CScopeView::kRoiRegion), (LiveRect{200, 400, 800, 600}));
    EXPECT_EQ(text(), QString("300 %1 100").arg(mul));

    // Loading a preset and the default one set the camera's region; no trigger run may be going.
    Profile* profile = x.f.profile.profile.get();
    SaveRoiPresets(profile, {P(0, 0, 64, 64, "a"), P(8, 8, 200, 100, "b", 1)}, &x.cam);
    s->RefreshFromCamera();
    using Region = std::vector<unsigned>;
    // Load commands count up from 30270 in list order, so 30271 is preset "b" and 30272 is past
    // the end.
    s->OnPresetCommand(30270);
    ASSERT_FALSE(x.cam.roiWrites.empty());
    EXPECT_EQ(x.cam.roiWrites.back(), (Region{0, 0, 64, 64}));
    TheTriggerState().runState = 2;
    for (int command : {30271, 31410}) s->OnPresetCommand(command);
    // Still the one write from before the run: both the load and the default command were ignored.
    EXPECT_EQ(x.cam.roiWrites.size(), 1u);
    TheTriggerState().runState = 0;
    s->OnPresetCommand(31410);
    // Width and height come from the edges: 200 - 8 = 192 and 100 - 8 = 92.
    EXPECT_EQ(x.cam.roiWrites.back(), (Region{8, 8, 192, 92}));
    s->OnPresetCommand(30272);  // past the list
    EXPECT_EQ(x.cam.roiWrites.size(), 2u);
    // Without a default preset, Defaults returns to the full frame.
    SaveRoiPresets(profile, {P(0, 0, 64, 64, "a")}, &x.cam);
    s->RefreshFromCamera();
    s->OnPresetCommand(31410);
    EXPECT_EQ(x.cam.roiWrites.back(), (Region{0, 0, 0, 0}));
    // The pane and the globals point at the frame, its source and the camera, so they let go
    // before the block ends and destroys the frame and engine.
    x.f.pane->MutableEnv().activeCaptureWindow = nullptr;
    g_activeCaptureFrame = nullptr;
    x.f.pane->OnCameraChanged(nullptr, nullptr, kBackendNone, 0, nullptr);
  }
  trelvo_fini();
}

TEST(RoiDialog, TypedValues) {
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  struct Case {
    QStringList values;  // x, y, width, height
    QString message;     // empty: accepted
  };
  // The expected text spells out the failing sum: x 20 plus width 640 is 660, over the frame's
  // 640.
  const QString sum = LoText("ids_outofrange") + "\r\n" + LoText("ids_xoff") + " + " + LoText("ids_width") + " = 660 > 640";
  const Case cases[] = {
      {{"0", "0", "640", "480"}, ""},
      {{"1", "0", "64", "64"}, LoText("ids_even")},
      {{"0", "0", "", "64"}, LoText("ids_even")},
      {{"0", "0", "30", "64"}, LoText("ids_roitosmall")},
      {{"0", "0", "64", "482"}, LoText("ids_outofrange")},
      {{"20", "0", "640", "64"}, sum},
  };
  for (const Case& c : cases) {
    script.shown.clear();
    CRoiDlg dlg(640, 480, 0, 0, 0, 0);
    // An open dialog can be found through OpenRoiDialog, and the check after the loop shows that
    // the entry clears when the dialog is destroyed.
    EXPECT_EQ(OpenRoiDialog().data(), &dlg);
    const int ids[] = {1039, 1041, 1050, 1057};
    for (int i = 0; i < 4; ++i) dlg.Edit(ids[i])->setText(c.values[i]);
    dlg.accept();
    // A refused dialog never reaches Accepted, so an empty expected message and acceptance must go
    // together.
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.message.isEmpty()) << c.values.join(",").toStdString();
    EXPECT_EQ(script.shown.empty() ? QString() : script.shown[0].text, c.message);
  }
  EXPECT_TRUE(OpenRoiDialog().isNull());
}

TEST(RoiManager, DefaultsRenameRemoveImportExport) {
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  const RoiPresetKey key{"Cam", 0};
  CRoimanDlg dlg({P(0, 0, 64, 64, "a", 1), P(0, 0, 96, 64, "b")}, key, 640, 480);
  QTableWidget* t = dlg.Table();
  EXPECT_FALSE(dlg.findChild<QPushButton*>("1343")->isEnabled());
  // A second default clears the first.
  t->item(1, 1)->setCheckState(Qt::Checked);
  EXPECT_EQ(dlg.List()[0].def, 0);
  EXPECT_EQ(dlg.List()[1].def, 1);
  EXPECT_EQ(t->item(0, 1)->checkState(), Qt::Unchecked);
  EXPECT_EQ(t->item(1, 2)->text(), "96");

  // Renaming to its own name is fine; to another preset's name is refused.
  t->selectRow(0);
  OnModal([](QDialog* d) {
    auto* n = dynamic_cast<CRoiPresetNameDlg*>(d);
    n->accept();  // unchanged
  });
  dlg.OnRename();
  EXPECT_TRUE(script.shown.empty());
  OnModal([](QDialog* d) {
    auto* n = dynamic_cast<CRoiPresetNameDlg*>(d);
    n->Edit()->setText("b");
    n->accept();
    // The refused name leaves the dialog open, so the same handler can type a second one.
    n->Edit()->setText("c");
    n->accept();
  });
  dlg.OnRename();
  EXPECT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(dlg.List()[0].name, "c");

  // Export writes the list as edited; importing a file of another resolution is refused.
  testutil::TempDir dir;
  const QString path = QString::fromStdString((dir.path / "p.roi").string());
  OnModal([path](QDialog* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    fd->selectFile(path);
    // QFileDialog keeps its own accept protected; going through QDialog makes the call allowed,
    // and being virtual it still runs the file dialog's version.
    static_cast<QDialog*>(fd)->accept();
  });
  dlg.OnExport();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  RoiPresetList back;
  EXPECT_EQ(ParseRoiPresetBlob(std::vector<uint8_t>(bytes.begin(), bytes.end()), key, 640, 480, back), 0);
  EXPECT_EQ(back, dlg.List());

  t->selectRow(1);
  dlg.OnRemove();
  EXPECT_EQ(dlg.List().size(), 1u);
  // Same model but resolution index 1, whereas the exported file carries index 0.
  CRoimanDlg other({}, RoiPresetKey{"Cam", 1}, 640, 480);
  OnModal([path](QDialog* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    fd->selectFile(path);
    static_cast<QDialog*>(fd)->accept();
  });
  script.shown.clear();
  other.OnImport();
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].text, LoText("ids_errmode"));
  EXPECT_TRUE(other.List().empty());
  OnModal([path](QDialog* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    fd->selectFile(path);
    static_cast<QDialog*>(fd)->accept();
  });
  dlg.OnImport();
  // The list was down to "c" and the file holds "c" and "b": the result is two presets, with no
  // second "c".
  EXPECT_EQ(dlg.List().size(), 2u);

  // A name typed without extension gets the preset files' own.
  OnModal([&dir](QDialog* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    fd->selectFile(QString::fromStdString((dir.path / "typed").string()));
    static_cast<QDialog*>(fd)->accept();
  });
  dlg.OnExport();
  EXPECT_TRUE(std::filesystem::exists(dir.path / "typed.roi"));
}

}  // namespace
