// Export rendering in real image and live windows: the burnt-in picture (plain copy without
// objects, deep colour reduced to high bytes, the layer set drawn at 1:1), the stored export
// options and their dialog, Merge to Image, Deep Copy of still and live views, the reports,
// and the size rules of the measurement blocks, with a fake layer set standing in for the
// measurement layers.
#include <QClipboard>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "app/frame/ChildFrames.h"
#include "app/core/LengthUnits.h"
#include "app/core/UserDataPath.h"
#include "app/shell/ImageOpening.h"
#include "app/view/DibFunctions.h"
#include "app/view/OpenImageViews.h"
#include "app/view/ExportRendering.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"
#include "app/core/CountWindows.h"
#include "app/core/ReportGenerator.h"
#include "tests/app/ScopedService.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/FakeLayerSet.h"
#include "tests/app/view/MainFrameFixture.h"
#include "tests/sim/trelvo/FakeEngine.h"

namespace {

PackedDib* ExportRgb24(int w, int h) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = d->Row(y) + 3 * x;
      p[0] = uint8_t(x * 9), p[1] = uint8_t(y * 11), p[2] = uint8_t(x + 3 * y);
    }
  return d;
}

class ExportRenderingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(frame_);
  }
  void TearDown() override {
    CloseAllFrames(frame_.get());
    PumpEvents();
    layers_.Uninstall();
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    Env().astronomy = false;
  }
  CScopeView* Open(PackedDib* image) {
    CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, QString());
    PumpEvents();
    return v;
  }
  static bool SamePixels(const PackedDib* a, const PackedDib* b) {
    if (!a || !b || a->biWidth != b->biWidth || a->biHeight != b->biHeight) return false;
    for (int y = 0; y < a->biHeight; ++y)
      if (std::memcmp(a->Row(y), b->Row(y), size_t(a->biWidth) * 3) != 0) return false;
    return true;
  }

  TempProfile profile_;
  std::unique_ptr<CMainFrame> frame_;
  FakeLayerSet layers_;
};

TEST_F(ExportRenderingTest, WithoutObjectsTheRenderingIsAPlainCopyMadeWithoutTheDialog) {
  layers_.Install();
  PackedDib* image = ExportRgb24(7, 5);
  image->biXPelsPerMeter = 3780, image->biYPelsPerMeter = 2000;
  CScopeView* v = Open(image);
  ASSERT_TRUE(v);
  double calibration = -1;
  bool cameraFlag = true;
  FlorixOptions metadata{};
  PackedDib* out = v->RenderImageForExport(calibration, nullptr, &metadata, &cameraFlag);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->biBitCount, 24);
  EXPECT_EQ(out->biCompression, 0u);
  EXPECT_EQ(out->biXPelsPerMeter, 3780);
  EXPECT_EQ(out->biYPelsPerMeter, 2000);
  EXPECT_TRUE(SamePixels(out, v->Image()));
  EXPECT_EQ(layers_.dialogs, 0);
  EXPECT_TRUE(layers_.drawn.empty());
  EXPECT_FALSE(cameraFlag);
  EXPECT_EQ(calibration, 0);
  PackedDib::Free(out);
}

// Deep colour goes through the 24-bit reduction: each sample's high byte (48 bits), or the
// sample shifted by its bits above 8 (36 bits).
TEST_F(ExportRenderingTest, DeepColourRendersWithTheHighBitsOfItsSamples) {
  struct Case {
    unsigned bits;
    uint16_t b, g, r;
    uint8_t wb, wg, wr;
  };
  for (const Case& c : {Case{48, 0xAB12, 0x1234, 0xFF01, 0xAB, 0x12, 0xFF}, Case{36, 0x0ABC, 0x0123, 0x0FFF, 0xAB, 0x12, 0xFF}}) {
    PackedDib* deep = PackedDib::Create(4, 3, c.bits);
    ASSERT_NE(deep, nullptr);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        auto* s = reinterpret_cast<uint16_t*>(deep->Row(y)) + 3 * x;
        s[0] = c.b, s[1] = c.g, s[2] = c.r;
      }
    CScopeView* v = Open(deep);
    ASSERT_TRUE(v);
    PackedDib* out = v->RenderWithOverlay(v->Image(), 10, 1, false);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->biBitCount, 24);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        const uint8_t* p = out->Row(y) + 3 * x;
        EXPECT_EQ(p[0], c.wb) << c.bits;
        EXPECT_EQ(p[1], c.wg) << c.bits;
        EXPECT_EQ(p[2], c.wr) << c.bits;
      }
    PackedDib::Free(out);
  }
}

