// The USB accessories, opened through the device list and the model table's factories
// against simulated accessory devices; identity waits and caches run on the fake clock.
#include <cstring>

#include "sdk/usb/Accessories.h"
#include "sdk/pipeline/EepromRecords.h"
#include "sdk/usb/UsbEnum.h"
#include "sdk/usb/UsbFactory.h"
#include "tests/sdk/usb/UsbSimFixture.h"
#include "tests/sim/ProbeCam.h"

namespace {

// Stands in for the camera object: keeps the backend the factory built.
struct Holder : sim::ProbeCam {
  // Owned here, so destroying the Holder destroys the backend, and that is what closes the
  // simulated device.
  std::unique_ptr<CUsb> backend;
};

// Has the signature the factories call for building a camera; the configuration and the model row
// are ignored. The raw pointer carries ownership, which Build hands to the holders list.
ICam* HoldBackend(std::unique_ptr<CUsb> backend, CameraConfig*, const DeviceModel*) {
  auto* h = new Holder;
  h->backend = std::move(backend);
  return h;
}

// Runs each accessory through the same path as an application: Plug puts a simulated device on the
// bus, Build enumerates, finds the device's model row and calls that row's factory, and
// HoldBackend catches the backend the factory made. Tests then talk to the backend directly and
// compare the register traffic the simulated device recorded. CloseLast ends a session, so a
// second Build on the same device shows what survived in its EEPROM.
class UsbAccessoryTest : public UsbSimTest {
 protected:
  // The builder has to be in place before a factory runs, because without one the factories return
  // null.
  void SetUp() override {
    UsbSimTest::SetUp();
    SetUsbCameraBuilder(HoldBackend);
  }
  void TearDown() override {
    // The backends go first, while the simulated host they close their devices on still exists;
    // the base class is torn down last.
    holders.clear();
    SetUsbCameraBuilder(nullptr);
    UsbSimTest::TearDown();
  }

  // A simulated accessory on the bus with the product id of the model row of class cls.
  std::shared_ptr<sim::SimUsbCamera> Plug(const char* cls, uint16_t productIndex = 0) {
    // Ids come from the model table itself, so the enumeration in Build resolves the device back
    // to this same row. A class with several product ids is reached through productIndex.
    const DeviceModel* m = ModelTable::Instance().FindByClass(cls);
    EXPECT_NE(m, nullptr);
    auto dev = std::make_shared<sim::SimUsbCamera>(kMakerUsbVendorId, m->pid[productIndex], 0x0100);
    host.Add(dev);
    return dev;
  }

  // Lists the devices and builds the listed device's object through its row's factory.
  template <class T>
  T* Build(const sim::SimUsbCamera& dev) {
    // Enumerated afresh on each call, because a device that restarted into its boot loader is
    // listed under other ids than before.
    std::vector<DeviceListEntry> list;
    EnumUsbDevices(list);
    for (const DeviceListEntry& e : list) {
      // The list holds UTF-16 ids and the simulated host UTF-8 ones, hence the conversion.
      // Matching by id keeps two plugged devices of one model apart.
      if (win::Utf16ToUtf8(e.id) != host.IdOf(dev)) continue;
      const ModelSlot* slot = ModelTable::Instance().SlotOf(e.model);
      EXPECT_NE(slot, nullptr);
      EXPECT_NE(slot->factory, nullptr);
      if (!slot || !slot->factory) return nullptr;
      ICam* cam = slot->factory(e.id, nullptr, e.model);
      EXPECT_NE(cam, nullptr);
      if (!cam) return nullptr;
      // The downcast holds because HoldBackend is the installed builder and makes nothing but
      // Holder objects. From here the list owns the object.
      holders.emplace_back(static_cast<Holder*>(cam));
      // Checks that the row's factory made the expected backend class. The returned pointer is
      // borrowed and dangles after CloseLast.
      T* t = dynamic_cast<T*>(holders.back()->backend.get());
      EXPECT_NE(t, nullptr);
      return t;
    }
    ADD_FAILURE() << "not listed";
    return nullptr;
  }
  // Closes the object of the last Build (its backend closes the device).
  void CloseLast() { holders.pop_back(); }

