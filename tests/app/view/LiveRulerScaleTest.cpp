// The scale the live window hands to the engine: the scale bars of live frames and stills with
// their texts, and the tick spacing of the engine's graduated scale.
#include "app/core/Dpi.h"
#include "app/core/LengthUnits.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/core/CaptureSizes.h"
#include "app/view/LiveRulerScale.h"
#include "tests/app/view/UnitIndices.h"

#include <gtest/gtest.h>

namespace {

// Case tables fill this by position, so a new field belongs at the end or every row must change. A
// ratio of 0, 0 stands for no known ratio and leaves the scale to the size pairs; the one sensor
// binning value feeds both axes.
struct Sizes {
  int fullW, fullH, previewW, previewH, ratioN, ratioD;
  int stillFullW, stillW, stillN, stillD;
  int binning, sensorX;
  double calibration;  // pixels per metre
};

class LiveScaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLengthUnitsForTest();
    ResetCaptureSizes();
    ASSERT_EQ(ScreenDpi(), 96) << "the expected steps assume 180 screen pixels a ruler step";
  }
  // The unit, the space setting and the length factor are globals that outlive a test, so they go
  // back to neutral values here; otherwise the next test would inherit this one's unit.
  void TearDown() override {
    ResetCaptureSizes();
    currentLengthUnit = 0;
    measureDefaults.DrawSize_Space = false;
    SetLiveLengthUnitFactor(1);
  }
  // Starts from a reset record, so fields without a value in Sizes, such as zoom and rotation, are
  // at their defaults and not left over from the previous case.
  static void Set(const Sizes& s) {
    ResetCaptureSizes();
    CaptureSizeRecord& c = g_captureSizes;
    c.fullWidth = s.fullW, c.fullHeight = s.fullH, c.previewWidth = s.previewW, c.previewHeight = s.previewH;
    c.ratioNumerator = s.ratioN, c.ratioDenominator = s.ratioD;
    c.stillFullWidth = s.stillFullW, c.stillWidth = s.stillW;
    c.stillRatioNumerator = s.stillN, c.stillRatioDenominator = s.stillD;
    c.binning = s.binning, c.sensorBinningX = c.sensorBinningY = s.sensorX;
    c.liveCalibration = s.calibration;
  }
};

TEST_F(LiveScaleTest, BarsFollowUnitSizesRatioAndBinning) {
  struct Case {
    const char* what;
    Sizes sizes;
    int unit;
    bool space;
    int previewLength;
    std::u16string previewText;
    int stillLength;
    std::u16string stillText;
  };
  // One micrometre a full-resolution pixel (1e6 pixels a metre) unless said otherwise.
  const Case cases[] = {
      {"half-size preview, full-size still", {2000, 1500, 1000, 750, 0, 0, 2000, 2000, 0, 0, 1, 1, 1e6}, kUm, false,
       100, u"200um", 100, u"100um"},
      {"the space the measurement settings ask for", {2000, 1500, 1000, 750, 0, 0, 2000, 2000, 0, 0, 1, 1, 1e6}, kUm,
       true, 100, u"200 um", 100, u"100 um"},
      {"software binning 2 halves the calibration", {2000, 1500, 1000, 750, 0, 0, 0, 0, 0, 0, 2, 1, 1e6}, kUm, false,
       125, u"500um", 0, u""},
      {"a known resolution ratio wins over the sizes", {2000, 1500, 1000, 750, 3, 1, 0, 0, 0, 0, 1, 1, 1e6}, kUm,
       false, 167, u"500um", 0, u""},
      {"below one unit the text is a fraction", {1000, 750, 1000, 750, 0, 0, 1000, 1000, 0, 0, 1, 1, 1e6}, kMm, false,
       100, u"1/10(mm)", 100, u"1/10(mm)"},
      // Factor 6 (4608 / 768): mantissa 1.8 x 6 = 10.8 gives 10 x 10^2, written 1 x 10^3.
      {"a tall preview gets a longer bar", {4608, 4608, 4608, 4608, 0, 0, 0, 0, 0, 0, 1, 1, 1e6}, kUm, false, 1000,
       u"1000um", 0, u""},
      {"a still ratio takes the still's place", {2000, 1500, 1000, 750, 0, 0, 2000, 500, 2, 1, 1, 1, 1e6}, kUm, false,
       100, u"200um", 100, u"200um"},
  };
  // The text is the bar's length times what one pixel covers. Sizes 2000 over 1000 make a preview
  // pixel 2 um, so 100 pixels read 200um. Binning 2 makes it 4 um and 125 pixels read 500um. Ratio
  // 3:1 makes it 3 um, and 500 / 3 rounds to 167 pixels. A still ratio of 2:1 gives 200um for 100
  // pixels, where the sizes 2000 over 500 would give 400um.
  for (const Case& c : cases) {
    Set(c.sizes);
    currentLengthUnit = c.unit;
    measureDefaults.DrawSize_Space = c.space;
    const LiveScaleBar bar = ComputeLiveScaleBar(false);
    EXPECT_EQ(bar.previewLength, c.previewLength) << c.what;
    EXPECT_EQ(bar.previewText, c.previewText) << c.what;
    EXPECT_EQ(bar.stillLength, c.stillLength) << c.what;
    EXPECT_EQ(bar.stillText, c.stillText) << c.what;
  }
}

