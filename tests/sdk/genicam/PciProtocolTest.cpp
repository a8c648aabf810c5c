// The PCIe card protocol on a simulated card: command bytes and both checksums, the
// acknowledgement wait, replies of every length, the card name rule, the stream's bits per
// pixel, descriptions read from the card (sizes, pieces, archives, shared model records),
// the card list (duplicate and overlong names, cards in use elsewhere) and the Linux layer
// over device nodes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "sdk/usb/ModelTable.h"
#include "tests/sdk/genicam/PciHarness.h"

namespace {

using namespace gtest_genicam;

class PciProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    win::SetDefaultClock(&fake);
    card = driver.AddCard("proto");
    std::unique_ptr<pcie::RegisterFile> f;
    ASSERT_EQ(driver.OpenRegister(card->path(), &f), 0u);
    base = std::make_unique<pci::PciBase>(pci::CardName(card->path()), std::move(f), card->path());
  }
  void TearDown() override {
    base.reset();
    win::SetDefaultClock(nullptr);
  }
  pcisim::SimDriver driver;
  win::FakeClock fake;
  std::shared_ptr<pcisim::SimCard> card;
  std::unique_ptr<pci::PciBase> base;
};

TEST_F(PciProtocol, CommandBytesAndBothChecksums) {
  uint8_t buf[8];
  uint32_t n = 8;
  ASSERT_GE(base->ReadPort(0x1D0, buf, &n, 50), 0);
  const uint8_t data[3] = {0x12, 0x34, 0x56};
  ASSERT_EQ(base->WritePort(0x600, data, 3), S_OK);
  const std::vector<uint8_t> read = {0x01, 0x00, 0xB7, 0xF1, 0xB6, 0x19, 0x00, 0x00, 0x40, 0x01,
                                     0x08, 0x00, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x01, 0xD0, 0x00, 0x00, 0x00, 0x08};
  // An odd length: the last data byte is paired with a zero byte.
  const std::vector<uint8_t> write = {0x01, 0x00, 0xB7, 0xEF, 0x49, 0xBB, 0x00, 0x00, 0x40, 0x01,
                                      0x08, 0x02, 0x00, 0x0B, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x06, 0x00, 0x12, 0x34, 0x56};
  const auto cmds = card->Commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], read);
  EXPECT_EQ(cmds[1], write);
  EXPECT_EQ(card->Memory(0x600, 3), "\x12\x34\x56");

  // Sums that carry past 16 bits, every length from 1 to 9, addresses with high bits: the
  // card's own check of both checksums finds nothing wrong.
  for (uint32_t len = 1; len <= 9; ++len) {
    const std::vector<uint8_t> ff(len, 0xFF);
    ASSERT_EQ(base->WritePort(0xFFFF0 + len * 16, ff.data(), len), S_OK) << len;
    EXPECT_EQ(card->Memory(0xFFFF0 + len * 16, len), std::string(len, '\xFF'));
  }
  EXPECT_EQ(card->BadCommands(), 0u);

  EXPECT_EQ(pci::FpgaCommand(14), (std::vector<uint8_t>{0x05, 0x05, 0, 0, 0, 0, 0, 0, 0x40, 0x01, 0xA0, 14, 0x00, 0x0C,
                                                         0, 0, 0x01, 0x08, 0x0A, 0x08, 0x00, 0x08, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(pci::ModeCommand(0x12345678, 11, 0x9A),
            (std::vector<uint8_t>{0x05, 0x05, 0, 0, 0, 0, 0, 0, 0x40, 0x01, 0xA0, 0, 0x00, 0x0C, 0, 0, 0x04, 0x9A,
                                  11, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0}));
}

TEST_F(PciProtocol, TheAcknowledgementWaitPollsEveryTenthOfItsTimeout) {
  struct Case {
    pcisim::AckMode ack;
    uint32_t timeout;
  };
  const Case cases[] = {{pcisim::AckMode::None, 50},
                        {pcisim::AckMode::OtherId, 50},
                        {pcisim::AckMode::OtherId, 250}};
  for (const Case& c : cases) {
    card->SetAck(c.ack);
    const size_t before = card->AckReadTimes().size();
    uint8_t buf[4];
    uint32_t n = 4;
    EXPECT_EQ(base->ReadPort(0x10, buf, &n, c.timeout), RPC_E_TIMEOUT);
    const std::vector<uint64_t> t = card->AckReadTimes();
    ASSERT_EQ(t.size() - before, 10u) << c.timeout;
    for (size_t i = before + 1; i < t.size(); ++i) EXPECT_EQ(t[i] - t[i - 1], c.timeout / 10) << c.timeout;
  }
  // Writes wait a fixed 50 ms.
  const size_t before = card->AckReadTimes().size();
  const uint8_t v = 1;
  EXPECT_EQ(base->WritePort(0x10, &v, 1), RPC_E_TIMEOUT);
  EXPECT_EQ(card->AckReadTimes().size() - before, 10u);
  // The card lock was given back each time; an answering card is read at once.
  card->SetAck(pcisim::AckMode::Normal);
  card->Put32(0x10, 0x04030201);
  uint8_t buf[4];
  uint32_t n = 4;
  const uint64_t start = fake.NowMs();
  EXPECT_EQ(base->ReadPort(0x10, buf, &n, 50), 20);
  EXPECT_EQ(fake.NowMs(), start);
  EXPECT_EQ(buf[3], 4);
}

TEST_F(PciProtocol, RepliesOfEveryLengthAndRefusedRequests) {
  card->Put(0x100, "ABCDEFGH");
  struct Case {
    int reply;
    HRESULT result;
    uint32_t length;
    const char* bytes;
  };
  const Case cases[] = {
      {0, HRESULT(0x800700EA), 8, "????????"},  {10, HRESULT(0x800700EA), 8, "????????"},
      {16, HRESULT(0x800700EA), 8, "????????"}, {17, 17, 1, "A???????"},
      {20, 20, 4, "ABCD????"},                  {-1, 24, 8, "ABCDEFGH"},
  };
  for (const Case& c : cases) {
    card->SetReplyBytes(c.reply);
    char buf[8];
    std::memset(buf, '?', 8);
    uint32_t n = 8;
    EXPECT_EQ(base->ReadPort(0x100, buf, &n, 50), c.result) << c.reply;
    EXPECT_EQ(n, c.length) << c.reply;
    EXPECT_EQ(std::string(buf, 8), c.bytes) << c.reply;
  }
  card->SetReplyBytes(-1);
  uint8_t big[8];
  uint32_t n = 0;
  EXPECT_EQ(base->ReadPort(0x100, big, &n, 50), E_INVALIDARG);
  n = 0x10000;
  EXPECT_EQ(base->ReadPort(0x100, big, &n, 50), E_INVALIDARG);
  n = 4;
  EXPECT_EQ(base->ReadPort(0x100000000ull, big, &n, 50), E_INVALIDARG);
  const std::vector<uint8_t> tooLong(pci::kMaxWriteBytes + 1);
  EXPECT_EQ(base->WritePort(0x100, tooLong.data(), uint32_t(tooLong.size())), E_INVALIDARG);
  EXPECT_EQ(base->WritePort(0x100, tooLong.data(), pci::kMaxWriteBytes), S_OK);
  EXPECT_EQ(card->Commands().back().size(), 65535u);
}

TEST(PciCardName, PathForms) {
  const std::string cls = pcie::kInterfaceClass;
  const struct {
    std::string path, name;
  } cases[] = {
      {"\\\\?\\pci#ven_10ee&dev_7024&subsys_000710ee&rev_00#4&2f5ad2b0&0&0008#" + cls, "10ee&7024&000710ee&00#4&2f5ad2b0&0&0008"},
      {"\\\\?\\pci#ven_10ee&dev_7024#3&11583659&0&e0#" + cls, "10ee&7024#3&11583659&0&e0"},
      // The search is case-sensitive: an upper-case prefix stays.
      {"\\\\?\\PCI#VEN_10EE&DEV_7024#1#" + cls, "\\\\?\\PCI#VEN_10EE&DEV_7024#1"},
      {"\\\\?\\pci#ven_10ee&dev_7024#1", "10ee&7024#1"},
      // Only the first occurrence of each text goes.
      {"\\\\?\\pci#ven_dev_dev_#x#" + cls, "dev_#x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pci::CardName(c.path), c.name) << c.path;
}

TEST(PciStream, BitsPerPixelByFormatCode) {
  const uint8_t bits[20] = {8, 10, 12, 14, 16, 12, 16, 24, 24, 8, 12, 12, 12, 11, 16, 16, 16, 16, 16, 10};
  for (uint8_t code = 0; code < 20; ++code) EXPECT_EQ(pci::StreamBits(code), bits[code]) << int(code);
  EXPECT_EQ(pci::StreamBits(20), 0);
}

// ---- descriptions and the card list, through the library ----

// A ZIP archive padded with an archive comment to exactly total bytes.
std::string PaddedZip(const std::string& xml, size_t total) {
  std::string z = genicam::sim::ZipBytes("desc.xml", xml);
  if (z.size() > total) return {};
  const size_t pad = total - z.size();
  z[z.size() - 2] = char(pad & 0xFF);
  z[z.size() - 1] = char(pad >> 8);
  return z + std::string(pad, ' ');
}

// Lengths of the card's memory reads at or above an address.
std::vector<uint32_t> ReadLengths(pcisim::SimCard& card, uint64_t from) {
  std::vector<uint32_t> out;
  for (const auto& c : card.Commands()) {
    if (c.size() != 28 || c[11] != 0x00) continue;
    uint64_t a = 0;
    for (int i = 16; i < 24; ++i) a = a << 8 | c[i];
    if (a >= from) out.push_back(uint32_t(c[26] << 8 | c[27]));
  }
  return out;
}

class PciDescription : public PciTest {};

TEST_F(PciDescription, SizesPiecesAndArchives) {
  LogCapture log;
  CameraSpec s;
  s.cls = "PieceCls";
  const std::string xml = CameraBuilder(s).Xml();
  const std::string z1024 = PaddedZip(xml, 1024), z1025 = PaddedZip(xml, 1025);
  ASSERT_FALSE(z1024.empty());
  std::string garbage(900, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char(i * 131 + 7);
  auto c1024 = AddCamera("a1024", s, z1024);
  auto c1025 = AddCamera("a1025", s, z1025);
  auto plain = AddCamera("plain", s, xml);  // not an archive
  auto junk = AddCamera("junk", s, garbage);
  auto none = AddCamera("size0", s, "x");
  none->SetDescription("x", 0);
  auto huge = AddCamera("sizebig", s, "x");
  huge->SetDescription("x", 0x100000);
  auto shortReply = AddCamera("short", s);
  shortReply->SetReplyBytes(20);  // 4 of the 8 manifest bytes
  Listed();
  const std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(std::u16string(l[0].id), CardId("a1024"));
  EXPECT_EQ(std::u16string(l[1].id), CardId("a1025"));
  EXPECT_EQ(ReadLengths(*c1024, pcisim::kDescriptionAddr), std::vector<uint32_t>{1024});
  EXPECT_EQ(ReadLengths(*c1025, pcisim::kDescriptionAddr), (std::vector<uint32_t>{1024, 1}));
  EXPECT_TRUE(ReadLengths(*none, pcisim::kDescriptionAddr).empty());
  EXPECT_TRUE(ReadLengths(*huge, pcisim::kDescriptionAddr).empty());
  EXPECT_TRUE(log.Has("readxml: addr = 0x41000, size = 1048576"));
  EXPECT_TRUE(log.Has("readxml: bad length"));
  for (const auto& c : {c1024, c1025, plain, junk, none, huge, shortReply}) EXPECT_EQ(c->BadCommands(), 0u);
  // A camera without a model is not retried: the next pass reads nothing more from it.
  const size_t reads = plain->Commands().size();
  Pass();
  EXPECT_EQ(plain->Commands().size(), reads + 1);  // the probe alone
  EXPECT_EQ(Open(CardId("plain")), nullptr);
}

TEST_F(PciDescription, CamerasOfOneModelShareOneRecordAlsoAfterComingBack) {
  CameraSpec s;
  s.cls = "TwinCls";  // differs from the model name
  auto a = AddCamera("twinA", s);
  s.deviceId = "SER0002";
  auto b = AddCamera("twinB", s);
  Listed();
  std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 2u);
  ASSERT_NE(l[0].model, nullptr);
  EXPECT_EQ(l[0].model, l[1].model);
  const DeviceModel* shared = l[0].model;
  size_t used = 0;
  for (size_t i = 0; i < ModelTable::kSlots; ++i) used += ModelTable::Instance().Slot(i) != nullptr;
  a->SetCameraPresent(false);
  Pass();
  a->SetCameraPresent(true);
  Pass();
  l = List();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].model, shared);
  size_t after = 0;
  for (size_t i = 0; i < ModelTable::kSlots; ++i) after += ModelTable::Instance().Slot(i) != nullptr;
  EXPECT_EQ(after, used);
  // By serial number, the first card in name order with it.
  ICam* h = Open(u"sn:SER0002");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(OpenStatus(h), S_OK);
  const unsigned probes = b->ProbeReads();
  Pass();
  EXPECT_EQ(b->ProbeReads(), probes);  // the open camera's card is left alone
}

// Cameras of one class but of other models keep their own records: each is listed under its
// own model and opens at its own size with its own limits; one of the same kind shares a record.
TEST_F(PciDescription, CamerasOfOneClassAreListedAndOpenedAsThemselves) {
  const struct {
    const char* card;
    const char* model;
    uint32_t width, height, maxExposure;
  } kinds[] = {{"alpha", "Alpha", 1920, 1080, 1000000}, {"beta", "Beta", 640, 480, 50000},
               {"twin", "Alpha", 1920, 1080, 1000000}};
  int serial = 0;
  for (const auto& k : kinds) {
    CameraSpec s;
    s.cls = "SharedPciCls";
    s.model = k.model;
    s.width = k.width;
    s.height = k.height;
    s.deviceId = "SER900" + std::to_string(++serial);
    const std::string xml =
        CameraBuilder(s).Integer("ExposureTime", 0x600, 4, {{"Min", "10"}, {"Max", std::to_string(k.maxExposure)}}).Xml();
    AddCamera(k.card, s, genicam::sim::ZipBytes("desc.xml", xml));
  }
  Listed();
  const std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 3u);
  for (size_t i = 0; i < l.size(); ++i) {
    SCOPED_TRACE(kinds[i].card);
    EXPECT_EQ(std::u16string(l[i].id), CardId(kinds[i].card));
    ASSERT_NE(l[i].model, nullptr);
    EXPECT_EQ(std::u16string(l[i].model->name), win::Utf8ToUtf16(kinds[i].model));
  }
  EXPECT_NE(l[1].model, l[0].model);
  EXPECT_EQ(l[2].model, l[0].model);  // the same kind shares its record
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.card);
    ICam* h = Open(CardId(k.card));
    ASSERT_NE(h, nullptr);
    int w = 0, ht = 0;
    EXPECT_EQ(Nembra_get_Resolution(h, 0, &w, &ht), S_OK);
    EXPECT_EQ(w, int(k.width));
    EXPECT_EQ(ht, int(k.height));
    EXPECT_EQ(Nembra_get_Size(h, &w, &ht), S_OK);
    EXPECT_EQ(w, int(k.width));
    EXPECT_EQ(ht, int(k.height));
    unsigned lo = 0, hi = 0, def = 0;
    EXPECT_EQ(Nembra_get_ExpTimeRange(h, &lo, &hi, &def), S_OK);
    EXPECT_EQ(hi, k.maxExposure);
    Close(h);
  }
}

