// The network camera backend against the simulated camera: the operation-to-request table,
// the guards, capability bits, region alignment and the frame-rate arithmetic.
#include <arpa/inet.h>

#include "sdk/base/DeviceModel.h"
#include "tests/sdk/gige/GImplFixture.h"

using namespace gige;
using namespace gige::test;

namespace {

// `kind` is 'P' for the operations that write to the camera and 'G' for those that read from it.
// An empty `vals` checks only the kind and the code, which is how a request is listed when its
// payload is not pinned.
struct Req {
  char kind;
  uint32_t code;
  std::vector<int32_t> vals;  // the leading words that must match
};

// `want` is the complete request list in sending order, so an additional request fails the case
// just as a missing one does. `what` only labels failure messages.
struct OpCase {
  const char* what;
  std::function<HRESULT(GImpl&)> op;
  std::vector<Req> want;
};

// Compares the log with the expected list, first by count and then entry by entry. The count is an
// ASSERT because the loop below indexes `got` by the size of `want`. Since it sits in a helper, a
// mismatch leaves only this function and the calling test goes on to its next case. `seen` prints
// the codes in decimal, so 0x2029 from the table shows up as 8233.
void ExpectRequests(const char* what, const std::vector<sim::SimRequest>& got, const std::vector<Req>& want) {
  std::string seen;
  for (const auto& r : got) seen += " " + std::to_string(r.code);
  ASSERT_EQ(got.size(), want.size()) << what << ":" << seen;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << what << " #" << i;
    EXPECT_EQ(got[i].code, want[i].code) << what << " #" << i;
    // Only as many words as the case lists are compared; words past them may hold anything. A case
    // that cares about trailing zeros spells them out, as SetLEDState does with its fourth word.
    for (size_t j = 0; j < want[i].vals.size(); ++j) EXPECT_EQ(got[i].val[j], want[i].vals[j]) << what << " #" << i << "." << j;
  }
}

}  // namespace

