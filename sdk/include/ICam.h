// The camera handle ICam and the side interfaces of the camera object.
//
// This header is the calling contract between the camera library and the programs that
// drive it: callers invoke the operations by their position in the interface table, so the
// order of the declarations below is fixed for good. Never insert, remove or reorder an
// operation. Positions are written beside each operation; tests/sdk/api/ICamLayoutTest.cpp
// checks every one of them.
//
// The layout is the COM one: QueryInterface, AddRef and Release come first on ICam and on
// every queryable side interface. The object is not reference counted: AddRef and Release
// return 2 and change nothing; a handle lives until Close (position 160). Interfaces have no
// virtual destructor, so the first operation really is at slot 0.
//
// A 32-bit Windows build calls positions 0 to 157 and the side interfaces as COM methods and
// positions 170 to 191 as member functions; on 64-bit platforms the two forms are one.
//
// Wide texts are UTF-16 (char16_t). Self-contained: only WinTypes.h and plain types.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

// Declares the binary interface of one camera object as pure abstract structs, with no behaviour
// of its own except the interface lookup at the end. A program drives the camera through ICam,
// reaches still sizes, identity, presets, guiding and updates through side interfaces, and asks
// CamQueryInterface for each by identifier. Frames come back either through the callbacks given to
// Start or through the waiting calls, described by FrameInfo or one of its shorter forms. Finished
// automatic operations travel from the backend through ImplCallback. Record types that cross the
// interface only as pointers stay incomplete here, so their layouts are fixed by their own
// definitions.
struct DeviceModel;   // the model's public record, owned by the model table
// Incomplete in this header: a caller of get_FocusMotor needs the full definition to allocate the
// record. The call passes no size, so both sides must agree on the 28 bytes.
struct FocusMotor;    // 28-byte focus-motor record
struct SelfTrigger;   // 36-byte self-trigger record
struct LensInfo;      // lens information of the auto-focus engine
struct AfState;       // auto-focus mode, status and status byte
struct PresetRecord;  // 520-byte setting preset

// Frame information handed back with every frame (112 bytes, little endian). The exports'
// V2, V3 and V4 forms are its first 24, 40 and 104 bytes.
struct FrameInfo {
  // The fields fall on their natural alignment without padding: stream1 covers bytes 24 to 43,
  // luminance sits at 44 and framevalue at 48. All 8-byte fields start at multiples of 8, so the
  // layout is the same whether the compiler aligns them to 4 or to 8.
  uint32_t width;   // delivered frame, after binning and rotation
  uint32_t height;
  // Bits combine: 0x8003 is a snapped frame with the sequence and timestamp bits set, 0x40 is the
  // GPS bit and 0x80 the luminance/value bit.
  uint32_t flag;    // bit 0 seq, bit 1 timestamp, bit 6 GPS, bit 7 luminance/value, bit 15 snap
  uint32_t seq;     // device frame sequence number
  uint64_t timestamp;
  // The 40-byte V3 form ends inside this array, after its first 16 bytes. Moving or resizing it
  // would shift luminance and framevalue and change what the V3 form contains.
  uint8_t stream1[20];  // filled by stream backends
  uint32_t luminance;
  uint64_t framevalue;
  uint8_t stream2[16];  // filled by stream backends
  uint64_t gpsStart;    // ns
  uint64_t gpsEnd;      // ns
  // Signed micro-degrees: -73500000 is 73.5 degrees west. The full range of plus or minus
  // 180000000 fits easily into 32 bits.
  int32_t longitude;    // 1e-6 degree, negative west
  int32_t latitude;     // 1e-6 degree, negative south
  int32_t altitude;     // mm
  uint16_t satellites;
  // Fills bytes 102 to 111. The 104-byte V4 form takes in the first two of these bytes, so a new
  // field carved from here at offset 102 would show up in V4 as well, while one from offset 104 on
  // would not.
  uint8_t reserved[10];
};
// Guards the total size only. Swapping two fields of equal width, such as longitude and latitude,
// still passes and would silently break compiled callers.
static_assert(sizeof(FrameInfo) == 112);

// The 24-byte leading part that push callback kind 2 receives.
struct FrameInfoV2 {
  // Same types in the same order as the start of FrameInfo, so the first 24 bytes of a FrameInfo
  // can serve as this record. A change to either struct's first five fields has to be made in
  // both.
  uint32_t width;
  uint32_t height;
  uint32_t flag;
  uint32_t seq;
  uint64_t timestamp;
};
// Four 4-byte fields and one 8-byte field give 16 + 8 = 24 with no padding. A larger struct would
// no longer match the leading part of FrameInfo.
static_assert(sizeof(FrameInfoV2) == 24);

// Callbacks. Each gets back the context pointer given with it.
typedef void (*PEXPO_CALLBACK)(void* ctx);
typedef void (*PCHROME_CALLBACK)(void* ctx);
// Carries temperature and tint, the form used by AwbOnce. AwbInit reports through the gain
// callback below, so the two callbacks cannot be exchanged.
typedef void (*PTEMPTINT_CALLBACK)(int temperature, int tint, void* ctx);
// The array bound is documentation only: C++ passes a plain pointer here, so the compiler does not
// check that three values are present. The same holds for the other array parameters in these
// interfaces.
typedef void (*PWHITEBALANCE_CALLBACK)(const int gain[3], void* ctx);
typedef void (*PBLACKBALANCE_CALLBACK)(const unsigned short level[3], void* ctx);
// 256-bin histograms of luminance, red, green and blue.
typedef void (*PHISTOGRAM_CALLBACK)(const float* histY, const float* histR, const float* histG, const float* histB,
                                    void* ctx);
