// Camera memories: EEPROM pages, the defect table with its limits, flash argument checks and
// the default flash hooks, firmware blocks.
#include <cstring>

#include "tests/sdk/usb/UsbOpenFixture.h"

namespace {

// Moves data to and from the simulated camera's EEPROM, defect area and flash, and checks both the
// returned result and the requests it took. Long transfers are cut into blocks of 4096 bytes, so
// the lengths are chosen to leave a short last block. The plain CUsb has no flash zones; ZonedUsb
// adds one through two virtual methods, and the flash tests go through RwcFlash() to reach the
// default hooks behind it.
class UsbMemoryTest : public UsbOpenedTest {
 protected:
  // The area starts with its length word, followed by a byte pattern. The length word and the real
  // size are set apart, so that they can contradict each other; bytes must be at least 4, because
  // the word is copied over the start.
  void SetDefectArea(uint32_t lengthWord, size_t bytes) {
    auto& d = cam->Defect();
    d.assign(bytes, 0);
    for (size_t i = 4; i < bytes; ++i) d[i] = uint8_t(i * 13);
    std::memcpy(d.data(), &lengthWord, 4);
  }
};

TEST_F(UsbMemoryTest, EepromInPagesOf4096) {
  auto u = Open();
  for (size_t i = 0; i < cam->Eeprom().size(); ++i) cam->Eeprom()[i] = uint8_t(i);
  std::vector<uint8_t> buf(4097);
  // One byte more than a page, so the second request carries a single byte at offset 4096.
  EXPECT_EQ(u->ReadEEPROM(0, buf.data(), 4097), 4097);
  auto r = cam->RequestsOf(0xEF);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].setup.value, 0);
  EXPECT_EQ(r[0].setup.length, 4096);
  EXPECT_EQ(r[1].setup.value, 4096);
  EXPECT_EQ(r[1].setup.length, 1);
  EXPECT_EQ(buf[4096], uint8_t(4096));

  cam->ClearRequests();
  // A null buffer is accepted with length 0, and the camera is not asked.
  EXPECT_EQ(u->ReadEEPROM(0, nullptr, 0), 0);
  EXPECT_TRUE(cam->Requests().empty());

  const uint8_t data[5] = {9, 8, 7, 6, 5};
  EXPECT_EQ(u->WriteEEPROM(100, data, 5), 5);
  EXPECT_EQ(cam->Eeprom()[100], 9);
  EXPECT_EQ(cam->Eeprom()[104], 5);
  // A failing page ends the transfer with its failure (a data request is tried twice).
  cam->FailRequest(0xEF, usb::UsbStatus::Stall, 2);
  EXPECT_TRUE(FAILED(u->ReadEEPROM(0, buf.data(), 10)));
  EXPECT_EQ(u->GetEEPROMLength(), 8192);
}

TEST_F(UsbMemoryTest, DefectListLimits) {
  struct Case {
    uint32_t lengthWord;
    size_t area;
    HRESULT result;
  };
  // The table is 32 bytes longer than its length word says: 100 gives 132. The result is capped at
  // 0x400000, which 0x3FFFF0 + 32 would exceed. A length word above that limit or of zero gives 0,
  // and so does an area of 120 bytes where 132 are needed.
  for (const Case& c : {Case{100, 132, 132}, Case{0x3FFFF0, 0x400000, 0x400000}, Case{0x400001, 64, 0},
                        Case{0, 64, 0}, Case{100, 120, 0}}) {
    SCOPED_TRACE(c.lengthWord);
    auto u = Open();
    SetDefectArea(c.lengthWord, c.area);
    std::vector<uint8_t> table;
    EXPECT_EQ(u->ReadDefectList(table), c.result);
    if (c.result > 0) {
      ASSERT_EQ(table.size(), size_t(c.result));
      EXPECT_EQ(table, cam->Defect());
    }
  }
}

TEST_F(UsbMemoryTest, DefectReadAndWriteInBlocks) {
  auto u = Open();
  SetDefectArea(5000, 10000);
  std::vector<uint8_t> buf(9000);
  // The length word of 5000 does not limit this call, which reads raw bytes: 4096 + 4096 + 808 in
  // three requests.
  EXPECT_EQ(u->ReadDefect(9000, buf.data()), 9000);
  EXPECT_EQ(cam->RequestsOf(0x20).size(), 3u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), cam->Defect().begin()));
  EXPECT_EQ(u->ReadDefect(0, buf.data()), 0);
  std::vector<uint8_t> big(20000);
  EXPECT_EQ(u->ReadDefect(20000, big.data()), 0);  // the device has fewer bytes

  cam->ClearRequests();
  std::vector<uint8_t> data(5000, 0x5A);
  EXPECT_EQ(u->WriteDefect(5000, data.data()), 5000);
  auto w = cam->RequestsOf(0x21);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1].setup.value, 4096);
  EXPECT_EQ(w[1].setup.length, 904);
  cam->FailRequest(0x21, usb::UsbStatus::Stall, 2);
  // A failed defect write returns 0, not a failure code as the EEPROM calls do.
  EXPECT_EQ(u->WriteDefect(5000, data.data()), 0);
}

// A backend with one flash zone of 0x40000 bytes at device address 0x80000.
class ZonedUsb : public CUsb {
 public:
  using CUsb::CUsb;
  // Size 0 means that the zone does not exist, and RwcFlash() then refuses the operation.
  uint32_t FlashZoneSize(unsigned zone) override { return zone == 1 ? 0x40000 : 0; }
  uint32_t FlashZoneAddress(unsigned zone, uint32_t offset) override {
    return zone == 1 ? 0x80000 + offset : 0xFFFFFFFFu;
  }
};