TEST_F(PciDescription, TheCardListLeavesOutWhatItCannotName) {
  LogCapture log;
  CameraSpec s;
  s.cls = "ListCls";
  const std::string prefix = "1e7a&0a01&00011e7a&01#";
  const std::string fits(62 - prefix.size(), 'f'), tooLong(63 - prefix.size(), 'g');
  auto ok = AddCamera(fits, s);
  auto longer = AddCamera(tooLong, s);
  auto first = AddCamera("dup", s);
  // The same name from a path without the class suffix.
  auto second = driver.AddCardAt("\\\\?\\pci#ven_1e7a&dev_0a01&subsys_00011e7a&rev_01#dup");
  auto busy = AddCamera("busy", s);
  busy->SetRegisterOpenError(pcie::kErrSharingViolation);
  Listed();
  const std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(std::u16string(l[0].id), CardId("dup"));
  EXPECT_EQ(std::u16string(l[1].id), CardId(fits));  // 63 characters with its "|"
  EXPECT_FALSE(longer->RegisterOpen());
  EXPECT_EQ(longer->ProbeReads(), 0u);
  EXPECT_TRUE(log.Has("EnumPcie: name too long, " + prefix + tooLong));
  EXPECT_TRUE(first->RegisterOpen());
  EXPECT_FALSE(second->RegisterOpen());  // dropped, its file closed
  EXPECT_EQ(second->ProbeReads(), 0u);
  EXPECT_TRUE(log.Has("EnumPcie: open, errno = 32"));
  EXPECT_EQ(busy->ProbeReads(), 0u);
}