TEST(ExportOptionsTest, StoredValuesAreClampedAndScaledToTheImageHeight) {
  TempProfile profile;
  struct Case {
    int height, zoom, weight;  // stored; -999: none stored
    int size, wantWeight;
  };
  const Case cases[] = {
      {2048, -999, -999, 32, 1},  // defaults 100 and 1
      {2048, 100, 2, 32, 2},  {2048, 10, 0, 8, 0},     // below 25 counts as 25
      {2048, 1000, 7, 128, 2},                          // above 400 counts as 400
      {1000, 100, -3, 15, 0},                           // 1000 x 16 / 1024 = 15 in integers
  };
  for (const Case& c : cases) {
    if (c.zoom != -999) profile->WriteInt("ExportOptions", "fontzoom", c.zoom);
    if (c.weight != -999) profile->WriteInt("ExportOptions", "fontweight", c.weight);
    const ExportOptions o = StoredExportOptions(profile.profile.get(), c.height);
    EXPECT_EQ(o.labelSize, c.size) << c.height << " " << c.zoom;
    EXPECT_EQ(o.weight, c.wantWeight) << c.weight;
  }
  // Manual-count marks: base height x 100 / 1024, the same clamps.
  EXPECT_EQ(StoredManualCountExportOptions(profile.profile.get(), 1024).labelSize, 100);
  profile->WriteInt("ManualCountExport", "zoom", 10);
  profile->WriteInt("ManualCountExport", "weight", 9);
  const ExportOptions m = StoredManualCountExportOptions(profile.profile.get(), 1024);
  EXPECT_EQ(m.labelSize, 25);
  EXPECT_EQ(m.weight, 2);
}

