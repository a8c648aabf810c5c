// I/O control: requests for the camera's I/O lines are checked against the type table, handed
// to the backend's I/O channel, and the chosen values are kept in the configuration store so
// the next open sets them again.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "sdk/api/BaseImpl.h"
#include "sdk/api/FeatureBits.h"
#include "sdk/api/Io.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"

namespace {

// Used as a row's upper bound, it lets every 32-bit value through, since the check is v > max.
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

struct IoRow {
  unsigned set;  // the read code is set - 1
  const char* name;
  uint32_t min, max;
  // IoControl saves a successful set of such a row, and RestoreIo sends it again at the next open.
  // The two must agree on the key, which IoKey builds.
  bool persisted;
  bool global;  // always line 0
};

constexpr IoRow kIoRows[] = {
    {4, "GPIODIR", 0, 1, true, false},
    {6, "FORMAT", 0, 5, true, false},
    {8, "OUTPUTINVERTER", 0, 1, true, false},
    {10, "INPUTACTIVATION", 0, 3, true, true},
    {12, "DEBOUNCERTIME", 0, 20000, true, false},
    {14, "TRIGGERSOURCE", 0, 5, false, false},
    {16, "TRIGGERDELAY", 0, 5000000, true, false},
    {18, "BURSTCOUNTER", 1, 65535, true, true},
    {20, "COUNTERSOURCE", 0, 2, true, true},
    {22, "COUNTERVALUE", 1, 65535, true, true},
    {24, "RESETCOUNTER", 0, kNoLimit, false, false},
    {26, "PWM_FREQ", 0, kNoLimit, false, false},
    {28, "PWM_DUTYRATIO", 0, 100, false, false},
    {30, "PWMSOURCE", 0, 2, true, true},
    {32, "OUTPUTMODE", 0, 5, true, false},
    {34, "STROBEDELAYMODE", 0, 1, true, false},
    {36, "STROBEDELAYTIME", 0, 5000000, true, false},
    {38, "STROBEDURATION", 0, 5000000, true, false},
    {40, "USERVALUE", 0, 7, true, false},
    {42, "UART_ENABLE", 0, 1, false, false},
    {44, "UART_BAUDRATE", 0, 4, false, false},
    {46, "UART_LINEMODE", 0, 1, false, false},
    {48, "EXPO_ACTIVE_MODE", 0, 1, true, true},
    {50, "EXPO_START_LINE", 0, 16384, true, false},
    {52, "EXPO_END_LINE", 0, 16384, true, true},
    {54, "EXEVT_ACTIVE_MODE", 0, 1, true, true},
    {56, "OUTPUTCOUNTERVALUE", 0, 65535, true, true},
    {58, "OUTPUT_PAUSE", 0, 1, false, false},
    {62, "USER_PULSE_HIGH", 0, kNoLimit, false, false},
    {64, "USER_PULSE_LOW", 0, kNoLimit, false, false},
    {66, "USER_PULSE_NUMBER", 0, kNoLimit, false, false},
};
// Adding or removing a row means changing this count. Set code 60 has no row, so IoControl passes
// it on without a range check and does not save it.
static_assert(sizeof(kIoRows) / sizeof(kIoRows[0]) == 31);

// The row of a set code or of its read code.
const IoRow* FindRow(unsigned type) {
  // Set codes are even and read codes odd, so a read code is rounded up: 5 becomes 6 and finds
  // FORMAT. Codes without a row give null, which callers must handle.
  const unsigned set = (type & 1) ? type + 1 : type;
  for (const IoRow& r : kIoRows)
    if (r.set == set) return &r;
  return nullptr;
}

const char* ReadOnlyName(unsigned type) {
  switch (type) {
    case 67: return "external trigger number";
    case 69: return "number after debounce";
    case 71: return "effective number";
    default: return nullptr;
  }
}

std::string IoKey(unsigned line, unsigned type) {
  char key[32];
  std::snprintf(key, sizeof key, "Io%ux%u", line, type);
  return key;
}

}  // namespace

