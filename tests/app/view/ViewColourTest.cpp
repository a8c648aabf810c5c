// Dyeing of still images and of the live picture, white balance from a selection through the
// camera library, and the start of the colour composite, on real image and live windows.
#include "TestPaths.h"
#include <QMdiSubWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "app/view/ViewEnv.h"
#include "app/core/AppContext.h"
#include "app/frame/MainFrameMessages.h"
#include "app/core/CompositeSource.h"
#include "app/multi/DyeTint.h"
#include "app/shell/LibraryBinding.h"
#include "app/core/CaptureSizes.h"
#include "app/view/SourceLifeCycle.h"
#include "app/view/ViewColour.h"
#include "app/core/CommandIds.h"
#include "tests/app/view/ImageCommandsFixture.h"
#include "tests/app/view/ModuleFakes.h"
#include "tests/sim/trelvo/FakeEngine.h"

using namespace image_commands_test;

namespace {

constexpr uint32_t kDyeing = 31663, kWhiteBalance = 31577, kComposite = 31409;

bool ViewCommandEnabled(CScopeView* v, uint32_t id, bool* checked = nullptr) {
  bool enabled = false, on = false;
  EXPECT_TRUE(UpdateColourCommand(v, id, enabled, on)) << id;
  if (checked) *checked = on;
  return enabled;
}
bool ViewCommandChecked(CScopeView* v, uint32_t id) {
  bool on = false;
  ViewCommandEnabled(v, id, &on);
  return on;
}

class ViewColourTest : public ImageCommandsTest {
 protected:
  void SetUp() override {
    ImageCommandsTest::SetUp();
    composites_->selectDyeColor = [this](QWidget*, uint32_t colour, QString& name) {
      offered.push_back(colour);
      offeredName = name;
      name = dyeName;
      return dye;
    };
  }
  fakes::ProvidedComposites composites_;
  int32_t dye = -1;
  QString dyeName = "GFP", offeredName;
  std::vector<uint32_t> offered;
};

}  // namespace

TEST(DyeTint, MatchesTheIntegerRuleForEveryWidthAndDepth) {
  // The vector paths and their row tails against v * d / 255 in integers, limited to the depth.
  std::mt19937 rng(7);
  for (int bits : {8, 10, 12, 16})
    for (int width : {1, 5, 8, 16, 17, 33, 61})
      for (uint32_t colour : {0x00FF80u, 0x123456u, 0x0000FFu, 0xFEFEFEu}) {
        const bool deep = bits > 8;
        const size_t stride = ((size_t(width) * 3 * (deep ? 2 : 1)) + 3) & ~size_t(3);
        std::vector<uint8_t> rows(stride * 3);
        for (uint8_t& b : rows) b = uint8_t(rng());
        if (deep)  // full-range samples too: above the depth they are limited
          reinterpret_cast<uint16_t*>(rows.data())[0] = 65535;
        std::vector<uint8_t> want = rows;
        const uint32_t d[3] = {colour >> 16 & 255, colour >> 8 & 255, colour & 255}, top = (1u << bits) - 1;
        for (int y = 0; y < 3; ++y)
          for (int i = 0; i < width * 3; ++i) {
            if (deep) {
              uint16_t* s = reinterpret_cast<uint16_t*>(want.data() + stride * y) + i;
              *s = uint16_t(std::min(top, *s * d[i % 3] / 255));
            } else {
              uint8_t* s = want.data() + stride * y + i;
              *s = uint8_t(*s * d[i % 3] / 255);
            }
          }
        // Row padding stays as it was.
        ASSERT_TRUE(ApplyDyeColor(rows.data(), width, 3, bits, colour));
        ASSERT_EQ(rows, want) << bits << " bits, width " << width << ", colour " << std::hex << colour;
      }
  uint8_t px[4] = {1, 2, 3, 0};
  for (int bits : {0, 7, 17, 32}) EXPECT_FALSE(ApplyDyeColor(px, 1, 1, bits, 0x00FF00)) << bits;
  EXPECT_FALSE(ApplyDyeColor(nullptr, 1, 1, 8, 0x00FF00));
}

