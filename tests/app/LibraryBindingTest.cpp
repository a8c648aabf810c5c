#include "tests/app/BinDir.h"
#include "app/shell/LibraryBinding.h"

#include <gtest/gtest.h>

TEST(LibraryBinding, FindsTheSdkAndTheStandInLibraryByAbsolutePath) {
  LibraryBinding b;
  QString error;
  ASSERT_TRUE(b.BindFirst(kBin, "libkestrix.so", &error)) << error.toStdString();
  EXPECT_EQ(b.KestrixPrefix(), "Nembra");
  EXPECT_NE(b.Kestrix().prefix, nullptr);
  // Defaults whether or not the library gives values: 500 and a step of 5.
  EXPECT_EQ(b.DefaultAeGain(), 500);
  EXPECT_EQ(b.AfStep(), 5);
  // Prefixed and plain names resolve through the one lookup.
  EXPECT_NE(b.Kestrix().enumV2, nullptr);
  ASSERT_NE(b.Kestrix().putPrivateFlag, nullptr);
  ASSERT_NE(b.Kestrix().getPrivateFlag, nullptr);
  const uint32_t before = b.Kestrix().getPrivateFlag();
  b.Kestrix().putPrivateFlag(~before & 0x2000, 0x2000);
  EXPECT_EQ(b.Kestrix().getPrivateFlag() & 0x2000, ~before & 0x2000);
  b.Kestrix().putPrivateFlag(before, 0x2000);
  ASSERT_TRUE(b.BindSecond(kBin, "libharvex.so", &error)) << error.toStdString();
  EXPECT_EQ(b.HarvexPrefix(), "Harvex");
  ASSERT_NE(b.Harvex().priFlag, nullptr);
  EXPECT_EQ(b.Harvex().priFlag(1, 1), 0);
  int entries = 0;
  HarvexEntries::ForEach(b.Harvex(), [&](const char* name, auto entry) {
    EXPECT_NE(reinterpret_cast<void*>(entry), nullptr) << name;
    ++entries;
  });
  EXPECT_EQ(entries, HarvexEntries::kCount);
  // The stand-in has no devices.
  ASSERT_NE(b.Harvex().open, nullptr);
  EXPECT_EQ(b.Harvex().open(nullptr), nullptr);
  EXPECT_EQ(b.Harvex().open("camera"), nullptr);
}

TEST(LibraryBinding, MissingLibraryOrPrefixIsReportedByName) {
  LibraryBinding b;
  QString error;
  EXPECT_FALSE(b.BindFirst(kBin, "libabsent.so", &error));
  EXPECT_EQ(error, "libabsent.so is missing.");
  // A library without the prefix entry counts as missing.
  EXPECT_FALSE(b.BindFirst("/usr/lib/x86_64-linux-gnu", "libz.so.1", &error));
  EXPECT_EQ(error, "libz.so.1 is missing.");
  // Only absolute paths are loaded.
  EXPECT_EQ(LoadLibraryAt("libharvex.so"), nullptr);
}

TEST(LibraryBinding, EntryPointsTheLibraryLacksStayEmpty) {
  LibraryBinding b;
  QString error;
  // The stand-in library has a prefix but none of the SDK's entry points.
  ASSERT_TRUE(b.BindFirst(kBin, "libharvex.so", &error));
  EXPECT_EQ(b.Kestrix().enumV2, nullptr);
  EXPECT_EQ(b.Kestrix().getDefAE, nullptr);
  EXPECT_EQ(b.Kestrix().deBayerV2, nullptr);
  EXPECT_EQ(b.DefaultAeGain(), 500);
  EXPECT_EQ(b.AfStep(), 5);
  // Harvex_Open is found under the prefix.
  EXPECT_NE(b.Kestrix().open, nullptr);
}
