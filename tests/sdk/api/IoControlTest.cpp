// I/O control of the camera object: the checks of the type table, the global lines, the
// persisted values and their restore at the next open.
#include <optional>
#include <string>

#include "tests/sdk/api/BaseImplFixture.h"
#include "tests/sim/SimIo.h"

namespace {

constexpr uint64_t kUart = 1ull << 29;
constexpr uint64_t kExpoActive = 1ull << 18;

class IoControlTest : public BaseImplTest {
 protected:
  SimImpl* MakeIo(unsigned lines = 4, uint64_t features = 0) {
    Make();
    model.ioctrol = lines;
    impl->features = features;
    impl->ioBackend_ = &io;
    return impl;
  }
  std::optional<std::string> Stored(const char* key) { return impl->BaseImpl::config_->Text(key); }
  sim::SimIo io;
};

TEST_F(IoControlTest, ChecksInOrderAndForwards) {
  struct Case {
    unsigned line, type;
    int value;
    bool out;
    uint64_t features;
    HRESULT result;
    unsigned deviceLine;  // the line the channel sees on success
  };
  const Case cases[] = {
      {0, 18, 0, false, 0, E_INVALIDARG, 0},         // BURSTCOUNTER below its minimum
      {1, 18, 1, false, 0, S_OK, 0},                 // global: line 0
      {0, 28, 101, false, 0, E_INVALIDARG, 0},       // duty ratio above 100
      {2, 26, -1, false, 0, S_OK, 2},                // no upper limit: 0xFFFFFFFF passes
      {0, 16, -1, false, 0, E_INVALIDARG, 0},        // negative is a huge unsigned value
      {4, 16, 1000, false, 0, S_OK, 4},              // line 4 beyond the count for the trigger delay
      {4, 15, 0, true, 0, S_OK, 4},
      {4, 14, 0, false, 0, E_INVALIDARG, 0},         // but not for the trigger source
      {5, 4, 1, false, 0, E_INVALIDARG, 0},          // line out of range
      {3, 4, 1, false, 0, S_OK, 3},
      {0, 36, 2000001, false, 0, E_INVALIDARG, 0},   // within 0..5000000 but above the maximum exposure
      {0, 36, 2000000, false, 0, S_OK, 0},
      {0, 38, 2000001, false, 0, E_INVALIDARG, 0},
      {0, 13, 0, false, 0, E_POINTER, 0},            // read code without output
      {0, 42, 1, false, 0, E_NOTIMPL, 0},            // serial channel without the feature
      {0, 41, 0, true, 0, E_NOTIMPL, 0},             // its read code too
      {0, 42, 1, false, kUart, S_OK, 0},
      {0, 48, 1, false, kUart, E_NOTIMPL, 0},        // exposure-active signals without the feature
      {3, 48, 1, false, kExpoActive, S_OK, 0},
      {3, 51, 0, true, kExpoActive, S_OK, 0},        // global read code
      {1, 100, -5, false, 0, S_OK, 1},               // outside the table: no range check
      {2, 67, 0, true, 0, S_OK, 2},                  // read-only code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " type " << c.type << " value " << c.value);
    MakeIo(4, c.features);
    io.calls.clear();
    int in = -7;
    EXPECT_EQ(cam->IoControl(c.line, c.type, c.value, c.out ? &in : nullptr), c.result);
    if (c.result == S_OK) {
      ASSERT_EQ(io.calls.size(), 1u);
      EXPECT_EQ(io.calls[0].line, c.deviceLine);
      EXPECT_EQ(io.calls[0].type, c.type);
      EXPECT_EQ(io.calls[0].read, c.out);
    } else {
      EXPECT_TRUE(io.calls.empty());
    }
    cam->Close();
    cam = nullptr;
  }
}

TEST_F(IoControlTest, NoLinesOrNoChannelIsNotImplementedBeforeAnyOtherCheck) {
  MakeIo(0);
  EXPECT_EQ(cam->IoControl(99, 13, 0, nullptr), E_NOTIMPL);
  EXPECT_EQ(cam->IoControl(0, 4, 1, nullptr), E_NOTIMPL);
  model.ioctrol = 4;
  impl->ioBackend_ = nullptr;
  EXPECT_EQ(cam->IoControl(0, 4, 1, nullptr), E_NOTIMPL);
}

TEST_F(IoControlTest, GlobalValueIsStoredAndReadOnLineZero) {
  MakeIo();
  EXPECT_EQ(cam->IoControl(2, 10, 1, nullptr), S_OK);
  EXPECT_EQ(Stored("Io0x10"), "1");
  EXPECT_FALSE(Stored("Io2x10"));
  int v = -1;
  EXPECT_EQ(cam->IoControl(3, 9, 0, &v), S_OK);
  EXPECT_EQ(v, 1);
}

TEST_F(IoControlTest, StoresOnlyPersistedValuesTheDeviceAccepted) {
  MakeIo();
  EXPECT_EQ(cam->IoControl(1, 32, 3, nullptr), S_OK);  // OUTPUTMODE, persisted per line
  EXPECT_EQ(Stored("Io1x32"), "3");
  EXPECT_EQ(cam->IoControl(1, 14, 2, nullptr), S_OK);  // TRIGGERSOURCE is not persisted
  EXPECT_FALSE(Stored("Io1x14"));
  io.fail = E_FAIL;
  EXPECT_EQ(cam->IoControl(1, 32, 4, nullptr), E_FAIL);
  EXPECT_EQ(Stored("Io1x32"), "3");
  EXPECT_EQ(cam->IoControl(1, 32, 9, nullptr), E_INVALIDARG);
  EXPECT_EQ(Stored("Io1x32"), "3");
}

TEST_F(IoControlTest, StoredTableIsSetAgainAtTheNextOpen) {
  MakeIo(2, kExpoActive);
  ASSERT_EQ(cam->IoControl(1, 6, 4, nullptr), S_OK);        // FORMAT line 1
  ASSERT_EQ(cam->IoControl(0, 16, 1500, nullptr), S_OK);    // TRIGGERDELAY line 0
  ASSERT_EQ(cam->IoControl(1, 22, 77, nullptr), S_OK);      // COUNTERVALUE, global
  ASSERT_EQ(cam->IoControl(0, 50, 300, nullptr), S_OK);     // EXPO_START_LINE
  ASSERT_EQ(cam->IoControl(0, 14, 3, nullptr), S_OK);       // trigger source: not through the table
  impl->BaseImpl::config_->WriteInt("Io0x14", 3);                     // as the trigger setter stores it
  ASSERT_EQ(impl->BaseImpl::config_->dump(cam), S_OK);
  cam->Close();
  cam = nullptr;

  io = sim::SimIo{};
  MakeIo(2, kExpoActive);
  impl->RestoreIo();
  EXPECT_EQ(io.quietSource, 3);
  EXPECT_EQ((io.values[{1, 6}]), 4);
  EXPECT_EQ((io.values[{0, 16}]), 1500);
  EXPECT_EQ((io.values[{0, 22}]), 77);
  EXPECT_EQ((io.values[{0, 50}]), 300);
  EXPECT_EQ((io.values[{0, 18}]), 1);  // unstored: the row minimum
  EXPECT_EQ((io.values[{1, 40}]), 0);
  // Global rows only on line 0; the trigger source and unpersisted rows never.
  for (const auto& c : io.calls) {
    EXPECT_FALSE(c.line == 1 && (c.type == 10 || c.type == 22 || c.type == 48)) << c.type;
    EXPECT_NE(c.type, 14u);
    EXPECT_NE(c.type, 26u);
  }
  EXPECT_EQ(io.calls.size(), 20u + 11u);  // line 0 every persisted row, line 1 the per-line ones
}

TEST_F(IoControlTest, RestoreFailureEndsOnlyThatLine) {
  MakeIo(2);
  io.fail = E_FAIL;
  impl->RestoreIo();
  ASSERT_FALSE(io.calls.empty());
  EXPECT_EQ(io.calls[0].line, 0u);
  EXPECT_EQ(io.calls[1].line, 1u);  // line 0 ended at its first failure
  EXPECT_EQ(io.calls.back().line, 1u);
}

TEST_F(IoControlTest, RestoreNeedsAStoreLinesAndAChannel) {
  MakeIo(0);
  impl->RestoreIo();
  EXPECT_TRUE(io.calls.empty());
  EXPECT_EQ(io.quietSource, -1);
}

}  // namespace