// Raw histogram of every frame: 2^bits counts (grey) or three such arrays (red, green, blue),
// the format word (bits 0-7 the bit depth, bit 15 monochrome) and the context.
typedef void (*PHISTOGRAM_CALLBACKV2)(const unsigned* histogram, unsigned format, void* ctx);
typedef void (*PRAWFRAME_CALLBACK)(const void* raw, const FrameInfo* info, unsigned rawFormat, void* ctx);
// The code lists the cell column by column. "GBRG" means rows G R / B G; read row by row it would
// give G B / R G and exchange red and blue. "RGGB" and "BGGR" read the same both ways, so a test
// with those two alone cannot reveal the mistake.
typedef void (*PDEMOSAIC_CALLBACK)(unsigned fourCC, int width, int height, const void* input, void* output,
                                   unsigned char bitDepth, void* ctx);
typedef void (*PPROCESS_CALLBACK)(char code, int still, unsigned fourCC, int width, int height, void* data,
                                  unsigned pixelFormat, void* ctx);
typedef void (*PPROGRESS_CALLBACK)(int progress, void* ctx);

// Delivery callbacks of Start (snap is 1 for a still or snapped frame).
typedef void (*PDATA_CALLBACK_V1)(const void* data, const BITMAPINFOHEADER* header, int snap, void* ctx);
// Receives the 24-byte form. The handler must not treat info as a FrameInfo, because the fields
// from stream1 on lie beyond the record it was given.
typedef void (*PDATA_CALLBACK_V2)(const void* data, const FrameInfoV2* info, int snap, void* ctx);
typedef void (*PDATA_CALLBACK_V3)(const void* data, const FrameInfo* info, int snap, void* ctx);
// The widest form: besides the main image it has places for the raw data and a second image,
// data48. The buffer provider below has a matching pointer for each of these three buffers.
typedef void (*PDATA_CALLBACK_V4)(const void* data, const BITMAPINFOHEADER* header, int snap, const void* raw,
                                  const void* data48, const FrameInfo* info, unsigned pixelFormat, unsigned rawFourCC,
                                  unsigned long long user, void* ctx);
// kind: 0 live, 1 still. May fill any of the three buffer pointers (each starts null).
typedef void (*PBUFFER_PROVIDER)(unsigned kind, void** data, void** raw, void** data48, unsigned char pixelFormat,
                                 void* ctx);
typedef void (*PEVENT_CALLBACK)(unsigned event, void* ctx);
// Differs from the plain event callback by a payload pointer and its length, so a handler needing
// data with the event has to use this form.
typedef void (*PEVENT_CALLBACK_EX)(unsigned event, const void* data, unsigned length, void* ctx);
// Gives Start's window argument a pointer-sized type without needing the Windows headers.
typedef void* HWND;

// Interface identifiers (Windows GUID layout).
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// These identifiers are part of the contract with compiled callers, so a changed digit makes a
// lookup fail with E_NOINTERFACE. CamQueryInterface compares contents and not addresses, so a
// caller may pass its own copy of an identifier.
inline constexpr IID IID_ICam = {0x961617B0, 0x5B92, 0x414B, {0x8D, 0x15, 0x21, 0x81, 0x9F, 0x6C, 0xAC, 0xC2}};
inline constexpr IID IID_IStillImage = {0xE293422C, 0xDE41, 0x4D36, {0xAF, 0x20, 0x02, 0xDF, 0x63, 0x6B, 0xDB, 0x55}};
inline constexpr IID IID_ISerialNumber = {0x99B5E743, 0x817C, 0x4665, {0x96, 0x12, 0x83, 0x31, 0x3C, 0xFF, 0x16, 0xC8}};
inline constexpr IID IID_IInternal = {0x5D867B31, 0x1CF4, 0x4DD8, {0x9A, 0x06, 0xC5, 0xFB, 0x7A, 0x7F, 0x25, 0x0E}};
inline constexpr IID IID_IPreset = {0x25FFA192, 0xBA92, 0x4276, {0xAA, 0x47, 0x94, 0x75, 0x65, 0x2E, 0x2D, 0xF8}};
inline constexpr IID IID_IVersion = {0xA9F02ED0, 0xB771, 0x4466, {0xBC, 0x4B, 0x8C, 0xA2, 0x75, 0x5A, 0x12, 0x4D}};
inline constexpr IID IID_IST4 = {0x77E62699, 0x98AA, 0x4FCD, {0xB8, 0x45, 0xCA, 0xA8, 0x8C, 0x27, 0x57, 0x0D}};
inline constexpr IID IID_IUpdate = {0xA0C2E56C, 0x3E11, 0x4D68, {0xAB, 0x1D, 0xCF, 0x95, 0x2C, 0x01, 0xA6, 0x76}};

// Supplies slots 0 to 2 of each interface derived from it, which is why their own operations start
// at 3. An object implementing several of them contains several IUnknown parts; CamQueryInterface
// answers IID_IUnknown with the ICam pointer so that the object has one identity.
struct IUnknown {
  virtual HRESULT QueryInterface(const IID* iid, void** out) = 0;  // 0
  virtual ULONG AddRef() = 0;                                       // 1
  // Balancing AddRef and Release is harmless but has no effect on lifetime: a Release count of 2
  // does not mean that another owner exists, and it will not fall to zero.
  virtual ULONG Release() = 0;                                      // 2
};

