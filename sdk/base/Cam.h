// Cam: the backend interface through which the camera object and its image settings drive one
// physical device. Every device kind (USB with its model classes, GigE, PCIe, GenTL) supplies
// one implementation and overrides only what its devices can do; everything else keeps the
// default body here: E_NOTIMPL, no operation, or a neutral value.
//
// The order of the operations follows the backend table (position comments); within the
// library it is plain C++, nothing calls it by position. kCamSlots records which backend
// kinds supply each position.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/win/WinTypes.h"

struct DeviceModel;
struct SelfTrigger;
struct FrontBuffer;   // a raw-frame slot of the camera object's front ring
struct StreamEngine;  // the camera object's stream state handed to stream backends

// A region in sensor pixels: left, top, right, bottom.
struct RealRoi {
  uint32_t x0;
  uint32_t y0;
  uint32_t x1;
  uint32_t y1;
  bool operator==(const RealRoi&) const = default;
};
static_assert(sizeof(RealRoi) == 16);

// List records returned by value: entries followed by a 16-bit count (0: nothing to list).
struct IspInfo {  // first pair: the ISP offset pair that shifts defect tables
  int16_t values[32];
  uint16_t count;
};
struct ByteList {  // pixel formats (all, or of one resolution) and lane values
  uint8_t values[8];
  uint16_t count;
};
struct TextList {  // binning values and methods; texts stay valid while the camera is open
  const char* items[64];
  uint16_t count;
};
static_assert(sizeof(IspInfo) == 66 && sizeof(ByteList) == 10 && sizeof(TextList) == 520);

// How a backend raises an event to the camera object: code, data, data length.
using CamEventCallback = std::function<void(unsigned event, const void* data, unsigned length)>;
// Stream backends hand finished front buffers to the camera object through this.
using CamFrameCallback = std::function<void(FrontBuffer* buffer)>;
// The camera object's front ring as stream backends use it: take an empty buffer (a given one,
// or any free one with null; null when none is free) and give one back, filled or not.
using FrontGetCallable = std::function<FrontBuffer*(FrontBuffer* wanted)>;
using FrontReleaseCallable = std::function<void(FrontBuffer* buffer, bool filled)>;

// Event raised after a backend wrote a region of interest.
constexpr unsigned kEventRoiWritten = 0x000B;

// Feature-word bit set by the default GetFeatures.
constexpr uint64_t kFeatureHardwareDpc = 1ull << 16;

class Cam {
 public:
  explicit Cam(const DeviceModel* model = nullptr, const uint8_t* resolutionIndex = nullptr)
      : resolutionIndex_(resolutionIndex), model_(model) {}
  Cam(const Cam&) = delete;
  Cam& operator=(const Cam&) = delete;