// Runs every operation of the table on one backend, so state left by an earlier row is still there
// for the later ones. Keep that in mind when adding or reordering rows.
TEST_F(GImplTest, EachOperationSendsItsCode) {
  ASSERT_TRUE(Make(FullInfo()));
  const int wb[3] = {300, 256, 400};
  const short bb[3] = {1, 2, 3};
  // Several rows pass a value too wide for the parameter to pin the narrowing: 0x101 cut to 8 bits
  // gives 1, 0x10003 cut to 16 bits gives 3. SetHdrBK and SetOverClock each expect two requests,
  // and their order counts. The rows with `[&]` use `wb` and `bb`, which must outlive the loop.
  const OpCase cases[] = {
      {"DeviceReset", [](GImpl& c) { return c.DeviceReset(); }, {{'P', 3, {1}}}},
      {"IspEn narrows to 8 bits", [](GImpl& c) { return c.IspEn(0x101); }, {{'P', 61, {1}}}},
      {"SetExpoTime", [](GImpl& c) { return c.SetExpoTime(5000); }, {{'P', 11, {5000}}}},
      {"SetExpoGain", [](GImpl& c) { return c.SetExpoGain(321); }, {{'P', 12, {321}}}},
      {"SetExpoBoth", [](GImpl& c) { return c.SetExpoBoth(7000, 300); }, {{'P', 47, {7000, 300}}}},
      {"SetSpeed", [](GImpl& c) { return c.SetSpeed(2); }, {{'P', 15, {2}}}},
      {"StartAcquisition", [](GImpl& c) { return c.StartAcquisition(); }, {{'P', 0x10000002, {1}}}},
      {"SoftwareTrigger narrows to 16 bits", [](GImpl& c) { return c.SoftwareTrigger(0x10003); }, {{'P', 0x2029, {3}}}},
      {"SetLEDState", [](GImpl& c) { return c.SetLEDState(1, 2, 3); }, {{'P', 27, {1, 2, 3, 0}}}},
      {"SetHeat", [](GImpl& c) { return c.SetHeat(4); }, {{'P', 32, {4}}}},
      {"SetTecEnable", [](GImpl& c) { return c.SetTecEnable(1); }, {{'P', 0x101D, {1}}}},
      {"SetTecTarget", [](GImpl& c) { return c.SetTecTarget(-100); }, {{'P', 0x101E, {-100}}}},
      {"SetFan", [](GImpl& c) { return c.SetFan(0x10002); }, {{'P', 0x101C, {2}}}},
      {"SetConversionGain", [](GImpl& c) { return c.SetConversionGain(2); }, {{'P', 19, {2}}}},
      {"SetBlackLevel", [](GImpl& c) { return c.SetBlackLevel(40); }, {{'P', 18, {40}}}},
      {"IspSetWB", [&](GImpl& c) { return c.IspSetWB(wb); }, {{'P', 48, {300, 256, 400}}}},
      {"IspSetBB", [&](GImpl& c) { return c.IspSetBB(bb); }, {{'P', 49, {1, 2, 3}}}},
      {"IspSetAWBRect", [](GImpl& c) { return c.IspSetAWBRect(1, 2, 3, 4); }, {{'P', 44, {1, 2, 3, 4}}}},
      {"IspSetAERect", [](GImpl& c) { return c.IspSetAERect(5, 6, 7, 8); }, {{'P', 45, {5, 6, 7, 8}}}},
      {"IspSetABBRect", [](GImpl& c) { return c.IspSetABBRect(9, 10, 11, 12); }, {{'P', 46, {9, 10, 11, 12}}}},
      {"Pause", [](GImpl& c) { return c.Pause(1); }, {{'P', 8, {1}}}},
      {"Flush", [](GImpl& c) { return c.Flush(); }, {{'P', 42, {1}}}},
      {"SetRealtime", [](GImpl& c) { return c.SetRealtime(0x102); }, {{'P', 43, {2}}}},
      {"SetSharpen", [](GImpl& c) { return c.SetSharpen(0x10007); }, {{'P', 20, {7}}}},
      {"SetDenoise", [](GImpl& c) { return c.SetDenoise(3); }, {{'P', 21, {3}}}},
      {"SetAntiShutter", [](GImpl& c) { return c.SetAntiShutter(1); }, {{'P', 26, {1}}}},
      {"SetExposurePostDelay", [](GImpl& c) { return c.SetExposurePostDelay(10); }, {{'P', 0x2050, {10}}}},
      {"SetExposurePreDelay", [](GImpl& c) { return c.SetExposurePreDelay(11); }, {{'P', 0x2051, {11}}}},
      {"SetLinePostDelay", [](GImpl& c) { return c.SetLinePostDelay(12); }, {{'P', 0x2053, {12}}}},
      {"SetLinePreDelay", [](GImpl& c) { return c.SetLinePreDelay(13); }, {{'P', 0x2053, {13}}}},
      {"SetGlobalReset", [](GImpl& c) { return c.SetGlobalReset(1); }, {{'P', 23, {1}}}},
      {"SetSequencerMode", [](GImpl& c) { return c.SetSequencerMode(1); }, {{'P', 0x2054, {1}}}},
      {"SetSequencerNumber", [](GImpl& c) { return c.SetSequencerNumber(4); }, {{'P', 0x2055, {4}}}},
      {"SetSequencerExpoTime", [](GImpl& c) { return c.SetSequencerExpoTime(2, 900); }, {{'P', 0x2056, {2, 900}}}},
      {"SetSequencerGain", [](GImpl& c) { return c.SetSequencerGain(3, 150); }, {{'P', 0x2057, {3, 150}}}},
      {"SetHwEvent", [](GImpl& c) { return c.SetHwEvent(0x10005, 0x101); }, {{'P', 51, {5, 1}}}},
      {"SetTestPattern", [](GImpl& c) { return c.SetTestPattern(2); }, {{'P', 38, {2}}}},
      {"SetTecVoltageMax", [](GImpl& c) { return c.SetTecVoltageMax(60); }, {{'P', 0x101F, {60}}}},
      {"SetLightSource", [](GImpl& c) { return c.SetLightSource(50); }, {{'P', 33, {50}}}},
      {"SetHdrBK sends both", [](GImpl& c) { return c.SetHdrBK(5, 6); }, {{'P', 54, {5}}, {'P', 55, {6}}}},
      {"SetHdrThreshold", [](GImpl& c) { return c.SetHdrThreshold(9); }, {{'P', 56, {9}}}},
      {"SetHdrGain", [](GImpl& c) { return c.SetHdrGain(7, 8); }, {{'P', 74, {7, 8}}}},
      {"SetOverClock", [](GImpl& c) { return c.SetOverClock(4); }, {{'P', 63, {4}}, {'P', 0x1011, {}}}},
      {"SetBitRange", [](GImpl& c) { return c.SetBitRange(1); }, {{'P', 88, {1}}}},
      {"SetModeSeqTimestamp", [](GImpl& c) { return c.SetModeSeqTimestamp(1); }, {{'P', 89, {1}}}},
      {"ResetSensor", [](GImpl& c) { return c.ResetSensor(); }, {{'P', 64, {1}}}},
      {"ResetSeqTimestamp", [](GImpl& c) { return c.ResetSeqTimestamp(1); }, {{'P', 84, {1}}}},
      {"SetXY", [](GImpl& c) { return c.SetXY(10, 20); }, {{'P', 65, {10, 20}}}},
      {"ResetDefect", [](GImpl& c) { return c.ResetDefect(); }, {{'P', 66, {1}}}},
      {"SetLowPower", [](GImpl& c) { return c.SetLowPower(1); }, {{'P', 67, {1}}}},
      {"WriteFpga", [](GImpl& c) { return c.WriteReg(0x10012, 0x34); }, {{'P', 68, {0x12, 0x34}}}},
      {"SetDpcEnable doubles", [](GImpl& c) { return c.SetDpcEnable(1); }, {{'P', 66, {2}}}},
      {"SetReadoutMode", [](GImpl& c) { return c.SetReadoutMode(1); }, {{'P', 71, {1}}}},
      {"SetTailLight", [](GImpl& c) { return c.SetTailLight(0); }, {{'P', 72, {0}}}},
      {"SetCDS", [](GImpl& c) { return c.SetCDS(1); }, {{'P', 81, {1}}}},
      {"SetTriggerCancelMode", [](GImpl& c) { return c.SetTriggerCancelMode(1); }, {{'P', 85, {1}}}},
      {"SetMechanicalShutter", [](GImpl& c) { return c.SetMechanicalShutter(1); }, {{'P', 86, {1}}}},
      {"SetLane", [](GImpl& c) { return c.SetLane(0x102); }, {{'P', 90, {2}}}},
      {"SetVoltageBias", [](GImpl& c) { return c.SetVoltageBias(0x10011); }, {{'P', 91, {0x11}}}},
      {"SetFrameRate carries the line length", [](GImpl& c) { return c.SetFrameRate(25); }, {{'P', 0x1011, {25}}}},
      {"SetBandwidth", [](GImpl& c) { return c.SetBandwidth(0x150, 0); }, {{'P', 0x1010, {0x50}}}},
      {"SetLowNoise", [](GImpl& c) { return c.SetLowNoise(1); }, {{'P', 22, {}}}},
      {"heartbeat time-out", [](GImpl& c) { return c.SetNamedValue("heartbeattimeout", nullptr, 1); }, {{'P', 60, {1}}}},
      {"reload flash", [](GImpl& c) { return c.SetNamedValue("reloadflash", nullptr, 0); }, {{'P', 80, {0}}}},
      {"vendor block", [](GImpl& c) {
         // The last argument below is a length in bytes, 8 for two 32-bit words. The expected
         // request has four words, so the two that the caller did not supply must arrive as 0.
         const int32_t v[2] = {0x11, 0x22};
         return c.SetNamedValue("vendor", v, 8);
       }, {{'P', 70, {0x11, 0x22, 0, 0}}}},
      {"GetUptime", [](GImpl& c) { uint32_t v; return c.GetUptime(&v); }, {{'G', 87, {}}}},
      {"GetSequencerMode", [](GImpl& c) { uint8_t v; return c.GetSequencerMode(&v); }, {{'G', 0x2054, {}}}},
      {"ReadFpga", [](GImpl& c) { unsigned short v; return c.ReadReg(0x10012, &v); }, {{'G', 69, {0x12}}}},
      {"IoControl line write", [](GImpl& c) { return c.IoControl(1, 4, 1, nullptr); }, {{'P', 0x2059, {1, 1}}}},
      {"IoControl camera-wide write", [](GImpl& c) { return c.IoControl(3, 18, 9, nullptr); }, {{'P', 0x2060, {9}}}},
      {"IoControl line read", [](GImpl& c) { int v; return c.IoControl(2, 15, 0, &v); }, {{'G', 0x205F, {2}}}},
      {"IoControl camera-wide read", [](GImpl& c) { int v; return c.IoControl(2, 9, 0, &v); }, {{'G', 0x205C, {0}}}},
  };
  for (const OpCase& c : cases) {
    // Clearing before each operation leaves only its own requests in the log. The log is read
    // without waiting, so the requests must have been recorded by the time the operation returns.
    simcam().ClearLogs();
    // Accepts any success code, S_FALSE included, since failure HRESULTs are negative.
    EXPECT_GE(c.op(g()), 0) << c.what;
    ExpectRequests(c.what, simcam().RequestLog(), c.want);
  }
}

