// Camera exports with checks or conversions of their own, and the handle-less services.
#include <cstring>
#include <iterator>

#include "sdk/api/BaseImpl.h"
#include "sdk/api/ExportsCommon.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/pipeline/PipelineObject.h"
#include "sdk/pipeline/WhiteBalance.h"
#include "sdk/usb/ModelTable.h"

namespace {

// Checks and converts the arguments of exported camera calls, then runs the matching camera method
// inside CamChange, CamRead or OnCamera, which take the handle. Start variants differ in the
// callback slots they fill, and the wait and trigger variants in how much of the frame record they
// copy back. A few calls also work with a null handle: they reach process-wide settings in g_cfg
// or answer with fixed values. The services at the end need no camera and use the model table, the
// pixel format table and the white balance and flat-field functions.
void DiscardEvent(unsigned, void*) {}

// A wait, pull or trigger call into a zeroed full record; the caller's leading part is
// copied back only on success.
template <typename Call>
HRESULT WithFrameInfo(void* info, size_t bytes, Call call) {
  // Zeroed first, so that fields the camera does not fill reach the caller as 0.
  FrameInfo full{};
  // A caller that wants no frame data passes null, and the camera is given null as well.
  const HRESULT hr = call(info ? &full : nullptr);
  // Callers of the V3 and V4 forms have structs of different sizes, so bytes limits the copy to
  // the part they declared; the whole record could run past their struct. On failure their struct
  // keeps its old content.
  if (SUCCEEDED(hr) && info) std::memcpy(info, &full, bytes);
  return hr;
}

// Both versions of the export end here. Any nonzero still selects the still image, 0 the video
// image.
HRESULT WaitForm(ICam* h, unsigned waitMs, void* buffer, int still, int bits, int rowPitch, void* info,
                 size_t bytes) {
  return CamRead(h, [&] {
    return WithFrameInfo(info, bytes, [&](FrameInfo* fi) {
      return still ? h->WaitStillImage(waitMs, buffer, bits, rowPitch, fi)
                   : h->WaitImage(waitMs, buffer, bits, rowPitch, fi);
    });
  });
}

// The wait for the triggered frame holds the object but not the lock: a stop from another
// thread ends it.
HRESULT TriggerSyncForm(ICam* h, unsigned waitMs, void* buffer, int bits, int rowPitch, void* info, size_t bytes) {
  return CamRead(h, [&] {
    return WithFrameInfo(info, bytes,
                         [&](FrameInfo* fi) { return h->TriggerSync(waitMs, buffer, bits, rowPitch, fi); });
  });
}


// Largest value the handle-less options take; it also has to fit the 16-bit settings they are
// stored in.
constexpr unsigned kGigeLossLimit = 10000;
constexpr unsigned kOptionGvspLost = 0x1007;
constexpr unsigned kOptionGvcpLost = 0x1008;

}  // namespace

// ---- stop, close, pause, snap, trigger ----

NEMBRA_EXPORT HRESULT Nembra_Stop(ICam* h) {
  LOG_CALL("Kestrix_Stop", "%p", static_cast<void*>(h));
  // From the camera's own callback the stop completes once the callback has returned.
  return CamChange(h, [&] {
    // The lambda returns S_OK itself, so a result of Stop would not reach the caller; other
    // failures come from CamChange.
    h->Stop(0);
    return S_OK;
  });
}

NEMBRA_EXPORT void Nembra_Close(ICam* h) {
  LOG_CALL("Kestrix_Close", "%p", static_cast<void*>(h));
  CloseCamera(h);
}

// Shared close path for the export and for other code in the library. It goes through OnCamera
// with kClose instead of CamChange, and it has no result, so a caller cannot learn whether the
// handle was accepted.
void CloseCamera(ICam* h) {
  OnCamera(h, CamCall::kClose, [&] { h->Close(); });
}

