#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/win/Utf.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/usb/FirmwarePackage.h"
#include "tests/sim/usb/SimFirmwarePackage.h"

namespace {

// 200 payload bytes after the header region unless a case adds more.
bool ParseText(const std::string& text, FwPackage& pkg, size_t payload = 200) {
  sim::FwPackageBuilder b;
  b.header = text;
  b.payload.assign(payload, 0xAB);
  pkg = FwPackage{};
  const std::vector<uint8_t> body = b.Body();
  return FwPackage::Parse(body.data(), body.size(), pkg);
}

class FwPackageFile : public testing::Test {
 protected:
  std::string path;
  void SetUp() override {
    char tmpl[] = "/tmp/fwpkgXXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path = tmpl;
  }
  void TearDown() override { std::remove(path.c_str()); }
  bool LoadBytes(const std::vector<uint8_t>& bytes, FwPackage& pkg) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return FwPackage::Load(win::Utf8ToUtf16(path).c_str(), pkg);
  }
};

TEST(FwPackageParse, FieldsAndSeparators) {
  FwPackage pkg;
  ASSERT_TRUE(ParseText(
      "model: A123 B45\nFIRMWARE 1.2.3 10 20\nfpga\t4.5:30 40\nSENSOR 0 8\nHardware 1.2 1.9\n"
      "SPI 1\nGIGE yes\nIIC 1\nMPFSPI 0\nMODEL *\n",
      pkg));
  EXPECT_EQ(pkg.models, (std::vector<std::string>{"A123", "B45", "*"}));
  EXPECT_EQ(pkg.firmwareVersion[0], 1u);
  EXPECT_EQ(pkg.firmwareVersion[2], 3u);
  EXPECT_EQ(pkg.firmwareVersion[3], 0u);
  EXPECT_EQ(pkg.firmwareOffset, 10u);
  EXPECT_EQ(pkg.firmwareSize, 20u);
  EXPECT_EQ(pkg.fpgaVersionMajor, 4u);
  EXPECT_EQ(pkg.fpgaVersionMinor, 5u);
  EXPECT_EQ(pkg.fpgaOffset, 30u);
  EXPECT_EQ(pkg.fpgaSize, 40u);
  EXPECT_EQ(pkg.sensorSize, 8u);
  EXPECT_EQ(pkg.hwMinMinor, 2u);
  EXPECT_EQ(pkg.hwMaxMinor, 9u);
  EXPECT_TRUE(pkg.spi);
  EXPECT_FALSE(pkg.gige);  // only "1" sets a flag
  EXPECT_TRUE(pkg.iic);
  EXPECT_FALSE(pkg.mpfSpi);
}

TEST(FwPackageParse, CountsLinesNotKeys) {
  FwPackage pkg;
  EXPECT_FALSE(ParseText("FIRMWARE 1.2.3.4 0 10\nSPI 1\n", pkg));
  ASSERT_TRUE(ParseText("FIRMWARE 1.2.3.4 0 10\n\n\nFIRMWARE 2.0.0.1 5 6\n", pkg));
  EXPECT_EQ(pkg.firmwareVersion[0], 2u);
  EXPECT_EQ(pkg.firmwareVersion[3], 1u);
  EXPECT_EQ(pkg.firmwareSize, 6u);
  ASSERT_TRUE(ParseText("MODEL X\nFIRMWARE 1.0.0 0 1\n", pkg));
  EXPECT_EQ(pkg.fpgaSize, 0u);
  EXPECT_EQ(pkg.sensorSize, 0u);
}

TEST(FwPackageParse, EdgeLines) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"MODEL X\nFIRMWARE 1.0.0 0 10\r\n", false},        // carriage return stays in the size
      {"MODEL X\nFIRMWARE 1.0.0 0 10 \n", false},         // trailing empty token
      {"MODEL X \nFIRMWARE 1.0.0 0 10\n", true},          // adds an empty model name
      {" FIRMWARE junk\nMODEL X\nFIRMWARE 1.0.0 0 10\n", true},  // empty key: ignored
      {"MODEL X\nFPGA 4 0 10\n", false},                  // no minor part
      {"MODEL X\nFIRMWARE 1 0 10\n", false},              // version too short
      {"MODEL X\nFIRMWARE 1.0.0 0x1 10\n", false},        // not a whole decimal number
      {"HARDWARE 1.0\nMODEL X\nFIRMWARE 1.0.0 0 10\n", false},
      // Any malformed line fails the load, also one after the counted lines.
      {"MODEL X\nFIRMWARE 1.0.0 0 10\nHARDWARE 1.0\n", false},
      {"MODEL X\nFIRMWARE 1.0.0 0 10\nSPI\n", false},
      {"MODEL\nFIRMWARE 1.0.0 0 10\nMODEL Y\n", false},
      {"MODEL X\nFIRMWARE 1.0.0 0 200\n", true},          // ends exactly at the body's end
      {"MODEL X\nFIRMWARE 1.0.0 0 201\n", false},
      {"MODEL X\nFIRMWARE 1.0.0 1 200\n", false},
      // Offset plus size wrap in 32 bits; the check must not.
      {"MODEL X\nFIRMWARE 1.0.0 4294967295 2\n", false},
      {"MODEL X\nFIRMWARE 1.0.0 4294966272 1025\n", false},
      {"MODEL X\nFIRMWARE 1.0.0 0 99999999999\n", false},
      {"MODEL X\n", false},
  };
  for (const Case& c : cases) {
    FwPackage pkg;
    EXPECT_EQ(ParseText(c.text, pkg), c.ok) << c.text;
  }
  FwPackage pkg;
  ASSERT_TRUE(ParseText("MODEL X \nFIRMWARE 1.0.0 0 10\n", pkg));
  EXPECT_EQ(pkg.models, (std::vector<std::string>{"X", ""}));
  ASSERT_FALSE(ParseText("MODEL X\nFIRMWARE 1.0.0 0 201\n", pkg));
  EXPECT_EQ(pkg.firmwareSize, 0u);
}

