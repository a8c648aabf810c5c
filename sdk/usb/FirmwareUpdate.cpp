#include "sdk/usb/FirmwareUpdate.h"

#include <cstring>
#include <vector>

#include "platform/win/Clock.h"
#include "platform/win/Utf.h"

namespace {

constexpr int kAttempts = 5;
constexpr HRESULT kVerifyFailed = HRESULT(0x80070017);
constexpr uint32_t kSectorSize = 65536;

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
  const double t = total > 100 ? 100 : total < 0 ? 0 : total;
  callback(static_cast<int>(t), context);
}

FlashGeometry ChooseFlashGeometry(bool gigeModel, bool inBootloader) {
  if (gigeModel) return {1024, 1024};
  if (inBootloader) return {512, 512};
  return {4096, 16};
}

HRESULT WriteVerifyFlashBlock(IUpdate* update, bool reload, bool inBootloader, unsigned area, const void* data,
                              uint32_t length, uint32_t address, uint32_t blockSize) {
  if (!update || (!data && length)) return E_POINTER;
  if (length > blockSize || blockSize == 0) return E_INVALIDARG;
  std::vector<uint8_t> block(blockSize, 0xFF);
  if (length) std::memcpy(block.data(), data, length);
  std::vector<uint8_t> back(blockSize);
  auto& clock = win::DefaultClock();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    HRESULT hr = update->WriteFlash(area, block.data(), blockSize, address);
    if (FAILED(hr)) return hr;
    clock.SleepMs(10);
    if (inBootloader) return S_OK;
    while (update->FlashBusy(area) != 0) clock.SleepMs(10);
    if (reload) return S_OK;
    std::fill(back.begin(), back.end(), 0);
    hr = ReadBlock(update, area, back.data(), blockSize, address);
    if (FAILED(hr)) return hr;
    if (std::memcmp(back.data(), block.data(), length) == 0) return S_OK;
  }
  return kVerifyFailed;
}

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

HRESULT WriteFlashRegion(IUpdate* update, ICam* cam, const FlashGeometry& geometry, bool reload, bool inBootloader,
                         unsigned area, const uint8_t* data, uint32_t size, double step, FwProgress& progress) {
  if (!update || (!data && size)) return E_POINTER;
  const double f = reload ? 1.0 : 0.5;
  const uint32_t bs = geometry.blockSize;
  const uint32_t blocks = size / bs + (size % bs ? 1 : 0);
  for (uint32_t i = 0; i < blocks; ++i) {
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
  if (reload && cam && SUCCEEDED(cam->WritePtr("reloadflash", nullptr, 0))) {
    for (int i = 0; i < 60; ++i) {
      clock.SleepMs(1000);
      progress.Add(1.0 / 60);
    }
    return S_OK;
  }
  // Without a reload the written region is read back whole and compared.
  std::vector<uint8_t> back(uint64_t{size} + bs, 0);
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
  const std::string name = removeAll(removeAll(removeAll(cameraModel, " "), "(USB2.0)"), "(USB3.0)");
  for (const std::string& m : pkg.models)
    if (m == "*" || m == name) return true;
  return false;
}

std::u16string UpdaterOpenText(const char16_t* id) {
  if (!id) return {};
  const std::u16string s(id);
  if (s.empty() || s.find(u';') != std::u16string::npos) return {};
  return s + u";updatefw=";
}