// ---- the Linux layer over device nodes ----

// Until the thread (id set once it runs) sleeps in the kernel (bounded real wait).
bool WaitSleeping(const std::atomic<pid_t>& tid) {
  for (int i = 0; i < 20000; ++i) {
    if (const pid_t t = tid.load()) {
      const std::string stat = ReadAll("/proc/self/task/" + std::to_string(t) + "/stat");
      const size_t close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(PciNodeDriver, ListsOpensExclusivelyAndCancelsAStreamRead) {
  TempDir tmp;
  const fs::path sys = tmp.path / "sys", dev = tmp.path / "dev";
  const std::string addr = "0000:03:00.0";
  fs::create_directories(sys / addr);
  fs::create_directories(dev / addr);
  fs::create_directories(dev / "0000:04:00.0");  // no register node: not a card
  for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
           {"vendor", "0x10ee\n"}, {"device", "0x7024\n"}, {"subsystem_vendor", "0x10ee\n"},
           {"subsystem_device", "0x0007\n"}, {"revision", "0x00\n"}})
    WriteAll(sys / addr / file, text);
  WriteAll(dev / addr / "user", std::string(0x20000, '\0'));
  // The stream node is a FIFO: a read with nothing written waits, as on the card.
  ASSERT_EQ(mkfifo((dev / addr / "c2h_0").c_str(), 0600), 0);
  auto d = pcie::MakeNodeDriver(sys.string(), dev.string());
  const std::vector<std::string> paths = d->Interfaces();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], "\\\\?\\pci#ven_10ee&dev_7024&subsys_000710ee&rev_00#0000:03:00.0#" +
                          std::string(pcie::kInterfaceClass));
  EXPECT_EQ(pci::CardName(paths[0]), "10ee&7024&000710ee&00#0000:03:00.0");

  std::unique_ptr<pcie::RegisterFile> reg, again;
  ASSERT_EQ(d->OpenRegister(paths[0], &reg), 0u);
  EXPECT_EQ(d->OpenRegister(paths[0], &again), pcie::kErrSharingViolation);
  uint32_t done = 0;
  EXPECT_EQ(reg->WriteAt(0x10000, "\x01\x02", 2, &done), 0u);
  EXPECT_EQ(done, 2u);
  uint8_t b[2] = {};
  EXPECT_EQ(reg->ReadAt(0x10000, b, 2, &done), 0u);
  EXPECT_EQ(b[1], 2);
  reg.reset();
  EXPECT_EQ(d->OpenRegister(paths[0], &again), 0u);
  // A path whose instance part would leave the node directory opens nothing.
  EXPECT_EQ(d->OpenRegister("\\\\?\\pci#ven_1#..#x", &reg), 2u);
  EXPECT_EQ(d->OpenRegister("\\\\?\\pci#ven_1#missing#x", &reg), 2u);

  std::unique_ptr<pcie::StreamFile> stream;
  ASSERT_EQ(d->OpenStream(paths[0], &stream), 0u);
  const int writer = open((dev / addr / "c2h_0").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "frame bytes", 11), 11);
  char frame[32] = {};
  EXPECT_EQ(stream->Read(frame, sizeof frame, &done), 0u);
  EXPECT_EQ(std::string(frame, done), "frame bytes");
  // A read that waits for a frame is woken by the cancel.
  std::atomic<pid_t> reader{0};
  std::promise<DWORD> result;
  std::thread t([&] {
    reader = pid_t(gettid());
    uint32_t n = 0;
    result.set_value(stream->Read(frame, sizeof frame, &n));
  });
  ASSERT_TRUE(WaitSleeping(reader));
  stream->Cancel();
  std::future<DWORD> f = result.get_future();
  const bool woke = f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!woke) {
    [[maybe_unused]] const ssize_t n = write(writer, "x", 1);  // lets the thread end before the failure
  }
  t.join();
  ASSERT_TRUE(woke);
  EXPECT_EQ(f.get(), pcie::kErrOperationAborted);
  EXPECT_EQ(stream->Read(frame, sizeof frame, &done), pcie::kErrOperationAborted);
  close(writer);

  EXPECT_TRUE(pcie::MakeNodeDriver(sys.string(), (tmp.path / "none").string())->Interfaces().empty());
}

}  // namespace

