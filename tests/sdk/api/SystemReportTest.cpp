/*
 * Checks the start-up system report in two halves: how given facts become text lines, and how the
 * facts are gathered from proc and sys files. The formatting tests fill a facts structure by hand,
 * capture standard error and compare the lines with their stamps removed. The gathering test
 * builds a fake root in the fixture's temporary folder and passes it as the root, so most values
 * don't depend on the machine.
 */
#include <gtest/gtest.h>

#include "sdk/api/SystemReport.h"
#include "tests/sdk/api/LogTestUtil.h"

using namespace logtest;

namespace {

class SystemReportTest : public LogFixture {
 protected:
  // The report's lines without their stamps.
  std::vector<std::string> Report(const SystemFacts& f, bool withTime) {
    Nembra_log_Level(1);  // lets the lines reach standard error
    testing::internal::CaptureStderr();
    WriteSystemReport(f, withTime);
    std::vector<std::string> out;
    for (const auto& l : Lines(testing::internal::GetCapturedStderr())) out.push_back(Msg(l));
    return out;
  }

  static SystemFacts Typical() {
    SystemFacts f;
    f.libraryPath = "/opt/nembra/lib/libnembra.so";
    f.exePath = "/usr/bin/quarvel";
    f.sysVendor = "Acme";
    f.productName = "Box 5";
    f.productFamily = "Tower";
    f.cpuName = "Example CPU 3000";
    f.cores = 4;
    f.threads = 8;
    f.memKb = 16ull * 1048576;
    f.osRelease = "6.1.0-18-amd64";
    return f;
  }

  // Writes a file below the fake root, creating its folders.
  void Put(const std::string& rel, const std::string& text) {
    const fs::path p = dir.path / rel;
    fs::create_directories(p.parent_path());
    WriteAll(p, text);
  }
};

// Returns the first match, or an empty string when there is none, so a comparison with "" asserts
// that the line is absent.
std::string LineStartingWith(const std::vector<std::string>& lines, const std::string& head) {
  for (const auto& l : lines)
    if (l.starts_with(head)) return l;
  return {};
}

}  // namespace

TEST_F(SystemReportTest, LinesInOrder) {
  const auto lines = Report(Typical(), true);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "sdk: libnembra.so, 31.20417.20261130");
  EXPECT_EQ(lines[1], "exe: quarvel");
  EXPECT_EQ(lines[2], "computer: Acme Box 5, Tower");
  EXPECT_EQ(lines[3], "cpu: Example CPU 3000");
  EXPECT_EQ(lines[4], "cpu: cores = 4, threads = 8");
  EXPECT_EQ(lines[5], "mem: 16G");
  // The release "6.1.0-18-amd64" is cut after its three numbers.
  EXPECT_EQ(lines[6], "os: linux, 6.1.0");
  EXPECT_EQ(lines[7], "arch: x64");
  EXPECT_TRUE(StartsWithShape(lines[8], "time: ######## ##:##:##")) << lines[8];
  // 6 for "time: ", 8 for the date, a space and 8 for the clock make 23, so nothing follows the
  // seconds.
  EXPECT_EQ(lines[8].size(), 23u);
}

TEST_F(SystemReportTest, EdgeCasesDropOrShapeTheirLine) {
  SystemFacts f = Typical();
  f.libraryPath.clear();
  f.exePath = "/opt/kamera-\xc3\xbc";  // a character of 128 or above
  f.productFamily = "Box";               // already contained
  f.cpuName.clear();
  f.memKb = 8191ull * 1024;  // 8191 MB
  f.osRelease = "";
  auto lines = Report(f, false);
  EXPECT_EQ(LineStartingWith(lines, "sdk:"), "");
  EXPECT_EQ(LineStartingWith(lines, "exe:"), "");
  EXPECT_EQ(LineStartingWith(lines, "computer:"), "computer: Acme Box 5");
  // The name line would come first and match this head too, so finding the cores line also shows
  // that the name line was dropped.
  EXPECT_EQ(LineStartingWith(lines, "cpu: "), "cpu: cores = 4, threads = 8");
  EXPECT_EQ(LineStartingWith(lines, "mem:"), "mem: 8191M");
  EXPECT_EQ(LineStartingWith(lines, "os:"), "os: linux, 0.0.0");
  EXPECT_EQ(LineStartingWith(lines, "time:"), "");

  f.productName.clear();  // a manufacturer alone gives no computer line
  // One kB over 16G is no whole number of gigabytes, so the size is given in megabytes, rounded
  // down: 16777217 / 1024 gives 16384.
  f.memKb = 16ull * 1048576 + 1;
  lines = Report(f, false);
  EXPECT_EQ(LineStartingWith(lines, "computer:"), "");
  EXPECT_EQ(LineStartingWith(lines, "mem:"), "mem: 16384M");

  // The opposite case: a product without a manufacturer still gives a line, with no leading space.
  f.sysVendor.clear();
  f.productName = "Box 5";
  f.productFamily = "";
  lines = Report(f, false);
  EXPECT_EQ(LineStartingWith(lines, "computer:"), "computer: Box 5");
}