// The value sent with 0x2028 comes from the field `triggerMode_`, not from the argument of
// SetTriggerMode: argument 0 with the field at 2 sends 2, and argument 2 with the field at 1 sends
// 1. The fields are set directly so that the two differ.
TEST_F(GImplTest, TriggerModeResendsTheStoredSource) {
  ASSERT_TRUE(Make(FullInfo()));
  EXPECT_EQ(g().IoControl(0, 14, 3, nullptr), S_OK);  // trigger source of line 0
  g().triggerMode_ = 2;
  g().triggerMix_ = 1;
  simcam().ClearLogs();
  g().SetTriggerMode(0);
  // With the field at 2 the source 3, stored by the IoControl call above, is sent again as 0x205E
  // between the mode and 0x2075. The last request carries the 1 put in `triggerMix_`.
  ExpectRequests("external", simcam().RequestLog(), {{'P', 0x2028, {2}}, {'P', 0x205E, {3}}, {'P', 0x2075, {1}}});
  g().triggerMode_ = 1;
  simcam().ClearLogs();
  g().SetTriggerMode(2);
  // With the field at 1 the source request is left out, although a source is still stored. The
  // `triggerMix_` value is sent in both modes.
  ExpectRequests("software", simcam().RequestLog(), {{'P', 0x2028, {1}}, {'P', 0x2075, {1}}});
}

