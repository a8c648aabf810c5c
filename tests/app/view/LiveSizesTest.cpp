// Live capture sizes, live regions and the region, binning and resolution changes of a live
// window over a fake engine source with a recording stand-in camera.
#include <QScrollBar>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app/frame/Globals.h"
#include "app/view/CaptureEnv.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/SourceLifeCycle.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/sim/trelvo/FakeEngine.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/sim/ProbeCam.h"

namespace {

// A camera whose region, flips, options and measuring rectangles keep what is put.
struct RoiCam : sim::ProbeCam {
  // Kept as position and size, while the RECT fields below hold edges; expected values in the
  // tests differ in form for that reason.
  unsigned roi[4] = {0, 0, 0, 0};  // x, y, w, h
  int roiPuts = 0;
  int hflip = 0, vflip = 0;
  unsigned long long flags = 0;
  std::map<unsigned, int> options;
  // Counts writes per option, so a test can tell a skipped write from one that repeats the same
  // value. The tests use option 23 for binning and 24 for rotation.
  std::map<unsigned, int> optionPuts;
  RECT awb{}, aeRect{}, abb{};
  int awbReads = 0, awbPuts = 0;
  unsigned af[4] = {0, 0, 0, 0};
  unsigned eSize = 0;
  int ratioNum = 1, ratioDen = 2;

  // Result of the region query alone. The query fills its outputs even when this is a failure, so
  // a caller that ignored the result would pick up a plausible region.
  HRESULT roiResult = S_OK;
  HRESULT get_Roi(unsigned* x, unsigned* y, unsigned* w, unsigned* h) override {
    *x = roi[0], *y = roi[1], *w = roi[2], *h = roi[3];
    return roiResult;
  }
  // Takes the values as they come, without rounding or range checks, so a test sees exactly what
  // the window computed. The counter shows whether a region was sent at all.
  HRESULT put_Roi(unsigned x, unsigned y, unsigned w, unsigned h) override {
    roi[0] = x, roi[1] = y, roi[2] = w, roi[3] = h;
    ++roiPuts;
    return S_OK;
  }
  // These one-line overrides use the comma operator: the value is stored or counted first, and the
  // last operand, S_OK, is what the function returns.
  HRESULT get_HFlip(int* f) override { return *f = hflip, S_OK; }
  HRESULT get_VFlip(int* f) override { return *f = vflip, S_OK; }
  HRESULT get_ModelFlags(unsigned long long* f) override { return *f = flags, S_OK; }
  // Reading an option nobody has set inserts it in the map with the value 0, so an untouched
  // camera reports rotation 0.
  HRESULT get_Option(unsigned o, int* v) override { return *v = options[o], S_OK; }
  HRESULT put_Option(unsigned o, int v) override {
    options[o] = v;
    ++optionPuts[o];
    return S_OK;
  }
  HRESULT get_AWBAuxRect(RECT* r) override { return ++awbReads, *r = awb, S_OK; }
  HRESULT put_AWBAuxRect(const RECT* r) override { return ++awbPuts, awb = *r, S_OK; }
  HRESULT get_AEAuxRect(RECT* r) override { return *r = aeRect, S_OK; }
  HRESULT put_AEAuxRect(const RECT* r) override { return aeRect = *r, S_OK; }
  HRESULT get_ABBAuxRect(RECT* r) override { return *r = abb, S_OK; }
  HRESULT put_ABBAuxRect(const RECT* r) override { return abb = *r, S_OK; }
  HRESULT get_AFRoi(unsigned* x, unsigned* y, unsigned* w, unsigned* h) override {
    *x = af[0], *y = af[1], *w = af[2], *h = af[3];
    return S_OK;
  }
  HRESULT put_AFRoi(unsigned x, unsigned y, unsigned w, unsigned h) override {
    af[0] = x, af[1] = y, af[2] = w, af[3] = h;
    return S_OK;
  }
  HRESULT get_eSize(unsigned* i) override { return *i = eSize, S_OK; }
  // The same ratio for every resolution index; 1:2 by default, which the still-resolution test
  // expects to find in the record.
  HRESULT get_ResolutionRatio(unsigned, int* n, int* d) override { return *n = ratioNum, *d = ratioDen, S_OK; }
  int get_StillResolutionNumber() override { return 2; }
  int autoExpo = 0;
  HRESULT get_AutoExpoEnable(int* on) override { return *on = autoExpo, S_OK; }
  HRESULT get_ExpoTime(unsigned* t) override { return *t = 12000, S_OK; }
  HRESULT get_ExpoAGain(unsigned short* g) override { return *g = 150, S_OK; }
  HRESULT get_eStillSize(unsigned* i) override { return *i = 1, S_OK; }
};

// Takes edges, not a width and height: 500, 500, 600, 600 is a square of 100 pixels.
RECT WinRect(LONG l, LONG t, LONG r, LONG b) { return {l, t, r, b}; }

class LiveSizesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCaptureSizes();
    TrelvoInit init{};
    ASSERT_EQ(trelvo_init(&init), 0);
  }
  // The order matters: the global pointer is cleared before its frame goes, the frame frees its
  // source while the engine still exists, and the library is closed last. It also works with no
  // window open, because two tests call it by hand at the start of each case. The camera's fields
  // are not reset here.
  void TearDown() override {
    g_activeCaptureFrame = nullptr;
    frame_.reset();  // frees its source
    engine_.reset();
    trelvo_fini();
    ResetCaptureSizes();
  }

  // A live window on a source of the kind, preview w x h; kind 1 has the stand-in camera.
  void Open(int kind, int w, int h, HRESULT esize = E_NOTIMPL, int subKind = 0) {
    trelvo::FakeEngine::Options o;
    // Kinds other than 1 get no camera object from the engine, which is how the tests reach the
    // paths for sources without one.
    o.width = w;
    o.height = h;
    o.camera = kind == 1 ? static_cast<ICam*>(&cam_) : nullptr;
    // With the default result the engine refuses resolution changes; a test that needs them
    // accepted passes S_OK.
    o.esizeResult = esize;
    engine_ = std::make_unique<trelvo::FakeEngine>(o);
    frame_ = std::make_unique<CScopeFrame>(kLive);
    ASSERT_TRUE(frame_->Create());
    frame_->resize(400, 300);
    // The record is a member and not a local because its address goes to the engine along with the
    // window handles.
    record_ = {u"cam-1", u"Camera", kind, subKind, nullptr};
    source_ = trelvo_device(ui::HandleOf(frame_.get()), ui::HandleOf(view()), 0, &record_);
    ASSERT_NE(source_, nullptr);
    frame_->engineSource = source_;
    // Puts the preview size into the capture record by hand, with no known ratio (0, 0). Regions,
    // zoom and scroll ranges are computed from it, so it comes before the test touches the view.
    UpdatePreviewSizes(w, h, 0, 0);
    g_activeCaptureFrame = frame_.get();
  }
  CScopeView* view() { return frame_->View(); }

  // Declared before the engine and the frame, so it is destroyed after them; the engine holds a
  // pointer to it.
  RoiCam cam_;
  std::unique_ptr<trelvo::FakeEngine> engine_;
  std::unique_ptr<CScopeFrame> frame_;
  TrelvoSourceRecord record_{};
  TrelvoSource* source_ = nullptr;
};

}  // namespace