// A position is an index into the table of function pointers: Close at 160 lies at byte 1280 with
// 8-byte pointers and 640 with 4-byte ones. Do not give two operations the same name, because
// Microsoft's compiler places overloads side by side in the table and so moves slots. Changing a
// parameter or return type keeps the position but still breaks compiled callers.
struct ICam : IUnknown {
  virtual HRESULT put_Size(unsigned width, unsigned height) = 0;                                // 3
  virtual HRESULT get_Size(int* width, int* height) = 0;                                        // 4
  virtual HRESULT put_eSize(unsigned resolutionIndex) = 0;                                      // 5
  virtual HRESULT get_eSize(unsigned* resolutionIndex) = 0;                                     // 6
  virtual HRESULT LevelRangeAuto() = 0;                                                         // 7
  // The histograms come through the callback as four float arrays of 256 bins; the return value
  // holds no histogram data.
  virtual HRESULT GetHistogram(PHISTOGRAM_CALLBACK callback, void* ctx) = 0;                    // 8
  virtual HRESULT put_ExpoCallback(PEXPO_CALLBACK callback, void* ctx) = 0;                     // 9
  // The order within a pair varies: put_Size (3) precedes get_Size (4), but here the getter (10)
  // precedes the setter (11). Take a position from the declaration itself and never infer it from
  // a neighbouring pair.
  virtual HRESULT get_AutoExpoEnable(int* enable) = 0;                                          // 10
  virtual HRESULT put_AutoExpoEnable(int enable) = 0;                                           // 11
  virtual HRESULT get_AutoExpoTarget(unsigned short* target) = 0;                               // 12
  virtual HRESULT put_AutoExpoTarget(unsigned short target) = 0;                                // 13
  // Reports three gains, the form of put_WhiteBalanceGain (25). AwbOnce (67) reports temperature
  // and tint, the form of put_TempTint (61). The backend side has a separate report for each,
  // OnWhiteBalance and OnTempTint.
  virtual HRESULT AwbInit(PWHITEBALANCE_CALLBACK callback, void* ctx) = 0;                      // 14
  virtual HRESULT put_AuxRect(const RECT* rect) = 0;                                            // 15
  virtual HRESULT get_AuxRect(RECT* rect) = 0;                                                  // 16
  virtual HRESULT put_AERectBlink(int on) = 0;                                                  // 17
  virtual HRESULT get_AERectBlink(int* on) = 0;                                                 // 18
  virtual HRESULT put_VignetEnable(int enable) = 0;                                             // 19
  virtual HRESULT get_VignetEnable(int* enable) = 0;                                            // 20
  // Takes a double, while put_VignetAmountInt (63) takes an int. A caller working by position must
  // use the exact signature: on common 64-bit platforms a double travels in a floating-point
  // register, so an int passed to this slot would not arrive.
  virtual HRESULT put_VignetAmount(double amount) = 0;                                          // 21
  virtual HRESULT get_VignetAmount(double* amount) = 0;                                         // 22
  virtual HRESULT put_VignetMidPoint(double midPoint) = 0;                                      // 23
  virtual HRESULT get_VignetMidPoint(double* midPoint) = 0;                                     // 24
  virtual HRESULT put_WhiteBalanceGain(const int gain[3]) = 0;                                  // 25
  virtual HRESULT get_WhiteBalanceGain(int gain[3]) = 0;                                        // 26
  virtual HRESULT put_Hue(int hue) = 0;                                                         // 27
  virtual HRESULT get_Hue(int* hue) = 0;                                                        // 28
  virtual HRESULT put_Saturation(int saturation) = 0;                                           // 29
  virtual HRESULT get_Saturation(int* saturation) = 0;                                          // 30
  virtual HRESULT put_Brightness(int brightness) = 0;                                           // 31
  virtual HRESULT get_Brightness(int* brightness) = 0;                                          // 32
  virtual HRESULT get_ExpoTime(unsigned* time) = 0;                                             // 33
  virtual HRESULT put_ExpoTime(unsigned time) = 0;                                              // 34
  virtual HRESULT get_ExpoAGain(unsigned short* gain) = 0;                                      // 35
  virtual HRESULT put_ExpoAGain(unsigned short gain) = 0;                                       // 36
  // Each pointer must refer to four values, unlike the three-value arrays of the gain and
  // black-balance calls.
  virtual HRESULT put_LevelRange(const unsigned short low[4], const unsigned short high[4]) = 0;  // 37
  virtual HRESULT get_LevelRange(unsigned short low[4], unsigned short high[4]) = 0;            // 38
  virtual HRESULT get_Contrast(int* contrast) = 0;                                              // 39
  virtual HRESULT put_Contrast(int contrast) = 0;                                               // 40
  virtual HRESULT get_Gamma(int* gamma) = 0;                                                    // 41
  virtual HRESULT put_Gamma(int gamma) = 0;                                                     // 42
  virtual HRESULT get_Chrome(int* mono) = 0;                                                    // 43
  virtual HRESULT put_Chrome(int mono) = 0;                                                     // 44
  virtual HRESULT get_VFlip(int* flip) = 0;                                                     // 45
  virtual HRESULT put_VFlip(int flip) = 0;                                                      // 46
  virtual HRESULT get_HFlip(int* flip) = 0;                                                     // 47
  virtual HRESULT put_HFlip(int flip) = 0;                                                      // 48
  virtual HRESULT put_Speed(unsigned short speed) = 0;                                          // 49
  virtual HRESULT get_Speed(unsigned short* speed) = 0;                                         // 50
  // Returns its value directly instead of through a pointer. The other int-returning operations do
  // the same, so their result must not be tested as if it were an HRESULT.
  virtual int get_MaxSpeed() = 0;                                                               // 51
  virtual HRESULT put_HZ(int hz) = 0;                                                           // 52
  virtual HRESULT get_HZ(int* hz) = 0;                                                          // 53
  virtual HRESULT put_Mode(int skip) = 0;                                                       // 54
  virtual HRESULT get_Mode(int* skip) = 0;                                                      // 55
  virtual HRESULT put_ChromeCallback(PCHROME_CALLBACK callback, void* ctx) = 0;                 // 56
  // Results come back as minimum, maximum, default. put_AutoExpoRange (141) takes the maximum
  // before the minimum, and as both are plain unsigned values a mix-up compiles without complaint.
  virtual HRESULT get_ExpTimeRange(unsigned* minTime, unsigned* maxTime, unsigned* defTime) = 0;  // 57
  virtual HRESULT get_ExpoAGainRange(unsigned short* minGain, unsigned short* maxGain,
                                     unsigned short* defGain) = 0;                              // 58
  virtual int get_ResolutionNumber() = 0;                                                       // 59
  virtual HRESULT get_Resolution(unsigned index, int* width, int* height) = 0;                  // 60
  virtual HRESULT put_TempTint(int temperature, int tint) = 0;                                  // 61
  virtual HRESULT get_TempTint(int* temperature, int* tint) = 0;                                // 62
  virtual HRESULT put_VignetAmountInt(int amount) = 0;                                          // 63
  virtual HRESULT get_VignetAmountInt(int* amount) = 0;                                         // 64
  virtual HRESULT put_VignetMidPointInt(int midPoint) = 0;                                      // 65
  virtual HRESULT get_VignetMidPointInt(int* midPoint) = 0;                                     // 66
  virtual HRESULT AwbOnce(PTEMPTINT_CALLBACK callback, void* ctx) = 0;                          // 67
  // White balance, exposure (70) and black balance (102) each have their own rectangle pair,
  // separate from put_AuxRect at 15, so the four setters are different slots despite identical
  // signatures.
  virtual HRESULT put_AWBAuxRect(const RECT* rect) = 0;                                         // 68
  virtual HRESULT get_AWBAuxRect(RECT* rect) = 0;                                               // 69
  virtual HRESULT put_AEAuxRect(const RECT* rect) = 0;                                          // 70
  virtual HRESULT get_AEAuxRect(RECT* rect) = 0;                                                // 71
  // There is no output pointer, so the HRESULT is the whole answer. S_FALSE counts as success in
  // COM, so the SUCCEEDED test cannot tell it from S_OK; compare with the exact value.
  virtual HRESULT get_MonoMode() = 0;                                                           // 72
  // Sets the upper limits alone; position 131 sets the lower ones and position 141 takes all four
  // in one call.
  virtual HRESULT put_MaxAutoExpoTimeAGain(unsigned maxTime, unsigned short maxGain) = 0;       // 73
  virtual HRESULT get_RealExpoTime(unsigned* time) = 0;                                         // 74
  virtual int get_MaxBitDepth() = 0;                                                            // 75
  virtual HRESULT get_HighBitDepth(int* highDepth) = 0;                                         // 76
  virtual HRESULT put_HighBitDepth(int highDepth) = 0;                                          // 77
  virtual HRESULT get_Temperature(short* temperature) = 0;                                      // 78
  virtual HRESULT put_Temperature(short temperature) = 0;                                       // 79
  virtual HRESULT put_Roi(unsigned x, unsigned y, unsigned width, unsigned height) = 0;         // 80
  virtual HRESULT get_Roi(unsigned* x, unsigned* y, unsigned* width, unsigned* height) = 0;     // 81
  virtual HRESULT get_Fan(unsigned short* speed) = 0;                                           // 82
  // The setter takes an int while get_Fan stores an unsigned short. A caller must pass get_Fan a
  // 16-bit variable: given a pointer to an int, it would fill just two of the four bytes.
  virtual HRESULT put_Fan(int speed) = 0;                                                       // 83
  virtual HRESULT get_TEC(int* on) = 0;                                                         // 84
  virtual HRESULT put_TEC(int on) = 0;                                                          // 85
  virtual HRESULT get_ResolutionRatio(unsigned index, int* numerator, int* denominator) = 0;    // 86
  virtual HRESULT get_TECTarget(int* target) = 0;                                               // 87
  virtual HRESULT put_TECTarget(int target) = 0;                                                // 88
  virtual int get_Field() = 0;                                                                  // 89
  virtual HRESULT get_PixelSize(unsigned index, float* x, float* y) = 0;                        // 90
  virtual int get_FanMaxSpeed() = 0;                                                            // 91
  virtual HRESULT get_FrameRate(unsigned* frames, unsigned* time, unsigned* totalFrames) = 0;   // 92
  // One pair of slots serves many settings, selected by number, so a new setting needs no new
  // position. Values are limited to what an int holds.
  virtual HRESULT put_Option(unsigned option, int value) = 0;                                   // 93
  virtual HRESULT get_Option(unsigned option, int* value) = 0;                                  // 94
  // No table lengths are passed, so the caller must supply complete tables of the size the library
  // expects; a shorter one would be read past its end. put_Curve has the same signature at the
  // next slot, so confusing the two is not caught by the compiler.
  virtual HRESULT put_Linear(const unsigned char* table8, const unsigned short* table16) = 0;   // 95
  virtual HRESULT put_Curve(const unsigned char* table8, const unsigned short* table16) = 0;    // 96
  virtual HRESULT put_ColorMatrix(const double matrix[9]) = 0;                                  // 97
  virtual HRESULT put_InitWBGain(const unsigned short gain[3]) = 0;                             // 98
  virtual HRESULT put_BlackBalance(const unsigned short level[3]) = 0;                          // 99
  virtual HRESULT get_BlackBalance(unsigned short level[3]) = 0;                                // 100
  virtual HRESULT AbbOnce(PBLACKBALANCE_CALLBACK callback, void* ctx) = 0;                      // 101
  virtual HRESULT put_ABBAuxRect(const RECT* rect) = 0;                                         // 102
  virtual HRESULT get_ABBAuxRect(RECT* rect) = 0;                                               // 103
  virtual HRESULT get_PixelFormat(unsigned* format) = 0;                                        // 104
  virtual HRESULT put_PixelFormat(unsigned format) = 0;                                         // 105
  virtual HRESULT FfcOnce() = 0;                                                                // 106
  virtual HRESULT get_FfcStatus(unsigned* status) = 0;                                          // 107
  virtual HRESULT put_FfcStatus(unsigned status) = 0;                                           // 108
  // outValue goes into the call by value, while inValue points to where a value can be handed
  // back.
  virtual HRESULT IoControl(unsigned ioLine, unsigned type, int outValue, int* inValue) = 0;    // 109
  virtual HRESULT DfcOnce() = 0;                                                                // 110
  virtual HRESULT get_DfcStatus(unsigned* status) = 0;                                          // 111
  virtual HRESULT put_DfcStatus(unsigned status) = 0;                                           // 112
  virtual HRESULT put_RealTime(int mode) = 0;                                                   // 113
  virtual HRESULT get_RealTime(int* mode) = 0;                                                  // 114
  virtual HRESULT Flush() = 0;                                                                  // 115
  virtual HRESULT put_Negative(int negative) = 0;                                               // 116
  virtual HRESULT get_Negative(int* negative) = 0;                                              // 117
  virtual HRESULT put_LEDState(unsigned short index, unsigned short state, unsigned short period) = 0;  // 118
  // RdEEPROM (176) takes the same arguments, but on 32-bit Windows this slot is called as a COM
  // method and that one as a member function. The positions cannot be exchanged there even though
  // the parameter lists agree.
  virtual HRESULT read_EEPROM(unsigned address, unsigned char* buffer, unsigned length) = 0;    // 119
  virtual HRESULT write_EEPROM(unsigned address, const unsigned char* data, unsigned length) = 0;  // 120
  virtual HRESULT read_UART(unsigned char* buffer, unsigned length) = 0;                        // 121
  virtual HRESULT write_UART(const unsigned char* data, unsigned length) = 0;                   // 122
  // Paths here are UTF-16, so use u"..." literals: wchar_t has 32 bits on Linux and macOS and does
  // not match. export_Cfg (170) takes a char path instead.
  virtual HRESULT DfcExport(const char16_t* path) = 0;                                          // 123
  virtual HRESULT DfcImport(const char16_t* path) = 0;                                          // 124
  virtual HRESULT FfcExport(const char16_t* path) = 0;                                          // 125
  virtual HRESULT FfcImport(const char16_t* path) = 0;                                          // 126
  virtual HRESULT read_Pipe(unsigned pipe, void* buffer, unsigned length) = 0;                  // 127
  virtual HRESULT write_Pipe(unsigned pipe, const void* data, unsigned length) = 0;             // 128
  virtual HRESULT feed_Pipe(unsigned pipe) = 0;                                                 // 129
  virtual HRESULT get_MaxAutoExpoTimeAGain(unsigned* maxTime, unsigned short* maxGain) = 0;     // 130
  virtual HRESULT put_MinAutoExpoTimeAGain(unsigned minTime, unsigned short minGain) = 0;       // 131
  virtual HRESULT get_MinAutoExpoTimeAGain(unsigned* minTime, unsigned short* minGain) = 0;     // 132
  virtual HRESULT get_FocusMotor(FocusMotor* motor) = 0;                                        // 133
  virtual HRESULT get_FinalSize(int* width, int* height) = 0;                                   // 134
  virtual HRESULT put_LevelRangeV2(unsigned short mode, const RECT* rect, const unsigned short low[4],
                                   const unsigned short high[4]) = 0;                           // 135
  virtual HRESULT get_LevelRangeV2(unsigned short* mode, RECT* rect, unsigned short low[4],
                                   unsigned short high[4]) = 0;                                 // 136
  // BayerPatternOfFourCC turns the code into a pattern index, for example "BGGR" into 2. It gives
  // -1 for the grey code "YYYY", so check for that before using the result as an index.
  virtual HRESULT get_RawFormat(unsigned* fourCC, unsigned* bitsPerPixel) = 0;                  // 137
  virtual HRESULT Trigger(unsigned short number) = 0;                                           // 138
  virtual HRESULT get_ModelFlags(unsigned long long* flags) = 0;                                // 139
  // Four parallel arrays of count entries each: region i is x[i], y[i], width[i], height[i]. With
  // count 3 the caller supplies twelve numbers in total.
  virtual HRESULT put_RoiN(const unsigned* x, const unsigned* y, const unsigned* width, const unsigned* height,
                           unsigned count) = 0;                                                 // 140
  // The order is maxTime, minTime, maxGain, minGain. Unlike get_ExpTimeRange, the maximum comes
  // first, so arguments copied from that call would be exchanged.
  virtual HRESULT put_AutoExpoRange(unsigned maxTime, unsigned minTime, unsigned short maxGain,
                                    unsigned short minGain) = 0;                                // 141
  virtual HRESULT get_AutoExpoRange(unsigned* maxTime, unsigned* minTime, unsigned short* maxGain,
                                    unsigned short* minGain) = 0;                               // 142
  // Like get_MonoMode this has no output pointer, so whatever it reports is in the returned
  // HRESULT.
  virtual HRESULT get_EEPROMSize() = 0;                                                         // 143
  virtual HRESULT put_SelfTrigger(const SelfTrigger* trigger) = 0;                              // 144
  virtual HRESULT get_SelfTrigger(SelfTrigger* trigger) = 0;                                    // 145
  virtual HRESULT get_PixelFormatSupport(int index, int* format) = 0;                           // 146
  virtual HRESULT put_XY(int x, int y) = 0;                                                     // 147
  virtual HRESULT FpncOnce() = 0;                                                               // 148
  virtual HRESULT get_FpncStatus(unsigned* status) = 0;                                         // 149
  virtual HRESULT put_FpncStatus(unsigned status) = 0;                                          // 150
  virtual HRESULT FpncExport(const char16_t* path) = 0;                                         // 151
  virtual HRESULT FpncImport(const char16_t* path) = 0;                                         // 152
  virtual int get_BinningNumber() = 0;                                                          // 153
  // Hands back a pointer to text instead of filling a caller's buffer. The interface has no call
  // to release it, so the caller must not free or change it.
  virtual HRESULT get_BinningValue(unsigned index, const char** value) = 0;                     // 154
  virtual HRESULT get_BinningMethod(unsigned index, const char** method) = 0;                   // 155
  virtual HRESULT get_Binning(const char** value, const char** method) = 0;                     // 156
  virtual HRESULT put_Binning(const char* value, const char* method) = 0;                       // 157
  // Data and event callbacks have separate contexts, so frames and events can go to different
  // objects. Events have three forms: number only, number with payload, or a window with a message
  // number. The four data callbacks differ in the frame description they receive, so each handler
  // must go in the argument of its own type.
  virtual HRESULT Start(PDATA_CALLBACK_V1 data1, PDATA_CALLBACK_V2 data2, PDATA_CALLBACK_V3 data3,
                        PDATA_CALLBACK_V4 data4, PBUFFER_PROVIDER provider, void* dataCtx, PEVENT_CALLBACK event,
                        PEVENT_CALLBACK_EX eventEx, void* eventCtx, HWND window, unsigned message) = 0;  // 158
  virtual void Stop(int flag) = 0;                                                              // 159
  // Ends the life of the handle; Release does not. The side interfaces belong to the same camera
  // object, so drop those pointers as well and do not use any of them after this call.
  virtual void Close() = 0;                                                                     // 160
  virtual HRESULT Snap(unsigned resolutionIndex, unsigned count, int raw, unsigned long long user) = 0;  // 161
  virtual HRESULT Pause(int pause) = 0;                                                         // 162
  virtual HRESULT put_RoiMode(int mode, unsigned a, unsigned b) = 0;                            // 163
  virtual HRESULT get_RoiMode(int* mode, unsigned* a, unsigned* b) = 0;                         // 164
  // Returns nothing, so a caller gets no sign of failure from this slot. put_Demosaic (167) and
  // put_Process (192) are declared the same way.
  virtual void put_RawFrameCallback(PRAWFRAME_CALLBACK callback, void* ctx) = 0;                // 165
  // The array length follows from the format word: 0x000C means 12-bit colour with 3 * 4096 =
  // 12288 counts, and 0x800C means 12-bit grey with 4096. Mask the depth with 0xFF, since the
  // monochrome bit would otherwise be taken as part of it.
  virtual HRESULT GetHistogramV2(PHISTOGRAM_CALLBACKV2 callback, void* ctx) = 0;                // 166
  virtual void put_Demosaic(PDEMOSAIC_CALLBACK callback, void* ctx) = 0;                        // 167
  virtual HRESULT VenReq(unsigned char scramble, unsigned char request, unsigned char direction, unsigned short index,
                         unsigned short value, void* buffer, unsigned length, unsigned* bytesReturned) = 0;  // 168
  virtual HRESULT get_FrameStats(unsigned* frames, unsigned* time, unsigned* total, unsigned* passed,
                                 unsigned* passedTotal) = 0;                                    // 169
  virtual HRESULT export_Cfg(const char* path) = 0;                                             // 170
  // The record belongs to the model table, so the caller reads it through the const pointer and
  // must not delete it.
  virtual const DeviceModel* query_Model() = 0;                                                 // 171
  virtual HRESULT rwc_Flash(unsigned action, unsigned address, unsigned length, void* buffer) = 0;  // 172
  virtual HRESULT ResetDefect() = 0;                                                            // 173
  virtual HRESULT AAF(unsigned action, int value, void* out) = 0;                               // 174
  virtual HRESULT get_DevicePixelFormat(int index, unsigned* value) = 0;                        // 175
  virtual HRESULT RdEEPROM(unsigned address, unsigned char* buffer, unsigned length) = 0;       // 176
  virtual HRESULT WrEEPROM(unsigned address, const unsigned char* data, unsigned length) = 0;   // 177
  virtual HRESULT get_LensInfo(LensInfo* info) = 0;                                             // 178
  virtual HRESULT get_AFState(AfState* state) = 0;                                              // 179
  virtual HRESULT put_AFMode(unsigned mode, int a, int b, int c) = 0;                           // 180
  virtual HRESULT put_AFRoi(unsigned x, unsigned y, unsigned width, unsigned height) = 0;       // 181
  virtual HRESULT put_AFAperture(int aperture) = 0;                                             // 182
  virtual HRESULT put_AFFMPos(int position) = 0;                                                // 183
  // Pull form of delivery: the caller waits up to waitMs instead of receiving a callback. No
  // buffer size is passed, so the buffer must already be large enough for the frame at the given
  // bit count and row pitch. info points to the full 112-byte FrameInfo; a 24-byte FrameInfoV2
  // would be too small. Positions 185 and 186 share this signature.
  virtual HRESULT WaitImage(unsigned waitMs, void* buffer, int bits, int rowPitch, FrameInfo* info) = 0;  // 184
  virtual HRESULT WaitStillImage(unsigned waitMs, void* buffer, int bits, int rowPitch, FrameInfo* info) = 0;  // 185
  virtual HRESULT TriggerSync(unsigned waitMs, void* buffer, int bits, int rowPitch, FrameInfo* info) = 0;  // 186
  virtual HRESULT SetHwEvent(unsigned type, int on) = 0;                                        // 187
  // Stands seven slots after its setter put_AFRoi (181), so this pair is not adjacent like most
  // others.
  virtual HRESULT get_AFRoi(unsigned* x, unsigned* y, unsigned* width, unsigned* height) = 0;   // 188
  virtual int query_Value(const char* name) = 0;                                                // 189
  // Carries no size for out, in contrast to WritePtr with its length, so the caller must know how
  // much data the name stands for and provide that room.
  virtual HRESULT ReadPtr(const char* name, void* out, unsigned argument) = 0;                  // 190
  virtual HRESULT WritePtr(const char* name, const void* data, unsigned length) = 0;            // 191
  virtual void put_Process(PPROCESS_CALLBACK callback, void* ctx) = 0;                          // 192
};

