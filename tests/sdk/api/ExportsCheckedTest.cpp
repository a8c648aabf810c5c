// Exports with rules of their own: argument checks and conversions before the camera is
// reached, the null-handle exceptions, the handle-less services and the host functions.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sdk/api/ExportsForward.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/api/HostInfo.h"
#include "sdk/base/Log.h"
#include "sdk/usb/ModelTable.h"
#include "sdk/usb/UsbId.h"
#include "tests/sdk/api/LogTestUtil.h"
#include "tests/sim/ProbeCam.h"

// Some tests make allocations fail on purpose: the sanitizer hands such failures back to the
// code under test instead of ending the process, as the plain allocator does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using sim::Iface;

// Bytes of address space the process holds now.
uint64_t AddressSpaceBytes() {
  // The line gives the size in kilobytes after a seven-character label; stoull skips the blanks,
  // stops at the unit, and the result is scaled to bytes.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  // Without such a line the answer is 0, and a limit built on it is then just the headroom the
  // caller adds.
  return 0;
}

// A probe that also keeps the arguments the conversions act on.
class ArgProbe : public sim::ProbeCam {
 public:
  // The number given to Hit is the position a test names in SetAnswer, so the return value is
  // whatever the test arranged for this operation.
  HRESULT put_LEDState(unsigned short index, unsigned short state, unsigned short period) override {
    led = {index, state, period};
    return static_cast<HRESULT>(Hit(Iface::ICam, 118));
  }
  HRESULT rwc_Flash(unsigned action, unsigned, unsigned, void*) override {
    flashAction = action;
    return static_cast<HRESULT>(Hit(Iface::ICam, 172));
  }
  HRESULT Snap(unsigned resolution, unsigned count, int raw, unsigned long long) override {
    snap = {resolution, count, unsigned(raw)};
    return static_cast<HRESULT>(Hit(Iface::ICam, 161));
  }
  HRESULT Pause(int p) override {
    paused = p;
    return static_cast<HRESULT>(Hit(Iface::ICam, 162));
  }
  // Fills the record even when the arranged answer is a failure. A test can then tell whether an
  // export copies the record back regardless of the result.
  HRESULT WaitImage(unsigned, void*, int, int, FrameInfo* info) override {
    gotInfo = info != nullptr;
    if (info) std::memset(info, 0xAB, sizeof *info);
    return static_cast<HRESULT>(Hit(Iface::ICam, 184));
  }
  // Keeps only whether each argument was null, in the order data1, data2, data3, event, eventEx,
  // window. The fourth data callback and the buffer provider are not recorded.
  HRESULT Start(PDATA_CALLBACK_V1 d1, PDATA_CALLBACK_V2 d2, PDATA_CALLBACK_V3 d3, PDATA_CALLBACK_V4, PBUFFER_PROVIDER,
                void*, PEVENT_CALLBACK event, PEVENT_CALLBACK_EX eventEx, void*, HWND window, unsigned) override {
    start = {d1 != nullptr, d2 != nullptr, d3 != nullptr, event != nullptr, eventEx != nullptr, window != nullptr};
    return static_cast<HRESULT>(Hit(Iface::ICam, 158));
  }
  // Both stay empty until their operation is called, so an empty expectation also proves that the
  // call never arrived.
  std::vector<unsigned> led, snap;
  std::vector<bool> start;
  unsigned flashAction = 0;
  // -1 means Pause was not called, which a passed 0 could not express.
  int paused = -1;
  bool gotInfo = false;
};

// These callbacks are never run by the probe; only their being non-null matters, and their types
// pick the export they fit.
void Push1(const void*, const BITMAPINFOHEADER*, int, void*) {}
void Push2(const void*, const FrameInfoV2*, int, void*) {}
void Push3(const void*, const FrameInfo*, int, void*) {}
void EventEx(unsigned, const void*, unsigned, void*) {}