TEST(CaptureSizes, LiveImageSizeFollowsRegionRotationAndBinning) {
  const struct {
    int pw, ph;           // preview
    int rw, rh, rx, ry;   // region (0 x 0: none)
    int rotation, binning;
    int w, h;             // live image
  } cases[] = {
      {1920, 1080, 0, 0, 0, 0, 0, 1, 1920, 1080},
      {1920, 1080, 0, 0, 0, 0, 90, 1, 1080, 1920},
      {1920, 1080, 0, 0, 0, 0, 270, 1, 1080, 1920},
      {1920, 1080, 0, 0, 0, 0, 180, 1, 1920, 1080},
      {2000, 1500, 1001, 600, 8, 4, 0, 2, 500, 300},
      {2000, 1500, 1001, 600, 8, 4, 90, 2, 300, 500},
      {2000, 1500, 1000, 999, 0, 0, 0, 3, 332, 332},  // 333 made even
      {1001, 999, 0, 0, 0, 0, 270, 1, 999, 1001},     // no binning: odd stays
      {1024, 768, 0, 0, 0, 0, 0, 8, 128, 96},
  };
  // The region, when there is one, replaces the preview size; binning divides it with truncation
  // and makes the result even; rotation by 90 or 270 then swaps the sides. So 1001 x 600 at
  // binning 2 is 500 x 300, turned 300 x 500, and 1000 x 999 at binning 3 is 333 x 333, made 332 x
  // 332. Without binning an odd side such as 1001 is left odd.
  for (const auto& c : cases) {
    ResetCaptureSizes();
    UpdatePreviewSizes(c.pw, c.ph, 0, 0);
    if (c.rw) UpdateRegionSizes(c.rw, c.rh, c.rx, c.ry);
    g_captureSizes.rotation = c.rotation;
    g_captureSizes.binning = c.binning;
    g_captureSizes.zoomNumerator = 2;
    g_captureSizes.zoomDenominator = 1;
    SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph << " rot " << c.rotation << " bin " << c.binning);
    EXPECT_EQ(GetLiveImageWidth(), c.w);
    EXPECT_EQ(GetLiveImageHeight(), c.h);
    EXPECT_EQ(GetLiveDisplayWidth(), c.w * 2);
    EXPECT_EQ(IsRotated90(), c.rotation == 90 || c.rotation == 270);
  }
  ResetCaptureSizes();
}

