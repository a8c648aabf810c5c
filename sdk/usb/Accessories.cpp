/*
 * Opens and drives USB accessories through numbered registers, with register writes passing
 * through AccessoryWrite. The light source and the updater wait for an identity register to show
 * the expected value and then keep a version number. The focuser and the filter wheel load
 * settings from EEPROM at open, push them into registers and keep a copy in memory that later
 * commands check and change. The focuser writes its record back at close if it differs from the
 * one loaded, while the wheel saves a new slot count at once. NewOpen has to come first, because
 * it brings memory and device into step.
 */
#include "sdk/usb/Accessories.h"

#include <cmath>
#include <cstring>

#include "platform/win/Clock.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/pipeline/EepromRecords.h"
#include "sdk/usb/UsbFactory.h"
#include "sdk/usb/UsbLog.h"

namespace {

constexpr HRESULT kTimeout = HRESULT(0x8007001F);
constexpr uint32_t kNoIdentityWait = 0x80000;
// Held atomically so that one thread may set the builder while another fetches it without a lock.
// It is null until SetUsbCameraBuilder has been called.
std::atomic<UsbCameraBuilder> g_builder{nullptr};

}  // namespace

void SetUsbCameraBuilder(UsbCameraBuilder builder) { g_builder = builder; }
UsbCameraBuilder GetUsbCameraBuilder() { return g_builder; }
// A null config does nothing, since delete ignores null. Otherwise the config must have come from
// new, and the caller must drop its pointer afterwards.
void FreeCameraConfig(CameraConfig* config) { delete config; }

HRESULT AccessoryWrite(CUsb* usb, uint16_t reg, uint16_t value) {
  // The key is fetched once so that register and value are scrambled alike. With key 0x1234,
  // register 0x0010 goes out as 0x1224 and value 1 as 0x1235.
  const uint16_t key = usb->RequestKey();
  return UsbVenWrite(usb, 0x0D, uint16_t(key ^ reg), uint16_t(key ^ value));
}

CUsbAccessory::CUsbAccessory(const char16_t* deviceId, CameraConfig* config, const DeviceModel* model,
                             uint8_t endpoint)
    : CUsb(nullptr, endpoint, model, config, deviceId, 4, false) {}

template <class Read>
HRESULT CUsbAccessory::WaitIdentity(uint16_t want, Read&& read) {
  win::Clock& clock = win::DefaultClock();
  const uint64_t start = clock.NowMs();
  uint16_t id = 0;
  for (;;) {
    // A failed read counts as a mismatch. The read comes before the option and time checks, so it
    // is tried at least once and a device that answers at once costs no sleep.
    if (read(&id) && id == want) return S_OK;
    if (PrivateFlagSet(kNoIdentityWait)) return S_OK;
    // Checked before the sleep, so each pause is followed by another read. From 2000 ms on, a
    // mismatch ends the wait with a failure.
    if (clock.NowMs() - start > 1999) {
      USB_LOG(LogClassError, "%s: chipid timeout, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", id, want);
      return kTimeout;
    }
    USB_LOG(LogClassDebug, "%s: chipid mismatch, chipid = 0x%04hx, id = 0x%04hx", "OpenUSB", id, want);
    clock.SleepMs(100);
  }
}

HRESULT CUsbAccessory::ReportDeviceVersion(uint16_t* out) const {
  if (!out) return E_POINTER;
  *out = deviceVersion_;
  return S_OK;
}

// ---- LED light source ------------------------------------------------------------------------

HRESULT CLEDLIGHTSOURCE::NewOpen() {
  HRESULT hr = bNewOpen(true, false);
  if (FAILED(hr)) return hr;
  // The lambda turns the HRESULT into the bool that WaitIdentity expects, so errors while the
  // device starts up lead to another poll instead of ending the open.
  hr = WaitIdentity(0x326A, [this](uint16_t* id) { return SUCCEEDED(bReadFPGA(0xFFFF, id)); });
  if (FAILED(hr)) return hr;
  return bReadFPGA(0xFEFF, &deviceVersion_);
}


// ---- firmware updater ------------------------------------------------------------------------

