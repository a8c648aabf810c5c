// Host functions: identification of the build, small defaults, thin calls into the camera
// object, the pull calls, raw-frame conversion and the GigE id tools.
#include <cstring>

#include "sdk/api/BackendStart.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/api/Enumerate.h"
#include "sdk/api/ExportsCommon.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/api/ExportsForward.h"
#include "sdk/api/HostInfo.h"
#include "sdk/pipeline/DeBayerRaw.h"
#include "sdk/pipeline/PipelineObject.h"

namespace {

// Both codes take the same branch in DeBayerConvert, as do the two grey codes below.
constexpr uint32_t kFourCcYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr uint32_t kFourCcYuyv = MAKEFOURCC('Y', 'U', 'Y', 'V');
constexpr uint32_t kFourCcMono = MAKEFOURCC('M', 'O', 'N', 'O');
constexpr uint32_t kFourCcYyyy = MAKEFOURCC('Y', 'Y', 'Y', 'Y');

// Grey samples of w x h expanded to pixels of `out` bytes; `pad4` rounds rows to 4 bytes.
template <typename In, typename Out, int Copies, int Pixel>
void ExpandGrey(const In* in, Out* out, unsigned w, unsigned h, unsigned shift, bool pad4) {
  // Widened to 64 bits before multiplying, so a large width cannot wrap the byte count.
  const uint64_t rowBytes = uint64_t(w) * Pixel * sizeof(Out);
  // Rounds up to a multiple of 4. Five 3-byte pixels take 15 bytes, and (15 + 3) / 4 * 4 gives 16;
  // the spare byte is left unwritten.
  const uint64_t stride = pad4 ? (rowBytes + 3) / 4 * 4 : rowBytes;
  // Rows are stepped through a byte pointer because the stride counts bytes, while `out` may point
  // to 16-bit samples.
  auto* base = reinterpret_cast<uint8_t*>(out);
  for (uint64_t y = 0; y < h; ++y) {
    Out* row = reinterpret_cast<Out*>(base + y * stride);
    // Input rows are packed with no padding, whatever `pad4` says about the output, so the step is
    // `w` samples.
    const In* src = in + y * w;
    for (uint64_t x = 0; x < w; ++x) {
      // With 12-bit input and a shift of 4, 4095 becomes 255. A shift of 0 keeps the sample's
      // value, as the 16-bit outputs need.
      const Out v = Out(src[x] >> shift);
      for (int c = 0; c < Copies; ++c) row[x * Pixel + c] = v;
      // Clears the fourth channel of 4-channel pixels. In 3-channel pixels that index would be the
      // first sample of the next pixel, hence the test.
      if (Pixel > Copies) row[x * Pixel + Copies] = 0;
    }
  }
}

// Shared body of the pull calls that report only a size. The frame record goes into a local, and
// `width` and `height` are written only on success; either may be null.
HRESULT PullForm(ICam* h, bool still, void* buffer, int bits, int rowPitch, int* width, int* height) {
  return CamRead(h, [&] {
    FrameInfo info{};
    const HRESULT hr = still ? h->WaitStillImage(0, buffer, bits, rowPitch, &info)
                             : h->WaitImage(0, buffer, bits, rowPitch, &info);
    if (SUCCEEDED(hr)) {
      if (width) *width = int(info.width);
      if (height) *height = int(info.height);
    }
    return hr;
  });
}

// Shared body of the V2, V3 and V4 pull calls. The camera fills a complete local FrameInfo and
// only its first `bytes` bytes reach the caller, so a caller with a shorter, older record is not
// overrun. This needs each record version to be a leading part of FrameInfo, and `bytes` to be no
// more than its size.
HRESULT PullRecord(ICam* h, bool still, void* buffer, int bits, int rowPitch, void* record, size_t bytes) {
  return CamRead(h, [&] {
    FrameInfo info{};
    // Without a record to fill, the camera is given null instead of the local.
    FrameInfo* fi = record ? &info : nullptr;
    const HRESULT hr = still ? h->WaitStillImage(0, buffer, bits, rowPitch, fi)
                             : h->WaitImage(0, buffer, bits, rowPitch, fi);
    // On failure the caller's record keeps its old contents.
    if (SUCCEEDED(hr) && record) std::memcpy(record, &info, bytes);
    return hr;
  });
}

}  // namespace