  // Decoded register writes since the last clear.
  static std::vector<std::pair<uint16_t, uint16_t>> Writes(const sim::SimUsbCamera& dev) {
    // Order and repeats are kept, so comparing with a Pairs list also checks the sequence and
    // catches an extra write.
    std::vector<std::pair<uint16_t, uint16_t>> v;
    for (const auto& w : dev.RegWrites()) v.push_back({w.reg, w.value});
    return v;
  }
  using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;

  // Newest last; CloseLast destroys the back element, so it must run before the next Build if the
  // earlier session is the one to end.
  std::vector<std::unique_ptr<Holder>> holders;
};

// A model row keeps its factory even when no builder is installed; the factory call is what yields
// null. The id "x" matches no device, and none is needed for this outcome.
TEST_F(UsbAccessoryTest, FactoriesWithoutACameraObjectBuildNothing) {
  auto dev = Plug("LEDLIGHTSOURCE");
  SetUsbCameraBuilder(nullptr);
  const DeviceModel* m = ModelTable::Instance().FindByClass("LEDLIGHTSOURCE");
  ASSERT_NE(ModelTable::Instance().SlotOf(m)->factory, nullptr);
  EXPECT_EQ(ModelTable::Instance().SlotOf(m)->factory(u"x", nullptr, m), nullptr);
}

TEST_F(UsbAccessoryTest, LedLightSourceWaitsForItsIdentity) {
  auto dev = Plug("LEDLIGHTSOURCE");
  // The open compares register 0xFFFF with the expected identity, and the version is later read
  // from 0xFEFF.
  dev->SetReg(0xFFFF, 0x326A);
  dev->SetReg(0xFEFF, 0x0123);
  auto* led = Build<CLEDLIGHTSOURCE>(*dev);
  ASSERT_NE(led, nullptr);
  EXPECT_EQ(led->BulkInEndpoint(), 2);
  ASSERT_EQ(led->NewOpen(), S_OK);
  uint16_t version = 0;
  ASSERT_EQ(led->QueryDeviceVersion(&version), S_OK);
  EXPECT_EQ(version, 0x0123);
  CloseLast();

  // A wrong identity: polls every 100 ms, gives up after 2000 ms.
  dev->SetReg(0xFFFF, 0x1111);
  led = Build<CLEDLIGHTSOURCE>(*dev);
  ASSERT_NE(led, nullptr);
  // Time is measured on the fake clock, so the 2000 ms wait costs no real time and the bounds can
  // be tight: the upper one leaves room for a single further 100 ms poll.
  const uint64_t start = clock.NowMs();
  EXPECT_EQ(led->NewOpen(), HRESULT(0x8007001F));
  EXPECT_GE(clock.NowMs() - start, 2000u);
  EXPECT_LE(clock.NowMs() - start, 2100u);
  CloseLast();

  // The option bit ends the wait at once.
  g_privateFlag = 0x80000;
  // The wrong identity is still in register 0xFFFF, so success here can only come from the option
  // bit.
  led = Build<CLEDLIGHTSOURCE>(*dev);
  ASSERT_NE(led, nullptr);
  const uint64_t t0 = clock.NowMs();
  EXPECT_EQ(led->NewOpen(), S_OK);
  EXPECT_LT(clock.NowMs() - t0, 100u);
}

// Covers three states of the updater: matching identity, boot loader, and wrong identity. Only the
// boot loader state may skip the check.
TEST_F(UsbAccessoryTest, FirmwareUpdaterOpensAlsoInTheBootLoader) {
  auto dev = Plug("FwUpdater");
  // Identity and version sit at 0xFF00 and 0xFE00 here, not at the light source's 0xFFFF and
  // 0xFEFF.
  dev->SetReg(0xFF00, 0x331B);
  dev->SetReg(0xFE00, 0x0042);
  auto* fw = Build<CFwUpdater>(*dev);
  ASSERT_NE(fw, nullptr);
  ASSERT_EQ(fw->NewOpen(), S_OK);
  uint16_t version = 0;
  ASSERT_EQ(fw->QueryDeviceVersion(&version), S_OK);
  EXPECT_EQ(version, 0x0042);
  // Sends the device into its boot loader, where it enumerates under different ids; the object in
  // hand has to be closed and a new one built.
  ASSERT_EQ(fw->SetNamedValue("bootloader", nullptr, 0), S_OK);
  CloseLast();
  ASSERT_TRUE(dev->InBootloader());

  // Listed under the boot loader's ids, it opens without any identity wait.
  dev->ClearRequests();
  fw = Build<CFwUpdater>(*dev);
  ASSERT_NE(fw, nullptr);
  const uint64_t t0 = clock.NowMs();
  ASSERT_EQ(fw->NewOpen(), S_OK);
  // An unmoved clock alone would also fit an identity that matched on the first read; the absence
  // of 0x0A requests rules that out.
  EXPECT_EQ(clock.NowMs(), t0);
  EXPECT_TRUE(dev->RequestsOf(0x0A).empty());
  EXPECT_EQ(fw->GetNamedValue("bootloader", nullptr, 0), 1);
  CloseLast();

  // This second device carries the normal ids again, so the identity check applies and the wrong
  // value ends in the general failure code.
  auto other = Plug("FwUpdater");
  other->SetReg(0xFF00, 0x0001);
  fw = Build<CFwUpdater>(*other);
  ASSERT_NE(fw, nullptr);
  EXPECT_EQ(fw->NewOpen(), HRESULT(0x8007001F));
}

// The first AAF argument picks the action: 1 moves, 2 reads the position, 3 writes 0xFF00, 5 sets
// the reversal, 22 reads the moving state and 23 stops.
TEST_F(UsbAccessoryTest, FocuserOpenAndMoves) {
  auto dev = Plug("FocuserAccessory");
  // Register 1 is the device's own position. Opening copies it into the record, which is why it is
  // set before the open.
  dev->SetReg(1, 100);
  auto* f = Build<CFocuserAccessory>(*dev);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->NewOpen(), S_OK);
  EXPECT_FALSE(f->HasStoredConfig());
  // The start-up sequence of a focuser without a stored configuration. Register 8 takes the
  // maximum position, here the default 60000, and 0x10 the reversal.
  EXPECT_EQ(Writes(*dev), (Pairs{{5, 0x50}, {9, 0x14}, {0xFF01, 0}, {0x10, 0}, {8, 60000}, {0xFF00, 0}}));
  EXPECT_EQ(f->Record().currentPosition, 100);

