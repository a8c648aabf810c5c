// The network camera's EEPROM, flash zones, defect block, values by name and id records
// against the simulated camera's memories.
#include <arpa/inet.h>

#include <cstring>

#include "sdk/api/BackendStart.h"
#include "sdk/gige/GBytes.h"
#include "tests/sdk/gige/GImplFixture.h"

using namespace gige;
using namespace gige::test;

namespace {

// A size of 0 describes a camera without an EEPROM.
GDeviceInfo EepromInfo(uint32_t size = 4096) {
  GDeviceInfo r = FullInfo();
  r.eepromsize = size;
  return r;
}

// The position in flashzones is the zone number: zone 1 holds the defect block and zone 2 the user
// data, which spans two erase blocks of 65536.
GDeviceInfo FlashInfo() {
  GDeviceInfo r = FullInfo();
  r.eepromsize = 4096;
  r.flashzones = {65536, 65536, 131072};  // sensor, defect pixels, user
  r.eraseblock = 65536;
  return r;
}

// The i >> 8 term keeps 256-byte stretches apart: i * 7 alone repeats every 256 bytes, so data
// taken from a wrong page would still match. With it, byte 256 is seed + 1 where byte 0 is seed.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 8));
  return v;
}

// A defect block: its total length first, then filler.
std::vector<uint8_t> DefectBlock(uint32_t n) {
  // The length counts its own four bytes, so DefectBlock(64) is 64 bytes in all, and n must be at
  // least 4.
  std::vector<uint8_t> b = Pattern(n, 9);
  Wr32(b.data(), n);
  return b;
}

}  // namespace

// Reads and writes treat the end of the EEPROM differently: a read that runs past it is shortened,
// a write is refused whole. Both return the number of bytes moved.
TEST_F(GImplTest, EepromReadsAndWritesInChunks) {
  ASSERT_TRUE(Make(EepromInfo()));
  const std::vector<uint8_t> image = Pattern(4096, 1);
  simcam().SetEeprom(image);
  std::vector<uint8_t> buf(4096);
  EXPECT_EQ(g().GetEEPROMLength(), 4096);
  // The address 4096 is the first one outside, so not even one byte can be read there.
  EXPECT_EQ(g().ReadEEPROM(4096, buf.data(), 1), E_INVALIDARG);
  EXPECT_EQ(g().ReadEEPROM(4086, buf.data(), 100), 10);  // cut at the end
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 10, image.begin() + 4086));
  EXPECT_EQ(g().ReadEEPROM(0, buf.data(), 3000), 3000);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 3000, image.begin()));

  simcam().ClearLogs();
  const std::vector<uint8_t> data = Pattern(2500, 77);
  EXPECT_EQ(g().WriteEEPROM(100, data.data(), 2500), 2500);
  auto log = simcam().RequestLog();
  ASSERT_EQ(log.size(), 3u);
  // 2500 bytes go out as 1024 + 1024 + 452, each chunk starting where the last one ended: 100,
  // 1124, 2148.
  const int32_t lens[3] = {1024, 1024, 452}, addrs[3] = {100, 1124, 2148};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log[size_t(i)].code, 0x4011u);
    EXPECT_EQ(log[size_t(i)].val[0], lens[i]);
    EXPECT_EQ(log[size_t(i)].val[1], addrs[i]);
  }
  const auto e = simcam().Eeprom();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), e.begin() + 100));

  simcam().ClearLogs();
  const struct {
    unsigned address, length;
  } bad[] = {{4096, 1}, {0, 4097}, {4000, 100}};
  // The last case starts inside but would end at 4100. The empty log shows that all three are
  // refused before anything is sent.
  for (const auto& b : bad) EXPECT_EQ(g().WriteEEPROM(b.address, data.data(), b.length), E_INVALIDARG) << b.address;
  EXPECT_TRUE(simcam().RequestLog().empty());
}