// Picks a converter by `fourCC`. There is no result to check: null pointers or a size of zero or
// less return with `output` untouched. The caller must size `output` for the chosen depth,
// including the row padding of the 24- and 48-bit grey forms.
void DeBayerConvert(uint32_t fourCC, int width, int height, const void* input, void* output, uint8_t inBits,
                    uint8_t outBits) {
  if (!input || !output || width <= 0 || height <= 0) return;
  const unsigned w = unsigned(width), hgt = unsigned(height);
  if (fourCC == kFourCcYuy2 || fourCC == kFourCcYuyv) {
    // Neither `inBits` nor `outBits` is passed on here, so a caller's choice of depth has no
    // effect for these two codes.
    PlYuy2ToRgb(static_cast<const uint8_t*>(input), static_cast<uint8_t*>(output), width, height);
    return;
  }
  if (fourCC == kFourCcMono || fourCC == kFourCcYyyy) {
    // Up to 8 bits the samples are read as single bytes and copied unshifted; an `outBits` other
    // than 24 or 32 writes nothing.
    if (inBits <= 8) {
      const auto* in = static_cast<const uint8_t*>(input);
      // Three-byte pixels need their rows padded to 4 bytes; four-byte pixels end on such a
      // boundary at every width, so the 32-bit form asks for no padding.
      if (outBits == 24) ExpandGrey<uint8_t, uint8_t, 3, 3>(in, static_cast<uint8_t*>(output), w, hgt, 0, true);
      if (outBits == 32) ExpandGrey<uint8_t, uint8_t, 3, 4>(in, static_cast<uint8_t*>(output), w, hgt, 0, false);
    } else if (inBits < 16) {
      const auto* in = static_cast<const uint16_t*>(input);
      // Brings the top of the input range to the top of a byte. `inBits` is 9 to 15 here, so the
      // shift is 1 to 7: for 10 bits it is 2, and 1023 becomes 255.
      const unsigned shift = inBits - 8u;
      if (outBits == 24) ExpandGrey<uint16_t, uint8_t, 3, 3>(in, static_cast<uint8_t*>(output), w, hgt, shift, true);
      if (outBits == 32) ExpandGrey<uint16_t, uint8_t, 3, 4>(in, static_cast<uint8_t*>(output), w, hgt, shift, false);
      // The 16-bit outputs keep the input scale: a 12-bit 4095 stays 4095 and is not stretched to
      // 65535. Three pixels take 18 bytes, padded to 20.
      if (outBits == 48) ExpandGrey<uint16_t, uint16_t, 3, 3>(in, static_cast<uint16_t*>(output), w, hgt, 0, true);
      if (outBits == 64) ExpandGrey<uint16_t, uint16_t, 3, 4>(in, static_cast<uint16_t*>(output), w, hgt, 0, false);
    }
    return;
  }
  // Every code not handled above is treated as a raw mosaic, with both depths passed on.
  DeBayerRaw(fourCC, width, height, input, output, inBits, outBits);
}

// ---- identification and defaults ----

NEMBRA_EXPORT const char* DllPrefix() { return "Nembra"; }

// Points to a string literal, so the caller must neither free nor change it.
NEMBRA_EXPORT const char* DllVersion() { return "31.20417.20261130"; }

NEMBRA_EXPORT const char16_t* DllCamName() { return u"Nembra"; }
// A second exported name for the same function. The alias names a symbol, so its target must be
// defined in this same source file under exactly that name.
NEMBRA_EXPORT const char16_t* DllMmgrName() __attribute__((alias("DllCamName")));

NEMBRA_EXPORT const char16_t* DllCompany() { return u"Velmora"; }

// An empty name is handed on as null, so both mean that no name is set.
NEMBRA_EXPORT void DllAppName(const char* name) { SetConfigAppName(name && name[0] ? name : nullptr); }

// Either pointer may be null when the caller wants just the other value; the call succeeds even
// with both null.
NEMBRA_EXPORT HRESULT DllGetDefAE(unsigned* time, unsigned short* gain) {
  if (time) *time = 350000;
  if (gain) *gain = 500;
  return S_OK;
}

NEMBRA_EXPORT int DllAfStep() { return 5; }

// ---- thin calls on a camera ----

NEMBRA_EXPORT HRESULT DllRwcFlash(ICam* h, unsigned action, unsigned address, unsigned length, void* buffer) {
  LOG_CALL("DllRwcFlash", "%p, 0x%08x, 0x%08x, %u, %p", static_cast<void*>(h), action, address, length, buffer);
  return CamChange(h, [&] { return h->rwc_Flash(action, address, length, buffer); });
}

NEMBRA_EXPORT HRESULT DllVenReq(ICam* h, unsigned char scramble, unsigned char request, unsigned char direction,
                                unsigned short index, unsigned short value, void* buffer, unsigned length,
                                unsigned* bytesReturned) {
  return CamChange(h, [&] { return h->VenReq(scramble, request, direction, index, value, buffer, length, bytesReturned); });
}