// Strips the camera record down until the listed operations have no support left, then expects
// E_NOTIMPL from each with nothing sent.
TEST_F(GImplTest, GuardsAnswerWithoutARequest) {
  GDeviceInfo info = FullInfo();
  // Keeps only parameters 11 and 12, the codes that SetExpoTime and SetExpoGain send. The erase is
  // needed because remove_if only moves the kept entries to the front and leaves the vector's size
  // unchanged.
  info.params.erase(std::remove_if(info.params.begin(), info.params.end(), [](const GParam& p) { return p.id != 11 && p.id != 12; }),
                    info.params.end());
  // Some operations depend on flag bits rather than on a listed parameter, so removing parameters
  // alone would not close every guard. The mask clears bits 10, 17, 26, 40 and 42 and leaves the
  // other bits of the full record set.
  info.flags &= ~((1ull << 17) | (1ull << 10) | (1ull << 40) | (1ull << 42) | (1ull << 26));
  info.flags2 = 0;
  ASSERT_TRUE(Make(info));
  const std::pair<const char*, std::function<HRESULT(GImpl&)>> cases[] = {
      {"SetHeat", [](GImpl& c) { return c.SetHeat(1); }},
      {"SetTecEnable", [](GImpl& c) { return c.SetTecEnable(1); }},
      {"SetFan", [](GImpl& c) { return c.SetFan(1); }},
      {"SetConversionGain", [](GImpl& c) { return c.SetConversionGain(1); }},
      {"SetBlackLevel", [](GImpl& c) { return c.SetBlackLevel(1); }},
      {"GetTemperature", [](GImpl& c) { short t; return c.GetTemperature(&t); }},
      {"SetLowNoise", [](GImpl& c) { return c.SetLowNoise(1); }},
      {"SetSharpen", [](GImpl& c) { return c.SetSharpen(1); }},
      {"SetLinePreDelay", [](GImpl& c) { return c.SetLinePreDelay(1); }},
      {"SetSequencerMode", [](GImpl& c) { return c.SetSequencerMode(1); }},
      {"SetHwEvent", [](GImpl& c) { return c.SetHwEvent(1, 1); }},
      {"SetLightSource", [](GImpl& c) { return c.SetLightSource(1); }},
      {"SetOverClock", [](GImpl& c) { return c.SetOverClock(1); }},
      {"ResetDefect", [](GImpl& c) { return c.ResetDefect(); }},
      {"SetXY", [](GImpl& c) { return c.SetXY(1, 1); }},
      {"WriteUart", [](GImpl& c) { const uint8_t b[1] = {0}; return c.WriteUart(b, 1); }},
      {"SetLEDState", [](GImpl& c) { return c.SetLEDState(0, 1, 0); }},
  };
  for (const auto& [what, op] : cases) EXPECT_EQ(op(g()), E_NOTIMPL) << what;
  // These two return a plain number and cannot report E_NOTIMPL, so lack of support shows as 0.
  EXPECT_EQ(g().GetOverClockMax(), 0);
  EXPECT_EQ(g().GetValue86(), 0);
  // One check at the end covers all calls above. Nothing clears the log in this test, so Make must
  // leave it empty too.
  EXPECT_TRUE(simcam().RequestLog().empty());
}