// Last position plus one, 192 + 1 = 193, counting the three IUnknown operations. It is written by
// hand and does not follow the declarations by itself.
constexpr unsigned kICamOperations = 193;

// Still-image resolutions.
struct IStillImage : IUnknown {
  // Numbering restarts at 3 on each side interface, so a position means nothing without its
  // interface: slot 3 is put_Size on ICam, put_StillSize here and get_SerialNumber on
  // ISerialNumber.
  virtual HRESULT put_StillSize(unsigned width, unsigned height) = 0;         // 3
  virtual HRESULT get_StillSize(int* width, int* height) = 0;                 // 4
  virtual HRESULT put_eStillSize(unsigned index) = 0;                         // 5
  virtual HRESULT get_eStillSize(unsigned* index) = 0;                        // 6
  virtual int get_StillResolutionNumber() = 0;                                // 7
  virtual HRESULT get_StillResolution(unsigned index, int* width, int* height) = 0;  // 8
};

struct ISerialNumber : IUnknown {
  // Takes no buffer size, so the caller must provide room for the longest text that can be
  // returned. get_ModelName and the text calls of IVersion work under the same condition.
  virtual HRESULT get_SerialNumber(char* buffer) = 0;  // 3
  virtual HRESULT get_ModelName(char* buffer) = 0;     // 4
};