  struct Move {
    int from, to;
    int reverse;
    uint16_t direction, steps;
  };
  // Steps are the distance, direction is 1 for a move down and 0 for a move up, and reversal flips
  // it. From 100 to 40 gives 60 steps with direction 1, or 0 when reversed; from 40 to 60000 gives
  // 59960 steps with direction 0.
  for (const Move& m : {Move{100, 40, 0, 1, 60}, Move{100, 40, 1, 0, 60}, Move{40, 60000, 0, 0, 59960}}) {
    // Returns S_OK even in the first case, where the reversal already is 0; settings 9, 11 and 15
    // answer S_FALSE to an unchanged value.
    ASSERT_EQ(f->AAF(5, m.reverse, nullptr), S_OK);
    // The distance is worked out from the position the device reports now, not from the target of
    // the previous move.
    dev->SetReg(1, uint16_t(m.from));
    dev->ClearRequests();
    ASSERT_EQ(f->AAF(1, m.to, nullptr), S_OK);
    // Register 2 starts the motion and therefore comes last, after direction and step count are in
    // place.
    EXPECT_EQ(Writes(*dev), (Pairs{{4, m.direction}, {3, m.steps}, {7, 100}, {6, 0}, {2, 1}}));
  }
  // A move to the present position has no steps to make, so it only writes 0 to register 2.
  dev->SetReg(1, 500);
  dev->ClearRequests();
  ASSERT_EQ(f->AAF(1, 500, nullptr), S_OK);
  EXPECT_EQ(Writes(*dev), (Pairs{{2, 0}}));