TEST(DyeTint, PureGreenKeepsGreenAndClearsTheRestAndWhiteChangesNothingAtEveryDepth) {
  // 24-bit rows and rows of three 16-bit samples (12 and 16 bits used), wide enough for the
  // vector paths and with a tail; samples within the depth, so green stays exactly.
  std::mt19937 rng(11);
  for (int bits : {8, 12, 16})
    for (int width : {7, 40})
      for (uint32_t colour : {0x00FF00u, 0xFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, width " << width << ", colour " << std::hex << colour);
        const bool deep = bits > 8;
        const size_t stride = ((size_t(width) * 3 * (deep ? 2 : 1)) + 3) & ~size_t(3);
        std::vector<uint8_t> rows(stride * 4);
        for (uint8_t& b : rows) b = uint8_t(rng());
        for (int y = 0; y < 4 && deep; ++y)
          for (int i = 0; i < width * 3; ++i) {
            uint16_t* sample = reinterpret_cast<uint16_t*>(rows.data() + stride * size_t(y)) + i;
            *sample = uint16_t(*sample & ((1u << bits) - 1));
          }
        const std::vector<uint8_t> old = rows;
        ASSERT_TRUE(ApplyDyeColor(rows.data(), width, 4, bits, colour));
        if (colour == 0xFFFFFF) {
          EXPECT_EQ(rows, old);
          continue;
        }
        for (int y = 0; y < 4; ++y) {
          for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
              const size_t at = stride * size_t(y);
              const int now = deep ? reinterpret_cast<const uint16_t*>(rows.data() + at)[3 * x + c] : rows[at + 3 * x + c];
              const int was = deep ? reinterpret_cast<const uint16_t*>(old.data() + at)[3 * x + c] : old[at + 3 * x + c];
              ASSERT_EQ(now, c == 1 ? was : 0) << x << "," << y << " sample " << c;
            }
          // The row's padding stays.
          const size_t used = size_t(width) * 3 * (deep ? 2 : 1);
          EXPECT_TRUE(std::equal(rows.begin() + long(stride * size_t(y) + used), rows.begin() + long(stride * size_t(y + 1)),
                                 old.begin() + long(stride * size_t(y) + used)));
        }
      }
}

TEST_F(ViewColourTest, StillDyeingTintsTheTableOrTheSamplesAndRecordsTheColour) {
  // Grey palette dyed pure green: table (0, i, 0), indices unchanged; the choice is kept.
  CScopeView* grey = Window(Patterned(8, 24, 16, true));
  ASSERT_NE(grey, nullptr);
  const std::vector<uint8_t> pixels(grey->Image()->Bits(), grey->Image()->Bits() + grey->Image()->PixelBytes());
  ASSERT_TRUE(ViewCommandEnabled(grey, kDyeing));
  dye = 0x00FF00;
  ASSERT_TRUE(OnColourCommand(grey, kDyeing));
  ASSERT_EQ(offered, std::vector<uint32_t>{255});  // Settings\DyeColor's default
  EXPECT_EQ(offeredName, "");
  const RGBQUAD* t = grey->Image()->Table();
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(t[i].rgbRed == 0 && t[i].rgbGreen == i && t[i].rgbBlue == 0) << i;
  EXPECT_EQ(std::vector<uint8_t>(grey->Image()->Bits(), grey->Image()->Bits() + grey->Image()->PixelBytes()), pixels);
  EXPECT_EQ(LastCaption(grey), LoText("ids_dyv") + ": 0, 255, 0");
  EXPECT_EQ(ViewDyeColor(grey), -1);  // still views: the colour is not a switch
  EXPECT_TRUE(Modified(grey));
  EXPECT_EQ(profile_.profile->GetInt("Settings", "DyeColor", 0), 0x00FF00);
  EXPECT_EQ(profile_.profile->GetString("Settings", "DyeName", ""), "GFP");

  // White changes nothing but still records its step; the last choice is offered again.
  CScopeView* rgb = Window(Patterned(24));
  const std::vector<uint8_t> before = Bytes(rgb->Image());
  dye = 0xFFFFFF;
  const size_t steps = Steps(rgb);
  ASSERT_TRUE(OnColourCommand(rgb, kDyeing));
  EXPECT_EQ(offered.back(), 0x00FF00u);
  EXPECT_EQ(offeredName, "GFP");
  EXPECT_EQ(Bytes(rgb->Image()), before);
  EXPECT_EQ(Steps(rgb), steps + 1);
  EXPECT_EQ(LastCaption(rgb), LoText("ids_dyv") + ": 255, 255, 255");

  // 48 bits with (128, 255, 0): green kept, red halved in integers, blue cleared.
  CScopeView* deep = Window(Patterned(48, 9, 5));
  const std::vector<uint8_t> old = Bytes(deep->Image());
  dye = 0x00FF80;
  ASSERT_TRUE(OnColourCommand(deep, kDyeing));
  const PackedDib* now = deep->Image();
  const size_t stride = (9 * 6 + 3) & ~size_t(3);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) {
      const auto* o = reinterpret_cast<const uint16_t*>(old.data() + (now->Bits() - reinterpret_cast<const uint8_t*>(now)) + stride * y) + 3 * x;
      const auto* n = reinterpret_cast<const uint16_t*>(now->Bits() + stride * y) + 3 * x;
      ASSERT_EQ(n[0], 0) << x << "," << y;
      ASSERT_EQ(n[1], o[1]);
      ASSERT_EQ(n[2], o[2] * 128 / 255);
    }

  // Cancel records nothing; 16- and 32-bit images are refused without the dialog.
  dye = -1;
  const size_t deepSteps = Steps(deep);
  const std::vector<uint8_t> kept = Bytes(deep->Image());
  ASSERT_TRUE(OnColourCommand(deep, kDyeing));
  EXPECT_EQ(Steps(deep), deepSteps);
  EXPECT_EQ(Bytes(deep->Image()), kept);
  const size_t asked = offered.size();
  for (unsigned bits : {16u, 32u}) {
    CScopeView* v = Window(Patterned(bits));
    ASSERT_NE(v, nullptr) << bits;
    EXPECT_FALSE(ViewCommandEnabled(v, kDyeing)) << bits;
    const std::vector<uint8_t> b = Bytes(v->Image());
    dye = 0x00FF00;
    ASSERT_TRUE(OnColourCommand(v, kDyeing));
    EXPECT_EQ(Bytes(v->Image()), b) << bits;
  }
  EXPECT_EQ(offered.size(), asked);
}