// Settings the application uses that the exports do not offer.
struct IInternal : IUnknown {
  virtual int get_DefaultFrameRate() = 0;                                                  // 3
  virtual int get_ResDefaultFrameRate(unsigned resolutionIndex) = 0;                       // 4
  // Uses the same callback type as ICam's GetHistogram, so one handler can serve both; this call
  // adds a flags argument.
  virtual HRESULT put_HistogramHook(PHISTOGRAM_CALLBACK callback, void* ctx, int flags) = 0;  // 5
  virtual HRESULT put_ModeTime(int trigger, unsigned time) = 0;                            // 6
  virtual HRESULT get_ModeTime(int trigger, unsigned* time) = 0;                           // 7
  virtual HRESULT put_LutMax(int maximum) = 0;                                             // 8
  virtual HRESULT get_LutMax(int* maximum) = 0;                                            // 9
};

// The stored table of setting presets.
struct IPreset : IUnknown {
  virtual int get_PresetCount() = 0;                                               // 3
  virtual HRESULT get_CurrentPreset(char16_t* name) = 0;                           // 4
  // Takes an unsigned index, as UpdatePreset does, while LoadPreset takes a signed one for its
  // factory value. Passing -1 here would become 4294967295 and not the factory settings.
  virtual HRESULT get_Preset(unsigned index, PresetRecord* record) = 0;            // 5
  virtual int AddPreset(const char16_t* name) = 0;                                 // 6
  virtual HRESULT LoadPreset(int index) = 0;                                       // 7 (-1: factory settings)
  virtual int UpdatePreset(unsigned index) = 0;                                    // 8
  // Expects count records one after another: three presets of 520 bytes occupy 1560 bytes. The
  // caller needs the full PresetRecord definition to build such an array.
  virtual HRESULT put_Presets(const PresetRecord* records, unsigned count) = 0;    // 9
};