HRESULT CFwUpdater::NewOpen() {
  uint16_t vid = 0, pid = 0;
  // The bootloader is recognised by the vendor and product ids in its path. It is returned as soon
  // as it is open, with no identity wait and no version read. A path that cannot be parsed counts
  // as the normal device.
  const bool bootloader = ParseUsbPath(deviceId_, &vid, &pid) && vid == kBootloaderVendorId && pid == kBootloaderProductId;
  HRESULT hr = bNewOpen(false, false);
  if (FAILED(hr) || bootloader) return hr;
  hr = WaitIdentity(0x331B, [this](uint16_t* id) { return SUCCEEDED(UsbVenRead(this, 0xFF00, id)); });
  if (FAILED(hr)) return hr;
  return UsbVenRead(this, 0xFE00, &deviceVersion_);
}


// ---- focuser ---------------------------------------------------------------------------------

const FocuserRecord CFocuserAccessory::kMin = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The nonzero maxima repeat the limits that NewOpen clamps to and AAF enforces, so a changed limit
// must be changed in all three places.
const FocuserRecord CFocuserAccessory::kMax = {0, 65000, 5000, 1000, 255, 0, 0, 0, 0, 0};
const FocuserRecord CFocuserAccessory::kDefault = {0, 60000, 1000, 100, 0, 100, 0, 0, 0, 0};

namespace {

constexpr uint8_t kFocuserCfgVersion = 2;

// Thermistor resistance in kilo-ohms from -30 to 80 degrees Celsius, one per degree.
constexpr float kThermistor[111] = {
    175.2876f, 165.0387f, 155.4330f, 146.4552f, 138.0481f, 130.2341f, 122.8624f, 115.9736f, 109.5123f, 103.3623f,
    97.6037f,  92.0947f,  86.9305f,  82.0877f,  77.5442f,  73.2798f,  69.2759f,  65.5149f,  61.9809f,  58.6587f,
    55.5345f,  52.5954f,  49.8294f,  47.2253f,  44.7727f,  42.4620f,  40.2841f,  38.2307f,  36.2940f,  34.4668f,
    32.7421f,  31.1138f,  29.5759f,  28.1229f,  26.7496f,  25.4513f,  24.2234f,  23.0618f,  21.9625f,  20.9218f,
    19.9364f,  19.0029f,  18.1184f,  17.2800f,  16.4852f,  15.7313f,  15.0161f,  14.3375f,  13.6932f,  13.0815f,
    12.5005f,  11.9485f,  11.4239f,  10.9252f,  10.4510f,  10.0000f,  9.5709f,   9.1626f,   8.7738f,   8.4037f,
    8.0512f,   7.7154f,   7.3954f,   7.0904f,   6.7996f,   6.5223f,   6.2577f,   6.0053f,   5.7645f,   5.5345f,
    5.3150f,   5.1053f,   4.9050f,   4.7136f,   4.5307f,   4.3558f,   4.1887f,   4.0287f,   3.8758f,   3.7294f,
    3.5893f,   3.4553f,   3.3269f,   3.2039f,   3.0862f,   2.9733f,   2.8652f,   2.7616f,   2.6622f,   2.5669f,
    2.4755f,   2.3879f,   2.3038f,   2.2231f,   2.1456f,   2.0712f,   1.9998f,   1.9312f,   1.8653f,   1.8019f,
    1.7411f,   1.6826f,   1.6264f,   1.5723f,   1.5203f,   1.4703f,   1.4222f,   1.3759f,   1.3313f,   1.2884f,
    1.2471f};

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The record field a setting's command numbers name; null for other numbers.
const void* Field(const FocuserRecord& r, int command) {
  switch (command) {
    case 5: case 6: return &r.reverse;
    case 7: case 8: return &r.reserved0;
    case 9: case 10: return &r.userSetting2;
    case 11: case 12: return &r.userSetting1;
    case 13: case 14: return &r.moveFlag;
    case 15: case 16: return &r.userSetting3;
    case 27: case 28: return &r.maxPosition;
    default: return nullptr;
  }
}

// The command must be one that Field knows, because a null result would be dereferenced; AAF
// checks this first. The two flags are single bytes, and reading them as int32_t would take in
// their neighbours.
int FieldValue(const FocuserRecord& r, int command) {
  const void* f = Field(r, command);
  if (f == &r.reverse || f == &r.moveFlag) return *static_cast<const uint8_t*>(f);
  return *static_cast<const int32_t*>(f);
}

}  // namespace

CFocuserAccessory::CFocuserAccessory(const char16_t* deviceId, CameraConfig* config, const DeviceModel* model)
    : CUsbAccessory(deviceId, config, model, 1) {
  SetLegacyClose(false);
}

