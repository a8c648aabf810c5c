// Camera memory, pipes, serial channel, LED, guide port and identity texts of the camera object.
#include <algorithm>
#include <cstring>
#include <string>

#include "tests/sdk/api/BaseImplFixture.h"
#include "tests/sim/SimIo.h"

namespace {

// Drives the camera object through its public interface, cam, and watches the simulated backend
// behind it, impl. A test sets data or a result on impl, calls an operation, and then compares the
// returned code with what reached the backend: the recorded call texts, the EEPROM bytes or the
// serial data. Side fetches the smaller interfaces of the same object through QueryInterface.
// Device flags are fixed when the camera is made, so a test that needs others closes the camera
// and calls MakeMem again.
class CameraMemoryTest : public BaseImplTest {
 protected:
  SimImpl* MakeMem(uint64_t flags = 0) {
    Make(flags);
    // Seven is odd, so any 256 neighbouring bytes all differ and a read from a wrong offset shows
    // up: byte 0 is 3 and byte 192 is 67.
    for (size_t i = 0; i < impl->eeprom.size(); ++i) impl->eeprom[i] = uint8_t(i * 7 + 3);
    return impl;
  }
  template <class T>
  T* Side(const IID& iid) {
    // The pointer travels as void*, so T must be the interface that iid names; the cast cannot
    // check it.
    void* p = nullptr;
    EXPECT_EQ(cam->QueryInterface(&iid, &p), S_OK);
    return static_cast<T*>(p);
  }
  void SetSerial(const char* sn) {
    PlBase* pl = impl;
    // Clearing the field first keeps the tail of a longer serial number from surviving. The text
    // must fit the field, and its length is kept separately.
    std::memset(pl->serialNumber, 0, sizeof pl->serialNumber);
    std::memcpy(pl->serialNumber, sn, std::strlen(sn));
    pl->serialLength = uint32_t(std::strlen(sn));
  }
  // Compares the whole recorded text, arguments included, so a call with other arguments does not
  // count.
  bool Called(const std::string& call) {
    return std::find(impl->calls.begin(), impl->calls.end(), call) != impl->calls.end();
  }
};

TEST_F(CameraMemoryTest, EepromWindows) {
  enum Op { Read, Write, Rd, Wr };
  struct Case {
    uint64_t flags;
    Op op;
    unsigned address, length;
    HRESULT result;
    unsigned physical;  // first EEPROM byte reached
  };
  // Without flags the two pairs of calls see different windows. RdEEPROM and WrEEPROM add 72 and
  // cover 120 bytes, so 100 maps to 172 and 100 + 20 just fits. read_EEPROM and write_EEPROM start
  // right behind, at 192, and for reads the top address bit selects the raw address instead:
  // 0x80000010 reaches byte 16. The lengths near 2^32 check that address plus length is not
  // computed in 32 bits.
  const Case cases[] = {
      {0, Read, 0, 16, 16, 192},
      {0, Read, 0x80000000u, 16, 16, 0},
      {0, Read, 0x80000010u, 4, 4, 16},
      {0, Rd, 100, 20, 20, 172},
      {0, Rd, 100, 21, E_INVALIDARG, 0},
      {0, Rd, 120, 1, E_INVALIDARG, 0},
      {0, Rd, 0xFFFFFFF0u, 0x20, E_INVALIDARG, 0},  // would wrap to 0x10 in 32 bits
      {0, Wr, 118, 2, 2, 190},
      {0, Wr, 1, 0xFFFFFFFFu, E_INVALIDARG, 0},
      {0, Write, 0, 4, 4, 192},
      {FLAG_GIGE_CLASS1, Rd, 100, 21, 21, 100},     // other backends: the address as given
      {FLAG_GIGE_CLASS1, Read, 0, 16, 16, 0},
      {FLAG_GIGE_CLASS1, Wr, 200, 8, 8, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " addr " << c.address << " len " << c.length);
    MakeMem(c.flags);
    const std::vector<uint8_t> before = impl->eeprom;
    // 64 bytes are enough for the accepted rows; the huge lengths depend on being refused before
    // anything is copied.
    std::vector<uint8_t> buf(64, 0xEE);
    const std::vector<uint8_t> data(64, 0xA5);
    HRESULT hr = 0;
    switch (c.op) {
      case Read: hr = cam->read_EEPROM(c.address, buf.data(), c.length); break;
      case Write: hr = cam->write_EEPROM(c.address, data.data(), c.length); break;
      case Rd: hr = cam->RdEEPROM(c.address, buf.data(), c.length); break;
      case Wr: hr = cam->WrEEPROM(c.address, data.data(), c.length); break;
    }
    EXPECT_EQ(hr, c.result);
    if (hr > 0 && (c.op == Read || c.op == Rd)) {
      EXPECT_EQ(0, std::memcmp(buf.data(), before.data() + c.physical, c.length));
    } else if (hr > 0) {
      // The first and last byte must have changed and the one behind them must not, which catches
      // a wrong start as well as a wrong length.
      EXPECT_EQ(impl->eeprom[c.physical], 0xA5);
      EXPECT_EQ(impl->eeprom[c.physical + c.length - 1], 0xA5);
      EXPECT_EQ(impl->eeprom[c.physical + c.length], before[c.physical + c.length]);
    } else {
      // A refused call must leave the memory exactly as it was.
      EXPECT_EQ(impl->eeprom, before);
    }
    cam->Close();
    cam = nullptr;
  }
}

TEST_F(CameraMemoryTest, EepromArgumentsAndSize) {
  MakeMem();
  uint8_t b[4];
  for (auto f : {&ICam::read_EEPROM, &ICam::RdEEPROM}) {
    EXPECT_EQ((cam->*f)(0, nullptr, 4), E_POINTER);
    EXPECT_EQ((cam->*f)(0, b, 0), E_INVALIDARG);
  }
  // Both arguments are bad here, and E_POINTER shows that the pointer is checked before the
  // length.
  EXPECT_EQ(cam->write_EEPROM(0, nullptr, 0), E_POINTER);
  EXPECT_EQ(cam->WrEEPROM(0, b, 0), E_INVALIDARG);
  struct Size {
    uint64_t flags;
    size_t eeprom;
    HRESULT result;
  };
  // The first 192 bytes are not counted, so 256 gives 64. An EEPROM of 100 bytes gives 0 and not a
  // negative size. With the flag set the whole memory counts.
  for (const Size& s : {Size{0, 256, 64}, Size{0, 192, 0}, Size{0, 100, 0}, Size{FLAG_GIGE_CLASS1, 256, 256}}) {
    cam->Close();
    MakeMem(s.flags);
    impl->eeprom.resize(s.eeprom);
    EXPECT_EQ(cam->get_EEPROMSize(), s.result) << s.eeprom;
  }
}

TEST_F(CameraMemoryTest, FlashActionsArePassedOrRefused) {
  MakeMem();
  impl->flashZones.assign(2, std::vector<uint8_t>(1 << 17, 0xFF));
  uint8_t page[1024] = {};
  struct Case {
    unsigned action, address, length;
    bool buffer;
    HRESULT result;
  };
  // The top byte of the action picks the chip and the low byte the operation. Operations 4 and 5
  // are refused here without a buffer or with length 0, 6 is refused with length 0, and 7 is out
  // of range on either chip.
  const Case cases[] = {
      {7, 0, 0, false, E_INVALIDARG},
      {0x01000007, 0, 0, false, E_INVALIDARG},
      {4, 0, 1024, false, E_INVALIDARG},
      {5, 0, 0, true, E_INVALIDARG},
      {6, 0, 0, false, E_INVALIDARG},
      {0x01000000, 0, 0, false, 1 << 17},  // chip 1, its size
      {0x01000005, 1024, 1024, true, 1024},
      {6, 0, 65536, false, S_OK},
  };
  for (const Case& c : cases) {
    impl->calls.clear();
    EXPECT_EQ(cam->rwc_Flash(c.action, c.address, c.length, c.buffer ? page : nullptr), c.result) << c.action;
    // A refused action must not reach the backend, and an accepted one must leave a recorded call.
    EXPECT_EQ(impl->calls.empty(), c.result == E_INVALIDARG) << c.action;
  }
}

TEST_F(CameraMemoryTest, PipesSerialChannelAndLed) {
  MakeMem();
  uint8_t buf[16] = {};
  EXPECT_EQ(cam->read_Pipe(0, nullptr, 0), E_POINTER);
  EXPECT_EQ(cam->read_Pipe(0, buf, 0), E_INVALIDARG);
  EXPECT_EQ(cam->write_Pipe(0, nullptr, 4), E_POINTER);
  EXPECT_EQ(cam->write_Pipe(0, buf, 0), E_INVALIDARG);
  impl->pipeData = {1, 2, 3};
  // Asked for 8 bytes, the call returns the 3 that were there, and that is a success.
  EXPECT_EQ(cam->read_Pipe(2, buf, 8), 3);
  EXPECT_TRUE(Called("ReadPipe(2, 8, 1)"));  // with the wake event to end it
  EXPECT_EQ(cam->write_Pipe(1, buf, 5), 5);
  EXPECT_EQ(cam->feed_Pipe(3), S_OK);
  EXPECT_TRUE(Called("FeedPipe(3)"));
  EXPECT_EQ(cam->put_LEDState(1, 2, 300), S_OK);
  EXPECT_TRUE(Called("SetLEDState(1, 2, 300)"));

  // Without I/O lines the serial channel is the backend's; the length travels as 16 bits.
  impl->uartData = {9, 8, 7, 6, 5};
  EXPECT_EQ(cam->read_UART(nullptr, 4), E_POINTER);
  // Only the low 16 bits of the length count, so 0x10004 asks for 4. The backend holds five bytes,
  // which rules out a result of 4 for lack of data.
  EXPECT_EQ(cam->read_UART(buf, 0x10004), 4);
  EXPECT_TRUE(Called("ReadUart(4)"));
  EXPECT_EQ(cam->write_UART(buf, 0x10003), 3);
  EXPECT_TRUE(Called("WriteUart(3)"));

  cam->Close();
  MakeMem(FLAG_GIGE_CLASS1);
  EXPECT_EQ(cam->feed_Pipe(0), E_NOTIMPL);
}

TEST_F(CameraMemoryTest, SerialChannelThroughTheIoChannel) {
  sim::SimIo io;
  MakeMem();
  // With I/O control in the model and an I/O backend in place, serial traffic goes to io and no
  // longer to the backend's own serial calls. It also needs feature bit 29, set below.
  model.ioctrol = 2;
  impl->ioBackend_ = &io;
  uint8_t buf[4] = {0, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(cam->read_UART(buf, 4), E_NOTIMPL);  // no serial feature
  impl->features = 1ull << 29;
  EXPECT_EQ(cam->read_UART(buf, 4), 2);
  EXPECT_EQ(buf[0], 0x31);
  EXPECT_EQ(buf[1], 0x32);
  // The channel always reads two bytes; a one-byte buffer gets one.
  buf[0] = 0;
  buf[1] = 0xEE;
  EXPECT_EQ(cam->read_UART(buf, 1), 1);
  EXPECT_EQ(buf[0], 0x31);
  EXPECT_EQ(buf[1], 0xEE);
  const uint8_t out[3] = {4, 5, 6};
  EXPECT_EQ(cam->write_UART(out, 3), 3);
  EXPECT_EQ(io.uart, (std::vector<uint8_t>{4, 5, 6}));
  // io is a local that the camera points to, so the camera has to be closed before this function
  // ends.
  cam->Close();
  cam = nullptr;
}

TEST_F(CameraMemoryTest, FailedFirstOpenIsKeptAndReturnedByEveryOperation) {
  MakeMem();
  impl->calls.clear();
  // Puts the camera back to its state before the first open, so that the next operation has to
  // open it and meets openResult.
  impl->StartClosed();  // not opened yet
  impl->openResult = E_NOTIMPL;  // the open fails
  uint8_t b[8] = {};
  auto* st4 = Side<IST4>(IID_IST4);
  // The list runs in order: the first read tries the open and fails, and the others return the
  // stored failure.
  const HRESULT results[] = {
      cam->read_EEPROM(0, b, 4), cam->write_EEPROM(0, b, 4), cam->RdEEPROM(0, b, 4), cam->WrEEPROM(0, b, 4),
      cam->rwc_Flash(0, 0, 0, nullptr), cam->read_Pipe(0, b, 4), cam->write_Pipe(0, b, 4), cam->feed_Pipe(0),
      cam->read_UART(b, 4), cam->write_UART(b, 4), cam->put_LEDState(0, 1, 0), st4->ST4PlusGuide(0, 10),
  };
  for (HRESULT r : results) EXPECT_EQ(r, E_NOTIMPL);
  impl->openResult = S_OK;  // not opened again
  // The backend would open now, but the first failure stays in force for this camera.
  EXPECT_EQ(cam->read_EEPROM(0, b, 4), E_NOTIMPL);
  EXPECT_EQ(cam->get_EEPROMSize(), HRESULT(impl->eeprom.size() - 192));  // needs no open
  EXPECT_TRUE(impl->calls.empty());
}

TEST_F(CameraMemoryTest, GuidePort) {
  MakeMem();
  auto* st4 = Side<IST4>(IID_IST4);
  struct Case {
    unsigned direction, duration;
    HRESULT result;
  };
  // Direction 4 is accepted with duration 0, while direction 2 needs a duration, and 5 is out of
  // range. The row {0, 100} has to stay last, because the list of calls is cleared on each pass
  // and is checked once more after the loop.
  for (const Case& c : {Case{4, 0, S_OK}, Case{2, 0, E_INVALIDARG}, Case{5, 10, E_INVALIDARG}, Case{0, 100, S_OK}}) {
    impl->calls.clear();
    EXPECT_EQ(st4->ST4PlusGuide(c.direction, c.duration), c.result);
    EXPECT_EQ(impl->calls.size(), c.result == S_OK ? 1u : 0u);
  }
  EXPECT_TRUE(Called("ST4PlusGuide(0, 100)"));
  impl->guideState = 1;
  EXPECT_EQ(st4->ST4PlusGuideState(), S_OK);
  impl->guideState = 0;
  EXPECT_EQ(st4->ST4PlusGuideState(), S_FALSE);
  // A backend failure also comes out as S_FALSE, so the caller cannot tell it from an idle port.
  impl->guideState = int(E_FAIL);
  EXPECT_EQ(st4->ST4PlusGuideState(), S_FALSE);
}

TEST_F(CameraMemoryTest, SideInterfacesLeadBackToTheCamera) {
  MakeMem();
  for (const IID* iid : {&IID_ISerialNumber, &IID_IVersion, &IID_IST4, &IID_IUpdate}) {
    IUnknown* side = Side<IUnknown>(*iid);
    ASSERT_NE(side, nullptr);
    // The side interface lies at another address inside the object, so a plain cast would not lead
    // back to cam; the query has to adjust the pointer.
    EXPECT_NE(static_cast<void*>(side), static_cast<void*>(cam));
    void* back = nullptr;
    EXPECT_EQ(side->QueryInterface(&IID_ICam, &back), S_OK);
    EXPECT_EQ(back, static_cast<void*>(cam));
    // Both calls answer 2, where a real count would drop after Release. The returned numbers say
    // nothing about the object's lifetime, which ends with Close.
    EXPECT_EQ(side->AddRef(), 2u);
    EXPECT_EQ(side->Release(), 2u);
  }
}

TEST_F(CameraMemoryTest, IdentityTextsStayWithinTheirSizes) {
  MakeMem();
  auto* sn = Side<ISerialNumber>(IID_ISerialNumber);
  auto* ver = Side<IVersion>(IID_IVersion);
  char buf[128];
  // Fills the buffer with a marker byte, so that a write past the terminator becomes visible.
  auto fresh = [&] { std::memset(buf, 0x7E, sizeof buf); };

  EXPECT_EQ(sn->get_SerialNumber(nullptr), E_POINTER);
  fresh();
  EXPECT_EQ(sn->get_SerialNumber(buf), E_NOTIMPL);  // no serial number yet
  SetSerial("XY250914ABCD");
  EXPECT_EQ(sn->get_SerialNumber(buf), S_OK);
  EXPECT_STREQ(buf, "XY250914ABCD");
  fresh();
  EXPECT_EQ(ver->get_ProductionDate(buf), S_OK);
  // The date comes from the serial number: the six digits after the two letters, 250914, with "20"
  // put in front. The terminator is at index 8, so index 9 must still hold the marker.
  EXPECT_STREQ(buf, "20250914");
  EXPECT_EQ(buf[9], 0x7E);

  fresh();
  EXPECT_EQ(sn->get_ModelName(buf), S_OK);
  EXPECT_STREQ(buf, "Sim BaseImpl");
  // A long name with two-byte characters is cut on a character boundary within 64 bytes.
  std::u16string longName(40, u'\u00E9');
  model.name = longName.c_str();
  fresh();
  EXPECT_EQ(sn->get_ModelName(buf), S_OK);
  // Forty characters of two bytes each need 80 bytes. The limit of 64 leaves 63 for text, and
  // since a 63rd byte would split a character, 31 characters or 62 bytes remain.
  EXPECT_EQ(std::strlen(buf), 62u);
  EXPECT_EQ(buf[64], 0x7E);
  // Put back because longName ends with this function while the model lives on in the fixture.
  model.name = u"Sim BaseImpl";

  // Texts from the backend are cut to 15 characters and a terminator.
  impl->namedValue = [](const char* name, void* out, unsigned) -> HRESULT {
    const std::string n = name;
    // The revision is the return value itself and not written to out, so a positive result is data
    // here and not a status.
    if (n == "revision") return 0x0123;
    std::string text = n == "fwversion" ? "1.2.3" : std::string(40, 'h');
    std::memcpy(out, text.c_str(), text.size() + 1);
    return S_OK;
  };
  fresh();
  EXPECT_EQ(ver->get_FwVersion(buf), S_OK);
  EXPECT_STREQ(buf, "1.2.3");
  fresh();
  EXPECT_EQ(ver->get_HwVersion(buf), S_OK);
  EXPECT_EQ(std::string(buf), std::string(15, 'h'));
  // Fifteen characters and a terminator fill indexes 0 to 15, so index 16 must be untouched.
  EXPECT_EQ(buf[16], 0x7E);
  fresh();
  EXPECT_EQ(ver->get_FpgaVersion(buf), S_OK);
  EXPECT_EQ(std::strlen(buf), 15u);
  unsigned short rev = 0;
  EXPECT_EQ(ver->get_Revision(&rev), S_OK);
  EXPECT_EQ(rev, 0x0123);
  EXPECT_EQ(ver->get_Revision(nullptr), E_POINTER);
  for (auto f : {&IVersion::get_FwVersion, &IVersion::get_HwVersion, &IVersion::get_ProductionDate,
                 &IVersion::get_FpgaVersion})
    EXPECT_EQ((ver->*f)(nullptr), E_POINTER);

  // A backend without a revision gives its failure, not a number made of it.
  impl->namedValue = nullptr;
  rev = 7;
  EXPECT_EQ(ver->get_Revision(&rev), E_NOTIMPL);
  // The caller's variable keeps its old value when the query fails.
  EXPECT_EQ(rev, 7);
  EXPECT_EQ(ver->get_FwVersion(buf), E_NOTIMPL);
}

TEST_F(CameraMemoryTest, NetworkProductionDateComesFromTheBackend) {
  MakeMem(FLAG_GIGE_CLASS2);
  // The serial number holds a date of its own, 2025, so the expected 2019 date can only have come
  // from the backend.
  SetSerial("XY250914ABCD");
  impl->namedValue = [](const char* name, void* out, unsigned) -> HRESULT {
    if (std::string(name) != "productiondate") return E_NOTIMPL;
    // Nine bytes are the eight digits and their terminator.
    std::memcpy(out, "20191231", 9);
    return S_OK;
  };
  char buf[32];
  EXPECT_EQ(Side<IVersion>(IID_IVersion)->get_ProductionDate(buf), S_OK);
  EXPECT_STREQ(buf, "20191231");
}

}  // namespace
