/*
 * Updates a camera's sensor data, FPGA image and firmware from a package file. UpdateFirmware
 * loads the package, opens the device, checks model and hardware, and hands over to
 * FlashFirmwareImage, which writes the payloads in that order and then resets or reboots the
 * device. Flash payloads go through an erase, then block writes that are checked by reading back,
 * unless the boot loader or a reload takes the place of that check. The stages share one
 * FwProgress, and the first failing step ends the update with its code; nothing already written is
 * undone.
 */
#include "sdk/usb/FirmwareUpdate.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win/Clock.h"
#include "platform/win/Utf.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/usb/ModelTable.h"

namespace {

constexpr int kAttempts = 5;
constexpr HRESULT kVerifyFailed = HRESULT(0x80070017);
constexpr uint32_t kSectorSize = 65536;
// A block write finishes within milliseconds; a device that stays busy this long (or went away:
// a failed busy query reads as busy) ends the update instead of holding it for ever.
constexpr uint64_t kBusyWaitMs = 10000;

// ReadFlash answers the bytes read; zero or less is a failed read.
HRESULT ReadBlock(IUpdate* update, unsigned area, void* buffer, uint32_t length, uint32_t address) {
  const int got = update->ReadFlash(area, buffer, length, address);
  if (got < 0) return HRESULT(got);
  return got == 0 ? E_FAIL : S_OK;
}

}  // namespace

void FwProgress::Add(double amount) {
  total += amount;
  Report();
}

void FwProgress::Set(double value) {
  total = value;
  Report();
}

void FwProgress::Report() const {
  if (!callback) return;
  // Only the reported value is clamped and cut to a whole number: 99.9 is reported as 99, while
  // total keeps any excess.
  const double t = total > 100 ? 100 : total < 0 ? 0 : total;
  callback(static_cast<int>(t), context);
}

// A network model's geometry wins over the boot loader state. In the last case addresses don't
// count bytes: block 3 goes to address 48, while the other two step by the full block size.
FlashGeometry ChooseFlashGeometry(bool gigeModel, bool inBootloader) {
  if (gigeModel) return {1024, 1024};
  if (inBootloader) return {512, 512};
  return {4096, 16};
}

// Writes one block and, outside the boot loader and without reload, reads it back. Only a mismatch
// leads to another try, five in all; a failed transfer or a busy timeout ends the call at once.
HRESULT WriteVerifyFlashBlock(IUpdate* update, bool reload, bool inBootloader, unsigned area, const void* data,
                              uint32_t length, uint32_t address, uint32_t blockSize) {
  if (!update || (!data && length)) return E_POINTER;
  if (length > blockSize || blockSize == 0) return E_INVALIDARG;
  // The device gets whole blocks, so a short last piece is filled up with 0xFF. The comparison
  // below covers only the length bytes of real data.
  std::vector<uint8_t> block(blockSize, 0xFF);
  if (length) std::memcpy(block.data(), data, length);
  std::vector<uint8_t> back(blockSize);
  auto& clock = win::DefaultClock();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    HRESULT hr = update->WriteFlash(area, block.data(), blockSize, address);
    if (FAILED(hr)) return hr;
    clock.SleepMs(10);
    if (inBootloader) return S_OK;
    const uint64_t busySince = clock.NowMs();
    while (update->FlashBusy(area) != 0) {
      if (clock.NowMs() - busySince > kBusyWaitMs) return RPC_E_TIMEOUT;
      clock.SleepMs(10);
    }
    if (reload) return S_OK;
    // Cleared on each try, so data from an earlier read can't stand in for bytes that a short read
    // left out.
    std::fill(back.begin(), back.end(), 0);
    hr = ReadBlock(update, area, back.data(), blockSize, address);
    if (FAILED(hr)) return hr;
    if (std::memcmp(back.data(), block.data(), length) == 0) return S_OK;
  }
  return kVerifyFailed;
}