// The close has to run here, while record_ still exists: once the base destructor runs, this
// override can no longer be reached and changed settings would not be saved.
CFocuserAccessory::~CFocuserAccessory() { CFocuserAccessory::CloseUSB(); }

HRESULT CFocuserAccessory::Write(uint16_t reg, uint16_t value) { return AccessoryWrite(this, reg, value); }
HRESULT CFocuserAccessory::Read(uint16_t reg, uint16_t* value) { return bReadFPGA(reg, value); }

HRESULT CFocuserAccessory::NewOpen() {
  HRESULT hr = bNewOpen(false, false);
  if (FAILED(hr)) return hr;
  const EepromConfig cfg = LoadEEPROMCfg(*this);
  // The size check keeps memcpy inside the payload. A shorter or older record is ignored, which
  // leaves the defaults in place and storedConfig_ false.
  if (cfg.payload.size() >= sizeof(FocuserRecord) && cfg.version > 1) {
    std::memcpy(&record_, cfg.payload.data(), sizeof(FocuserRecord));
    record_.reserved0 = 0;
    // This limit is clamped before currentPosition, which uses it as its own upper bound below.
    record_.maxPosition = Clamp(record_.maxPosition, 0, 65000);
    record_.userSetting1 = Clamp(record_.userSetting1, 0, 5000);
    record_.userSetting2 = Clamp(record_.userSetting2, 0, 1000);
    record_.userSetting3 = Clamp(record_.userSetting3, 0, 255);
    record_.reserved1 = record_.reserved1 < 100 ? 100 : 1;
    record_.reverse = record_.reverse ? 1 : 0;
    record_.moveFlag = record_.moveFlag ? 1 : 0;
    // A stored position outside the range would be written to the position counter.
    record_.currentPosition = Clamp(record_.currentPosition, 0, record_.maxPosition);
    storedConfig_ = true;
  }
  // The comparison copy is taken after clamping, so corrections to a stored record do not by
  // themselves cause a save at close.
  loaded_ = record_;
  Write(5, 0x50);
  Write(9, 0x14);
  Write(0xFF01, 0);
  Write(0x10, record_.reverse);
  Write(8, uint16_t(record_.maxPosition));
  hr = Write(0xFF00, uint16_t(record_.currentPosition));
  if (FAILED(hr)) return hr;
  // The position is read back so that record_ holds what the device reports, not what was written.
  uint16_t pos = 0;
  hr = Read(1, &pos);
  if (SUCCEEDED(hr)) record_.currentPosition = pos;
  return hr;
}

void CFocuserAccessory::CloseUSB() {
  // The EEPROM is written only when a setting or the recorded position has changed. This must come
  // before the base close, as saving needs the open handle.
  if (HasHandle() && !(record_ == loaded_)) {
    SaveEEPROMCfg(*this, kFocuserCfgVersion, &record_, sizeof(record_), 128);
    loaded_ = record_;
  }
  CUsb::CloseUSB();
}

HRESULT CFocuserAccessory::SetNewPosition(int target) {
  if (target < 0 || target > record_.maxPosition) {
    USB_LOG(LogClassDebug, "%s: target position out of range", "SetNewPosition");
    return E_INVALIDARG;
  }
  std::lock_guard lk(DeviceLock());
  // The distance is worked out from a fresh reading, since the position in record_ may date from
  // before an earlier move.
  uint16_t pos = 0;
  HRESULT hr = Read(1, &pos);
  if (FAILED(hr)) return hr;
  record_.currentPosition = pos;
  const int d = target - record_.currentPosition;
  if (d == 0) return Write(2, 0);
  // Direction is 1 for a falling position and is flipped by reverse. From 1000 to 400 with reverse
  // set, d is -600, so direction is 1 ^ 1 = 0 and the step count 600.
  Write(4, uint16_t((d < 0 ? 1 : 0) ^ record_.reverse));
  Write(3, uint16_t(std::abs(d)));
  Write(7, 100);
  Write(6, record_.moveFlag);
  // The start comes last, after direction, distance and the move flag are in their registers.
  return Write(2, 1);
}

