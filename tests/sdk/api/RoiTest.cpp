// Region of interest over the simulated camera: argument checks, stored keys, orientation,
// restarts of a streaming camera and the several-region form.
#include <optional>

#include "sdk/pipeline/Calibration.h"

#include "tests/sdk/api/BaseImplFixture.h"

namespace {

// Drives the region calls of a simulated camera and then reads the state they leave: the stored
// rectangle, the adjusted one, the region list, the configuration keys and the log of backend
// calls. The return value tells three outcomes apart: S_OK for a change, S_FALSE for a request
// that matches what is already set, and an error that leaves the earlier region in place. A test
// builds its camera with MakeRoi and then adjusts the fields it needs. Where one test uses several
// cameras, Drop closes the old one before the next is made.
struct Rect4 {
  unsigned x, y, w, h;
};

// Calls an operation from the camera's own pipeline thread, once, and keeps its result.
struct OnCameraThread {
  std::function<HRESULT()> call;
  // Written by the pipeline thread while the test thread polls it. It is set after result, so a
  // reader that sees true also sees the finished result.
  std::atomic<bool> done{false};
  HRESULT result = S_OK;
  static void Push(const void* data, const FrameInfo*, int, void* ctx) {
    auto* self = static_cast<OnCameraThread*>(ctx);
    // Calls without data don't count, and once done is set, later frames don't repeat the
    // operation.
    if (!data || self->done) return;
    self->result = self->call();
    self->done = true;
  }
};

class RoiTest : public BaseImplTest {
 protected:
  // 64 x 48 colour camera; y in the caller's orientation unless said otherwise.
  SimImpl* MakeRoi(uint64_t flags = 0, uint16_t regions = 0) {
    Make(flags);
    // With 0 the model takes one rectangle and put_RoiN follows put_Roi's rules. A larger number
    // is the limit on regions per call, and the list is kept in regions_.
    model.roin = regions;
    impl->upsideDown = 0;
    return impl;
  }
  // Needed before a second MakeRoi in the same test. Both pointers are cleared because they refer
  // to the camera just closed.
  void Drop() {
    cam->Close();
    impl = nullptr;
    cam = nullptr;
  }
  // Reads the field itself, so the values are edges and not sizes: offset 8 with width 16 gives
  // right 24. With upsideDown set, the rows are sensor rows.
  RECT Requested() { return impl->roi_; }
  std::optional<std::string> Key(const std::string& k) { return impl->config->Text(k); }
  HRESULT StartIdle() {
    impl->SetIdleAfterScript(true);
    return cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0);
  }
};

// RECT is a plain structure without an equality operator, so the edges are compared one by one.
bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(RoiTest, RefusedRectanglesChangeNothing) {
  const struct {
    Rect4 r;
    const char* why;
  } cases[] = {
      {{1, 0, 8, 8}, "odd offset"},
      {{0, 0, 9, 8}, "odd width"},
      {{0, 0, 8, 0}, "width without height"},
      {{0, 0, 0, 8}, "height without width"},
      {{0, 0, 0x10000, 0x10000}, "product wraps to zero"},
      {{2, 2, 6, 6}, "below eight"},
      {{64, 0, 8, 8}, "offset at the width"},
      {{0, 48, 8, 8}, "offset at the height"},
      {{0, 0, 66, 8}, "wider than the image"},
      {{58, 0, 8, 8}, "right edge past the image"},
      {{0, 42, 8, 8}, "bottom edge past the image"},
      {{0xFFFFFFF8u, 0, 16, 8}, "offset so large that the sum wraps"},
      {{2, 0, 0, 0}, "offset without size"},
  };
  MakeRoi();
  // A region is set first so that a refused call that cleared or partly wrote the state would show
  // up.
  ASSERT_EQ(cam->put_Roi(8, 8, 16, 16), S_OK);
  const RECT before = Requested();
  // Two rows rely on 32-bit wrapping: 0x10000 * 0x10000 gives 0, and 0xFFFFFFF8 + 16 gives 8,
  // which a plain test of the sum against 64 would accept. The edge rows miss by two: 58 + 8 = 66
  // against 64, and 42 + 8 = 50 against 48.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(cam->put_Roi(c.r.x, c.r.y, c.r.w, c.r.h), E_INVALIDARG);
    EXPECT_TRUE(Same(Requested(), before));
  }
  // The configuration must keep the accepted offset too, not just the rectangle in memory.
  EXPECT_EQ(Key("xOffset0"), "8");
}