TEST(FwPackageParse, HeaderWithoutZeroStaysInItsRegion) {
  std::vector<uint8_t> body(FwPackage::kHeaderRegion + 16, 'A');
  const std::string text = "MODEL X\nFIRMWARE 1.0.0 0 16\nMODEL ";
  std::copy(text.begin(), text.end(), body.begin());
  FwPackage pkg;
  ASSERT_TRUE(FwPackage::Parse(body.data(), body.size(), pkg));
  // The last model name runs to the end of the header region, not into the payloads.
  EXPECT_EQ(pkg.models.back().size(), FwPackage::kHeaderRegion - text.size());
  EXPECT_FALSE(FwPackage::Parse(body.data(), 100, pkg));
}

TEST_F(FwPackageFile, LoadsAndUnscrambles) {
  sim::FwPackageBuilder b;
  const auto fw = sim::Pattern(300, 5);
  const uint32_t off = b.Add(sim::Pattern(10, 1));
  const uint32_t fwOff = b.Add(fw);
  b.header = "MODEL X\nSENSOR " + std::to_string(off) + " 10\nFIRMWARE 3.1.4.1 " + std::to_string(fwOff) + " 300\n";
  const std::vector<uint8_t> file = b.File();
  // Scrambling changes the body: the header text is not readable in the file.
  EXPECT_EQ(std::string(file.begin(), file.end()).find("MODEL"), std::string::npos);
  FwPackage pkg;
  ASSERT_TRUE(LoadBytes(file, pkg));
  EXPECT_EQ(pkg.firmwareSize, 300u);
  EXPECT_EQ(std::vector<uint8_t>(pkg.Payload(pkg.firmwareOffset), pkg.Payload(pkg.firmwareOffset) + 300), fw);
  EXPECT_EQ(pkg.firmwareVersion[3], 1u);
}

TEST_F(FwPackageFile, RefusesDamageAndShortFiles) {
  sim::FwPackageBuilder b;
  b.Add(sim::Pattern(64, 9));
  b.header = "MODEL X\nFIRMWARE 1.0.0 0 64\n";
  std::vector<uint8_t> file = b.File();
  FwPackage pkg;
  ASSERT_TRUE(LoadBytes(file, pkg));
  for (size_t at : {size_t{0}, size_t{16}, size_t{500}, file.size() - 1}) {
    std::vector<uint8_t> bad = file;
    bad[at] ^= 0x01;
    EXPECT_FALSE(LoadBytes(bad, pkg)) << at;
  }
  // Exactly 1040 bytes (an empty payload area) is too short.
  sim::FwPackageBuilder tiny;
  tiny.header = "MODEL X\nMODEL Y\n";
  ASSERT_EQ(tiny.File().size(), 1040u);
  EXPECT_FALSE(LoadBytes(tiny.File(), pkg));
  tiny.payload.push_back(0);
  EXPECT_TRUE(LoadBytes(tiny.File(), pkg));
  EXPECT_FALSE(FwPackage::Load(u"/nonexistent/pkg.bin", pkg));
  EXPECT_TRUE(pkg.body.empty());
}

}  // namespace

// A file far larger than any package (sparse, so it costs no disk) is refused before anything
// is allocated for it, through the library's export as well.
TEST_F(FwPackageFile, OversizeFileIsRefusedWithoutAllocating) {
  FwPackage pkg;
  for (uint64_t size : {FwPackage::kMaxFileBytes + 1, uint64_t{1} << 40}) {
    if (truncate(path.c_str(), off_t(size)) != 0) GTEST_SKIP() << "no sparse file of " << size << " bytes here";
    EXPECT_FALSE(FwPackage::Load(win::Utf8ToUtf16(path).c_str(), pkg)) << size;
    EXPECT_TRUE(pkg.body.empty());
    EXPECT_EQ(Nembra_Update(u"\\\\?\\usb#vid_3e7a&pid_1234#1-1", win::Utf8ToUtf16(path).c_str(), nullptr, nullptr),
              E_INVALIDARG)
        << size;
  }
}
