// Correction data to and from files, and the configuration store to EEPROM or a file. The
// camera object only picks the pipeline and the target; formats belong to the pipeline and the
// store.
#include <string>

#include "platform/win/Hex.h"
#include "platform/win/Utf.h"
#include "sdk/api/BaseImpl.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/PipelineObject.h"

namespace {

// "0x..." target: hexadecimal digits after the prefix up to the first other character; no
// digits give 0, more than 32 bits saturate (an address that large is refused by the write).
uint32_t HexAddress(const char* text) {
  uint64_t v = 0;
  for (const char* p = text + 2; *p; ++p) {
    const int d = HexDigit(char32_t(uint8_t(*p)));
    if (d < 0) break;
    v = v * 16 + unsigned(d);
    if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return uint32_t(v);
}

HRESULT CorrectionFile(PlBase* settings, CalCorrection which, bool import, const char* name, const char16_t* path) {
  if (import && LogDebugOn()) LogPrint("%s: %s", name, path ? win::Utf16ToUtf8(path).c_str() : "(null)");
  if (!settings) return E_UNEXPECTED;
  uint32_t w = 0, h = 0;
  settings->GetRoiSize(w, h);
  if (settings->pipeline8) {
    return import ? PL_CalImport(*settings->pipeline8, which, path, int32_t(w), int32_t(h))
                  : PL_CalExport(*settings->pipeline8, which, path, int32_t(w), int32_t(h));
  }
  if (settings->pipeline16) {
    return import ? PL_CalImport(*settings->pipeline16, which, path, int32_t(w), int32_t(h))
                  : PL_CalExport(*settings->pipeline16, which, path, int32_t(w), int32_t(h));
  }
  return E_UNEXPECTED;
}
}  // namespace

HRESULT BaseImpl::DfcExport(const char16_t* path) {
  return CorrectionFile(settings_, CalCorrection::kDark, false, "DfcExport", path);
}
HRESULT BaseImpl::DfcImport(const char16_t* path) {
  return CorrectionFile(settings_, CalCorrection::kDark, true, "DfcImport", path);
}
HRESULT BaseImpl::FfcExport(const char16_t* path) {
  return CorrectionFile(settings_, CalCorrection::kFlat, false, "FfcExport", path);
}
HRESULT BaseImpl::FfcImport(const char16_t* path) {
  return CorrectionFile(settings_, CalCorrection::kFlat, true, "FfcImport", path);
}
HRESULT BaseImpl::FpncExport(const char16_t* path) {
  return CorrectionFile(settings_, CalCorrection::kPattern, false, "FpncExport", path);
}
HRESULT BaseImpl::FpncImport(const char16_t* path) {
  return CorrectionFile(settings_, CalCorrection::kPattern, true, "FpncImport", path);
}

HRESULT BaseImpl::export_Cfg(const char* text) {
  if (!config_ || !config_->HasStore()) return E_NOTIMPL;
  if (!text) return E_POINTER;
  if (!*text) return E_INVALIDARG;
  SaveSizeSettings();
  if (text[0] == '*') return config_->dump_to_eeprom(this, -1);
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return config_->dump_to_eeprom(this, HexAddress(text));
  return config_->dump_to_file(text);
}
