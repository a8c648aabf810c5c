// Hardware binning by text over the simulated camera: lists, choice, refusals and the
// region that belongs to each pair of bin factors.
#include <cstring>

#include "tests/sdk/api/BaseImplFixture.h"

namespace {

// Each case drives the camera through cam and then reads the fields of impl directly, so a wrong
// internal state shows even when the returned code is right.
class BinningTest : public BaseImplTest {
 protected:
  // Make must run first because it is what the lists are written into. The 3x2 entry has unequal
  // factors, so mixing up x and y would show in the checks.
  SimImpl* MakeBinning() {
    Make();
    impl->upsideDown = 0;
    impl->binValues = {"1x1", "2x2", "3x2"};
    impl->binMethods = {"Sum", "Average"};
    return impl;
  }
  // The four members share one type, so the initialiser in Now must keep this order: a swap would
  // still compile and compare the wrong things.
  struct State {
    uint8_t value, method, x, y;
    bool operator==(const State&) const = default;
  };
  State Now() { return {impl->binValueIndex_, impl->binMethodIndex_, impl->binX_, impl->binY_}; }
  HRESULT StartIdle() {
    impl->SetIdleAfterScript(true);
    return cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0);
  }
};

TEST_F(BinningTest, CameraWithoutListsHasNoBinningOperations) {
  Make();
  // A marker that the refused getters must leave alone; the last check of the test looks for it.
  const char* text = "unchanged";
  EXPECT_EQ(cam->get_BinningNumber(), 0);
  EXPECT_EQ(cam->get_BinningValue(0, &text), E_NOTIMPL);
  EXPECT_EQ(cam->get_BinningMethod(0, &text), E_NOTIMPL);
  EXPECT_EQ(cam->get_Binning(&text, &text), E_NOTIMPL);
  EXPECT_EQ(cam->put_Binning("1x1", nullptr), E_NOTIMPL);
  EXPECT_STREQ(text, "unchanged");
}

TEST_F(BinningTest, ListEntriesByIndex) {
  MakeBinning();
  EXPECT_EQ(cam->get_BinningNumber(), 3);
  const char* text = nullptr;
  EXPECT_EQ(cam->get_BinningValue(2, &text), S_OK);
  EXPECT_STREQ(text, "3x2");
  EXPECT_EQ(cam->get_BinningValue(3, &text), E_INVALIDARG);
  // A null output pointer is accepted when the index is valid.
  EXPECT_EQ(cam->get_BinningValue(1, nullptr), S_OK);
  EXPECT_EQ(cam->get_BinningMethod(1, &text), S_OK);
  EXPECT_STREQ(text, "Average");
  EXPECT_EQ(cam->get_BinningMethod(2, &text), E_INVALIDARG);
}

TEST_F(BinningTest, ChoiceByTextStepByStep) {
  MakeBinning();
  // The rows build on each other: each starts from the state the row before it left. Null keeps
  // the current choice, and S_FALSE means the request was valid but changed nothing. In the
  // "Median" row a valid value comes with an unknown method, and the value must stay at index 0
  // too.
  const struct {
    const char *value, *method;
    HRESULT expect;
    State after;
  } steps[] = {
      {nullptr, nullptr, S_FALSE, {0, 0, 1, 1}},
      {"1x1", nullptr, S_FALSE, {0, 0, 1, 1}},
      {"", "", S_FALSE, {0, 0, 1, 1}},
      {"4x4", nullptr, E_INVALIDARG, {0, 0, 1, 1}},
      {"2x2", "Median", E_INVALIDARG, {0, 0, 1, 1}},
      {"2X2", nullptr, E_INVALIDARG, {0, 0, 1, 1}},  // texts compare exactly
      {"3x2", nullptr, S_OK, {2, 0, 3, 2}},
      {nullptr, "Average", S_OK, {2, 1, 3, 2}},
      {"3x2", "Average", S_FALSE, {2, 1, 3, 2}},
      {"", nullptr, S_OK, {0, 1, 1, 1}},  // empty text: the first entry
      {"2x2", "", S_OK, {1, 0, 2, 2}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << (s.value ? s.value : "null") << " / " << (s.method ? s.method : "null"));
    EXPECT_EQ(cam->put_Binning(s.value, s.method), s.expect);
    EXPECT_EQ(Now(), s.after);
  }
  const char *value = nullptr, *method = nullptr;
  EXPECT_EQ(cam->get_Binning(&value, &method), S_OK);
  EXPECT_STREQ(value, "2x2");
  EXPECT_STREQ(method, "Sum");
  // Each accepted change reached the device with the indexes in force.
  const std::vector<std::string> writes = {"SetBinning(1, 2, 0)", "SetBinning(1, 2, 1)", "SetBinning(1, 0, 1)",
                                           "SetBinning(1, 1, 0)"};
  // Comparing the whole log also shows that the S_FALSE and E_INVALIDARG rows wrote nothing:
  // eleven rows, four of them S_OK, four writes.
  EXPECT_EQ(impl->calls, writes);
}

