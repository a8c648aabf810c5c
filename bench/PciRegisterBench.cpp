// Register transactions on a simulated PCIe card: memory reads of 4 and 1024 bytes and writes
// of 4 bytes through the card's protocol (command, acknowledgement wait, response), beside the
// bare positioned reads and writes those transactions are made of on the same in-memory card;
// and the time to read a 1 MB description when a camera is found.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sdk/genicam/PciBase.h"
#include "sdk/genicam/PciCam.h"
#include "tests/sdk/genicam/CameraDescription.h"
#include "tests/sim/genicam/DescriptionBuilder.h"
#include "tests/sim/pcie/SimPcieCard.h"

namespace {

struct Card {
  pcisim::SimDriver driver;
  std::shared_ptr<pcisim::SimCard> sim = driver.AddCard("bench");
  std::unique_ptr<pcie::RegisterFile> file;
  std::unique_ptr<pci::PciBase> base;
  Card() {
    std::unique_ptr<pcie::RegisterFile> f;
    driver.OpenRegister(sim->path(), &f);
    base = std::make_unique<pci::PciBase>(pci::CardName(sim->path()), std::move(f), sim->path());
  }
};

void BM_ReadPort(benchmark::State& state) {
  Card c;
  std::vector<uint8_t> buf(size_t(state.range(0)));
  for (auto _ : state) {
    uint32_t n = uint32_t(buf.size());
    benchmark::DoNotOptimize(c.base->ReadPort(0x1000, buf.data(), &n, 50));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadPort)->Arg(4)->Arg(1024);

void BM_WritePort4(benchmark::State& state) {
  Card c;
  const uint8_t v[4] = {1, 2, 3, 4};
  for (auto _ : state) benchmark::DoNotOptimize(c.base->WritePort(0x1000, v, 4));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WritePort4);

// What one read is made of, without the protocol: the command written, the acknowledgement
// word and the response read, each one positioned transfer.
void BM_BareRead(benchmark::State& state) {
  pcisim::SimDriver driver;
  auto sim = driver.AddCard("bare");
  std::unique_ptr<pcie::RegisterFile> f;
  driver.OpenRegister(sim->path(), &f);
  const std::vector<uint8_t> cmd = pci::ReadCommand(1, 0x1000, uint16_t(state.range(0)));
  std::vector<uint8_t> reply(size_t(state.range(0)) + 16);
  uint8_t ack[4];
  uint32_t done = 0;
  for (auto _ : state) {
    f->WriteAt(0x10000, cmd.data(), uint32_t(cmd.size()), &done);
    f->ReadAt(0x6000, ack, 4, &done);
    f->ReadAt(0, reply.data(), uint32_t(reply.size()), &done);
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRead)->Arg(4)->Arg(1024);

void BM_BareWrite4(benchmark::State& state) {
  pcisim::SimDriver driver;
  auto sim = driver.AddCard("bare");
  std::unique_ptr<pcie::RegisterFile> f;
  driver.OpenRegister(sim->path(), &f);
  const uint8_t v[4] = {1, 2, 3, 4};
  const std::vector<uint8_t> cmd = pci::WriteCommand(1, 0x1000, v, 4);
  uint8_t ack[4];
  uint32_t done = 0;
  for (auto _ : state) {
    f->WriteAt(0x10000, cmd.data(), uint32_t(cmd.size()), &done);
    f->ReadAt(0x16000, ack, 4, &done);
    benchmark::DoNotOptimize(ack);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareWrite4);

// A description archive of about 1 MB: a small camera description padded with a comment
// of text that does not compress.
std::string MegabyteDescription() {
  std::mt19937 rng(7);
  std::string filler(1'570'000, ' ');
  for (char& ch : filler) ch = char('a' + rng() % 26);
  genicam::sim::DescriptionBuilder b = gtest_genicam::CameraBuilder(gtest_genicam::CameraSpec{});
  b.Raw("<!-- " + filler + " -->");
  return genicam::sim::ZipBytes("desc.xml", b.Xml());
}

void BM_DescriptionAtOpen(benchmark::State& state) {
  Card c;
  const std::string zip = MegabyteDescription();
  c.sim->SetDescription(zip);
  for (const auto& [addr, bytes] : gtest_genicam::CameraMemory(gtest_genicam::CameraSpec{})) c.sim->Put(addr, bytes);
  auto shared = std::shared_ptr<pci::PciBase>(std::move(c.base));
  for (auto _ : state) {
    pci::PciCam cam(shared);
    if (!cam.description) state.SkipWithError("no description");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(zip.size()));
  state.counters["bytes"] = double(zip.size());
}
BENCHMARK(BM_DescriptionAtOpen)->Unit(benchmark::kMillisecond);

// The same bytes through bare positioned transfers in the same 1024-byte pieces.
void BM_BareDescriptionRead(benchmark::State& state) {
  pcisim::SimDriver driver;
  auto sim = driver.AddCard("bare");
  const std::string zip = MegabyteDescription();
  sim->SetDescription(zip);
  std::unique_ptr<pcie::RegisterFile> f;
  driver.OpenRegister(sim->path(), &f);
  std::vector<uint8_t> reply(1024 + 16);
  uint8_t ack[4];
  uint32_t done = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < zip.size(); k += 1024) {
      const uint16_t n = uint16_t(std::min<size_t>(1024, zip.size() - k));
      const std::vector<uint8_t> cmd = pci::ReadCommand(1, uint32_t(pcisim::kDescriptionAddr + k), n);
      f->WriteAt(0x10000, cmd.data(), uint32_t(cmd.size()), &done);
      f->ReadAt(0x6000, ack, 4, &done);
      f->ReadAt(0, reply.data(), n + 16u, &done);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(zip.size()));
}
BENCHMARK(BM_BareDescriptionRead)->Unit(benchmark::kMillisecond);

}  // namespace
