// Firmware update: the flash steps (erase, block write with read-back, region write and
// verification), package-to-camera matching and the progress of a long update.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"
#include "sdk/include/ICam.h"
#include "sdk/usb/FirmwarePackage.h"

// What the update uses of a camera opened for updating; the camera object answers it through
// QueryInterface, get_Option, put_LEDState, query_Model, ReadPtr, WritePtr and its
// ISerialNumber and IVersion side interfaces. Destroying it closes the camera.
struct FwDevice {
  virtual ~FwDevice() = default;
  virtual IUpdate* Update() = 0;
  virtual HRESULT GetOption(unsigned option, int* value) = 0;
  virtual void SetLed(unsigned short state, unsigned short period) = 0;
  virtual uint64_t ModelFlags() = 0;
  virtual HRESULT ReadNamed(const char* name, void* out, unsigned argument) = 0;
  virtual HRESULT WriteNamed(const char* name, const void* data, unsigned length) = 0;
  virtual std::string ModelName() = 0;
  virtual std::string HardwareVersion() = 0;
};

// Device listing and the camera-opening path with open parameters.
struct FwBus {
  virtual ~FwBus() = default;
  virtual std::vector<std::u16string> ListIds() = 0;
  virtual std::unique_ptr<FwDevice> Open(const std::u16string& openText) = 0;
};

// Running percentage of an update, reported as its integer part and never above 100.
struct FwProgress {
  PPROGRESS_CALLBACK callback = nullptr;
  void* context = nullptr;
  double total = 0;
  void Add(double amount);
  void Set(double value);
  void Report() const;
};

// Block size and address step of one flash write.
struct FlashGeometry {
  uint32_t blockSize;
  uint32_t addressStep;
};
// GigE: 1024-byte blocks at byte addresses; boot loader: 512 bytes at byte addresses; other
// cameras: 4096-byte blocks whose address counts 256-byte pages.
FlashGeometry ChooseFlashGeometry(bool gigeModel, bool inBootloader);

// Pads the block with 0xFF, writes it and reads it back, up to five attempts. A block longer
// than the block size is refused (E_INVALIDARG).
HRESULT WriteVerifyFlashBlock(IUpdate* update, bool reload, bool inBootloader, unsigned area, const void* data,
                              uint32_t length, uint32_t address, uint32_t blockSize);

// Erases the 64 KiB sectors the payload needs (GigE: the whole area at once). Every erase is
// checked.
HRESULT EraseFlashRegion(IUpdate* update, bool gigeModel, unsigned area, uint32_t size, double step,
                         FwProgress& progress);

// Writes a payload block by block, then verifies it: by reading the whole region back, or,
// with the reload flag, by having the camera reload it ("reloadflash" through cam). A camera
// that refuses the reload is verified by read-back instead.
HRESULT WriteFlashRegion(IUpdate* update, FwDevice* cam, const FlashGeometry& geometry, bool reload, bool inBootloader,
                         unsigned area, const uint8_t* data, uint32_t size, double step, FwProgress& progress);

// Whether one of the package's model names fits the camera's model name ("*" fits all;
// spaces, "(USB2.0)" and "(USB3.0)" are ignored in the camera's name).
bool MatchPackageModel(const std::string& cameraModel, const FwPackage& pkg);

// The id handed to the camera-opening path with the update parameter, or empty when the id
// would smuggle in open parameters of its own (a ';').
std::u16string UpdaterOpenText(const char16_t* id);

// Whether a device id names the boot-loader device (vendor 0x04B4, product 0x00E1).
bool IsBootloaderId(const std::u16string& id);

// Brings the camera's firmware up to date from the package at path.
HRESULT UpdateFirmware(FwBus& bus, const char16_t* id, const char16_t* path, PPROGRESS_CALLBACK callback,
                       void* context);