  // Positions below 0 and above the maximum are refused without a request.
  dev->ClearRequests();
  // The limits are inclusive: 60000 was accepted as a target above, 60001 is not.
  EXPECT_EQ(f->AAF(1, -1, nullptr), E_INVALIDARG);
  EXPECT_EQ(f->AAF(1, 60001, nullptr), E_INVALIDARG);
  EXPECT_EQ(f->AAF(3, -5, nullptr), E_INVALIDARG);
  EXPECT_EQ(f->AAF(3, 60001, nullptr), E_INVALIDARG);
  EXPECT_TRUE(dev->Requests().empty());
  ASSERT_EQ(f->AAF(3, 250, nullptr), S_OK);
  EXPECT_EQ(dev->Reg(0xFF00), 250);

  int out = 0;
  dev->SetReg(1, 777);
  ASSERT_EQ(f->AAF(2, 0, &out), S_OK);
  EXPECT_EQ(out, 777);
  dev->SetReg(2, 1);
  ASSERT_EQ(f->AAF(22, 0, &out), S_OK);
  EXPECT_EQ(out, 1);
  // A query without an output pointer answers S_FALSE here, whereas the temperature query, 20,
  // answers E_POINTER.
  EXPECT_EQ(f->AAF(22, 0, nullptr), S_FALSE);
  dev->ClearRequests();
  ASSERT_EQ(f->AAF(23, 0, nullptr), S_OK);
  // Stopping clears the step count before it clears the run register.
  EXPECT_EQ(Writes(*dev), (Pairs{{3, 0}, {2, 0}}));
}