  virtual ~Cam();                                                                       // 0
  virtual HRESULT WriteRoiN(const RealRoi* regions, unsigned count, RealRoi* real);      // 1
  virtual HRESULT WriteRoi(const RealRoi& real);                                        // 2
  virtual uint64_t GetFeatures();                                                       // 3
  virtual bool IsOpen() = 0;                                                            // 4
  virtual HRESULT OpenCam(CamEventCallback event, CamFrameCallback frame);              // 5
  virtual HRESULT ConfigureLink();                                                      // 6
  virtual void release();                                                               // 7
  virtual bool bEng(StreamEngine* engine, bool start);                                  // 8
  virtual HRESULT cycle(FrontBuffer** buffers, unsigned count);                         // 9
  virtual bool InterruptGrab(bool enter);                                               // 10
  virtual HRESULT DeviceReset() = 0;                                                    // 11
  virtual HRESULT IspEn(int on) = 0;                                                    // 12
  virtual HRESULT SetExpoTime(unsigned time);                                           // 13
  virtual HRESULT SetExpoGain(unsigned short gain);                                     // 14
  virtual HRESULT SetExpoBoth(unsigned time, unsigned short gain);                      // 15
  virtual HRESULT SetSpeed(unsigned short speed);                                       // 16
  virtual HRESULT ReadDefect(unsigned length, void* buffer);                            // 17
  virtual HRESULT ReadDefectList(std::vector<uint8_t>& list) = 0;                       // 18
  virtual HRESULT PreStart();                                                           // 19
  virtual void SetBitDepth(int high);                                                   // 20
  virtual void SetPixelFormat(unsigned format);                                         // 21
  virtual void SetTriggerMode(uint8_t previous);                                        // 22
  virtual HRESULT SoftwareTrigger(unsigned count);                                      // 23
  virtual HRESULT AdjustRoiN(RealRoi* real, const RealRoi* regions, unsigned count);    // 24
  virtual RealRoi AdjustRoi(const RealRoi& roi) = 0;                                    // 25
  virtual HRESULT SetLEDState(unsigned short index, unsigned short state, unsigned short period) = 0;  // 26
  virtual HRESULT ReadEEPROM(unsigned address, void* buffer, unsigned length) = 0;      // 27
  virtual HRESULT WriteEEPROM(unsigned address, const void* data, unsigned length) = 0;  // 28
  virtual HRESULT GetEEPROMLength() = 0;                                                // 29
  virtual HRESULT RwcFlash(unsigned action, unsigned address, unsigned length, void* buffer);  // 30
  virtual HRESULT SetBinSkip();                                                         // 31
  virtual HRESULT SetHeat(unsigned short level);                                        // 32
  virtual HRESULT SetTecEnable(int on);                                                 // 33
  virtual HRESULT SetTecTarget(int target);                                             // 34
  virtual HRESULT SetFan(int speed);                                                    // 35
  virtual HRESULT SetConversionGain(int gain);                                          // 36
  virtual HRESULT SetBlackLevel(int level);                                             // 37
  virtual HRESULT GetTemperature(short* temperature);                                   // 38
  virtual HRESULT SetLowNoise(int on);                                                  // 39
  virtual HRESULT SetHighFullwell();                                                    // 40
  virtual HRESULT IspSetWB(const int gain[3]) = 0;                                      // 41
  virtual HRESULT IspSetBB(const short level[3]) = 0;                                   // 42
  virtual HRESULT IspSetMatrix(const double matrix[9]) = 0;                             // 43
  virtual HRESULT IspSetAWBRect(unsigned short left, unsigned short top, unsigned short right,
                                unsigned short bottom) = 0;                             // 44
  virtual HRESULT IspSetAERect(unsigned short left, unsigned short top, unsigned short right,
                               unsigned short bottom) = 0;                              // 45
  virtual HRESULT IspSetABBRect(unsigned short left, unsigned short top, unsigned short right,
                                unsigned short bottom) = 0;                             // 46
  virtual HRESULT IspSetGamma(const unsigned short* table, unsigned bitDepth) = 0;      // 47
  virtual HRESULT Pause(int on) = 0;                                                    // 48
  virtual HRESULT Flush() = 0;                                                          // 49
  virtual HRESULT SetRealtime(int mode) = 0;                                            // 50
  virtual int GetMaxFrameRate();                                                        // 51
  virtual int GetMinFrameRate();                                                        // 52
  virtual HRESULT SetFrameRate(unsigned rate);                                          // 53
  virtual HRESULT SetBandwidth(unsigned percent, int flag);                             // 54
  virtual HRESULT SetSharpen(uint32_t word);                                            // 55
  virtual HRESULT SetDenoise(int level);                                                // 56
  virtual HRESULT Reload(int value);                                                    // 57
  virtual HRESULT SetAePercent(uint8_t percent);                                        // 58
  virtual HRESULT SetAntiShutter(int value);                                            // 59
  virtual HRESULT SetExposurePostDelay(unsigned delay);                                 // 60
  virtual HRESULT SetExposurePreDelay(unsigned delay);                                  // 61
  virtual HRESULT SetLinePostDelay(unsigned delay);                                     // 62
  virtual HRESULT SetLinePreDelay(unsigned delay);                                      // 63
  virtual IspInfo GetIspInfo();                                                         // 64
  virtual HRESULT GetPower(uint32_t* power);                                            // 65
  virtual HRESULT SetGlobalReset(int on);                                               // 66
  virtual HRESULT GetSequencerMode(uint8_t* mode);                                      // 67
  virtual HRESULT SetSequencerMode(int on);                                             // 68
  virtual HRESULT SetSequencerNumber(unsigned count) = 0;                               // 69
  virtual HRESULT SetSequencerExpoTime(unsigned index, unsigned time);                  // 70
  virtual HRESULT SetSequencerGain(unsigned index, unsigned short gain);                // 71
  virtual HRESULT GetHeartbeat(uint32_t* ms);                                           // 72
  virtual HRESULT SetHeartbeat(unsigned ms);                                            // 73
  virtual int GetHwEvent(unsigned type) = 0;                                            // 74
  virtual HRESULT SetHwEvent(unsigned type, int on) = 0;                                // 75
  virtual HRESULT SetTestPattern(int pattern) = 0;                                      // 76
  virtual HRESULT bEnableLevelRange(int on, void* unused, const unsigned short* ranges);  // 77
  virtual void Nop();                                                                   // 78
  virtual int GetRoiAlign();                                                            // 79
  virtual HRESULT bWriteLevelRange(int mode, void* unused, const unsigned short* low,
                                   const unsigned short* high);                         // 80
  virtual HRESULT GetChamberHT(uint32_t* value);                                        // 81
  virtual HRESULT GetEnvHT(uint32_t* value);                                            // 82
  virtual HRESULT GetTecVoltage();                                                      // 83
  virtual HRESULT SetTecVoltageMax(unsigned voltage);                                   // 84
  virtual HRESULT SetLightSource(unsigned short level);                                 // 85
  virtual HRESULT FeedPipe(unsigned pipe);                                              // 86
  virtual HRESULT ReadPipe(unsigned pipe, void* buffer, unsigned size, void* waitHandle);  // 87
  virtual HRESULT WritePipe(unsigned pipe, const void* data, unsigned size);            // 88
  virtual HRESULT WriteUart(const unsigned char* data, unsigned length);                // 89
  virtual HRESULT ReadUart(unsigned char* buffer, unsigned length);                     // 90
  virtual HRESULT ST4PlusGuide(unsigned direction, unsigned duration);                  // 91
  virtual int ST4PlusGuideState();                                                      // 92
  virtual HRESULT SetFocusPos(int position);                                            // 93
  virtual HRESULT GetFocusPos(uint32_t* position);                                      // 94
  virtual uint16_t CheckFocusPos();                                                     // 95
  virtual HRESULT GetDigitalGain(uint32_t* gain);                                       // 96
  virtual HRESULT SetDigitalGain(unsigned gain);                                        // 97
  virtual HRESULT SetHdrBK(unsigned short k, unsigned short b);                         // 98
  virtual HRESULT SetHdrThreshold(unsigned short threshold);                            // 99
  virtual HRESULT SetHdrGain(unsigned short high, unsigned short low);                  // 100
  virtual HRESULT ApplyAdOffset(int value);                                             // 101
  virtual HRESULT WriteDefect(unsigned length, const void* data);                       // 102
  virtual HRESULT SetOverClock(unsigned value);                                         // 103
  virtual HRESULT SetBitRange(unsigned value);                                          // 104
  virtual HRESULT SetModeSeqTimestamp(unsigned value);                                  // 105
  virtual uint8_t GetOverClockMax();                                                    // 106
  virtual HRESULT ResetSensor();                                                        // 107
  virtual HRESULT ResetSeqTimestamp(unsigned value);                                    // 108
  virtual ByteList GetResPixelFormats(unsigned resolutionIndex);                        // 109
  virtual ByteList GetPixelFormats();                                                   // 110
  virtual HRESULT SetMotorNumber(unsigned count);                                       // 111
  virtual HRESULT SetMotorPos(unsigned motor, int position);                            // 112
  virtual HRESULT SetSelfTrigger(const SelfTrigger* trigger);                           // 113
  virtual HRESULT SetXY(int x, int y);                                                  // 114
  virtual HRESULT ResetDefect();                                                        // 115
  virtual HRESULT SetLowPower(int on);                                                  // 116
  virtual HRESULT WriteReg(unsigned address, unsigned short value);                     // 117
  virtual HRESULT ReadReg(unsigned address, unsigned short* value);                     // 118
  virtual HRESULT SetDpcEnable(int on);                                                 // 119
  virtual HRESULT SetReadoutMode(int mode);                                             // 120
  virtual HRESULT SetTailLight(int on);                                                 // 121
  virtual HRESULT SetPosition(int enable, int x, int y);                                // 122
  virtual HRESULT GetPosition(int* enable, int* x, int* y);                             // 123
  virtual HRESULT SetFpncEnable(int on);                                                // 124
  virtual HRESULT GetNamedValue(const char* name, void* out, unsigned argument);        // 125
  virtual HRESULT SetNamedValue(const char* name, const void* data, unsigned length);   // 126
  virtual HRESULT SetCDS(int value);                                                    // 127
  virtual HRESULT SetZeroOffset(int on);                                                // 128
  virtual HRESULT SetTriggerCancelMode(int mode);                                       // 129
  virtual HRESULT SetMechanicalShutter(int value);                                      // 130
  virtual int GetValue77();                                                             // 131
  virtual int GetLineLength();                                                          // 132
  virtual HRESULT SetLineLength(unsigned length);                                       // 133
  virtual HRESULT GetUptime(uint32_t* seconds);                                         // 134
  virtual unsigned GetActualExposureTime(unsigned requested);                           // 135
  virtual TextList GetBinningValues();                                                  // 136
  virtual TextList GetBinningMethods();                                                 // 137
  virtual HRESULT SetBinning(uint32_t binning);                                         // 138
  virtual HRESULT SetTimedTriggerNum(unsigned count);                                   // 139
  virtual HRESULT SetTimedTrigger(unsigned index, const uint16_t times[9]);             // 140
  virtual ByteList GetLanes();                                                          // 141
  virtual HRESULT SetLane(unsigned lanes);                                              // 142
  virtual HRESULT SetVoltageBias(unsigned bias);                                        // 143
  virtual int GetValue81();                                                             // 144
  virtual int GetValue82();                                                             // 145
  virtual int GetValue83();                                                             // 146
  virtual int GetValue86();                                                             // 147
  virtual int GetFrameExtra();                                                          // 148
  virtual HRESULT SetScanDirection(int direction);                                      // 149
  virtual HRESULT GetScanDirection(uint32_t* direction);                                // 150
  virtual HRESULT SetBlacklevelAutoadjust(int on);                                      // 151
  virtual int GetUserSetNumber();                                                       // 152
  virtual HRESULT UserSetLoad(unsigned set);                                            // 153
  virtual HRESULT UserSetSave(unsigned set);                                            // 154