TEST_F(RoiTest, WholeImageClearsAndRepeatsAreUnchanged) {
  MakeRoi();
  const struct {
    Rect4 r;
    HRESULT expect;
    RECT stored;
  } steps[] = {
      {{0, 0, 0, 0}, S_FALSE, {0, 0, 0, 0}},      // already the whole image
      {{0, 0, 64, 48}, S_FALSE, {0, 0, 0, 0}},    // the whole image by its size
      {{8, 4, 16, 8}, S_OK, {8, 4, 24, 12}},
      {{8, 4, 16, 8}, S_FALSE, {8, 4, 24, 12}},
      {{0, 0, 64, 48}, S_OK, {0, 0, 0, 0}},
      {{0, 0, 8, 8}, S_OK, {0, 0, 8, 8}},         // a corner is not the whole image
      {{0, 0, 0, 0}, S_OK, {0, 0, 0, 0}},
  };
  // The order of the steps matters, since the expected result depends on the region left by the
  // step before. The full size 64 x 48 is stored as an empty rectangle, which is why it equals a
  // request of four zeros.
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << s.r.x << "," << s.r.y << "," << s.r.w << "," << s.r.h);
    EXPECT_EQ(cam->put_Roi(s.r.x, s.r.y, s.r.w, s.r.h), s.expect);
    EXPECT_TRUE(Same(Requested(), s.stored));
  }
}

TEST_F(RoiTest, KeysHoldTheCallersRectangleOrMinusOneWhenCleared) {
  MakeRoi();
  impl->upsideDown = 1;  // stored values stay in the caller's orientation
  ASSERT_EQ(cam->put_Roi(8, 4, 16, 8), S_OK);
  EXPECT_EQ(Key("roi0"), "0");
  EXPECT_EQ(Key("xOffset0"), "8");
  EXPECT_EQ(Key("xWidth0"), "16");
  // The sensor rows here are 36 to 44 (48 - 4 - 8 = 36), yet the key holds the caller's 4.
  EXPECT_EQ(Key("yOffset0"), "4");
  EXPECT_EQ(Key("yHeight0"), "8");
  ASSERT_EQ(cam->put_Roi(0, 0, 0, 0), S_OK);
  EXPECT_EQ(Key("roi0"), "-1");
  // Clearing marks roi0 with -1 and leaves the old offset behind, so roi0 must be read before the
  // other keys mean anything.
  EXPECT_EQ(Key("xOffset0"), "8");

  // With several binning values the keys name the bin factors as well.
  impl->binValues = {"1x1", "2x2"};
  impl->binX_ = impl->binY_ = 2;
  ASSERT_EQ(cam->put_Roi(2, 2, 8, 8), S_OK);
  EXPECT_EQ(Key("roi022"), "0");
  EXPECT_EQ(Key("yHeight022"), "8");
  // The region set under 2x2 binning went to its own keys, so the unbinned entry is still marked
  // as cleared.
  EXPECT_EQ(Key("roi0"), "-1");
}

TEST_F(RoiTest, UpsideDownStoresSensorRowsAndReportsCallerRows) {
  for (uint8_t upside : {0, 1}) {
    SCOPED_TRACE(int(upside));
    MakeRoi();
    impl->upsideDown = upside;
    ASSERT_EQ(cam->put_Roi(0, 4, 16, 8), S_OK);
    // Mirroring swaps the edges: caller rows 4 to 12 become sensor rows 36 to 44 in an image of 48
    // rows.
    EXPECT_EQ(Requested().top, upside ? 48 - 4 - 8 : 4);
    EXPECT_EQ(Requested().bottom, upside ? 48 - 4 : 12);
    // The start value 99 differs from the expected results, so an output that is not written fails
    // the test.
    unsigned x = 99, y = 99, w = 99, h = 99;
    EXPECT_EQ(cam->get_Roi(&x, &y, &w, &h), S_OK);
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 4u);
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(h, 8u);
    EXPECT_EQ(cam->get_Roi(nullptr, nullptr, nullptr, nullptr), S_OK);
    Drop();
  }
}

