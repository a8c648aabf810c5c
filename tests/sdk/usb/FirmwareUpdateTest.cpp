/*
 * Tests firmware updating at two levels, against fakes that can be told to fail. FirmwareFlashTest
 * calls the block, region and erase functions directly on FlashUpdate, a flash held in memory.
 * FirmwareUpdateRun writes a package file and runs UpdateFirmware on a FakeBus, where each opened
 * FakeDevice works on the state of that one bus, so flash contents and boot state outlast a
 * reopen. Both fixtures install a fake clock before the code under test runs and remove it
 * afterwards, which lets the tests measure time-outs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <unistd.h>

#include "platform/win/Utf.h"
#include <vector>

#include "tests/FakeClock.h"
#include "sdk/usb/FirmwareUpdate.h"
#include "tests/sim/usb/SimFirmwarePackage.h"

namespace {

// A flash behind the update interface: blocks by (area, address), with injected faults.
struct FlashUpdate : IUpdate {
  // Keyed by the exact start address of a write, so a read finds data only if it uses the same
  // area and address as the write before it. Writing again replaces the block.
  std::map<std::pair<unsigned, unsigned>, std::vector<uint8_t>> blocks;
  // Accepted writes in order, repeats included, which is how the tests count retries.
  std::vector<std::pair<unsigned, unsigned>> writes;  // (address, length)
  std::vector<unsigned> erased;
  int corruptReads = 0;       // read-backs that come back damaged
  int busyPolls = 0;          // FlashBusy answers busy this many times
  // The default -1 matches no sector number.
  int failEraseAt = -1;       // this sector fails to erase
  HRESULT writeResult = S_OK;

  HRESULT QueryInterface(const IID*, void**) override { return E_NOTIMPL; }
  // The object belongs to the test, so the reference count is constant and Release never deletes
  // it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT WriteFlash(unsigned zone, const void* data, unsigned length, unsigned address) override {
    // Tested before anything is recorded, so a refused write leaves neither an entry in writes nor
    // a stored block.
    if (FAILED(writeResult)) return writeResult;
    writes.push_back({address, length});
    auto* p = static_cast<const uint8_t*>(data);
    blocks[{zone, address}].assign(p, p + length);
    return S_OK;
  }
  // With busyPolls at 3 the first three calls answer E_PENDING and the fourth S_OK. The counter
  // then goes below zero, which still means ready.
  HRESULT FlashBusy(unsigned) override { return busyPolls-- > 0 ? E_PENDING : S_OK; }
  HRESULT FpgaSelect(unsigned char) override { return S_OK; }
  HRESULT DeviceReset() override { return S_OK; }
  HRESULT Reboot() override { return S_OK; }
  int ReadFlash(unsigned zone, void* buffer, unsigned length, unsigned address) override {
    auto it = blocks.find({zone, address});
    // Zero bytes read stands for an address that was never written.
    if (it == blocks.end()) return 0;
    std::memcpy(buffer, it->second.data(), std::min<size_t>(length, it->second.size()));
    if (corruptReads > 0) {
      --corruptReads;
      // XOR with 0xFF changes the byte whatever its value, so the comparison is sure to see the
      // damage.
      static_cast<uint8_t*>(buffer)[0] ^= 0xFF;
    }
    return int(length);
  }
  HRESULT EraseFlash(unsigned, unsigned block) override {
    if (int(block) == failEraseAt) return HRESULT(0x8007001F);
    erased.push_back(block);
    return S_OK;
  }
  std::vector<uint8_t> firmware;  // what the firmware write operation received
  // Number of bytes by which bFWRead falls short of the request.
  int shortFwRead = 0;
  HRESULT bFWWrite(unsigned length, const void* data) override {
    auto* p = static_cast<const uint8_t*>(data);
    firmware.assign(p, p + length);
    // A success result carries the byte count here and in bFWRead, so callers must compare it with
    // the length and not only test for failure.
    return HRESULT(length);
  }
  HRESULT bFWRead(unsigned length, void* buffer) override {
    const unsigned n = std::min<size_t>(length, firmware.size()) - unsigned(shortFwRead);
    std::memcpy(buffer, firmware.data(), n);
    return HRESULT(n);
  }
  HRESULT ProgramFpga(unsigned, const void*, unsigned, PPROGRESS_CALLBACK, void*) override { return E_NOTIMPL; }
};

class FirmwareFlashTest : public testing::Test {
 protected:
  void SetUp() override { win::SetDefaultClock(&clock); }
  // The clock is a member and dies with the fixture, so the global pointer to it has to be reset
  // first.
  void TearDown() override { win::SetDefaultClock(nullptr); }
  // Static because the progress callback is a plain function pointer; the vector to fill comes in
  // through ctx.
  static void OnProgress(int p, void* ctx) { static_cast<std::vector<int>*>(ctx)->push_back(p); }
  win::FakeClock clock;
  FlashUpdate flash;
  std::vector<int> reports;
  FwProgress progress{&OnProgress, &reports};
};

TEST_F(FirmwareFlashTest, PlainCameraWritesPagesPadsAndReadsBack) {
  const auto fw = sim::Pattern(5000, 3);
  const FlashGeometry g = ChooseFlashGeometry(false, false);
  // 5000 bytes make two 4096-byte blocks. The rate is 0.002 percent per byte, so the region ends
  // at 5000 * 0.002 = 10, and the padding does not count towards progress.
  ASSERT_EQ(WriteFlashRegion(&flash, nullptr, g, false, false, 255, fw.data(), 5000, 20.0 / 10000, progress), S_OK);
  ASSERT_EQ(flash.writes.size(), 2u);
  // This geometry addresses pages of 256 bytes: byte offset 4096 becomes address 16.
  EXPECT_EQ(flash.writes[1], (std::pair<unsigned, unsigned>{16, 4096}));  // page address, full block
  const auto& second = flash.blocks[{255, 16}];
  EXPECT_TRUE(std::equal(fw.begin() + 4096, fw.end(), second.begin()));
  // The second block holds 5000 - 4096 = 904 data bytes; from there to its end it is filled with
  // 0xFF.
  EXPECT_EQ(second[904], 0xFF);
  EXPECT_EQ(second[4095], 0xFF);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 10);  // write and read-back take half of 20 each
}

TEST_F(FirmwareFlashTest, BlockRetriesThenGivesUp) {
  const auto data = sim::Pattern(100, 1);
  // Four damaged read-backs use up four of the five tries and the fifth succeeds. The three busy
  // answers cost no try, because waiting is separate from rewriting.
  flash.corruptReads = 4;
  flash.busyPolls = 3;
  EXPECT_EQ(WriteVerifyFlashBlock(&flash, false, false, 255, data.data(), 100, 0, 512), S_OK);
  EXPECT_EQ(flash.writes.size(), 5u);
  flash.writes.clear();
  // One more damaged read-back than before: the fifth try fails too, and the mismatch is reported
  // without a sixth write.
  flash.corruptReads = 5;
  EXPECT_EQ(WriteVerifyFlashBlock(&flash, false, false, 255, data.data(), 100, 0, 512), HRESULT(0x80070017));
  EXPECT_EQ(flash.writes.size(), 5u);
  // Longer than a block: refused before anything is written.
  flash.writes.clear();
  EXPECT_EQ(WriteVerifyFlashBlock(&flash, false, false, 255, data.data(), 100, 0, 64), E_INVALIDARG);
  EXPECT_TRUE(flash.writes.empty());
  // A failing write is the result; the boot loader and reload skip the read-back.
  flash.corruptReads = 5;
  // The five pending damaged reads would fail a verified block, so S_OK in both calls shows that
  // no read-back was compared.
  EXPECT_EQ(WriteVerifyFlashBlock(&flash, false, true, 255, data.data(), 100, 0, 512), S_OK);
  EXPECT_EQ(WriteVerifyFlashBlock(&flash, true, false, 255, data.data(), 100, 0, 512), S_OK);
  flash.writeResult = HRESULT(0x8007001F);
  EXPECT_EQ(WriteVerifyFlashBlock(&flash, false, false, 255, data.data(), 100, 0, 512), HRESULT(0x8007001F));
}

TEST_F(FirmwareFlashTest, BlockGivesUpOnAFlashThatStaysBusy) {
  const auto data = sim::Pattern(100, 1);
  flash.busyPolls = 1 << 30;  // a device that went away answers busy for ever
  const uint64_t start = clock.NowMs();
  EXPECT_EQ(WriteVerifyFlashBlock(&flash, false, false, 255, data.data(), 100, 0, 512), RPC_E_TIMEOUT);
  // The wait is limited to about 10 seconds; the extra 100 ms leaves room for the last poll.
  EXPECT_LE(clock.NowMs() - start, 10100u);
  // A time-out ends the block at once. Unlike a mismatch it is not retried, otherwise the wait
  // could multiply by five.
  EXPECT_EQ(flash.writes.size(), 1u);
}

TEST_F(FirmwareFlashTest, RegionReadBackFailures) {
  const auto fw = sim::Pattern(3000, 9);
  const FlashGeometry g = ChooseFlashGeometry(true, false);  // 1024-byte blocks
  // Every block verifies, but the stored copy of block 1 changes before the region read-back.
  struct Drift : FlashUpdate {
    int reads = 0;
    int ReadFlash(unsigned zone, void* buffer, unsigned length, unsigned address) override {
      const int n = FlashUpdate::ReadFlash(zone, buffer, length, address);
      // 3000 bytes make three blocks, and each is read once for its own check. Reads from the
      // fourth on therefore belong to the read-back of the whole region, and only the block at
      // byte address 1024 is altered there.
      if (++reads > 3 && address == 1024) static_cast<uint8_t*>(buffer)[5] ^= 0x40;
      return n;
    }
  } drift;
  EXPECT_EQ(WriteFlashRegion(&drift, nullptr, g, false, false, 255, fw.data(), 3000, 0.001, progress),
            HRESULT(0x80070017));
}

TEST_F(FirmwareFlashTest, EraseCountsSectorsAndChecksEach) {
  // Sectors are 65536 bytes and a part counts as a whole: 100000 bytes need sectors 0 and 1. The
  // exact size of 65536 below must not touch a second one.
  EXPECT_EQ(EraseFlashRegion(&flash, false, 255, 100000, 10.0 / 100000, progress), S_OK);
  EXPECT_EQ(flash.erased, (std::vector<unsigned>{0, 1}));
  flash.erased.clear();
  EXPECT_EQ(EraseFlashRegion(&flash, false, 255, 65536, 0, progress), S_OK);
  EXPECT_EQ(flash.erased, (std::vector<unsigned>{0}));
  // 300000 bytes span sectors 0 to 4, so this failure comes midway and must not be hidden by later
  // sectors that would succeed.
  flash.failEraseAt = 2;
  EXPECT_EQ(EraseFlashRegion(&flash, false, 255, 300000, 0, progress), HRESULT(0x8007001F));
  flash.failEraseAt = 0;
  flash.erased.clear();
  EXPECT_EQ(EraseFlashRegion(&flash, true, 255, 300000, 0, progress), HRESULT(0x8007001F));
  EXPECT_TRUE(flash.erased.empty());
}

TEST(FirmwareMatch, ModelNamesAndOpenText) {
  FwPackage pkg;
  // A package that names no model matches no camera; the entry "*" matches every one, wherever it
  // stands in the list.
  EXPECT_FALSE(MatchPackageModel("X1", pkg));
  pkg.models = {"A", "*"};
  EXPECT_TRUE(MatchPackageModel("anything", pkg));
  pkg.models = {"CAM1200C"};
  // Spaces and the part in brackets are dropped from the camera's name before comparing. Case and
  // any extra letter still count, as the refusals below show.
  EXPECT_TRUE(MatchPackageModel("CAM 1200C (USB3.0)", pkg));
  EXPECT_TRUE(MatchPackageModel("CAM1200C(USB2.0)", pkg));
  EXPECT_FALSE(MatchPackageModel("cam1200c", pkg));
  EXPECT_FALSE(MatchPackageModel("CAM1200CX", pkg));

  EXPECT_EQ(UpdaterOpenText(u"usb-1"), u"usb-1;updatefw=");
  // An id that already carries options gives an empty text, so nothing can be placed ahead of the
  // updatefw option.
  EXPECT_TRUE(UpdaterOpenText(u"usb-1;other=1").empty());
  EXPECT_TRUE(UpdaterOpenText(u"").empty());
  EXPECT_TRUE(UpdaterOpenText(nullptr).empty());
}

TEST(FirmwareProgress, ReportsIntegerPartCappedAt100) {
  std::vector<int> r;
  FwProgress p{[](int v, void* c) { static_cast<std::vector<int>*>(c)->push_back(v); }, &r};
  // Add accumulates fractions and Set replaces the total: 10.7 reports 10, Set gives 78, and 78 +
  // 30 = 108 is capped at 100.
  p.Add(10.7);
  p.Set(78);
  p.Add(30);
  EXPECT_EQ(r, (std::vector<int>{10, 78, 100}));
  FwProgress silent;
  silent.Add(5);  // no callback: nothing to report to
  EXPECT_DOUBLE_EQ(silent.total, 5);
}

}  // namespace

namespace {

// A camera on a bus for the whole update: its flash, named values and a boot loader that it
// reboots into and back out of, on the fake clock.
struct FakeBus : FwBus {
  // Must be set before the bus is used, because BootListed and WriteNamed read it unchecked.
  win::FakeClock* clock = nullptr;
  FlashUpdate flash;
  std::string model = "CAM 1200C (USB3.0)";
  std::string hw = "1.5";
  uint64_t flags = 0;
  bool inBoot = false;
  // Times on the fake clock; -1 means that no such change is pending.
  int64_t bootAppearsAtMs = -1;  // set when the camera is told to enter its boot loader
  int64_t bootAppearDelayMs = 3000;  // < 0: never comes back
  int64_t bootLeavesAtMs = -1;
  int opens = 0;
  std::vector<uint8_t> enumValue;
  bool enumDamage = false;
  std::vector<std::u16string> openTexts;
  std::vector<std::pair<unsigned short, unsigned short>> leds;

  // The fake has no timers: scheduled changes take effect only when someone asks. If told to enter
  // at 0 ms with the default delay, the camera is listed as a boot loader from the first call at
  // or after 3000 ms.
  bool BootListed() {
    const int64_t now = int64_t(clock->NowMs());
    if (bootLeavesAtMs >= 0 && now >= bootLeavesAtMs) inBoot = false;
    if (bootAppearsAtMs >= 0 && now >= bootAppearsAtMs) inBoot = true;
    return inBoot;
  }
  std::vector<std::u16string> ListIds() override {
    std::vector<std::u16string> out = {u"\\\\?\\usb#vid_5a5a&pid_1234#1-1"};
    // Vendor and product ids change but the trailing port part stays, since it is the same camera
    // on the same port.
    if (BootListed()) out[0] = u"\\\\?\\usb#vid_04b4&pid_00e1#1-1";
    return out;
  }
  std::unique_ptr<FwDevice> Open(const std::u16string& text) override;
};

struct FakeDevice : FwDevice {
  FakeBus& bus;
  explicit FakeDevice(FakeBus& b) : bus(b) {}
  IUpdate* Update() override { return &bus.flash; }
  HRESULT GetOption(unsigned, int* v) override {
    *v = 0;
    return S_OK;
  }
  void SetLed(unsigned short s, unsigned short p) override { bus.leds.push_back({s, p}); }
  uint64_t ModelFlags() override { return bus.flags; }
  HRESULT ReadNamed(const char* name, void* out, unsigned length) override {
    if (std::string(name) == "enum") {
      const size_t n = std::min<size_t>(length, bus.enumValue.size());
      std::memcpy(out, bus.enumValue.data(), n);
      // Flips a bit in the last byte returned, leaving the stored value intact. The test of n
      // avoids indexing before the buffer when nothing was copied.
      if (bus.enumDamage && n) static_cast<uint8_t*>(out)[n - 1] ^= 1;
      return HRESULT(n);
    }
    if (std::string(name) != "bootloader") return E_NOTIMPL;
    *static_cast<int*>(out) = bus.BootListed() ? 1 : 0;
    return S_OK;
  }
  HRESULT WriteNamed(const char* name, const void* data, unsigned length) override {
    const std::string n = name;
    if (n == "enum") {
      bus.enumValue.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
      return S_OK;
    }
    const int64_t now = int64_t(bus.clock->NowMs());
    if (n == "bootloader") {
      // The command succeeds even if the device will never appear, so the update can learn of that
      // only by waiting.
      bus.bootAppearsAtMs = bus.bootAppearDelayMs < 0 ? -1 : now + bus.bootAppearDelayMs;
      return S_OK;
    }
    if (n == "rebootloader") {
      // Cancels the earlier appearance time. Left in place, it would lie in the past and
      // BootListed would put the camera back into its boot loader on each call.
      bus.bootAppearsAtMs = -1;
      bus.bootLeavesAtMs = now + 2000;
      return S_OK;
    }
    return E_NOTIMPL;  // "reloadflash" and the rest: not on this camera
  }
  std::string ModelName() override { return bus.model; }
  std::string HardwareVersion() override { return bus.hw; }
};

// Defined after FakeDevice because make_unique needs the complete type. Each call is counted, so a
// test can prove that the camera was never opened.
std::unique_ptr<FwDevice> FakeBus::Open(const std::u16string& text) {
  ++opens;
  openTexts.push_back(text);
  return std::make_unique<FakeDevice>(*this);
}

class FirmwareUpdateRun : public testing::Test {
 protected:
  void SetUp() override {
    win::SetDefaultClock(&clock);
    bus.clock = &clock;
    char tmpl[] = "/tmp/fwupdXXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed; WritePackage reopens the file by path.
    close(fd);
    path = tmpl;
  }
  void TearDown() override {
    std::remove(path.c_str());
    win::SetDefaultClock(nullptr);
  }
  void WritePackage(const std::string& extra, size_t fwSize) {
    sim::FwPackageBuilder b;
    fw = sim::Pattern(fwSize, 11);
    const uint32_t off = b.Add(fw);
    // Lines in extra follow the firmware line and choose another transfer route or set hardware
    // limits. The offset comes from Add, so the header matches where the payload really lies.
    b.header = "MODEL CAM1200C\nFIRMWARE 2.1.0 " + std::to_string(off) + " " + std::to_string(fwSize) + "\n" + extra;
    ASSERT_TRUE(b.Write(path));
  }
  HRESULT Run() {
    // Cleared so that the last report belongs to this run, as several tests run the update more
    // than once.
    reports.clear();
    return UpdateFirmware(bus, u"usb-1", win::Utf8ToUtf16(path).c_str(),
                          [](int p, void* c) { static_cast<std::vector<int>*>(c)->push_back(p); }, &reports);
  }
  win::FakeClock clock;
  FakeBus bus;
  std::string path;
  std::vector<uint8_t> fw;
  std::vector<int> reports;
};

TEST_F(FirmwareUpdateRun, FirmwareOnlyInPlace) {
  WritePackage("", 5000);
  bus.flash.corruptReads = 2;  // two read-backs fail: the block is written again
  ASSERT_EQ(Run(), S_OK);
  EXPECT_EQ(bus.openTexts.at(0), u"usb-1;updatefw=");
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[0], 10);
  EXPECT_EQ(reports[1], 78);
  EXPECT_EQ(reports.back(), 100);
  // Block 0 is written three times because its first two read-backs fail, then block 1 once: 3 + 1
  // = 4.
  EXPECT_EQ(bus.flash.writes.size(), 4u);  // two blocks, one of them three times
  const auto& first = bus.flash.blocks[{255, 0}];
  EXPECT_TRUE(std::equal(fw.begin(), fw.begin() + 4096, first.begin()));
  EXPECT_EQ(bus.leds.back(), (std::pair<unsigned short, unsigned short>{0, 0}));
}

TEST_F(FirmwareUpdateRun, ThroughTheBootLoaderAndBack) {
  WritePackage("", 1500);
  // This flag bit sends the update through the boot loader; with flags at zero it writes in place.
  bus.flags = 1ull << 58;
  ASSERT_EQ(Run(), S_OK);
  EXPECT_EQ(bus.opens, 2);  // the camera, then the boot-loader device
  EXPECT_EQ(bus.openTexts.at(1), u"\\\\?\\usb#vid_04b4&pid_00e1#1-1;updatefw=");
  // inBoot changes only inside BootListed, so false here means the update asked again after the
  // two seconds the camera takes to leave.
  EXPECT_FALSE(bus.inBoot);  // left the boot loader
  // 1500 bytes in blocks of 512 give writes at 0, 512 and 1024, where the in-place route would use
  // page addresses.
  EXPECT_EQ(bus.flash.writes.size(), 3u);  // 512-byte blocks at byte addresses
  EXPECT_EQ(bus.flash.writes[1].first, 512u);
  EXPECT_EQ(reports.back(), 100);
}

TEST_F(FirmwareUpdateRun, RefusalsAndTimeOut) {
  WritePackage("", 1000);
  // A damaged package is refused before the camera is even opened.
  std::vector<uint8_t> bytes;
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    // Reads into a buffer larger than this package, then shrinks it to the bytes really read.
    bytes.resize(4096);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    bytes[100] ^= 1;
    f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  EXPECT_EQ(Run(), E_INVALIDARG);
  EXPECT_EQ(bus.opens, 0);
  EXPECT_TRUE(bus.flash.erased.empty());

  WritePackage("HARDWARE 1.2 1.9\n", 1000);
  EXPECT_EQ(UpdateFirmware(bus, u"usb-1;x=1", win::Utf8ToUtf16(path).c_str(), nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(bus.opens, 0);
  // The parts compare as numbers: in 1.10 the minor part is 10, above 9, although as a decimal it
  // would lie below 1.2. The others fail on the major part, the lower limit and the format.
  for (const char* hw : {"1.10", "2.0", "1.1", "junk"}) {
    bus.hw = hw;
    EXPECT_EQ(Run(), E_INVALIDARG) << hw;
  }
  EXPECT_TRUE(bus.flash.writes.empty());
  // The upper limit itself is allowed, so the refusal that follows comes from the model name
  // alone.
  bus.hw = "1.9";
  bus.model = "OTHER";
  EXPECT_EQ(Run(), E_INVALIDARG);
  bus.model = "CAM1200C";

  // The camera never comes back as the boot-loader device.
  bus.flags = 1ull << 59;
  bus.bootAppearDelayMs = -1;
  const uint64_t start = clock.NowMs();
  EXPECT_EQ(Run(), RPC_E_TIMEOUT);
  EXPECT_GE(clock.NowMs() - start, 10000u);
  // The wait for the boot loader lasts about 10 seconds; the remainder allows for the steps around
  // it.
  EXPECT_LT(clock.NowMs() - start, 13000u);
  EXPECT_TRUE(bus.flash.writes.empty());
}

TEST_F(FirmwareUpdateRun, FirmwareThroughTheFirmwareOperation) {
  WritePackage("IIC 1\n", 700);
  ASSERT_EQ(Run(), S_OK);
  // This route hands over the firmware exactly as packaged, in one piece and without padding to a
  // block.
  EXPECT_EQ(bus.flash.firmware, fw);
  EXPECT_TRUE(bus.flash.writes.empty());
  EXPECT_EQ(reports.back(), 100);
  // The read-back returns 699 of 700 bytes. Its result is a success code, so only the length check
  // can catch it.
  bus.flash.shortFwRead = 1;
  EXPECT_EQ(Run(), E_FAIL);

  WritePackage("GIGE 1\n", 600);
  ASSERT_EQ(Run(), S_OK);
  // With GIGE set the firmware travels as the named value "enum" and is read back the same way, so
  // the short read still set above has no effect.
  EXPECT_EQ(bus.enumValue, fw);
  bus.enumDamage = true;
  EXPECT_EQ(Run(), HRESULT(0x80070017));
}

TEST_F(FirmwareUpdateRun, FailedEraseStopsTheUpdate) {
  WritePackage("", 1000);
  bus.flash.failEraseAt = 0;
  // The error of the failed sector comes back unchanged, and no block may be written to a flash
  // that was not erased.
  EXPECT_EQ(Run(), HRESULT(0x8007001F));
  EXPECT_TRUE(bus.flash.writes.empty());
  EXPECT_NE(reports.back(), 100);
  // The same final LED call as after a successful update, so it is made on the failure path too.
  EXPECT_EQ(bus.leds.back(), (std::pair<unsigned short, unsigned short>{0, 0}));
}

}  // namespace