TEST(CaptureSizes, RecordUpdatesAndReset) {
  ResetCaptureSizes();
  // The return value is 0 when the record changed and 1 when it already held these values. The
  // ratio counts as well: the third call differs from the second in the denominator alone and
  // returns 0.
  EXPECT_EQ(UpdatePreviewSizes(1280, 960, 1, 2), 0);
  EXPECT_EQ(UpdatePreviewSizes(1280, 960, 1, 2), 1);  // nothing changed
  EXPECT_EQ(UpdatePreviewSizes(1280, 960, 1, 1), 0);

  UpdateRegionSizes(640, 480, 10, 20);
  EXPECT_TRUE(g_captureSizes.regionActive);
  EXPECT_EQ(g_captureSizes.regionX, 10);
  UpdateRegionSizes(1280, 960, 0, 0);  // the whole preview is no region
  EXPECT_FALSE(g_captureSizes.regionActive);
  EXPECT_EQ(g_captureSizes.regionWidth, 0);
  UpdateRegionSizes(1280, 960, 2, 0);  // same size, moved: still a region
  EXPECT_TRUE(g_captureSizes.regionActive);

  // Gives these fields values other than their defaults, so the checks after the reset prove that
  // it writes them. Binning and zoom must return to 1 and not 0, as they serve as factors and
  // divisors.
  g_captureSizes.binning = 4;
  g_captureSizes.rotation = 90;
  g_captureSizes.liveCalibration = 3;
  ResetCaptureSizes();
  const CaptureSizeRecord& c = g_captureSizes;
  EXPECT_EQ(c.previewWidth, 0);
  EXPECT_FALSE(c.regionActive);
  EXPECT_EQ(c.binning, 1);
  EXPECT_EQ(c.sensorBinningX * c.sensorBinningY, 1);
  EXPECT_EQ(c.rotation, 0);
  EXPECT_EQ(c.liveCalibration, 0);
  EXPECT_EQ(c.zoomNumerator * c.zoomDenominator, 1);
}

TEST(CaptureSizes, ZoomPercentScalePairAndScreenLengths) {
  const struct {
    int num, den, percent;
  } zooms[] = {{1, 3, 33}, {2, 3, 67}, {16, 1, 1600}, {1, 0, 100}};
  // Percentages are rounded to the nearest whole number: 2/3 is 66.7 and gives 67. A denominator
  // of 0 falls back to 100 percent instead of dividing.
  for (const auto& z : zooms) {
    g_captureSizes.zoomNumerator = z.num;
    g_captureSizes.zoomDenominator = z.den;
    EXPECT_EQ(GetLiveZoomPercent(), z.percent) << z.num << "/" << z.den;
  }

  ResetCaptureSizes();
  // A reference to the global record, so the resets and updates further down are visible through
  // it.
  CaptureSizeRecord& c = g_captureSizes;
  c.fullWidth = 2000;
  c.fullHeight = 1600;
  UpdatePreviewSizes(1000, 800, 0, 0);
  c.sensorBinningX = 2;
  c.binning = 3;
  // The numerator collects everything that makes a preview pixel cover more sensor pixels: 2000 x
  // 2 x 3 = 12000 over 1000. Once a ratio is known it replaces the two widths, while both binnings
  // still multiply: 1 x 2 x 3 = 6 over 2.
  CalibrationScale s = GetCalibrationScaleSizes();
  EXPECT_EQ(s.numerator, 2000 * 2 * 3);
  EXPECT_EQ(s.denominator, 1000);
  UpdatePreviewSizes(1000, 800, 1, 2);
  s = GetCalibrationScaleSizes();
  EXPECT_EQ(s.numerator, 1 * 2 * 3);
  EXPECT_EQ(s.denominator, 2);

  // 1e6 pixels per metre at full size; lengths in micrometres: 100 um is 100 full pixels,
  // 50 preview pixels, 100 screen pixels at zoom 2.
  ResetCaptureSizes();
  c.fullWidth = 2000;
  c.fullHeight = 1600;
  // The height is reduced by 4 and the width by 2, so the axes give different lengths: 100 um is
  // 50 preview pixels across but 25 down, which zoom 2 turns into 100 and 50 screen pixels. A
  // mix-up of the axes would show.
  UpdatePreviewSizes(1000, 400, 0, 0);
  c.liveCalibration = 1e6;
  c.zoomNumerator = 2;
  SetLiveLengthUnitFactor(1e6);
  EXPECT_DOUBLE_EQ(LiveLengthToScreenX(100, 0), 100);
  // The second argument is an offset taken off the screen length: 100 - 10 = 90.
  EXPECT_DOUBLE_EQ(LiveLengthToScreenX(100, 10), 90);
  EXPECT_DOUBLE_EQ(LiveLengthToScreenY(100, 0), 50);
  c.sensorBinningY = 2;
  EXPECT_DOUBLE_EQ(LiveLengthToScreenY(100, 0), 25);
  UpdatePreviewSizes(1000, 400, 4, 1);  // a known ratio (full : preview) wins over the sizes
  EXPECT_DOUBLE_EQ(LiveLengthToScreenX(100, 0), 50);
  c.liveCalibration = 0;
  EXPECT_DOUBLE_EQ(LiveLengthToScreenX(100, 0), 0);
  // Before any source reported its sizes there is no scale: no length, not a division by zero.
  ResetCaptureSizes();
  c.liveCalibration = 1e6;
  // The length is 0 without sizes, but the offset is still subtracted, hence -4.
  EXPECT_DOUBLE_EQ(LiveLengthToScreenX(100, 4), -4);
  c.binning = 0;
  EXPECT_DOUBLE_EQ(LiveLengthToScreenY(100, 0), 0);
  // The unit factor is a separate global that this test set to 1e6. There is no fixture here to
  // restore it, so the test does so itself.
  SetLiveLengthUnitFactor(1);
  ResetCaptureSizes();
}