TEST_F(GImplTest, NoEepromAnswersNotImplemented) {
  ASSERT_TRUE(Make(EepromInfo(0)));
  uint8_t b[4];
  EXPECT_EQ(g().ReadEEPROM(0, b, 4), E_NOTIMPL);
  EXPECT_EQ(g().WriteEEPROM(0, b, 4), E_NOTIMPL);
  std::vector<uint8_t> list;
  EXPECT_EQ(g().ReadDefectList(list), E_NOTIMPL);
  EXPECT_TRUE(simcam().RequestLog().empty());
}

// The top byte of the action names the zone and the low part the operation: 0, 1 and 2 return the
// zone size, erase block and page size, 3 asks for the state, 4 reads, 5 writes and 6 erases. Zone
// 0xFF is the camera's own area and is not in flashzones.
TEST_F(GImplTest, FlashZones) {
  ASSERT_TRUE(Make(FlashInfo()));
  simcam().SetFlash(0xFF, Pattern(65536, 3));
  simcam().SetFlash(2, Pattern(131072, 5));
  std::vector<uint8_t> buf(1024);
  const unsigned Z2 = 2u << 24, Z1 = 1u << 24, ZOWN = 0xFFu << 24, Z3 = 3u << 24, Z7 = 7u << 24;

  EXPECT_EQ(g().RwcFlash(Z2 | 0, 0, 0, nullptr), 131072);
  EXPECT_EQ(g().RwcFlash(Z7 | 0, 0, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(g().RwcFlash(Z2 | 1, 0, 0, nullptr), 65536);
  EXPECT_EQ(g().RwcFlash(Z2 | 2, 0, 0, nullptr), 1024);
  EXPECT_EQ(g().RwcFlash(Z2 | 84, 0, 0, nullptr), 3000);
  EXPECT_EQ(g().RwcFlash(Z2 | 9, 0, 0, nullptr), E_INVALIDARG);

  simcam().ClearLogs();
  const struct {
    const char* what;
    unsigned action, address, length;
  } refused[] = {
      {"part page of a numbered zone", Z1 | 4, 0, 512},
      {"address off a page", Z2 | 4, 100, 1024},
      {"beyond the zone", Z2 | 4, 131072, 1024},
      {"longer than a page", ZOWN | 4, 0, 2048},
      {"zone not listed", Z7 | 4, 0, 1024},
      {"empty read", ZOWN | 4, 0, 0},
      {"erase off a block", Z2 | 6, 1024, 65536},
      {"erase beyond the zone", Z2 | 6, 65536, 131072},
  };
  // These fail on the zone, alignment or length alone, before any request. The last one starts on
  // a block, but 65536 + 131072 runs past the zone's 131072 bytes.
  for (const auto& r : refused) EXPECT_EQ(g().RwcFlash(r.action, r.address, r.length, buf.data()), E_INVALIDARG) << r.what;
  EXPECT_TRUE(simcam().RequestLog().empty());

  // The camera's own area reads part pages.
  EXPECT_EQ(g().RwcFlash(ZOWN | 4, 2048, 512, buf.data()), 512);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 512, Pattern(65536, 3).begin() + 2048));
  EXPECT_EQ(g().RwcFlash(Z2 | 4, 4096, 1024, buf.data()), 1024);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), Pattern(131072, 5).begin() + 4096));

  const std::vector<uint8_t> page = Pattern(1024, 42);
  // RwcFlash takes a writable buffer, so it gets a copy and the check compares the flash with the
  // untouched page.
  std::vector<uint8_t> w = page;
  EXPECT_EQ(g().RwcFlash(Z2 | 5, 8192, 1024, w.data()), S_OK);
  auto z2 = simcam().Flash(2);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), z2.begin() + 8192));

  simcam().ClearLogs();
  EXPECT_EQ(g().RwcFlash(Z2 | 6, 65536, 65536, nullptr), S_OK);
  // Zone 3 is not in flashzones, yet an erase with address and length 0 is accepted. It goes out
  // as request 6, not as 0x4006 with the zone in the upper half like the erase before it.
  EXPECT_EQ(g().RwcFlash(Z3 | 6, 0, 0, nullptr), S_OK);
  auto log = simcam().RequestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].code, (2u << 16) + 0x4006);
  EXPECT_EQ(log[0].val[0], 65536);
  EXPECT_EQ(log[0].val[1], 65536);
  EXPECT_EQ(log[1].code, 6u);
  EXPECT_EQ(log[1].val[2], 1);

  EXPECT_EQ(g().RwcFlash(ZOWN | 3, 0, 0, nullptr), S_OK);
  // A first byte of 1 in the camera's answer means still busy, which the caller sees as E_PENDING.
  simcam().SetAnswer(7, {1, 0, 0, 0});
  EXPECT_EQ(g().RwcFlash(ZOWN | 3, 0, 0, nullptr), E_PENDING);
  EXPECT_EQ(g().RwcFlash(Z7 | 3, 0, 0, nullptr), E_INVALIDARG);
}