TEST_F(ViewColourTest, WhiteBalanceUsesTheLibraryOnTheSelectionWithExclusiveEdges) {
  // A main frame with the camera library bound, as the program starts it.
  CloseAllFrames(frame_.get());
  PumpEvents();
  frame_.reset();
  static LibraryBinding binding;  // the frame keeps a pointer to it
  QString error;
  ASSERT_TRUE(binding.BindFirst(QUARVEL_BIN_DIR, "libkestrix.so", &error)) << error.toStdString();
  ASSERT_NE(binding.Kestrix().awbOnce, nullptr);
  StartupContext ctx;
  ctx.exeDir = QUARVEL_BIN_DIR;
  ctx.binding = &binding;
  frame_ = std::make_unique<CMainFrame>(ctx);
  ASSERT_TRUE(frame_->Create());
  g_mainFrame = frame_.get();
  Env().app->mainWindow = frame_.get();
  frame_->resize(900, 700);
  frame_->show();
  InstallImageWindows(frame_.get(), profile_.profile.get(), {false, 0, 0, -1, 8});

  // Grey everywhere except one pixel (blue 50, green 100, red 200) at (3, 2) from the top.
  PackedDib* d = PackedDib::Create(8, 6, 24);
  std::memset(d->Bits(), 100, d->PixelBytes());
  uint8_t* px = d->Row(2) + 3 * 3;
  px[0] = 50, px[1] = 100, px[2] = 200;
  CScopeView* v = Window(d);
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(ViewCommandEnabled(v, kWhiteBalance));  // no selection
  v->SetSelection(3, 2, 4, 3);
  ASSERT_TRUE(ViewCommandEnabled(v, kWhiteBalance));
  const size_t steps = Steps(v);
  ASSERT_TRUE(OnColourCommand(v, kWhiteBalance));
  // The 1 x 1 selection is that pixel: red gain 1, green 2, blue 4 make it a neutral grey.
  const uint8_t* after = v->Image()->Row(2) + 3 * 3;
  EXPECT_EQ(after[0], 200);
  EXPECT_EQ(after[1], 200);
  EXPECT_EQ(after[2], 200);
  EXPECT_EQ(v->Image()->Row(0)[0], 255);  // the whole image is rescaled (blue 100 x 4, clipped)
  EXPECT_EQ(Steps(v), steps + 1);
  EXPECT_EQ(LastCaption(v), LoText("ids_whitebalance"));

  // A neutral selection: no correction, nothing recorded, pixels as they were.
  PackedDib* g = PackedDib::Create(8, 6, 24);
  std::memset(g->Bits(), 90, g->PixelBytes());
  CScopeView* neutral = Window(g);
  neutral->SetSelection(0, 0, 2, 2);
  const size_t neutralSteps = Steps(neutral);
  const std::vector<uint8_t> same = Bytes(neutral->Image());
  ASSERT_TRUE(OnColourCommand(neutral, kWhiteBalance));
  EXPECT_EQ(Steps(neutral), neutralSteps);
  EXPECT_EQ(Bytes(neutral->Image()), same);

  // Palette images cannot be balanced.
  CScopeView* grey = Window(Patterned(8, 8, 8, true));
  grey->SetSelection(0, 0, 4, 4);
  EXPECT_FALSE(ViewCommandEnabled(grey, kWhiteBalance));
  CloseAllFrames(frame_.get());
  PumpEvents();
}