// The first rectangle is the inner one. Shared edges count as inside, and one pixel beyond a
// single edge is enough to fail.
TEST(CaptureSizes, RectContainsTouchesEdges) {
  const LiveRect outer{0, 0, 100, 50};
  EXPECT_TRUE(RectContains({0, 0, 100, 50}, outer));
  EXPECT_TRUE(RectContains({10, 5, 90, 45}, outer));
  EXPECT_FALSE(RectContains({-1, 0, 10, 10}, outer));
  EXPECT_FALSE(RectContains({0, 0, 10, 51}, outer));
}

TEST_F(LiveSizesTest, RegionsRoundTripUnderFlipAndRotation) {
  Open(1, 1000, 800);
  const LiveRect camera{100, 0, 300, 50};
  const struct {
    int h, v, rotation;
    LiveRect shown;
  } cases[] = {
      {0, 0, 0, {100, 0, 300, 50}},     {1, 0, 0, {700, 0, 900, 50}},    {0, 1, 0, {100, 750, 300, 800}},
      {0, 0, 90, {750, 100, 800, 300}}, {0, 0, 180, {700, 750, 900, 800}}, {0, 0, 270, {0, 700, 50, 900}},
      {1, 0, 90, {750, 700, 800, 900}}, {1, 1, 270, {750, 100, 800, 300}},
  };
  // Mirroring comes before turning. In the 1000 x 800 preview a horizontal flip takes x 100..300
  // to 700..900. A turn by 90 then makes y 0..50 into x 800 - 50 = 750 to 800, and the old x
  // becomes y, giving 750, 700, 800, 900. The flag true runs the steps backwards, so the camera's
  // rectangle must come back exactly.
  for (const auto& c : cases) {
    cam_.hflip = c.h;
    cam_.vflip = c.v;
    cam_.options[24] = c.rotation;
    g_captureSizes.rotation = c.rotation;
    SCOPED_TRACE(testing::Message() << "h " << c.h << " v " << c.v << " rot " << c.rotation);
    const LiveRect shown = view()->TransformRegion(camera, false);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(view()->TransformRegion(shown, true), camera);
  }
}

TEST_F(LiveSizesTest, SyncResetsRegionsOutsideTheRegionOfInterest) {
  Open(1, 1000, 800);
  cam_.roi[2] = 300, cam_.roi[3] = 300;     // region of interest 300 x 300 at 0, 0
  cam_.awb = WinRect(500, 500, 600, 600);      // outside: reset to the default
  cam_.aeRect = WinRect(10, 20, 110, 120);     // inside: kept
  cam_.abb = WinRect(0, 0, 300, 300);
  // The camera's region of 300 x 300 decides which rectangles are kept, and the default is a
  // margin of 0.4 on each side: 0.4 x 300 = 120, leaving 120 to 180. The view's own region stays
  // the whole preview, because the capture record has no active region yet.
  view()->SyncLiveRegions();
  EXPECT_EQ(cam_.awbPuts, 1);
  EXPECT_EQ(cam_.awb.left, 120);
  EXPECT_EQ(cam_.awb.bottom, 180);
  EXPECT_EQ(*view()->LiveRegionOf(CScopeView::kWhiteBalanceRegion), (LiveRect{120, 120, 180, 180}));
  EXPECT_EQ(*view()->LiveRegionOf(CScopeView::kExposureRegion), (LiveRect{10, 20, 110, 120}));
  EXPECT_EQ(*view()->LiveRegionOf(CScopeView::kRoiRegion), (LiveRect{0, 0, 1000, 800}));

  // A monochrome camera has no white-balance region: it is neither read nor written.
  cam_.flags = 0x10;
  // The counters start again from zero, since the first synchronisation has already read and
  // written the rectangle.
  cam_.awbReads = cam_.awbPuts = 0;
  view()->SyncLiveRegions();
  EXPECT_EQ(cam_.awbReads + cam_.awbPuts, 0);

  // With an active region the regions are relative to it; rotation swaps the region's sides.
  cam_.flags = 0;
  cam_.roi[0] = 100, cam_.roi[1] = 50, cam_.roi[2] = 400, cam_.roi[3] = 200;
  UpdateRegionSizes(400, 200, 100, 50);
  cam_.aeRect = WinRect(150, 60, 250, 160);
  g_captureSizes.rotation = 90;
  // The exposure rectangle moves by the region's origin: 150 - 100 = 50 and 60 - 50 = 10. The
  // camera's rotation option is still 0 here and the rectangle is expected shifted but not turned,
  // while the region of 400 x 200 takes its swapped sides from the record's rotation.
  view()->SyncLiveRegions();
  EXPECT_EQ(*view()->LiveRegionOf(CScopeView::kExposureRegion), (LiveRect{50, 10, 150, 110}));
  EXPECT_EQ(*view()->LiveRegionOf(CScopeView::kRoiRegion), (LiveRect{0, 0, 200, 400}));
}