TEST_F(RoiTest, GetRoiWithoutRegionReportsTheBinnedImage) {
  MakeRoi();
  impl->binX_ = 3;  // 64 / 3 rounds down to an even 20
  unsigned x, y, w, h;
  ASSERT_EQ(cam->get_Roi(&x, &y, &w, &h), S_OK);
  EXPECT_EQ(w, 20u);
  // Binning is changed for columns alone, so the height is not reduced.
  EXPECT_EQ(h, 48u);
}

TEST_F(RoiTest, DeviceGetsTheAdjustedRegionAtOnceOnlyOnFrameGrabbers) {
  MakeRoi(FLAG_ROI_HARDWARE);
  ASSERT_EQ(cam->put_Roi(8, 8, 16, 16), S_OK);
  EXPECT_EQ(impl->roiChanged_, 1);  // written by the next start
  EXPECT_EQ(impl->roiWrites, 0u);
  // The adjusted rectangle is already known here, although nothing has been written to the device.
  EXPECT_EQ(impl->realRoi_, (RealRoi{8, 8, 24, 24}));

  Drop();
  MakeRoi(FLAG_ROI_HARDWARE | FLAG_GENICAM);
  ASSERT_EQ(cam->put_Roi(8, 8, 16, 16), S_OK);
  EXPECT_EQ(impl->roiChanged_, 0);
  EXPECT_EQ(impl->roiWrites, 1u);
  // With a region list in place, the new rectangle goes out through WriteRoiN, so the count of
  // single writes stays at 1.
  impl->regions_ = {RealRoi{0, 0, 8, 8}, RealRoi{8, 0, 16, 8}};
  ASSERT_EQ(cam->put_Roi(16, 8, 16, 16), S_OK);
  EXPECT_EQ(impl->roiWrites, 1u);
  EXPECT_EQ(impl->calls.back(), "WriteRoiN(2)");
}

TEST_F(RoiTest, ChangeWhileStreamingRestartsTheThreadsOnlyWhenSomethingChanged) {
  MakeRoi();
  ASSERT_EQ(StartIdle(), S_OK);
  // The grab id changes when the threads restart, so comparing it shows whether a call caused a
  // restart.
  auto grab = impl->grabId_.load();
  EXPECT_EQ(cam->put_Roi(1, 0, 8, 8), E_INVALIDARG);
  EXPECT_EQ(cam->put_Roi(0, 0, 0, 0), S_FALSE);
  EXPECT_EQ(impl->grabId_.load(), grab);

  ASSERT_EQ(cam->put_Roi(8, 8, 16, 16), S_OK);
  EXPECT_TRUE(impl->Started());
  EXPECT_TRUE(impl->HasThread(BaseImpl::Thread::kGrab));
  EXPECT_NE(impl->grabId_.load(), grab);
  EXPECT_EQ(impl->stops.load(), 0);  // a restart, not a stop of the device

  grab = impl->grabId_.load();
  const unsigned xs[] = {8}, ys[] = {8}, ws[] = {16}, hs[] = {16};
  // The same rectangle given through the other call is still a repeat, so the running threads are
  // left alone.
  EXPECT_EQ(cam->put_RoiN(xs, ys, ws, hs, 1), S_FALSE);
  EXPECT_EQ(impl->grabId_.load(), grab);
}

TEST_F(RoiTest, RestartDiscardsCorrectionDataOfTheOldGeometry) {
  MakeRoi(0, 4);
  impl->PlbFirstOpen1();
  impl->PlbFirstOpen2();
  ASSERT_TRUE(impl->HasPipeline());
  ASSERT_EQ(StartIdle(), S_OK);
  const CalCorrection kinds[] = {CalCorrection::kFlat, CalCorrection::kDark, CalCorrection::kPattern};
  // Sets the flags by hand, which avoids having to record real correction data first.
  auto markReady = [&] {
    for (CalCorrection k : kinds) PlCalKindOf(*impl->Core(), k).ready = 1;
  };
  auto readyCount = [&] {
    int n = 0;
    for (CalCorrection k : kinds) n += PlCalKindOf(*impl->Core(), k).ready;
    return n;
  };
  markReady();
  EXPECT_EQ(cam->put_Roi(0, 0, 0, 0), S_FALSE);
  EXPECT_EQ(cam->put_Roi(1, 1, 8, 8), E_INVALIDARG);
  // Neither an unchanged nor a refused region may cost the user the correction data.
  EXPECT_EQ(readyCount(), 3);
  EXPECT_EQ(cam->put_Roi(8, 8, 16, 16), S_OK);
  EXPECT_EQ(readyCount(), 0);

  // The previous change cleared the flags, so they are set again to show that put_RoiN clears them
  // as well.
  markReady();
  const unsigned x[] = {1}, y[] = {1}, w[] = {3}, h[] = {3};
  EXPECT_EQ(cam->put_RoiN(x, y, w, h, 1), S_OK);
  EXPECT_EQ(readyCount(), 0);
}