// The first word of the EEPROM announces the length of the list. A length of zero or one that
// cannot be right gives 0, not an error code, so callers must treat 0 as no list.
TEST_F(GImplTest, DefectListFromEeprom) {
  ASSERT_TRUE(Make(EepromInfo()));
  struct Case {
    const char* what;
    uint32_t announced;
    HRESULT want;
  };
  const Case cases[] = {
      {"one page", 700, 700},
      {"over pages", 2600, 2600},
      {"zero length", 0, 0},
      {"more than the EEPROM holds", 5000, 0},
      {"beyond 4 MiB", 0x400001, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = Pattern(4096, 11);
    Wr32(image.data(), c.announced);
    simcam().SetEeprom(image);
    std::vector<uint8_t> list;
    EXPECT_EQ(g().ReadDefectList(list), c.want) << c.what;
    if (c.want > 0) {
      ASSERT_EQ(list.size(), size_t(c.want)) << c.what;
      // The list returned still begins with its length word, so it is compared from the start of
      // the image.
      EXPECT_TRUE(std::equal(list.begin(), list.end(), image.begin())) << c.what;
    }
  }
  // Handed over by the image settings: served from the cache without a request.
  const std::vector<uint8_t> cached = DefectBlock(64);
  g().FeedData(cached.data(), cached.size());
  simcam().ClearLogs();
  std::vector<uint8_t> list;
  EXPECT_EQ(g().ReadDefectList(list), 64);
  EXPECT_EQ(list, cached);
  EXPECT_TRUE(simcam().RequestLog().empty());
  // Empties the cache again so that it does not outlive this part of the test.
  g().FeedData(nullptr, 0);

  uint8_t b[16];
  EXPECT_EQ(g().ReadDefect(16, b), 16);  // the EEPROM from address 0
}

// The record has both an EEPROM and flash zones, and the list then comes from zone 1. Its 2100
// bytes end inside the third page of 1024, so the result must be cut to the announced length.
TEST_F(GImplTest, DefectListFromTheDefectZone) {
  ASSERT_TRUE(Make(FlashInfo()));
  std::vector<uint8_t> zone = Pattern(65536, 13);
  const std::vector<uint8_t> block = DefectBlock(2100);
  std::copy(block.begin(), block.end(), zone.begin());
  simcam().SetFlash(1, zone);
  std::vector<uint8_t> list;
  EXPECT_EQ(g().ReadDefectList(list), 2100);
  EXPECT_EQ(list, block);
  Wr32(zone.data(), 0);
  simcam().SetFlash(1, zone);
  EXPECT_EQ(g().ReadDefectList(list), 0);
  uint8_t b[4];
  // With flash zones present the plain defect calls are not offered, although this camera has an
  // EEPROM too.
  EXPECT_EQ(g().ReadDefect(4, b), E_NOTIMPL);
  EXPECT_EQ(g().WriteDefect(4, b), E_NOTIMPL);
}

// What a successful call returns depends on the key: S_OK for most texts, the byte count for
// binary values such as mac and eepromsize, and the value itself for revision.
TEST_F(GImplTest, NamedValuesFromTheRecord) {
  GDeviceInfo info = EepromInfo();
  info.pdate = "250314";
  info.hwver = "HW-2.1";
  info.text5 = "";
  ASSERT_TRUE(Make(info));
  char text[256];
  EXPECT_EQ(g().GetNamedValue("productiondate", text, sizeof text), S_OK);
  // A date stored with six digits gets the century put in front.
  EXPECT_STREQ(text, "20250314");
  EXPECT_EQ(g().GetNamedValue("hwversion", text, sizeof text), S_OK);
  EXPECT_STREQ(text, "HW-2.1");
  // The caller's size is honoured: a short buffer is refused, not overrun.
  std::memset(text, 'x', sizeof text);
  // "HW-2.1" needs seven bytes with its final zero. The filler makes a write past the third byte
  // visible.
  EXPECT_EQ(g().GetNamedValue("hwversion", text, 3), kHrMoreData);
  EXPECT_EQ(text[3], 'x');
  EXPECT_EQ(g().GetNamedValue("ip", text, 5), kHrMoreData);
  EXPECT_EQ(g().GetNamedValue("ip", text, sizeof text), S_OK);
  EXPECT_STREQ(text, "127.0.0.1");
  // The record's text5 was left empty above, and an empty text is answered as not available.
  EXPECT_EQ(g().GetNamedValue("mcuversion", text, sizeof text), E_NOTIMPL);
  EXPECT_EQ(g().GetNamedValue("revision", nullptr, 0), HRESULT(info.version));
  EXPECT_EQ(g().GetNamedValue("nosuchkey", text, sizeof text), E_NOTIMPL);
  uint8_t mac[6];
  EXPECT_EQ(g().GetNamedValue("mac", mac, 5), kHrMoreData);
  EXPECT_EQ(g().GetNamedValue("mac", mac, 6), 6);
  EXPECT_EQ(0, std::memcmp(mac, info.mac, 6));
  uint32_t size = 0;
  EXPECT_EQ(g().GetNamedValue("eepromsize", &size, 4), 4);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(g().GetNamedValue("hostip", nullptr, 64), E_POINTER);
  // This key returns the length with the final zero, here 10.
  EXPECT_EQ(g().GetNamedValue("hostip", text, sizeof text), HRESULT(std::strlen("127.0.0.1") + 1));
  uint8_t stat[64];
  EXPECT_EQ(g().GetNamedValue("stat", stat, sizeof stat), 64);
  // The four bytes arrive lowest first, so they make 0x12345678.
  simcam().SetAnswer(73, {0x78, 0x56, 0x34, 0x12});
  uint32_t oem = 0;
  EXPECT_EQ(g().GetNamedValue("oemid", &oem, 4), S_OK);
  EXPECT_EQ(oem, 0x12345678u);
}

TEST_F(GImplTest, NamedTextsAreWrittenAndReadBack) {
  ASSERT_TRUE(Make(EepromInfo()));
  const char* name = "bench camera";
  EXPECT_EQ(g().SetNamedValue("name", name, 0), S_OK);  // 0: the whole zero-terminated text
  EXPECT_EQ(simcam().Text(2), name);
  EXPECT_EQ(g().SetNamedValue("oem", "ACME", 0xFFFFFFFFu), S_OK);
  EXPECT_EQ(simcam().Text(58), "ACME");
  char back[8];
  // The full length, 12, is returned although eight bytes fit. The buffer then holds no final
  // zero, hence the memcmp instead of a string compare.
  EXPECT_EQ(g().GetNamedValue("~name", back, sizeof back), HRESULT(std::strlen(name)));  // cut to the buffer
  EXPECT_EQ(0, std::memcmp(back, name, sizeof back));
  EXPECT_EQ(g().GetNamedValue("~oem", nullptr, 8), E_INVALIDARG);
  EXPECT_EQ(g().SetNamedValue("productdate", nullptr, 4), E_INVALIDARG);

  // Longer texts go as numbered chunks without waiting.
  simcam().ClearLogs();
  const std::string longText(2100, 'a');
  EXPECT_EQ(g().SetNamedValue("oem", longText.c_str(), unsigned(longText.size())), S_OK);
  // The call returns before the chunks have arrived, so the log is awaited. Each chunk carries its
  // index and the total, 0 to 2 of 3.
  ASSERT_TRUE(WaitFor([&] { return simcam().RequestLog().size() == 3; }));
  auto log = simcam().RequestLog();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log[size_t(i)].code, 58u);
    EXPECT_EQ(log[size_t(i)].val[0], i);
    EXPECT_EQ(log[size_t(i)].val[1], 3);
  }

  simcam().ClearLogs();
  // Values with a fixed layout are refused at a wrong length, and bad arguments or unknown keys
  // fail too, all before a request is sent.
  EXPECT_EQ(g().SetNamedValue("vendor", "abcdef", 6), E_INVALIDARG);
  EXPECT_EQ(g().SetNamedValue("vendor", "abcdefghijklmnopqrst", 20), E_INVALIDARG);
  EXPECT_EQ(g().SetNamedValue("mac", "abcde", 5), E_INVALIDARG);
  EXPECT_EQ(g().SetNamedValue("mac", nullptr, 6), E_POINTER);
  EXPECT_EQ(g().SetNamedValue("ip", "x", 48), E_INVALIDARG);
  EXPECT_EQ(g().SetNamedValue("nosuchkey", "x", 1), E_NOTIMPL);
  EXPECT_TRUE(simcam().RequestLog().empty());

  // One enumeration request, cut to what one datagram carries.
  std::vector<uint8_t> big(2000, 0x5A);
  EXPECT_EQ(g().SetNamedValue("enum", big.data(), 2000), S_OK);
  log = simcam().RequestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, 0x4008u);
  // Of the 2000 bytes 1280 are sent, behind eight bytes of header.
  EXPECT_EQ(log[0].body.size(), 8u + 1280u);

  // This key takes its number from the length argument, so the pointer may be null.
  EXPECT_EQ(g().SetNamedValue("gvspwaitpercent", nullptr, 40), S_OK);
  EXPECT_EQ(g().StoredWaitPercent(), 40);
  EXPECT_EQ(g().WaitPercent(), 40u);
  // 200 is no percentage: the call still succeeds but drops the stored 40, and the percentage then
  // follows the mode, 100 with the trigger on and 0 in real time.
  EXPECT_EQ(g().SetNamedValue("gvspwaitpercent", nullptr, 200), S_OK);  // out of range: the default rule
  g().triggerMode_ = 1;
  EXPECT_EQ(g().WaitPercent(), 100u);
  // Cleared first so that the 0 below comes from realTime alone.
  g().triggerMode_ = 0;
  g().realTime = 1;
  EXPECT_EQ(g().WaitPercent(), 0u);
}