TEST_F(LiveSizesTest, DefaultRegionMarginsFollowTheRegionOfInterest) {
  Open(1, 1000, 800);
  const struct {
    unsigned w, h;
    RECT expected;
  } cases[] = {
      {100, 50, WinRect(10, 5, 90, 45)},       // factor 0.1
      {120, 200, WinRect(24, 40, 96, 160)},    // 0.2
      {200, 300, WinRect(60, 90, 140, 210)},   // 0.3
      {300, 300, WinRect(120, 120, 180, 180)}, // 0.4
  };
  // The margin is the factor times the side, taken off at both ends. For 120 x 200 with 0.2 that
  // is 24 and 40, so the rectangle runs from 24 to 96 and from 40 to 160.
  for (const auto& c : cases) {
    cam_.roi[2] = c.w, cam_.roi[3] = c.h;
    view()->ResetWhiteBalanceRegion();
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(cam_.awb.left, c.expected.left);
    EXPECT_EQ(cam_.awb.top, c.expected.top);
    EXPECT_EQ(cam_.awb.right, c.expected.right);
    EXPECT_EQ(cam_.awb.bottom, c.expected.bottom);
  }
  // The focus region exists only on auto-focus models.
  view()->ResetFocusRegion();
  EXPECT_EQ(cam_.af[2], 0u);
  cam_.flags = 0x800000;
  EXPECT_TRUE(frame_->HasExtraLiveRegion());
  // The last case left a region of 300 x 300, so the factor is 0.4: the focus area starts at 120
  // and is 300 - 2 x 120 = 60 wide. It is stored as position and size, unlike the white-balance
  // edges.
  view()->ResetFocusRegion();
  EXPECT_EQ(cam_.af[0], 120u);
  EXPECT_EQ(cam_.af[2], 60u);
}

TEST_F(LiveSizesTest, DrawnRegionBecomesCameraRegion) {
  Open(1, 1000, 800);
  const struct {
    int binning, rotation, hflip, vflip;
    int rw, rh, rx, ry;  // active region (0: none)
    LiveRect drawn;
    bool ok;
    QRect camera;
  } cases[] = {
      {2, 0, 0, 0, 0, 0, 0, 0, {0, 0, 40, 40}, false, {}},                 // 20 x 20 camera pixels
      {1, 0, 0, 0, 0, 0, 0, 0, {11, 13, 141, 99}, true, {10, 12, 132, 88}},  // rounded out to even
      {2, 0, 0, 0, 0, 0, 0, 0, {100, 100, 300, 260}, true, {50, 50, 100, 80}},
      {1, 0, 1, 0, 0, 0, 0, 0, {100, 0, 300, 50}, true, {700, 0, 200, 50}},
      {1, 180, 0, 0, 0, 0, 0, 0, {100, 0, 300, 50}, true, {700, 750, 200, 50}},
      // Un-rotated within the region, moved by the region, then mirrored within the preview.
      {1, 90, 1, 0, 600, 400, 0, 50, {40, 100, 140, 300}, true, {300, 310, 200, 100}},
  };
  // The drawn rectangle is in unbinned live pixels of the shown image and is divided by the
  // binning: 100..300 becomes 50..150 at binning 2. In the last case, turning back within the
  // 400-high region takes x 40..140 to y 260..360, and the region's offset of 50 makes that
  // 310..410, so the height is 100.
  for (const auto& c : cases) {
    ResetCaptureSizes();
    UpdatePreviewSizes(1000, 800, 0, 0);
    if (c.rw) UpdateRegionSizes(c.rw, c.rh, c.rx, c.ry);
    g_captureSizes.binning = c.binning;
    g_captureSizes.rotation = c.rotation;
    cam_.hflip = c.hflip;
    cam_.vflip = c.vflip;
    *view()->LiveRegionOf(CScopeView::kRoiRegion) = c.drawn;
    QRect r;
    SCOPED_TRACE(testing::Message() << "bin " << c.binning << " rot " << c.rotation << " h " << c.hflip);
    // A refused region has no expected rectangle, so the result is compared only after success.
    ASSERT_EQ(view()->ComputeCameraRoi(r), c.ok);
    if (c.ok) {
      EXPECT_EQ(r, c.camera);
    }
  }
  // The frame's read-out is the drawn region in camera pixels, only while the tool is on.
  ResetCaptureSizes();
  g_captureSizes.binning = 2;
  *view()->LiveRegionOf(CScopeView::kRoiRegion) = {11, 13, 141, 99};
  QRect r;
  EXPECT_FALSE(frame_->GetLiveRoiRect(r));
  // The last case above left the horizontal flip on. The read-out is still expected at x 4, so it
  // is the drawn place in binned pixels and not the mirrored camera position.
  view()->SetLiveRegionShown(CScopeView::kRoiRegion, true);
  ASSERT_TRUE(frame_->GetLiveRoiRect(r));
  EXPECT_EQ(r, QRect(4, 6, 66, 44));  // 5..70 and 6..49 rounded out to even
  int w = 0, h = 0;
  ASSERT_TRUE(frame_->GetLiveRoiSize(w, h));
  // Folds both numbers into one comparison: 66 x 1000 + 44.
  EXPECT_EQ(w * 1000 + h, 66044);
}

