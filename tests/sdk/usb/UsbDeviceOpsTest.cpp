// Further device operations, the level-range unit, the name record, the serial number behind
// the defect area, and the named values.
#include <cstring>

#include "tests/sdk/usb/UsbOpenFixture.h"

namespace {

class UsbDeviceOpsTest : public UsbOpenedTest {};

TEST_F(UsbDeviceOpsTest, RegionAlignmentTriggerSequencerAndPattern) {
  auto u = Open(FLAG_ROI_HARDWARE);
  // Left and top go down to even numbers, right and bottom go up, so the result covers the whole
  // requested region. One that is already even is unchanged.
  EXPECT_EQ(u->AdjustRoi({3, 5, 1001, 803}), (RealRoi{2, 4, 1002, 804}));
  EXPECT_EQ(u->AdjustRoi({2, 4, 1000, 800}), (RealRoi{2, 4, 1000, 800}));
  auto plain = Open();
  // Without the hardware region flag there is nothing to align, and the result is all zeros.
  EXPECT_EQ(plain->AdjustRoi({3, 5, 1001, 803}), (RealRoi{0, 0, 0, 0}));

  // In mode 0, Reload writes a single 0 to 0xB400. In mode 1 it writes 0 and then 1, so the
  // register sees a change even if it held 1 before.
  plain->triggerMode_ = 0;
  ASSERT_EQ(plain->Reload(0), S_OK);
  EXPECT_EQ(Writes(), (Pairs{{0xB400, 0}}));
  cam->ClearRequests();
  plain->triggerMode_ = 1;
  ASSERT_EQ(plain->Reload(0), S_OK);
  ASSERT_EQ(plain->SetSequencerNumber(1), S_OK);
  ASSERT_EQ(plain->SetSequencerNumber(8), S_OK);
  ASSERT_EQ(plain->SetTestPattern(5), S_OK);
  // Sequencer numbers count from 1 for the caller and from 0 in the register: 1 is sent as 0 and 8
  // as 7.
  EXPECT_EQ(Writes(), (Pairs{{0xB400, 0}, {0xB400, 1}, {0xEC51, 0}, {0xEC51, 7}, {0x1C00, 5}}));

  cam->SetReg(0xEA50, 0x0103);
  // Starts at a value the device does not report, so a call that stores nothing is noticed.
  uint8_t mode = 9;
  ASSERT_EQ(plain->GetSequencerMode(&mode), S_OK);
  EXPECT_EQ(mode, 1);
  ASSERT_EQ(plain->DeviceReset(), S_OK);
  EXPECT_EQ(cam->RequestsOf(0x30).size(), 1u);
}

// The whole unit is set up in one bulk request, 0xDA, made of register and value pairs.
TEST_F(UsbDeviceOpsTest, LevelRangeOfMonochromeModels) {
  auto u = Open(FLAG_MONO);
  // A monochrome model uses the fourth entry for all four channels, which is why 40 and 800 appear
  // four times and the other limits not at all.
  const uint16_t low[4] = {1, 2, 3, 40}, high[4] = {5, 6, 7, 800};
  RealRoi window{3, 5, 1001, 803};
  ASSERT_EQ(u->bWriteLevelRange(0, &window, low, high), S_OK);
  auto r = cam->RequestsOf(0xDA);
  ASSERT_EQ(r.size(), 1u);
  // 17 pairs of two 16-bit words each: 17 * 4 = 68 bytes.
  EXPECT_EQ(r[0].setup.length, 68);
  // The columns 3 to 1001 shrink inwards to 4 to 1000, a width of 996; the rows stay at 5 to 803,
  // a height of 798.
  EXPECT_EQ(cam->BulkRegWrites(),
            (Pairs{{0x4E00, 0},    {0x4A00, 40},  {0x4A00, 40},  {0x4A00, 40},  {0x4A00, 40},  {0x4C00, 800},
                   {0x4C00, 800},  {0x4C00, 800}, {0x4C00, 800}, {0x3C00, 4},   {0x3E00, 5},   {0x3800, 996},
                   {0x3A00, 798},  {0x4400, 0},   {0x4200, 0},   {0x4800, 0},   {0x4600, 0}}));

  // No window and no stored region: the whole frame of the current resolution.
  cam->ClearRequests();
  ASSERT_EQ(u->bWriteLevelRange(-1, nullptr, nullptr, nullptr), S_OK);
  auto b = cam->BulkRegWrites();
  ASSERT_EQ(b.size(), 17u);
  // The first argument goes out as a 16-bit value, so -1 becomes 0xFFFF. Null limit arrays count
  // as zeros.
  EXPECT_EQ(b[0].second, 0xFFFF);
  EXPECT_EQ(b[1].second, 0);
  EXPECT_EQ(b[11].second, 1280);
  EXPECT_EQ(b[12].second, 960);

  cam->ClearRequests();
  // Null limits are allowed here too; just the switch register is written.
  ASSERT_EQ(u->bEnableLevelRange(1, nullptr, nullptr), S_OK);
  EXPECT_EQ(cam->BulkRegWrites(), (Pairs{{0x4000, 1}}));
}

TEST_F(UsbDeviceOpsTest, LevelRangeWithoutRegisterNumbersSendsNothing) {
  auto u = Open(FLAG_LEVELRANGE_HARDWARE);
  const uint16_t low[4] = {1, 2, 3, 4}, high[4] = {5, 6, 7, 8};
  // The call succeeds although nothing is sent, so callers need not check for such models first.
  ASSERT_EQ(u->bWriteLevelRange(0, nullptr, low, high), S_OK);
  EXPECT_TRUE(cam->RequestsOf(0xDA).empty());
  // A region write of such a model still switches the unit off and on, and nothing else.
  ASSERT_EQ(u->WriteRoi({0, 0, 64, 64}), S_OK);
  EXPECT_EQ(cam->BulkRegWrites(), (Pairs{{0x4000, 0}, {0x4000, 1}}));
}

// A record is an 8-byte mark followed by a 64-byte name field.
TEST_F(UsbDeviceOpsTest, NameRecord) {
  auto u = Open();
  char name[64] = {};
  // Erased memory holds no record; a bare record holds no name.
  EXPECT_EQ(u->ReadNameRecord(name), E_UNEXPECTED);
  std::memcpy(cam->Eeprom().data(), "$NAMEV1$", 8);
  std::fill_n(cam->Eeprom().begin() + 8, 64, 0);
  // S_FALSE tells a valid record with an empty name from memory that holds no record, which gives
  // E_UNEXPECTED.
  EXPECT_EQ(u->ReadNameRecord(name), S_FALSE);

  // 63 characters are the longest name, as the field's last byte is kept for the terminator. 64
  // are refused before the device is touched.
  const std::string longest(63, 'n');
  ASSERT_EQ(u->WriteNameRecord(longest.c_str()), S_OK);
  ASSERT_EQ(u->ReadNameRecord(name), S_OK);
  EXPECT_EQ(std::string(name), longest);
  cam->ClearRequests();
  EXPECT_EQ(u->WriteNameRecord(std::string(64, 'x').c_str()), E_INVALIDARG);
  EXPECT_TRUE(cam->Requests().empty());

  // Through the named values, and by id without an open camera object.
  ASSERT_EQ(u->SetNamedValue("name", "bench 2", 7), S_OK);
  ASSERT_EQ(u->GetNamedValue("name", name, 0), S_OK);
  EXPECT_STREQ(name, "bench 2");
  char byId[64] = {};
  // Works while u still holds the camera exclusively, because opening by id alone is shared.
  ASSERT_EQ(ReadNameById(win::Utf8ToUtf16(host.IdOf(*cam)).c_str(), byId), S_OK);
  EXPECT_STREQ(byId, "bench 2");

  // A record whose name fills all 64 bytes comes back terminated.
  std::fill_n(cam->Eeprom().begin() + 8, 64, 'z');
  ASSERT_EQ(u->ReadNameRecord(name), S_OK);
  EXPECT_EQ(std::strlen(name), 63u);
}

TEST_F(UsbDeviceOpsTest, NameRecordThatDoesNotReadBackIsADataError) {
  // Sets up the camera and the model and then drops the object at once, so that its exclusive
  // claim does not block the one below.
  Open().reset();
  // The device keeps its EEPROM read-only: writes are accepted and lost.
  class ReadOnly : public CUsb {
   public:
    using CUsb::CUsb;
    // Sends EEPROM writes under a different request number, so the stored bytes stay as they were.
    uint8_t EepromWriteRequest() override { return 0x7E; }
  };
  ReadOnly r(nullptr, 1, &model, nullptr, win::Utf8ToUtf16(host.IdOf(*cam)).c_str(), 4, false);
  ASSERT_EQ(r.bNewOpen(false, false), S_OK);
  // The write compares what it reads back and reports the data error code when it differs.
  EXPECT_EQ(r.WriteNameRecord("x"), HRESULT(0x80070017));
}

TEST_F(UsbDeviceOpsTest, SerialNumberBehindTheDefectArea) {
  auto u = Open();
  // Builds a defect area: its length in the first four bytes, a version character at offset 4, and
  // the 32-byte serial field directly behind the area, at the offset given by the length.
  auto area = [&](uint32_t length, const std::string& sn, char version = '2') {
    auto& d = cam->Defect();
    d.assign(length + 32, 0);
    std::memcpy(d.data(), &length, 4);
    d[4] = uint8_t(version);
    std::memcpy(d.data() + length, sn.data(), std::min<size_t>(sn.size(), 32));
  };
  char out[32];
  area(100, std::string("AB240712XYZ") + '\0');
  ASSERT_EQ(u->ReadSerialFromDefectBlock(out), S_OK);
  EXPECT_STREQ(out, "AB240712XYZ");

  // 31 characters and no terminator in the field: the copy is terminated.
  area(5000, "AB2407121530450123456789ABCDEFGH");
  ASSERT_EQ(u->ReadSerialFromDefectBlock(out), S_OK);
  // The field is filled to its last byte. 31 characters are kept and the final H gives way to the
  // terminator, so the result fits the 32-byte buffer.
  EXPECT_EQ(std::string(out), "AB2407121530450123456789ABCDEFG");

  // Another version character is refused even though the serial number is good, and so is a space
  // inside the number.
  area(100, std::string("AB240712XYZ") + '\0', '3');
  EXPECT_EQ(u->ReadSerialFromDefectBlock(out), E_FAIL);
  area(100, std::string("AB24 712XYZ") + '\0');
  EXPECT_EQ(u->ReadSerialFromDefectBlock(out), E_FAIL);
  // A length of 0 and one just above 0x400000 are both rejected, before the length is used as an
  // offset to read from.
  for (uint32_t bad : {0u, 0x400001u}) {
    cam->Defect().assign(64, 0);
    std::memcpy(cam->Defect().data(), &bad, 4);
    cam->ClearRequests();
    EXPECT_EQ(u->ReadSerialFromDefectBlock(out), E_FAIL);
    EXPECT_EQ(cam->RequestsOf(0x20).size(), 1u);  // nothing read after the length word
  }
}

// A backend whose feature bit 19 is set, which makes the "oemid" value available; the plain CUsb
// above refuses it.
class FeatureUsb : public CUsb {
 public:
  using CUsb::CUsb;
  uint64_t GetFeatures() override { return 1ull << 19; }
};

TEST_F(UsbDeviceOpsTest, NamedValues) {
  auto u = Open(FLAG_FAN);
  uint16_t id = 0;
  ASSERT_EQ(u->GetNamedValue("pid", &id, 0), S_OK);
  EXPECT_EQ(id, kPid);
  ASSERT_EQ(u->GetNamedValue("vid", &id, 0), S_OK);
  EXPECT_EQ(id, kVid);
  EXPECT_EQ(u->GetNamedValue("bootloader", nullptr, 0), 0);
  // The revision comes back as the return value, so no output pointer is needed.
  EXPECT_EQ(u->GetNamedValue("revision", nullptr, 0), 0x100);
  // Names are compared with case, so "Pid" is unknown.
  EXPECT_EQ(u->GetNamedValue("Pid", &id, 0), E_NOTIMPL);
  EXPECT_EQ(u->GetNamedValue("oemid", &id, 0), E_NOTIMPL);

  // Low bytes come first: 0x0201 and the 3 of 0x1803 give 1.2.3, then 0x18 is the year 24, 0x07
  // the month and 0x0C the day 12.
  cam->SetReg(0xFD00, 0x0201);
  cam->SetReg(0xFB00, 0x1803);
  cam->SetReg(0xF900, 0x0C07);
  char text[32] = {};
  ASSERT_EQ(u->GetNamedValue("mcuversion", text, 0), S_OK);
  EXPECT_STREQ(text, "1.2.3.20240712");
  // The write to 0x4F00 has to come before the version registers are read.
  EXPECT_EQ(Writes().front(), (std::pair<uint16_t, uint16_t>{0x4F00, 1}));
  // 0x9999 in these registers means that there is no version to report, and the value counts as
  // not implemented.
  for (uint16_t r : {0xFD00, 0xFB00, 0xF900}) cam->SetReg(r, 0x9999);
  EXPECT_EQ(u->GetNamedValue("mcuversion", text, 0), E_NOTIMPL);
  auto noFan = Open();
  EXPECT_EQ(noFan->GetNamedValue("mcuversion", text, 0), E_NOTIMPL);

  // Version texts: a short answer is terminated after its last byte, a full one within 16.
  char version[16];
  // Filled with letters so that a missing terminator would show up in the comparison.
  std::memset(version, 'q', 16);
  cam->SetVersionText(0x1E, {'1', '.', '2', '.', '3', '-', 'b', 'e', 't', 'a'});
  ASSERT_EQ(noFan->GetNamedValue("fwversion", version, 0), S_OK);
  EXPECT_STREQ(version, "1.2.3-beta");
  // Longer than the 16-byte buffer: 15 characters are kept and the terminator takes the last
  // place.
  cam->SetVersionText(0x1F, std::vector<uint8_t>(20, 'h'));
  ASSERT_EQ(noFan->GetNamedValue("hwversion", version, 0), S_OK);
  EXPECT_EQ(std::string(version), std::string(15, 'h'));
  cam->SetVersionText(0x1F, {});
  EXPECT_EQ(noFan->GetNamedValue("hwversion", version, 0), E_FAIL);

  auto f = Open<FeatureUsb>();
  uint32_t oem = 0;
  // The first register holds the upper half: 0x0012 and 0x3456 join to 0x00123456.
  cam->SetReg(0xF700, 0x0012);
  cam->SetReg(0xF500, 0x3456);
  ASSERT_EQ(f->GetNamedValue("oemid", &oem, 0), S_OK);
  EXPECT_EQ(oem, 0x00123456u);
  cam->SetReg(0xF700, 0x9999);
  cam->SetReg(0xF500, 0x9999);
  EXPECT_EQ(f->GetNamedValue("oemid", &oem, 0), E_NOTIMPL);
}

TEST_F(UsbDeviceOpsTest, RevisionAndBootLoaderEntryAndExit) {
  auto u = Open(0, 0x0105);
  uint32_t untouched = 0xABCD;
  // 0x0105 is 261. The output argument is not used, even when one is passed.
  EXPECT_EQ(u->GetNamedValue("revision", &untouched, 0), 261);
  EXPECT_EQ(untouched, 0xABCDu);
  EXPECT_EQ(u->SetNamedValue("other", nullptr, 0), E_NOTIMPL);
  ASSERT_EQ(u->SetNamedValue("bootloader", nullptr, 0), S_OK);
  EXPECT_TRUE(cam->InBootloader());
  // Gives up the handle of the device that has gone, before it is opened again under its new id.
  u.reset();

  // The camera now enumerates as the boot-loader device.
  CUsb boot(nullptr, 1, &model, nullptr, win::Utf8ToUtf16(host.IdOf(*cam)).c_str(), 4, false);
  ASSERT_EQ(boot.bNewOpen(false, false), S_OK);
  EXPECT_EQ(boot.GetNamedValue("bootloader", nullptr, 0), 1);
  // The way back is a separate name, understood by the object that has the boot loader open.
  ASSERT_EQ(boot.SetNamedValue("rebootloader", nullptr, 0), S_OK);
  EXPECT_FALSE(cam->InBootloader());
}

}  // namespace