HRESULT CFocuserAccessory::Temperature(int* out) {
  win::Clock& clock = win::DefaultClock();
  const uint64_t now = clock.NowMs();
  // A reading up to 2000 ms old is reused, so frequent queries do not each go to the device.
  if (!(tempValid_ && now - tempTick_ <= 2000)) {
    std::lock_guard lk(DeviceLock());
    uint16_t kind = 0, c = 0xFFFF;
    double t = 0;
    bool thermistor = false;
    // Counts from 4075 up are not used, which also keeps the divisor 4095 - c well above zero. In
    // that case, or when a read fails, the sensor in register 9 is used instead.
    if (SUCCEEDED(Read(0, &kind)) && kind != 0 && SUCCEEDED(Read(16, &c)) && c < 4075) {
      thermistor = true;
      // Resistance in kilo-ohms from a divider with 10 kilo-ohms. A count of 2048 gives about
      // 10.005, between entries 54 and 55 of the table, so about 24.99 degrees, returned as 249
      // tenths.
      const float r = float(c) * 10.0f / float(4095 - c);
      if (r > kThermistor[0]) {
        t = -30.0;
      } else if (r < kThermistor[110]) {
        t = 80.0;
      } else {
        for (int i = 0; i < 110; ++i) {
          if (kThermistor[i] >= r && r >= kThermistor[i + 1]) {
            t = double(kThermistor[i] - r) / double(kThermistor[i] - kThermistor[i + 1]) + i - 30;
            break;
          }
        }
      }
    }
    if (!thermistor) {
      uint16_t raw = 0;
      HRESULT hr = Read(9, &raw);
      if (FAILED(hr)) return E_FAIL;
      // The upper 11 bits are a two's complement number in steps of 0.125 degrees. Raw 0xE700
      // gives 1848, so -(2048 - 1848) * 0.125 = -25 degrees.
      const unsigned v = raw >> 5;
      t = (v & 0x400) ? -double(2048 - v) * 0.125 : double(v) * 0.125;
    }
    const int tenths = int(t * 10);
    if (tenths > -2730) {
      tempValue_ = tenths;
      tempValid_ = true;
      tempTick_ = now;
    }
  }
  if (!tempValid_ || tempValue_ <= -2730) return E_FAIL;
  *out = tempValue_;
  return S_OK;
}

HRESULT CFocuserAccessory::AAF(int type, int value, int* out) {
  // Settings that are only stored: limit, unchanged gives S_FALSE.
  auto store = [&](int32_t& field, uint32_t max) -> HRESULT {
    // The unsigned comparison rejects negative values too: -1 becomes 4294967295, which is above
    // any limit used here.
    if (uint32_t(value) > max) return E_INVALIDARG;
    if (field == value) return S_FALSE;
    field = value;
    return S_OK;
  };
  auto get = [&](int v) -> HRESULT {
    if (!out) return S_FALSE;
    *out = v;
    return S_OK;
  };
  switch (type) {
    case 1: return SetNewPosition(value);
    case 2: {
      if (!out) return S_OK;
      uint16_t pos = 0;
      HRESULT hr = Read(1, &pos);
      if (FAILED(hr)) return hr;
      record_.currentPosition = pos;
      *out = pos;
      return S_OK;
    }
    case 3: {
      // Positions are counted from 0, as moves are.
      if (value < 0 || value > record_.maxPosition) return E_INVALIDARG;
      std::lock_guard lk(DeviceLock());
      HRESULT hr = Write(0xFF00, uint16_t(value));
      if (FAILED(hr)) return hr;
      uint16_t pos = 0;
      if (SUCCEEDED(Read(1, &pos))) record_.currentPosition = pos;
      return S_OK;
    }
    case 5:
      record_.reverse = value != 0;
      return Write(0x10, record_.reverse);
    case 6: return get(record_.reverse);
    case 7:
      if (value != 0) return E_INVALIDARG;
      return store(record_.reserved0, 0);
    case 8: return get(record_.reserved0);
    case 9: return store(record_.userSetting2, 1000);
    case 10: return get(record_.userSetting2);
    case 11: return store(record_.userSetting1, 5000);
    case 12: return get(record_.userSetting1);
    case 13: {
      const uint8_t v = value != 0;
      if (record_.moveFlag == v) return S_FALSE;
      // The flag goes to the device with the next move, when SetNewPosition writes it to register
      // 6.
      record_.moveFlag = v;
      return S_OK;
    }
    case 14: return get(record_.moveFlag);
    case 15: return store(record_.userSetting3, 255);
    case 16: return get(record_.userSetting3);
    case 20:
      if (!out) return E_POINTER;
      return Temperature(out);
    case 22: {
      if (!out) return S_FALSE;
      uint16_t moving = 0;
      HRESULT hr = Read(2, &moving);
      if (FAILED(hr)) return hr;
      *out = moving != 0;
      return S_OK;
    }
    case 23:
      Write(3, 0);
      return Write(2, 0);
    case 27: {
      HRESULT hr = store(record_.maxPosition, 65000);
      // S_FALSE also returns here, so an unchanged limit is not sent to the device again.
      if (hr != S_OK) return hr;
      return Write(8, uint16_t(record_.maxPosition));
    }
    case 28: return get(record_.maxPosition);
    case 253:
    case 254:
    case 255: {
      // For these three types, value holds a command number instead of a setting. Type 254 with
      // value 27 gives the largest maxPosition, 65000.
      if (!Field(record_, value)) return E_INVALIDARG;
      const FocuserRecord& table = type == 253 ? kMin : type == 254 ? kMax : kDefault;
      return get(FieldValue(table, value));
    }
    default: return E_INVALIDARG;
  }
}