TEST_F(LiveSizesTest, RegionModeReachesCameraAndLiveWindow) {
  Open(1, 1000, 800);
  ui::ScriptedPrompter prompts;
  ui::ScopedPrompter scope(prompts);

  // Off with no region in force: nothing reaches the camera.
  view()->SetRoiMode(false);
  EXPECT_EQ(cam_.roiPuts, 0);

  // Too small: refused with an error, the camera keeps its region.
  *view()->LiveRegionOf(CScopeView::kRoiRegion) = {0, 0, 30, 100};
  // The 30-pixel width is what gets refused; the height of 100 would do. The scripted prompter
  // takes the message in place of a dialog, so its icon and text can be checked.
  view()->SetRoiMode(true);
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].icon, ui::Icon::Error);
  EXPECT_EQ(prompts.shown[0].text, LoText("ids_roitosmall"));
  EXPECT_EQ(cam_.roiPuts, 0);

  *view()->LiveRegionOf(CScopeView::kRoiRegion) = {100, 200, 500, 500};
  // The camera gets position and size, 100, 200, 400 x 300. The live image then is that region, so
  // the drawn rectangle starts again at 0, 0, and the scroll range has to shrink with the image.
  view()->SetRoiMode(true);
  EXPECT_EQ(cam_.roiPuts, 1);
  EXPECT_EQ(cam_.roi[0], 100u);
  EXPECT_EQ(cam_.roi[3], 300u);
  EXPECT_TRUE(g_captureSizes.regionActive);
  EXPECT_EQ(GetLiveImageWidth(), 400);
  EXPECT_EQ(*view()->LiveRegionOf(CScopeView::kRoiRegion), (LiveRect{0, 0, 400, 300}));
  EXPECT_EQ(view()->horizontalScrollBar()->maximum(), std::max(0, 400 - view()->viewport()->width()));

  // The same region again is not sent a second time.
  *view()->LiveRegionOf(CScopeView::kRoiRegion) = {0, 0, 400, 300};
  UpdateRegionSizes(1000, 800, 0, 0);  // as if the record had lost it
  // The camera already holds what the drawn rectangle works out to, so the count of writes must
  // stay at 1 even though the record shows no region.
  cam_.roi[0] = 0, cam_.roi[1] = 0;
  cam_.roi[2] = 400, cam_.roi[3] = 300;
  view()->SetRoiMode(true);
  EXPECT_EQ(cam_.roiPuts, 1);

  // Puts a region back in force in the record, since switching off without one sends nothing.
  // Switching off then writes a region of width 0, and the live image returns to the whole
  // preview.
  UpdateRegionSizes(400, 300, 100, 200);
  view()->SetRoiMode(false);
  EXPECT_EQ(cam_.roiPuts, 2);
  EXPECT_EQ(cam_.roi[2], 0u);
  EXPECT_FALSE(g_captureSizes.regionActive);
  EXPECT_EQ(GetLiveImageWidth(), 1000);
  EXPECT_EQ(*view()->LiveRegionOf(CScopeView::kRoiRegion), (LiveRect{0, 0, 1000, 800}));
}

TEST_F(LiveSizesTest, BinningAndRotationFromTheCameraPane) {
  Open(1, 1000, 800);
  cam_.options[23] = 1;
  OnActiveCameraBinChanged(1, false);  // already so: nothing
  EXPECT_EQ(cam_.optionPuts[23], 0);

  // The value 0x12 goes to the camera unchanged, while the record keeps 2 as the binning factor;
  // 1000 / 2 gives the width of 500.
  OnActiveCameraBinChanged(0x12, false);
  EXPECT_EQ(cam_.optionPuts[23], 1);
  EXPECT_EQ(cam_.options[23], 0x12);
  EXPECT_EQ(g_captureSizes.binning, 2);
  EXPECT_EQ(GetLiveImageWidth(), 500);
  OnActiveCameraBinChanged(0x12, true);  // forced: applied again
  EXPECT_EQ(cam_.optionPuts[23], 2);

  // The binned image of 500 x 400 turns into 400 x 500. The region rectangle does not include the
  // binning, so it becomes 800 x 1000.
  OnActiveCameraRotationChanged(90, false);
  EXPECT_EQ(cam_.options[24], 90);
  EXPECT_EQ(g_captureSizes.rotation, 90);
  EXPECT_EQ(GetLiveImageWidth(), 400);
  EXPECT_EQ(GetLiveImageHeight(), 500);
  EXPECT_EQ(view()->LiveThirds()[0], 400 / 3);
  EXPECT_EQ(*view()->LiveRegionOf(CScopeView::kRoiRegion), (LiveRect{0, 0, 800, 1000}));
  OnActiveCameraRotationChanged(90, false);
  EXPECT_EQ(cam_.optionPuts[24], 1);

  // Without an SDK camera in the active frame nothing happens.
  g_activeCaptureFrame = nullptr;
  // Even a forced change is dropped without an active frame: the record keeps 2 and does not take
  // 3.
  OnActiveCameraBinChanged(0x13, true);
  EXPECT_EQ(g_captureSizes.binning, 2);
}