// Backend reports of finished automatic operations. Not queryable, no IUnknown head.
struct ImplCallback {
  // The first five reports carry the same values as the matching callback types above but no
  // context pointer, so the receiver has to supply the context itself when it passes them on. With
  // no IUnknown base, numbering starts at 0.
  virtual void OnExpoChanged() = 0;                                      // 0
  virtual void OnTempTint(int temperature, int tint) = 0;                // 1
  virtual void OnWhiteBalance(const int gain[3]) = 0;                    // 2
  virtual void OnChromeChanged() = 0;                                    // 3
  virtual void OnBlackBalance(const unsigned short level[3]) = 0;        // 4
  // The three correction reports carry no result. The state can be read separately through
  // get_FfcStatus (107), get_DfcStatus (111) and get_FpncStatus (149).
  virtual void OnFfcDone() = 0;                                          // 5
  virtual void OnDfcDone() = 0;                                          // 6
  virtual void OnFpncDone() = 0;                                         // 7
};

struct IVersion : IUnknown {
  virtual HRESULT get_FwVersion(char* buffer) = 0;                 // 3
  virtual HRESULT get_HwVersion(char* buffer) = 0;                 // 4
  virtual HRESULT get_ProductionDate(char* buffer) = 0;            // 5
  virtual HRESULT get_FpgaVersion(char* buffer) = 0;               // 6
  virtual HRESULT get_Revision(unsigned short* revision) = 0;      // 7
};

