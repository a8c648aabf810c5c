// A simulated camera backend on Cam, for tests of the camera object before (and besides)
// the USB transport.
//
//  * Frames: RAW8, 16-bit RAW10/12/14/16, packed RAW10/RAW12 and RGB888 with a trailing block, of
//    a Bayer or a mono sensor. Every sample follows SimSample(x, y, sequence), so a test can
//    check any pixel it receives.
//  * Grab results and timing are scripted: each GrabRaw takes the next step (result, delay)
//    or, with an empty script, delivers a frame after the frame period. Delays pass on the
//    injectable clock, so a FakeClock makes them instant.
//  * EEPROM and flash are byte arrays with the access rules of the USB devices.
//  * SimModelBuilder registers a model record for the simulation in the library's model
//    table, with a factory that builds what the test asks for.
//
// Extend this simulation for new needs rather than writing another one.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/Clock.h"
#include "platform/win/Event.h"
#include "sdk/base/Cam.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/include/ICam.h"

class CameraConfig;

namespace sim {

// Pixel-format codes the simulation renders.
constexpr uint8_t kSimRaw8 = 0;
constexpr uint8_t kSimRaw10 = 1;
constexpr uint8_t kSimRaw12 = 2;
constexpr uint8_t kSimRaw14 = 3;
constexpr uint8_t kSimRaw16 = 4;
constexpr uint8_t kSimRaw12Pack = 12;
constexpr uint8_t kSimRaw10Pack = 19;
constexpr uint8_t kSimRgb888 = 8;  // three 8-bit samples per pixel: SimSample of the mono sensor, +85 per channel

struct SimFrameFormat {
  uint32_t width = 64;
  uint32_t height = 48;
  uint8_t pixelFormat = kSimRaw8;
  bool mono = false;
  uint32_t trailer = 0;  // bytes the device appends; packed data puts them at a 16-byte boundary
};

// Significant bits of a format (0 for formats the simulation does not render).
unsigned SimBits(uint8_t pixelFormat);
bool SimPacked(uint8_t pixelFormat);
// Bytes of pixel data (packed: 5N/4 or 3N/2, truncated) and of the whole frame with trailer.
uint64_t SimPixelBytes(const SimFrameFormat& f);
uint64_t SimFrameBytes(const SimFrameFormat& f);
// The sample at (x, y) of frame seq. A Bayer sensor adds a quarter of the range per cell
// position (c = 2 * (y & 1) + (x & 1)), so the four colours of a cell differ.
inline uint16_t SimSample(uint32_t x, uint32_t y, uint32_t seq, unsigned bits, bool mono) {
  const uint32_t mask = (1u << bits) - 1;
  uint32_t v = x * 3 + y * 5 + seq * 7;
  if (!mono) v += (2 * (y & 1) + (x & 1)) * ((mask + 1) / 4);
  return uint16_t(v & mask);
}
// Byte i of the trailing block of frame seq.
uint8_t SimTrailerByte(uint32_t i, uint32_t seq);
// Renders frame seq into out (SimFrameBytes bytes; 16-bit samples little-endian).
void SimRender(const SimFrameFormat& f, uint32_t seq, uint8_t* out);

// One scripted grab: result 1 or more delivers a frame, 0 none, negative an error (-2 the
// device is gone, -3 the special result); the call first waits delayMs. A frame after lost
// frames skips their sequence numbers.
struct GrabStep {
  int result = 1;
  uint32_t delayMs = 0;
  uint32_t lost = 0;
};

class SimCam : public Cam {
 public:
  // Records a device-setting call and returns the injected failure once, else S_OK.
  HRESULT Record(std::string call);

  explicit SimCam(const DeviceModel* model = nullptr, const uint8_t* resolutionIndex = nullptr,
                  size_t eepromSize = 0x2000);

  // ---- frames ----
  void SetFormat(const SimFrameFormat& f);
  SimFrameFormat Format() const;
  void SetFramePeriodMs(uint32_t ms);
  void Script(std::vector<GrabStep> steps);
  // When set, a grab with an empty script delivers nothing: it returns 0 after waiting up
  // to 1 ms (real time) for the abort event, so a stream ends after exactly its script.
  void SetIdleAfterScript(bool on);
  // A scene whose brightness follows the exposure: when set, the samples of every unpacked
  // frame are this level (0..255, scaled to the format's bits) of the time and gain the
  // device held when the grab began.
  void SetScene(std::function<int(unsigned time, unsigned short gain)> level);
  void SetClock(win::Clock* clock);  // null: the default clock
  // One raw grab into buffer: waits as scripted (an abort event ends the wait with 0), then
  // renders the next frame. A buffer smaller than the frame gives -1.
  int GrabRaw(uint8_t* buffer, uint64_t capacity, FrameInfo* info, win::Event* abort = nullptr);
  uint32_t NextSequence() const;
  uint32_t GrabCalls() const;