TEST_F(UsbAccessoryTest, FocuserSettingsAndRanges) {
  auto dev = Plug("FocuserAccessory");
  auto* f = Build<CFocuserAccessory>(*dev);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->NewOpen(), S_OK);
  dev->ClearRequests();
  // Raises the maximum position above its default of 60000. 65000 is the highest value it takes,
  // and repeating the current value reports S_FALSE without being an error.
  ASSERT_EQ(f->AAF(27, 65000, nullptr), S_OK);
  EXPECT_EQ(Writes(*dev), (Pairs{{8, 65000}}));
  EXPECT_EQ(f->AAF(27, 65001, nullptr), E_INVALIDARG);
  EXPECT_EQ(f->AAF(27, 65000, nullptr), S_FALSE);

  struct Setting {
    int set;
    int max;
  };
  // Each setter has its getter at the next number, for example 9 and 10. The limit itself is
  // accepted, one above it and -1 are not, and the refused calls leave the value alone so that the
  // first valid one still counts as a change.
  for (const Setting& s : {Setting{9, 1000}, Setting{11, 5000}, Setting{15, 255}}) {
    SCOPED_TRACE(s.set);
    EXPECT_EQ(f->AAF(s.set, s.max + 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(f->AAF(s.set, -1, nullptr), E_INVALIDARG);
    EXPECT_EQ(f->AAF(s.set, s.max, nullptr), S_OK);
    EXPECT_EQ(f->AAF(s.set, s.max, nullptr), S_FALSE);
    int out = 0;
    ASSERT_EQ(f->AAF(s.set + 1, 0, &out), S_OK);
    EXPECT_EQ(out, s.max);
    EXPECT_EQ(f->AAF(s.set + 1, 0, nullptr), S_FALSE);
  }
  EXPECT_EQ(f->AAF(7, 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(f->AAF(7, 0, nullptr), S_FALSE);
  // Any nonzero value is stored as 1: after 5 was set, setting 1 changes nothing and gives
  // S_FALSE.
  EXPECT_EQ(f->AAF(13, 5, nullptr), S_OK);
  EXPECT_EQ(f->AAF(13, 1, nullptr), S_FALSE);

  struct Range {
    int query, setting;
    HRESULT result;
    int value;
  };
  // 253, 254 and 255 ask for the minimum, maximum and default of another setting, named by its
  // setter or its getter number. 255 for 28 gives 60000 although the current value is 65000 by
  // now. The temperature, 20, has no range and is refused.
  for (const Range& r : {Range{254, 9, S_OK, 1000}, Range{254, 27, S_OK, 65000}, Range{254, 5, S_OK, 0},
                         Range{255, 28, S_OK, 60000}, Range{253, 12, S_OK, 0}, Range{254, 20, E_INVALIDARG, 0}}) {
    // Starts at -1, so a query that succeeds without storing a result fails the comparison.
    int out = -1;
    EXPECT_EQ(f->AAF(r.query, r.setting, &out), r.result) << r.query << " " << r.setting;
    if (r.result == S_OK) {
      EXPECT_EQ(out, r.value);
    }
  }
  EXPECT_EQ(f->AAF(254, 9, nullptr), S_FALSE);
  EXPECT_EQ(f->AAF(99, 0, nullptr), E_INVALIDARG);
}

// Temperatures are in tenths of a degree. Register 0 tells whether the thermistor is to be used,
// with its reading in register 16; otherwise the digital sensor in register 9 counts.
TEST_F(UsbAccessoryTest, FocuserTemperature) {
  auto dev = Plug("FocuserAccessory");
  auto* f = Build<CFocuserAccessory>(*dev);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->NewOpen(), S_OK);
  int t = 0;
  EXPECT_EQ(f->AAF(20, 0, nullptr), E_POINTER);
  dev->SetReg(0, 1);
  dev->SetReg(16, 2048);
  ASSERT_EQ(f->AAF(20, 0, &t), S_OK);
  EXPECT_EQ(t, 249);
  // Cached for 2000 ms.
  dev->SetReg(0, 0);
  // The digital sensor holds a signed value in 1/256 degree: 0x1400 is 5120, or 20 degrees, and
  // gives 200. The change is made before the cache expires, so a result of 249 below proves that
  // no new reading was used.
  dev->SetReg(9, 0x1400);
  clock.AdvanceMs(2000);
  ASSERT_EQ(f->AAF(20, 0, &t), S_OK);
  EXPECT_EQ(t, 249);
  // The cache still holds at exactly 2000 ms; one more millisecond makes the next query read the
  // device.
  clock.AdvanceMs(1);
  ASSERT_EQ(f->AAF(20, 0, &t), S_OK);
  EXPECT_EQ(t, 200);
  // Taken as signed, 0xFFE0 is -32, or -0.125 degrees. That is -1.25 tenths, and the fraction is
  // dropped to give -1.
  dev->SetReg(9, 0xFFE0);
  clock.AdvanceMs(2001);
  ASSERT_EQ(f->AAF(20, 0, &t), S_OK);
  EXPECT_EQ(t, -1);
  // A thermistor reading out of its range falls back to the digital sensor.
  dev->SetReg(0, 1);
  dev->SetReg(16, 4080);
  dev->SetReg(9, 0x1400);
  clock.AdvanceMs(2001);
  ASSERT_EQ(f->AAF(20, 0, &t), S_OK);
  // Differs from the cached -1, so the fallback value was freshly read and not left over.
  EXPECT_EQ(t, 200);
}

TEST_F(UsbAccessoryTest, FocuserSavesChangedSettingsAtCloseAndLoadsThem) {
  auto dev = Plug("FocuserAccessory");
  auto* f = Build<CFocuserAccessory>(*dev);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->NewOpen(), S_OK);
  // A copy, because Eeprom() gives access to the device's live memory.
  const std::vector<uint8_t> before = dev->Eeprom();
  CloseLast();
  EXPECT_EQ(dev->Eeprom(), before);  // nothing changed, nothing written

  f = Build<CFocuserAccessory>(*dev);
  ASSERT_EQ(f->NewOpen(), S_OK);
  // Three changed settings mark the record for saving. The writing itself is checked after the
  // close, when the object is gone.
  ASSERT_EQ(f->AAF(11, 4000, nullptr), S_OK);
  ASSERT_EQ(f->AAF(27, 30000, nullptr), S_OK);
  ASSERT_EQ(f->AAF(5, 1, nullptr), S_OK);
  CloseLast();
  EXPECT_EQ(dev->Eeprom()[0], 'X');
  EXPECT_EQ(dev->Eeprom()[2], 2);

  dev->ClearRequests();
  f = Build<CFocuserAccessory>(*dev);
  ASSERT_EQ(f->NewOpen(), S_OK);
  EXPECT_TRUE(f->HasStoredConfig());
  // Setting 11 lands in userSetting1, 27 in maxPosition and 5 in reverse.
  EXPECT_EQ(f->Record().userSetting1, 4000);
  EXPECT_EQ(f->Record().maxPosition, 30000);
  EXPECT_EQ(f->Record().reverse, 1);
  auto w = Writes(*dev);
  // Loading the record is not enough; the open must also send the stored values to the device.
  // Only these two writes are searched for, as the rest of the sequence does not matter here.
  EXPECT_NE(std::find(w.begin(), w.end(), std::pair<uint16_t, uint16_t>{8, 30000}), w.end());
  EXPECT_NE(std::find(w.begin(), w.end(), std::pair<uint16_t, uint16_t>{0x10, 1}), w.end());
}

// Name and settings would share the same EEPROM, so writing a name would destroy the stored
// configuration.
TEST_F(UsbAccessoryTest, AccessoriesTakeNoNameOverTheirSettings) {
  auto dev = Plug("FILTERWHEEL");
  auto* w = Build<CFILTERWHEEL>(*dev);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->NewOpen(), S_OK);
  ASSERT_EQ(w->SetSlot(5), S_OK);
  // Taken before the close: SetSlot has already stored the count by now, since the memory must
  // still equal this copy at the end.
  const std::vector<uint8_t> settings = dev->Eeprom();
  EXPECT_EQ(w->SetNamedValue("name", "wheel", 5), E_NOTIMPL);
  CloseLast();
  // Nor through a bare backend for the id, as the exported name setter uses it.
  CUsb bare(nullptr, win::Utf8ToUtf16(host.IdOf(*dev)).c_str());
  // The bare object knows nothing of the filter wheel class, so the refusal has to come from the
  // base backend recognising the device.
  ASSERT_EQ(bare.NewHandle(), S_OK);
  EXPECT_EQ(bare.WriteNameRecord("wheel"), E_NOTIMPL);
  EXPECT_EQ(dev->Eeprom(), settings);
}