// Guide port of the camera.
struct IST4 : IUnknown {
  virtual HRESULT ST4PlusGuide(unsigned direction, unsigned duration) = 0;  // 3
  // S_OK is 0 and S_FALSE is 1, and both count as success. Test for == S_OK; SUCCEEDED would
  // report guiding even when the port is idle.
  virtual HRESULT ST4PlusGuideState() = 0;                                  // 4: S_OK guiding, S_FALSE idle
};

// Flash, firmware and FPGA access for firmware updates.
struct IUpdate : IUnknown {
  // Length comes before address, whereas rwc_Flash on ICam takes the address first. Both are
  // unsigned, so exchanged arguments compile and would address the wrong place.
  virtual HRESULT WriteFlash(unsigned zone, const void* data, unsigned length, unsigned address) = 0;  // 3
  virtual HRESULT FlashBusy(unsigned zone) = 0;                                                   // 4
  virtual HRESULT FpgaSelect(unsigned char value) = 0;                                            // 5
  virtual HRESULT DeviceReset() = 0;                                                              // 6
  virtual HRESULT Reboot() = 0;                                                                   // 7
  // Returns an int where WriteFlash returns an HRESULT, so the two results cannot share one check
  // without looking at what each returns.
  virtual int ReadFlash(unsigned zone, void* buffer, unsigned length, unsigned address) = 0;      // 8
  virtual HRESULT EraseFlash(unsigned zone, unsigned block) = 0;                                  // 9
  // Length precedes the data pointer here and in bFWRead, the reverse of WriteFlash and ReadFlash.
  virtual HRESULT bFWWrite(unsigned length, const void* data) = 0;                                // 10
  virtual HRESULT bFWRead(unsigned length, void* buffer) = 0;                                     // 11
  // length: the bytes of the image the caller holds; nothing beyond them is read.
  virtual HRESULT ProgramFpga(unsigned action, const void* image, unsigned length, PPROGRESS_CALLBACK progress,
                              void* ctx) = 0;  // 12
};