// A network model erases with a single call; others get one call per 64 KiB sector, counted from
// 0. For 150000 bytes n is 3.
HRESULT EraseFlashRegion(IUpdate* update, bool gigeModel, unsigned area, uint32_t size, double step,
                         FwProgress& progress) {
  if (!update) return E_POINTER;
  if (gigeModel) {
    const HRESULT hr = update->EraseFlash(area, 0);
    if (FAILED(hr)) return hr;
    progress.Add(size * step);
    return S_OK;
  }
  const uint32_t n = size / kSectorSize + (size % kSectorSize ? 1 : 0);
  HRESULT hr = update->EraseFlash(area, 0);
  if (FAILED(hr)) return hr;
  for (uint32_t i = 1; i < n; ++i) {
    win::DefaultClock().SleepMs(10);
    // The sector number travels as one byte.
    hr = update->EraseFlash(area, i & 0xFF);
    if (FAILED(hr)) return hr;
    progress.Add(double(size) * step / n);
  }
  return S_OK;
}

HRESULT WriteFlashRegion(IUpdate* update, FwDevice* cam, const FlashGeometry& geometry, bool reload, bool inBootloader,
                         unsigned area, const uint8_t* data, uint32_t size, double step, FwProgress& progress) {
  if (!update || (!data && size)) return E_POINTER;
  // Without reload the share is split evenly between the write pass and the read-back pass.
  const double f = reload ? 1.0 : 0.5;
  const uint32_t bs = geometry.blockSize;
  const uint32_t blocks = size / bs + (size % bs ? 1 : 0);
  for (uint32_t i = 0; i < blocks; ++i) {
    // Only the last block can be short: 10000 bytes in blocks of 4096 end with one of 1808.
    const uint32_t len = (i + 1 == blocks && size % bs) ? size % bs : bs;
    const HRESULT hr = WriteVerifyFlashBlock(update, reload, inBootloader, area, data + uint64_t{i} * bs, len,
                                             i * geometry.addressStep, bs);
    if (FAILED(hr)) return hr;
    progress.Add(len * step * f);
  }
  auto& clock = win::DefaultClock();
  if (inBootloader) {
    clock.SleepMs(100);
    return S_OK;
  }
  // When the reload command fails, or cam is null, control falls through to the read-back instead.
  if (reload && cam && SUCCEEDED(cam->WriteNamed("reloadflash", nullptr, 0))) {
    for (int i = 0; i < 60; ++i) {
      clock.SleepMs(1000);
      progress.Add(1.0 / 60);
    }
    return S_OK;
  }
  // Without a reload the written region is read back whole and compared.
  std::vector<uint8_t> back(uint64_t{size} + bs, 0);
  // Each read asks for a whole block, so the last one can run past size, and the extra bs bytes in
  // the buffer take that up. With blocks of 4096, 10000 bytes are read as 12288 and only the first
  // 10000 are compared.
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint32_t len = (i + 1 == blocks && size % bs) ? size % bs : bs;
    const HRESULT hr = ReadBlock(update, area, back.data() + uint64_t{i} * bs, bs, i * geometry.addressStep);
    if (FAILED(hr)) return hr;
    clock.SleepMs(10);
    progress.Add(len * step * f);
  }
  return std::memcmp(back.data(), data, size) == 0 ? S_OK : kVerifyFailed;
}

bool MatchPackageModel(const std::string& cameraModel, const FwPackage& pkg) {
  auto removeAll = [](std::string s, const std::string& what) {
    for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
    return s;
  };
  // Spaces go first, so "AB 12 (USB3.0)" becomes "AB12". Package names are compared as written,
  // case included.
  const std::string name = removeAll(removeAll(removeAll(cameraModel, " "), "(USB2.0)"), "(USB3.0)");
  for (const std::string& m : pkg.models)
    if (m == "*" || m == name) return true;
  return false;
}

std::u16string UpdaterOpenText(const char16_t* id) {
  if (!id) return {};
  const std::u16string s(id);
  // An empty result means refusal. The suffix opens with ';', so an id that already holds one is
  // not accepted.
  if (s.empty() || s.find(u';') != std::u16string::npos) return {};
  return s + u";updatefw=";
}

