// A screenshot of the profile window over a colour image with a line, drawn by the program's X11
// platform on a virtual screen.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/browse/Graph.h"
#include "app/core/PackedDib.h"
#include "app/imaging/ProfileDlg.h"
#include "app/shell/ImageOpening.h"
#include "app/view/ProfileSamples.h"
#include "app/view/ScopeViewAnalysis.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"
#include "tests/app/view/ModuleFakes.h"

int RunProfileShotChild(const char* png) {
  TempProfile profile;
  std::unique_ptr<CMainFrame> frame = MakeShownMainFrame(profile);
  if (!frame) return 2;
  PackedDib* image = PackedDib::Create(320, 240, 24);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      uint8_t* p = image->Row(y) + 3 * x;
      p[0] = uint8_t(x * 255 / 319), p[1] = uint8_t(y * 255 / 239), p[2] = uint8_t(255 - (x + y) / 3);
    }
  CScopeView* view = OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, "");
  if (!view) return 3;
  PumpEvents();
  // The layer set's stand-in: one straight line across the image is selected.
  auto layers = std::make_unique<fakes::ProvidedLayers>();
  (*layers)->hasCurrentLayer = [view](const CScopeView* v) { return v == view; };
  (*layers)->selectedCount = [view](const CScopeView* v) { return v == view ? 1 : 0; };
  (*layers)->selectedDescriptor = [view](const CScopeView* v, core::MobjDescriptor& d) {
    if (v != view) return -1;
    d.kind = 2;
    d.points = {{10, 200}, {310, 30}};
    return 0;
  };
  int result = 0;
  if (!OnViewAnalysisCommand(view, 30916)) result = 4;
  for (int i = 0; i < 20 && !result; ++i) PumpEvents();
  CProfileDlg* dlg = CProfileDlg::Instance();
  if (!result && (!dlg || !dlg->isVisible() || !dlg->Chart()->HasData())) result = 5;
  if (!result && !dlg->grab().save(QString::fromLocal8Bit(png), "PNG")) result = 6;
  delete dlg;
  layers.reset();
  CloseAllFrames(frame.get());
  PumpEvents();
  g_mainFrame = nullptr;
  return result;
}

namespace {

TEST(ProfileShot, ProfileWindowOverAColourImageWithALine) {
  QTemporaryDir dir;
  const QString png = dir.filePath("profile.png");
  ASSERT_EQ(RunSelfUnderXvfb({"--child-profile-shot", png}, 60000), 0);
  const QImage shot(png);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 300);
  // Toolbar, axes and three curves over the background: far more than a blank window's colours.
  EXPECT_GE(DistinctColours(shot), 6u) << "blank";
  // The colour line gives a red, a green and a blue curve.
  const QImage rgb = shot.convertToFormat(QImage::Format_RGB32);
  int red = 0, green = 0, blue = 0;
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb c = rgb.pixel(x, y);
      red += qRed(c) > 200 && qGreen(c) < 90 && qBlue(c) < 90;
      green += qGreen(c) > 200 && qRed(c) < 90 && qBlue(c) < 90;
      blue += qBlue(c) > 200 && qRed(c) < 90 && qGreen(c) < 90;
    }
  EXPECT_GE(red, 20);
  EXPECT_GE(green, 20);
  EXPECT_GE(blue, 20);
}

}  // namespace