// First come arguments refused before anything is sent, then readings that depend on what the
// camera has reported or answers.
TEST_F(GImplTest, RangeChecksAndReadings) {
  ASSERT_TRUE(Make(FullInfo()));
  EXPECT_EQ(g().SetConversionGain(3), E_INVALIDARG);  // listed maximum is 2
  EXPECT_EQ(g().SetOverClock(0x105), E_INVALIDARG);   // (u8) 5 above the maximum 4
  EXPECT_EQ(g().IoControl(0, 2, 0, nullptr), E_INVALIDARG);  // a type the table lacks
  EXPECT_EQ(g().IspSetGamma(nullptr, 8), E_INVALIDARG);
  EXPECT_TRUE(simcam().RequestLog().empty());

  short t = 0;
  EXPECT_EQ(g().GetTemperature(&t), E_INVALIDARG);  // no notification yet
  // Notifications arrive asynchronously, so the test polls until the reading turns valid instead
  // of checking once.
  simcam().SendNotification(0x1023, 253);
  ASSERT_TRUE(WaitFor([&] { return g().GetTemperature(&t) == S_OK; }));
  EXPECT_EQ(t, 253);
  simcam().SendNotification(0x1023, -2731);
  // The value -2731 does not come back as a temperature: the call changes from S_OK to E_FAIL,
  // which differs from the E_INVALIDARG given before the first notification.
  ASSERT_TRUE(WaitFor([&] { return g().GetTemperature(&t) == E_FAIL; }));

  // Power, chamber and environment readings are notifications the camera sends by itself.
  uint32_t power = 0, chamber = 0, env = 0;
  EXPECT_EQ(g().GetPower(&power), E_INVALIDARG);
  simcam().SendNotification(34, 1200);
  simcam().SendNotification(0x1024, 0x00320104);
  simcam().SendNotification(0x1025, 0x00280096);
  // Waits only for the reading sent last. The power and chamber checks that follow do not wait, so
  // they rely on notifications being handled in the order they were sent.
  ASSERT_TRUE(WaitFor([&] { return g().GetEnvHT(&env) == S_OK; }));
  EXPECT_EQ(g().GetPower(&power), S_OK);
  EXPECT_EQ(g().GetChamberHT(&chamber), S_OK);
  EXPECT_EQ(power, 1200u);
  EXPECT_EQ(chamber, 0x00320104u);
  EXPECT_EQ(env, 0x00280096u);

  // The answer is read low byte first and cut to 16 bits: 0x34, 0x12 gives 0x1234, and the 0x99 in
  // the third byte must not reach the result.
  simcam().SetAnswer(69, {0x34, 0x12, 0x99, 0x00});
  unsigned short fpga = 0;
  EXPECT_EQ(g().ReadReg(1, &fpga), S_OK);
  EXPECT_EQ(fpga, 0x1234);

  // The result is the inverse of the camera's answer: 0 reads as 1, and 1 reads as 0.
  simcam().SetAnswer(51, {0, 0, 0, 0});
  EXPECT_EQ(g().GetHwEvent(0), 1);
  simcam().SetAnswer(51, {1, 0, 0, 0});
  EXPECT_EQ(g().GetHwEvent(0), 0);
  // Four 0xFF bytes are -1 as a signed 32-bit word.
  simcam().SetAnswer(0x101F, {0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(g().GetTecVoltage(), 0);  // negative readings count as 0
}

// A table of 1024 entries of 2 bytes is 2048 bytes, which makes two requests of 1024 bytes each.
// Every request starts with two header bytes, the chunk index and the chunk count.
TEST_F(GImplTest, GammaTableGoesInChunks) {
  ASSERT_TRUE(Make(FullInfo()));
  std::vector<unsigned short> table(1024);
  // Distinct values let a chunk that starts at the wrong entry show up. The largest, 1023 x 3 =
  // 3069, still fits 16 bits.
  for (size_t i = 0; i < table.size(); ++i) table[i] = uint16_t(i * 3);
  EXPECT_EQ(g().IspSetGamma(table.data(), 10), S_OK);
  ASSERT_TRUE(WaitFor([&] { return simcam().RequestLog().size() == 2; }));
  auto log = simcam().RequestLog();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(log[size_t(i)].code, 57u);
    // Chunk i of 2 with its 1024 bytes: the samples of entries 512 i onwards.
    ASSERT_GE(log[size_t(i)].body.size(), 2u + 1024u);
    EXPECT_EQ(log[size_t(i)].body[0], i);
    EXPECT_EQ(log[size_t(i)].body[1], 2);
    // Samples are sent low byte first after the two header bytes. Chunk 1 must start with entry
    // 512, which is 1536 or 0x0600, so its bytes 2 and 3 are 0x00 and 0x06.
    EXPECT_EQ(log[size_t(i)].body[2] | (log[size_t(i)].body[3] << 8), table[size_t(i) * 512]);
  }
}

// Each coefficient is multiplied by 1023 and cut towards zero: 2.5 gives 2557.5 and is sent as
// 2557, -0.5 gives -511.5 and is sent as -511, and 0.0009 gives 0.92 and is sent as 0. The value
// 40.0 would be 40920, beyond 16 bits, so it stops at 32767.
TEST_F(GImplTest, MatrixIsScaledAndTruncated) {
  ASSERT_TRUE(Make(FullInfo()));
  const double m[9] = {1.0, -0.5, 0.0009, 2.5, -1.0, 0.1, 40.0, -40.0, 0.0};
  EXPECT_EQ(g().IspSetMatrix(m), S_OK);
  auto log = simcam().RequestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, 50u);
  ASSERT_GE(log[0].body.size(), 18u);
  const int16_t want[9] = {1023, -511, 0, 2557, -1023, 102, 32767, -32768, 0};  // far values saturate
  // Joins two bytes, low one first, and casts to int16_t to get the sign back: 0x01, 0xFE is
  // 0xFE01, which is -511.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(int16_t(log[0].body[2 * i] | (log[0].body[2 * i + 1] << 8)), want[i]) << i;
}

