// A SER file opened in the astronomy edition: its frames are stepped with Next and Previous
// Frame and with the frame slider, and the frame pane follows.
#include "TestPaths.h"

#include <QSlider>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "app/browse/SerReader.h"
#include "app/frame/Globals.h"
#include "app/frame/StatusBar.h"
#include "app/shell/AppCommands.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/LibraryBinding.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "tests/TempDir.h"
#include "tests/app/MainWindowFixture.h"

namespace {

// An 8 x 8 monochrome 8-bit SER file whose frame k is filled with 10 (k + 1).
void WriteSer(const std::filesystem::path& path, int frames) {
  std::vector<uint8_t> b(178, 0);
  std::memcpy(b.data(), "LUCAM-RECORDER", 14);
  auto put = [&](size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
  };
  put(26, 8), put(30, 8), put(34, 8), put(38, frames);
  for (int k = 0; k < frames; ++k) b.insert(b.end(), 64, uint8_t(10 * (k + 1)));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

class SerFramesTest : public MainWindowTest {
 protected:
  static void SetUpTestSuite() {
    // The frames are read through the camera library's demosaic entry, as the program does.
    static void* lib = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    SetSerDemosaic(reinterpret_cast<KestrixApi::DeBayer>(dlsym(lib, "Nembra_deBayerV2")));
  }
  SerFramesTest() { astronomy_ = true; }
  static QString Pane() {
    QLabel* pane = g_mainFrame->StatusBarEx()->Pane(159);
    return pane ? pane->text() : QString("<no pane>");
  }
  static int Pixel(CScopeView* v) { return v->Image() ? v->Image()->Row(0)[0] : -1; }

  // The frame count of a SER file's header and the first sample of each frame, read here.
  static std::vector<int> FileFrames(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 178) return {};
    std::vector<int> out{int(b[38] | b[39] << 8 | b[40] << 16 | b[41] << 24)};
    for (size_t at = 178; at + 64 <= b.size(); at += 64) out.push_back(b[at]);
    return out;
  }

  testutil::TempDir dir_;
};

TEST_F(SerFramesTest, NextAndPreviousStepThroughTheFramesUpToTheEnds) {
  const std::filesystem::path path = dir_.path / "three.ser";
  WriteSer(path, 3);
  CScopeFrame* f = OpenImageFile(QString::fromStdString(path.string()));
  ASSERT_TRUE(f);
  PumpEvents();
  CScopeView* v = f->View();
  ASSERT_TRUE(v->Ser());
  EXPECT_EQ(Pixel(v), 10);
  EXPECT_EQ(Pane(), "1/3");
  ASSERT_TRUE(f->Slider());
  EXPECT_EQ(f->Slider()->maximum(), 3);
  EXPECT_FALSE(State(31448).enabled);
  EXPECT_TRUE(State(31446).enabled);

  Command(31446);
  Command(31446);
  EXPECT_EQ(Pixel(v), 30);
  EXPECT_EQ(Pane(), "3/3");
  EXPECT_EQ(f->Slider()->value(), 3);
  EXPECT_FALSE(State(31446).enabled);
  EXPECT_TRUE(State(31448).enabled);
  Command(31446);  // at the end: nothing
  EXPECT_EQ(Pixel(v), 30);

  Command(31448);
  EXPECT_EQ(Pixel(v), 20);
  EXPECT_EQ(Pane(), "2/3");
  EXPECT_EQ(f->Slider()->value(), 2);

  // The slider picks a frame by its position.
  f->Slider()->setSliderPosition(1);
  f->OnSliderReleased();
  PumpEvents();
  EXPECT_EQ(Pixel(v), 10);
  EXPECT_EQ(Pane(), "1/3");
  EXPECT_FALSE(State(31448).enabled);
}

// Edit > Delete takes the shown frame out of the file and shows the one after it; a video of one
// frame keeps it, and a video the user may not change stays as it is and the user learns why.
TEST_F(SerFramesTest, DeleteTakesTheShownFrameOutOfTheFile) {
  constexpr uint32_t kDelete = 30231, kNextFrame = 31446;
  const std::filesystem::path one = dir_.path / "one.ser", three = dir_.path / "three.ser";
  WriteSer(one, 1);
  WriteSer(three, 3);
  ASSERT_TRUE(OpenImageFile(QString::fromStdString(one.string())));
  PumpEvents();
  EXPECT_FALSE(State(kDelete).enabled);
  Command(kDelete);
  EXPECT_TRUE(script_.shown.empty());
  EXPECT_EQ(FileFrames(one), (std::vector<int>{1, 10}));

  CScopeFrame* f = OpenImageFile(QString::fromStdString(three.string()));
  ASSERT_TRUE(f);
  PumpEvents();
  CScopeView* v = f->View();
  Command(kNextFrame);
  EXPECT_EQ(Pixel(v), 20);
  ASSERT_TRUE(State(kDelete).enabled);
  script_.answers = {ui::IDNO};
  Command(kDelete);
  EXPECT_EQ(FileFrames(three), (std::vector<int>{3, 10, 20, 30}));
  EXPECT_EQ(Pixel(v), 20);

  script_.answers = {ui::IDYES};
  Command(kDelete);
  ASSERT_EQ(script_.shown.size(), 2u);
  EXPECT_EQ(script_.shown[1].text, LoText("ids_pddeletesure"));
  EXPECT_EQ(script_.shown[1].icon, ui::Icon::Question);
  EXPECT_EQ(FileFrames(three), (std::vector<int>{2, 10, 30}));
  EXPECT_EQ(Pixel(v), 30);
  EXPECT_EQ(Pane(), "2/2");
  ASSERT_TRUE(f->Slider());
  EXPECT_EQ(f->Slider()->maximum(), 2);
  EXPECT_EQ(f->Slider()->value(), 2);

  std::filesystem::permissions(three, std::filesystem::perms::owner_read);
  script_.answers = {ui::IDYES, ui::IDOK};
  Command(kDelete);
  ASSERT_EQ(script_.shown.size(), 4u);
  EXPECT_EQ(script_.shown[2].text, LoText("ids_pddeletesure"));
  EXPECT_EQ(script_.shown[3].text.toStdString(),
            (LoText("ids_serdeletefail").replace("%s", QString::fromStdString(three.string())) + "\r\n" +
             QString::fromLocal8Bit(std::strerror(EACCES)))
                .toStdString());
  EXPECT_EQ(script_.shown[3].icon, ui::Icon::Warning);
  EXPECT_EQ(FileFrames(three), (std::vector<int>{2, 10, 30}));
  EXPECT_EQ(Pixel(v), 30);
  std::filesystem::permissions(three, std::filesystem::perms::owner_all);
}

TEST_F(SerFramesTest, ABadFileIsReportedAndItsWindowCloses) {
  const std::filesystem::path path = dir_.path / "bad.ser";
  std::ofstream(path, std::ios::binary) << "not a SER file";
  OpenImageFile(QString::fromStdString(path.string()));
  PumpEvents();
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_errorfile"));
  EXPECT_TRUE(frame_->MdiArea()->subWindowList().isEmpty());
}

}  // namespace
