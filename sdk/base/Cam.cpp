// Default bodies of the backend interface: a backend that lacks a feature answers with these.
#include "sdk/base/Cam.h"

#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"

// Gives every Cam operation that is not pure virtual a fallback, so a call through a Cam reaches a
// body here only when the concrete backend has no override. The fallbacks ignore their arguments,
// apart from one that returns its argument, and touch no device; where a result has to be
// delivered through a pointer, that memory stays unwritten. GetFeatures reads the model record,
// bEvtCallback forwards to the stored callback, and the destructor empties the region lists. None
// of these bodies takes callMutex_, so ordering calls is left to the caller. The table at the end
// records, by position, which backend kinds bring their own version.
Cam::~Cam() {
  if (LogDebugOn()) LogPrint("%s", "~Cam");
  // The derived backend is already destroyed when this body runs, and no lock is taken here. A
  // backend must therefore have ended whatever raises events from other threads before its own
  // destructor finishes.
  eventCallback_ = nullptr;
  // The vectors would be destroyed right after this body anyway; clearing them here only drops the
  // elements a little earlier, so the order of these three lines does not matter.
  rows_.clear();
  columns_.clear();
  regions_.clear();
}

// Runs the callback synchronously on the calling thread and hands the data pointer on without
// copying what it points to. Called with no arguments it sends event 0x000B with null data and
// length 0, through the defaults in the class declaration.
void Cam::bEvtCallback(unsigned event, const void* data, unsigned length) {
  if (LogDebugOn()) LogPrint("%s: evt = 0x%x", "bEvtCallback", event);
  // Calling an empty std::function throws std::bad_function_call, so this test is what lets a
  // backend raise events before a callback is set. Test and call are not locked together: change
  // the callback only while no event can be raised.
  if (eventCallback_) eventCallback_(event, data, length);
}

// The model pointer defaults to null in the constructor, hence the test before the flag is read. A
// model with FLAG_BRENIX gives 1 << 16 = 0x10000, any other model or none gives 0. An override
// replaces the whole word, so it must set this bit itself or call this body if the flag is still
// to count.
uint64_t Cam::GetFeatures() { return model_ && (model_->flag & FLAG_BRENIX) ? kFeatureHardwareDpc : 0; }