TEST_F(GImplTest, CapabilityBits) {
  // `edit` changes one aspect of the default record, and `bit` is the mask that change must
  // produce. It can hold more than one bit: the io lines case sets bits 1, 28 and 29, the seq
  // timestamp case bits 23 and 30.
  struct Case {
    const char* what;
    std::function<void(GDeviceInfo&)> edit;
    uint64_t bit;
  };
  const Case cases[] = {
      {"io lines", [](GDeviceInfo& r) { r.ioctrol = 1, r.flags |= (1ull << 19) | (1ull << 20); }, 0x30000002},
      {"flags2 bit 1", [](GDeviceInfo& r) { r.flags2 = 0x2; }, 0x4},
      {"sharpen", [](GDeviceInfo& r) { r.params.push_back({20, 0, 1, 0}); }, 0x8},
      {"line delay code", [](GDeviceInfo& r) { r.params.push_back({0x2053, 0, 1, 0}); }, 0x200},
      {"hdr", [](GDeviceInfo& r) { r.params.push_back({56, 0, 1, 0}); }, 0x4000},
      {"hardware defect correction", [](GDeviceInfo& r) { r.flags2 = 0x40; }, 0x10000},
      {"flags2 bit 5", [](GDeviceInfo& r) { r.flags2 = 0x20; }, 0x40000},
      {"seq timestamp", [](GDeviceInfo& r) { r.params.push_back({89, 0, 1, 0}); }, 0x40800000},
      {"parameter 94", [](GDeviceInfo& r) { r.params.push_back({94, 0, 1, 0}); }, 0x100000000ull},
  };
  for (const Case& c : cases) {
    // Starts again from the default record in each round, so edits do not add up. That record must
    // yield no feature bits at all, which lets the comparison below be exact and catch unexpected
    // bits too.
    GDeviceInfo info = sim::SimGigeCamera::DefaultInfo();
    const uint64_t plain = 0;
    c.edit(info);
    // Takes down the previous round's camera in dependency order: backend first, then the channel,
    // then the rig. In the first round there is no backend to close yet.
    if (impl) impl->Close(), impl = nullptr;
    ch.reset();
    rig.reset();
    ASSERT_TRUE(Make(info, false)) << c.what;
    EXPECT_EQ(g().GetFeatures(), plain | c.bit) << c.what;
  }
}

// The record gets unequal factors so that each one shows in the results: the left edge goes down
// to a multiple of 4, the right edge up to a multiple of 8 and the bottom edge up to a multiple of
// 16.
TEST_F(GImplTest, RegionAlignment) {
  GDeviceInfo info = FullInfo();
  info.roifactor[0] = 4, info.roifactor[1] = 2, info.roifactor[2] = 8, info.roifactor[3] = 16;
  info.roimin[0] = 32, info.roimin[1] = 16;
  ASSERT_TRUE(Make(info));
  struct Case {
    // Both rectangles are given as corners x0, y0, x1, y1, not as position and size.
    RealRoi in, want;
  };
  const Case cases[] = {
      {{5, 3, 70, 67}, {4, 3, 72, 80}},          // factors of 2 change nothing
      {{0, 0, 0, 0}, {0, 0, 256, 128}},          // all zero: the whole resolution
      {{100, 10, 104, 20}, {100, 10, 132, 32}},  // too narrow, room on the right: grows right
      {{240, 120, 248, 128}, {216, 112, 248, 128}},  // no room on the right: grows left
  };
  // In the third case the width of 4 is below the minimum of 32, so x1 becomes 100 + 32 = 132,
  // while y1 is only rounded from 20 to 32. In the last case 240 + 32 = 272 would pass the width
  // of 256, so x0 becomes 248 - 32 = 216; likewise y0 becomes 128 - 16 = 112.
  for (const Case& c : cases) EXPECT_EQ(g().AdjustRoi(c.in), c.want) << c.in.x0 << "," << c.in.y0;
  // Alignment is pure calculation; the camera is not asked.
  EXPECT_TRUE(simcam().RequestLog().empty());

  // Without flag bit 3 the backend offers no region, and even a rectangle that is already aligned
  // comes back as all zeros.
  info.flags &= ~(1ull << 3);
  impl->Close();
  impl = nullptr;
  ch.reset();
  rig.reset();
  ASSERT_TRUE(Make(info, false));
  EXPECT_EQ(g().AdjustRoi(RealRoi{8, 8, 64, 64}), (RealRoi{0, 0, 0, 0}));
}

TEST_F(GImplTest, FrameRateArithmetic) {
  GDeviceInfo info = FullInfo();
  info.resolutions[0].maxfps = {30};
  ASSERT_TRUE(Make(info, false));
  // Line length: max(hmin, round(W x clock / ((vminmargin + H) x W x maxfps))).
  EXPECT_EQ(g().LineLength(), 24155u);
  // The quotient is 29.998 and is cut, not rounded, so the result stays one below the 30 listed in
  // the record.
  EXPECT_EQ(g().GetMaxFrameRate(), 29);  // 1e8 / (138 lines x 24156, the length made even)
  EXPECT_EQ(g().GetMinFrameRate(), 3);   // 1e8 / (500 x 100000) + 1
  g().bandwidth = 50;
  // Half the bandwidth doubles the line length, 24155 x 2 = 48310, which is already even. The
  // quotient 14.9996 is again cut.
  EXPECT_EQ(g().GetMaxFrameRate(), 14);  // 1e8 / (138 x 48310)
  g().bandwidth = 0;  // would divide by zero
  EXPECT_EQ(g().GetMaxFrameRate(), 0);
  g().bandwidth = 100;
  // Speed level 2 takes the second clock of the per-speed list.
  info.words7 = {50000000, 25000000, 10000000};
  info.resolutions[0].maxfps.clear();  // line length is hmin then
  impl->Close();
  impl = nullptr;
  ch.reset();
  rig.reset();
  ASSERT_TRUE(Make(info, false));
  g().frameRate = 2;
  EXPECT_EQ(g().SensorClock(), 25000000u);
  EXPECT_EQ(g().LineLength(), 500u);
  // 25000000 / 69000 is 362.3, cut to 362. The slower clock enters the rate directly, while the
  // line length stays at 500.
  EXPECT_EQ(g().GetMaxFrameRate(), int(25000000 / (138 * 500)));
  g().frameRate = 9;  // beyond the list: its last entry
  EXPECT_EQ(g().SensorClock(), 10000000u);
}