TEST_F(BinningTest, FactorsComeFromTheValueText) {
  MakeBinning();
  impl->binValues = {"1x1", "4x3", "x2", "odd"};
  ASSERT_EQ(cam->put_Binning("4x3", nullptr), S_OK);
  EXPECT_EQ(Now(), (State{1, 0, 4, 3}));
  ASSERT_EQ(cam->put_Binning("x2", nullptr), S_OK);  // no factors read: both kept
  EXPECT_EQ(Now(), (State{2, 0, 4, 3}));
  ASSERT_EQ(cam->put_Binning("1x1", nullptr), S_OK);
  EXPECT_EQ(Now(), (State{0, 0, 1, 1}));
  int w = 0, h = 0;
  ASSERT_EQ(cam->put_Binning("4x3", nullptr), S_OK);
  // The factors divide width and height separately: an image of 64 by 48 gives 64 / 4 = 16 and 48
  // / 3 = 16.
  EXPECT_EQ(cam->get_FinalSize(&w, &h), S_OK);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
}

TEST_F(BinningTest, StartedCameraRefusesANewValueAndKeepsTheMethodToo) {
  MakeBinning();
  ASSERT_EQ(StartIdle(), S_OK);
  // Drops whatever starting logged, so the log checks below see only the binning calls.
  impl->calls.clear();
  EXPECT_EQ(cam->put_Binning("2x2", "Average"), E_UNEXPECTED);
  EXPECT_EQ(Now(), (State{0, 0, 1, 1}));
  EXPECT_TRUE(impl->calls.empty());
  // The method alone goes to the device while streaming.
  EXPECT_EQ(cam->put_Binning(nullptr, "Average"), S_OK);
  EXPECT_EQ(Now(), (State{0, 1, 1, 1}));
  EXPECT_EQ(impl->calls, std::vector<std::string>{"SetBinning(1, 0, 1)"});
}

TEST_F(BinningTest, DeviceRefusalIsReturnedAndChangesNothing) {
  MakeBinning();
  ASSERT_EQ(cam->put_Roi(8, 8, 16, 16), S_OK);
  // The cast is needed because a bare nullptr would give the second pair another type, and the
  // braced list must hold a single type.
  for (auto [value, method] : {std::pair{"2x2", "Average"}, std::pair{(const char*)nullptr, "Average"}}) {
    impl->fail = E_FAIL;
    EXPECT_EQ(cam->put_Binning(value, method), E_FAIL);
    EXPECT_EQ(Now(), (State{0, 0, 1, 1}));
    // The right edge is 8 + 16 = 24. Had the region of 2x2 been loaded despite the refusal, this
    // would be 0.
    EXPECT_EQ(impl->roi_.right, 24);
  }
}

TEST_F(BinningTest, EachPairOfFactorsKeepsItsOwnRegion) {
  MakeBinning();
  ASSERT_EQ(cam->put_Roi(8, 8, 16, 16), S_OK);  // stored under 1x1
  ASSERT_EQ(cam->put_Binning("2x2", nullptr), S_OK);
  EXPECT_EQ(impl->roi_.right, 0);  // nothing stored for 2x2: whole image
  // The key ends in the two factors, 11 for 1x1 and 22 for 2x2.
  EXPECT_EQ(impl->config->Text("roi011"), "0");
  ASSERT_EQ(cam->put_Roi(4, 2, 8, 8), S_OK);  // stored under 2x2
  EXPECT_EQ(impl->config->Text("xOffset022"), "4");

  // put_Roi takes offset and size while the fields hold edges, so (4, 2, 8, 8) reads back as right
  // 4 + 8 = 12 and bottom 2 + 8 = 10.
  const struct {
    const char* value;
    RECT roi;
  } steps[] = {{"1x1", {8, 8, 24, 24}}, {"2x2", {4, 2, 12, 10}}, {"3x2", {0, 0, 0, 0}}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.value);
    ASSERT_EQ(cam->put_Binning(s.value, nullptr), S_OK);
    EXPECT_EQ(impl->roi_.left, s.roi.left);
    EXPECT_EQ(impl->roi_.top, s.roi.top);
    EXPECT_EQ(impl->roi_.right, s.roi.right);
    EXPECT_EQ(impl->roi_.bottom, s.roi.bottom);
  }
}

TEST_F(BinningTest, ClearedOrForeignStoredRegionsAreNotRestored) {
  MakeBinning();
  CameraConfig& c = *impl->config;
  const struct {
    int roiKey, x, y, w, h;
    bool restored;
  } cases[] = {
      {0, 8, 8, 16, 16, true},
      {-1, 8, 8, 16, 16, false},  // cleared
      {1, 8, 8, 16, 16, false},   // another resolution's region
      {0, -8, 8, 16, 16, false},  // negative offset
      {0, 8, 8, 6, 6, false},     // put_Roi refuses it
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.roiKey << " " << k.x << " " << k.w);
    // The first pass is already at 1x1, hence S_FALSE; later passes come back from 2x2.
    const HRESULT back = impl->binValueIndex_ ? S_OK : S_FALSE;
    ASSERT_EQ(cam->put_Binning("1x1", nullptr), back);
    // Written while 1x1 is in force, so that the change to 2x2 below is what reads these entries.
    c.WriteInt("roi022", k.roiKey);
    c.WriteInt("xOffset022", k.x);
    c.WriteInt("xWidth022", k.w);
    c.WriteInt("yOffset022", k.y);
    c.WriteInt("yHeight022", k.h);
    // An unusable stored region does not make the binning change fail; the region just stays at
    // zero, meaning the whole image.
    ASSERT_EQ(cam->put_Binning("2x2", nullptr), S_OK);
    EXPECT_EQ(impl->roi_.right != 0, k.restored);
  }
}

}  // namespace