TEST_F(ViewColourTest, WithoutTheLibraryEntryWhiteBalanceStaysDisabled) {
  CScopeView* v = Window(Patterned(24));
  v->SetSelection(0, 0, 5, 5);
  EXPECT_FALSE(ViewCommandEnabled(v, kWhiteBalance));
  const std::vector<uint8_t> b = Bytes(v->Image());
  ASSERT_TRUE(OnColourCommand(v, kWhiteBalance));
  EXPECT_EQ(Bytes(v->Image()), b);
}

TEST_F(ViewColourTest, StillCompositeTakesTheMatchingImagesAndMarksThem) {
  std::vector<std::vector<CompositeImageEntry>> loads;
  composites_->loadStillComposite = [&](const std::vector<CompositeImageEntry>& list) {
    loads.push_back(list);
    return true;
  };
  bool stillOpen = false;
  composites_->stillCompositeOpen = [&] { return stillOpen; };
  CScopeView* a = Window(Patterned(24, 24, 16));
  CScopeView* b = Window(Patterned(48, 24, 16));
  CScopeView* other = Window(Patterned(24, 20, 16));          // another size
  CScopeView* colours = Window(Patterned(8, 24, 16, false));  // a palette that is no grey ramp
  EXPECT_FALSE(ViewCommandEnabled(colours, kComposite));
  ASSERT_TRUE(ViewCommandEnabled(a, kComposite));
  ASSERT_TRUE(OnColourCommand(a, kComposite));
  ASSERT_EQ(loads.size(), 1u);
  ASSERT_EQ(loads[0].size(), 3u);
  EXPECT_EQ(loads[0][0].image, a->Image());
  EXPECT_EQ(loads[0][1].image, b->Image());
  EXPECT_EQ(loads[0][2].image, nullptr);  // the list's end
  EXPECT_TRUE(IsCompositeMember(a) && IsCompositeMember(b));
  EXPECT_FALSE(IsCompositeMember(other) || IsCompositeMember(colours));
  // Members are neither dyed nor offered again; an open dialog disables the command everywhere.
  EXPECT_FALSE(ViewCommandEnabled(a, kDyeing));
  EXPECT_FALSE(ViewCommandEnabled(a, kComposite));
  stillOpen = true;
  EXPECT_FALSE(ViewCommandEnabled(other, kComposite));

  struct Case {
    unsigned bits;
    bool greyTable;
    bool capable;
  } cases[] = {{8, true, true}, {8, false, false}, {16, false, false}, {24, false, true},
               {30, false, true}, {32, false, false}, {36, false, true}, {48, false, true}};
  for (const Case& c : cases) {
    PackedDib* d = Patterned(c.bits, 4, 4, c.greyTable);
    int bits = 0;
    EXPECT_EQ(CheckCompositeSource(d, &bits), c.capable) << c.bits;
    EXPECT_EQ(bits, int(c.bits));
    PackedDib::Free(d);
  }
  // A ramp with one entry out of order is no composite source.
  PackedDib* ramp = Patterned(8, 4, 4, true);
  std::swap(ramp->Table()[3], ramp->Table()[4]);
  EXPECT_FALSE(CheckCompositeSource(ramp));
  PackedDib::Free(ramp);
}

// ---- live dyeing on the capture engine ------------------------------------------------------

namespace {

class LiveDyeTest : public ViewColourTest {
 protected:
  void SetUp() override {
    ViewColourTest::SetUp();
    TrelvoInit init{};
    init.msgFrameEvent = 1128;
    init.msgEngineEvent = 1131;
    init.msgRecordState = 1126;
    init.msgFrameReady = 2124;
    init.msgCaptureDone = 2125;
    ASSERT_EQ(trelvo_init(&init), 0);
    fake_ = std::make_unique<trelvo::FakeEngine>();
  }
  void TearDown() override {
    CloseAllFrames(frame_.get());
    PumpEvents();
    ViewColourTest::TearDown();
    fake_.reset();
    trelvo_fini();
  }
  CScopeFrame* OpenCamera() {
    ui::Post(frame_.get(), msg::kCreateLiveWindow, 0, 0,
             std::make_unique<ui::Boxed<CameraOpenRequest>>(CameraOpenRequest{"cam-1", "Camera A", 1, 0, nullptr}));
    PumpEvents();
    return dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  }
  // Blue, green and red of the engine's current frame at its first pixel.
  static std::array<int, 3> FirstPixel(TrelvoSource* s) {
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 64 * 3 * 48);
    if (trelvo_grab(s, dib.data(), nullptr, dib.size(), 0, 0, 0, 0, 64, 48) <= 0) return {-1, -1, -1};
    const uint8_t* p = dib.data() + sizeof(BITMAPINFOHEADER);
    return {p[0], p[1], p[2]};
  }
  std::unique_ptr<trelvo::FakeEngine> fake_;
};

}  // namespace

