// Named values: reads and writes addressed by a text name, the integer queries of capability
// and defaults, the default frame rates, and the AD-offset record in the camera's EEPROM.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/usb/Usb.h"

namespace {

constexpr unsigned kAdOffsetAddress = 72;
// Three marker bytes, up to 14 data bytes and three closing bytes make exactly 20.
constexpr unsigned kAdOffsetRecord = 20;
constexpr unsigned kAdOffsetMax = 14;
// Returned when the record's markers do not match. No checksum is calculated.
constexpr HRESULT kCrcError = HRESULT(0x80070017);

bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

// ---- AD-offset record ----

HRESULT Cam::GWrAdOffset(const void* data, unsigned n) {
  // This limit is what keeps both copies below inside the record.
  if (n > kAdOffsetMax) {
    if (LogErrorOn()) LogPrint("%s: too long, must not excceed %u", "GWrAdOffset", kAdOffsetMax);
    return E_INVALIDARG;
  }
  if (n && !data) return E_POINTER;
  uint8_t record[kAdOffsetRecord] = {'$', '1', 'A'};
  if (n) std::memcpy(record + 3, data, n);
  // The closing marker follows the data directly. With n = 2 the data is in bytes 3 and 4, the
  // marker in 5 to 7, and bytes 8 to 19 stay zero.
  std::memcpy(record + 3 + n, "#2D", 3);
  // All 20 bytes are written whatever n is, so nothing of a longer earlier record remains.
  const HRESULT hr = WriteEEPROM(kAdOffsetAddress, record, kAdOffsetRecord);
  if (LogDebugOn()) {
    LogPrint("%s: write eeprom, hr = 0x%08x", "GWrAdOffset", unsigned(hr));
    if (hr >= 0) LogPrint("%s: hr = 0x%08x", "GWrAdOffset", unsigned(hr));
  }
  return hr;
}

HRESULT Cam::GRdAdOffset(void* out, unsigned n) {
  if (n > kAdOffsetMax) return E_INVALIDARG;
  if (n && !out) return E_POINTER;
  uint8_t record[kAdOffsetRecord] = {};
  const HRESULT hr = ReadEEPROM(kAdOffsetAddress, record, kAdOffsetRecord);
  if (hr < 0) {
    if (LogErrorOn()) LogPrint("%s: read eeprom, hr = 0x%08x", "GRdAdOffset", unsigned(hr));
    return hr;
  }
  // The length is not stored, so the closing marker is looked for right after n bytes. A reader
  // must pass the n used for writing: a record written with 2 normally fails when read with 4.
  if (std::memcmp(record, "$1A", 3) == 0 && std::memcmp(record + 3 + n, "#2D", 3) == 0) {
    if (n) std::memcpy(out, record + 3, n);
    return S_OK;
  }
  if (LogErrorOn()) LogPrint("%s: crc err", "GRdAdOffset");
  return kCrcError;
}

// ---- ReadPtr ----

HRESULT BaseImpl::ReadPtr(const char* name, void* out, unsigned argument) {
  if (!name) return E_POINTER;
  // Needed even for names answered from the model table, so before the open every name gives
  // E_UNEXPECTED.
  if (!backend_) return E_UNEXPECTED;
  if (Is(name, "cls")) {
    if (!out) return E_POINTER;
    CopyCappedText(out, model_->cls ? model_->cls : "", kClassNameText);
    return S_OK;
  }
  if (Is(name, "stat")) {
    if (!out) return E_POINTER;
    // The caller's buffer must hold 16 words, 64 bytes. Slots that nothing fills stay zero.
    uint32_t w[16] = {};
    if (IsUsbKind()) {
      // USB cameras fill the first four words from counters kept here, and two more if usbBackend_
      // is present. Other kinds ask the backend for the array.
      w[0] = stats_.grabOk;
      w[1] = stats_.grabRetry;
      w[2] = stats_.grabError;
      w[3] = stats_.sequenceGap;
      if (usbBackend_) {
        w[4] = usbBackend_->Retries();
        w[5] = usbBackend_->BadBlocks();
      }
    } else {
      backend_->GetNamedValue("stat", w, 0);
    }
    std::memcpy(out, w, sizeof w);
    return S_OK;
  }
  if (Is(name, "colormatrix")) {
    if (!out) return E_POINTER;
    std::memcpy(out, model_->colormatrix, sizeof model_->colormatrix);
    return S_OK;
  }
  if (Is(name, "wbgain")) {
    if (!out) return E_POINTER;
    std::memcpy(out, model_->wbgain, sizeof model_->wbgain);
    return S_OK;
  }
  if (Is(name, "triggertimeout")) {
    if (!out) return E_POINTER;
    const uint32_t t[3] = {model_->triggertimeout[0], model_->triggertimeout[1], model_->triggertimeout[2]};
    std::memcpy(out, t, sizeof t);
    return S_OK;
  }
  // The identity texts go through a local buffer so the caller never gets more than their size.
  char text[256] = {};
  if (Is(name, "fpgaversion")) {
    if (!out) return E_POINTER;
    if (usbBackend_) {
      uint16_t v = 0;
      const HRESULT hr = usbBackend_->GetFpgaVersion(&v);
      // The high byte is the major number and the low byte the minor, so 0x010A is written as
      // "1.10".
      if (hr >= 0) std::snprintf(static_cast<char*>(out), kIdentityText, "%hu.%hu", uint16_t(v >> 8), uint16_t(v & 0xFF));
      return hr;
    }
    const HRESULT hr = backend_->GetNamedValue("fpgaversion", text, 0);
    if (hr >= 0) CopyCappedText(out, text, kIdentityText);
    return hr;
  }
  if (Is(name, "productiondate")) {
    if (!out) return E_POINTER;
    // Network cameras report the date as text. For the others it is taken from the serial number
    // below.
    if (HasFlag(FLAGS_NETWORK)) {
      const HRESULT hr = backend_->GetNamedValue("productiondate", text, 0);
      if (hr >= 0) CopyCappedText(out, text, kIdentityText);
      return hr;
    }
    if (!settings_) return E_NOTIMPL;
    char sn[64] = {};
    const HRESULT hr = settings_->CopySerialNumber(sn);
    if (hr < 0) return hr;
    char date[9] = {'2', '0'};
    // Characters 2 to 7 of the serial number follow "20", so "AB210315" gives "20210315". The
    // ninth byte of date stays zero and ends the text.
    std::memcpy(date + 2, sn + 2, 6);
    CopyCappedText(out, date, kIdentityText);
    return hr;
  }
  if (Is(name, "fwversion") || Is(name, "hwversion")) {
    if (!out) return E_POINTER;
    const HRESULT hr = backend_->GetNamedValue(name, text, argument);
    if (hr >= 0) CopyCappedText(out, text, kIdentityText);
    return hr;
  }
  // The low byte of argument is the data length. GRdAdOffset checks the pointer itself, and with
  // length 0 it accepts null and just tests the markers.
  if (Is(name, "adoffset")) return backend_->GRdAdOffset(out, argument & 0xFF);
  if (Is(name, "fpga")) {
    if (!out) return E_POINTER;
    return backend_->ReadReg(argument & 0xFFFF, static_cast<unsigned short*>(out));
  }
  if (Is(name, "defect")) {
    if (!out) return E_POINTER;
    return backend_->ReadDefect(argument, out);
  }
  if (Is(name, "~defect")) {
    if (!out) return E_POINTER;
    if (!settings_) return E_NOTIMPL;
    // Four bytes are copied per table, packed one after another, so the caller needs room for 4 *
    // n bytes.
    const unsigned n = std::min<unsigned>(model_->defectnum, kDefectTableSlots);
    for (unsigned i = 0; i < n; ++i)
      std::memcpy(static_cast<uint8_t*>(out) + 4 * i, &settings_->defectTables[i], 4);
    return S_OK;
  }
  if (Is(name, "checkepf")) {
    const ByteList list = backend_->GetResPixelFormats(CurResolution());
    const unsigned n = std::min<unsigned>(list.count, 8);
    // The answer is the result code alone and out is not touched. An empty format list gives
    // S_FALSE.
    return std::find(list.values, list.values + n, uint8_t(argument)) != list.values + n ? S_OK : S_FALSE;
  }
  if (Is(name, "epf")) {
    if (!out) return E_POINTER;
    const ByteList list = backend_->GetResPixelFormats(argument & 0xFF);
    const unsigned n = std::min<unsigned>(list.count, 8);
    if (n == 0) return E_NOTIMPL;
    std::memcpy(out, list.values, n);
    // Success is the number of bytes copied, 1 to 8, and not S_OK. An empty list has already
    // returned E_NOTIMPL.
    return HRESULT(n);
  }
  if (Is(name, "ispoffset")) {
    if (!out) return E_POINTER;
    const IspInfo info = backend_->GetIspInfo();
    const unsigned n = std::min<unsigned>(info.count, sizeof info.values);
    if (n == 0) return E_NOTIMPL;
    std::memcpy(out, info.values, n);
    return HRESULT(n);
  }
  // Other names, such as "revision" and "oemid", go to the backend with out unchecked, so null may
  // be passed for values that come back as the result.
  return backend_->GetNamedValue(name, out, argument);
}

// ---- WritePtr ----

HRESULT BaseImpl::WritePtr(const char* name, const void* data, unsigned argument) {
  if (!name) return E_POINTER;
  if (Is(name, "framerate")) {
    // Handled before the backend test, so it can be set before the device is open. data is
    // ignored, and the lock covers the shared limitOff flag.
    std::lock_guard lk(mutex());
    limitOff = argument != 0;
    return S_OK;
  }
  if (!backend_) return E_UNEXPECTED;
  if (Is(name, "adoffset")) return backend_->GWrAdOffset(data, argument & 0xFF);
  if (Is(name, "~adoffset")) {
    const HRESULT hr = backend_->GWrAdOffset(data, argument & 0xFF);
    if (hr < 0) return hr;
    // The record is stored first. Only a full argument of exactly 2 also applies the value at
    // once, because it is then a single 16-bit number.
    if (argument != 2) return S_OK;
    uint16_t first = 0;
    if (data) std::memcpy(&first, data, sizeof first);
    return backend_->ApplyAdOffset(first);
  }
  if (Is(name, "defect")) {
    if (!data) return E_POINTER;
    return backend_->WriteDefect(argument, data);
  }
  if (Is(name, "fpga")) {
    if (!data) return E_POINTER;
    uint16_t w[2];
    // data holds two 16-bit words, the register and then its value. Copying them out avoids any
    // need for alignment.
    std::memcpy(w, data, sizeof w);
    return backend_->WriteReg(w[0], w[1]);
  }
  return backend_->SetNamedValue(name, data, argument);
}

// ---- query_Value ----

int BaseImpl::query_Value(const char* name) {
  if (!name) return E_INVALIDARG;
  const auto feature = [this](unsigned bit) { return backend_ && ((backend_->GetFeatures() >> bit) & 1) ? 1 : 0; };
  const DeviceModel& m = *model_;
  const bool noBandwidth = HasFlag(FLAG_GENICAM_CL | FLAG_GENICAM);
  if (Is(name, "triggermix")) return feature(1);
  if (Is(name, "nosupportbandwidth")) return noBandwidth ? 1 : 0;
  if (Is(name, "supportbandwidth")) return noBandwidth ? 0 : 1;
  // Equal limits mean gain cannot be changed, so the answer is 0.
  if (Is(name, "issupportgain")) return m.maxgain > m.mingain ? 1 : 0;
  if (Is(name, "islooptriggersupport")) return feature(6);
  if (Is(name, "supportenisp")) return backend_ && HasIspOffset(*backend_) ? 1 : 0;
  if (Is(name, "usm")) return feature(3);
  if (Is(name, "usecpulut")) return feature(2);
  if (Is(name, "is2630")) return settings_ && settings_->DefectAtStart() ? 1 : 0;
  if (Is(name, "defres")) return m.defres;
  if (Is(name, "defpixelformat")) return m.defpixelformat;
  if (Is(name, "deflownoise")) return m.deflownoise ? 1 : 0;
  if (Is(name, "defhighfullwell")) return m.defhighfullwell;
  if (Is(name, "deflowpower")) return m.deflowpower ? 1 : 0;
  if (Is(name, "lowpowertime")) return int(m.lowpowertime);
  if (Is(name, "deftec")) return m.deftec ? 1 : 0;
  if (Is(name, "defskip")) return m.defskip ? 1 : 0;
  if (Is(name, "defdenoise")) return m.defdenoise;
  if (Is(name, "defcg")) return m.defcg;
  if (Is(name, "defspeed")) return m.defspeed;
  if (Is(name, "defAntiShutter")) return m.defAntiShutter;
  if (Is(name, "defReadoutMode")) return m.defReadoutMode;
  if (Is(name, "deftriggercancelmode")) return m.deftriggercancelmode;
  if (Is(name, "defusm")) return m.defusm;
  if (Is(name, "deffanspeed")) return m.deffanspeed;
  if (Is(name, "defHdrK")) return settings_ ? settings_->hdrK : 0;
  if (Is(name, "defHdrB")) return settings_ ? settings_->hdrB : 0;
  if (Is(name, "defHdrThreshold")) return settings_ ? settings_->hdrThreshold : 0;
  if (Is(name, "deftectarget")) {
    const int32_t global = g_cfg.DefTecTarget.load();
    // A global value of -2730 or more overrides the model's default. Anything lower counts as not
    // set.
    return global >= -2730 ? global : m.deftectarget;
  }
  if (Is(name, "defCDS")) return m.defCDS;
  if (Is(name, "defectnum")) return int(m.defectnum);
  if (Is(name, "isepf")) return backend_ && HasResolutionFormats(*backend_) ? 1 : 0;
  if (Is(name, "voltagebiasdef")) {
    // A model without voltage bias is an error here, while a missing settings_ is answered with 0.
    if (m.maxvoltagebias == 0) return E_NOTIMPL;
    return settings_ ? settings_->voltageBias : 0;
  }
  return E_INVALIDARG;
}

// ---- default frame rates ----

int BaseImpl::get_ResDefaultFrameRate(unsigned resolutionIndex) {
  const unsigned n = std::min<unsigned>(model_->preview, kMaxResolutions);
  if (n == 0) return 25;
  // An index outside the table falls back to entry 0: with 3 resolutions, index 5 gives the rate
  // of the first.
  const unsigned i = resolutionIndex < n ? resolutionIndex : 0;
  const uint32_t rate = model_->restable ? model_->restable[i].rate : 0;
  // 25 also stands in for a missing table or a zero rate, so callers never get 0.
  return rate ? int(rate) : 25;
}

int BaseImpl::get_DefaultFrameRate() { return get_ResDefaultFrameRate(CurResolution()); }