TEST_F(GImplTest, SerialChannel) {
  ASSERT_TRUE(Make(FullInfo()));
  const std::vector<uint8_t> small = Pattern(100, 1);
  EXPECT_EQ(g().WriteUart(small.data(), 100), S_OK);
  auto log = simcam().RequestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, 0x206Fu);
  simcam().ClearLogs();
  const std::vector<uint8_t> big = Pattern(3000, 2);
  EXPECT_EQ(g().WriteUart(big.data(), 3000), S_OK);
  // 3000 bytes are split into three requests that are not waited for, unlike the single one above,
  // whose log is read at once.
  ASSERT_TRUE(WaitFor([&] { return simcam().RequestLog().size() == 3; }));
  EXPECT_EQ(g().WriteUart(nullptr, 3), E_INVALIDARG);

  simcam().SetAnswer(0x2070, {'h', 'e', 'l', 'l', 'o'});
  uint8_t in[3] = {};
  // The result can be larger than the buffer, so it must not be used as the number of bytes
  // copied.
  EXPECT_GE(g().ReadUart(in, 3), 3);  // the count received; the copy is cut to the buffer
  EXPECT_EQ(0, std::memcmp(in, "hel", 3));
  EXPECT_EQ(g().ReadUart(in, 0x10000), E_INVALIDARG);  // a 16-bit length of 0
  EXPECT_EQ(g().ReadUart(in), E_INVALIDARG);  // no length given
}

