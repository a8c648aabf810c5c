// A stand-in camera object for tests of code that drives a camera through ICam and its side
// interfaces: every operation records which interface and position it was called at and
// returns the answer set for that position (E_NOTIMPL by default). QueryInterface, AddRef and
// Release behave as on the real camera object; the EEPROM operations work on an array, and
// get_Option and ReadPtr keep their arguments.
//
// The operation list mirrors sdk/include/ICam.h; the layout test calls every slot through a plain
// function-pointer table and checks the recorded position.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/api/CamGate.h"
#include "sdk/include/ICam.h"

namespace sim {

// First half of the key for recorded calls and set answers; the second half is the slot number.
// Interfaces derived from IUnknown start their own operations at 3, after its three slots, while
// ImplCallback and IAF start at 0.
enum class Iface { ICam, IStillImage, ISerialNumber, IInternal, IPreset, ImplCallback, IVersion, IST4, IUpdate, IAF };

// Most operations do nothing but call Hit, which records the call and looks up the answer a test
// has set; the override then narrows that answer to its return type. A few have a switch or a
// table (options, levels, chrome, devicePixelFormats, namedValues, readPtr) that takes precedence
// over the set answer once a test fills it. To make an operation succeed, set its answer or switch
// on its state before running the code under test.
class ProbeCam : public ICam,
                 public IStillImage,
                 public ISerialNumber,
                 public IInternal,
                 public IPreset,
                 public ImplCallback,
                 public IVersion,
                 public IST4,
                 public IUpdate,
                 public IAF {
 public:
  // One recorded call. The same pos occurs in several interfaces, so a check needs both fields.
  struct Call {
    Iface iface;
    unsigned pos;
  };

  // Open from construction to destruction, as the library's exports see handles.
  explicit ProbeCam(size_t eepromSize = 4096) : eeprom(eepromSize, 0xFF), gate_(CamGate::Open(this)) {}
  // Forget runs before the members are destroyed. The gate is shared and may outlive this object,
  // so it must be told that the camera is gone.
  virtual ~ProbeCam() { gate_->Forget(); }

  // Interfaces as the camera object lays them out.
  CamInterfaces Interfaces() {
    // Each cast moves the pointer to that base's own part of the object, so the entries differ in
    // address although they all belong to one camera. ImplCallback and IAF have no entry here.
    return {static_cast<ICam*>(this), static_cast<IStillImage*>(this), static_cast<ISerialNumber*>(this),
            static_cast<IInternal*>(this), static_cast<IPreset*>(this), static_cast<IVersion*>(this),
            static_cast<IST4*>(this), static_cast<IUpdate*>(this)};
  }

  // Answer of the operation at (interface, position); E_NOTIMPL when not set.
  void SetAnswer(Iface iface, unsigned pos, intptr_t value) { answers[{iface, pos}] = value; }

  // Grows in call order and is not cleared by this class; a test that looks at one phase clears it
  // or remembers its size. AddRef and Release leave no entry.
  std::vector<Call> calls;
  // Wide enough for a pointer, but the overrides cast it to HRESULT or int, and the void
  // operations drop it.
  std::map<std::pair<Iface, unsigned>, intptr_t> answers;
  // Starts as all 0xFF, and its size is the upper bound for read_EEPROM and write_EEPROM. The
  // other EEPROM operations in this class do not touch it.
  std::vector<uint8_t> eeprom;
  // EEPROM reads return at most this many bytes (simulates short reads); -1: no limit.
  long eepromReadLimit = -1;
  // Checked after the null test and before the range test, so a write that is also out of range
  // still returns this value. The array stays unchanged.
  HRESULT eepromWriteResult = S_OK;  // non-zero: writes fail with it
  // Set by get_Option alone; writes are found in optionWrites.
  unsigned lastOption = 0;
  // The answer of get_Option for options without a row, as long as optionsOnly is off.
  int optionValue = 0;
  // Name of the last ReadPtr call; a null name is kept as an empty string.
  std::string lastName;
  // Handed out by query_Model as it is. It is not owned, so the test must keep the model alive as
  // long as the code under test may use it.
  const DeviceModel* model = nullptr;
  // Set by Close and not reset here.
  bool closed = false;
  // Runs in every operation before it answers: a camera that throws, for the C interface.
  std::function<void()> onHit;
  // Made in the constructor from this object's address and told of its end in the destructor.
  std::shared_ptr<CamGate> gate_;

  // IUnknown (shared by every side interface through the compiler's this-adjusting thunks)
  HRESULT QueryInterface(const IID* iid, void** out) override {
    // Recorded directly and not through Hit, so onHit does not run and a set answer for position 0
    // has no effect. The entry says ICam whichever interface the call came through.
    calls.push_back({Iface::ICam, 0});
    return CamQueryInterface(Interfaces(), iid, out);
  }
  // A fixed count: the test owns the object, and no number of Release calls deletes it. Code under
  // test may take and drop references freely, but a leaked reference does not show here.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 2; }

  // Option table: an option with a row answers from it. Without a row the single value above
  // answers, or E_NOTIMPL once optionsOnly is set.
  struct Option {
    // Asking with a null value location tests whether the option exists; this answer is
    // independent of the read result below.
    HRESULT support = S_OK;  // answer to get_Option without a value location
    HRESULT read = S_OK;     // a negative read leaves the value untouched
    int value = 0;
    // A negative result refuses the write and keeps the value. Results of zero or above lead on to
    // the range check, and an accepted write then returns S_OK.
    HRESULT write = S_OK;
    // Both limits are allowed values, and the defaults admit every int.
    int min = INT32_MIN, max = INT32_MAX;  // writes outside give E_INVALIDARG
  };
  // A row made with the defaults is readable and writable and starts at 0. Adding a row also takes
  // that option away from optionValue.
  std::map<unsigned, Option> options;
  // Turns the table into the full list of options: those without a row then give E_NOTIMPL on read
  // and on write, which lets a test model a camera that lacks them.
  bool optionsOnly = false;
  // A write is entered once its option has a row or optionsOnly is set, and before it is judged,
  // so refused values appear too. Otherwise the set answer returns first and the write is found in
  // calls alone.
  std::vector<std::pair<unsigned, int>> optionWrites;  // every put_Option, in order
  // query_Value by name; other names give the answer set for its position.
  std::map<std::string, int> namedValues;
  // The device's native pixel formats for get_DevicePixelFormat (index -1: their number).
  bool hasDevicePixelFormats = false;
  // Served by get_DevicePixelFormat when hasDevicePixelFormats is set. The separate flag lets a
  // test tell an empty list, with a count of 0, from an operation that just gives its set answer.
  std::vector<unsigned> devicePixelFormats;
  // Set: ReadPtr answers with it (name, argument) after recording the call.
  std::function<HRESULT(const std::string& name, unsigned argument)> readPtr;
  // Set: reads with a value location ask it first (the value holds what the caller passed in);
  // E_NOTIMPL hands the read on to the table.
  std::function<HRESULT(unsigned option, int* value)> optionReader;
  // Set: the level range operations (both forms) keep their values here.
  bool levels = false;
  // Four entries for each limit, starting at the full 8-bit range of 0 to 255. Both forms of the
  // operations share these arrays, so a value put with one form is read back by the other.
  unsigned short levelLow[4] = {0, 0, 0, 0}, levelHigh[4] = {255, 255, 255, 255}, levelMode = 0;
  // The last histogram hook and colour-mode callback handed in.
  PHISTOGRAM_CALLBACK histogramHook = nullptr;
  // Kept with the hook so that a test can call it with the context its owner expects.
  void* histogramContext = nullptr;
  int histogramFlags = 0;
  // Replaced on each registration, also by null. The fake does not call it when the colour mode
  // changes; a test that needs the notification calls it with chromeContext.
  PCHROME_CALLBACK chromeCallback = nullptr;
  void* chromeContext = nullptr;
  // 0 or 1: the colour mode get_Chrome reads and put_Chrome sets; -1: both give the set answer.
  int chrome = -1;

  // Answers in a fixed order: the reader function, then the row in the table, then the single
  // value. The answer set for position 94 is not used, because the call to Hit serves the record
  // and onHit.
  HRESULT get_Option(unsigned option, int* value) override {
    Hit(Iface::ICam, 94);
    lastOption = option;
    // A null location skips the reader, so questions about support go straight to the table.
    if (value && optionReader) {
      const HRESULT hr = optionReader(option, value);
      // Any other result is final, failures included. After E_NOTIMPL the table may still
      // overwrite what the reader put into the value.
      if (hr != E_NOTIMPL) return hr;
    }
    auto it = options.find(option);
    if (it != options.end() || optionsOnly) {
      if (it == options.end()) return E_NOTIMPL;
      // With a row, a null location is a valid question. In the single-value case below it is an
      // error.
      if (!value) return it->second.support;
      if (it->second.read < 0) return it->second.read;
      *value = it->second.value;
      // Success codes other than S_OK pass through as well, with the value filled in.
      return it->second.read;
    }
    if (!value) return E_POINTER;
    *value = optionValue;
    return S_OK;
  }
  // The name is stored before Hit, so onHit can already look at it. The pointer argument is
  // neither kept nor handed to readPtr, so its target stays unwritten.
  HRESULT ReadPtr(const char* name, void*, unsigned argument) override {
    lastName = name ? name : "";
    const HRESULT hr = static_cast<HRESULT>(Hit(Iface::ICam, 190));
    // With a function in place its result wins over the answer set for position 190.
    return readPtr ? readPtr(lastName, argument) : hr;
  }
  HRESULT read_EEPROM(unsigned address, unsigned char* buffer, unsigned length) override;
  HRESULT write_EEPROM(unsigned address, const unsigned char* data, unsigned length) override;
  // The model pointer comes from the field; an answer set for position 171 has no effect.
  const DeviceModel* query_Model() override {
    Hit(Iface::ICam, 171);
    return model;
  }
  void Close() override {
    Hit(Iface::ICam, 160);
    // Comes after Hit, so closed stays false when onHit throws. The gate is left alone until the
    // destructor.
    closed = true;
  }

  // ICam
  HRESULT put_Size(unsigned, unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 3)); }
  // Here and in the other one-line getters the output pointers are ignored: even with S_OK as the
  // set answer the caller's variables keep their old content. Code that uses the output needs a
  // subclass that fills it in. The number must match the slot in the interface, since tests find
  // calls by it.
  HRESULT get_Size(int*, int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 4)); }
  HRESULT put_eSize(unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 5)); }
  HRESULT get_eSize(unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 6)); }
  HRESULT LevelRangeAuto() override { return static_cast<HRESULT>(Hit(Iface::ICam, 7)); }
  HRESULT GetHistogram(PHISTOGRAM_CALLBACK, void*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 8)); }
  HRESULT put_ExpoCallback(PEXPO_CALLBACK, void*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 9)); }
  HRESULT get_AutoExpoEnable(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 10)); }
  HRESULT put_AutoExpoEnable(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 11)); }
  HRESULT get_AutoExpoTarget(unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 12)); }
  HRESULT put_AutoExpoTarget(unsigned short) override { return static_cast<HRESULT>(Hit(Iface::ICam, 13)); }
  HRESULT AwbInit(PWHITEBALANCE_CALLBACK, void*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 14)); }
  HRESULT put_AuxRect(const RECT*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 15)); }
  HRESULT get_AuxRect(RECT*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 16)); }
  HRESULT put_AERectBlink(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 17)); }
  HRESULT get_AERectBlink(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 18)); }
  HRESULT put_VignetEnable(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 19)); }
  HRESULT get_VignetEnable(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 20)); }
  HRESULT put_VignetAmount(double) override { return static_cast<HRESULT>(Hit(Iface::ICam, 21)); }
  HRESULT get_VignetAmount(double*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 22)); }
  HRESULT put_VignetMidPoint(double) override { return static_cast<HRESULT>(Hit(Iface::ICam, 23)); }
  HRESULT get_VignetMidPoint(double*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 24)); }
  HRESULT put_WhiteBalanceGain(const int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 25)); }
  HRESULT get_WhiteBalanceGain(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 26)); }
  HRESULT put_Hue(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 27)); }
  HRESULT get_Hue(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 28)); }
  HRESULT put_Saturation(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 29)); }
  HRESULT get_Saturation(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 30)); }
  HRESULT put_Brightness(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 31)); }
  HRESULT get_Brightness(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 32)); }
  HRESULT get_ExpoTime(unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 33)); }
  HRESULT put_ExpoTime(unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 34)); }
  HRESULT get_ExpoAGain(unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 35)); }
  HRESULT put_ExpoAGain(unsigned short) override { return static_cast<HRESULT>(Hit(Iface::ICam, 36)); }
  // The set answer holds until levels is switched on; after that the result is S_OK. Both arrays
  // must then hold four entries, as there is no null check here, unlike in put_LevelRangeV2.
  HRESULT put_LevelRange(const unsigned short* low, const unsigned short* high) override {
    const HRESULT hr = static_cast<HRESULT>(Hit(Iface::ICam, 37));
    if (!levels) return hr;
    std::copy(low, low + 4, levelLow);
    std::copy(high, high + 4, levelHigh);
    return S_OK;
  }
  // Copies all four entries of both limits, whichever form stored them.
  HRESULT get_LevelRange(unsigned short* low, unsigned short* high) override {
    const HRESULT hr = static_cast<HRESULT>(Hit(Iface::ICam, 38));
    if (!levels) return hr;
    std::copy(levelLow, levelLow + 4, low);
    std::copy(levelHigh, levelHigh + 4, high);
    return S_OK;
  }
  HRESULT get_Contrast(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 39)); }
  HRESULT put_Contrast(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 40)); }
  HRESULT get_Gamma(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 41)); }
  HRESULT put_Gamma(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 42)); }
  // With chrome at -1 the set answer returns and mono is not looked at, so a null pointer is
  // refused in the active state alone.
  HRESULT get_Chrome(int* mono) override {
    const HRESULT hr = static_cast<HRESULT>(Hit(Iface::ICam, 43));
    if (chrome < 0) return hr;
    if (!mono) return E_POINTER;
    *mono = chrome;
    return S_OK;
  }
  HRESULT put_Chrome(int mono) override {
    const HRESULT hr = static_cast<HRESULT>(Hit(Iface::ICam, 44));
    if (chrome < 0) return hr;
    // Stored unchecked: a negative value would return both operations to their set answers.
    chrome = mono;
    return S_OK;
  }
  HRESULT get_VFlip(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 45)); }
  HRESULT put_VFlip(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 46)); }
  HRESULT get_HFlip(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 47)); }
  HRESULT put_HFlip(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 48)); }
  HRESULT put_Speed(unsigned short) override { return static_cast<HRESULT>(Hit(Iface::ICam, 49)); }
  HRESULT get_Speed(unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 50)); }
  // Operations that return a plain int share the default too, so without a set answer the caller
  // gets E_NOTIMPL, a negative number.
  int get_MaxSpeed() override { return static_cast<int>(Hit(Iface::ICam, 51)); }
  HRESULT put_HZ(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 52)); }
  HRESULT get_HZ(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 53)); }
  HRESULT put_Mode(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 54)); }
  HRESULT get_Mode(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 55)); }
  // The callback and its context are kept whatever the answer is, so a test can have the
  // registration fail and still see what was passed.
  HRESULT put_ChromeCallback(PCHROME_CALLBACK callback, void* ctx) override {
    chromeCallback = callback, chromeContext = ctx;
    return static_cast<HRESULT>(Hit(Iface::ICam, 56));
  }
  HRESULT get_ExpTimeRange(unsigned*, unsigned*, unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 57)); }
  HRESULT get_ExpoAGainRange(unsigned short*, unsigned short*, unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 58)); }
  // A loop over the resolutions needs this count set first; the default is negative and gives such
  // a loop no rounds.
  int get_ResolutionNumber() override { return static_cast<int>(Hit(Iface::ICam, 59)); }
  HRESULT get_Resolution(unsigned, int*, int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 60)); }
  HRESULT put_TempTint(int, int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 61)); }
  HRESULT get_TempTint(int*, int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 62)); }
  HRESULT put_VignetAmountInt(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 63)); }
  HRESULT get_VignetAmountInt(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 64)); }
  HRESULT put_VignetMidPointInt(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 65)); }
  HRESULT get_VignetMidPointInt(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 66)); }
  HRESULT AwbOnce(PTEMPTINT_CALLBACK, void*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 67)); }
  HRESULT put_AWBAuxRect(const RECT*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 68)); }
  HRESULT get_AWBAuxRect(RECT*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 69)); }
  HRESULT put_AEAuxRect(const RECT*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 70)); }
  HRESULT get_AEAuxRect(RECT*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 71)); }
  // No output pointer here: the set answer is everything the caller learns.
  HRESULT get_MonoMode() override { return static_cast<HRESULT>(Hit(Iface::ICam, 72)); }
  HRESULT put_MaxAutoExpoTimeAGain(unsigned, unsigned short) override { return static_cast<HRESULT>(Hit(Iface::ICam, 73)); }
  HRESULT get_RealExpoTime(unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 74)); }
  int get_MaxBitDepth() override { return static_cast<int>(Hit(Iface::ICam, 75)); }
  HRESULT get_HighBitDepth(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 76)); }
  HRESULT put_HighBitDepth(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 77)); }
  HRESULT get_Temperature(short*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 78)); }
  HRESULT put_Temperature(short) override { return static_cast<HRESULT>(Hit(Iface::ICam, 79)); }
  HRESULT put_Roi(unsigned, unsigned, unsigned, unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 80)); }
  HRESULT get_Roi(unsigned*, unsigned*, unsigned*, unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 81)); }
  HRESULT get_Fan(unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 82)); }
  HRESULT put_Fan(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 83)); }
  HRESULT get_TEC(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 84)); }
  HRESULT put_TEC(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 85)); }
  HRESULT get_ResolutionRatio(unsigned, int*, int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 86)); }
  HRESULT get_TECTarget(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 87)); }
  HRESULT put_TECTarget(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 88)); }
  int get_Field() override { return static_cast<int>(Hit(Iface::ICam, 89)); }
  HRESULT get_PixelSize(unsigned, float*, float*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 90)); }
  int get_FanMaxSpeed() override { return static_cast<int>(Hit(Iface::ICam, 91)); }
  HRESULT get_FrameRate(unsigned*, unsigned*, unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 92)); }
  // An option without a row gives the set answer, or E_NOTIMPL with optionsOnly. With a row, the
  // write result is judged first and the range second, and the value changes when both pass. A row
  // with min 0 and max 5 lists a write of 7 in optionWrites, returns E_INVALIDARG and keeps its
  // old value.
  HRESULT put_Option(unsigned option, int value) override {
    const HRESULT hr = static_cast<HRESULT>(Hit(Iface::ICam, 93));
    auto it = options.find(option);
    if (it == options.end() && !optionsOnly) return hr;
    // Before the checks below, so a test can see attempts that were refused.
    optionWrites.emplace_back(option, value);
    if (it == options.end()) return E_NOTIMPL;
    if (it->second.write < 0) return it->second.write;
    if (value < it->second.min || value > it->second.max) return E_INVALIDARG;
    it->second.value = value;
    return S_OK;
  }
  HRESULT put_Linear(const unsigned char*, const unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 95)); }
  HRESULT put_Curve(const unsigned char*, const unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 96)); }
  HRESULT put_ColorMatrix(const double*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 97)); }
  HRESULT put_InitWBGain(const unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 98)); }
  HRESULT put_BlackBalance(const unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 99)); }
  HRESULT get_BlackBalance(unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 100)); }
  HRESULT AbbOnce(PBLACKBALANCE_CALLBACK, void*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 101)); }
  HRESULT put_ABBAuxRect(const RECT*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 102)); }
  HRESULT get_ABBAuxRect(RECT*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 103)); }
  HRESULT get_PixelFormat(unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 104)); }
  HRESULT put_PixelFormat(unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 105)); }
  HRESULT FfcOnce() override { return static_cast<HRESULT>(Hit(Iface::ICam, 106)); }
  HRESULT get_FfcStatus(unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 107)); }
  HRESULT put_FfcStatus(unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 108)); }
  HRESULT IoControl(unsigned, unsigned, int, int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 109)); }
  HRESULT DfcOnce() override { return static_cast<HRESULT>(Hit(Iface::ICam, 110)); }
  HRESULT get_DfcStatus(unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 111)); }
  HRESULT put_DfcStatus(unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 112)); }
  HRESULT put_RealTime(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 113)); }
  HRESULT get_RealTime(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 114)); }
  HRESULT Flush() override { return static_cast<HRESULT>(Hit(Iface::ICam, 115)); }
  HRESULT put_Negative(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 116)); }
  HRESULT get_Negative(int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 117)); }
  HRESULT put_LEDState(unsigned short, unsigned short, unsigned short) override { return static_cast<HRESULT>(Hit(Iface::ICam, 118)); }
  // The numbers jump from 118 to 121 because 119 and 120 are the EEPROM operations, defined apart
  // from this list.
  HRESULT read_UART(unsigned char*, unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 121)); }
  HRESULT write_UART(const unsigned char*, unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 122)); }
  HRESULT DfcExport(const char16_t*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 123)); }
  HRESULT DfcImport(const char16_t*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 124)); }
  HRESULT FfcExport(const char16_t*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 125)); }
  HRESULT FfcImport(const char16_t*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 126)); }
  HRESULT read_Pipe(unsigned, void*, unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 127)); }
  HRESULT write_Pipe(unsigned, const void*, unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 128)); }
  HRESULT feed_Pipe(unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 129)); }
  HRESULT get_MaxAutoExpoTimeAGain(unsigned*, unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 130)); }
  HRESULT put_MinAutoExpoTimeAGain(unsigned, unsigned short) override { return static_cast<HRESULT>(Hit(Iface::ICam, 131)); }
  HRESULT get_MinAutoExpoTimeAGain(unsigned*, unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 132)); }
  HRESULT get_FocusMotor(FocusMotor*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 133)); }
  HRESULT get_FinalSize(int*, int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 134)); }
  // Each limit may be null, which leaves the stored one as it was: a call with just high set
  // changes levelHigh and the mode. The rectangle is not kept.
  HRESULT put_LevelRangeV2(unsigned short mode, const RECT*, const unsigned short* low, const unsigned short* high) override {
    const HRESULT hr = static_cast<HRESULT>(Hit(Iface::ICam, 135));
    if (!levels) return hr;
    // Stored without a check. put_LevelRange does not touch it, so the mode survives writes
    // through the older form.
    levelMode = mode;
    if (low) std::copy(low, low + 4, levelLow);
    if (high) std::copy(high, high + 4, levelHigh);
    return S_OK;
  }
  // Fills the outputs that are given and skips null ones. The rectangle is not written.
  HRESULT get_LevelRangeV2(unsigned short* mode, RECT*, unsigned short* low, unsigned short* high) override {
    const HRESULT hr = static_cast<HRESULT>(Hit(Iface::ICam, 136));
    if (!levels) return hr;
    if (mode) *mode = levelMode;
    if (low) std::copy(levelLow, levelLow + 4, low);
    if (high) std::copy(levelHigh, levelHigh + 4, high);
    return S_OK;
  }
  HRESULT get_RawFormat(unsigned*, unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 137)); }
  HRESULT Trigger(unsigned short) override { return static_cast<HRESULT>(Hit(Iface::ICam, 138)); }
  // Independent of the model field: setting model does not make this succeed, and the flags are
  // not written to the output.
  HRESULT get_ModelFlags(unsigned long long*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 139)); }
  HRESULT put_RoiN(const unsigned*, const unsigned*, const unsigned*, const unsigned*, unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 140)); }
  HRESULT put_AutoExpoRange(unsigned, unsigned, unsigned short, unsigned short) override { return static_cast<HRESULT>(Hit(Iface::ICam, 141)); }
  HRESULT get_AutoExpoRange(unsigned*, unsigned*, unsigned short*, unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 142)); }
  // Not taken from the eeprom array. A test whose code asks for the size sets the answer itself,
  // for example 4096 to match the default array.
  HRESULT get_EEPROMSize() override { return static_cast<HRESULT>(Hit(Iface::ICam, 143)); }
  HRESULT put_SelfTrigger(const SelfTrigger*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 144)); }
  HRESULT get_SelfTrigger(SelfTrigger*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 145)); }
  HRESULT get_PixelFormatSupport(int, int*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 146)); }
  HRESULT put_XY(int, int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 147)); }
  HRESULT FpncOnce() override { return static_cast<HRESULT>(Hit(Iface::ICam, 148)); }
  HRESULT get_FpncStatus(unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 149)); }
  HRESULT put_FpncStatus(unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 150)); }
  HRESULT FpncExport(const char16_t*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 151)); }
  HRESULT FpncImport(const char16_t*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 152)); }
  int get_BinningNumber() override { return static_cast<int>(Hit(Iface::ICam, 153)); }
  // The string pointer is not written, so with a success answer the caller still holds what it had
  // before.
  HRESULT get_BinningValue(unsigned, const char**) override { return static_cast<HRESULT>(Hit(Iface::ICam, 154)); }
  HRESULT get_BinningMethod(unsigned, const char**) override { return static_cast<HRESULT>(Hit(Iface::ICam, 155)); }
  HRESULT get_Binning(const char**, const char**) override { return static_cast<HRESULT>(Hit(Iface::ICam, 156)); }
  HRESULT put_Binning(const char*, const char*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 157)); }
  // None of the callbacks is kept and no frame or event follows. A test that needs them uses a
  // subclass that stores the arguments and records through Hit.
  HRESULT Start(PDATA_CALLBACK_V1, PDATA_CALLBACK_V2, PDATA_CALLBACK_V3, PDATA_CALLBACK_V4, PBUFFER_PROVIDER, void*, PEVENT_CALLBACK, PEVENT_CALLBACK_EX, void*, HWND, unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 158)); }
  // Nothing to return, so a set answer is lost; the entry in calls is what a test can check.
  void Stop(int) override { Hit(Iface::ICam, 159); }
  // 160 is missing between Stop and this one because Close, defined further up, holds it.
  HRESULT Snap(unsigned, unsigned, int, unsigned long long) override { return static_cast<HRESULT>(Hit(Iface::ICam, 161)); }
  HRESULT Pause(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 162)); }
  HRESULT put_RoiMode(int, unsigned, unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 163)); }
  HRESULT get_RoiMode(int*, unsigned*, unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 164)); }
  void put_RawFrameCallback(PRAWFRAME_CALLBACK, void*) override { Hit(Iface::ICam, 165); }
  HRESULT GetHistogramV2(PHISTOGRAM_CALLBACKV2, void*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 166)); }
  void put_Demosaic(PDEMOSAIC_CALLBACK, void*) override { Hit(Iface::ICam, 167); }
  // Nothing is transferred: neither the data buffer nor the returned length is written.
  HRESULT VenReq(unsigned char, unsigned char, unsigned char, unsigned short, unsigned short, void*, unsigned, unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 168)); }
  HRESULT get_FrameStats(unsigned*, unsigned*, unsigned*, unsigned*, unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 169)); }
  HRESULT export_Cfg(const char*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 170)); }
  HRESULT rwc_Flash(unsigned, unsigned, unsigned, void*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 172)); }
  HRESULT ResetDefect() override { return static_cast<HRESULT>(Hit(Iface::ICam, 173)); }
  HRESULT AAF(unsigned, int, void*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 174)); }
  // Index -1 asks for the number of formats, other valid indexes for one entry. With two formats,
  // -1 gives 2, 0 and 1 give the entries, and 2 or -2 gives E_INVALIDARG. Null is refused first,
  // whatever the index.
  HRESULT get_DevicePixelFormat(int index, unsigned* value) override {
    const HRESULT hr = static_cast<HRESULT>(Hit(Iface::ICam, 175));
    if (!hasDevicePixelFormats) return hr;
    if (!value) return E_POINTER;
    if (index == -1) *value = unsigned(devicePixelFormats.size());
    else if (index >= 0 && size_t(index) < devicePixelFormats.size()) *value = devicePixelFormats[size_t(index)];
    else return E_INVALIDARG;
    return S_OK;
  }
  // Separate from read_EEPROM: this one and WrEEPROM give their set answers and do not use the
  // array, its limits or its forced results.
  HRESULT RdEEPROM(unsigned, unsigned char*, unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 176)); }
  HRESULT WrEEPROM(unsigned, const unsigned char*, unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 177)); }
  HRESULT get_LensInfo(LensInfo*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 178)); }
  HRESULT get_AFState(AfState*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 179)); }
  HRESULT put_AFMode(unsigned, int, int, int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 180)); }
  HRESULT put_AFRoi(unsigned, unsigned, unsigned, unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 181)); }
  HRESULT put_AFAperture(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 182)); }
  HRESULT put_AFFMPos(int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 183)); }
  // Returns at once whatever timeout is passed, and writes neither the image nor the frame
  // information. The same holds for the two waiting operations after it.
  HRESULT WaitImage(unsigned, void*, int, int, FrameInfo*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 184)); }
  HRESULT WaitStillImage(unsigned, void*, int, int, FrameInfo*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 185)); }
  HRESULT TriggerSync(unsigned, void*, int, int, FrameInfo*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 186)); }
  HRESULT SetHwEvent(unsigned, int) override { return static_cast<HRESULT>(Hit(Iface::ICam, 187)); }
  HRESULT get_AFRoi(unsigned*, unsigned*, unsigned*, unsigned*) override { return static_cast<HRESULT>(Hit(Iface::ICam, 188)); }
  // The call is recorded whether or not the name is known. A named value wins over the answer set
  // for position 189, and a null name is looked up as an empty one.
  int query_Value(const char* name) override {
    const int answer = static_cast<int>(Hit(Iface::ICam, 189));
    auto it = namedValues.find(name ? name : "");
    return it == namedValues.end() ? answer : it->second;
  }
  // Follows 189 directly here, as ReadPtr with number 190 stands further up. The name and data are
  // not kept.
  HRESULT WritePtr(const char*, const void*, unsigned) override { return static_cast<HRESULT>(Hit(Iface::ICam, 191)); }
  void put_Process(PPROCESS_CALLBACK, void*) override { Hit(Iface::ICam, 192); }
  // IStillImage
  HRESULT put_StillSize(unsigned, unsigned) override { return static_cast<HRESULT>(Hit(Iface::IStillImage, 3)); }
  // The same number as get_Size of ICam. The interface in the key keeps the two apart, so an
  // answer set for one does not reach the other.
  HRESULT get_StillSize(int*, int*) override { return static_cast<HRESULT>(Hit(Iface::IStillImage, 4)); }
  HRESULT put_eStillSize(unsigned) override { return static_cast<HRESULT>(Hit(Iface::IStillImage, 5)); }
  HRESULT get_eStillSize(unsigned*) override { return static_cast<HRESULT>(Hit(Iface::IStillImage, 6)); }
  int get_StillResolutionNumber() override { return static_cast<int>(Hit(Iface::IStillImage, 7)); }
  HRESULT get_StillResolution(unsigned, int*, int*) override { return static_cast<HRESULT>(Hit(Iface::IStillImage, 8)); }
  // ISerialNumber
  HRESULT get_SerialNumber(char*) override { return static_cast<HRESULT>(Hit(Iface::ISerialNumber, 3)); }
  // The text buffer is not written. Callers that read it after a success answer find what they put
  // there themselves.
  HRESULT get_ModelName(char*) override { return static_cast<HRESULT>(Hit(Iface::ISerialNumber, 4)); }
  // IInternal
  int get_DefaultFrameRate() override { return static_cast<int>(Hit(Iface::IInternal, 3)); }
  int get_ResDefaultFrameRate(unsigned) override { return static_cast<int>(Hit(Iface::IInternal, 4)); }
  // Keeps the three arguments before recording, so they are available even if the answer is a
  // failure or onHit throws. A test can then feed a histogram by calling the hook with the kept
  // context.
  HRESULT put_HistogramHook(PHISTOGRAM_CALLBACK callback, void* ctx, int flags) override {
    histogramHook = callback, histogramContext = ctx, histogramFlags = flags;
    return static_cast<HRESULT>(Hit(Iface::IInternal, 5));
  }
  HRESULT put_ModeTime(int, unsigned) override { return static_cast<HRESULT>(Hit(Iface::IInternal, 6)); }
  HRESULT get_ModeTime(int, unsigned*) override { return static_cast<HRESULT>(Hit(Iface::IInternal, 7)); }
  HRESULT put_LutMax(int) override { return static_cast<HRESULT>(Hit(Iface::IInternal, 8)); }
  HRESULT get_LutMax(int*) override { return static_cast<HRESULT>(Hit(Iface::IInternal, 9)); }
  // IPreset
  int get_PresetCount() override { return static_cast<int>(Hit(Iface::IPreset, 3)); }
  HRESULT get_CurrentPreset(char16_t*) override { return static_cast<HRESULT>(Hit(Iface::IPreset, 4)); }
  HRESULT get_Preset(unsigned, PresetRecord*) override { return static_cast<HRESULT>(Hit(Iface::IPreset, 5)); }
  // The set answer stands in for the int result; no list of presets is kept, so adding one does
  // not change get_PresetCount.
  int AddPreset(const char16_t*) override { return static_cast<int>(Hit(Iface::IPreset, 6)); }
  HRESULT LoadPreset(int) override { return static_cast<HRESULT>(Hit(Iface::IPreset, 7)); }
  int UpdatePreset(unsigned) override { return static_cast<int>(Hit(Iface::IPreset, 8)); }
  HRESULT put_Presets(const PresetRecord*, unsigned) override { return static_cast<HRESULT>(Hit(Iface::IPreset, 9)); }
  // ImplCallback
  void OnExpoChanged() override { Hit(Iface::ImplCallback, 0); }
  // The notifications return nothing and their arguments are dropped. What a test learns is that
  // they came and in which order relative to other calls.
  void OnTempTint(int, int) override { Hit(Iface::ImplCallback, 1); }
  void OnWhiteBalance(const int*) override { Hit(Iface::ImplCallback, 2); }
  void OnChromeChanged() override { Hit(Iface::ImplCallback, 3); }
  void OnBlackBalance(const unsigned short*) override { Hit(Iface::ImplCallback, 4); }
  void OnFfcDone() override { Hit(Iface::ImplCallback, 5); }
  void OnDfcDone() override { Hit(Iface::ImplCallback, 6); }
  void OnFpncDone() override { Hit(Iface::ImplCallback, 7); }
  // IVersion
  HRESULT get_FwVersion(char*) override { return static_cast<HRESULT>(Hit(Iface::IVersion, 3)); }
  // Like the other text getters, it leaves the buffer as it was.
  HRESULT get_HwVersion(char*) override { return static_cast<HRESULT>(Hit(Iface::IVersion, 4)); }
  HRESULT get_ProductionDate(char*) override { return static_cast<HRESULT>(Hit(Iface::IVersion, 5)); }
  HRESULT get_FpgaVersion(char*) override { return static_cast<HRESULT>(Hit(Iface::IVersion, 6)); }
  HRESULT get_Revision(unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::IVersion, 7)); }
  // IST4
  HRESULT ST4PlusGuide(unsigned, unsigned) override { return static_cast<HRESULT>(Hit(Iface::IST4, 3)); }
  // The result itself is the state, so a test sets the state it wants as the answer; unset, the
  // caller sees a failure code.
  HRESULT ST4PlusGuideState() override { return static_cast<HRESULT>(Hit(Iface::IST4, 4)); }
  // IUpdate
  HRESULT WriteFlash(unsigned, const void*, unsigned, unsigned) override { return static_cast<HRESULT>(Hit(Iface::IUpdate, 3)); }
  // A single fixed answer: code that polls until the flash is ready would see the same state each
  // time, unless onHit changes the answer between calls.
  HRESULT FlashBusy(unsigned) override { return static_cast<HRESULT>(Hit(Iface::IUpdate, 4)); }
  HRESULT FpgaSelect(unsigned char) override { return static_cast<HRESULT>(Hit(Iface::IUpdate, 5)); }
  HRESULT DeviceReset() override { return static_cast<HRESULT>(Hit(Iface::IUpdate, 6)); }
  HRESULT Reboot() override { return static_cast<HRESULT>(Hit(Iface::IUpdate, 7)); }
  // Returns the set number as an int without filling the buffer. WriteFlash stores nothing that
  // could be read back here.
  int ReadFlash(unsigned, void*, unsigned, unsigned) override { return static_cast<int>(Hit(Iface::IUpdate, 8)); }
  HRESULT EraseFlash(unsigned, unsigned) override { return static_cast<HRESULT>(Hit(Iface::IUpdate, 9)); }
  HRESULT bFWWrite(unsigned, const void*) override { return static_cast<HRESULT>(Hit(Iface::IUpdate, 10)); }
  HRESULT bFWRead(unsigned, void*) override { return static_cast<HRESULT>(Hit(Iface::IUpdate, 11)); }
  // The progress callback is not called, whatever the answer.
  HRESULT ProgramFpga(unsigned, const void*, unsigned, PPROGRESS_CALLBACK, void*) override { return static_cast<HRESULT>(Hit(Iface::IUpdate, 12)); }
  // IAF
  HRESULT WriteReg(unsigned, unsigned short) override { return static_cast<HRESULT>(Hit(Iface::IAF, 0)); }
  // Registers have no store in this class, so a value passed to WriteReg is not read back and the
  // output stays unwritten.
  HRESULT ReadReg(unsigned, unsigned short*) override { return static_cast<HRESULT>(Hit(Iface::IAF, 1)); }
  // A third pair of EEPROM operations, with numbers of its own and no link to the eeprom array.
  HRESULT WriteEEPROM(unsigned, const void*, unsigned) override { return static_cast<HRESULT>(Hit(Iface::IAF, 2)); }
  HRESULT ReadEEPROM(unsigned, void*, unsigned) override { return static_cast<HRESULT>(Hit(Iface::IAF, 3)); }

 protected:  // subclasses that keep arguments record through it too
  // The one place where calls are recorded and answers found; only QueryInterface writes its entry
  // itself. An operation added to the interface needs an override that passes the right slot
  // number here.
  intptr_t Hit(Iface iface, unsigned pos) {
    // Recorded before onHit runs, so a call that throws is still in the list.
    calls.push_back({iface, pos});
    if (onHit) onHit();
    // Looked up after onHit, which may therefore set or change the answer for the very call in
    // progress. The answer stays in the map and serves later calls too.
    auto it = answers.find({iface, pos});
    return it == answers.end() ? E_NOTIMPL : it->second;
  }
};

}  // namespace sim
