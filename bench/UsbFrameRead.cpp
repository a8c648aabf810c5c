// Reading one frame over the bulk path of the simulated camera, with 4 and 14 reads in
// flight and blocks of 16 KiB to 1 MiB, beside one memcpy of the same frame. The C2630
// transfer mode reads K12's full frame (3664 x 2748) in its block plan with 14 reads in
// flight, beside the plain mode and one memcpy of that frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/win/Utf.h"
#include "sdk/base/Log.h"
#include "sdk/usb/C2630.h"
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

// ---- K12's full frame: C2630 transfer mode against plain mode ----

constexpr uint32_t kK12Frame = 3664 * 2748;
constexpr uint32_t kK12Block = 0x80000;

// Reads frames from a camera whose frames come in the given blocks (0: an empty block).
void ReadK12Frames(benchmark::State& state, bool c2630, const std::vector<uint32_t>& blocks) {
  g_privateFlag = 0;
  std::vector<uint8_t> source(kK12Frame);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 31 + 7);
  sim::SimUsbHost host;
  host.Install();
  auto cam = std::make_shared<sim::SimUsbCamera>(kMakerUsbVendorId, 0xC612, 0x0002);
  size_t pos = 0, next = 0;
  cam->SetGenerator(0x81, [&](uint8_t* buf, uint32_t len) {
    const uint32_t n = std::min(blocks[next], len);
    std::memcpy(buf, source.data() + pos, n);
    pos += n;
    if (++next == blocks.size()) next = pos = 0;
    return n;
  });
  host.Add(cam);
  DeviceModel model{};
  model.usbblocksize = int32_t(kK12Block);
  const std::u16string id = win::Utf8ToUtf16(host.IdOf(*cam));
  std::unique_ptr<CUsb> usb = c2630 ? std::make_unique<C2630>(nullptr, &model, nullptr, id.c_str())
                                    : std::make_unique<CUsb>(nullptr, 1, &model, nullptr, id.c_str(), 14, false);
  if (usb->bNewOpen(false, false) != S_OK) {
    state.SkipWithError("open failed");
    return;
  }
  win::Event stop(true, false);
  std::vector<uint8_t> frame(kK12Frame);
  for (auto _ : state) {
    if (UsbGrabFrame(usb.get(), frame.data(), &stop, kK12Frame, 1000) != 1) {
      state.SkipWithError("frame read failed");
      break;
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kK12Frame);
  usb->CloseUSB();
  usb->DelHandle();
}

// Plan c: the whole blocks, the remainder, an empty block. Plain: the remainder ends it.
void BM_K12FrameC2630(benchmark::State& state) {
  std::vector<uint32_t> blocks(kK12Frame / kK12Block, kK12Block);
  blocks.insert(blocks.end(), {kK12Frame % kK12Block, 0});
  ReadK12Frames(state, true, blocks);
}
void BM_K12FramePlain(benchmark::State& state) {
  std::vector<uint32_t> blocks(kK12Frame / kK12Block, kK12Block);
  blocks.push_back(kK12Frame % kK12Block);
  ReadK12Frames(state, false, blocks);
}
void BM_K12FrameMemcpy(benchmark::State& state) {
  std::vector<uint8_t> source(kK12Frame, 7), frame(kK12Frame);
  for (auto _ : state) {
    std::memcpy(frame.data(), source.data(), kK12Frame);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kK12Frame);
}

}  // namespace

BENCHMARK(BM_K12FrameC2630)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_K12FramePlain)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_K12FrameMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UsbGrabFrame)->ArgsProduct({{4, 14}, {16384, 65536, 262144, 1048576}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);