  // ---- memories (public for tests to fill and inspect) ----
  std::vector<uint8_t> eeprom;
  std::vector<std::vector<uint8_t>> flashZones;  // zone n is action bits 24..31
  unsigned flashBusyPolls = 0;                   // busy answers after each write or erase

  // ---- what the camera object told the device ----
  bool open = true;
  unsigned expoTime = 0;
  unsigned short expoGain = 0;
  unsigned short speed = 0;
  int testPattern = 0;
  int paused = 0;
  unsigned resets = 0;
  std::vector<uint8_t> defects;  // what ReadDefectList hands out
  // Device-setting calls in order, as "Name(arg, ...)"; fail makes the next one return it.
  std::vector<std::string> calls;
  HRESULT fail = S_OK;
  uint64_t features = 0;                      // what GetFeatures reports
  std::function<unsigned(unsigned)> actualTime;  // GetActualExposureTime; none: the argument
  ByteList pixelFormats{};                    // GetPixelFormats
  unsigned roiWrites = 0;                     // WriteRoi calls
  HRESULT preStart = 1;                       // what the start step's PreStart answers
  // Binning lists as a device that describes its own binning offers them (empty: none).
  std::vector<std::string> binValues, binMethods;

  // Cam
  bool IsOpen() override { return open; }
  HRESULT DeviceReset() override;
  HRESULT IspEn(int) override { return S_OK; }
  HRESULT SetExpoTime(unsigned time) override;
  HRESULT SetExpoGain(unsigned short gain) override;
  HRESULT SetSpeed(unsigned short level) override;
  HRESULT ReadDefectList(std::vector<uint8_t>& list) override;
  RealRoi AdjustRoi(const RealRoi& roi) override;
  HRESULT WriteRoi(const RealRoi& real) override;
  HRESULT SetLEDState(unsigned short index, unsigned short state, unsigned short period) override;
  HRESULT ReadEEPROM(unsigned address, void* buffer, unsigned length) override;
  HRESULT WriteEEPROM(unsigned address, const void* data, unsigned length) override;
  HRESULT GetEEPROMLength() override { return HRESULT(eeprom.size()); }
  HRESULT RwcFlash(unsigned action, unsigned address, unsigned length, void* buffer) override;
  HRESULT IspSetWB(const int* gain) override;
  HRESULT IspSetBB(const short* level) override;
  HRESULT IspSetMatrix(const double* matrix) override;
  HRESULT IspSetAWBRect(unsigned short x, unsigned short w, unsigned short y, unsigned short h) override;
  HRESULT IspSetAERect(unsigned short x, unsigned short w, unsigned short y, unsigned short h) override;
  HRESULT IspSetABBRect(unsigned short x, unsigned short w, unsigned short y, unsigned short h) override;
  HRESULT IspSetGamma(const unsigned short* table, unsigned bitDepth) override;
  HRESULT Pause(int on) override;
  HRESULT Flush() override { return S_OK; }
  HRESULT PreStart() override { return preStart; }
  HRESULT SetRealtime(int on) override;
  HRESULT SetSequencerNumber(unsigned) override { return S_OK; }
  int GetHwEvent(unsigned) override { return 0; }
  HRESULT SetHwEvent(unsigned type, int on) override;
  HRESULT SetTestPattern(int pattern) override;
  uint64_t GetFeatures() override { return features; }
  unsigned GetActualExposureTime(unsigned requested) override;
  ByteList GetPixelFormats() override { return pixelFormats; }
  HRESULT SetExpoBoth(unsigned time, unsigned short gain) override;
  HRESULT SetSequencerExpoTime(unsigned index, unsigned time) override;
  HRESULT SetSequencerGain(unsigned index, unsigned short gain) override;
  HRESULT SetFan(int speed) override;
  HRESULT SetTecEnable(int on) override;
  // Recorded as "bWriteLevelRange(mode, low[3], high[3])" and, with a window, its
  // left, top, right and bottom after the mode.
  HRESULT bWriteLevelRange(int mode, void* window, const unsigned short* low, const unsigned short* high) override;
  HRESULT SetTecTarget(int target) override;
  HRESULT SetHeat(unsigned short level) override;
  HRESULT SetLightSource(unsigned short level) override;
  HRESULT SetBlackLevel(int level) override;
  HRESULT SetDenoise(int level) override;
  HRESULT SetSelfTrigger(const SelfTrigger* trigger) override;
  // Several regions: models with a region count take any list and answer its bounding box.
  HRESULT AdjustRoiN(RealRoi* real, const RealRoi* regions, unsigned count) override;
  HRESULT WriteRoiN(const RealRoi* regions, unsigned count, RealRoi* real) override;
  HRESULT SetXY(int x, int y) override;
  TextList GetBinningValues() override;
  TextList GetBinningMethods() override;
  HRESULT SetBinning(uint32_t binning) override;