NEMBRA_EXPORT HRESULT DllResetDefect(ICam* h) {
  return CamChange(h, [&] { return h->ResetDefect(); });
}

NEMBRA_EXPORT HRESULT DllIspEnable(ICam* h, int on) {
  // `on` is passed through as given, not reduced to 0 or 1.
  return CamChange(h, [&] { return h->put_Option(0x5F, on); });
}

// The guide calls under their second names are the same calls.
NEMBRA_EXPORT HRESULT HandleST4PlusGuide(ICam* h, unsigned direction, unsigned duration) {
  return Nembra_ST4PlusGuide(h, direction, duration);
}

NEMBRA_EXPORT HRESULT HandleST4PlusGuideState(ICam* h) { return Nembra_ST4PlusGuideState(h); }

// ---- pull calls ----

NEMBRA_EXPORT HRESULT Nembra_PullImage(ICam* h, void* buffer, int bits, int* width, int* height) {
  LOG_CALL("Kestrix_PullImage", "%p, %p, %d, %p, %p", static_cast<void*>(h), buffer, bits,
           static_cast<void*>(width), static_cast<void*>(height));
  // The calls without a row pitch parameter pass 0 for it; otherwise they take the same path as
  // the WithRowPitch forms.
  return PullForm(h, false, buffer, bits, 0, width, height);
}

NEMBRA_EXPORT HRESULT Nembra_PullStillImage(ICam* h, void* buffer, int bits, int* width, int* height) {
  LOG_CALL("Kestrix_PullStillImage", "%p, %p, %d, %p, %p", static_cast<void*>(h), buffer, bits,
           static_cast<void*>(width), static_cast<void*>(height));
  return PullForm(h, true, buffer, bits, 0, width, height);
}

NEMBRA_EXPORT HRESULT Nembra_PullImageWithRowPitch(ICam* h, void* buffer, int bits, int rowPitch, int* width,
                                                   int* height) {
  LOG_CALL("Kestrix_PullImageWithRowPitch", "%p, %p, %d, %d, %p, %p", static_cast<void*>(h), buffer, bits, rowPitch,
           static_cast<void*>(width), static_cast<void*>(height));
  return PullForm(h, false, buffer, bits, rowPitch, width, height);
}

NEMBRA_EXPORT HRESULT Nembra_PullStillImageWithRowPitch(ICam* h, void* buffer, int bits, int rowPitch, int* width,
                                                        int* height) {
  LOG_CALL("Kestrix_PullStillImageWithRowPitch", "%p, %p, %d, %d, %p, %p", static_cast<void*>(h), buffer, bits,
           rowPitch, static_cast<void*>(width), static_cast<void*>(height));
  return PullForm(h, true, buffer, bits, rowPitch, width, height);
}

// `info` is untyped, so the compiler cannot check its size: it must have room for
// kFrameInfoV2Bytes, or be null if no record is wanted.
NEMBRA_EXPORT HRESULT Nembra_PullImageV2(ICam* h, void* buffer, int bits, void* info) {
  LOG_CALL("Kestrix_PullImageV2", "%p, %p, %d, %p", static_cast<void*>(h), buffer, bits, info);
  return PullRecord(h, false, buffer, bits, 0, info, kFrameInfoV2Bytes);
}

NEMBRA_EXPORT HRESULT Nembra_PullStillImageV2(ICam* h, void* buffer, int bits, void* info) {
  LOG_CALL("Kestrix_PullStillImageV2", "%p, %p, %d, %p", static_cast<void*>(h), buffer, bits, info);
  return PullRecord(h, true, buffer, bits, 0, info, kFrameInfoV2Bytes);
}

NEMBRA_EXPORT HRESULT Nembra_PullImageWithRowPitchV2(ICam* h, void* buffer, int bits, int rowPitch, void* info) {
  LOG_CALL("Kestrix_PullImageWithRowPitchV2", "%p, %p, %d, %d, %p", static_cast<void*>(h), buffer, bits, rowPitch,
           info);
  return PullRecord(h, false, buffer, bits, rowPitch, info, kFrameInfoV2Bytes);
}
// Shares the body above, so calls through this name are logged under the text given there.
NEMBRA_EXPORT HRESULT DllPullImageWithRowPitchV2(ICam* h, void* buffer, int bits, int rowPitch, void* info)
    __attribute__((alias("Nembra_PullImageWithRowPitchV2")));