TEST_F(LiveSizesTest, ResolutionMessagesReachTheRecord) {
  // S_OK lets the engine accept the new resolution; with the default result the messages below
  // would change nothing.
  Open(1, 64, 48, S_OK);
  // The pane's activity word as the live window changes it.
  uint32_t activity = kActivitySizePending;
  // The hook captures a local variable by reference and lives in a global pane, so it must be
  // cleared before the test returns.
  TheCameraPane().setActivityFlags = [&activity](bool on, uint32_t bits) {
    activity = on ? activity | bits : activity & ~bits;
  };

  // Preview: the camera's region is taken over.
  cam_.eSize = 0;
  cam_.roi[0] = 4, cam_.roi[1] = 2, cam_.roi[2] = 32, cam_.roi[3] = 24;
  // The first parameter is the resolution index and the second selects preview (0) or still (1).
  // The camera reports index 0 as current, so asking for 1 is a real change.
  ui::Send(frame_.get(), 1153, 1, 0);
  EXPECT_TRUE(g_captureSizes.regionActive);
  EXPECT_EQ(g_captureSizes.regionWidth, 32);
  EXPECT_EQ(activity, kActivitySizePending);  // only result 2 clears it

  // Still: the engine's still size and the camera's still ratio.
  ui::Send(frame_.get(), 1153, 1, 1);
  EXPECT_EQ(g_captureSizes.stillWidth, 64);
  EXPECT_EQ(g_captureSizes.stillRatioNumerator, 1);
  EXPECT_EQ(g_captureSizes.stillRatioDenominator, 2);

  // The resolution already in force is not set again.
  cam_.roi[2] = 0;
  cam_.eSize = 1;
  ui::Send(frame_.get(), 1153, 1, 0);
  EXPECT_EQ(g_captureSizes.regionWidth, 32);
  TheCameraPane().setActivityFlags = nullptr;
}

TEST_F(LiveSizesTest, RejectedChangesLeaveEverythingAsItWas) {
  Open(1, 64, 48);  // the engine refuses resolution changes
  // The camera offers a region of 32 x 24 that a successful change would take over, so an inactive
  // region afterwards shows that the refusal stopped the update.
  cam_.eSize = 0;
  cam_.roi[2] = 32, cam_.roi[3] = 24;
  ui::Send(frame_.get(), 1153, 2, 0);
  ui::Send(frame_.get(), 1153, 2, 1);
  EXPECT_FALSE(g_captureSizes.regionActive);
  EXPECT_EQ(g_captureSizes.stillWidth, 0);

  // Hardware binning the engine cannot set keeps the sensor binning.
  ui::Send(frame_.get(), 1184, 2, 2);
  EXPECT_EQ(g_captureSizes.sensorBinningX, 1);
}

TEST_F(LiveSizesTest, LiveZoomIsClampedAndSharedWithTheRecord) {
  Open(1, 1000, 800);
  const struct {
    int den, num, wantDen, wantNum;
  } cases[] = {{40, 1, 20, 1}, {1, 32, 1, 16}, {2, 3, 2, 3}, {1, 1, 1, 1}};
  for (const auto& c : cases) {
    // The denominator comes first in this call. Zoom is held between 1/20 and 16/1, so 1/40
    // becomes 1/20 and 32/1 becomes 16/1. Record, saved zoom and scroll range have to agree after
    // each change.
    view()->SetLiveZoom(c.den, c.num, true);
    SCOPED_TRACE(testing::Message() << c.num << "/" << c.den);
    EXPECT_EQ(g_captureSizes.zoomNumerator, c.wantNum);
    EXPECT_EQ(g_captureSizes.zoomDenominator, c.wantDen);
    EXPECT_EQ(view()->SavedLiveZoomNum(), c.wantNum);
    EXPECT_EQ(view()->horizontalScrollBar()->maximum(),
              std::max(0, GetLiveDisplayWidth() - view()->viewport()->width()));
  }
  // Zooming about the window's middle keeps the image point under it.
  view()->SetLiveZoom(1, 1, true);
  view()->horizontalScrollBar()->setValue(300);
  // At zoom 1 the image point under the middle is the scroll value plus half the viewport. At zoom
  // 2 it lies at twice that distance, so half the viewport less is the new scroll value.
  const int mid = 300 + view()->viewport()->width() / 2;
  view()->SetLiveZoom(1, 2, false);
  EXPECT_EQ(view()->horizontalScrollBar()->value(), 2 * mid - view()->viewport()->width() / 2);

  // Screen rectangles of regions: zoom over binning; the grey region ignores the binning.
  g_captureSizes.binning = 2;
  view()->SetLiveRegionShown(CScopeView::kExposureRegion, true);
  *view()->LiveRegionOf(CScopeView::kExposureRegion) = {100, 50, 301, 151};
  QRect s;
  ASSERT_TRUE(view()->GetLiveToolScreenRect(CScopeView::kExposureRegion, s));
  EXPECT_EQ(s.left(), 100);
  EXPECT_EQ(s.top(), 50);
  EXPECT_EQ(s.right(), 301);
  EXPECT_FALSE(view()->GetLiveToolScreenRect(CScopeView::kWhiteBalanceRegion, s));  // not shown
  // Being shown is not enough for these two types: the request for their rectangle fails even
  // after they are switched on.
  for (int type : {5, 7}) {
    view()->SetLiveRegionShown(type, true);
    LiveRect r;
    EXPECT_FALSE(view()->GetLiveToolRect(type, r)) << type;
  }
}