TEST_F(RoiTest, CameraThreadsAreRefusedWhileStreaming) {
  for (uint16_t regions : {0, 4}) {
    SCOPED_TRACE(regions);
    MakeRoi(0, regions);
    OnCameraThread t;
    const unsigned xs[] = {8}, ys[] = {8}, ws[] = {16}, hs[] = {16};
    // The arrays are captured by reference and must outlive the callback; Drop closes the camera
    // at the end of the same pass.
    t.call = [&] { return regions ? cam->put_RoiN(xs, ys, ws, hs, 1) : cam->put_Roi(8, 8, 16, 16); };
    // One frame is enough to bring the pipeline thread into Push.
    impl->Script({sim::GrabStep{1, 0}});
    impl->SetIdleAfterScript(true);
    ASSERT_EQ(cam->Start(nullptr, nullptr, OnCameraThread::Push, nullptr, nullptr, &t, nullptr, nullptr, nullptr,
                         nullptr, 0),
              S_OK);
    ASSERT_TRUE(Eventually([&] { return t.done.load(); }));
    EXPECT_EQ(t.result, RPC_E_WRONG_THREAD);
    EXPECT_TRUE(Same(Requested(), RECT{0, 0, 0, 0}));
    EXPECT_TRUE(impl->regions_.empty());
    Drop();
  }
}

// ---- several regions ----