// With objects the layer set draws at 1:1 over the picture and gets the view's zoom back; the
// options dialog runs while ExportOptions\ShowDlg is on (Cancel renders nothing), and the
// stored values go straight to the drawing while it is off.
TEST_F(ExportRenderingTest, ObjectsAreBurntInWithTheDialogsOrTheStoredOptions) {
  layers_.objects = 2;
  layers_.Install();
  profile_->WriteInt("ExportOptions", "fontzoom", 50);
  profile_->WriteInt("ExportOptions", "fontweight", 2);
  CScopeView* v = Open(ExportRgb24(8, 1024));
  ASSERT_TRUE(v);
  v->SetZoomRatio(1, 4);
  double calibration = 0;

  PackedDib* out = v->RenderImageForExport(calibration, nullptr, nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(layers_.dialogs, 1);
  ASSERT_EQ(layers_.drawn.size(), 1u);
  EXPECT_EQ(layers_.drawn[0].labelSize, 50 * 16 / 100 + 1);  // the stored size, changed in the dialog
  EXPECT_EQ(layers_.drawn[0].weight, 2);
  ASSERT_EQ(layers_.zooms.size(), 2u);
  EXPECT_EQ(layers_.zooms[0], std::make_pair(1, 1));
  EXPECT_EQ(layers_.zooms[1], std::make_pair(v->ZoomNum(), v->ZoomDen()));
  const uint8_t* red = out->Row(1) + 3;
  EXPECT_EQ(red[0], 0);
  EXPECT_EQ(red[2], 255);
  PackedDib::Free(out);

  layers_.dialogAnswer = false;
  EXPECT_EQ(v->RenderImageForExport(calibration, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(layers_.drawn.size(), 1u);

  profile_->WriteInt("ExportOptions", "ShowDlg", 0);
  out = v->RenderImageForExport(calibration, nullptr, nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(layers_.dialogs, 2);
  ASSERT_EQ(layers_.drawn.size(), 2u);
  EXPECT_EQ(layers_.drawn[1].labelSize, 8);
  EXPECT_EQ(layers_.drawn[1].weight, 2);
  PackedDib::Free(out);

  // Given options skip the dialog whatever ShowDlg says.
  profile_->WriteInt("ExportOptions", "ShowDlg", 1);
  const ExportOptions given{40, 0};
  PackedDib::Free(v->BurnMeasurementsForExport(v->Image(), &given));
  EXPECT_EQ(layers_.dialogs, 2);
  EXPECT_EQ(layers_.drawn.back().labelSize, 40);
}

// The manual-count export draws the dialog's marks (not the layer set) with the stored or
// chosen mark size; Cancel gives nothing.
TEST_F(ExportRenderingTest, ManualCountMarksAreBurntWithTheMarkOptions) {
  layers_.objects = 3;
  layers_.Install();
  struct CountMarks : core::CountWindows {
    std::vector<ExportOptions> marks;
    bool answer = true;
    void DrawManualCountMarks(core::ImageDocument&, QPainter& p, int weight, int size) override {
      marks.push_back({size, weight});
      p.fillRect(QRect(0, 0, 1, 1), QColor(0, 0, 255));
    }
    bool ManualCountExportDialog(core::ImageDocument&, QWidget*, int height, ExportOptions& o) override {
      EXPECT_EQ(height, 512);
      EXPECT_EQ(o.labelSize, 200 * (512 * 100 / 1024) / 100);
      return answer;
    }
  } count;
  ScopedService<core::CountWindows> counting(count);
  std::vector<ExportOptions>& marks = count.marks;
  profile_->WriteInt("ManualCountExport", "zoom", 200);
  CScopeView* v = Open(ExportRgb24(4, 512));
  ASSERT_TRUE(v);
  bool cameraFlag = true;
  FlorixOptions metadata{};
  PackedDib* out = v->BurnManualCountMarks(cameraFlag, metadata);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].labelSize, 100);
  EXPECT_EQ(marks[0].weight, 1);
  EXPECT_TRUE(layers_.drawn.empty());
  EXPECT_FALSE(cameraFlag);
  EXPECT_EQ(out->Row(0)[0], 255);
  PackedDib::Free(out);
  count.answer = false;
  EXPECT_EQ(v->BurnManualCountMarks(cameraFlag, metadata), nullptr);
  EXPECT_EQ(marks.size(), 1u);
}

TEST_F(ExportRenderingTest, MergeToImageOpensTheBurntPictureAndNeedsObjects) {
  layers_.Install();
  profile_->WriteInt("ExportOptions", "ShowDlg", 0);
  CScopeView* v = Open(ExportRgb24(6, 4));
  ASSERT_TRUE(v);
  const size_t before = OpenImageViews().size();
  bool enabled = true;
  ASSERT_TRUE(UpdateExportCommand(v, kMergeToImageCommand, enabled));
  EXPECT_FALSE(enabled);
  EXPECT_TRUE(OnExportCommand(v, kMergeToImageCommand));
  PumpEvents();
  EXPECT_EQ(OpenImageViews().size(), before);

  layers_.objects = 1;
  ASSERT_TRUE(UpdateExportCommand(v, kMergeToImageCommand, enabled));
  EXPECT_TRUE(enabled);
  EXPECT_TRUE(OnExportCommand(v, kMergeToImageCommand));
  PumpEvents();
  ASSERT_EQ(OpenImageViews().size(), before + 1);
  const PackedDib* merged = OpenImageViews().back()->Image();
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->biBitCount, 24);
  EXPECT_EQ(merged->Row(1)[3 + 2], 255);
  EXPECT_EQ(merged->Row(0)[0], v->Image()->Row(0)[0]);
}

TEST_F(ExportRenderingTest, DeepCopyPutsTheRenderedPictureOnTheClipboard) {
  layers_.objects = 1;
  layers_.Install();
  profile_->WriteInt("ExportOptions", "ShowDlg", 0);
  CScopeView* v = Open(ExportRgb24(5, 3));
  ASSERT_TRUE(v);
  QGuiApplication::clipboard()->clear();
  EXPECT_TRUE(OnExportCommand(v, kDeepCopyCommand));
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(mime && mime->hasFormat(kDibMime));
  const QByteArray bytes = mime->data(kDibMime);
  PackedDib* pasted = DibFromClipboardBlock(bytes.constData(), size_t(bytes.size()));
  ASSERT_NE(pasted, nullptr);
  EXPECT_EQ(pasted->biWidth, 5);
  EXPECT_EQ(pasted->Row(1)[3 + 2], 255);                   // the burnt-in object
  EXPECT_EQ(pasted->Row(2)[0], v->Image()->Row(2)[0]);     // and the picture
  PackedDib::Free(pasted);
}

// Reports take one rendered image and one measurement record; the template entries index the
// user data folder's .docx files, then its .xlsx files; a missing entry does nothing.
TEST_F(ExportRenderingTest, ReportsGetTheImageTheRecordAndTheChosenTemplate) {
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  std::filesystem::path folder;
  ASSERT_TRUE(GetUserDataPath(folder, nullptr));
  const QDir dir(QString::fromStdString(folder.string()));
  for (const char* f : {"b.xlsx", "a.docx"}) {
    QFile file(dir.filePath(f));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  layers_.Install();
  struct Call {
    int images, width, records;
    QString title, templateName;
  };
  struct Reports : core::ReportGenerator {
    std::vector<Call> calls;
    void Generate(std::vector<PackedDib*>& images, std::vector<MeasurementRecord>& records, const QString& t) override {
      calls.push_back({int(images.size()), images.empty() ? 0 : images[0]->biWidth, int(records.size()),
                       records.empty() ? QString() : records[0].title, t});
    }
  } reports;
  ScopedService<core::ReportGenerator> reporting(reports);
  std::vector<Call>& calls = reports.calls;
  layers_.record = MeasurementRecord{"results", {}};
  CScopeView* v = Open(ExportRgb24(9, 4));
  ASSERT_TRUE(v);
  EXPECT_EQ(ReportTemplateNames(), QStringList({"a.docx", "b.xlsx"}));
  EXPECT_TRUE(OnExportCommand(v, kCurrentReportCommand));
  EXPECT_TRUE(OnExportCommand(v, kReportTemplateFirst + 1));
  EXPECT_TRUE(OnExportCommand(v, kReportTemplateFirst + 2));
  qunsetenv("XDG_DATA_HOME");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].images, 1);
  EXPECT_EQ(calls[0].width, 9);
  EXPECT_EQ(calls[0].records, 1);
  EXPECT_EQ(calls[0].title, "results");
  EXPECT_TRUE(calls[0].templateName.isEmpty());
  EXPECT_EQ(calls[1].templateName, "b.xlsx");
}