// The manager behind these calls belongs to the whole process, so the test runs in a child. The
// numbers given to CHILD_CHECK differ so that a failure can be told from the exit code.
TEST(GImplIdRecords, AddressRecordsThroughTheProcessManager) {
  const std::string tag = UniqueTag();
  const int code = InChild([&] {
    GlobalConfigResetForTest();
    g_cfg.GvcpTimeout = 75;
    sim::SimGigeCamera cam({});
    MngrEnv env;
    env.ipcTag = tag;
    SetInitEnv(env);
    const std::string target = "127.0.0.1:" + std::to_string(cam.discoveryPort());
    setenv("NEMBRA_GIGE_SIM", target.c_str(), 1);
    uint8_t rec[kIdRecordBytes] = {};
    CHILD_CHECK(GigeReadId("~SIMCAM1", "ip", kIdRecordBytes, rec) == E_INVALIDARG, 1);  // not started
    CHILD_CHECK(gige::gige_init(nullptr, {}) == S_OK, 2);
    CHILD_CHECK(WaitFor([] { std::string ip; return gige::FindGigeDevice(u"~SIMCAM1", ip) == S_OK; }), 3);

    CHILD_CHECK(GigeReadId("~SIMCAM1", "ip", kIdRecordBytes, rec) == HRESULT(kIdRecordBytes), 4);
    uint32_t ip = 0;
    // The address starts at byte 1, after the mode byte, and is held in host order: 0x7F000001 is
    // 127.0.0.1. It is copied because that position is not aligned.
    std::memcpy(&ip, rec + 1, 4);
    CHILD_CHECK(ip == 0x7F000001u, 5);
    uint8_t mac[6];
    CHILD_CHECK(GigeReadId("~SIMCAM1", "mac", 6, mac) == 6 && mac[5] == 0x01, 6);
    CHILD_CHECK(GigeReadId("~SIMCAM1", "ip", 48, rec) == E_INVALIDARG, 7);
    CHILD_CHECK(GigeReadId("~SIMCAM1", "mac", 6, nullptr) == E_POINTER, 8);
    CHILD_CHECK(GigeReadId("~nobody", "mac", 6, mac) == E_INVALIDARG, 9);
    CHILD_CHECK(GigeReadId("~SIMCAM1", "name", 64, rec) == E_INVALIDARG, 10);

    // Address request: new address and mask in network order, the camera's MAC, the mode.
    uint8_t out[kIdRecordBytes] = {};
    out[0] = 2;
    const uint32_t addr = 0x7F000063u, mask = 0xFF000000u;
    std::memcpy(out + 1, &addr, 4);
    std::memcpy(out + 33, &mask, 4);
    CHILD_CHECK(GigeWriteId("~SIMCAM1", "ip", kIdRecordBytes, out) == S_OK, 11);
    auto log = cam.ManagerLog();
    CHILD_CHECK(!log.empty() && log.back().code == 1, 12);
    const auto& body = log.back().body;
    CHILD_CHECK(body.size() >= 15, 13);
    // Four bytes of address, six of the camera's present MAC, four of mask, then the mode.
    const uint8_t want[15] = {127, 0, 0, 99, 0x02, 0, 0, 0, 0, 0x01, 255, 0, 0, 0, 2};
    // The run is searched for, so the check does not depend on where in the request it begins.
    CHILD_CHECK(std::search(body.begin(), body.end(), std::begin(want), std::end(want)) != body.end(), 14);
    const uint8_t newMac[6] = {0x02, 9, 9, 9, 9, 9};
    CHILD_CHECK(GigeWriteId("~SIMCAM1", "mac", 6, newMac) == S_OK, 15);
    // A new MAC goes out under code 0, where the address change used code 1.
    CHILD_CHECK(cam.ManagerLog().back().code == 0, 16);
    CHILD_CHECK(GigeWriteId("~SIMCAM1", "mac", 5, newMac) == E_INVALIDARG, 17);
    CHILD_CHECK(GigeWriteId("~SIMCAM1", "ip", kIdRecordBytes, nullptr) == E_POINTER, 18);
    CHILD_CHECK(GigeWriteId("~nobody", "mac", 6, newMac) == E_INVALIDARG, 19);
    // The manager is ended before the shared names it uses are removed.
    gige::gige_fini();
    SharedCounter::Unlink(tag);
    GlobalStop::Unlink(tag);
    return 0;
  });
  EXPECT_EQ(code, 0);
}