TEST_F(SystemReportTest, FactsFromProcAndSys) {
  // The name's trailing blanks must be trimmed, and the repeated entry must not change the result.
  Put("proc/cpuinfo",
      "processor\t: 0\nvendor_id\t: Example\nmodel name\t: Example CPU 3000  \nprocessor\t: 1\n"
      "model name\t: Example CPU 3000\n");
  // MemTotal stands second, so it has to be found by its key and not by its position.
  Put("proc/meminfo", "MemFree:         1000 kB\nMemTotal:       16777216 kB\n");
  Put("sys/class/dmi/id/sys_vendor", "Acme\n");
  Put("sys/class/dmi/id/product_name", std::string(300, 'P') + "\n");  // too long: missing
  Put("sys/class/dmi/id/product_family", "Tower\n");
  // Two packages of two cores with two threads each, one CPU without topology.
  const char* topo[][3] = {{"cpu0", "0", "0"}, {"cpu1", "0", "0"}, {"cpu2", "1", "0"}, {"cpu3", "1", "0"},
                           {"cpu4", "0", "1"}, {"cpu5", "0", "1"}, {"cpu6", "1", "1"}, {"cpu7", "1", "1"}};
  // Each row is CPU, core id, package id. Core ids repeat across packages, so cores are distinct
  // pairs: (0,0), (1,0), (0,1) and (1,1) make 4, where core ids alone would make 2.
  for (const auto& t : topo) {
    Put(std::string("sys/devices/system/cpu/") + t[0] + "/topology/core_id", std::string(t[1]) + "\n");
    Put(std::string("sys/devices/system/cpu/") + t[0] + "/topology/physical_package_id", std::string(t[2]) + "\n");
  }
  fs::create_directories(dir.path / "sys/devices/system/cpu/cpu8");
  // This folder starts with "cpu" but has no number after it, so its core id 9 must not add a
  // core.
  fs::create_directories(dir.path / "sys/devices/system/cpu/cpufreq/topology");
  Put("sys/devices/system/cpu/cpufreq/topology/core_id", "9\n");
  fs::create_directories(dir.path / "proc/self");
  // The link's target need not exist, since the expected path is the link's own text.
  fs::create_symlink("/opt/app/kamera", dir.path / "proc/self/exe");

  const SystemFacts f = GatherSystemFacts(dir.path.string());
  EXPECT_EQ(f.cpuName, "Example CPU 3000");
  EXPECT_EQ(f.memKb, 16777216u);
  EXPECT_EQ(f.sysVendor, "Acme");
  EXPECT_EQ(f.productName, "");
  EXPECT_EQ(f.productFamily, "Tower");
  EXPECT_EQ(f.cores, 4u);
  EXPECT_EQ(CountProcessorCores(dir.path.string()), 4u);
  EXPECT_EQ(f.exePath, "/opt/app/kamera");
  EXPECT_GT(f.threads, 0u);
  // Nothing under the fake root holds a release, so the value depends on the machine and only its
  // presence is checked.
  EXPECT_FALSE(f.osRelease.empty());
  // This code is linked into the test program here: its path is the program's.
  EXPECT_EQ(fs::path(f.libraryPath).filename(), "test_sdk_api");

  // A missing root gives zeros and empty strings instead of a failure.
  const SystemFacts none = GatherSystemFacts((dir.path / "absent").string());
  EXPECT_EQ(none.cores, 0u);
  EXPECT_EQ(none.memKb, 0u);
  EXPECT_EQ(none.cpuName, "");
  EXPECT_EQ(none.exePath, "");
}
