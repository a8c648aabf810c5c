// Description text from files and archives in memory, including archives a device crafted.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/genicam/Unzip.h"
#include "tests/sdk/genicam/GenicamTestUtil.h"
#include "tests/sim/genicam/DescriptionBuilder.h"

namespace {

using namespace genicam;
using gtest_genicam::LogCapture;
using gtest_genicam::TempDir;

// The long run of one character deflates to far less than its 5022 bytes, so stored and declared
// sizes differ clearly.
const std::string kText = std::string(5000, 'x') + "<RegisterDescription/>";

// Sets the declared uncompressed size in the local header and the central directory entry.
std::string WithDeclaredSize(std::string zip, uint32_t size) {
  // The uncompressed size is at offset 22 of a local header and at offset 24 of a central
  // directory entry. Stopping 30 bytes before the end keeps both four-byte writes inside the
  // string. Both copies are changed so that they agree.
  for (size_t i = 0; i + 30 <= zip.size(); ++i) {
    if (std::memcmp(zip.data() + i, "PK\x03\x04", 4) == 0) std::memcpy(zip.data() + i + 22, &size, 4);
    if (std::memcmp(zip.data() + i, "PK\x01\x02", 4) == 0) std::memcpy(zip.data() + i + 24, &size, 4);
  }
  return zip;
}

TEST(Unzip, FirstFileOfAnArchive) {
  const std::string zip = sim::ZipBytes("desc.xml", kText);
  std::string out = "previous";
  ASSERT_TRUE(unzip(zip, out));
  EXPECT_EQ(out, kText);
}

TEST(Unzip, RefusedArchivesNeverCrash) {
  LogCapture log;
  const std::string zip = sim::ZipBytes("desc.xml", kText);
  std::string corrupt = zip;
  // The headers stay intact, so the archive opens and the damage appears only while its data is
  // unpacked.
  corrupt[40] ^= 0x5A;  // inside the deflated data
  corrupt[41] ^= 0x5A;
  const struct {
    const char* what;
    std::string bytes;
    bool untouched;  // the archive did not even open
  } cases[] = {
      {"not an archive", "hello, world", true},
      {"empty", "", true},
      {"cut in half", zip.substr(0, zip.size() / 2), true},
      {"declared size above the cap", WithDeclaredSize(zip, uint32_t(kMaxDescriptionBytes + 1)), false},
      {"declared size of 4 GiB", WithDeclaredSize(zip, 0xFFFFFFFFu), false},
      {"declared size larger than the data", WithDeclaredSize(zip, uint32_t(kText.size() + 100)), false},
      {"corrupted data", corrupt, false},
      {"empty first file", sim::ZipBytes("empty.xml", ""), false},
  };
  // The output tells how far the call got: an archive that does not open leaves the old text,
  // while a failure after opening leaves an empty string and no partial text. Half an archive
  // belongs to the first group, because the directory at its end is gone.
  for (const auto& c : cases) {
    std::string out = "previous";
    EXPECT_FALSE(unzip(c.bytes, out)) << c.what;
    EXPECT_EQ(out, c.untouched ? "previous" : "") << c.what;
  }
  EXPECT_TRUE(log.Has("unzip: unzOpen2 failed"));
  EXPECT_TRUE(log.Has("unzip: too large, size = " + std::to_string(kMaxDescriptionBytes + 1)));
  EXPECT_TRUE(log.Has("unzip: failed"));
}

TEST(ReadFile, WholeFilesOnly) {
  TempDir dir;
  gtest_genicam::WriteAll(dir.path / "plain.xml", kText);
  gtest_genicam::WriteAll(dir.path / "empty.xml", "");
  gtest_genicam::WriteAll(dir.path / "d.zip", sim::ZipBytes("d.xml", kText));
  // The read functions are judged by the output alone: text that still says "previous" means
  // nothing was read.
  std::string out = "previous";
  ReadFileToString((dir.path / "missing.xml").string(), out);
  EXPECT_EQ(out, "previous");
  ReadFileToString((dir.path / "empty.xml").string(), out);
  EXPECT_EQ(out, "previous");
  ReadFileToString(dir.path.string(), out);  // a folder is no description
  EXPECT_EQ(out, "previous");
  ReadFileToString((dir.path / "plain.xml").string(), out);
  EXPECT_EQ(out, kText);
  std::string unzipped;
  ReadZipFile((dir.path / "d.zip").string(), unzipped);
  EXPECT_EQ(unzipped, kText);
  std::string none = "previous";
  // Plain XML is no archive, so the zip reader leaves the output as it was.
  ReadZipFile((dir.path / "plain.xml").string(), none);
  EXPECT_EQ(none, "previous");
  // A file above the description cap is not read at all.
  gtest_genicam::WriteAll(dir.path / "big.xml", std::string(kMaxDescriptionBytes + 1, ' '));
  ReadFileToString((dir.path / "big.xml").string(), none);
  EXPECT_EQ(none, "previous");
}

}  // namespace
