// The camera exports that forward to one operation of the camera handle: the logged setters,
// the getters and the side-interface calls. Exports with checks or conversions of their own
// live in ExportsChecked.cpp.
#include "sdk/api/ExportsForward.h"

#include "sdk/api/ExportsCommon.h"

// Turns each C call on a camera handle into one operation of the camera object and returns its
// result unchanged. A setter first writes its call line, then CamRead or CamChange checks the
// handle and runs the lambda that makes the call. Ranges and null arguments are not checked on the
// way, so judging them is left to the camera object. Some operations belong to a side interface,
// which the lambda looks up first, answering E_NOTIMPL when the camera has none. The lambdas
// capture by reference, which holds because they run before the export returns.
NEMBRA_EXPORT HRESULT Nembra_AbbOnce(ICam* h, PBLACKBALANCE_CALLBACK callback, void* ctx) {
  LOG_CALL("Kestrix_AbbOnce", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  return CamChange(h, [&] { return h->AbbOnce(callback, ctx); });
}

// Makes the same camera call as Nembra_AbbOnce and logs the same name, so a log does not show
// which of the two the host used. A change to one belongs in the other as well.
NEMBRA_EXPORT HRESULT Nembra_AbbOnePush(ICam* h, PBLACKBALANCE_CALLBACK callback, void* ctx) {
  LOG_CALL("Kestrix_AbbOnce", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  return CamChange(h, [&] { return h->AbbOnce(callback, ctx); });
}

NEMBRA_EXPORT HRESULT Nembra_AwbInit(ICam* h, PWHITEBALANCE_CALLBACK callback, void* ctx) {
  // Ptr turns the function pointer into an object pointer, because "%p" expects a void pointer and
  // a function pointer does not convert to one by itself.
  LOG_CALL("Kestrix_AwbInit", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  // The handle is dereferenced only inside the lambda, after CamChange has found it open. Calling
  // through it outside the lambda would reach a null or closed camera.
  return CamChange(h, [&] { return h->AwbInit(callback, ctx); });
}

// Takes a PTEMPTINT_CALLBACK, while Nembra_AwbInit takes a PWHITEBALANCE_CALLBACK; the two start
// different camera operations and their callbacks are not interchangeable.
NEMBRA_EXPORT HRESULT Nembra_AwbOnce(ICam* h, PTEMPTINT_CALLBACK callback, void* ctx) {
  LOG_CALL("Kestrix_AwbOnce", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  return CamChange(h, [&] { return h->AwbOnce(callback, ctx); });
}

// A second name for Nembra_AwbOnce, with the same camera call and the same name in the log.
NEMBRA_EXPORT HRESULT Nembra_AwbOnePush(ICam* h, PTEMPTINT_CALLBACK callback, void* ctx) {
  LOG_CALL("Kestrix_AwbOnce", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  return CamChange(h, [&] { return h->AwbOnce(callback, ctx); });
}

NEMBRA_EXPORT HRESULT Nembra_DfcExport(ICam* h, const char16_t* path) {
  // Exporting runs as a read: the camera object is kept for the length of the call, but its lock
  // is not taken, so a change on another thread may run at the same time. No call line is written
  // either.
  return CamRead(h, [&] { return h->DfcExport(path); });
}

NEMBRA_EXPORT HRESULT Nembra_DfcImport(ICam* h, const char16_t* path) {
  // The temporary string from Narrow lives until the end of the full expression, so the pointer
  // from c_str() stays valid while the line is logged. A null path is logged as an empty text, yet
  // the camera still receives the null itself.
  LOG_CALL("Kestrix_DfcImport", "%p, %s", static_cast<void*>(h), Narrow(path).c_str());
  return CamChange(h, [&] { return h->DfcImport(path); });
}

NEMBRA_EXPORT HRESULT Nembra_DfcOnce(ICam* h) {
  LOG_CALL("Kestrix_DfcOnce", "%p", static_cast<void*>(h));
  return CamChange(h, [&] { return h->DfcOnce(); });
}

// Does what Nembra_DfcOnce does and logs under that name.
NEMBRA_EXPORT HRESULT Nembra_DfcOnePush(ICam* h) {
  LOG_CALL("Kestrix_DfcOnce", "%p", static_cast<void*>(h));
  return CamChange(h, [&] { return h->DfcOnce(); });
}

NEMBRA_EXPORT HRESULT Nembra_FfcExport(ICam* h, const char16_t* path) {
  return CamRead(h, [&] { return h->FfcExport(path); });
}

NEMBRA_EXPORT HRESULT Nembra_FfcImport(ICam* h, const char16_t* path) {
  LOG_CALL("Kestrix_FfcImport", "%p, %s", static_cast<void*>(h), Narrow(path).c_str());
  // Importing changes the camera's state, so it holds the lock for the whole import; other changes
  // on the same camera wait until it has finished.
  return CamChange(h, [&] { return h->FfcImport(path); });
}

NEMBRA_EXPORT HRESULT Nembra_FfcOnce(ICam* h) {
  LOG_CALL("Kestrix_FfcOnce", "%p", static_cast<void*>(h));
  return CamChange(h, [&] { return h->FfcOnce(); });
}

// The same operation and log name as Nembra_FfcOnce.
NEMBRA_EXPORT HRESULT Nembra_FfcOnePush(ICam* h) {
  LOG_CALL("Kestrix_FfcOnce", "%p", static_cast<void*>(h));
  return CamChange(h, [&] { return h->FfcOnce(); });
}

NEMBRA_EXPORT HRESULT Nembra_Flush(ICam* h) {
  LOG_CALL("Kestrix_Flush", "%p", static_cast<void*>(h));
  return CamChange(h, [&] { return h->Flush(); });
}

NEMBRA_EXPORT HRESULT Nembra_FpncExport(ICam* h, const char16_t* path) {
  return CamRead(h, [&] { return h->FpncExport(path); });
}

NEMBRA_EXPORT HRESULT Nembra_FpncImport(ICam* h, const char16_t* path) {
  LOG_CALL("Kestrix_FpncImport", "%p, %s", static_cast<void*>(h), Narrow(path).c_str());
  return CamChange(h, [&] { return h->FpncImport(path); });
}

// Unlike the Dfc and Ffc calls, this one has no OnePush twin to keep in step.
NEMBRA_EXPORT HRESULT Nembra_FpncOnce(ICam* h) {
  LOG_CALL("Kestrix_FpncOnce", "%p", static_cast<void*>(h));
  return CamChange(h, [&] { return h->FpncOnce(); });
}

NEMBRA_EXPORT HRESULT Nembra_GetHistogram(ICam* h, PHISTOGRAM_CALLBACK callback, void* ctx) {
  // Runs as a change although it is named like a getter, because it hands the camera a callback to
  // work with. It writes no call line, which sets it and the V2 call apart from the other changes
  // here.
  return CamChange(h, [&] { return h->GetHistogram(callback, ctx); });
}

// Differs from the first version in the callback type, so a callback written for one cannot be
// passed to the other.
NEMBRA_EXPORT HRESULT Nembra_GetHistogramV2(ICam* h, PHISTOGRAM_CALLBACKV2 callback, void* ctx) {
  return CamChange(h, [&] { return h->GetHistogramV2(callback, ctx); });
}

NEMBRA_EXPORT HRESULT Nembra_IoControl(ICam* h, unsigned ioLine, unsigned type, int outValue, int* inValue) {
  // The type is logged as eight hex digits, so 16 appears as 0x00000010. inValue is logged as an
  // address; the value read back never shows in the line.
  LOG_CALL("Kestrix_IoControl", "%p, %u, 0x%08x, %d, %p", static_cast<void*>(h), ioLine, type, outValue, inValue);
  // The type decides what the camera does with the line, and this layer does not look at it, so
  // every type takes the lock as a change, including one that only reads.
  return CamChange(h, [&] { return h->IoControl(ioLine, type, outValue, inValue); });
}

NEMBRA_EXPORT HRESULT Nembra_LevelRangeAuto(ICam* h) {
  LOG_CALL("Kestrix_LevelRangeAuto", "%p", static_cast<void*>(h));
  return CamChange(h, [&] { return h->LevelRangeAuto(); });
}

NEMBRA_EXPORT HRESULT Nembra_ST4PlusGuide(ICam* h, unsigned direction, unsigned duration) {
  LOG_CALL("Kestrix_ST4PlusGuide", "%p, %u, %u", static_cast<void*>(h), direction, duration);
  // The return type is written out because CamChange uses the lambda's type to choose its answer
  // for a bad handle and for an exception. Left to deduction, it would depend on the type of the
  // conditional expression.
  return CamChange(h, [&]() -> HRESULT {
    // The lookup calls through the handle, so it must stay inside the checked lambda. The pointer
    // is used only during this call and must not be released.
    IST4* side = Side<IST4>(h, IID_IST4);
    // E_NOTIMPL tells a host that the open camera lacks this interface, as distinct from the
    // E_INVALIDARG given for a handle that is not open.
    return side ? side->ST4PlusGuide(direction, duration) : E_NOTIMPL;
  });
}

NEMBRA_EXPORT HRESULT Nembra_ST4PlusGuideState(ICam* h) {
  // Runs as a read, so the state can be asked for while another thread is inside a change such as
  // Nembra_ST4PlusGuide.
  return CamRead(h, [&]() -> HRESULT {
    IST4* side = Side<IST4>(h, IID_IST4);
    return side ? side->ST4PlusGuideState() : E_NOTIMPL;
  });
}

// The count has 16 bits, so 65535 is the largest. A caller's wider value is cut before it arrives:
// 65536 becomes 0.
NEMBRA_EXPORT HRESULT Nembra_Trigger(ICam* h, unsigned short count) {
  LOG_CALL("Kestrix_Trigger", "%p, %hu", static_cast<void*>(h), count);
  return CamChange(h, [&] { return h->Trigger(count); });
}

NEMBRA_EXPORT HRESULT Nembra_export_Cfg(ICam* h, const char* path) {
  LOG_CALL("Kestrix_export_Cfg", "%p, %s", static_cast<void*>(h), path);
  // Takes a char path, not the char16_t path of the other exports and imports. It is also the one
  // read here that writes a call line.
  return CamRead(h, [&] { return h->export_Cfg(path); });
}

NEMBRA_EXPORT HRESULT Nembra_feed_Pipe(ICam* h, unsigned pipe) {
  LOG_CALL("Kestrix_feed_Pipe", "%p, %u", static_cast<void*>(h), pipe);
  // The pipe number goes to the camera as given, so an unknown pipe shows only in the result.
  return CamChange(h, [&] { return h->feed_Pipe(pipe); });
}

NEMBRA_EXPORT HRESULT Nembra_get_ABBAuxRect(ICam* h, RECT* rect) {
  return CamRead(h, [&] { return h->get_ABBAuxRect(rect); });
}

NEMBRA_EXPORT HRESULT Nembra_get_AEAuxRect(ICam* h, RECT* rect) {
  return CamRead(h, [&] { return h->get_AEAuxRect(rect); });
}

// Position and size come back through four separate pointers of the same type, so a wrong order
// compiles and silently mixes them up.
NEMBRA_EXPORT HRESULT Nembra_get_AFRoi(ICam* h, unsigned* x, unsigned* y, unsigned* width, unsigned* height) {
  return CamRead(h, [&] { return h->get_AFRoi(x, y, width, height); });
}

NEMBRA_EXPORT HRESULT Nembra_get_AFState(ICam* h, AfState* state) {
  return CamRead(h, [&] { return h->get_AFState(state); });
}

NEMBRA_EXPORT HRESULT Nembra_get_AWBAuxRect(ICam* h, RECT* rect) {
  return CamRead(h, [&] { return h->get_AWBAuxRect(rect); });
}

NEMBRA_EXPORT HRESULT Nembra_get_AutoExpoEnable(ICam* h, int* enable) {
  return CamRead(h, [&] { return h->get_AutoExpoEnable(enable); });
}

// The maximum comes before the minimum, and both times come before both gains.
// Nembra_get_ExpTimeRange uses the opposite order, minimum first, so arguments copied between the
// two calls end up reversed.
NEMBRA_EXPORT HRESULT Nembra_get_AutoExpoRange(ICam* h, unsigned* maxTime, unsigned* minTime, unsigned short* maxGain, unsigned short* minGain) {
  return CamRead(h, [&] { return h->get_AutoExpoRange(maxTime, minTime, maxGain, minGain); });
}

NEMBRA_EXPORT HRESULT Nembra_get_AutoExpoTarget(ICam* h, unsigned short* target) {
  return CamRead(h, [&] { return h->get_AutoExpoTarget(target); });
}

// Hands back pointers to text and does not fill a caller's buffer. The texts are const, so the
// host may read them but not write to them.
NEMBRA_EXPORT HRESULT Nembra_get_Binning(ICam* h, const char** value, const char** method) {
  return CamRead(h, [&] { return h->get_Binning(value, method); });
}

NEMBRA_EXPORT HRESULT Nembra_get_BinningMethod(ICam* h, unsigned index, const char** method) {
  return CamRead(h, [&] { return h->get_BinningMethod(index, method); });
}

// The count is the return value itself, so errors share its range. A handle that is not open gives
// E_INVALIDARG, a negative number as an int; test for a negative result before using it as a
// count.
NEMBRA_EXPORT int Nembra_get_BinningNumber(ICam* h) {
  return CamRead(h, [&] { return h->get_BinningNumber(); });
}

// The index is not compared with Nembra_get_BinningNumber here; the camera receives it as given.
NEMBRA_EXPORT HRESULT Nembra_get_BinningValue(ICam* h, unsigned index, const char** value) {
  return CamRead(h, [&] { return h->get_BinningValue(index, value); });
}

// The [3] is only a hint, as the parameter is a plain pointer. The caller must provide room for
// three values.
NEMBRA_EXPORT HRESULT Nembra_get_BlackBalance(ICam* h, unsigned short level[3]) {
  return CamRead(h, [&] { return h->get_BlackBalance(level); });
}

NEMBRA_EXPORT HRESULT Nembra_get_Brightness(ICam* h, int* brightness) {
  return CamRead(h, [&] { return h->get_Brightness(brightness); });
}

NEMBRA_EXPORT HRESULT Nembra_get_Chrome(ICam* h, int* mono) {
  return CamRead(h, [&] { return h->get_Chrome(mono); });
}

NEMBRA_EXPORT HRESULT Nembra_get_Contrast(ICam* h, int* contrast) {
  return CamRead(h, [&] { return h->get_Contrast(contrast); });
}

// The order is minimum, maximum, default, the same as in Nembra_get_ExpoAGainRange.
NEMBRA_EXPORT HRESULT Nembra_get_ExpTimeRange(ICam* h, unsigned* minTime, unsigned* maxTime, unsigned* defTime) {
  return CamRead(h, [&] { return h->get_ExpTimeRange(minTime, maxTime, defTime); });
}

NEMBRA_EXPORT HRESULT Nembra_get_ExpoAGain(ICam* h, unsigned short* gain) {
  return CamRead(h, [&] { return h->get_ExpoAGain(gain); });
}

NEMBRA_EXPORT HRESULT Nembra_get_ExpoAGainRange(ICam* h, unsigned short* minGain, unsigned short* maxGain, unsigned short* defGain) {
  return CamRead(h, [&] { return h->get_ExpoAGainRange(minGain, maxGain, defGain); });
}

NEMBRA_EXPORT HRESULT Nembra_get_ExpoTime(ICam* h, unsigned* time) {
  return CamRead(h, [&] { return h->get_ExpoTime(time); });
}

// Like the other getters that return an int, this one mixes value and error in one number, and a
// negative result is not a speed.
NEMBRA_EXPORT int Nembra_get_FanMaxSpeed(ICam* h) {
  return CamRead(h, [&] { return h->get_FanMaxSpeed(); });
}

NEMBRA_EXPORT int Nembra_get_Field(ICam* h) {
  return CamRead(h, [&] { return h->get_Field(); });
}

NEMBRA_EXPORT HRESULT Nembra_get_FinalSize(ICam* h, int* width, int* height) {
  return CamRead(h, [&] { return h->get_FinalSize(width, height); });
}

NEMBRA_EXPORT HRESULT Nembra_get_FocusMotor(ICam* h, FocusMotor* motor) {
  return CamRead(h, [&] { return h->get_FocusMotor(motor); });
}

// No length goes with the buffer, so the side interface cannot know its size. The caller must make
// it large enough for the text.
NEMBRA_EXPORT HRESULT Nembra_get_FpgaVersion(ICam* h, char* buffer) {
  return CamRead(h, [&]() -> HRESULT {
    IVersion* side = Side<IVersion>(h, IID_IVersion);
    return side ? side->get_FpgaVersion(buffer) : E_NOTIMPL;
  });
}

NEMBRA_EXPORT HRESULT Nembra_get_FrameRate(ICam* h, unsigned* frames, unsigned* time, unsigned* totalFrames) {
  return CamRead(h, [&] { return h->get_FrameRate(frames, time, totalFrames); });
}

NEMBRA_EXPORT HRESULT Nembra_get_FwVersion(ICam* h, char* buffer) {
  // Each version getter looks the interface up again; nothing is cached between calls, so no
  // pointer can outlive the camera.
  return CamRead(h, [&]() -> HRESULT {
    IVersion* side = Side<IVersion>(h, IID_IVersion);
    return side ? side->get_FwVersion(buffer) : E_NOTIMPL;
  });
}

NEMBRA_EXPORT HRESULT Nembra_get_Gamma(ICam* h, int* gamma) {
  return CamRead(h, [&] { return h->get_Gamma(gamma); });
}

NEMBRA_EXPORT HRESULT Nembra_get_HFlip(ICam* h, int* flip) {
  return CamRead(h, [&] { return h->get_HFlip(flip); });
}

NEMBRA_EXPORT HRESULT Nembra_get_HZ(ICam* h, int* hz) {
  return CamRead(h, [&] { return h->get_HZ(hz); });
}

NEMBRA_EXPORT HRESULT Nembra_get_Hue(ICam* h, int* hue) {
  return CamRead(h, [&] { return h->get_Hue(hue); });
}

NEMBRA_EXPORT HRESULT Nembra_get_HwVersion(ICam* h, char* buffer) {
  return CamRead(h, [&]() -> HRESULT {
    IVersion* side = Side<IVersion>(h, IID_IVersion);
    return side ? side->get_HwVersion(buffer) : E_NOTIMPL;
  });
}

NEMBRA_EXPORT HRESULT Nembra_get_LensInfo(ICam* h, LensInfo* info) {
  return CamRead(h, [&] { return h->get_LensInfo(info); });
}

// Each array must have room for four values, since the camera is given only the two addresses.
NEMBRA_EXPORT HRESULT Nembra_get_LevelRange(ICam* h, unsigned short low[4], unsigned short high[4]) {
  return CamRead(h, [&] { return h->get_LevelRange(low, high); });
}

// Mode and rectangle come before the two arrays, so this is not the first version with arguments
// added at the end.
NEMBRA_EXPORT HRESULT Nembra_get_LevelRangeV2(ICam* h, unsigned short* mode, RECT* rect, unsigned short low[4], unsigned short high[4]) {
  return CamRead(h, [&] { return h->get_LevelRangeV2(mode, rect, low, high); });
}

NEMBRA_EXPORT HRESULT Nembra_get_MaxAutoExpoTimeAGain(ICam* h, unsigned* maxTime, unsigned short* maxGain) {
  return CamRead(h, [&] { return h->get_MaxAutoExpoTimeAGain(maxTime, maxGain); });
}

NEMBRA_EXPORT int Nembra_get_MaxBitDepth(ICam* h) {
  return CamRead(h, [&] { return h->get_MaxBitDepth(); });
}

NEMBRA_EXPORT int Nembra_get_MaxSpeed(ICam* h) {
  return CamRead(h, [&] { return h->get_MaxSpeed(); });
}

NEMBRA_EXPORT HRESULT Nembra_get_MinAutoExpoTimeAGain(ICam* h, unsigned* minTime, unsigned short* minGain) {
  return CamRead(h, [&] { return h->get_MinAutoExpoTimeAGain(minTime, minGain); });
}

NEMBRA_EXPORT HRESULT Nembra_get_Mode(ICam* h, int* skip) {
  return CamRead(h, [&] { return h->get_Mode(skip); });
}

// There is no out parameter: the answer is the HRESULT itself, so the caller has to look at the
// exact code and not just at success or failure.
NEMBRA_EXPORT HRESULT Nembra_get_MonoMode(ICam* h) {
  return CamRead(h, [&] { return h->get_MonoMode(); });
}

NEMBRA_EXPORT HRESULT Nembra_get_Negative(ICam* h, int* negative) {
  return CamRead(h, [&] { return h->get_Negative(negative); });
}

// The index is signed here, while the other indexed getters take an unsigned one. A negative index
// therefore reaches the camera as a negative number.
NEMBRA_EXPORT HRESULT Nembra_get_PixelFormatSupport(ICam* h, int index, int* format) {
  return CamRead(h, [&] { return h->get_PixelFormatSupport(index, format); });
}

NEMBRA_EXPORT HRESULT Nembra_get_PixelSize(ICam* h, unsigned index, float* x, float* y) {
  return CamRead(h, [&] { return h->get_PixelSize(index, x, y); });
}

NEMBRA_EXPORT HRESULT Nembra_get_ProductionDate(ICam* h, char* buffer) {
  return CamRead(h, [&]() -> HRESULT {
    IVersion* side = Side<IVersion>(h, IID_IVersion);
    return side ? side->get_ProductionDate(buffer) : E_NOTIMPL;
  });
}

NEMBRA_EXPORT HRESULT Nembra_get_RealExpoTime(ICam* h, unsigned* time) {
  return CamRead(h, [&] { return h->get_RealExpoTime(time); });
}

NEMBRA_EXPORT HRESULT Nembra_get_RealTime(ICam* h, int* mode) {
  return CamRead(h, [&] { return h->get_RealTime(mode); });
}

NEMBRA_EXPORT HRESULT Nembra_get_Resolution(ICam* h, unsigned index, int* width, int* height) {
  return CamRead(h, [&] { return h->get_Resolution(index, width, height); });
}

NEMBRA_EXPORT int Nembra_get_ResolutionNumber(ICam* h) {
  return CamRead(h, [&] { return h->get_ResolutionNumber(); });
}

NEMBRA_EXPORT HRESULT Nembra_get_ResolutionRatio(ICam* h, unsigned index, int* numerator, int* denominator) {
  return CamRead(h, [&] { return h->get_ResolutionRatio(index, numerator, denominator); });
}

// Uses the same side interface as the version texts but writes one unsigned short, so the text
// buffer of those calls does not fit.
NEMBRA_EXPORT HRESULT Nembra_get_Revision(ICam* h, unsigned short* revision) {
  return CamRead(h, [&]() -> HRESULT {
    IVersion* side = Side<IVersion>(h, IID_IVersion);
    return side ? side->get_Revision(revision) : E_NOTIMPL;
  });
}

NEMBRA_EXPORT HRESULT Nembra_get_Roi(ICam* h, unsigned* x, unsigned* y, unsigned* width, unsigned* height) {
  return CamRead(h, [&] { return h->get_Roi(x, y, width, height); });
}

NEMBRA_EXPORT HRESULT Nembra_get_RoiMode(ICam* h, int* mode, unsigned* a, unsigned* b) {
  return CamRead(h, [&] { return h->get_RoiMode(mode, a, b); });
}

NEMBRA_EXPORT HRESULT Nembra_get_Saturation(ICam* h, int* saturation) {
  return CamRead(h, [&] { return h->get_Saturation(saturation); });
}

NEMBRA_EXPORT HRESULT Nembra_get_SerialNumber(ICam* h, char* buffer) {
  return CamRead(h, [&]() -> HRESULT {
    // The serial number has an interface of its own, apart from IVersion, so E_NOTIMPL here says
    // nothing about the version getters.
    ISerialNumber* side = Side<ISerialNumber>(h, IID_ISerialNumber);
    return side ? side->get_SerialNumber(buffer) : E_NOTIMPL;
  });
}

// Width and height are ints here but unsigned in Nembra_put_Size, so a host that reads, changes
// and writes back the size has to convert them.
NEMBRA_EXPORT HRESULT Nembra_get_Size(ICam* h, int* width, int* height) {
  return CamRead(h, [&] { return h->get_Size(width, height); });
}

NEMBRA_EXPORT HRESULT Nembra_get_Speed(ICam* h, unsigned short* speed) {
  return CamRead(h, [&] { return h->get_Speed(speed); });
}

NEMBRA_EXPORT HRESULT Nembra_get_StillResolution(ICam* h, unsigned index, int* width, int* height) {
  return CamRead(h, [&]() -> HRESULT {
    IStillImage* side = Side<IStillImage>(h, IID_IStillImage);
    return side ? side->get_StillResolution(index, width, height) : E_NOTIMPL;
  });
}

NEMBRA_EXPORT int Nembra_get_StillResolutionNumber(ICam* h) {
  // The return type is int because the result is a count; CamRead shapes its own answers after
  // that type.
  return CamRead(h, [&]() -> int {
    IStillImage* side = Side<IStillImage>(h, IID_IStillImage);
    // A camera without the interface gives E_NOTIMPL as the count, which is negative as an int. A
    // signed loop over it runs zero times, but converted to unsigned it becomes 2147500033.
    return side ? side->get_StillResolutionNumber() : E_NOTIMPL;
  });
}

NEMBRA_EXPORT HRESULT Nembra_get_TempTint(ICam* h, int* temperature, int* tint) {
  return CamRead(h, [&] { return h->get_TempTint(temperature, tint); });
}

NEMBRA_EXPORT HRESULT Nembra_get_Temperature(ICam* h, short* temperature) {
  return CamRead(h, [&] { return h->get_Temperature(temperature); });
}

NEMBRA_EXPORT HRESULT Nembra_get_VFlip(ICam* h, int* flip) {
  return CamRead(h, [&] { return h->get_VFlip(flip); });
}

NEMBRA_EXPORT HRESULT Nembra_get_VignetAmountInt(ICam* h, int* amount) {
  return CamRead(h, [&] { return h->get_VignetAmountInt(amount); });
}

NEMBRA_EXPORT HRESULT Nembra_get_VignetEnable(ICam* h, int* enable) {
  return CamRead(h, [&] { return h->get_VignetEnable(enable); });
}

NEMBRA_EXPORT HRESULT Nembra_get_VignetMidPointInt(ICam* h, int* midPoint) {
  return CamRead(h, [&] { return h->get_VignetMidPointInt(midPoint); });
}

// Needs room for three ints. Nembra_put_InitWBGain uses unsigned short for its three gains, so one
// array cannot serve both.
NEMBRA_EXPORT HRESULT Nembra_get_WhiteBalanceGain(ICam* h, int gain[3]) {
  return CamRead(h, [&] { return h->get_WhiteBalanceGain(gain); });
}

NEMBRA_EXPORT HRESULT Nembra_get_eSize(ICam* h, unsigned* resolutionIndex) {
  return CamRead(h, [&] { return h->get_eSize(resolutionIndex); });
}

NEMBRA_EXPORT HRESULT Nembra_put_ABBAuxRect(ICam* h, const RECT* rect) {
  // Only the address of the rectangle is logged. Its coordinates are left out, which also means
  // that a null pointer can be logged without being read.
  LOG_CALL("Kestrix_put_ABBAuxRect", "%p, %p", static_cast<void*>(h), rect);
  return CamChange(h, [&] { return h->put_ABBAuxRect(rect); });
}

NEMBRA_EXPORT HRESULT Nembra_put_AEAuxRect(ICam* h, const RECT* rect) {
  LOG_CALL("Kestrix_put_AEAuxRect", "%p, %p", static_cast<void*>(h), rect);
  return CamChange(h, [&] { return h->put_AEAuxRect(rect); });
}

NEMBRA_EXPORT HRESULT Nembra_put_AFAperture(ICam* h, int aperture) {
  LOG_CALL("Kestrix_put_AFAperture", "%p, %d", static_cast<void*>(h), aperture);
  return CamChange(h, [&] { return h->put_AFAperture(aperture); });
}

NEMBRA_EXPORT HRESULT Nembra_put_AFFMPos(ICam* h, int position) {
  LOG_CALL("Kestrix_put_AFFMPos", "%p, %d", static_cast<void*>(h), position);
  return CamChange(h, [&] { return h->put_AFFMPos(position); });
}

NEMBRA_EXPORT HRESULT Nembra_put_AFMode(ICam* h, unsigned mode, int a, int b, int c) {
  LOG_CALL("Kestrix_put_AFMode", "%p, %u, %d, %u, %u", static_cast<void*>(h), mode, a, b, c);
  return CamChange(h, [&] { return h->put_AFMode(mode, a, b, c); });
}

NEMBRA_EXPORT HRESULT Nembra_put_AFRoi(ICam* h, unsigned x, unsigned y, unsigned width, unsigned height) {
  LOG_CALL("Kestrix_put_AFRoi", "%p, %u, %u, %u, %u", static_cast<void*>(h), x, y, width, height);
  // All four values go in one call under one lock, so no other change can come between the
  // position and the size.
  return CamChange(h, [&] { return h->put_AFRoi(x, y, width, height); });
}

NEMBRA_EXPORT HRESULT Nembra_put_AWBAuxRect(ICam* h, const RECT* rect) {
  LOG_CALL("Kestrix_put_AWBAuxRect", "%p, %p", static_cast<void*>(h), rect);
  return CamChange(h, [&] { return h->put_AWBAuxRect(rect); });
}

NEMBRA_EXPORT HRESULT Nembra_put_AutoExpoRange(ICam* h, unsigned maxTime, unsigned minTime, unsigned short maxGain, unsigned short minGain) {
  LOG_CALL("Kestrix_put_AutoExpoRange", "%p, %u %u, %hu, %u", static_cast<void*>(h), maxTime, minTime, maxGain, minGain);
  // The arguments keep the order of the getter: maximum time, minimum time, maximum gain, minimum
  // gain.
  return CamChange(h, [&] { return h->put_AutoExpoRange(maxTime, minTime, maxGain, minGain); });
}

NEMBRA_EXPORT HRESULT Nembra_put_AutoExpoTarget(ICam* h, unsigned short target) {
  LOG_CALL("Kestrix_put_AutoExpoTarget", "%p, %hu", static_cast<void*>(h), target);
  return CamChange(h, [&] { return h->put_AutoExpoTarget(target); });
}

NEMBRA_EXPORT HRESULT Nembra_put_Binning(ICam* h, const char* value, const char* method) {
  // Both texts are logged as addresses, so the log shows that something was passed but not which
  // binning was asked for.
  LOG_CALL("Kestrix_put_Binning", "%p, %p, %p", static_cast<void*>(h), value, method);
  return CamChange(h, [&] { return h->put_Binning(value, method); });
}

NEMBRA_EXPORT HRESULT Nembra_put_BlackBalance(ICam* h, const unsigned short level[3]) {
  LOG_CALL("Kestrix_put_BlackBalance", "%p, %p", static_cast<void*>(h), level);
  return CamChange(h, [&] { return h->put_BlackBalance(level); });
}

NEMBRA_EXPORT HRESULT Nembra_put_Brightness(ICam* h, int brightness) {
  LOG_CALL("Kestrix_put_Brightness", "%p, %d", static_cast<void*>(h), brightness);
  return CamChange(h, [&] { return h->put_Brightness(brightness); });
}

NEMBRA_EXPORT HRESULT Nembra_put_Chrome(ICam* h, int mono) {
  LOG_CALL("Kestrix_put_Chrome", "%p, %d", static_cast<void*>(h), mono);
  return CamChange(h, [&] { return h->put_Chrome(mono); });
}

NEMBRA_EXPORT HRESULT Nembra_put_ChromeCallback(ICam* h, PCHROME_CALLBACK callback, void* ctx) {
  LOG_CALL("Kestrix_put_ChromeCallback", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  // The callback and its context are handed over in one locked call, so two threads setting
  // different callbacks cannot leave one thread's function paired with the other's context.
  return CamChange(h, [&] { return h->put_ChromeCallback(callback, ctx); });
}

// The camera reads through a plain pointer, so the caller must supply all nine doubles.
NEMBRA_EXPORT HRESULT Nembra_put_ColorMatrix(ICam* h, const double matrix[9]) {
  LOG_CALL("Kestrix_put_ColorMatrix", "%p, %p", static_cast<void*>(h), matrix);
  return CamChange(h, [&] { return h->put_ColorMatrix(matrix); });
}

NEMBRA_EXPORT HRESULT Nembra_put_Contrast(ICam* h, int contrast) {
  LOG_CALL("Kestrix_put_Contrast", "%p, %d", static_cast<void*>(h), contrast);
  return CamChange(h, [&] { return h->put_Contrast(contrast); });
}

// Takes an 8-bit and a 16-bit table in one call, so both reach the camera under the same lock. No
// length is passed for either.
NEMBRA_EXPORT HRESULT Nembra_put_Curve(ICam* h, const unsigned char* table8, const unsigned short* table16) {
  LOG_CALL("Kestrix_put_Curve", "%p, %p, %p", static_cast<void*>(h), table8, table16);
  return CamChange(h, [&] { return h->put_Curve(table8, table16); });
}

NEMBRA_EXPORT HRESULT Nembra_put_ExpoAGain(ICam* h, unsigned short gain) {
  LOG_CALL("Kestrix_put_ExpoAGain", "%p, %hu", static_cast<void*>(h), gain);
  return CamChange(h, [&] { return h->put_ExpoAGain(gain); });
}

NEMBRA_EXPORT HRESULT Nembra_put_ExpoCallback(ICam* h, PEXPO_CALLBACK callback, void* ctx) {
  LOG_CALL("Kestrix_put_ExpoCallback", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  return CamChange(h, [&] { return h->put_ExpoCallback(callback, ctx); });
}

NEMBRA_EXPORT HRESULT Nembra_put_ExpoTime(ICam* h, unsigned time) {
  LOG_CALL("Kestrix_put_ExpoTime", "%p, %u", static_cast<void*>(h), time);
  // The time is not clamped here, so the result of the call is the place to see whether the camera
  // accepted it.
  return CamChange(h, [&] { return h->put_ExpoTime(time); });
}

NEMBRA_EXPORT HRESULT Nembra_put_Gamma(ICam* h, int gamma) {
  LOG_CALL("Kestrix_put_Gamma", "%p, %d", static_cast<void*>(h), gamma);
  return CamChange(h, [&] { return h->put_Gamma(gamma); });
}

NEMBRA_EXPORT HRESULT Nembra_put_HFlip(ICam* h, int flip) {
  LOG_CALL("Kestrix_put_HFlip", "%p, %d", static_cast<void*>(h), flip);
  return CamChange(h, [&] { return h->put_HFlip(flip); });
}

NEMBRA_EXPORT HRESULT Nembra_put_HZ(ICam* h, int hz) {
  LOG_CALL("Kestrix_put_HZ", "%p, %d", static_cast<void*>(h), hz);
  return CamChange(h, [&] { return h->put_HZ(hz); });
}

NEMBRA_EXPORT HRESULT Nembra_put_Hue(ICam* h, int hue) {
  LOG_CALL("Kestrix_put_Hue", "%p, %d", static_cast<void*>(h), hue);
  return CamChange(h, [&] { return h->put_Hue(hue); });
}

// These gains are unsigned short, while Nembra_put_WhiteBalanceGain takes ints. The three values
// must be present, as no count is passed.
NEMBRA_EXPORT HRESULT Nembra_put_InitWBGain(ICam* h, const unsigned short gain[3]) {
  LOG_CALL("Kestrix_put_InitWBGain", "%p, %p", static_cast<void*>(h), gain);
  return CamChange(h, [&] { return h->put_InitWBGain(gain); });
}

NEMBRA_EXPORT HRESULT Nembra_put_LevelRange(ICam* h, const unsigned short low[4], const unsigned short high[4]) {
  LOG_CALL("Kestrix_put_LevelRange", "%p, %p, %p", static_cast<void*>(h), low, high);
  return CamChange(h, [&] { return h->put_LevelRange(low, high); });
}

NEMBRA_EXPORT HRESULT Nembra_put_LevelRangeV2(ICam* h, unsigned short mode, const RECT* rect, const unsigned short low[4], const unsigned short high[4]) {
  LOG_CALL("Kestrix_put_LevelRangeV2", "%p, %hu, %p, %p, %p", static_cast<void*>(h), mode, rect, low, high);
  // Mode, rectangle and both limits travel together, so another change cannot slip in between
  // them.
  return CamChange(h, [&] { return h->put_LevelRangeV2(mode, rect, low, high); });
}

NEMBRA_EXPORT HRESULT Nembra_put_Linear(ICam* h, const unsigned char* table8, const unsigned short* table16) {
  LOG_CALL("Kestrix_put_Linear", "%p, %p, %p", static_cast<void*>(h), table8, table16);
  return CamChange(h, [&] { return h->put_Linear(table8, table16); });
}

// Sets only the upper limits. Setting the lower ones as well takes a second call, and the lock is
// free between the two, so another thread may see or change the range in between.
// Nembra_put_AutoExpoRange passes all four values at once.
NEMBRA_EXPORT HRESULT Nembra_put_MaxAutoExpoTimeAGain(ICam* h, unsigned maxTime, unsigned short maxGain) {
  LOG_CALL("Kestrix_put_MaxAutoExpoTimeAGain", "%p, %u, %hu", static_cast<void*>(h), maxTime, maxGain);
  return CamChange(h, [&] { return h->put_MaxAutoExpoTimeAGain(maxTime, maxGain); });
}

NEMBRA_EXPORT HRESULT Nembra_put_MinAutoExpoTimeAGain(ICam* h, unsigned minTime, unsigned short minGain) {
  LOG_CALL("Kestrix_put_MinAutoExpoTimeAGain", "%p, %u, %hu", static_cast<void*>(h), minTime, minGain);
  return CamChange(h, [&] { return h->put_MinAutoExpoTimeAGain(minTime, minGain); });
}

NEMBRA_EXPORT HRESULT Nembra_put_Mode(ICam* h, int skip) {
  LOG_CALL("Kestrix_put_Mode", "%p, %d", static_cast<void*>(h), skip);
  return CamChange(h, [&] { return h->put_Mode(skip); });
}

NEMBRA_EXPORT HRESULT Nembra_put_Negative(ICam* h, int negative) {
  LOG_CALL("Kestrix_put_Negative", "%p, %d", static_cast<void*>(h), negative);
  return CamChange(h, [&] { return h->put_Negative(negative); });
}

NEMBRA_EXPORT HRESULT Nembra_put_RealTime(ICam* h, int mode) {
  LOG_CALL("Kestrix_put_RealTime", "%p, %d", static_cast<void*>(h), mode);
  return CamChange(h, [&] { return h->put_RealTime(mode); });
}

NEMBRA_EXPORT HRESULT Nembra_put_Roi(ICam* h, unsigned x, unsigned y, unsigned width, unsigned height) {
  LOG_CALL("Kestrix_put_Roi", "%p, %u, %u, %u, %u", static_cast<void*>(h), x, y, width, height);
  return CamChange(h, [&] { return h->put_Roi(x, y, width, height); });
}

NEMBRA_EXPORT HRESULT Nembra_put_RoiMode(ICam* h, int mode, unsigned a, unsigned b) {
  LOG_CALL("Kestrix_put_RoiMode", "%p, %d, %u, %u", static_cast<void*>(h), mode, a, b);
  return CamChange(h, [&] { return h->put_RoiMode(mode, a, b); });
}

// One count covers all four arrays, so each needs at least that many entries. With a count of 2,
// each array must hold two values.
NEMBRA_EXPORT HRESULT Nembra_put_RoiN(ICam* h, const unsigned* x, const unsigned* y, const unsigned* width, const unsigned* height, unsigned count) {
  LOG_CALL("Kestrix_put_RoiN", "%p, %p, %p, %p, %p, %u", static_cast<void*>(h), x, y, width, height, count);
  return CamChange(h, [&] { return h->put_RoiN(x, y, width, height, count); });
}

NEMBRA_EXPORT HRESULT Nembra_put_Saturation(ICam* h, int saturation) {
  LOG_CALL("Kestrix_put_Saturation", "%p, %d", static_cast<void*>(h), saturation);
  return CamChange(h, [&] { return h->put_Saturation(saturation); });
}

// Selects by width and height, while Nembra_put_eSize selects by resolution index.
NEMBRA_EXPORT HRESULT Nembra_put_Size(ICam* h, unsigned width, unsigned height) {
  LOG_CALL("Kestrix_put_Size", "%p, %u, %u", static_cast<void*>(h), width, height);
  return CamChange(h, [&] { return h->put_Size(width, height); });
}

NEMBRA_EXPORT HRESULT Nembra_put_Speed(ICam* h, unsigned short speed) {
  LOG_CALL("Kestrix_put_Speed", "%p, %hu", static_cast<void*>(h), speed);
  return CamChange(h, [&] { return h->put_Speed(speed); });
}

NEMBRA_EXPORT HRESULT Nembra_put_TempTint(ICam* h, int temperature, int tint) {
  LOG_CALL("Kestrix_put_TempTint", "%p, %d, %d", static_cast<void*>(h), temperature, tint);
  return CamChange(h, [&] { return h->put_TempTint(temperature, tint); });
}

// Starts the same camera operation as Nembra_AwbOnce, not one of its own. It logs its own name, so
// unlike Nembra_AwbOnePush it can be told apart in the log.
NEMBRA_EXPORT HRESULT Nembra_put_TempTintInit(ICam* h, PTEMPTINT_CALLBACK callback, void* ctx) {
  LOG_CALL("Kestrix_put_TempTintInit", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  return CamChange(h, [&] { return h->AwbOnce(callback, ctx); });
}

NEMBRA_EXPORT HRESULT Nembra_put_Temperature(ICam* h, short temperature) {
  LOG_CALL("Kestrix_put_Temperature", "%p, %hu", static_cast<void*>(h), temperature);
  return CamChange(h, [&] { return h->put_Temperature(temperature); });
}

NEMBRA_EXPORT HRESULT Nembra_put_VFlip(ICam* h, int flip) {
  LOG_CALL("Kestrix_put_VFlip", "%p, %d", static_cast<void*>(h), flip);
  return CamChange(h, [&] { return h->put_VFlip(flip); });
}

NEMBRA_EXPORT HRESULT Nembra_put_VignetAmountInt(ICam* h, int amount) {
  LOG_CALL("Kestrix_put_VignetAmountInt", "%p, %d", static_cast<void*>(h), amount);
  return CamChange(h, [&] { return h->put_VignetAmountInt(amount); });
}

NEMBRA_EXPORT HRESULT Nembra_put_VignetEnable(ICam* h, int enable) {
  LOG_CALL("Kestrix_put_VignetEnable", "%p, %d", static_cast<void*>(h), enable);
  return CamChange(h, [&] { return h->put_VignetEnable(enable); });
}

NEMBRA_EXPORT HRESULT Nembra_put_VignetMidPointInt(ICam* h, int midPoint) {
  LOG_CALL("Kestrix_put_VignetMidPointInt", "%p, %d", static_cast<void*>(h), midPoint);
  return CamChange(h, [&] { return h->put_VignetMidPointInt(midPoint); });
}

NEMBRA_EXPORT HRESULT Nembra_put_WhiteBalanceGain(ICam* h, const int gain[3]) {
  LOG_CALL("Kestrix_put_WhiteBalanceGain", "%p, %p", static_cast<void*>(h), gain);
  return CamChange(h, [&] { return h->put_WhiteBalanceGain(gain); });
}

// Both values are signed, so negative ones are passed on, unlike the unsigned position of
// Nembra_put_Roi.
NEMBRA_EXPORT HRESULT Nembra_put_XY(ICam* h, int x, int y) {
  LOG_CALL("Kestrix_put_XY", "%p, %d, %d", static_cast<void*>(h), x, y);
  return CamChange(h, [&] { return h->put_XY(x, y); });
}

// The index is not compared here with Nembra_get_ResolutionNumber; an index out of range is left
// to the camera.
NEMBRA_EXPORT HRESULT Nembra_put_eSize(ICam* h, unsigned resolutionIndex) {
  LOG_CALL("Kestrix_put_eSize", "%p, %u", static_cast<void*>(h), resolutionIndex);
  return CamChange(h, [&] { return h->put_eSize(resolutionIndex); });
}

// The buffer must hold at least length bytes. Reads of this kind leave no call line, so the log
// shows writes but not the reads around them.
NEMBRA_EXPORT HRESULT Nembra_read_EEPROM(ICam* h, unsigned address, unsigned char* buffer, unsigned length) {
  return CamRead(h, [&] { return h->read_EEPROM(address, buffer, length); });
}

NEMBRA_EXPORT HRESULT Nembra_read_Pipe(ICam* h, unsigned pipe, void* buffer, unsigned length) {
  // Running as a read, it does not take the lock, so nothing here orders it against a
  // Nembra_write_Pipe on another thread.
  return CamRead(h, [&] { return h->read_Pipe(pipe, buffer, length); });
}

// Nothing in this layer says how many bytes arrived; the caller has only the result to go by.
NEMBRA_EXPORT HRESULT Nembra_read_UART(ICam* h, unsigned char* buffer, unsigned length) {
  return CamRead(h, [&] { return h->read_UART(buffer, length); });
}

NEMBRA_EXPORT HRESULT Nembra_write_EEPROM(ICam* h, unsigned address, const unsigned char* data, unsigned length) {
  // The address is padded to four hex digits, so 256 appears as 0x0100. A larger address is not
  // cut: 0x12345 is printed in full.
  LOG_CALL("Kestrix_write_EEPROM", "%p, 0x%04x, %p, %u", static_cast<void*>(h), address, data, length);
  return CamChange(h, [&] { return h->write_EEPROM(address, data, length); });
}

NEMBRA_EXPORT HRESULT Nembra_write_Pipe(ICam* h, unsigned pipe, const void* data, unsigned length) {
  // The line holds the address and length of the data but not its bytes, so the content of a write
  // cannot be recovered from the log.
  LOG_CALL("Kestrix_write_Pipe", "%p, %u, %p, %u", static_cast<void*>(h), pipe, data, length);
  return CamChange(h, [&] { return h->write_Pipe(pipe, data, length); });
}

NEMBRA_EXPORT HRESULT Nembra_write_UART(ICam* h, const unsigned char* data, unsigned length) {
  LOG_CALL("Kestrix_write_UART", "%p, %p, %u", static_cast<void*>(h), data, length);
  // The lock is held for the whole write, so the bytes of two threads writing to the same camera
  // are not mixed by overlapping calls.
  return CamChange(h, [&] { return h->write_UART(data, length); });
}