namespace {

// Bits 58 and 59: unless the package picks the gige or iic route, a model with either bit takes
// its firmware through the boot loader.
constexpr uint64_t kBootloaderFlags = 0x3ull << 58;
constexpr uint32_t kListWaitMs = 1000;
constexpr uint32_t kDeviceTimeoutMs = 10000;

bool InBootloader(FwDevice& dev) {
  int v = 0;
  return SUCCEEDED(dev.ReadNamed("bootloader", &v, 0)) && v == 1;
}

bool AnyBootloader(FwBus& bus) {
  for (const std::u16string& id : bus.ListIds())
    if (IsBootloaderId(id)) return true;
  return false;
}

// Progress share of a wait: a tenth of the budget per second while enough is left.
struct WaitBudget {
  double start, left;
  void Tick(FwProgress& p) {
    // With a budget of 10, nine ticks add 1 each and the last 1 stays for the caller to add at the
    // end, so a long wait can't exceed its budget.
    if (left > start / 10) {
      p.Add(start / 10);
      left -= start / 10;
    }
  }
};

// On success dev is the device in its boot loader. Asking for the switch drops the old device and
// polls the bus for about ten seconds, so pointers taken from the old dev are invalid afterwards.
// A device already in the boot loader is kept, and the whole budget is added at once.
HRESULT EnterBootloader(FwBus& bus, std::unique_ptr<FwDevice>& dev, double budget, FwProgress& progress) {
  WaitBudget w{budget, budget};
  if (!InBootloader(*dev)) {
    const HRESULT hr = dev->WriteNamed("bootloader", nullptr, 0);
    if (FAILED(hr)) return hr;
    dev.reset();
    auto& clock = win::DefaultClock();
    const uint64_t start = clock.NowMs();
    while (!dev && clock.NowMs() - start < kDeviceTimeoutMs) {
      clock.SleepMs(kListWaitMs);
      w.Tick(progress);
      for (const std::u16string& id : bus.ListIds()) {
        if (!IsBootloaderId(id)) continue;
        clock.SleepMs(1000);
        dev = bus.Open(UpdaterOpenText(id.c_str()));
        if (dev) {
          int opt = 0;
          const HRESULT hr2 = dev->GetOption(59, &opt);
          if (SUCCEEDED(hr2) && opt < 0) return HRESULT(opt);
        }
        break;
      }
    }
  }
  progress.Add(w.left);
  return dev ? S_OK : RPC_E_TIMEOUT;
}

HRESULT LeaveBootloader(FwBus& bus, FwDevice& dev, double budget, FwProgress& progress) {
  WaitBudget w{budget, budget};
  const HRESULT hr = dev.WriteNamed("rebootloader", nullptr, 0);
  if (FAILED(hr)) return hr;
  auto& clock = win::DefaultClock();
  const uint64_t start = clock.NowMs();
  for (;;) {
    clock.SleepMs(kListWaitMs);
    w.Tick(progress);
    if (!AnyBootloader(bus)) break;
    if (clock.NowMs() - start >= kDeviceTimeoutMs) return RPC_E_TIMEOUT;
  }
  clock.SleepMs(1000);
  progress.Add(w.left);
  return S_OK;
}

HRESULT CheckHardware(FwDevice& dev, const FwPackage& pkg) {
  if (!(pkg.hwMinMajor | pkg.hwMinMinor | pkg.hwMaxMajor | pkg.hwMaxMinor)) return S_OK;
  unsigned major = 0, minor = 0;
  if (std::sscanf(dev.HardwareVersion().c_str(), "%u.%u", &major, &minor) != 2) return E_INVALIDARG;
  // Compares major first, then minor, as numbers: 1.9 is below 1.10. Both limits are inclusive.
  auto below = [](unsigned a, unsigned b, unsigned c, unsigned d) { return a < c || (a == c && b < d); };
  if (below(major, minor, pkg.hwMinMajor, pkg.hwMinMinor) || below(pkg.hwMaxMajor, pkg.hwMaxMinor, major, minor))
    return E_INVALIDARG;
  return S_OK;
}

// Firmware handed over as the named value "enum" and read back the same way.
HRESULT WriteGigeFirmware(FwDevice& dev, const uint8_t* data, uint32_t size, double step, FwProgress& progress) {
  HRESULT hr = dev.WriteNamed("enum", data, size);
  if (FAILED(hr)) return hr;
  progress.Add(size * step * 0.5);
  std::vector<uint8_t> back(size, 0);
  hr = dev.ReadNamed("enum", back.data(), size);
  if (FAILED(hr)) return hr;
  // On success the result is the byte count; a longer answer is accepted, a shorter one is not.
  if (static_cast<uint32_t>(hr) < size) return E_FAIL;
  progress.Add(size * step * 0.5);
  return std::memcmp(back.data(), data, size) == 0 ? S_OK : kVerifyFailed;
}

// Firmware moved through the update interface's firmware write and read.
HRESULT WriteIicFirmware(IUpdate* update, const uint8_t* data, uint32_t size, double step, FwProgress& progress) {
  HRESULT hr = update->bFWWrite(size, data);
  if (FAILED(hr)) return hr;
  progress.Add(size * step * 0.5);
  std::vector<uint8_t> back(size, 0);
  hr = update->bFWRead(size, back.data());
  if (FAILED(hr)) return hr;
  if (static_cast<uint32_t>(hr) != size) return E_FAIL;
  progress.Add(size * step * 0.5);
  return std::memcmp(back.data(), data, size) == 0 ? S_OK : kVerifyFailed;
}

HRESULT FlashFirmwareImage(FwBus& bus, std::unique_ptr<FwDevice>& dev, const FwPackage& pkg, FwProgress& progress) {
  const uint64_t flags = dev->ModelFlags();
  const bool gige = (flags & FLAGS_NETWORK) != 0;
  const bool bootModel = (flags & kBootloaderFlags) != 0;
  bool inBoot = InBootloader(*dev);
  // EnterBootloader can replace dev, which would leave this pointer dangling. That route is taken
  // only for a boot model or a device already in its boot loader, and in both cases led is null.
  FwDevice* led = (bootModel || inBoot) ? nullptr : dev.get();
  auto setLed = [&](unsigned short state, unsigned short period) {
    if (led) led->SetLed(state, period);
  };
  auto& clock = win::DefaultClock();
  IUpdate* update = dev->Update();
  if (!update) return E_NOINTERFACE;
  bool reconfigure = false, firmwareWritten = false;
  HRESULT hr = S_OK;
  do {
    if (pkg.sensorSize && !inBoot) {
      const double step = 10.0 / pkg.sensorSize;
      if (FAILED(hr = EraseFlashRegion(update, gige, 0, pkg.sensorSize, step, progress))) break;
      clock.SleepMs(10);
      if (FAILED(hr = WriteFlashRegion(update, dev.get(), ChooseFlashGeometry(gige, inBoot), false, inBoot, 0,
                                       pkg.Payload(pkg.sensorOffset), pkg.sensorSize, step, progress)))
        break;
    } else {
      // A skipped stage still takes its share: 10 here, then 68 and 20, which makes 98 before the
      // final step to 100.
      progress.Set(10);
    }
    if (!pkg.fpgaSize || inBoot) {
      progress.Add(68);
    } else if (pkg.mpfSpi) {
      setLed(2, 500);
      if (FAILED(hr = update->ProgramFpga(4, pkg.Payload(pkg.fpgaOffset), pkg.fpgaSize, progress.callback,
                                           progress.context))) break;
    } else {
      // The FPGA image and the flash firmware both go to area 255 from address 0, so FpgaSelect(1)
      // has to come before this erase and FpgaSelect(0) before the firmware is written.
      if (FAILED(hr = update->FpgaSelect(1))) break;
      setLed(2, 1500);
      if (FAILED(hr = EraseFlashRegion(update, gige, 255, pkg.fpgaSize, 10.0 / pkg.fpgaSize, progress))) break;
      clock.SleepMs(10);
      setLed(2, 500);
      if (FAILED(hr = WriteFlashRegion(update, dev.get(), ChooseFlashGeometry(gige, inBoot), pkg.spi, inBoot, 255,
                                       pkg.Payload(pkg.fpgaOffset), pkg.fpgaSize, 58.0 / pkg.fpgaSize, progress)))
        break;
      if (FAILED(hr = update->FpgaSelect(0))) break;
      reconfigure = true;
    }
    if (!pkg.firmwareSize) {
      progress.Add(20);
    } else {
      // The share of 20 is halved: 10 for writing and checking, and 10 for the erase or, at 5
      // each, for entering and leaving the boot loader.
      const double step = 20.0 / (2.0 * pkg.firmwareSize);
      const uint8_t* fw = pkg.Payload(pkg.firmwareOffset);
      if (pkg.gige) {
        setLed(2, 500);
        if (FAILED(hr = WriteGigeFirmware(*dev, fw, pkg.firmwareSize, step, progress))) break;
      } else if (pkg.iic) {
        if (FAILED(hr = WriteIicFirmware(update, fw, pkg.firmwareSize, step, progress))) break;
      } else if (!bootModel && !inBoot) {
        // Selected again because the FPGA stage, which ends with the same call, may have been
        // skipped.
        if (FAILED(hr = update->FpgaSelect(0))) break;
        clock.SleepMs(10);
        if (FAILED(hr = EraseFlashRegion(update, gige, 255, pkg.firmwareSize, step, progress))) break;
        clock.SleepMs(10);
        setLed(2, 500);
        if (FAILED(hr = WriteFlashRegion(update, dev.get(), ChooseFlashGeometry(gige, false), false, false, 255, fw,
                                         pkg.firmwareSize, step, progress)))
          break;
      } else {
        if (FAILED(hr = EnterBootloader(bus, dev, pkg.firmwareSize * step * 0.5, progress))) break;
        // The earlier interface came from a device that EnterBootloader may have released.
        update = dev->Update();
        if (!update) {
          hr = E_NOINTERFACE;
          break;
        }
        inBoot = InBootloader(*dev);
        setLed(2, 500);
        if (FAILED(hr = WriteFlashRegion(update, dev.get(), ChooseFlashGeometry(gige, inBoot), false, inBoot, 255,
                                         fw, pkg.firmwareSize, step, progress)))
          break;
        // The camera must leave its boot loader to run what was written.
        if (InBootloader(*dev) && FAILED(hr = LeaveBootloader(bus, *dev, pkg.firmwareSize * step * 0.5, progress)))
          break;
      }
      firmwareWritten = true;
    }
    if (reconfigure) {
      clock.SleepMs(10);
      if (FAILED(hr = update->DeviceReset())) break;
      clock.SleepMs(2000);
    }
    if (firmwareWritten) {
      clock.SleepMs(10);
      if (FAILED(hr = update->Reboot())) break;
    }
    if (progress.total < 100) progress.Set(100);
  } while (false);
  // Reached after success and failure alike, because the stages above leave by break.
  setLed(0, 0);
  return hr;
}

}  // namespace

