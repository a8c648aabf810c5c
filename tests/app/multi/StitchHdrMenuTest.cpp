// Stitching and HDR of open images from the main menu, through the wizard or dialog, the image
// library and the result window.
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QWizard>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <filesystem>
#include <unistd.h>

#include "app/multi/ImageLists.h"
#include "app/view/OpenImageViews.h"
#include "platform/florix/DibBlock.h"
#include "platform/florix/Florix.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/TestUtil.h"

namespace {

// Runs the stitch and HDR commands from open image windows to the result window. Each test derives
// several pictures from one generated scene, saves them as bitmap files and opens them. The window
// count is taken after that, and the OnModal handler is set before Command, because the handler
// has to work the dialog while the command is running it. WaitForNewWindow then looks for one
// window more than that count, and its image is checked against the known scene.
template <class W>
W* MenuChild(QWidget* parent, const char* name) {
  W* w = parent->findChild<W*>(name);
  EXPECT_TRUE(w) << name;
  return w;
}

// Adds three layers of noise, from coarse to fine, enlarged to the full size. Each is drawn below
// 80, so the sum stays near or under 240. The fixed seed gives the same picture on every run. Both
// sides must be at least 48, or the coarsest layer would have no pixels.
cv::Mat MenuPhoto(int width, int height) {
  cv::RNG rng(41);
  cv::Mat photo(height, width, CV_32FC3, cv::Scalar::all(0));
  for (int scale : {48, 12, 4}) {
    cv::Mat noise(height / scale, width / scale, CV_32FC3), up;
    rng.fill(noise, cv::RNG::UNIFORM, 0, 80);
    cv::resize(noise, up, photo.size(), 0, 0, cv::INTER_CUBIC);
    photo += up;
  }
  cv::Mat out;
  photo.convertTo(out, CV_8UC3);
  return out;
}

class StitchHdrMenuTest : public MainWindowTest {
 protected:
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() / ("stitch-hdr-" + std::to_string(::getpid()));
  void SetUp() override {
    MainWindowTest::SetUp();
    InstallCommandStateUpdates(frame_.get());  // the stitch result's receiver, as start-up installs it
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  // Saves a top-down picture as a file and opens it.
  void Open(const std::string& name, const cv::Mat& bgr) {
    BITMAPINFOHEADER* dib = florix::NewDib(bgr.cols, bgr.rows, 24);
    // A view of the block's own pixels: the flip below writes straight into the bitmap, bottom row
    // first. The stride matters because rows are padded to four bytes: 411 pixels take 1233 bytes
    // but occupy 1236.
    cv::Mat rows(bgr.rows, bgr.cols, CV_8UC3, florix::DibBits(dib), size_t(florix::RowStride(uint64_t(bgr.cols), 24)));
    cv::flip(bgr, rows, 0);
    const std::u16string path = (dir_ / name).u16string();
    FlorixOptions options{};
    ASSERT_EQ(Florix_Save(path.c_str(), dib, &options), S_OK);
    florix::FreeBlock(dib);
    ASSERT_TRUE(OpenImageFile(QString::fromStdU16String(path)));
    PumpEvents();
  }
  // The result comes from a worker: wait for its window (bounded for a stuck job).
  static const PackedDib* WaitForNewWindow(size_t before) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (OpenImageViews().size() == before && std::chrono::steady_clock::now() < end) {
      PumpEvents();
      QThread::msleep(2);
    }
    return OpenImageViews().size() == before + 1 ? OpenImageViews().back()->Image() : nullptr;
  }
};

TEST_F(StitchHdrMenuTest, StitchOfFourOpenTilesOpensTheCoveredPicture) {
  const cv::Mat photo = MenuPhoto(720, 480);
  // Tiles are 411 x 274 and start 309 and 206 pixels apart, so neighbours share 102 columns or 68
  // rows and the four reach exactly 720 x 480.
  const int tw = 720 * 4 / 7, th = 480 * 4 / 7;  // 25 % overlap
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      Open("t" + std::to_string(r) + std::to_string(c) + ".bmp", photo(cv::Rect(c * (720 - tw), r * (480 - th), tw, th)));
  const size_t before = OpenImageViews().size();
  // A failed ASSERT inside Open leaves only Open, so this count is what stops the test when a tile
  // is missing.
  ASSERT_EQ(before, 4u);
  ASSERT_TRUE(State(cmd::kStitch).enabled);
  OnModal([](QDialog* d) {
    auto* sheet = dynamic_cast<CStitchPropertySheet*>(d);
    ASSERT_TRUE(sheet);
    MenuChild<QPushButton>(sheet, "1445")->click();  // Add all
    sheet->next();
    MenuChild<QComboBox>(sheet->option1, "1147")->setCurrentIndex(0);  // plane
    MenuChild<QComboBox>(sheet->option1, "1143")->setCurrentIndex(2);  // no straightening
    sheet->next();
    sheet->button(QWizard::FinishButton)->click();
  });
  Command(cmd::kStitch);
  const PackedDib* result = WaitForNewWindow(before);
  ASSERT_TRUE(result) << (script_.shown.empty() ? QString() : script_.shown[0].text).toStdString();
  EXPECT_EQ(result->biBitCount, 24);
  EXPECT_NEAR(result->biWidth, 720, 6);
  EXPECT_NEAR(result->biHeight, 480, 6);
  EXPECT_TRUE(script_.shown.empty());
}

TEST_F(StitchHdrMenuTest, HdrOfThreeExposuresOpensAMergeWithoutTheMiddleOnesClipping) {
  cv::Mat scene;
  MenuPhoto(160, 120).convertTo(scene, CV_32FC3, 0.8 / 255);
  const cv::Rect bright(40, 30, 80, 60);
  // The base is at most about 0.8, so this area reaches about 3.2. It clips at gain 1, but at gain
  // 0.25 it comes back to 0.8, or 204 of 255.
  scene(bright) *= 4.0;
  int i = 0;
  for (double gain : {0.25, 1.0, 4.0}) {
    cv::Mat e;
    cv::Mat(scene * gain).convertTo(e, CV_8UC3, 255);
    Open("e" + std::to_string(i++) + ".bmp", e);
  }
  const size_t before = OpenImageViews().size();
  OnModal([](QDialog* d) {
    MenuChild<QPushButton>(d, "1445")->click();
    MenuChild<QPushButton>(d, "1")->click();
  });
  Command(cmd::kHdr);
  const PackedDib* result = WaitForNewWindow(before);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->biBitCount, 24);
  ASSERT_EQ(result->biWidth, 160);
  // The rows are stored bottom-up, but the bright area has 30 rows both above and below it, so the
  // same rectangle fits without a flip.
  const cv::Mat rows(120, 160, CV_8UC3, const_cast<uint8_t*>(result->Bits()), size_t(florix::RowStride(160, 24)));
  cv::Mat clipped;
  // A pixel counts only when all three channels are 250 or more; fewer than 48 of the 4800 may.
  cv::inRange(rows(cv::Rect(40, 30, 80, 60)), cv::Scalar::all(250), cv::Scalar::all(255), clipped);
  EXPECT_LT(cv::countNonZero(clipped), 80 * 60 / 100);
  EXPECT_TRUE(script_.shown.empty());
}

}  // namespace