// Block sizes: with objects the layer set's size; header only 59 + 2 x name length; nothing
// without layers and calibration, nothing in the astronomy edition; the capture block has
// 1024 bytes of room or is header only (2 x name length + 1083) for a named, calibrated set
// while the length unit is not pixels; a failed serialisation leaves no block.
TEST_F(ExportRenderingTest, MeasurementBlocksFollowTheSizeRules) {
  layers_.Install();
  CScopeView* v = Open(ExportRgb24(4, 4));
  ASSERT_TRUE(v);
  layers_.name = "abc";
  EXPECT_TRUE(FillSaveMeasurementData(v, true).isEmpty());  // no layer, no calibration
  layers_.layers = 1;
  EXPECT_EQ(FillSaveMeasurementData(v, true).size(), 300);
  EXPECT_EQ(FillSaveMeasurementData(v, false).size(), 59 + 6);
  ASSERT_EQ(layers_.serialized.size(), 2u);
  EXPECT_TRUE(layers_.serialized[0].second);
  EXPECT_FALSE(layers_.serialized[1].second);
  layers_.layers = 0;
  layers_.calibration = 1e6;
  EXPECT_EQ(FillSaveMeasurementData(v, true).size(), 300);

  // Captures: Settings\CaptureWithMeasurement 0 leaves the objects out when honoured.
  profile_->WriteInt("Settings", "CaptureWithMeasurement", 0);
  EXPECT_EQ(FillCaptureMeasurementData(v, true).size(), 59 + 6);
  EXPECT_EQ(FillCaptureMeasurementData(v, false).size(), 300);

  const int unit = currentLengthUnit;
  const double ratio = lengthUnits[2].ratio;
  lengthUnits[2].ratio = 1e6;
  currentLengthUnit = 2;
  EXPECT_EQ(BuildMeasurementBlock(v, true).size(), 2 * 3 + 1083);  // no objects: header only
  layers_.objects = 1;
  EXPECT_EQ(BuildMeasurementBlock(v, true).size(), 300 + 1024);
  EXPECT_EQ(BuildMeasurementBlock(v, false).size(), 2 * 3 + 1083);
  layers_.name.clear();
  EXPECT_TRUE(BuildMeasurementBlock(v, false).isEmpty());
  layers_.name = "abc";
  currentLengthUnit = 0;  // pixels
  EXPECT_TRUE(BuildMeasurementBlock(v, false).isEmpty());
  currentLengthUnit = unit;
  lengthUnits[2].ratio = ratio;

  layers_.failSerialize = true;
  EXPECT_TRUE(FillSaveMeasurementData(v, true).isEmpty());
  EXPECT_TRUE(BuildMeasurementBlock(v, true).isEmpty());
  layers_.failSerialize = false;

  Env().astronomy = true;
  EXPECT_TRUE(FillSaveMeasurementData(v, true).isEmpty());
  EXPECT_TRUE(BuildMeasurementBlock(v, true).isEmpty());
}