NEMBRA_EXPORT HRESULT Nembra_PullStillImageWithRowPitchV2(ICam* h, void* buffer, int bits, int rowPitch, void* info) {
  LOG_CALL("Kestrix_PullStillImageWithRowPitchV2", "%p, %p, %d, %d, %p", static_cast<void*>(h), buffer, bits,
           rowPitch, info);
  return PullRecord(h, true, buffer, bits, rowPitch, info, kFrameInfoV2Bytes);
}

NEMBRA_EXPORT HRESULT Nembra_PullImageV3(ICam* h, void* buffer, int still, int bits, int rowPitch, void* info) {
  LOG_CALL("Kestrix_PullImageV3", "%p, %p, %d, %d, %d, %p", static_cast<void*>(h), buffer, still, bits, rowPitch,
           info);
  // Any nonzero `still` selects the still image. V3 and V4 differ from each other only in how many
  // bytes of the record are copied out.
  return PullRecord(h, still != 0, buffer, bits, rowPitch, info, kFrameInfoV3Bytes);
}
NEMBRA_EXPORT HRESULT DllPullImageV3(ICam* h, void* buffer, int still, int bits, int rowPitch, void* info)
    __attribute__((alias("Nembra_PullImageV3")));

NEMBRA_EXPORT HRESULT Nembra_PullImageV4(ICam* h, void* buffer, int still, int bits, int rowPitch, void* info) {
  LOG_CALL("Kestrix_PullImageV4", "%p, %p, %d, %d, %d, %p", static_cast<void*>(h), buffer, still, bits, rowPitch,
           info);
  return PullRecord(h, still != 0, buffer, bits, rowPitch, info, kFrameInfoV4Bytes);
}
NEMBRA_EXPORT HRESULT DllPullImageV4(ICam* h, void* buffer, int still, int bits, int rowPitch, void* info)
    __attribute__((alias("Nembra_PullImageV4")));

// Hands `info` straight to the camera with no local copy or cut to a version's length, so the
// caller must supply a complete FrameInfo of this build. What it holds after a failure is up to
// the camera call.
NEMBRA_EXPORT HRESULT DllPullImageExt(ICam* h, void* buffer, int still, int bits, int rowPitch, FrameInfo* info) {
  LOG_CALL("DllPullImageExt", "%p, %p, %d, %d, %d, %p", static_cast<void*>(h), buffer, still, bits, rowPitch,
           static_cast<void*>(info));
  // A null buffer is accepted as long as there is a record to fill; with neither, the call would
  // have nothing to deliver.
  if (!h || (!buffer && !info)) return E_INVALIDARG;
  return CamRead(h, [&] {
    return still ? h->WaitStillImage(0, buffer, bits, rowPitch, info) : h->WaitImage(0, buffer, bits, rowPitch, info);
  });
}

// ---- raw-frame conversion ----

NEMBRA_EXPORT void Nembra_deBayer(unsigned fourCC, int width, int height, const void* input, void* output,
                                  unsigned char bits) {
  // The older form has no output depth parameter and fixes it at 24 bits, so its grey rows are
  // padded to 4 bytes.
  DeBayerConvert(fourCC, width, height, input, output, bits, 24);
}

NEMBRA_EXPORT void Nembra_deBayerV2(unsigned fourCC, int width, int height, const void* input, void* output,
                                    unsigned char bits, unsigned char outputBits) {
  DeBayerConvert(fourCC, width, height, input, output, bits, outputBits);
}

// ---- GigE id tools ----

NEMBRA_EXPORT HRESULT DllGigeWriteId(const char16_t* id, const char* field, unsigned length, const void* data) {
  // Tested before logging, because the log line already converts `id`.
  if (!id || !id[0]) return E_INVALIDARG;
  LOG_CALL("DllGigeWriteId", "%s, %s, %u, %p", Narrow(id).c_str(), field ? field : "", length, data);
  // The id is normalised as UTF-16 and then turned into UTF-8 for the narrow-string call. The
  // local keeps the text alive while `c_str()` is in use.
  const std::string norm = win::Utf16ToUtf8(NormaliseDeviceId(id));
  // `field` goes on as received: a null is replaced by an empty string only in the log line.
  return GigeWriteId(norm.c_str(), field, length, data);
}

NEMBRA_EXPORT HRESULT DllGigeReadId(const char16_t* id, const char* field, unsigned length, void* out) {
  if (!id || !id[0]) return E_INVALIDARG;
  const std::string norm = win::Utf16ToUtf8(NormaliseDeviceId(id));
  // Uses the same id steps as the write call, so one id text reaches the same device in both.
  // `field`, `length` and `out` are passed on unchecked.
  return GigeReadId(norm.c_str(), field, length, out);
}