HRESULT BaseImpl::IoControl(unsigned ioLine, unsigned type, int outValue, int* inValue) {
  if (model_->ioctrol == 0 || !ioBackend_) return E_NOTIMPL;
  // The range covers the three UART settings with their read codes, 41 to 46. The next test does
  // the same for the exposure-active group, 47 to 54.
  if (type >= 41 && type <= 46 && !(backend_ && (backend_->GetFeatures() & kFeatureUart))) return E_NOTIMPL;
  if (type >= 47 && type <= 54 && !(backend_ && (backend_->GetFeatures() & kFeatureExpoActive))) return E_NOTIMPL;
  if (ioLine >= model_->ioctrol && !((type == 15 || type == 16) && ioLine == 4)) {
    if (LogDebugOn()) LogPrint("%s: bad, ioLine = %u", "IoControl", ioLine);
    return E_INVALIDARG;
  }
  const IoRow* row = FindRow(type);
  const unsigned line = row && row->global ? 0 : ioLine;
  const bool set = (type & 1) == 0;
  if (set) {
    // As unsigned, a negative value becomes very large: -1 is 4294967295 and fails each row that
    // has a real upper bound.
    const uint32_t v = uint32_t(outValue);
    if (row && (v < row->min || v > row->max)) {
      if (LogDebugOn())
        LogPrint("%s: out of range, ioLine = %u, nType = %u(%s), outVal = %d, range = [%d, %d]", "IoControl", ioLine,
                 type, row->name, outValue, int(row->min), int(row->max));
      return E_INVALIDARG;
    }
    // These three delays and durations have a second limit, the longest exposure time, on top of
    // the table's 5000000. All three have rows, so row is not null here.
    if (type == 16 || type == 36 || type == 38) {
      const uint32_t maxTime = settings_ ? settings_->expoMax : model_->maxexpotime;
      if (v > maxTime) {
        if (LogDebugOn())
          LogPrint("%s: max exposure time, ioLine = %u, nType = %u(%s), outVal = %d > %d", "IoControl", ioLine, type,
                   row->name, outValue, int(maxTime));
        return E_INVALIDARG;
      }
    }
    if (LogDebugOn())
      LogPrint("%s: ioLine = %u, nType = %u(%s), outVal = %d", "IoControl", ioLine, type, row ? row->name : "",
               outValue);
  } else if (!inValue) {
    return E_POINTER;
  }
  const HRESULT r = ioBackend_->IoControl(line, type, outValue, set ? nullptr : inValue);
  if (set && r >= 0 && row && row->persisted && config_ && config_->HasStore())
    config_->WriteInt(IoKey(line, type), outValue);
  // The named codes are odd, so they are reads and inValue has already been checked for null.
  if (const char* name = ReadOnlyName(type); name && LogDebugOn()) {
    if (r >= 0)
      LogPrint("%s: %s, ioLine = %u, val = %d", "IoControl", name, line, *inValue);
    else
      LogPrint("%s: %s, ioLine = %u, hr = 0x%08x", "IoControl", name, line, unsigned(r));
  }
  return r;
}

void BaseImpl::RestoreIo() {
  if (!config_ || !config_->HasStore() || model_->ioctrol == 0 || !ioBackend_) return;
  // TRIGGERSOURCE is not a persisted row, so the loop below skips it and it is restored here by
  // its own call.
  ioBackend_->SetTriggerSourceQuiet(config_->ReadByte(IoKey(0, 14), 5, 0, 5));
  for (unsigned i = 0; i < model_->ioctrol; ++i) {
    for (const IoRow& row : kIoRows) {
      if (!row.persisted || (row.global && i != 0)) continue;
      // row.min is both the fallback and the lower bound, so BURSTCOUNTER with nothing stored is
      // set to 1. Going through IoControl repeats its checks and saves the accepted value again.
      const uint32_t v = config_->GetUIntRange(IoKey(i, row.set), row.min, row.min, row.max);
      // A failure ends the rows for this line only. The next line starts again at the top of the
      // table.
      if (IoControl(i, row.set, int(v), nullptr) < 0) break;
    }
  }
}