NEMBRA_EXPORT HRESULT Nembra_Pause(ICam* h, int pause) {
  LOG_CALL("Kestrix_Pause", "%p, %d", static_cast<void*>(h), pause);
  // Any nonzero value is turned into 1, so the camera method sees 0 or 1 only.
  return CamChange(h, [&] { return h->Pause(pause ? 1 : 0); });
}

NEMBRA_EXPORT HRESULT Nembra_Snap(ICam* h, unsigned resolution) {
  LOG_CALL("Kestrix_Snap", "%p, %u", static_cast<void*>(h), resolution);
  // A single snap is the count form with a count of 1.
  return CamChange(h, [&] { return h->Snap(resolution, 1, 0, 0); });
}

NEMBRA_EXPORT HRESULT Nembra_SnapN(ICam* h, unsigned resolution, unsigned count) {
  LOG_CALL("Kestrix_SnapN", "%p, %u, %u", static_cast<void*>(h), resolution, count);
  return CamChange(h, [&] { return h->Snap(resolution, count, 0, 0); });
}

NEMBRA_EXPORT HRESULT Nembra_SnapR(ICam* h, unsigned resolution, unsigned count) {
  LOG_CALL("Kestrix_SnapR", "%p, %u, %u", static_cast<void*>(h), resolution, count);
  // Differs from Nembra_SnapN in the third argument alone, 1 here and 0 there.
  return CamChange(h, [&] { return h->Snap(resolution, count, 1, 0); });
}

NEMBRA_EXPORT HRESULT Nembra_TriggerSync(ICam* h, unsigned waitMs, void* buffer, int bits, int rowPitch, void* info) {
  LOG_CALL("Kestrix_TriggerSync", "%p, %u, %p, %d, %d, %p", static_cast<void*>(h), waitMs, buffer, bits, rowPitch,
           info);
  // The V3 and V4 exports run the same call; the byte count decides how much of the record comes
  // back.
  return TriggerSyncForm(h, waitMs, buffer, bits, rowPitch, info, kFrameInfoV3Bytes);
}

NEMBRA_EXPORT HRESULT Nembra_TriggerSyncV4(ICam* h, unsigned waitMs, void* buffer, int bits, int rowPitch,
                                           void* info) {
  LOG_CALL("Kestrix_TriggerSyncV4", "%p, %u, %p, %d, %d, %p", static_cast<void*>(h), waitMs, buffer, bits, rowPitch,
           info);
  return TriggerSyncForm(h, waitMs, buffer, bits, rowPitch, info, kFrameInfoV4Bytes);
}

NEMBRA_EXPORT HRESULT Nembra_WaitImageV3(ICam* h, unsigned waitMs, void* buffer, int still, int bits, int rowPitch,
                                         void* info) {
  LOG_CALL("Kestrix_WaitImageV3", "%p, %u, %p, %d, %d, %d, %p", static_cast<void*>(h), waitMs, buffer, still, bits,
           rowPitch, info);
  return WaitForm(h, waitMs, buffer, still, bits, rowPitch, info, kFrameInfoV3Bytes);
}

NEMBRA_EXPORT HRESULT Nembra_WaitImageV4(ICam* h, unsigned waitMs, void* buffer, int still, int bits, int rowPitch,
                                         void* info) {
  LOG_CALL("Kestrix_WaitImageV4", "%p, %u, %p, %d, %d, %d, %p", static_cast<void*>(h), waitMs, buffer, still, bits,
           rowPitch, info);
  return WaitForm(h, waitMs, buffer, still, bits, rowPitch, info, kFrameInfoV4Bytes);
}

// ---- start ----

NEMBRA_EXPORT HRESULT Nembra_StartPullModeWithWndMsg(ICam* h, HWND window, unsigned message) {
  LOG_CALL("Kestrix_StartPullModeWithWndMsg", "%p, %p, %u", static_cast<void*>(h), window, message);
  // Without a window or a message number no event could be delivered, so both are required.
  if (!h || !window || !message) return E_INVALIDARG;
  // The arguments of Start are positional: three data callbacks (V1, V2, V3), two that these
  // exports leave null, the data context, the event callback, the extended event callback, the
  // event context, then window and message. Each export fills the slots of its own mode and leaves
  // the others null or 0. Most are pointers and null fits them all, so a shifted null may compile
  // unnoticed.
  return CamChange(h, [&] { return h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, window, message); });
}