// Each case makes one call on a fresh probe and checks both the answer and what reached the
// camera. A refused call must leave the recorded arguments at their initial values.
TEST(ExportsChecked, ChecksAndConversionsBeforeTheCamera) {
  struct Case {
    const char* what;
    std::function<HRESULT(ICam*)> call;
    HRESULT result;  // with a camera whose operations answer 7
    std::vector<unsigned> led = {};
    std::vector<unsigned> snap = {};
    unsigned flashAction = 0;
    // 0 here means that Pause is not expected; the check below turns it into the probe's -1.
    int paused = 0;
  };
  // Examples of the conversions: a blinking LED (state 2) asked for period 100 arrives with 500,
  // while a steady one (state 1) keeps 100. Flash action 4 arrives as 0x02000004; an action that
  // already carries a top byte is refused by the public export but passed unchanged by the host
  // one.
  const Case cases[] = {
      {"auto exposure 3 refused", [](ICam* h) { return Nembra_put_AutoExpoEnable(h, 3); }, E_INVALIDARG},
      {"auto exposure -1 refused", [](ICam* h) { return Nembra_put_AutoExpoEnable(h, -1); }, E_INVALIDARG},
      {"auto exposure 2 reaches", [](ICam* h) { return Nembra_put_AutoExpoEnable(h, 2); }, 7},
      {"blink period floor", [](ICam* h) { return Nembra_put_LEDState(h, 0, 2, 100); }, 7, {0, 2, 500}},
      {"steady period kept", [](ICam* h) { return Nembra_put_LEDState(h, 0, 1, 100); }, 7, {0, 1, 100}},
      {"flash zone refused", [](ICam* h) { return Nembra_rwc_Flash(h, 0x01000004, 0, 0, nullptr); }, E_INVALIDARG},
      {"flash zone 2 added", [](ICam* h) { return Nembra_rwc_Flash(h, 4, 0, 0, nullptr); }, 7, {}, {}, 0x02000004},
      {"host flash word kept", [](ICam* h) { return DllRwcFlash(h, 0x01000004, 0, 0, nullptr); }, 7, {}, {}, 0x01000004},
      {"snap", [](ICam* h) { return Nembra_Snap(h, 2); }, 7, {}, {2, 1, 0}},
      {"snap n", [](ICam* h) { return Nembra_SnapN(h, 1, 5); }, 7, {}, {1, 5, 0}},
      {"snap raw", [](ICam* h) { return Nembra_SnapR(h, 1, 5); }, 7, {}, {1, 5, 1}},
      {"pause any non-zero is 1", [](ICam* h) { return Nembra_Pause(h, 42); }, 7, {}, {}, 0, 1},
      {"raw format needs an output", [](ICam* h) { return Nembra_get_RawFormat(h, nullptr, nullptr); }, E_INVALIDARG},
      {"self trigger needs a record", [](ICam* h) { return Nembra_put_SelfTrigger(h, nullptr); }, E_INVALIDARG},
      {"self trigger read needs a record", [](ICam* h) { return Nembra_get_SelfTrigger(h, nullptr); }, E_INVALIDARG},
      {"stop answers 0", [](ICam* h) { return Nembra_Stop(h); }, S_OK},
      {"demosaic hook answers 0", [](ICam* h) { return Nembra_put_Demosaic(h, nullptr, nullptr); }, S_OK},
      {"push start needs a callback", [](ICam* h) { return Nembra_StartPushMode(h, nullptr, nullptr); }, E_INVALIDARG},
      {"window start needs a message", [](ICam* h) { return Nembra_StartPullModeWithWndMsg(h, h, 0); }, E_INVALIDARG},
      {"ext start needs a callback",
       [](ICam* h) { return DllStartPullModeWithCallbackExt(h, nullptr, nullptr); }, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArgProbe p;
    // 7 differs from S_OK and E_INVALIDARG, so seeing it shows that the camera's own answer came
    // back through the export.
    for (unsigned pos : {11u, 118u, 172u, 161u, 162u, 137u, 144u, 145u, 158u}) p.SetAnswer(Iface::ICam, pos, 7);
    EXPECT_EQ(c.call(&p), c.result);
    EXPECT_EQ(p.led, c.led);
    EXPECT_EQ(p.snap, c.snap);
    EXPECT_EQ(p.flashAction, c.flashAction);
    EXPECT_EQ(p.paused, c.paused == 0 ? -1 : c.paused);
  }
}

// Checks which slot of the camera's single Start operation each start export fills, and that the
// other recorded slots stay null.
TEST(ExportsChecked, StartExportsFillTheirArguments) {
  struct Case {
    const char* what;
    std::function<HRESULT(ICam*)> call;
    std::vector<bool> start;  // data1, data2, data3, event, eventEx, window
  };
  // With a null callback the two plain pull exports still hand the camera a non-null event
  // function. The version in an export's name is not its slot: V3 takes a FrameInfoV2 callback and
  // fills data2 just as V2 does, while V4 fills data3.
  const Case cases[] = {
      {"pull with null callback", [](ICam* h) { return Nembra_StartPullModeWithCallback(h, nullptr, nullptr); },
       {false, false, false, true, false, false}},
      {"host pull", [](ICam* h) { return DllStartPullModeWithCallback(h, nullptr, nullptr); },
       {false, false, false, true, false, false}},
      {"host pull ext", [](ICam* h) { return DllStartPullModeWithCallbackExt(h, &EventEx, nullptr); },
       {false, false, false, false, true, false}},
      {"window", [](ICam* h) { return Nembra_StartPullModeWithWndMsg(h, h, 0x401); },
       {false, false, false, false, false, true}},
      {"push", [](ICam* h) { return Nembra_StartPushMode(h, &Push1, nullptr); }, {true, false, false, false, false, false}},
      {"push v2", [](ICam* h) { return Nembra_StartPushModeV2(h, &Push2, nullptr); },
       {false, true, false, false, false, false}},
      {"push v3", [](ICam* h) { return Nembra_StartPushModeV3(h, &Push2, nullptr, nullptr, nullptr); },
       {false, true, false, false, false, false}},
      {"push v4", [](ICam* h) { return Nembra_StartPushModeV4(h, &Push3, nullptr, nullptr, nullptr); },
       {false, false, true, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArgProbe p;
    p.SetAnswer(Iface::ICam, 158, S_OK);
    EXPECT_EQ(c.call(&p), S_OK);
    EXPECT_EQ(p.start, c.start);
    // The same call with a null handle must be refused; in the window case that null is passed as
    // the window too.
    EXPECT_EQ(c.call(nullptr), E_INVALIDARG);
  }
}

// The camera fills a full record, but each export owes its host only the leading bytes that its
// own record version has. Writing more would overrun a host's smaller record.
TEST(ExportsChecked, FrameRecordsHandBackTheirLeadingPartOnlyOnSuccess) {
  struct Case {
    const char* what;
    std::function<HRESULT(ICam*, void*)> call;
    size_t bytes;
  };
  const Case cases[] = {
      {"pull v2", [](ICam* h, void* r) { return Nembra_PullImageV2(h, nullptr, 24, r); }, 24},
      {"pull v3", [](ICam* h, void* r) { return Nembra_PullImageV3(h, nullptr, 0, 24, 0, r); }, 40},
      {"pull v4", [](ICam* h, void* r) { return DllPullImageV4(h, nullptr, 0, 24, 0, r); }, 104},
      {"wait v3", [](ICam* h, void* r) { return Nembra_WaitImageV3(h, 10, nullptr, 0, 24, 0, r); }, 40},
      {"wait v4", [](ICam* h, void* r) { return Nembra_WaitImageV4(h, 10, nullptr, 0, 24, 0, r); }, 104},
      {"pull width and height", [](ICam* h, void* r) {
         // The record is viewed as two ints, so width and height fill bytes 0 to 7 and the same
         // byte check serves this export.
         auto* wh = static_cast<int*>(r);
         return Nembra_PullImage(h, nullptr, 24, &wh[0], &wh[1]);
       }, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The probe writes its record for both answers, so on failure it is the export that must hold
    // the data back.
    for (HRESULT answer : {S_OK, E_UNEXPECTED}) {
      ArgProbe p;
      // Pull and wait exports alike end in the camera's WaitImage, so one position answers for all
      // the cases.
      p.SetAnswer(Iface::ICam, 184, answer);
      // Larger than the longest part handed back (104 bytes), which leaves at least 8 bytes to
      // reveal a write past the end.
      uint8_t record[112];
      std::memset(record, 0x11, sizeof record);
      EXPECT_EQ(c.call(&p, record), answer);
      // For pull v3 with S_OK, bytes 0 to 39 must be 0xAB and bytes 40 to 111 still 0x11; with
      // E_UNEXPECTED all 112 must be 0x11.
      for (size_t i = 0; i < sizeof record; ++i)
        ASSERT_EQ(record[i], answer == S_OK && i < c.bytes ? 0xAB : 0x11) << "byte " << i;
    }
  }
  // No record: the image is still pulled and nothing is written.
  ArgProbe p;
  p.SetAnswer(Iface::ICam, 184, S_OK);
  EXPECT_EQ(Nembra_PullImageV4(&p, nullptr, 0, 24, 0, nullptr), S_OK);
  EXPECT_FALSE(p.gotInfo);
  // This export, unlike the one above, requires a record.
  EXPECT_EQ(DllPullImageExt(&p, nullptr, 0, 24, 0, nullptr), E_INVALIDARG);
}

TEST(ExportsChecked, NullHandleExceptions) {
  EXPECT_EQ(Nembra_query_Model(nullptr), nullptr);
  Nembra_Close(nullptr);
  // Starts at a value other than 0 so that the 0 checked below proves the export wrote its output
  // without a camera.
  int mode = 5;
  EXPECT_EQ(Nembra_get_ProcessMode(nullptr, &mode), S_OK);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(Nembra_put_ProcessMode(nullptr, 3), S_OK);
  EXPECT_EQ(HandleST4PlusGuide(nullptr, 0, 100), E_INVALIDARG);
  // A camera without the side interface.
  struct NoSides : sim::ProbeCam {
    // Offers ICam alone and null for the seven other interfaces, so an export that asks for one of
    // those finds nothing.
    HRESULT QueryInterface(const IID* iid, void** out) override {
      CamInterfaces none{static_cast<ICam*>(this), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
      return CamQueryInterface(none, iid, out);
    }
  } bare;
  // A missing interface answers E_NOTIMPL, whereas the null handle above answers E_INVALIDARG;
  // hosts can tell the two apart.
  EXPECT_EQ(HandleST4PlusGuide(&bare, 0, 100), E_NOTIMPL);
  EXPECT_EQ(HandleST4PlusGuideState(&bare), E_NOTIMPL);
  EXPECT_EQ(Nembra_get_StillResolutionNumber(&bare), E_NOTIMPL);
  // The buffer is null as well, yet the missing interface is what gets reported.
  EXPECT_EQ(Nembra_get_SerialNumber(&bare, nullptr), E_NOTIMPL);
}

// The export takes a plain camera handle and has to find the update interface from it. The
// arranged answers let the write succeed and the flash report idle.
TEST(ExportsChecked, FlashBlockGoesThroughTheUpdateInterface) {
  sim::ProbeCam p;
  p.SetAnswer(Iface::IUpdate, 3, S_OK);  // WriteFlash
  p.SetAnswer(Iface::IUpdate, 4, 0);     // FlashBusy: idle
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(DllWriteFlashBlock(&p, 1, 2, data, 4, 0x100, 16), S_OK);
  // Looks at the last recorded call only, so it holds whether the write or the busy query came
  // last.
  EXPECT_EQ(p.calls.back().iface, Iface::IUpdate);
  EXPECT_EQ(DllWriteFlashBlock(&p, 1, 2, data, 17, 0x100, 16), E_INVALIDARG);  // longer than the block
  EXPECT_EQ(DllWriteFlashBlock(nullptr, 1, 2, data, 4, 0x100, 16), E_INVALIDARG);
}

// The two loss limits belong to the process, not to a camera, so they work with a null handle.
// Values from 0 to 10000 are accepted: 10001 and -1 are refused, 50 and 10000 are stored.
TEST(ExportsChecked, GigeLossLimitsWithoutHandle) {
  // The configuration is global, so it is reset here and again at the end to keep values from
  // leaking between tests.
  GlobalConfigResetForTest();
  int v = -1;
  EXPECT_EQ(Nembra_put_Option(nullptr, 0x1008, 10001), E_INVALIDARG);
  EXPECT_EQ(Nembra_put_Option(nullptr, 0x1008, -1), E_INVALIDARG);
  EXPECT_EQ(Nembra_put_Option(nullptr, 0x1008, 50), S_OK);
  EXPECT_EQ(Nembra_get_Option(nullptr, 0x1008, &v), S_OK);
  EXPECT_EQ(v, 50);
  // Still 0 after the other option was set to 50, which shows that the two limits are stored
  // separately.
  EXPECT_EQ(Nembra_get_Option(nullptr, 0x1007, &v), S_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(Nembra_put_Option(nullptr, 0x1007, 10000), S_OK);
  EXPECT_EQ(g_cfg.GvspLost.load(), 10000);
  // A known option with no place for its value answers E_POINTER; an option that needs a camera
  // answers E_INVALIDARG, as option 5 does below.
  EXPECT_EQ(Nembra_get_Option(nullptr, 0x1007, nullptr), E_POINTER);
  EXPECT_EQ(Nembra_put_Option(nullptr, 5, 1), E_INVALIDARG);
  EXPECT_EQ(Nembra_get_Option(nullptr, 5, &v), E_INVALIDARG);
  GlobalConfigResetForTest();
}

// Calls exports with null handles and searches the log for their lines. The results are ignored
// because only the text matters here.
TEST(ExportsChecked, CallLinesNameTheirTwinAndLogNullHandles) {
  logtest::TempDir dir;
  // Logging state is shared by the process, so it is cleared before the file is set and again once
  // the text has been read.
  LogResetForTest();
  const auto file = dir.path / "calls.log";
  ASSERT_EQ(Nembra_log_File(file.u16string().c_str()), S_OK);
  PrivateFlagOr(LogDebug);
  Nembra_put_Size(nullptr, 640, 480);
  // This export is logged under the name Nembra_AwbOnce, which is what the search below expects.
  Nembra_AwbOnePush(nullptr, nullptr, nullptr);
  Nembra_AAF(nullptr, 2, 9, nullptr);  // even actions write no line
  Nembra_AAF(nullptr, 3, 9, nullptr);
  const std::string text = logtest::ReadAll(file);
  LogResetForTest();
  // "(nil)" is how glibc prints a null pointer with %p, so this expected text depends on the C
  // library.
  EXPECT_NE(text.find("Nembra_put_Size: arg = ((nil), 640, 480)"), std::string::npos) << text;
  EXPECT_NE(text.find("Nembra_AwbOnce: arg = ("), std::string::npos) << text;
  EXPECT_EQ(text.find("Nembra_AAF: arg = ((nil), 2"), std::string::npos) << text;
  EXPECT_NE(text.find("Nembra_AAF: arg = ((nil), 3, 9)"), std::string::npos) << text;
}

TEST(HandleLessServices, PixelFormatNamesStopAtTheTable) {
  EXPECT_STREQ(Nembra_get_PixelFormatName(0), "RAW8");
  EXPECT_STREQ(Nembra_get_PixelFormatName(12), "RAW12PACK");
  // The last code with a name; 20, the first one tried below, must already give null.
  EXPECT_STREQ(Nembra_get_PixelFormatName(19), "RAW10PACK");
  // Codes outside the table have no name (the table is not read past its end).
  for (int code : {20, 21, 1000, -1}) EXPECT_EQ(Nembra_get_PixelFormatName(code), nullptr) << code;
}

TEST(HandleLessServices, ModelLookupAndIds) {
  // Taking the product id from the table itself keeps the test valid when the models change.
  const ModelRow& row = ModelTable::StaticRows()[0];
  // Compares addresses: the export must hand out the table's own entry, not an equal copy.
  EXPECT_EQ(Nembra_get_Model(kMakerUsbVendorId, row.pid[0]), ModelTable::Instance().FindByProductId(row.pid[0]));
  // Rules out the case where both lookups above agree only because both found nothing.
  EXPECT_NE(Nembra_get_Model(kMakerUsbVendorId, row.pid[0]), nullptr);
  EXPECT_EQ(Nembra_get_Model(0x04B4, 0x1234), nullptr);
  // A valid product id under a foreign vendor id must not match, so both halves of the pair count.
  EXPECT_EQ(Nembra_get_Model(0x1111, row.pid[0]), nullptr);
  EXPECT_EQ(Nembra_get_Model(kMakerUsbVendorId, 0), nullptr);
  EXPECT_EQ(Nembra_all_Model()[0], ModelTable::Instance().Pointers()[0]);

  uint16_t vid = 0, pid = 0;
  // The digits after vid_ and pid_ are hexadecimal: "3e7a" gives 0x3E7A. The next path shows that
  // upper case is accepted too.
  EXPECT_EQ(DllParseToPidVid(u"\\\\?\\usb#vid_3e7a&pid_12ab#1-2#{x}", &vid, &pid), 1);
  EXPECT_EQ(vid, 0x3E7A);
  EXPECT_EQ(pid, 0x12AB);
  EXPECT_EQ(DllParseToPidVid(u"\\\\?\\USB#VID_3E7A&PID_12AB", &vid, &pid), 1);
  // From here the outputs still hold the earlier ids, so only the return value tells success from
  // failure; a zero vendor id counts as failure.
  EXPECT_EQ(DllParseToPidVid(u"\\\\?\\usb#vid_0000&pid_12ab", &vid, &pid), 0);
  EXPECT_EQ(DllParseToPidVid(u"0-12ab", &vid, &pid), 0);
  EXPECT_EQ(DllParseToPidVid(nullptr, &vid, &pid), 0);

  uint32_t v = 0;
  // These two limits can be read without a camera. Other names, such as "name", need one and are
  // refused, while a null name or null data is reported as E_POINTER.
  EXPECT_EQ(DllReadPtr(nullptr, "maxdefectpixel", 0, &v), S_OK);
  EXPECT_EQ(v, 1048575u);
  EXPECT_EQ(DllReadPtr(nullptr, "maxdefectsize", 0, &v), S_OK);
  EXPECT_EQ(v, 0x400000u);
  EXPECT_EQ(DllReadPtr(nullptr, "name", 0, &v), E_INVALIDARG);
  EXPECT_EQ(DllReadPtr(nullptr, nullptr, 0, &v), E_POINTER);
  EXPECT_EQ(DllWritePtr(nullptr, "name", 1, "x"), E_INVALIDARG);
  EXPECT_EQ(DllWritePtr(nullptr, "name", 1, nullptr), E_POINTER);
  EXPECT_EQ(Nembra_Update(nullptr, u"x", nullptr, nullptr), E_POINTER);
  EXPECT_EQ(Nembra_Update(u"", u"x", nullptr, nullptr), E_INVALIDARG);
  // A null id is an invalid argument here, whereas Nembra_Update above reports it as E_POINTER.
  EXPECT_EQ(DllGigeReadId(nullptr, "ip", 49, &v), E_INVALIDARG);
  EXPECT_EQ(DllGigeWriteId(u"", "ip", 49, &v), E_INVALIDARG);
}

TEST(HandleLessServices, IdentityAndDefaults) {
  EXPECT_EQ(std::u16string(Nembra_Version()), u"31.20417.20261130");
  EXPECT_EQ(std::u16string(DllCamName()), u"Nembra");
  // Compares the pointers, so both exports must return the very same string.
  EXPECT_EQ(DllMmgrName(), DllCamName());
  EXPECT_EQ(std::u16string(DllCompany()), u"Velmora");
  EXPECT_EQ(DllAfStep(), 5);
  unsigned short gain = 0;
  // Either output may be null, and the other is still filled.
  EXPECT_EQ(DllGetDefAE(nullptr, &gain), S_OK);
  EXPECT_EQ(gain, 500);
  unsigned time = 0;
  EXPECT_EQ(DllGetDefAE(&time, nullptr), S_OK);
  EXPECT_EQ(time, 350000u);
  int g[3] = {};
  // Only the return value is checked; the gains written to the array are not.
  EXPECT_EQ(Nembra_TempTint2Gain(6503, 1000, g), 256);
  EXPECT_EQ(Nembra_FfcFile(nullptr, 1, 4, 4, 0, 8, "x"), E_INVALIDARG);
}

// A frame size no camera makes is refused from the size alone, in this very process: nothing of
// the tens of gigabytes its work would take is allocated (the sanitizer's allocator would end
// the process), and the one small frame handed in is never read.
TEST(HandleLessServices, FlatFieldFileRefusesAHugeFrameFromItsSize) {
  const uint8_t pixel[4] = {};
  const void* frames[1] = {pixel};
  const std::string path = testing::TempDir() + "/huge-ffc.bin";
  // 65536 x 65536 is 2^32 samples, a product that wraps to 0 in 32 bits. A size check done in that
  // width would let this frame through.
  EXPECT_EQ(Nembra_FfcFile(frames, 1, 65536, 65536, 0, 8, path.c_str()), E_OUTOFMEMORY);
  EXPECT_EQ(Nembra_FfcFile(frames, 1, 65536, 32768, 0, 16, path.c_str()), E_OUTOFMEMORY);
  // The refusal has to come before the output file is created.
  EXPECT_FALSE(std::ifstream(path).good());
}

// Each mono sample is repeated into three colour channels. The outputs are prefilled with 0xEE so
// that bytes the conversion leaves alone can be recognised.
TEST(HandleLessServices, MonoExpansion) {
  // Two 12-bit samples per row, two rows.
  const uint16_t in[4] = {0x0ABC, 0x0123, 0x0FFF, 0x0000};
  uint8_t out24[16];
  std::memset(out24, 0xEE, sizeof out24);
  // With 12 significant bits the shift is 4: 0x0ABC becomes 0xAB and 0x0123 becomes 0x12. The two
  // padding bytes of each row keep their 0xEE.
  DeBayerConvert(MAKEFOURCC('M', 'O', 'N', 'O'), 2, 2, in, out24, 12, 24);
  // Upper 8 significant bits, rows of 6 bytes padded to 8.
  const uint8_t want24[16] = {0xAB, 0xAB, 0xAB, 0x12, 0x12, 0x12, 0xEE, 0xEE,
                              0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(out24, want24, 16), 0);
  uint16_t out48[12];
  std::memset(out48, 0xEE, sizeof out48);
  // The YYYY code is treated as mono too. A row is 2 pixels x 3 channels x 2 bytes = 12 bytes, so
  // no padding follows.
  Nembra_deBayerV2(MAKEFOURCC('Y', 'Y', 'Y', 'Y'), 2, 2, in, out48, 12, 48);
  // Unshifted, rows of 12 bytes (already a multiple of 4).
  const uint16_t want48[12] = {0x0ABC, 0x0ABC, 0x0ABC, 0x0123, 0x0123, 0x0123, 0x0FFF, 0x0FFF, 0x0FFF, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out48, want48, sizeof want48), 0);
  uint8_t out32[8];
  std::memset(out32, 0xEE, sizeof out32);
  const uint8_t in8[2] = {7, 9};
  // The fourth byte of each pixel is written as 0, not skipped: it replaces the 0xEE.
  DeBayerConvert(MAKEFOURCC('M', 'O', 'N', 'O'), 2, 1, in8, out32, 8, 32);
  const uint8_t want32[8] = {7, 7, 7, 0, 9, 9, 9, 0};
  EXPECT_EQ(std::memcmp(out32, want32, 8), 0);
  // 16 bits and more, or an output depth without a form: nothing written.
  std::memset(out32, 0xEE, sizeof out32);
  DeBayerConvert(MAKEFOURCC('M', 'O', 'N', 'O'), 2, 1, in, out32, 16, 32);
  // A 48-bit row of two pixels would take 12 bytes and this output has 8, so the call must write
  // nothing at all.
  DeBayerConvert(MAKEFOURCC('M', 'O', 'N', 'O'), 2, 1, in8, out32, 8, 48);
  for (uint8_t b : out32) EXPECT_EQ(b, 0xEE);
}

// A flat-field file of 65536 x 65536 samples needs tens of gigabytes of working memory. In a
// child whose address space cannot grow that far, the export answers "out of memory" and the
// process lives on.
TEST(HandleLessServices, FfcFileThatCannotGetItsMemoryReportsIt) {
  // The limit is set in a child because it would otherwise hold for the rest of the test program.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Allows 1 GiB beyond what is already mapped. A fixed limit would not work under
    // AddressSanitizer, which reserves a huge address range at startup.
    const rlim_t limit = rlim_t(AddressSpaceBytes() + (uint64_t(1) << 30));
    const rlimit rl{limit, limit};
    // Code 10 separates a limit that could not be set from code 1, a wrong answer by the export.
    // _exit skips the exit handlers and buffered output inherited from the parent.
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(10);
    const uint8_t frame[4] = {1, 2, 3, 4};
    const void* frames[1] = {frame};
    const HRESULT hr = Nembra_FfcFile(frames, 1, 65536, 65536, 0, 8, "/nonexistent/ffc.bin");
    _exit(hr == E_OUTOFMEMORY ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