TEST_F(LiveSizesTest, CameraRegionAndExposureReadOuts) {
  Open(1, 1000, 800);
  cam_.roi[0] = 8, cam_.roi[1] = 4, cam_.roi[2] = 640, cam_.roi[3] = 480;
  frame_->ReadCameraRegion();
  EXPECT_TRUE(g_captureSizes.regionActive);
  EXPECT_EQ(g_captureSizes.regionX, 8);
  // The camera still holds 640 x 480 and hands it out along with the failure, so a cleared record
  // proves that the result code was checked.
  cam_.roiResult = E_NOTIMPL;  // a failed query clears the region
  frame_->ReadCameraRegion();
  EXPECT_FALSE(g_captureSizes.regionActive);
  EXPECT_EQ(g_captureSizes.regionWidth, 0);

  // The starting values are ones a successful read would not leave: -1 for the numbers and true
  // for a flag expected to be false. With automatic exposure on, the numbers must keep their -1.
  int exposure = -1, gain = -1;
  bool autoOn = true;
  EXPECT_EQ(frame_->GetExposureAndGain(exposure, gain, autoOn), S_OK);
  EXPECT_FALSE(autoOn);
  EXPECT_EQ(exposure, 12000);
  EXPECT_EQ(gain, 150);
  cam_.autoExpo = 1;
  exposure = gain = -1;
  EXPECT_EQ(frame_->GetExposureAndGain(exposure, gain, autoOn), S_OK);
  EXPECT_TRUE(autoOn);
  EXPECT_EQ(exposure, -1);  // no values while the camera sets them itself
}

TEST_F(LiveSizesTest, SourcesWithoutCameraObject) {
  const struct {
    int kind, subKind;
    bool fbs, sam;
    bool exposureAnswered;
  } cases[] = {{3, 1, true, false, true}, {3, 3, false, true, true}, {4, 0, false, false, false}};
  for (const auto& c : cases) {
    // A test gets one SetUp from the framework, but each row needs a new engine and window, so the
    // row takes the fixture down and sets it up again before opening.
    TearDown();
    SetUp();
    Open(c.kind, 320, 240, E_NOTIMPL, c.subKind);
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << "." << c.subKind);
    EXPECT_EQ(frame_->LiveCamera(), nullptr);
    EXPECT_EQ(frame_->IsFbsFamily(), c.fbs);
    EXPECT_EQ(frame_->IsSamFamily(), c.sam);
    // The families' reads fail here and say so; other kinds have nothing to read.
    int e = 0, g = 0;
    bool a = false;
    const int32_t r = frame_->GetExposureAndGain(e, g, a);
    EXPECT_LT(r, 0);
    // A failure is expected in every row; its code tells the cases apart. E_UNEXPECTED is for the
    // kind that has nothing to read, and the two families must report something else.
    EXPECT_EQ(r == E_UNEXPECTED, !c.exposureAnswered);
    view()->SyncLiveRegions();
    if (c.kind == 3) {
      EXPECT_EQ(*view()->LiveRegionOf(CScopeView::kRoiRegion), (LiveRect{0, 0, 320, 240}));
      // The default margin works without a camera too: 0.4 of 320 x 240 is 128 and 96, leaving
      // 128..192 and 96..144.
      EXPECT_EQ(*view()->LiveRegionOf(CScopeView::kWhiteBalanceRegion), (LiveRect{128, 96, 192, 144}));
    }
    frame_->ReadCameraRegion();
    EXPECT_FALSE(g_captureSizes.regionActive);
  }
}

// 1152 from the camera pane (through the main frame): the view keeps an overlay item, shown or
// hidden, only where its source kind draws it.
TEST_F(LiveSizesTest, OverlayMessageKeepsOnlyTheItemsOfTheSourceKind) {
  const struct {
    int kind, subKind;
    unsigned long long modelFlags;
    uint32_t libraryFlags;
    std::vector<int> taken;
  } cases[] = {
      {1, 0, 0, 0, {0, 1, 2, 3}},
      {1, 0, 0x800000, 0, {0, 1, 2, 3, 6}},  // auto-focus model: the focus area too
      {3, 1, 0, 0, {1}},                     // fbs
      {3, 3, 0, 0, {0, 1, 2}},               // sam
      {3, 0, 0, 0, {}},                      // a UVC device
      {2, 0, 0, 0x800, {1}},
      {2, 0, 0, 0x10000, {}},
      {4, 0, 0, 0, {}},
  };
  // The hook is global, so it is saved here and put back after the loop; the replacement refers to
  // the current case and must not outlive it.
  auto savedFlags = Capture().libraryDeviceFlags;
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    // The camera keeps its fields across the manual teardown, so the model flags are written for
    // each case, before the window opens.
    cam_.flags = c.modelFlags;
    Capture().libraryDeviceFlags = [&c](void*) { return c.libraryFlags; };
    Open(c.kind, 320, 240, E_NOTIMPL, c.subKind);
    // Open gives a camera to kind 1 alone. Kind 2 gets a pointer here, and the replaced hook
    // ignores its argument and answers with the flags of the case.
    if (c.kind == 2) frame_->camera = &cam_;
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << "." << c.subKind);
    for (int item : {0, 1, 2, 3, 6}) {
      const bool taken = std::find(c.taken.begin(), c.taken.end(), item) != c.taken.end();
      // The item starts in the opposite state before each message, so a change means the message
      // was taken. An item the kind does not draw must keep its state in both directions: still
      // hidden after show, still shown after hide.
      view()->SetLiveRegionShown(item, false);
      ui::Send(view(), 1152, 1, item);
      EXPECT_EQ(view()->LiveRegionShown(item), taken) << "item " << item << " shown";
      view()->SetLiveRegionShown(item, true);
      ui::Send(view(), 1152, 0, item);
      EXPECT_EQ(view()->LiveRegionShown(item), !taken) << "item " << item << " hidden";
    }
  }
  Capture().libraryDeviceFlags = savedFlags;
}