// E_NOTIMPL is a negative HRESULT, so FAILED() is true for it. The third argument, meant for the
// resulting regions, is not filled; check the result before reading it.
HRESULT Cam::WriteRoiN(const RealRoi*, unsigned, RealRoi*) { return E_NOTIMPL; }
// Raises no kEventRoiWritten: that event has to come from the override that really writes the
// region.
HRESULT Cam::WriteRoi(const RealRoi&) { return E_NOTIMPL; }
// Neither callback is stored here, so eventCallback_ keeps its earlier value and later events go
// wherever it already pointed, or nowhere. openStatus_ is not updated either.
HRESULT Cam::OpenCam(CamEventCallback, CamFrameCallback) { return E_NOTIMPL; }
// Returns 0, which is S_OK, instead of E_NOTIMPL: a backend with no link to configure passes this
// step as a success.
HRESULT Cam::ConfigureLink() { return 0; }
void Cam::release() {}
// Reports success for both start and stop without looking at the engine, so true from this default
// does not mean that a stream is running.
bool Cam::bEng(StreamEngine*, bool) { return true; }
// Takes none of the buffers; after the failure they are still the caller's to reuse or give back.
HRESULT Cam::cycle(FrontBuffer**, unsigned) { return E_NOTIMPL; }
// Answers false for entering and for leaving alike, so a caller cannot take the result as a sign
// that grabbing was interrupted.
bool Cam::InterruptGrab(bool) { return false; }
HRESULT Cam::SetExpoTime(unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetExpoGain(unsigned short) { return E_NOTIMPL; }
// Does not fall back to SetExpoTime and SetExpoGain. Only GigE is listed as supplying the combined
// call, so for other kinds the caller has to send the two values separately.
HRESULT Cam::SetExpoBoth(unsigned, unsigned short) { return E_NOTIMPL; }
HRESULT Cam::SetSpeed(unsigned short) { return E_NOTIMPL; }
HRESULT Cam::ReadDefect(unsigned, void*) { return E_NOTIMPL; }
// The value 1 is S_FALSE: SUCCEEDED() accepts it, yet it differs from S_OK. A test for >= 0 and a
// test for == 0 therefore take different branches here, so keep the value when changing this body.
HRESULT Cam::PreStart() { return 1; }
void Cam::SetBitDepth(int) {}
void Cam::SetPixelFormat(unsigned) {}
// Has no result, so a caller cannot learn that nothing was sent. The member triggerMode_ is not
// changed here either; it is written directly by the camera object.
void Cam::SetTriggerMode(uint8_t) {}
HRESULT Cam::SoftwareTrigger(unsigned) { return E_NOTIMPL; }
HRESULT Cam::AdjustRoiN(RealRoi*, const RealRoi*, unsigned) { return E_NOTIMPL; }
HRESULT Cam::RwcFlash(unsigned, unsigned, unsigned, void*) { return E_NOTIMPL; }
HRESULT Cam::SetBinSkip() { return E_NOTIMPL; }
HRESULT Cam::SetHeat(unsigned short) { return E_NOTIMPL; }
HRESULT Cam::SetTecEnable(int) { return E_NOTIMPL; }
HRESULT Cam::SetTecTarget(int) { return E_NOTIMPL; }
HRESULT Cam::SetFan(int) { return E_NOTIMPL; }
HRESULT Cam::SetConversionGain(int) { return E_NOTIMPL; }
HRESULT Cam::SetBlackLevel(int) { return E_NOTIMPL; }
// The short behind the pointer keeps its old content, so a caller that skips the result check
// would read a stale or uninitialised temperature.
HRESULT Cam::GetTemperature(short*) { return E_NOTIMPL; }
HRESULT Cam::SetLowNoise(int) { return E_NOTIMPL; }
HRESULT Cam::SetHighFullwell() { return E_NOTIMPL; }
// Together with the default minimum of 1 this forms an empty range, 0 below 1. Test the maximum
// for 0 before clamping a rate between the two.
int Cam::GetMaxFrameRate() { return 0; }
int Cam::GetMinFrameRate() { return 1; }
HRESULT Cam::SetFrameRate(unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetBandwidth(unsigned, int) { return E_NOTIMPL; }
HRESULT Cam::SetSharpen(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::SetDenoise(int) { return E_NOTIMPL; }
HRESULT Cam::Reload(int) { return E_NOTIMPL; }
HRESULT Cam::SetAePercent(uint8_t) { return E_NOTIMPL; }
HRESULT Cam::SetAntiShutter(int) { return E_NOTIMPL; }
HRESULT Cam::SetExposurePostDelay(unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetExposurePreDelay(unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetLinePostDelay(unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetLinePreDelay(unsigned) { return E_NOTIMPL; }
// The empty braces zero the whole record, so count is 0 and the first pair of offsets reads as 0,
// 0 even if a caller looks at it without checking count.
IspInfo Cam::GetIspInfo() { return {}; }
HRESULT Cam::GetPower(uint32_t*) { return E_NOTIMPL; }
HRESULT Cam::SetGlobalReset(int) { return E_NOTIMPL; }
HRESULT Cam::GetSequencerMode(uint8_t*) { return E_NOTIMPL; }
HRESULT Cam::SetSequencerMode(int) { return E_NOTIMPL; }
HRESULT Cam::SetSequencerExpoTime(unsigned, unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetSequencerGain(unsigned, unsigned short) { return E_NOTIMPL; }
HRESULT Cam::GetHeartbeat(uint32_t*) { return E_NOTIMPL; }
HRESULT Cam::SetHeartbeat(unsigned) { return E_NOTIMPL; }
HRESULT Cam::bEnableLevelRange(int, void*, const unsigned short*) { return E_NOTIMPL; }
// Occupies position 78. Removing it would shift each later operation by one against the numbers in
// the class and the rows of kCamSlots.
void Cam::Nop() {}
// No backend kind is listed as replacing this, so 4 is the value the table leads one to expect for
// every device.
int Cam::GetRoiAlign() { return 4; }
HRESULT Cam::bWriteLevelRange(int, void*, const unsigned short*, const unsigned short*) { return E_NOTIMPL; }
HRESULT Cam::GetChamberHT(uint32_t*) { return E_NOTIMPL; }
HRESULT Cam::GetEnvHT(uint32_t*) { return E_NOTIMPL; }
// There is no output pointer, so the return value is all an override has to carry the voltage. The
// default is negative and must be sorted out as an error before the number is used.
HRESULT Cam::GetTecVoltage() { return E_NOTIMPL; }
HRESULT Cam::SetTecVoltageMax(unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetLightSource(unsigned short) { return E_NOTIMPL; }
HRESULT Cam::FeedPipe(unsigned) { return E_NOTIMPL; }
HRESULT Cam::ReadPipe(unsigned, void*, unsigned, void*) { return E_NOTIMPL; }
HRESULT Cam::WritePipe(unsigned, const void*, unsigned) { return E_NOTIMPL; }
HRESULT Cam::WriteUart(const unsigned char*, unsigned) { return E_NOTIMPL; }
HRESULT Cam::ReadUart(unsigned char*, unsigned) { return E_NOTIMPL; }
HRESULT Cam::ST4PlusGuide(unsigned, unsigned) { return E_NOTIMPL; }
// A plain int, so this 0 looks the same as a 0 from a real override; the failing ST4PlusGuide is
// what shows that guiding is missing.
int Cam::ST4PlusGuideState() { return 0; }
HRESULT Cam::SetFocusPos(int) { return E_NOTIMPL; }
HRESULT Cam::GetFocusPos(uint32_t*) { return E_NOTIMPL; }
uint16_t Cam::CheckFocusPos() { return 0; }
HRESULT Cam::GetDigitalGain(uint32_t*) { return E_NOTIMPL; }
HRESULT Cam::SetDigitalGain(unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetHdrBK(unsigned short, unsigned short) { return E_NOTIMPL; }
HRESULT Cam::SetHdrThreshold(unsigned short) { return E_NOTIMPL; }
HRESULT Cam::SetHdrGain(unsigned short, unsigned short) { return E_NOTIMPL; }
HRESULT Cam::ApplyAdOffset(int) { return E_NOTIMPL; }
HRESULT Cam::WriteDefect(unsigned, const void*) { return E_NOTIMPL; }
HRESULT Cam::SetOverClock(unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetBitRange(unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetModeSeqTimestamp(unsigned) { return E_NOTIMPL; }
uint8_t Cam::GetOverClockMax() { return 0; }
HRESULT Cam::ResetSensor() { return E_NOTIMPL; }
HRESULT Cam::ResetSeqTimestamp(unsigned) { return E_NOTIMPL; }
// Loop up to count, which is 0 here. The value bytes are zero as well, but a zero byte is not an
// end mark in this record.
ByteList Cam::GetResPixelFormats(unsigned) { return {}; }
ByteList Cam::GetPixelFormats() { return {}; }
HRESULT Cam::SetMotorNumber(unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetMotorPos(unsigned, int) { return E_NOTIMPL; }
// The pointer is never followed, which is why the forward declaration of SelfTrigger is enough for
// this file.
HRESULT Cam::SetSelfTrigger(const SelfTrigger*) { return E_NOTIMPL; }
HRESULT Cam::SetXY(int, int) { return E_NOTIMPL; }
HRESULT Cam::ResetDefect() { return E_NOTIMPL; }
HRESULT Cam::SetLowPower(int) { return E_NOTIMPL; }
HRESULT Cam::WriteReg(unsigned, unsigned short) { return E_NOTIMPL; }
HRESULT Cam::ReadReg(unsigned, unsigned short*) { return E_NOTIMPL; }
HRESULT Cam::SetDpcEnable(int) { return E_NOTIMPL; }
HRESULT Cam::SetReadoutMode(int) { return E_NOTIMPL; }
HRESULT Cam::SetTailLight(int) { return E_NOTIMPL; }
HRESULT Cam::SetPosition(int, int, int) { return E_NOTIMPL; }
HRESULT Cam::GetPosition(int*, int*, int*) { return E_NOTIMPL; }
HRESULT Cam::SetFpncEnable(int) { return E_NOTIMPL; }
// Fails for each name without comparing it, and leaves the output untouched. An override that
// knows only some names can call this body for the rest to give the same answer.
HRESULT Cam::GetNamedValue(const char*, void*, unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetNamedValue(const char*, const void*, unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetCDS(int) { return E_NOTIMPL; }
HRESULT Cam::SetZeroOffset(int) { return E_NOTIMPL; }
HRESULT Cam::SetTriggerCancelMode(int) { return E_NOTIMPL; }
HRESULT Cam::SetMechanicalShutter(int) { return E_NOTIMPL; }
int Cam::GetValue77() { return 0; }
int Cam::GetLineLength() { return 0; }
HRESULT Cam::SetLineLength(unsigned) { return E_NOTIMPL; }
HRESULT Cam::GetUptime(uint32_t*) { return E_NOTIMPL; }
// Assumes the device exposes exactly as asked: a request of 10000 returns 10000. PCIe and GenTL
// are listed as replacing it.
unsigned Cam::GetActualExposureTime(unsigned requested) { return requested; }
// All 64 text pointers are null and count is 0, so a loop bounded by count never touches them.
TextList Cam::GetBinningValues() { return {}; }
TextList Cam::GetBinningMethods() { return {}; }
HRESULT Cam::SetBinning(uint32_t) { return E_NOTIMPL; }
HRESULT Cam::SetTimedTriggerNum(unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetTimedTrigger(unsigned, const uint16_t*) { return E_NOTIMPL; }
ByteList Cam::GetLanes() { return {}; }
HRESULT Cam::SetLane(unsigned) { return E_NOTIMPL; }
HRESULT Cam::SetVoltageBias(unsigned) { return E_NOTIMPL; }
// This value and the next two default to -1, while GetValue77 and GetValue86 default to 0. Callers
// can tell -1 from a real 0, so do not make them uniform.
int Cam::GetValue81() { return -1; }
int Cam::GetValue82() { return -1; }
int Cam::GetValue83() { return -1; }
int Cam::GetValue86() { return 0; }
int Cam::GetFrameExtra() { return 0; }
HRESULT Cam::SetScanDirection(int) { return E_NOTIMPL; }
HRESULT Cam::GetScanDirection(uint32_t*) { return E_NOTIMPL; }
HRESULT Cam::SetBlacklevelAutoadjust(int) { return E_NOTIMPL; }
// Zero sets matches the failing load and save below. The table lists the same kinds for all three,
// so override them together.
int Cam::GetUserSetNumber() { return 0; }
HRESULT Cam::UserSetLoad(unsigned) { return E_NOTIMPL; }
HRESULT Cam::UserSetSave(unsigned) { return E_NOTIMPL; }

// The row number is the position in the class, so rows must stay in that order. For example,
// "cycle" in row 9 holds 2 | 8 = 10; 10 & kByPci is 0, so a PCIe backend gets the E_NOTIMPL
// default. The masks are written by hand: update them when a backend gains or loses an override.
// Extra rows beyond kCamOperations fail to compile, but too few leave trailing entries with a null
// name. The extern declaration in the header gives this const array external linkage.
const CamSlot kCamSlots[kCamOperations] = {
    {"~Cam", kByUsb | kByGige | kByPci | kByGenTL},  // 0
    {"WriteRoiN", kByUsb},  // 1
    {"WriteRoi", kByUsb | kByGige | kByPci | kByGenTL},  // 2
    {"GetFeatures", kByUsb | kByGige | kByPci | kByGenTL},  // 3
    {"IsOpen", kByUsb | kByGige | kByPci | kByGenTL},  // 4
    {"OpenCam", kByGige | kByPci | kByGenTL},  // 5
    {"ConfigureLink", kByPci | kByGenTL},  // 6
    {"release", kByGige | kByPci | kByGenTL},  // 7
    {"bEng", kByGige | kByPci | kByGenTL},  // 8
    {"cycle", kByGige | kByGenTL},  // 9
    {"InterruptGrab", kByGige},  // 10
    {"DeviceReset", kByUsb | kByGige | kByPci | kByGenTL},  // 11
    {"IspEn", kByUsb | kByGige | kByPci | kByGenTL},  // 12
    {"SetExpoTime", kByUsb | kByGige | kByPci | kByGenTL},  // 13
    {"SetExpoGain", kByUsb | kByGige | kByPci | kByGenTL},  // 14
    {"SetExpoBoth", kByGige},  // 15
    {"SetSpeed", kByUsb | kByGige},  // 16
    {"ReadDefect", kByUsb | kByGige},  // 17
    {"ReadDefectList", kByUsb | kByGige | kByPci | kByGenTL},  // 18
    {"PreStart", kByUsb | kByGige},  // 19
    {"SetBitDepth", kByUsb | kByPci | kByGenTL},  // 20
    {"SetPixelFormat", kByUsb | kByPci | kByGenTL},  // 21
    {"SetTriggerMode", kByUsb | kByGige | kByPci | kByGenTL},  // 22
    {"SoftwareTrigger", kByUsb | kByGige | kByPci | kByGenTL},  // 23
    {"AdjustRoiN", kByGige | kByPci | kByGenTL},  // 24
    {"AdjustRoi", kByUsb | kByGige | kByPci | kByGenTL},  // 25
    {"SetLEDState", kByUsb | kByGige | kByPci | kByGenTL},  // 26
    {"ReadEEPROM", kByUsb | kByGige | kByPci | kByGenTL},  // 27
    {"WriteEEPROM", kByUsb | kByGige | kByPci | kByGenTL},  // 28
    {"GetEEPROMLength", kByUsb | kByGige | kByPci | kByGenTL},  // 29
    {"RwcFlash", kByUsb | kByGige | kByPci | kByGenTL},  // 30
    {"SetBinSkip", kByUsb | kByGige},  // 31
    {"SetHeat", kByGige | kByPci | kByGenTL},  // 32
    {"SetTecEnable", kByGige | kByPci | kByGenTL},  // 33
    {"SetTecTarget", kByGige | kByPci | kByGenTL},  // 34
    {"SetFan", kByUsb | kByGige | kByPci | kByGenTL},  // 35
    {"SetConversionGain", kByUsb | kByGige | kByPci | kByGenTL},  // 36
    {"SetBlackLevel", kByUsb | kByGige | kByPci | kByGenTL},  // 37
    {"GetTemperature", kByUsb | kByGige | kByPci | kByGenTL},  // 38
    {"SetLowNoise", kByUsb | kByGige | kByPci | kByGenTL},  // 39
    {"SetHighFullwell", 0},  // 40
    {"IspSetWB", kByUsb | kByGige | kByPci | kByGenTL},  // 41
    {"IspSetBB", kByUsb | kByGige | kByPci | kByGenTL},  // 42
    {"IspSetMatrix", kByUsb | kByGige | kByPci | kByGenTL},  // 43
    {"IspSetAWBRect", kByUsb | kByGige | kByPci | kByGenTL},  // 44
    {"IspSetAERect", kByUsb | kByGige | kByPci | kByGenTL},  // 45
    {"IspSetABBRect", kByUsb | kByGige | kByPci | kByGenTL},  // 46
    {"IspSetGamma", kByUsb | kByGige | kByPci | kByGenTL},  // 47
    {"Pause", kByUsb | kByGige | kByPci | kByGenTL},  // 48
    {"Flush", kByUsb | kByGige | kByPci | kByGenTL},  // 49
    {"SetRealtime", kByUsb | kByGige | kByPci | kByGenTL},  // 50
    {"GetMaxFrameRate", kByUsb | kByGige | kByPci | kByGenTL},  // 51
    {"GetMinFrameRate", kByUsb | kByGige | kByPci | kByGenTL},  // 52
    {"SetFrameRate", kByGige | kByPci | kByGenTL},  // 53
    {"SetBandwidth", kByUsb | kByGige},  // 54
    {"SetSharpen", kByUsb | kByGige | kByPci | kByGenTL},  // 55
    {"SetDenoise", kByUsb | kByGige | kByPci | kByGenTL},  // 56
    {"Reload", kByUsb},  // 57
    {"SetAePercent", kByGige | kByPci | kByGenTL},  // 58
    {"SetAntiShutter", kByGige | kByPci | kByGenTL},  // 59
    {"SetExposurePostDelay", kByGige | kByPci | kByGenTL},  // 60
    {"SetExposurePreDelay", kByGige | kByPci | kByGenTL},  // 61
    {"SetLinePostDelay", kByGige | kByPci | kByGenTL},  // 62
    {"SetLinePreDelay", kByGige | kByPci | kByGenTL},  // 63
    {"GetIspInfo", kByUsb | kByGige},  // 64
    {"GetPower", kByGige | kByPci | kByGenTL},  // 65
    {"SetGlobalReset", kByGige | kByPci | kByGenTL},  // 66
    {"GetSequencerMode", kByUsb | kByGige | kByPci | kByGenTL},  // 67
    {"SetSequencerMode", kByUsb | kByGige | kByPci | kByGenTL},  // 68
    {"SetSequencerNumber", kByUsb | kByGige | kByPci | kByGenTL},  // 69
    {"SetSequencerExpoTime", kByUsb | kByGige | kByPci | kByGenTL},  // 70
    {"SetSequencerGain", kByUsb | kByGige | kByPci | kByGenTL},  // 71
    {"GetHeartbeat", kByUsb},  // 72
    {"SetHeartbeat", kByUsb},  // 73
    {"GetHwEvent", kByUsb | kByGige | kByPci | kByGenTL},  // 74
    {"SetHwEvent", kByUsb | kByGige | kByPci | kByGenTL},  // 75
    {"SetTestPattern", kByUsb | kByGige | kByPci | kByGenTL},  // 76
    {"bEnableLevelRange", kByUsb},  // 77
    {"Nop", 0},  // 78
    {"GetRoiAlign", 0},  // 79
    {"bWriteLevelRange", kByUsb},  // 80
    {"GetChamberHT", kByGige | kByPci | kByGenTL},  // 81
    {"GetEnvHT", kByGige | kByPci | kByGenTL},  // 82
    {"GetTecVoltage", kByUsb | kByGige | kByPci | kByGenTL},  // 83
    {"SetTecVoltageMax", kByGige | kByPci | kByGenTL},  // 84
    {"SetLightSource", kByGige | kByPci | kByGenTL},  // 85
    {"FeedPipe", kByUsb},  // 86
    {"ReadPipe", kByUsb},  // 87
    {"WritePipe", kByUsb},  // 88
    {"WriteUart", kByUsb | kByGige | kByPci | kByGenTL},  // 89
    {"ReadUart", kByUsb | kByGige | kByPci | kByGenTL},  // 90
    {"ST4PlusGuide", kByUsb},  // 91
    {"ST4PlusGuideState", kByUsb},  // 92
    {"SetFocusPos", 0},  // 93
    {"GetFocusPos", 0},  // 94
    {"CheckFocusPos", 0},  // 95
    {"GetDigitalGain", 0},  // 96
    {"SetDigitalGain", 0},  // 97
    {"SetHdrBK", kByUsb | kByGige | kByPci | kByGenTL},  // 98
    {"SetHdrThreshold", kByUsb | kByGige | kByPci | kByGenTL},  // 99
    {"SetHdrGain", kByGige},  // 100
    {"ApplyAdOffset", 0},  // 101
    {"WriteDefect", kByUsb | kByGige},  // 102
    {"SetOverClock", kByGige | kByPci | kByGenTL},  // 103
    {"SetBitRange", kByGige | kByPci | kByGenTL},  // 104
    {"SetModeSeqTimestamp", kByGige},  // 105
    {"GetOverClockMax", kByGige | kByPci | kByGenTL},  // 106
    {"ResetSensor", kByGige},  // 107
    {"ResetSeqTimestamp", kByGige},  // 108
    {"GetResPixelFormats", kByGige},  // 109
    {"GetPixelFormats", kByGige},  // 110
    {"SetMotorNumber", 0},  // 111
    {"SetMotorPos", 0},  // 112
    {"SetSelfTrigger", 0},  // 113
    {"SetXY", kByGige},  // 114
    {"ResetDefect", kByGige | kByPci | kByGenTL},  // 115
    {"SetLowPower", kByGige | kByPci | kByGenTL},  // 116
    {"WriteReg", kByUsb | kByGige},  // 117
    {"ReadReg", kByUsb | kByGige},  // 118
    {"SetDpcEnable", kByGige | kByPci | kByGenTL},  // 119
    {"SetReadoutMode", kByUsb | kByGige | kByPci | kByGenTL},  // 120
    {"SetTailLight", kByGige | kByPci | kByGenTL},  // 121
    {"SetPosition", kByUsb},  // 122
    {"GetPosition", kByUsb},  // 123
    {"SetFpncEnable", kByPci | kByGenTL},  // 124
    {"GetNamedValue", kByUsb | kByGige | kByPci | kByGenTL},  // 125
    {"SetNamedValue", kByUsb | kByGige | kByPci | kByGenTL},  // 126
    {"SetCDS", kByGige | kByPci | kByGenTL},  // 127
    {"SetZeroOffset", 0},  // 128
    {"SetTriggerCancelMode", kByGige},  // 129
    {"SetMechanicalShutter", kByGige | kByPci | kByGenTL},  // 130
    {"GetValue77", 0},  // 131
    {"GetLineLength", kByUsb},  // 132
    {"SetLineLength", 0},  // 133
    {"GetUptime", kByGige | kByPci | kByGenTL},  // 134
    {"GetActualExposureTime", kByPci | kByGenTL},  // 135
    {"GetBinningValues", kByPci | kByGenTL},  // 136
    {"GetBinningMethods", kByPci | kByGenTL},  // 137
    {"SetBinning", kByPci | kByGenTL},  // 138
    {"SetTimedTriggerNum", 0},  // 139
    {"SetTimedTrigger", 0},  // 140
    {"GetLanes", kByGige | kByPci | kByGenTL},  // 141
    {"SetLane", kByGige | kByPci | kByGenTL},  // 142
    {"SetVoltageBias", kByGige | kByPci | kByGenTL},  // 143
    {"GetValue81", 0},  // 144
    {"GetValue82", 0},  // 145
    {"GetValue83", 0},  // 146
    {"GetValue86", kByGige},  // 147
    {"GetFrameExtra", kByGige},  // 148
    {"SetScanDirection", kByPci | kByGenTL},  // 149
    {"GetScanDirection", kByPci | kByGenTL},  // 150
    {"SetBlacklevelAutoadjust", kByPci | kByGenTL},  // 151
    {"GetUserSetNumber", kByPci | kByGenTL},  // 152
    {"UserSetLoad", kByPci | kByGenTL},  // 153
    {"UserSetSave", kByPci | kByGenTL},  // 154
};
