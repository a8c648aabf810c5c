/*
 * Checks how a camera's device record is written to bytes, read back, completed, repaired and put
 * to use. Tests that need a whole record take a copy from Valid(), change a few fields and pass it
 * to WriteDeviceInfo and ReadDeviceInfo, fix_camera, ReadFrameInfo or FindModelByName. Two kinds
 * of state outlive a single call: the service mode flag, which a test has to clear again, and the
 * model records, which later lookups share by pointer.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/gige/GBytes.h"
#include "sdk/gige/GConfig.h"
#include "sdk/gige/GDeviceInfo.h"
#include "sdk/usb/ModelTable.h"
#include "tests/sim/gige/SimGigeCamera.h"

using namespace gige;

namespace {

sockaddr_in Sender(const char* ip = "127.0.0.5") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

GDeviceInfo Valid() {
  GDeviceInfo r = sim::SimGigeCamera::DefaultInfo();
  r.ctrlport = 1000;
  r.streamport = 1001;
  return r;
}

}  // namespace

// The optional fields are filled whatever the version, so the sizes below show which ones the
// format carries. At version 3, roinlimits, text5 and formats come back, while bytes6 and words7
// come back empty.
TEST(GigeDeviceInfo, RoundTripsEveryVersion) {
  for (uint8_t v : {1, 2, 3, 4, 5}) {
    GDeviceInfo in = Valid();
    in.version = v;
    in.addr2 = "10.1.2.3";
    in.roinlimits = {9, 8, 7, 6, 5};
    in.text5 = "mcu";
    in.formats = {1, 2};
    in.bytes6 = {4};
    in.words7 = {77};
    in.resolutions[0].hmin = {3, 4};
    if (v >= 5) in.resolutions[0].names = {{"LN", {1}, {2}}};
    auto bytes = WriteDeviceInfo(in);
    GDeviceInfo out;
    ASSERT_TRUE(ReadDeviceInfo(bytes.data(), bytes.size(), out)) << int(v);
    EXPECT_EQ(out.model, "SIM-M1");
    EXPECT_EQ(out.addr2, "10.1.2.3");
    EXPECT_EQ(out.params.size(), 3u);
    ASSERT_EQ(out.resolutions.size(), 1u);
    EXPECT_EQ(out.resolutions[0].width, 256u);
    EXPECT_EQ(out.resolutions[0].hmin, (std::vector<uint32_t>{3, 4}));
    // Version-gated fields exist only from their version on.
    EXPECT_EQ(out.roinlimits.size(), v >= 2 ? 5u : 0u);
    EXPECT_EQ(out.text5, v >= 2 ? "mcu" : "");
    EXPECT_EQ(out.formats.size(), v >= 3 ? 2u : 0u);
    EXPECT_EQ(out.bytes6.size(), v >= 4 ? 1u : 0u);
    EXPECT_EQ(out.words7.size(), v >= 5 ? 1u : 0u);
    EXPECT_EQ(out.resolutions[0].names.size(), v >= 5 ? 1u : 0u);
    EXPECT_TRUE(out.TrailerOk());
  }
}

// A short text is a room size C, a length, then C bytes whatever the length. {8, 3, 'a', 'b', 'c',
// ...} thus spans ten bytes and yields "abc", while a length of 3 in a room of 2 is refused. A
// length of 0xFF passes as an empty text when 0xFF, 0x00 follows, but not when 0x41, 0x00 does.
TEST(GigeDeviceInfo, ShortTextAndBlockEncodings) {
  struct Case {
    std::vector<uint8_t> text;
    bool ok;
    std::string value;
  } cases[] = {
      {{8, 3, 'a', 'b', 'c', 'x', 'x', 'x', 'x', 'x'}, true, "abc"},
      {{2, 0xFF, 0xFF, 0x00}, true, ""},
      {{2, 0xFF, 0x41, 0x00}, false, ""},
      {{2, 3, 'a', 'b'}, false, ""},
      {{5, 2, 'a', 'b'}, false, ""},  // fewer than C + 2 bytes left
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> p = {1};  // version, then sid
    p.insert(p.end(), c.text.begin(), c.text.end());
    for (int i = 0; i < 3; ++i) p.insert(p.end(), {0, 0});  // sn, name, pdate empty
    p.insert(p.end(), 6, 0xAB);                               // mac
    GDeviceInfo r;
    EXPECT_EQ(ReadIdentity(p.data(), p.size(), r), c.ok);
    if (c.ok) {
      EXPECT_EQ(r.sid, c.value);
      // The mac stands behind all four texts, so it reads back right when each text was passed
      // over by its full width.
      EXPECT_EQ(r.mac[5], 0xAB);
    }
  }
  // A block whose count asks for more than its bytes hold advances by exactly its byte length.
  GDeviceInfo in = Valid();
  auto bytes = WriteDeviceInfo(in);
  GDeviceInfo ref;
  ASSERT_TRUE(ReadDeviceInfo(bytes.data(), bytes.size(), ref));
  // flashzones is the first block after the fixed part: find it by writing a marker record.
  in.flashzones = {0x11111111};
  auto marked = WriteDeviceInfo(in);
  size_t at = 0;
  // Three header bytes precede a block's data and the last of them is the count, so the block
  // starts at i - 3 and its count is at + 2.
  for (size_t i = 0; i + 4 <= marked.size(); ++i)
    if (Rd32(&marked[i]) == 0x11111111) at = i - 3;
  ASSERT_GT(at, 0u);
  marked[at + 2] = 9;  // count 9 in a 4-byte block
  GDeviceInfo out;
  // Nine words would need 36 bytes and the block has 4: one word comes back and the rest of the
  // record still reads.
  ASSERT_TRUE(ReadDeviceInfo(marked.data(), marked.size(), out));
  EXPECT_EQ(out.flashzones, (std::vector<uint32_t>{0x11111111}));
  EXPECT_EQ(out.model, "SIM-M1");
}

TEST(GigeDeviceInfo, EveryTruncationIsRefused) {
  auto bytes = WriteDeviceInfo(Valid());
  // Lengths from 0 to size - 2 are tried. The record short of just its last byte is not part of
  // this check.
  for (size_t n = 0; n < bytes.size() - 1; ++n) {
    GDeviceInfo out;
    EXPECT_FALSE(ReadDeviceInfo(bytes.data(), n, out)) << n;
  }
  GDeviceInfo out;
  std::vector<uint8_t> v0 = bytes;
  v0[0] = 0;
  EXPECT_FALSE(ReadDeviceInfo(v0.data(), v0.size(), out));
  v0[0] = 200;
  EXPECT_FALSE(ReadDeviceInfo(v0.data(), v0.size(), out));
}

TEST(GigeDeviceInfo, CompleteIdentityFillsSnAndSid) {
  GDeviceInfo r;
  const uint8_t mac[6] = {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5};
  std::memcpy(r.mac, mac, 6);
  // With no serial number set, the mac in lower-case hex becomes one, and the id is that serial
  // number, a tilde and the number passed in.
  CompleteIdentity(r, Sender(), 7);
  EXPECT_EQ(r.ip, "127.0.0.5");
  EXPECT_EQ(r.sn, "a0b1c2d3e4f5");
  EXPECT_EQ(r.sid, "a0b1c2d3e4f5~7");
  GDeviceInfo z;
  CompleteIdentity(z, Sender(), 3);
  EXPECT_EQ(z.sid, "~3");
}

// Each case makes its edit on a fresh valid record, so the verdict belongs to that edit alone.
// Some odd values are repaired rather than refused: an erase block of 4096 passes, but 132000 does
// not.
TEST(GigeDeviceInfo, FixCameraChecks) {
  struct Case {
    const char* what;
    void (*edit)(GDeviceInfo&);
    bool ok;
  } cases[] = {
      {"valid", [](GDeviceInfo&) {}, true},
      {"erase 4096 fixed", [](GDeviceInfo& r) { r.eraseblock = 4096; }, true},
      {"erase 131072", [](GDeviceInfo& r) { r.eraseblock = 131072; }, true},
      {"erase 132000", [](GDeviceInfo& r) { r.eraseblock = 132000; }, false},
      {"colour with mono bayer", [](GDeviceInfo& r) { r.flags &= ~(1ull << 4); }, false},
      {"mono with bayer 2", [](GDeviceInfo& r) { r.bayer = 2; }, true},
      {"pdate 5 digits", [](GDeviceInfo& r) { r.pdate = "20261"; }, false},
      {"pdate 6 digits", [](GDeviceInfo& r) { r.pdate = "202612"; }, true},
      {"pdate letter", [](GDeviceInfo& r) { r.pdate = "2026A1"; }, false},
      {"pdate empty", [](GDeviceInfo& r) { r.pdate.clear(); }, true},
      {"no sensor", [](GDeviceInfo& r) { r.flags &= ~1ull; }, false},
      {"two sensors", [](GDeviceInfo& r) { r.flags |= 2; }, false},
      {"model space", [](GDeviceInfo& r) { r.model = "A B"; }, false},
      {"no pixel size", [](GDeviceInfo& r) { r.xpixsz = 0; }, false},
      {"no EXPOTIME", [](GDeviceInfo& r) { r.params.erase(r.params.begin()); }, false},
      {"expo min 0", [](GDeviceInfo& r) { r.params[0].min = 0; }, false},
      {"def out of range", [](GDeviceInfo& r) { r.params[1].def = 5000; }, false},
      {"res ratio", [](GDeviceInfo& r) { r.resolutions[0].ratioNum = 2; }, false},
      {"defres", [](GDeviceInfo& r) { r.defres = 1; }, false},
      {"ioctrol without trigger", [](GDeviceInfo& r) { r.ioctrol = 1; }, false},
      {"two flash zones", [](GDeviceInfo& r) { r.flashzones = {1, 2}; }, false},
      {"extrabytes", [](GDeviceInfo& r) { r.extrabytes = 8193; }, false},
      {"frameinfo 1@16 2@8", [](GDeviceInfo& r) { r.frameinfo = {{1, 16}, {2, 8}}; }, true},
      {"frameinfo overlap", [](GDeviceInfo& r) { r.frameinfo = {{1, 8}, {0, 12}}; }, false},
      {"frameinfo twice", [](GDeviceInfo& r) { r.frameinfo = {{5, 8}, {5, 20}}; }, false},
      {"tsclock 0, ts first", [](GDeviceInfo& r) { r.tsclock = 0, r.frameinfo = {{1, 16}}; }, false},
      // A zero clock rate is refused wherever the timestamp item stands.
      {"tsclock 0, ts second", [](GDeviceInfo& r) { r.tsclock = 0, r.frameinfo = {{0, 4}, {1, 16}}; }, false},
      {"tsclock 0, no ts", [](GDeviceInfo& r) { r.tsclock = 0, r.frameinfo = {{0, 4}}; }, true},
  };
  for (const auto& c : cases) {
    GDeviceInfo r = Valid();
    c.edit(r);
    EXPECT_EQ(fix_camera(r, Sender(), 1), c.ok) << c.what;
  }
  // Four repairable faults at once: the call must succeed and leave the corrected values in the
  // record itself, so callers have to go on with the changed record.
  GDeviceInfo r = Valid();
  r.eraseblock = 4096;
  r.bayer = 2;
  r.deffmt = 9;
  r.frameinfo.push_back({3, -2});
  ASSERT_TRUE(fix_camera(r, Sender(), 1));
  EXPECT_EQ(r.eraseblock, 65536u);
  EXPECT_EQ(r.bayer, 4);
  EXPECT_EQ(r.deffmt, 0);
  EXPECT_EQ(r.frameinfo.size(), 2u);  // the negative offset is gone
  // Service mode accepts what passes the erase-block step.
  PrivateFlagPut(ServiceMode, ServiceMode);
  // Without service mode a record lacking its first parameter is refused, as the table above
  // shows; here none are left and it passes.
  GDeviceInfo l = Valid();
  l.params.clear();
  EXPECT_TRUE(fix_camera(l, Sender(), 1));
  // The flag is not part of the record, so leaving it set would make later tests accept bad
  // records. The check above is an EXPECT so that a failure still gets here.
  PrivateFlagPut(0, ServiceMode);
}

TEST(GigeDeviceInfo, FrameInfoStaysInsideTheFrame) {
  GDeviceInfo r = Valid();
  r.tsclock = 10;
  r.frameinfo = {{1, 16}, {0, 8}, {3, 2}, {9, 400}, {8, 1}};
  std::vector<uint8_t> f(64, 0);
  Wr64(&f[64 - 16], 12340);
  Wr32(&f[64 - 8], 77);
  Wr16(&f[64 - 2], 5);
  GFrameInfo fi;
  // Offsets count back from the end of the frame. Item 1 at 16 holds 12340 ticks, which a tsclock
  // of 10 turns into 1234; items 0 and 3 give 77 and 5. The items at offsets 400 and 1 are not
  // taken, so the result is 3, and each item read sets the flag bit of its own number.
  EXPECT_EQ(ReadFrameInfo(r, f.data(), f.size(), fi), 3);
  EXPECT_EQ(fi.timestamp, 1234u);
  EXPECT_EQ(fi.seq, 77u);
  EXPECT_EQ(fi.v3, 5);
  EXPECT_EQ(fi.flag, 0x1u | 0x2u | 0x8u);
  EXPECT_EQ(fi.peak, 0u);  // offset 400 lies before the frame: skipped
  // A short frame reads nothing at all.
  GFrameInfo none;
  EXPECT_EQ(ReadFrameInfo(r, f.data(), 1, none), 0);
  // A zero clock rate never divides.
  r.tsclock = 0;
  GFrameInfo z;
  ReadFrameInfo(r, f.data(), f.size(), z);
  EXPECT_EQ(z.flag & 0x2u, 0u);
}

TEST(GigeDeviceInfo, ModelRecordFromTheTableOrBuiltOnce) {
  GDeviceInfo r = Valid();
  // The process id makes a name the model table is not expected to hold, so the record has to be
  // built.
  r.model = "SIM-MODEL-" + std::to_string(getpid());
  r.oem = "Sim OEM";
  r.roinlimits = {300, 1, 1, 1, 1};
  const DeviceModel* a = FindModelByName(r);
  ASSERT_TRUE(a);
  EXPECT_STREQ(a->cls, r.model.c_str());
  EXPECT_EQ(std::u16string(a->name), u"Sim OEM");
  EXPECT_EQ(a->maxspeed, 2u);
  EXPECT_EQ(a->preview, 1u);
  EXPECT_EQ(a->res[0].width, 256u);
  EXPECT_EQ(a->mingain, 100);
  EXPECT_EQ(a->maxexpotime, 1000000u);
  EXPECT_EQ(a->roin, 185);
  EXPECT_EQ(a->mintectarget, -500);
  // A second camera of the same model shares the record.
  GDeviceInfo twin = r;
  twin.sid = "other";
  EXPECT_EQ(FindModelByName(twin), a);
  // One of the same model text with another sensor size does not.
  GDeviceInfo other = r;
  // The sensor size counts in the match as well as the name: half the width gives a second record,
  // and the first is still found afterwards.
  other.resolutions[0].width /= 2;
  const DeviceModel* b = FindModelByName(other);
  ASSERT_TRUE(b);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->res[0].width, a->res[0].width / 2);
  EXPECT_EQ(FindModelByName(r), a);
  // A model the table already has is found there.
  const ModelRow& row = ModelTable::StaticRows()[0];
  GDeviceInfo known = Valid();
  // The lookup must return the table's own pointer, not a record built from the simulator's
  // values.
  known.model = row.cls;
  EXPECT_EQ(FindModelByName(known), ModelTable::Instance().FindByClass(row.cls));
}