TEST_F(LiveScaleTest, NoBarsWithoutAUnitSizesOrCalibrationAndNeverInAstronomy) {
  const Sizes good{2000, 1500, 1000, 750, 0, 0, 2000, 2000, 0, 0, 1, 1, 1e6};
  struct Case {
    const char* what;
    Sizes sizes;
    int unit;
    bool astronomy;
  };
  // Both copies differ from the good record in one value, so an empty bar in their cases can come
  // from that value alone.
  Sizes noPreview = good, noCalibration = good;
  noPreview.previewH = 0;
  noCalibration.calibration = 0;
  const Case cases[] = {{"pixel unit", good, 0, false},
                        {"astronomy", good, kUm, true},
                        {"no preview size", noPreview, kUm, false},
                        {"no calibration", noCalibration, kUm, false}};
  for (const Case& c : cases) {
    Set(c.sizes);
    currentLengthUnit = c.unit;
    const LiveScaleBar bar = ComputeLiveScaleBar(c.astronomy);
    EXPECT_EQ(bar.previewLength, 0) << c.what;
    EXPECT_TRUE(bar.previewText.empty()) << c.what;
    EXPECT_EQ(bar.stillLength, 0) << c.what;
    EXPECT_TRUE(bar.stillText.empty()) << c.what;
  }
}

TEST_F(LiveScaleTest, TickSpacingInPixelsOrAtTheRulerStep) {
  Set({2000, 1500, 1000, 750, 0, 0, 0, 0, 0, 0, 1, 1, 1e6});
  // The factor is units per metre: 1e6 for micrometres. It must agree with the unit chosen below
  // for the micrometre cases.
  SetLiveLengthUnitFactor(1e6);
  // Pixels at zoom 1/1: the divisor 10; at 4/1 the divisor 5 is 20 screen pixels.
  currentLengthUnit = 0;
  EXPECT_EQ(LiveTickSpacing(false), 10);
  g_captureSizes.zoomNumerator = 4;
  EXPECT_EQ(LiveTickSpacing(false), 20);
  g_captureSizes.zoomNumerator = 1;
  // Micrometres: the ruler's step 200 um gives minor ticks of 20 um, 10 preview pixels.
  currentLengthUnit = kUm;
  EXPECT_EQ(LiveTickSpacing(false), 10);
  // The result is in screen pixels. At zoom 2 the step falls from 200 to 100 um, a minor tick is
  // 10 um or 5 preview pixels, and twice that is 10 again.
  g_captureSizes.zoomNumerator = 2;
  EXPECT_EQ(LiveTickSpacing(false), 10) << "twice the zoom halves the step in micrometres";
  // The astronomy edition counts pixels whatever the unit.
  g_captureSizes.zoomNumerator = 1;
  EXPECT_EQ(LiveTickSpacing(true), 10);
}

}  // namespace