#include "tests/ChildProcess.h"
#include "tests/FakeClock.h"

namespace {

using namespace gtest_genicam;

// The model table is the process's: it is filled in a child.
TEST_F(PciDescription, WithTheModelTableFullTheCameraIsNotListed) {
  const int rc = InChild([&] {
    CameraSpec s;
    s.cls = "FullCls";
    MemPort port;
    for (const auto& [addr, bytes] : CameraMemory(s)) port.Put(addr, bytes);
    genicam::TLCamXml xml(CameraBuilder(s).Xml(), port.Reader());
    CHILD_CHECK(xml.status() >= 0, 1);
    DeviceModel record = xml.model();
    for (unsigned i = 0;; ++i) {
      const std::string cls = "Fill" + std::to_string(i);
      record.cls = cls.c_str();
      if (!ModelTable::Instance().AddRuntimeRecord(record, false)) break;
      CHILD_CHECK(i < ModelTable::kSlots, 2);
    }
    LogCapture log;
    AddCamera("full", s);
    CHILD_CHECK(Enable() == S_OK, 3);
    CHILD_CHECK(clock.WaitBlocked(0), 4);
    CHILD_CHECK(clock.Step(100), 5);
    CHILD_CHECK(List().empty(), 6);
    CHILD_CHECK(log.Has("PciCam: no model, id = 1e7a&0a01&00011e7a&01#full"), 7);
    clock.Release();
    pci::PciResetForTest();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