  // Raises an event to the camera object through the stored callback (region writes raise
  // kEventRoiWritten). Logs in the debug class; without a callback it only logs.
  void bEvtCallback(unsigned event = kEventRoiWritten, const void* data = nullptr, unsigned length = 0);
  void SetEventCallback(CamEventCallback callback) { eventCallback_ = std::move(callback); }
  // The AD-offset record at EEPROM address 72: "$1A", n value bytes (n at most 14), "#2D",
  // zeros up to 20 bytes. The read fails with the CRC-error result when the marks do not fit.
  HRESULT GWrAdOffset(const void* data, unsigned n);
  HRESULT GRdAdOffset(void* out, unsigned n);

  const DeviceModel* Model() const { return model_; }
  uint8_t ResolutionIndex() const { return resolutionIndex_ ? *resolutionIndex_ : 0; }

  // Data members that the camera object reads and writes directly.
  uint8_t binning_ = 1;        // factor in the low four bits (1 none, 2..8), flags 0x40 and 0x80
  uint8_t binValueIndex_ = 0;  // "BinValue"
  uint8_t binMethodIndex_ = 0;  // "BinMethod"
  uint8_t binX_ = 1;
  uint8_t binY_ = 1;
  uint8_t triggerMode_ = 0;    // 0 video, 1 software, 2 external
  uint8_t triggerSource_ = 5;  // with mode 2 a software trigger is sent only for 5 or mixed
  uint32_t triggerMix_ = 0;
  uint8_t softwareTriggerAlways_ = 0;  // GenICam cameras: software triggers in every mode
  uint32_t noPacketTimeout_ = 0;  // ms
  HRESULT openStatus_ = E_UNEXPECTED;  // result of OpenCam; E_UNEXPECTED until opened
  // Set by the host's region and deferred speed changes, taken by the frame thread.
  std::atomic<uint8_t> roiChanged_{0};
  RECT roi_{0, 0, 0, 0};         // all zero: full frame
  RealRoi realRoi_{0, 0, 0, 0};  // what the device really uses
  std::vector<RealRoi> regions_;
  std::vector<std::pair<uint32_t, uint32_t>> columns_;
  std::vector<std::pair<uint32_t, uint32_t>> rows_;
  // Back to the whole image: no region, no grid.
  void ClearRegion() {
    roiChanged_ = 0;
    roi_ = RECT{0, 0, 0, 0};
    realRoi_ = RealRoi{0, 0, 0, 0};
    regions_.clear();
    columns_.clear();
    rows_.clear();
  }
  uint64_t counters_[2] = {0, 0};  // zeroed when a USB device closes
  // Orders every call into the device's model: the host's setters, automatic exposure on the
  // frame thread, stills, triggers and regions. Recursive: a model calls back into its
  // settings, which send to the model again.
  std::recursive_mutex& CallMutex() { return callMutex_; }
  // Set by the camera object before OpenCam for stream backends.
  FrontGetCallable getFront_;
  FrontReleaseCallable releaseFront_;

 protected:
  std::recursive_mutex callMutex_;
  CamEventCallback eventCallback_;
  const uint8_t* resolutionIndex_;
  const DeviceModel* model_;
};

// Which backend kinds replace the default of each position.
constexpr uint8_t kByUsb = 1;
constexpr uint8_t kByGige = 2;
constexpr uint8_t kByPci = 4;
constexpr uint8_t kByGenTL = 8;

struct CamSlot {
  const char* name;
  uint8_t suppliers;  // kBy... bits; 0: only the default exists
};
constexpr unsigned kCamOperations = 155;
extern const CamSlot kCamSlots[kCamOperations];