// A line-time list may hold one entry for all formats or one per format, and the lookup must not
// run past the shorter list.
TEST_F(GImplTest, MinimumRateOfADeepFormatWithOneLineTime) {
  GDeviceInfo info = FullInfo();
  info.flags |= 1ull << 13;  // RAW12 besides RAW8
  info.resolutions[0].hmin = {500};
  ASSERT_TRUE(Make(info, false));
  // A precondition of the test: unless the model reports more than 8 bits, the checks below would
  // not exercise the deep format.
  ASSERT_GT(g().Model()->maxbitdepth, 8);
  g().pixelFormat = 2;  // RAW12
  EXPECT_EQ(g().GetMinFrameRate(), 3);  // the one entry serves both depths
  info.resolutions[0].hmin = {500, 1000};
  impl->Close();
  impl = nullptr;
  ch.reset();
  rig.reset();
  ASSERT_TRUE(Make(info, false));
  g().pixelFormat = 2;
  // The longer line halves the quotient: 1e8 / (1000 x 100000) + 1 = 2, against 3 with a line of
  // 500.
  EXPECT_EQ(g().GetMinFrameRate(), 2);  // entry 1 for the deep format
  // RAW12 is format number 2 but stands at position 1 of this camera's formats, because RAW10 is
  // not offered. Indexing by the format number would run past the two entries.
  EXPECT_EQ(g().PerFormatValue({500, 1000}), 1000u);  // one per format: the format's position
  g().pixelFormat = 0;
  EXPECT_EQ(g().PerFormatValue({500, 1000}), 500u);
}

// Applying a resolution also starts the stream. The order of the closing requests is pinned, with
// the acquisition request last, after trigger and ISP are set.
TEST_F(GImplTest, CameraStartAndStop) {
  GDeviceInfo info = FullInfo();
  info.flags |= 1ull << 18;  // on-camera ISP
  ASSERT_TRUE(Make(info));
  EXPECT_EQ(impl->ApplyResolution(0, S_OK), S_OK);
  // After what the image settings apply for the resolution: trigger, ISP, not paused, acquire.
  auto log = simcam().RequestLog();
  // The number of requests sent for the image settings is left open, so only the last five are
  // kept. The size check has to come first, as `end() - 5` is invalid on a shorter log.
  ASSERT_GE(log.size(), 5u);
  log.erase(log.begin(), log.end() - 5);
  ExpectRequests("start", log,
                 {{'P', 0x2028, {0}}, {'P', 0x2075, {0}}, {'P', 61, {1}}, {'P', 8, {0}}, {'P', 0x10000002, {1}}});
  // Buffers handed back without a started receiver do not start one.
  EXPECT_EQ(g().cycle(nullptr, 0), S_OK);
  FrontBuffer fb{};
  FrontBuffer* one[1] = {&fb};
  // One buffer without a receiver gives S_FALSE rather than an error, while the empty call above
  // gives S_OK.
  EXPECT_EQ(g().cycle(one, 1), S_FALSE);
  EXPECT_FALSE(ch->hasEngine());
}

TEST_F(GImplTest, ShortListsAreCutToEight) {
  GDeviceInfo info = FullInfo();
  // Ten entries against room for eight: the first eight are kept in order, so the last value must
  // be 8, and 9 and 10 are dropped.
  info.bytes6 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  info.ispoffset = {};
  ASSERT_TRUE(Make(info, false));
  const ByteList lanes = g().GetLanes();
  EXPECT_EQ(lanes.count, 8);
  EXPECT_EQ(lanes.values[7], 8);
  EXPECT_EQ(g().GetPixelFormats().count, 0);  // no formats beyond the flags
  EXPECT_EQ(g().GetIspInfo().count, 0);
  EXPECT_EQ(g().GetFrameExtra(), 4);
}