TEST_F(UsbAccessoryTest, FilterWheelSlotsAndPositions) {
  auto dev = Plug("FILTERWHEEL");
  auto* w = Build<CFILTERWHEEL>(*dev);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->NewOpen(), S_OK);
  EXPECT_EQ(Writes(*dev), (Pairs{{6, 0x105}, {1, 1}, {1, 1}}));
  const int32_t six = 6;
  // Puts a block with a count of 6 straight into the EEPROM. The next open does not take it over
  // and stays at the default of 7 slots.
  SaveEEPROMCfg(*w, 1, &six, 4, 192);
  CloseLast();

  w = Build<CFILTERWHEEL>(*dev);
  ASSERT_EQ(w->NewOpen(), S_OK);
  EXPECT_FALSE(w->HasStoredConfig());
  EXPECT_EQ(w->GetSlotCount(), 7);
  // Positions count from 0, so with 7 slots the last valid one is 6.
  EXPECT_EQ(w->SetPosition(7), E_INVALIDARG);
  dev->ClearRequests();
  // The low byte is the position and bit 8 a flag: 0x103 writes 1 to register 3 first and then
  // moves to 3 through register 2.
  ASSERT_EQ(w->SetPosition(0x103), S_OK);
  EXPECT_EQ(Writes(*dev), (Pairs{{3, 1}, {2, 3}}));
  dev->ClearRequests();
  // Position 3 is already the target, so nothing is sent.
  EXPECT_EQ(w->SetPosition(3), S_FALSE);
  EXPECT_TRUE(dev->Requests().empty());

  // The device reports its position in the high byte. 0x0300 matches the target 3 and is returned;
  // 0xFFFF and a position other than the target, such as 2, both give -1.
  dev->SetReg(1, 0x0300);
  EXPECT_EQ(w->QueryPosition(), 3);
  dev->SetReg(1, 0xFFFF);
  EXPECT_EQ(w->QueryPosition(), -1);
  dev->SetReg(1, 0x0200);
  EXPECT_EQ(w->QueryPosition(), -1);
  // With this status the query fails outright, which callers can tell apart from the -1 above. The
  // status is put back for the steps that follow.
  dev->SetFpgaStatus(0);
  EXPECT_EQ(w->QueryPosition(), E_FAIL);
  dev->SetFpgaStatus(8);

  dev->ClearRequests();
  // -1 asks for the same two writes to register 1 that opening does, and sets the target back to
  // 0.
  ASSERT_EQ(w->SetPosition(-1), S_OK);
  EXPECT_EQ(Writes(*dev), (Pairs{{1, 1}, {1, 1}}));
  EXPECT_EQ(w->Position(), 0);

  ASSERT_EQ(w->SetSlot(5), S_OK);
  CloseLast();
  dev->ClearRequests();
  w = Build<CFILTERWHEEL>(*dev);
  ASSERT_EQ(w->NewOpen(), S_OK);
  EXPECT_TRUE(w->HasStoredConfig());
  EXPECT_EQ(w->GetSlotCount(), 5);
  // A stored count goes to register 4 before the rest of the start-up sequence; the first open,
  // without one, left that register out.
  EXPECT_EQ(Writes(*dev), (Pairs{{4, 5}, {6, 0x105}, {1, 1}, {1, 1}}));
}