// Register and memory access handed to the auto-focus engine. Not queryable.
struct IAF {
  // Without the IUnknown head this is slot 0, and CamQueryInterface has no entry for the
  // interface, so the engine has to be handed the pointer directly. Register values are 16 bits
  // wide in both directions.
  virtual HRESULT WriteReg(unsigned address, unsigned short value) = 0;                    // 0
  virtual HRESULT ReadReg(unsigned address, unsigned short* value) = 0;                    // 1
  virtual HRESULT WriteEEPROM(unsigned address, const void* data, unsigned length) = 0;    // 2
  virtual HRESULT ReadEEPROM(unsigned address, void* buffer, unsigned length) = 0;         // 3
};

// The queryable interfaces of one camera object, for its QueryInterface.
struct CamInterfaces {
  // The pointers are borrowed, and the struct frees nothing. Fill each field from the typed object
  // so that the compiler can adjust the address to the right base part; going through void* would
  // lose that step. The field types are unrelated, so entries in the wrong order fail to compile.
  // A null field means that the interface is not offered.
  ICam* cam;
  IStillImage* still;
  ISerialNumber* serial;
  IInternal* internal;
  IPreset* preset;
  IVersion* version;
  IST4* st4;
  IUpdate* update;
};

// QueryInterface of a camera object: the interface for the identifier, no reference added.
inline HRESULT CamQueryInterface(const CamInterfaces& in, const IID* iid, void** out) {
  // Has to come first, because without out there is nowhere to store a result. Past this point
  // *out is cleared before anything else, so each later failure leaves the caller with null and
  // not a stale pointer.
  if (!out) return E_POINTER;
  *out = nullptr;
  // Protects the comparison in the loop, which dereferences iid. A missing identifier is answered
  // like an unknown one.
  if (!iid) return E_NOINTERFACE;
  // Built on each call because the interface pointers belong to one camera, while the identifiers
  // are shared constants. A new queryable interface needs a field in CamInterfaces and a row here;
  // without the row the lookup fails with E_NOINTERFACE.
  const struct {
    const IID* id;
    // Holds the address already adjusted for its interface. The caller must cast it back to
    // exactly the type that belongs to the identifier, since no conversion happens after this.
    void* itf;
  } table[] = {
      {&IID_IStillImage, in.still}, {&IID_ICam, in.cam},         {&IID_ISerialNumber, in.serial},
      {&IID_IInternal, in.internal}, {&IID_IPreset, in.preset},  {&IID_IUpdate, in.update},
      {&IID_IVersion, in.version},  {&IID_IST4, in.st4},         {&IID_IUnknown, in.cam},
  };
  // Searches in order and stops at the first match. The nine identifiers differ, so the order of
  // the rows does not affect the result. IID_IUnknown, for example, reaches the last row and
  // yields in.cam, the same pointer as IID_ICam.
  for (const auto& e : table) {
    if (*iid == *e.id) {
      *out = e.itf;
      // A known identifier with a null pointer ends here as E_NOINTERFACE with *out null, so S_OK
      // guarantees a usable pointer. The caller cannot tell this case from an unknown identifier.
      return e.itf ? S_OK : E_NOINTERFACE;
    }
  }
  // Reached when no row matches; *out still holds the null stored at the start.
  return E_NOINTERFACE;
}