// A null callback is allowed, for a host that pulls images without listening to events.
// DiscardEvent then takes the slot, so that Start still gets an event callback and no window, as
// in a normal callback start.
NEMBRA_EXPORT HRESULT Nembra_StartPullModeWithCallback(ICam* h, PEVENT_CALLBACK callback, void* ctx) {
  LOG_CALL("Kestrix_StartPullModeWithCallback", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  if (!h) return E_INVALIDARG;
  return CamChange(h, [&] { return h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, callback ? callback : &DiscardEvent, nullptr,
                  ctx, nullptr, 0); });
}

NEMBRA_EXPORT HRESULT DllStartPullModeWithCallback(ICam* h, PEVENT_CALLBACK callback, void* ctx) {
  LOG_CALL("Kestrix_StartPullModeWithCallback", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  if (!h) return E_INVALIDARG;
  return CamChange(h, [&] { return h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, callback ? callback : &DiscardEvent, nullptr,
                  ctx, nullptr, 0); });
}

NEMBRA_EXPORT HRESULT DllStartPullModeWithCallbackExt(ICam* h, PEVENT_CALLBACK_EX callback, void* ctx) {
  LOG_CALL("DllStartPullModeWithCallbackExt", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  if (!h || !callback) return E_INVALIDARG;
  return CamChange(h, [&] { return h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, callback, ctx, nullptr, 0); });
}

