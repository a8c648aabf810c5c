// The four USB devices that are no cameras but open like them: the LED light source, the
// firmware-updater pseudo camera, the focuser and the filter wheel.
#pragma once

#include <cstdint>

#include "sdk/usb/Usb.h"

// Focuser commands: (type, value, out) of the camera object's focuser command.
struct IAAF {
  virtual ~IAAF() = default;
  virtual HRESULT AAF(int type, int value, int* out) = 0;
};

// Filter wheel operations of the camera object's slot-count and position options.
struct IFILTERWHEEL {
  virtual ~IFILTERWHEEL() = default;
  // -1 homes the wheel; otherwise slot = low 8 bits, direction = bit 8.
  virtual HRESULT SetPosition(int value) = 0;
  // The slot, -1 while the wheel moves, or a failure.
  virtual int QueryPosition() = 0;
  virtual HRESULT SetSlot(int count) = 0;
  virtual int GetSlotCount() = 0;
};

// What the accessories have in common beyond CUsb.
class CUsbAccessory : public CUsb {
 public:
  CUsbAccessory(const char16_t* deviceId, CameraConfig* config, const DeviceModel* model, uint8_t endpoint);
  // A valid stored configuration was loaded at open.
  bool HasStoredConfig() const { return storedConfig_; }

 protected:
  // Polls read() every 100 ms until it gives the identity want (or option bit 0x80000 ends
  // the wait); 0x8007001F after 2000 ms.
  template <class Read>
  HRESULT WaitIdentity(uint16_t want, Read&& read);
  // The device version read at open, for the accessories that report it.
  HRESULT ReportDeviceVersion(uint16_t* out) const;
  bool storedConfig_ = false;
};

class CLEDLIGHTSOURCE : public CUsbAccessory {
 public:
  CLEDLIGHTSOURCE(const char16_t* deviceId, CameraConfig* config, const DeviceModel* model)
      : CUsbAccessory(deviceId, config, model, 2) {}
  HRESULT NewOpen() override;
  HRESULT QueryDeviceVersion(uint16_t* out) override { return ReportDeviceVersion(out); }
};

class CFwUpdater : public CUsbAccessory {
 public:
  CFwUpdater(const char16_t* deviceId, CameraConfig* config, const DeviceModel* model)
      : CUsbAccessory(deviceId, config, model, 2) {}
  HRESULT NewOpen() override;
  HRESULT QueryDeviceVersion(uint16_t* out) override { return ReportDeviceVersion(out); }
};

// The focuser's settings, as kept in the EEPROM (32 bytes, little-endian).
struct FocuserRecord {
  int32_t reserved0;
  int32_t maxPosition;
  int32_t userSetting1;
  int32_t userSetting2;
  int32_t userSetting3;
  int32_t reserved1;
  int32_t currentPosition;
  uint8_t reverse;
  uint8_t moveFlag;
  uint16_t zero;
  bool operator==(const FocuserRecord&) const = default;
};
static_assert(sizeof(FocuserRecord) == 32);

class CFocuserAccessory : public CUsbAccessory, public IAAF {
 public:
  CFocuserAccessory(const char16_t* deviceId, CameraConfig* config, const DeviceModel* model);
  ~CFocuserAccessory() override;
  HRESULT NewOpen() override;
  void CloseUSB() override;
  HRESULT AAF(int type, int value, int* out) override;
  HRESULT SetNewPosition(int target);
  const FocuserRecord& Record() const { return record_; }

  static const FocuserRecord kMin, kMax, kDefault;

 private:
  HRESULT Write(uint16_t reg, uint16_t value);
  HRESULT Read(uint16_t reg, uint16_t* value);
  HRESULT Temperature(int* out);

  FocuserRecord record_ = kDefault;
  FocuserRecord loaded_ = kDefault;
  bool tempValid_ = false;
  uint64_t tempTick_ = 0;
  int tempValue_ = 0;
};

class CFILTERWHEEL : public CUsbAccessory, public IFILTERWHEEL {
 public:
  CFILTERWHEEL(const char16_t* deviceId, CameraConfig* config, const DeviceModel* model);
  HRESULT NewOpen() override;
  HRESULT SetPosition(int value) override;
  int QueryPosition() override;
  HRESULT SetSlot(int count) override { return SetSlot(count, true); }
  int GetSlotCount() override { return slotCount_; }
  HRESULT SetSlot(int count, bool save);
  HRESULT ResetFilter();
  int Position() const { return position_; }

 private:
  HRESULT Write(uint16_t reg, uint16_t value);
  int slotCount_ = 7;
  int position_ = 0;
};

// Accessory registers are written with request 0x0D in the form of the scrambled write.
HRESULT AccessoryWrite(CUsb* usb, uint16_t reg, uint16_t value);