// ---- filter wheel ----------------------------------------------------------------------------

namespace {
constexpr uint8_t kWheelCfgVersion = 1;
}

CFILTERWHEEL::CFILTERWHEEL(const char16_t* deviceId, CameraConfig* config, const DeviceModel* model)
    : CUsbAccessory(deviceId, config, model, 1) {
  SetLegacyClose(false);
}

HRESULT CFILTERWHEEL::Write(uint16_t reg, uint16_t value) { return AccessoryWrite(this, reg, value); }

HRESULT CFILTERWHEEL::NewOpen() {
  HRESULT hr = bNewOpen(false, false);
  if (FAILED(hr)) return hr;
  const EepromConfig cfg = LoadEEPROMCfg(*this);
  if (cfg.payload.size() >= 4 && cfg.version >= 1) {
    int32_t n = 0;
    std::memcpy(&n, cfg.payload.data(), 4);
    // Other slot counts are ignored, which leaves the count of 7 and storedConfig_ false.
    if (n == 5 || n == 7 || n == 8) {
      storedConfig_ = true;
      // Not saved, because the count has just come from the EEPROM.
      SetSlot(n, false);
    }
  }
  if (FAILED(hr = Write(6, 0x105))) return hr;
  return ResetFilter();
}

HRESULT CFILTERWHEEL::SetSlot(int n, bool save) {
  USB_LOG(LogClassDebug, "%s: %d", "SetSlot", n);
  slotCount_ = n;
  position_ = 0;
  if (save) {
    const int32_t v = n;
    SaveEEPROMCfg(*this, kWheelCfgVersion, &v, 4, 192);
  }
  return Write(4, uint16_t(n));
}

HRESULT CFILTERWHEEL::ResetFilter() {
  USB_LOG(LogClassDebug, "%s", "ResetFilter");
  position_ = 0;
  std::lock_guard lk(DeviceLock());
  Write(1, 1);
  return Write(1, 1);
}

HRESULT CFILTERWHEEL::SetPosition(int v) {
  // Tested before the bits are split, since -1 would otherwise read as slot 255 with direction 1.
  if (v == -1) return ResetFilter();
  // The value 0x0103 means slot 3 with direction 1.
  const uint8_t slot = uint8_t(v & 0xFF), dir = uint8_t((v >> 8) & 1);
  USB_LOG(LogClassDebug, "%s: slot = %hhu, dir = %hhu", "SetPosition", slot, dir);
  if (slot >= slotCount_) return E_INVALIDARG;
  if (slot == position_) return S_FALSE;
  std::lock_guard lk(DeviceLock());
  HRESULT hr = Write(3, dir);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = Write(2, slot))) return hr;
  // This is the slot asked for, not yet reached. QueryPosition compares the wheel's report with
  // it, and it stays unchanged if either write fails.
  position_ = slot;
  return S_OK;
}

int CFILTERWHEEL::QueryPosition() {
  uint8_t a[4] = {};
  HRESULT hr = VenReq({kUsbIn, 0x0C, 0, 1}, a, 4, nullptr, true);
  if (FAILED(hr)) return hr;
  if (a[2] != 8) {
    USB_LOG(LogClassError, "%s: err, 0x%02hhx", "bReadFPGA", a[0]);
    return E_FAIL;
  }
  // As an HRESULT, -1 would also count as a failure, so a caller must test for -1 before it tests
  // for errors.
  if (a[0] == 0xFF && a[1] == 0xFF) return -1;
  // A report of another slot than the one asked for counts as still moving.
  return a[0] == position_ ? position_ : -1;
}