// In push mode the frames arrive through the data callback, which is therefore required. The
// context goes to the data slot, not to the event slot that the pull forms use.
NEMBRA_EXPORT HRESULT Nembra_StartPushMode(ICam* h, PDATA_CALLBACK_V1 callback, void* ctx) {
  LOG_CALL("Kestrix_StartPushMode", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  if (!h || !callback) return E_INVALIDARG;
  return CamChange(h, [&] { return h->Start(callback, nullptr, nullptr, nullptr, nullptr, ctx, nullptr, nullptr, nullptr, nullptr, 0); });
}

NEMBRA_EXPORT HRESULT Nembra_StartPushModeV2(ICam* h, PDATA_CALLBACK_V2 callback, void* ctx) {
  LOG_CALL("Kestrix_StartPushModeV2", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  if (!h || !callback) return E_INVALIDARG;
  return CamChange(h, [&] { return h->Start(nullptr, callback, nullptr, nullptr, nullptr, ctx, nullptr, nullptr, nullptr, nullptr, 0); });
}

// Data and events have separate contexts, so a host can send them to different objects. Only the
// data callback is required; a null event callback is passed on as it is.
NEMBRA_EXPORT HRESULT Nembra_StartPushModeV3(ICam* h, PDATA_CALLBACK_V2 callback, void* ctx, PEVENT_CALLBACK event,
                                             void* eventCtx) {
  LOG_CALL("Kestrix_StartPushModeV3", "%p, %p, %p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx, Ptr(event),
           eventCtx);
  if (!h || !callback) return E_INVALIDARG;
  return CamChange(h, [&] { return h->Start(nullptr, callback, nullptr, nullptr, nullptr, ctx, event, nullptr, eventCtx, nullptr, 0); });
}

// Same rules as V3, but the data callback has another type and goes into the third slot.
NEMBRA_EXPORT HRESULT Nembra_StartPushModeV4(ICam* h, PDATA_CALLBACK_V3 callback, void* ctx, PEVENT_CALLBACK event,
                                             void* eventCtx) {
  LOG_CALL("Kestrix_StartPushModeV4", "%p, %p, %p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx, Ptr(event),
           eventCtx);
  if (!h || !callback) return E_INVALIDARG;
  return CamChange(h, [&] { return h->Start(nullptr, nullptr, callback, nullptr, nullptr, ctx, event, nullptr, eventCtx, nullptr, 0); });
}

// ---- setters and getters with checks of their own ----

NEMBRA_EXPORT HRESULT Nembra_AAF(ICam* h, unsigned action, int value, void* out) {
  // Only actions with the lowest bit set are logged: 3 is, 2 is not. The call itself is made for
  // both.
  if (action & 1) LOG_CALL("Kestrix_AAF", "%p, %d, %d", static_cast<void*>(h), int(action), value);
  return CamChange(h, [&] { return h->AAF(action, value, out); });
}

NEMBRA_EXPORT HRESULT Nembra_put_AutoExpoEnable(ICam* h, int enable) {
  LOG_CALL("Kestrix_put_AutoExpoEnable", "%p, %d", static_cast<void*>(h), enable);
  // Values 0, 1 and 2 are accepted. The cast turns a negative value into a very large one, so one
  // comparison covers both ends.
  if (!h || unsigned(enable) > 2) return E_INVALIDARG;
  return CamChange(h, [&] { return h->put_AutoExpoEnable(enable); });
}

// S_OK means that the camera object was reached, not that the callback was taken. A null callback
// is passed on unchecked.
NEMBRA_EXPORT HRESULT Nembra_put_Demosaic(ICam* h, PDEMOSAIC_CALLBACK callback, void* ctx) {
  LOG_CALL("Kestrix_put_Demosaic", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  return CamChange(h, [&] {
    Guarded([&] { h->put_Demosaic(callback, ctx); });  // no result to carry a failure
    return S_OK;
  });
}

NEMBRA_EXPORT HRESULT Nembra_put_Process(ICam* h, PPROCESS_CALLBACK callback, void* ctx) {
  LOG_CALL("Kestrix_put_Process", "%p, %p, %p", static_cast<void*>(h), Ptr(callback), ctx);
  return CamChange(h, [&] {
    Guarded([&] { h->put_Process(callback, ctx); });  // no result to carry a failure
    return S_OK;
  });
}

// With state 2 a period of 100 becomes 500 and one of 800 stays; the periods of other states are
// passed on as given. The log line comes first and shows the value the caller sent.
NEMBRA_EXPORT HRESULT Nembra_put_LEDState(ICam* h, unsigned short index, unsigned short state, unsigned short period) {
  LOG_CALL("Kestrix_put_LEDState", "%p, %hu, %hu, %hu", static_cast<void*>(h), index, state, period);
  if (!h) return E_INVALIDARG;
  // Blinking faster than twice a second is not something the lamps can show.
  if (state == 2 && period < 500) period = 500;
  return CamChange(h, [&] { return h->put_LEDState(index, state, period); });
}

NEMBRA_EXPORT HRESULT Nembra_put_Option(ICam* h, unsigned option, int value) {
  LOG_CALL("Kestrix_put_Option", "%p, 0x%02x, %d", static_cast<void*>(h), option, value);
  // With a handle every option goes to the camera, these two included. Without one, just the two
  // options below exist, and they apply to the whole process.
  if (h) return CamChange(h, [&] { return h->put_Option(option, value); });
  if (option != kOptionGvspLost && option != kOptionGvcpLost) return E_INVALIDARG;
  // As unsigned, -1 becomes 4294967295 and is refused together with 10001, while 0 and 10000 pass.
  // This check is what keeps the cast to 16 bits from losing anything.
  if (unsigned(value) > kGigeLossLimit) return E_INVALIDARG;
  const uint16_t v = uint16_t(value);
  if (option == kOptionGvspLost) {
    g_cfg.GvspLost.store(v);
    if (LogDebugOn()) LogPrint("%s: GvspLost = %hu", "GlobalOpton", v);
  } else {
    g_cfg.GvcpLost.store(v);
    if (LogDebugOn()) LogPrint("%s: GvcpLost = %hu", "GlobalOpton", v);
  }
  return S_OK;
}

// Counterpart of Nembra_put_Option with the same split by handle. The null check on value covers
// the process-wide options; with a handle the pointer goes to the camera method as it is.
NEMBRA_EXPORT HRESULT Nembra_get_Option(ICam* h, unsigned option, int* value) {
  if (h) return CamRead(h, [&] { return h->get_Option(option, value); });
  if (option != kOptionGvspLost && option != kOptionGvcpLost) return E_INVALIDARG;
  if (!value) return E_POINTER;
  *value = option == kOptionGvspLost ? int(g_cfg.GvspLost.load()) : int(g_cfg.GvcpLost.load());
  return S_OK;
}

// Accepts any mode and handle without effect, and the getter reports 0 whatever was set, so hosts
// that make these calls go on working.
NEMBRA_EXPORT HRESULT Nembra_put_ProcessMode(ICam*, int) { return S_OK; }

NEMBRA_EXPORT HRESULT Nembra_get_ProcessMode(ICam*, int* mode) {
  if (mode) *mode = 0;
  return S_OK;
}

NEMBRA_EXPORT HRESULT Nembra_put_SelfTrigger(ICam* h, const SelfTrigger* trigger) {
  LOG_CALL("Kestrix_put_SelfTrigger", "%p", static_cast<void*>(h));
  if (!h || !trigger) return E_INVALIDARG;
  return CamChange(h, [&] { return h->put_SelfTrigger(trigger); });
}

NEMBRA_EXPORT HRESULT Nembra_get_SelfTrigger(ICam* h, SelfTrigger* trigger) {
  if (!h || !trigger) return E_INVALIDARG;
  return CamRead(h, [&] { return h->get_SelfTrigger(trigger); });
}

NEMBRA_EXPORT HRESULT Nembra_get_RawFormat(ICam* h, unsigned* fourCC, unsigned* bitsPerPixel) {
  // Either output may be null if the caller needs just one of the two values, but a call that asks
  // for neither is refused.
  if (!h || (!fourCC && !bitsPerPixel)) return E_INVALIDARG;
  return CamRead(h, [&] { return h->get_RawFormat(fourCC, bitsPerPixel); });
}

NEMBRA_EXPORT const DeviceModel* Nembra_query_Model(ICam* h) {
  return CamRead(h, [&] { return h->query_Model(); });
}

NEMBRA_EXPORT HRESULT Nembra_rwc_Flash(ICam* h, unsigned action, unsigned address, unsigned length, void* buffer) {
  LOG_CALL("Kestrix_rwc_Flash", "%p, 0x%08x, 0x%08x, %u, %p", static_cast<void*>(h), action, address, length, buffer);
  // The top byte of the action is reserved for this layer, which sets it to 0x02 below. An action
  // of 0x00010001 reaches the camera as 0x02010001, while 0x01000001 is refused because the two
  // top bytes would mix.
  if (!h || (action & 0xFF000000u)) return E_INVALIDARG;
  return CamChange(h, [&] { return h->rwc_Flash(action | 0x02000000u, address, length, buffer); });
}

NEMBRA_EXPORT HRESULT DllRdEEPROM(ICam* h, unsigned address, unsigned char* buffer, unsigned length) {
  // Reads go through CamRead and the matching write through CamChange; a new call should follow
  // the same division.
  return CamRead(h, [&] { return h->RdEEPROM(address, buffer, length); });
}

NEMBRA_EXPORT HRESULT DllWrEEPROM(ICam* h, unsigned address, const unsigned char* data, unsigned length) {
  return CamChange(h, [&] { return h->WrEEPROM(address, data, length); });
}

NEMBRA_EXPORT HRESULT DllSetHwEvent(ICam* h, unsigned type, int on) {
  return CamChange(h, [&] { return h->SetHwEvent(type, on); });
}

NEMBRA_EXPORT HRESULT DllReadPtr(ICam* h, const char* name, unsigned argument, void* out) {
  // Both pointers are needed with and without a handle, so they are tested before the two cases
  // part.
  if (!name || !out) return E_POINTER;
  // The export takes the argument before the output pointer and the camera method after it, so the
  // order changes here.
  if (h) return CamRead(h, [&] { return h->ReadPtr(name, out, argument); });
  uint32_t v;
  // Two limits can be asked for before a camera is open. Other names need a handle.
  if (std::strcmp(name, "maxdefectsize") == 0)
    v = 0x400000;
  else if (std::strcmp(name, "maxdefectpixel") == 0)
    v = 0xFFFFF;
  else
    return E_INVALIDARG;
  // The output is untyped and may not be aligned for a 32-bit value, hence memcpy. The caller must
  // have room for 4 bytes.
  std::memcpy(out, &v, sizeof v);
  return S_OK;
}

NEMBRA_EXPORT HRESULT DllWritePtr(ICam* h, const char* name, unsigned length, const void* data) {
  // The data pointer is required even when length is 0. Unlike DllReadPtr, no name is handled here
  // without a camera.
  if (!name || !data) return E_POINTER;
  return CamChange(h, [&] { return h->WritePtr(name, data, length); });
}

// ---- handle-less services ----

NEMBRA_EXPORT const char16_t* Nembra_Version() { return u"31.20417.20261130"; }

NEMBRA_EXPORT const DeviceModel* Nembra_get_Model(unsigned short vendor, unsigned short product) {
  // The lookup below goes by product id alone, so the vendor has to be checked first; otherwise a
  // foreign device with the same product number would get a model record.
  if (vendor == 0 || product == 0 || !UsbVendorAccepted(vendor, product)) return nullptr;
  return ModelTable::Instance().FindByProductId(product);
}

NEMBRA_EXPORT const DeviceModel* const* Nembra_all_Model() { return ModelTable::Instance().Pointers(); }

// Codes outside the table have no name: null rather than a read past its end.
NEMBRA_EXPORT const char* Nembra_get_PixelFormatName(int code) {
  // The code is used directly as the index. Casting the size to int keeps the comparison signed,
  // and the limit follows the table when entries are added.
  if (code < 0 || code >= int(std::size(kPixelFormats))) return nullptr;
  return kPixelFormats[code].name;
}

NEMBRA_EXPORT HRESULT Nembra_Gain2TempTint(const int gain[3], int* temperature, int* tint) {
  if (!gain || !temperature || !tint) return E_POINTER;
  // The array order is red, green, blue; Nembra_TempTint2Gain writes its array in the same order.
  WbGain g;
  g.r = gain[0];
  g.g = gain[1];
  g.b = gain[2];
  // A false result means that the gains could not be converted, and is reported as a bad argument.
  return Gain2TempTint(g, temperature, tint) ? S_OK : E_INVALIDARG;
}

NEMBRA_EXPORT int Nembra_TempTint2Gain(int temperature, int tint, int gain[3]) {
  WbGain g;
  const int green = TempTint2Gain(temperature, tint, &g);
  // The array is optional: a caller may want just the return value, which is passed through from
  // TempTint2Gain in either case.
  if (gain) {
    gain[0] = g.r;
    gain[1] = g.g;
    gain[2] = g.b;
  }
  return green;
}

NEMBRA_EXPORT HRESULT Nembra_FfcFile(const void** frames, unsigned count, unsigned width, unsigned height,
                                     unsigned bayerFourCC, unsigned bits, const char* path) {
  LOG_CALL("Kestrix_FfcFile", "%p, %u, %u, %u, %u, %s", static_cast<const void*>(frames), count, width, height, bits,
           path ? path : "");
  // Empty dimensions or a count of 0 are refused before FfcFile runs. The frame pointers inside
  // the array are not looked at here, and bayerFourCC is passed on as given.
  if (!frames || !path || count == 0 || width == 0 || height == 0 || bits == 0) return E_INVALIDARG;
  return FfcFile(frames, count, width, height, bayerFourCC, uint8_t(bits), path);
}