// Formats are numbered here by position: 0 is RAW8, 1 is RAW10 and 2 is RAW12. Resolution 0 names
// 0 and 2, so its exclusion list holds just 1.
TEST_F(GImplTest, FormatsOfAResolution) {
  GDeviceInfo info = FullInfo();
  info.flags |= (1ull << 12) | (1ull << 13);  // RAW10 and RAW12 besides RAW8
  GResolution half = info.resolutions[0];
  half.width = 128, half.height = 64;
  half.formats = {};
  info.resolutions[0].formats = {0, 2};
  info.resolutions.push_back(half);
  ASSERT_TRUE(Make(info, false));
  // The camera object is told what it must not use: the camera's formats a resolution lacks.
  ByteList ex = g().GetResPixelFormats(0);
  ASSERT_EQ(ex.count, 1);
  EXPECT_EQ(ex.values[0], 1);
  // The second argument is the format and the third the resolution. Only the low byte of the
  // result is looked at, where 1 marks a format usable at that resolution.
  EXPECT_EQ(FindResolutionFormat(g(), 0, 0) & 0xFF, 1u);  // RAW8 may start at resolution 0
  EXPECT_NE(FindResolutionFormat(g(), 1, 0) & 0xFF, 1u);  // RAW10 may not
  EXPECT_EQ(g().GetResPixelFormats(1).count, 0);        // names none: limits nothing
  EXPECT_EQ(g().GetResPixelFormats(0x102).count, 0);    // out of range (index narrowed to 2)
}

// Uses no fixture because fix_camera is tested on the record alone, with no simulated camera
// running.
TEST(GImplRecord, ZeroLineTimeOfAPreciseRateCameraIsRefused) {
  GDeviceInfo r = FullInfo();
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Each case works on its own copy of the record, so nothing fix_camera changes in one can
  // influence the next.
  GDeviceInfo ok = r;
  EXPECT_TRUE(fix_camera(ok, from, 1));
  GDeviceInfo zero = r;
  zero.resolutions[0].hmin = {0};
  EXPECT_FALSE(fix_camera(zero, from, 1));
  // A zero inside a named entry is refused too, even though the resolution's own `hmin` is left as
  // it was.
  GDeviceInfo ln = r;
  ln.resolutions[0].names = {{"LN", {0}, {30}}};
  EXPECT_FALSE(fix_camera(ln, from, 1));
  GDeviceInfo plain = r;  // without precise frame rate the line times are not divisors
  // Clearing bit 38 turns precise frame rate off, and the same zero in `hmin` that was refused
  // above is now accepted.
  plain.flags &= ~(1ull << 38);
  plain.params.push_back({15, 0, 2, 0});
  plain.resolutions[0].hmin = {0};
  EXPECT_TRUE(fix_camera(plain, from, 1));
}

TEST_F(GImplTest, ReleasedBackendAnswersUnexpected) {
  ASSERT_TRUE(Make(FullInfo()));
  g().release();
  // The disconnect reaches the simulated camera with a delay, so the test waits for it before
  // calling the backend.
  ASSERT_TRUE(WaitFor([&] { return !simcam().connected(); }));
  EXPECT_EQ(g().SetExpoTime(100), E_UNEXPECTED);
  EXPECT_EQ(g().SetHeat(1), E_UNEXPECTED);
  // The released state is reported ahead of any complaint about the arguments, so even a null
  // buffer of length 0 gets E_UNEXPECTED here and in the next call.
  EXPECT_EQ(g().ReadEEPROM(0, nullptr, 0), E_UNEXPECTED);
  EXPECT_EQ(g().GetNamedValue("revision", nullptr, 0), E_UNEXPECTED);
  EXPECT_EQ(g().GetFrameExtra(), 0);
}

// Two network cameras of one model keep their settings apart: the store of each is named by
// the camera's serial number, and no store is shared under the model's name.
TEST_F(GImplTest, TwoCamerasOfOneModelKeepTwoStores) {
  // The process id keeps the model name distinct between test processes, so the store files of one
  // run are not mistaken for those of another.
  const std::string model = "SIM-STORE-" + std::to_string(getpid());
  for (const char* sn : {"GS250914A001", "GS250914A002"}) {
    // Adds the serial number to any failure message of this round, since both rounds run the same
    // lines.
    SCOPED_TRACE(sn);
    sim::SimGigeCamera::Options o;
    o.info.model = model;
    o.info.sn = sn;
    rig = std::make_unique<Rig>(nullptr, o);
    g_cfg.CfgIni = dir.string();  // after the rig, which resets the library configuration
    ch = rig->Find();
    ASSERT_TRUE(ch);
    impl = MakeImplG(ch, u"");
    ASSERT_NE(impl, nullptr);
    ICam* cam = impl;
    ASSERT_EQ(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr,
                         nullptr, nullptr, 0),
              S_OK);
    // Stop has to come before Close, or the file checked at the end would not be written. The rig
    // is then dropped so that the second camera is found on its own.
    cam->Stop(0);  // the store is written at stop
    cam->Close();
    impl = nullptr;
    ch.reset();
    rig.reset();
  }
  EXPECT_TRUE(std::filesystem::exists(dir / (model + "_GS250914A001.ini")));
  EXPECT_TRUE(std::filesystem::exists(dir / (model + "_GS250914A002.ini")));
  // Guards against a fallback store under the bare model name, which both cameras would share.
  EXPECT_FALSE(std::filesystem::exists(dir / (model + ".ini")));
}