TEST_F(RoiTest, SeveralRegionsOnAOneRectangleModelActAsPutRoi) {
  MakeRoi();
  const unsigned odd[] = {1}, eight[] = {8}, zero[] = {0};
  // An odd offset is refused here, though a model with several regions accepts one.
  EXPECT_EQ(cam->put_RoiN(odd, zero, eight, eight, 1), E_INVALIDARG);
  EXPECT_EQ(cam->put_RoiN(eight, eight, eight, eight, 1), S_OK);
  EXPECT_TRUE(Same(Requested(), RECT{8, 8, 16, 16}));
  // A count of zero clears the region, and the arrays may then be null. With a count of one, a
  // null array gives E_POINTER.
  EXPECT_EQ(cam->put_RoiN(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
  EXPECT_TRUE(Same(Requested(), RECT{0, 0, 0, 0}));
  const unsigned two[] = {0, 16};
  EXPECT_EQ(cam->put_RoiN(two, two, two, two, 2), E_NOTIMPL);
  EXPECT_EQ(cam->put_RoiN(nullptr, eight, eight, eight, 1), E_POINTER);
}

TEST_F(RoiTest, RegionChecksRefuseBeforeTheBackendIsAsked) {
  const struct {
    std::vector<unsigned> x, y, w, h;
    const char* why;
  } cases[] = {
      {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {8, 8, 8, 8, 8}, {8, 8, 8, 8, 8}, "more regions than the model takes"},
      {{0}, {0}, {0}, {8}, "zero width"},
      {{0}, {0}, {8}, {0}, "zero height"},
      {{60}, {0}, {8}, {8}, "past the right edge"},
      {{64}, {0}, {1}, {8}, "offset at the width"},
      {{0}, {44}, {8}, {8}, "past the bottom"},
      {{0xFFFFFFF0u}, {0}, {0x20}, {8}, "x + w wraps below the width"},
      {{0}, {0xFFFFFFF0u}, {8}, {0x20}, "y + h wraps below the height"},
      {{0, 8}, {0, 0}, {8, 0xFFFFFFFCu}, {8, 8}, "width wraps with a valid offset"},
  };
  // The wrapping rows would pass a check of the plain sum: 0xFFFFFFF0 + 0x20 gives 16, and 8 +
  // 0xFFFFFFFC gives 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    MakeRoi(0, 4);
    EXPECT_EQ(cam->put_RoiN(c.x.data(), c.y.data(), c.w.data(), c.h.data(), unsigned(c.x.size())), E_INVALIDARG);
    EXPECT_TRUE(impl->calls.empty());  // AdjustRoiN never reached
    EXPECT_TRUE(impl->regions_.empty());
    Drop();
  }
}

TEST_F(RoiTest, RegionsTakeOddAndSmallSizesAndRepeatsAreUnchanged) {
  MakeRoi(0, 4);
  impl->upsideDown = 1;
  const unsigned x[] = {1, 11}, y[] = {1, 3}, w[] = {3, 5}, h[] = {3, 7};
  ASSERT_EQ(cam->put_RoiN(x, y, w, h, 2), S_OK);
  // Rows are mirrored region by region: y 1 with height 3 becomes 44 to 47, and y 3 with height 7
  // becomes 38 to 45. Columns stay as given.
  const std::vector<RealRoi> mirrored = {{1, 44, 4, 47}, {11, 38, 16, 45}};
  EXPECT_EQ(impl->regions_, mirrored);
  EXPECT_EQ(impl->realRoi_, (RealRoi{1, 38, 16, 47}));  // the simulator's bounding box
  EXPECT_TRUE(Same(Requested(), RECT{1, 38, 16, 47}));
  EXPECT_EQ(impl->roiChanged_, 1);
  EXPECT_EQ(cam->put_RoiN(x, y, w, h, 2), S_FALSE);
  EXPECT_EQ(cam->put_RoiN(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
  EXPECT_TRUE(impl->regions_.empty());
  EXPECT_EQ(cam->put_RoiN(nullptr, nullptr, nullptr, nullptr, 0), S_FALSE);
}

TEST_F(RoiTest, BackendRefusalLeavesTheRegionsAsTheyWere) {
  MakeRoi(0, 4);
  const unsigned x[] = {0}, y[] = {0}, w[] = {8}, h[] = {8};
  ASSERT_EQ(cam->put_RoiN(x, y, w, h, 1), S_OK);
  const auto before = impl->regions_;
  const unsigned x2[] = {16};
  // The new offset is valid in itself, so the error can come from nowhere but the backend, and it
  // must reach the caller unchanged.
  impl->fail = E_FAIL;
  EXPECT_EQ(cam->put_RoiN(x2, y, w, h, 1), E_FAIL);
  EXPECT_EQ(impl->regions_, before);
  EXPECT_TRUE(Same(Requested(), RECT{0, 0, 8, 8}));
}

TEST_F(RoiTest, FrameGrabberRegionsMustFormAGrid) {
  MakeRoi(FLAG_GENICAM, 8);
  // Two columns by two rows, in row order.
  const unsigned x[] = {0, 32, 0, 32}, y[] = {0, 0, 24, 24}, w[] = {8, 8, 8, 8}, h[] = {4, 4, 4, 4};
  ASSERT_EQ(cam->put_RoiN(x, y, w, h, 4), S_OK);
  using Spans = std::vector<std::pair<uint32_t, uint32_t>>;
  // Four rectangles reduce to two column spans and two row spans, stored as start and end: 32 + 8
  // = 40 and 24 + 4 = 28.
  EXPECT_EQ(impl->columns_, (Spans{{0, 8}, {32, 40}}));
  EXPECT_EQ(impl->rows_, (Spans{{0, 4}, {24, 28}}));
  EXPECT_EQ(cam->put_RoiN(x, y, w, h, 4), S_FALSE);

  // The third region starts at column 8, while the one above it starts at 0, so the columns no
  // longer line up.
  const unsigned ragged[] = {0, 32, 8, 32};
  EXPECT_EQ(cam->put_RoiN(ragged, y, w, h, 4), E_INVALIDARG);
  EXPECT_EQ(impl->columns_, (Spans{{0, 8}, {32, 40}}));
}

TEST_F(RoiTest, MovingTheRegionIsTheBackendsAnswer) {
  MakeRoi();
  // An odd and a negative value pass through as they are; put_XY applies none of put_Roi's checks
  // to them.
  EXPECT_EQ(cam->put_XY(3, -4), S_OK);
  EXPECT_EQ(impl->calls.back(), "SetXY(3, -4)");
  impl->fail = E_NOTIMPL;
  EXPECT_EQ(cam->put_XY(0, 0), E_NOTIMPL);
}

}  // namespace