TEST_F(UsbAccessoryTest, ConfigurationBlockRules) {
  auto dev = Plug("FILTERWHEEL");
  auto* w = Build<CFILTERWHEEL>(*dev);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->NewOpen(), S_OK);
  const uint8_t payload[4] = {8, 0, 0, 0};
  // The arguments are the version, the payload with its size, and the room the block may take.
  SaveEEPROMCfg(*w, 3, payload, 4, 192);
  EepromConfig c = LoadEEPROMCfg(*w);
  EXPECT_EQ(c.version, 3);
  EXPECT_EQ(c.payload, std::vector<uint8_t>(payload, payload + 4));

  // A reference into the device's memory, so each edit below damages the stored block directly;
  // the edited byte is put back before the next rule is tried.
  auto& e = dev->Eeprom();
  e[1] = 'V';
  EXPECT_EQ(LoadEEPROMCfg(*w).version, 0);
  e[1] = 'W';
  const uint8_t len3 = e[3];
  e[3] = 124;
  EXPECT_TRUE(LoadEEPROMCfg(*w).payload.empty());
  e[3] = len3;
  e[6] ^= 0xFF;  // damaged packed data
  EXPECT_TRUE(LoadEEPROMCfg(*w).payload.empty());

  // A payload that does not pack into maxlen - 5 bytes writes nothing.
  const std::vector<uint8_t> before = e;
  std::vector<uint8_t> noise(128);
  // 151 is odd, so the 128 bytes are all different and offer packing nothing to work with; they
  // cannot fit into 40 - 5 = 35 bytes.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 151 + 17);
  SaveEEPROMCfg(*w, 1, noise.data(), 128, 40);
  EXPECT_EQ(dev->Eeprom(), before);
}

}  // namespace