// A live window over the fake engine: Deep Copy and the report are disabled until the engine
// has a frame to grab; then Deep Copy copies that frame; Merge needs objects as for stills.
class LiveExportTest : public ExportRenderingTest {
 protected:
  void SetUp() override {
    ExportRenderingTest::SetUp();
    TrelvoInit init{};
    init.msgFrameEvent = 1128, init.msgEngineEvent = 1131, init.msgFrameReady = 2124, init.msgCaptureDone = 2125;
    ASSERT_EQ(trelvo_init(&init), 0);
    trelvo::FakeEngine::Options o;
    o.width = 20, o.height = 10;
    engine_ = std::make_unique<trelvo::FakeEngine>(o);
    live_ = CreateChildFrame(kLive);
    ASSERT_NE(live_, nullptr);
    TrelvoSourceRecord rec{u"cam-1", u"Test camera", 1, 0, nullptr};
    live_->engineSource =
        trelvo_device(ui::HandleOf(live_), ui::HandleOf(static_cast<QObject*>(live_->View())), 0, &rec);
    ASSERT_NE(live_->engineSource, nullptr);
    ASSERT_EQ(trelvo_start(live_->engineSource, 4, 3, 0), 0);
    live_->sourceKind = 1;
    PumpEvents();
  }
  void TearDown() override {
    if (live_ && live_->engineSource) {
      trelvo_stop(live_->engineSource, 0);
      trelvo_free(live_->engineSource);
      live_->engineSource = nullptr;
    }
    ExportRenderingTest::TearDown();
    engine_.reset();
    trelvo_fini();
  }
  std::unique_ptr<trelvo::FakeEngine> engine_;
  CScopeFrame* live_ = nullptr;
};

TEST_F(LiveExportTest, DeepCopyOfALiveViewWaitsUntilTheEngineCanGrab) {
  CScopeView* v = live_->View();
  bool enabled = true;
  ASSERT_TRUE(UpdateExportCommand(v, kDeepCopyCommand, enabled));
  EXPECT_FALSE(enabled);
  ASSERT_TRUE(UpdateExportCommand(v, kCurrentReportCommand, enabled));
  EXPECT_FALSE(enabled);

  ASSERT_EQ(engine_->PushPattern(false), 1);
  PumpEvents();
  ASSERT_TRUE(UpdateExportCommand(v, kDeepCopyCommand, enabled));
  EXPECT_TRUE(enabled);
  QGuiApplication::clipboard()->clear();
  EXPECT_TRUE(OnExportCommand(v, kDeepCopyCommand));
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(mime && mime->hasFormat(kDibMime));
  const QByteArray bytes = mime->data(kDibMime);
  PackedDib* copy = DibFromClipboardBlock(bytes.constData(), size_t(bytes.size()));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->biWidth, 20);
  ASSERT_EQ(copy->biHeight, 10);
  uint8_t want[3];
  trelvo::FakeEngine::PatternPixel(3, 2, want);
  EXPECT_EQ(std::memcmp(copy->Row(2) + 9, want, 3), 0);
  PackedDib::Free(copy);

  // The live grab carries the camera-origin flag and leaves the caller's calibration alone.
  double calibration = 7;
  bool cameraFlag = false;
  PackedDib* out = v->RenderImageForExport(calibration, nullptr, nullptr, &cameraFlag);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(cameraFlag);
  EXPECT_EQ(calibration, 7);
  PackedDib::Free(out);

  ASSERT_TRUE(UpdateExportCommand(v, kMergeToImageCommand, enabled));
  EXPECT_FALSE(enabled);
}

}  // namespace
