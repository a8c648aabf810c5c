// The side interfaces ISerialNumber, IVersion, IST4 and IUpdate of the camera object. Each is a
// small member of BaseImpl that points back to its object: QueryInterface, AddRef and Release
// act on the whole object, the other operations on the object's backend. Kept apart from
// BaseImpl's own bases so that an operation name shared with Cam (DeviceReset, EraseFlash, ...)
// never overrides a backend operation in a concrete camera class.
#pragma once

#include <cstddef>

#include "sdk/include/ICam.h"

class BaseImpl;

// Text sizes the identity getters write at most, terminator included.
constexpr size_t kSerialNumberText = 32;
constexpr size_t kModelNameText = 64;
constexpr size_t kIdentityText = 16;  // firmware, hardware and FPGA version, production date
constexpr size_t kClassNameText = 64;

// Copies at most cap - 1 bytes of a text and its terminator.
void CopyCappedText(void* dst, const char* src, size_t cap);

class SerialNumberSide final : public ISerialNumber {
 public:
  explicit SerialNumberSide(BaseImpl* object) : o_(object) {}
  HRESULT QueryInterface(const IID* iid, void** out) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 2; }
  HRESULT get_SerialNumber(char* buffer) override;
  HRESULT get_ModelName(char* buffer) override;

 private:
  BaseImpl* o_;
};

class VersionSide final : public IVersion {
 public:
  explicit VersionSide(BaseImpl* object) : o_(object) {}
  HRESULT QueryInterface(const IID* iid, void** out) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 2; }
  HRESULT get_FwVersion(char* buffer) override;
  HRESULT get_HwVersion(char* buffer) override;
  HRESULT get_ProductionDate(char* buffer) override;
  HRESULT get_FpgaVersion(char* buffer) override;
  HRESULT get_Revision(unsigned short* revision) override;

 private:
  BaseImpl* o_;
};

class St4Side final : public IST4 {
 public:
  explicit St4Side(BaseImpl* object) : o_(object) {}
  HRESULT QueryInterface(const IID* iid, void** out) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 2; }
  HRESULT ST4PlusGuide(unsigned direction, unsigned duration) override;
  HRESULT ST4PlusGuideState() override;

 private:
  BaseImpl* o_;
};

class UpdateSide final : public IUpdate {
 public:
  // Erase polling gives up after this long in all, and after this long of device failures in
  // a row (a device that went away answers every poll with a failure).
  static constexpr uint32_t kEraseWaitMs = 300000;
  static constexpr uint32_t kEraseFailWaitMs = 10000;

  explicit UpdateSide(BaseImpl* object) : o_(object) {}
  HRESULT QueryInterface(const IID* iid, void** out) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 2; }
  HRESULT WriteFlash(unsigned zone, const void* data, unsigned length, unsigned address) override;
  HRESULT FlashBusy(unsigned zone) override;
  HRESULT FpgaSelect(unsigned char value) override;
  HRESULT DeviceReset() override;
  HRESULT Reboot() override;
  int ReadFlash(unsigned zone, void* buffer, unsigned length, unsigned address) override;
  HRESULT EraseFlash(unsigned zone, unsigned block) override;
  HRESULT bFWWrite(unsigned length, const void* data) override;
  HRESULT bFWRead(unsigned length, void* buffer) override;
  HRESULT ProgramFpga(unsigned action, const void* image, unsigned length, PPROGRESS_CALLBACK progress,
                      void* ctx) override;

 private:
  BaseImpl* o_;
};
