// A backend that supplies only the operations every backend must have answers the rest with
// the interface's defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "sdk/base/Cam.h"
#include "sdk/base/DeviceModel.h"

namespace {

// Stubs the operations that a backend has to supply with fixed answers, so that a backend can be
// built at all; whatever the tests then call beyond these stubs is answered by Cam itself. The
// inherited constructors let a test build it with no device model or with a pointer to one. Each
// behaviour test makes its own instances on the stack, so no state passes between them. The last
// test needs no backend: it reads the static table kCamSlots and checks names and supplier bits by
// position.
class BareCam : public Cam {
 public:
  using Cam::Cam;
  bool IsOpen() override { return false; }
  HRESULT DeviceReset() override { return S_OK; }
  HRESULT IspEn(int) override { return S_OK; }
  HRESULT ReadDefectList(std::vector<uint8_t>&) override { return S_OK; }
  RealRoi AdjustRoi(const RealRoi& roi) override { return roi; }
  HRESULT SetLEDState(unsigned short, unsigned short, unsigned short) override { return S_OK; }
  HRESULT ReadEEPROM(unsigned, void*, unsigned) override { return S_OK; }
  HRESULT WriteEEPROM(unsigned, const void*, unsigned) override { return S_OK; }
  HRESULT GetEEPROMLength() override { return 0; }
  HRESULT IspSetWB(const int*) override { return S_OK; }
  HRESULT IspSetBB(const short*) override { return S_OK; }
  HRESULT IspSetMatrix(const double*) override { return S_OK; }
  HRESULT IspSetAWBRect(unsigned short, unsigned short, unsigned short, unsigned short) override { return S_OK; }
  HRESULT IspSetAERect(unsigned short, unsigned short, unsigned short, unsigned short) override { return S_OK; }
  HRESULT IspSetABBRect(unsigned short, unsigned short, unsigned short, unsigned short) override { return S_OK; }
  HRESULT IspSetGamma(const unsigned short*, unsigned) override { return S_OK; }
  HRESULT Pause(int) override { return S_OK; }
  HRESULT Flush() override { return S_OK; }
  HRESULT SetRealtime(int) override { return S_OK; }
  HRESULT SetSequencerNumber(unsigned) override { return S_OK; }
  int GetHwEvent(unsigned) override { return 0; }
  HRESULT SetHwEvent(unsigned, int) override { return S_OK; }
  HRESULT SetTestPattern(int) override { return S_OK; }
};

// The braced list runs all the calls in order on one backend before the first result is compared.
// A failure therefore shows the wrong code but not which call gave it.
TEST(CamDefaults, UnsuppliedOperationsAreNotImplementedOrNeutral) {
  BareCam cam;
  uint32_t u = 0;
  uint8_t b = 0;
  short t = 0;
  // Exposure, gain, cooling, sequencer and flash: not implemented.
  for (HRESULT hr : {cam.SetExpoTime(1000), cam.SetExpoGain(100), cam.SetExpoBoth(1000, 100), cam.SetSpeed(1),
                     cam.SetTecEnable(1), cam.SetTecTarget(-100), cam.SetFan(1), cam.SetHeat(1),
                     cam.GetTemperature(&t), cam.GetSequencerMode(&b), cam.SetSequencerMode(1),
                     cam.SetSequencerExpoTime(0, 1), cam.SetSequencerGain(0, 100), cam.RwcFlash(0, 0, 0, nullptr),
                     cam.OpenCam(nullptr, nullptr), cam.WriteRoi(RealRoi{}), cam.GetPower(&u), cam.GetUptime(&u),
                     cam.SetNamedValue("x", nullptr, 0), cam.GetNamedValue("x", nullptr, 0), cam.SetBinning(1),
                     cam.UserSetSave(1), cam.SetFocusPos(1), cam.SetTimedTrigger(0, nullptr)})
    EXPECT_EQ(hr, E_NOTIMPL);
  // Neutral answers.
  EXPECT_EQ(cam.GetMaxFrameRate(), 0);
  // The default minimum of 1 lies above the default maximum of 0, so the untouched pair does not
  // form a usable range.
  EXPECT_EQ(cam.GetMinFrameRate(), 1);
  EXPECT_EQ(cam.GetRoiAlign(), 4);
  // The default passes the requested time through unchanged: 12345 in, 12345 out.
  EXPECT_EQ(cam.GetActualExposureTime(12345u), 12345u);
  EXPECT_EQ(cam.ConfigureLink(), S_OK);
  // Success here is 1, not S_OK, which is 0; the result must not be tested like an HRESULT.
  EXPECT_EQ(cam.PreStart(), 1);
  EXPECT_TRUE(cam.bEng(nullptr, true));
  EXPECT_FALSE(cam.InterruptGrab(true));
  EXPECT_EQ(cam.GetOverClockMax(), 0);
  EXPECT_EQ(cam.CheckFocusPos(), 0);
  EXPECT_EQ(cam.ST4PlusGuideState(), 0);
  EXPECT_EQ(cam.GetFrameExtra(), 0);
  EXPECT_EQ(cam.GetValue86(), 0);
  // These three answer -1 where GetValue86 answers 0, so the neutral value has to be looked up for
  // each operation.
  for (int v : {cam.GetValue81(), cam.GetValue82(), cam.GetValue83()}) EXPECT_EQ(v, -1);
  EXPECT_EQ(cam.GetIspInfo().count, 0);
  EXPECT_EQ(cam.GetPixelFormats().count, 0);
  EXPECT_EQ(cam.GetResPixelFormats(3).count, 0);
  EXPECT_EQ(cam.GetLanes().count, 0);
  EXPECT_EQ(cam.GetBinningValues().count, 0);
  EXPECT_EQ(cam.GetBinningMethods().count, 0);
}

TEST(CamDefaults, DataMembersStartAtTheirDefaults) {
  BareCam cam;
  EXPECT_EQ(cam.binning_, 1);
  EXPECT_EQ(cam.binX_, 1);
  EXPECT_EQ(cam.binY_, 1);
  EXPECT_EQ(cam.triggerMode_, 0);
  EXPECT_EQ(cam.triggerSource_, 5);
  // The status starts as a failure code, so a backend that was not opened yet cannot be taken for
  // one that opened well.
  EXPECT_EQ(cam.openStatus_, E_UNEXPECTED);
  EXPECT_TRUE(cam.regions_.empty() && cam.rows_.empty() && cam.columns_.empty());
  EXPECT_EQ(cam.ResolutionIndex(), 0);
}

// The feature word is worked out from the model's flag: the combined flags give bit 16 (0x10000),
// an empty flag gives 0. The third instance has no model, so GetFeatures has to cope with that and
// also answers 0.
TEST(CamDefaults, FeatureWordFollowsTheHardwareDefectFlag) {
  DeviceModel plain{};
  DeviceModel dpc{};
  dpc.flag = FLAG_BRENIX | FLAG_CMOS;
  EXPECT_EQ(BareCam(&plain).GetFeatures(), 0u);
  EXPECT_EQ(BareCam(&dpc).GetFeatures(), 0x10000u);
  EXPECT_EQ(BareCam().GetFeatures(), 0u);
}

TEST(CamDefaults, EventsReachTheStoredCallbackOnly) {
  BareCam cam;
  cam.bEvtCallback();  // nothing stored: only logs
  std::vector<unsigned> seen;
  // Starts at a non-null address, so the null check at the end can pass only if the callback ran
  // and stored its argument.
  const void* seenData = &seen;
  {
    BareCam other;
    other.SetEventCallback([&](unsigned e, const void* d, unsigned) {
      seen.push_back(e);
      seenData = d;
    });
    other.bEvtCallback();
  }  // destroying a backend never calls the callback
  EXPECT_EQ(seen, std::vector<unsigned>{kEventRoiWritten});
  EXPECT_EQ(seenData, nullptr);
}

TEST(CamSlots, SupplierMatrixNamesEachPositionOnce) {
  // insert reports false in second for a name already in the set, which is how a duplicate is
  // found.
  std::set<std::string> names;
  for (const auto& s : kCamSlots) EXPECT_TRUE(names.insert(s.name).second) << s.name;
  EXPECT_STREQ(kCamSlots[0].name, "~Cam");
  EXPECT_STREQ(kCamSlots[154].name, "UserSetSave");
  // suppliers is a bit mask, with one bit for each kind of backend joined by OR; 0 means that no
  // kind is marked as supplying the slot. pos indexes kCamSlots directly, so a row must name an
  // existing position.
  const struct {
    unsigned pos;
    const char* name;
    uint8_t suppliers;
  } rows[] = {
      {5, "OpenCam", kByGige | kByPci | kByGenTL},
      {40, "SetHighFullwell", 0},
      {64, "GetIspInfo", kByUsb | kByGige},
      {79, "GetRoiAlign", 0},
      {135, "GetActualExposureTime", kByPci | kByGenTL},
      {147, "GetValue86", kByGige},
  };
  for (const auto& r : rows) {
    EXPECT_STREQ(kCamSlots[r.pos].name, r.name);
    EXPECT_EQ(kCamSlots[r.pos].suppliers, r.suppliers) << r.name;
  }
}

}  // namespace