TEST_F(LiveDyeTest, EveryFrameIsDyedUntilTheSecondChoiceSwitchesItOff) {
  CScopeFrame* live = OpenCamera();
  ASSERT_NE(live, nullptr);
  CScopeView* v = live->View();
  TrelvoSource* s = live->EngineSource();
  ASSERT_TRUE(ViewCommandEnabled(v, kDyeing));
  EXPECT_FALSE(ViewCommandChecked(v, kDyeing));

  dye = 0x0080FF;  // red kept, green halved, blue cleared
  ASSERT_TRUE(OnColourCommand(v, kDyeing));
  EXPECT_EQ(ViewDyeColor(v), 0x0080FF);
  EXPECT_TRUE(ViewCommandChecked(v, kDyeing));
  ASSERT_EQ(fake_->PushFrame(100, 200, 250), 1);
  EXPECT_EQ(FirstPixel(s), (std::array<int, 3>{0, 200 * 128 / 255, 250}));

  // The second choice switches it off without the dialog.
  ASSERT_TRUE(OnColourCommand(v, kDyeing));
  EXPECT_EQ(offered.size(), 1u);
  EXPECT_EQ(ViewDyeColor(v), -1);
  ASSERT_EQ(fake_->PushFrame(100, 200, 250), 1);
  EXPECT_EQ(FirstPixel(s), (std::array<int, 3>{100, 200, 250}));

  // A cancelled dialog leaves it off; an open live composite disables the command.
  dye = -1;
  ASSERT_TRUE(OnColourCommand(v, kDyeing));
  EXPECT_EQ(ViewDyeColor(v), -1);
  bool liveOpen = true;
  composites_->liveCompositeOpen = [&] { return liveOpen; };
  EXPECT_FALSE(ViewCommandEnabled(v, kDyeing));
  EXPECT_FALSE(ViewCommandEnabled(v, kComposite));

  // The live composite switches dyeing off first and gets the frame and the live size.
  liveOpen = false;
  dye = 0x00FF00;
  ASSERT_TRUE(OnColourCommand(v, kDyeing));
  ASSERT_EQ(ViewDyeColor(v), 0x00FF00);
  std::vector<std::tuple<TrelvoSource*, int, int, int>> starts;
  composites_->startLiveComposite = [&](TrelvoSource* source, int colourSource, int w, int h) {
    starts.emplace_back(source, colourSource, w, h);
  };
  ASSERT_TRUE(ViewCommandEnabled(v, kComposite));
  ASSERT_TRUE(OnColourCommand(v, kComposite));
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], std::make_tuple(live->EngineSource(), 1, GetLiveImageWidth(), GetLiveImageHeight()));
  EXPECT_EQ(ViewDyeColor(v), -1);
  ASSERT_EQ(fake_->PushFrame(100, 200, 250), 1);
  EXPECT_EQ(FirstPixel(s), (std::array<int, 3>{100, 200, 250}));
}

TEST_F(LiveDyeTest, WindowClosedWhileTheHookRunsOnTheFrameThread) {
  // Frames arrive on a thread of their own, as the engine's; the window closes meanwhile.
  for (int round = 0; round < 3; ++round) {
    CScopeFrame* live = OpenCamera();
    ASSERT_NE(live, nullptr);
    dye = 0x204080;
    ASSERT_TRUE(OnColourCommand(live->View(), kDyeing));
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread frames([&] {
      while (!stop.load()) delivered += fake_->PushFrame(10, 20, 30);
    });
    while (delivered.load() < 3) std::this_thread::yield();
    live->CloseFrame(false);
    PumpEvents();
    stop = true;
    frames.join();
    EXPECT_EQ(g_activeCaptureFrame, nullptr);
    EXPECT_EQ(fake_->PushFrame(1, 2, 3), 0);
  }
}
