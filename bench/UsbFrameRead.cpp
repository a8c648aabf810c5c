// Reading one frame over the bulk path of the simulated camera, with 4 and 14 reads in
// flight and blocks of 16 KiB to 1 MiB, beside one memcpy of the same frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/win/Utf.h"
#include "sdk/api/Log.h"
#include "sdk/usb/ModelTable.h"
#include "sdk/usb/Usb.h"
#include "sdk/usb/UsbGrab.h"
#include "tests/sim/usb/SimUsbCamera.h"

namespace {

constexpr uint32_t kFrameSize = 1920 * 1080 * 2;

std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> f(kFrameSize);
  for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 31 + 7);
  return f;
}

void BM_UsbGrabFrame(benchmark::State& state) {
  const uint32_t slots = uint32_t(state.range(0));
  const uint32_t block = uint32_t(state.range(1));
  g_privateFlag = 0;
  const std::vector<uint8_t> source = Pattern();
  sim::SimUsbHost host;
  host.Install();
  auto cam = std::make_shared<sim::SimUsbCamera>(kMakerUsbVendorId, 0x1234, 0x0100);
  // The device sends the frame block by block; a short or empty block ends it.
  size_t pos = 0;
  cam->SetGenerator(0x81, [&](uint8_t* buf, uint32_t len) {
    const uint32_t n = uint32_t(std::min<size_t>(len, source.size() - pos));
    std::memcpy(buf, source.data() + pos, n);
    pos += n;
    if (n < len) pos = 0;
    return n;
  });
  host.Add(cam);
  DeviceModel model{};
  model.usbblocksize = int32_t(block);
  const std::u16string id = win::Utf8ToUtf16(host.IdOf(*cam));
  CUsb usb(nullptr, 1, &model, nullptr, id.c_str(), slots, false);
  if (usb.bNewOpen(false, false) != S_OK) {
    state.SkipWithError("open failed");
    return;
  }
  win::Event stop(true, false);
  std::vector<uint8_t> frame(kFrameSize);
  for (auto _ : state) {
    if (UsbGrabFrame(&usb, frame.data(), &stop, kFrameSize, 1000) != 1) {
      state.SkipWithError("frame read failed");
      break;
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameSize);
  usb.CloseUSB();
  usb.DelHandle();
}

void BM_FrameMemcpy(benchmark::State& state) {
  const std::vector<uint8_t> source = Pattern();
  std::vector<uint8_t> frame(kFrameSize);
  for (auto _ : state) {
    std::memcpy(frame.data(), source.data(), kFrameSize);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFrameSize);
}

}  // namespace

BENCHMARK(BM_UsbGrabFrame)->ArgsProduct({{4, 14}, {16384, 65536, 262144, 1048576}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);