TEST_F(UsbMemoryTest, FlashArgumentChecks) {
  auto u = Open<ZonedUsb>();
  uint8_t page[1024] = {};
  // The zone number sits above bit 23 of the operation word, the operation itself below.
  const unsigned z = 1u << 24;
  struct Case {
    unsigned op, address, length;
    bool buffer;
    HRESULT result;
  };
  // Operations 0, 1 and 2 return the zone size, the erase block size and the page size. Reads (4)
  // and writes (5) must be aligned to 1024 in address and length, erases (6) to 0x10000. The end
  // must stay within the zone: 0x3FC00 + 0x400 is exactly 0x40000 and passes, 0x30000 + 0x20000
  // does not.
  for (const Case& c : {
           Case{z | 0, 0, 0, false, 0x40000}, Case{z | 1, 0, 0, false, 0x10000}, Case{z | 2, 0, 0, false, 1024},
           Case{z | 84, 0, 0, false, 3000}, Case{z | 7, 0, 0, false, E_INVALIDARG},
           Case{z | 4, 1024, 512, true, E_INVALIDARG},    // second "bad"
           Case{z | 4, 1000, 1024, true, E_INVALIDARG},   // first "bad"
           Case{z | 4, 0, 1024, false, E_INVALIDARG},     // no buffer
           Case{z | 4, 0x40000, 1024, true, E_INVALIDARG},  // out of range
           Case{z | 4, 0, 1024, true, E_NOTIMPL},         // reaches the default ReadFlash
           Case{z | 5, 0x3FC00, 1024, true, S_OK},
           Case{z | 5, 0x3FC00, 2048, true, E_INVALIDARG},
           Case{z | 6, 0x8000, 0x10000, false, E_INVALIDARG},
           Case{z | 6, 0x10000, 0x10000, false, S_OK},
           Case{z | 6, 0x30000, 0x20000, false, E_INVALIDARG},
           Case{(2u << 24) | 5, 0, 1024, true, E_INVALIDARG},  // a zone of size 0
       }) {
    SCOPED_TRACE(testing::Message() << std::hex << c.op << " " << c.address << " " << c.length);
    cam->ClearRequests();
    EXPECT_EQ(u->RwcFlash(c.op, c.address, c.length, c.buffer ? page : nullptr), c.result);
    // Bad arguments must be caught before anything is sent. This also matters for the 2048-byte
    // write, since page holds only 1024 bytes.
    if (c.result == E_INVALIDARG) {
      EXPECT_TRUE(cam->Requests().empty());
    }
  }
}

TEST_F(UsbMemoryTest, DefaultFlashHooks) {
  auto u = Open<ZonedUsb>();
  std::vector<uint8_t> page(1024);
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i ^ 0x3C);
  ASSERT_EQ(u->RwcFlash((1u << 24) | 5, 0x400, 1024, page.data()), S_OK);
  // Zone offset 0x400 is device address 0x80400, sent as low word 0x0400 and high word 0x0008
  // before the final write to 0x2100.
  EXPECT_EQ(Writes(), (Pairs{{0x3300, 0x0400}, {0x3500, 0x0008}, {0x2100, 1}}));
  EXPECT_TRUE(std::equal(page.begin(), page.end(), cam->Flash().begin() + 0x80400));

  cam->ClearRequests();
  ASSERT_EQ(u->RwcFlash((1u << 24) | 6, 0x20000, 0x10000, nullptr), S_OK);
  // The erase address is 0x80000 + 0x20000 = 0xA0000, hence low word 0 and high word 0xA.
  EXPECT_EQ(cam->BulkRegWrites(),
            (Pairs{{0x2500, 0}, {0x2700, 0xA}, {0x2900, 0}, {0x2C00, 1}, {0x2300, 1}}));

  cam->SetReg(0x2E00, 1);
  // Operation 3 names no zone and needs no buffer; it reports pending as long as register 0x2E00
  // reads 1.
  EXPECT_EQ(u->RwcFlash(3, 0, 0, nullptr), E_PENDING);
  cam->SetReg(0x2E00, 0);
  EXPECT_EQ(u->RwcFlash(3, 0, 0, nullptr), S_OK);
  // Without hooks of its own a model has no zone at all.
  auto plain = Open();
  EXPECT_EQ(plain->RwcFlash(5, 0, 1024, page.data()), E_INVALIDARG);
}

TEST_F(UsbMemoryTest, FirmwareBlockRequests) {
  auto u = Open();
  uint8_t block[16] = {1};
  ASSERT_EQ(u->WriteBlock(block, 16, 0x0234), S_OK);
  auto r = cam->RequestsOf(0x31);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].setup.value, 0);
  // An ordinary camera gets the block address in the index field, and the value field stays 0.
  EXPECT_EQ(r[0].setup.index, 0x0234);

  // The boot-loader device takes its blocks with request 0xA0.
  auto boot = std::make_shared<sim::SimUsbCamera>(0x04B4, 0x00E1, 0x0100);
  CUsb b(nullptr, 1, &model, nullptr, AddCamera(boot).c_str(), 4, false);
  ASSERT_EQ(b.bNewOpen(false, false), S_OK);
  ASSERT_EQ(b.WriteBlock(block, 16, 0x1234), S_OK);
  auto a = boot->RequestsOf(0xA0);
  ASSERT_EQ(a.size(), 1u);
  // The same call takes another form here: the value is the address with bit 15 set (0x1234 |
  // 0x8000 = 0x9234), and the index keeps only the top digit, 0x1000.
  EXPECT_EQ(a[0].setup.value, 0x9234);
  EXPECT_EQ(a[0].setup.index, 0x1000);
}

}  // namespace