bool IsBootloaderId(const std::u16string& id) {
  uint16_t vid = 0, pid = 0;
  return ParseUsbPath(id.c_str(), &vid, &pid) && vid == kCypressVendorId && pid == kCypressUpdaterProductId;
}

// The package, id, model and hardware checks all come before the first write, and a refusal by one
// of them gives E_INVALIDARG. Later failures give the code of the step that failed.
HRESULT UpdateFirmware(FwBus& bus, const char16_t* id, const char16_t* path, PPROGRESS_CALLBACK callback,
                       void* context) {
  FwPackage pkg;
  if (!FwPackage::Load(path, pkg)) return E_INVALIDARG;
  const std::u16string openText = UpdaterOpenText(id);
  if (openText.empty()) return E_INVALIDARG;
  std::unique_ptr<FwDevice> dev = bus.Open(openText);
  if (!dev) return E_INVALIDARG;
  int opt = 0;
  // A negative value read from option 59 is itself the error code to return.
  if (SUCCEEDED(dev->GetOption(59, &opt)) && opt < 0) return HRESULT(opt);
  if (!MatchPackageModel(dev->ModelName(), pkg)) return E_INVALIDARG;
  if (!InBootloader(*dev) && FAILED(CheckHardware(*dev, pkg))) return E_INVALIDARG;
  FwProgress progress{callback, context};
  return FlashFirmwareImage(bus, dev, pkg, progress);
}