  // ---- memory, pipes, serial channel, guide port and named values ----
  // Each records its call; reads answer from these fields.
  std::function<HRESULT(unsigned action, unsigned address, unsigned length)> flashHook;  // first say on RwcFlash
  std::vector<uint8_t> pipeData;       // what ReadPipe hands out
  std::vector<uint8_t> uartData;       // what ReadUart hands out
  int guideState = 0;                  // ST4PlusGuideState
  ByteList resPixelFormats{};          // GetResPixelFormats, for every resolution
  IspInfo ispInfo{};                   // GetIspInfo
  std::function<HRESULT(const char* name, void* out, unsigned argument)> namedValue;  // GetNamedValue; none: E_NOTIMPL
  HRESULT FeedPipe(unsigned pipe) override;
  HRESULT ReadPipe(unsigned pipe, void* buffer, unsigned size, void* waitHandle) override;
  HRESULT WritePipe(unsigned pipe, const void* data, unsigned size) override;
  HRESULT WriteUart(const unsigned char* data, unsigned length) override;
  HRESULT ReadUart(unsigned char* buffer, unsigned length) override;
  HRESULT ST4PlusGuide(unsigned direction, unsigned duration) override;
  int ST4PlusGuideState() override { return guideState; }
  HRESULT GetNamedValue(const char* name, void* out, unsigned argument) override;
  HRESULT SetNamedValue(const char* name, const void* data, unsigned length) override;
  HRESULT ReadReg(unsigned address, unsigned short* value) override;
  HRESULT WriteReg(unsigned address, unsigned short value) override;
  HRESULT ReadDefect(unsigned length, void* buffer) override;
  HRESULT WriteDefect(unsigned length, const void* data) override;
  ByteList GetResPixelFormats(unsigned) override { return resPixelFormats; }
  IspInfo GetIspInfo() override { return ispInfo; }
  HRESULT SetBlacklevelAutoadjust(int on) override;
  HRESULT SetAePercent(uint8_t percent) override;
  std::vector<uint8_t> gammaTable;  // the last ISP gamma table, as bytes
  // Option calls: recorded like the settings above.
  HRESULT SetTimedTrigger(unsigned index, const uint16_t times[9]) override;
  HRESULT SetTimedTriggerNum(unsigned count) override;
  HRESULT SetTecVoltageMax(unsigned voltage) override;
  HRESULT SetHdrBK(unsigned short k, unsigned short b) override;
  HRESULT SetHdrThreshold(unsigned short threshold) override;
  HRESULT SetMotorNumber(unsigned count) override;
  HRESULT SetMotorPos(unsigned motor, int position) override;
  HRESULT SetTailLight(int on) override;
  // GetTemperature answers temperatureResult, writing temperature when that is not negative.
  HRESULT GetTemperature(short* temperature) override;
  short temperature = 250;
  HRESULT temperatureResult = S_OK;
  // User sets: none unless a test gives a count; loads and saves are recorded.
  int GetUserSetNumber() override { return userSets; }
  HRESULT UserSetLoad(unsigned set) override;
  HRESULT UserSetSave(unsigned set) override;
  int userSets = 0;

 private:
  win::Clock& Clk() const { return clock_ ? *clock_ : win::DefaultClock(); }

  mutable std::mutex mu_;
  SimFrameFormat format_;
  uint32_t periodMs_ = 0;
  bool idleAfterScript_ = false;
  std::deque<GrabStep> script_;
  std::function<int(unsigned, unsigned short)> scene_;
  win::Clock* clock_ = nullptr;
  uint32_t seq_ = 0;
  uint32_t grabs_ = 0;
  unsigned busyLeft_ = 0;
};

// What the factory of a simulated model builds; it owns config from then on. Without a
// maker the factory frees the configuration and builds nothing.
using SimMaker = std::function<ICam*(const char16_t* path, CameraConfig* config, const DeviceModel* model)>;

// Registers a simulated model in ModelTable::Instance(). Names and tables live for the
// process, as the table expects; registering a class name again returns the first record
// (with the new maker).
class SimModelBuilder {
 public:
  explicit SimModelBuilder(std::string cls);
  SimModelBuilder& Name(const std::u16string& name);
  SimModelBuilder& Flags(uint64_t flags);
  SimModelBuilder& ProductId(uint16_t pid);
  SimModelBuilder& Resolution(uint32_t width, uint32_t height);
  SimModelBuilder& Bayer(uint8_t bayer);
  SimModelBuilder& Maker(SimMaker maker);
  const DeviceModel* Register();

 private:
  std::string cls_;
  std::u16string name_;
  uint64_t flags_ = FLAG_CMOS | FLAG_RAW8 | FLAG_RAW12 | FLAG_USB30;
  uint16_t pid_ = 0;
  std::vector<ResolutionEntry> res_;
  uint8_t bayer_ = BAYER_RGGB;
  SimMaker maker_;
};

// The factory stored in every simulated model's slot.
ICam* SimFactory(const char16_t* path, CameraConfig* config, const DeviceModel* model);

}  // namespace sim
