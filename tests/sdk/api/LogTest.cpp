/*
 * Checks the log's output text, result codes and flag word by driving its calls and comparing what
 * lands in a file or on standard error. Log state and flags outlive a single call, so the shared
 * fixture resets them around each test and puts a fake clock in place, which makes elapsed stamps
 * exact. File tests open the file through the start-up probe first and advance the clock
 * afterwards, because stamps count from the probe. Standard error tests set a level first, then
 * capture, log and compare.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/sdk/api/LogTestUtil.h"

using namespace logtest;

namespace {

class Log : public LogFixture {
 protected:
  // Opens <dir>/libnembra.<suffix>log through the start-up probe of a library in dir.
  fs::path OpenProbeFile(const std::string& suffix) {
    // The empty file is in place before the probe runs, and the probe gets only the library's
    // path. An empty suffix gives libnembra.log, "g" would give libnembra.glog.
    const fs::path file = dir.path / ("libnembra." + suffix + "log");
    WriteAll(file, "");
    EXPECT_TRUE(LogStartupProbe((dir.path / "libnembra.so").string()));
    return file;
  }
};

// Holds the id of the calling thread, so it matches only lines logged from that same thread.
std::string Tag() { return "[" + std::to_string(Tid()) + "]"; }

}  // namespace

TEST_F(Log, FileLinesCarryElapsedTimeSinceTheProbe) {
  const fs::path file = OpenProbeFile("");
  clock.AdvanceMs(3723004);  // 1 h 2 min 3 s 4 ms
  LogPrint("%s: h = %d", "OpenUsb", 7);
  clock.AdvanceMs(100ull * 3600000);  // hours are not wrapped at 24
  // Raw text is not treated as a format: the %s must come out unchanged, with a line break added.
  LogRaw("raw %s text");
  EXPECT_EQ(ReadAll(file), "[01:02:03.004]" + Tag() + "OpenUsb: h = 7\n" + "[101:02:03.004]" + Tag() +
                               "raw %s text\n");
}

TEST_F(Log, FileOpenedByHostCarriesWallClockAndStaysTheOnlyFile) {
  const fs::path first = dir.path / "host.log";
  const fs::path second = dir.path / "other.log";
  ASSERT_EQ(Nembra_log_File(first.u16string().c_str()), S_OK);
  EXPECT_TRUE(PrivateFlags() & LogWallClock);
  EXPECT_EQ(PrivateFlags() & LogLevelBits, 0u);  // the level is not changed
  // A second file is refused while the first is open, and the refusal must come before the file is
  // created.
  EXPECT_EQ(Nembra_log_File(second.u16string().c_str()), E_UNEXPECTED);
  EXPECT_FALSE(fs::exists(second));
  LogPrint("%s", "hello");
  const std::string text = ReadAll(first);
  // Wall-clock digits can't be predicted, so only their shape is compared.
  EXPECT_TRUE(StartsWithShape(text, "[#### ##:##:##.###]" + Tag() + "hello\n")) << text;
  // The shape test checks just a prefix; the length rules out trailing text. The stamp with its
  // brackets takes 19 characters, "hello" and the line break 6.
  EXPECT_EQ(text.size(), 19 + Tag().size() + 6);
}

TEST_F(Log, HostFileErrorsMapToResults) {
  EXPECT_EQ(Nembra_log_File(nullptr), E_INVALIDARG);
  EXPECT_EQ(Nembra_log_File(u""), E_INVALIDARG);
  EXPECT_EQ(Nembra_log_File((dir.path / "missing" / "x.log").u16string().c_str()), E_INVALIDARG);
  EXPECT_EQ(Nembra_log_File(dir.path.u16string().c_str()), E_FAIL);  // a folder: EISDIR
  // A failed open must not leave the wall-clock flag behind.
  EXPECT_EQ(PrivateFlags(), 0u);
}

TEST_F(Log, WithoutFileLinesGoToStandardErrorWithClockStamp) {
  // The fake clock starts at 5000 ms, hence the subtraction. Without a file the stamp is the
  // clock's own reading, and its hours are not padded to two digits.
  clock.AdvanceMs(3661001 - 5000);  // 1:01:01.001 since the clock's origin
  Nembra_log_Level(3);  // standard error is written only when a level asks for it
  testing::internal::CaptureStderr();
  LogPrint("%s: x = %u", "Op", 5u);
  EXPECT_EQ(LogRaw("as is %d"), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "#:[1:01:01.001]" + Tag() + "Op: x = 5\n#:[1:01:01.001]" + Tag() + "as is %d\n");
}

TEST_F(Log, StandardErrorStaysQuietWithoutALevel) {
  testing::internal::CaptureStderr();
  LogRaw("unconditional");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  Nembra_log_Level(1);
  // Reading the captured text ends the capture, so a new one has to start before the second call.
  testing::internal::CaptureStderr();
  LogRaw("unconditional");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unconditional"), std::string::npos);
}

TEST_F(Log, LongMessagesAreCutNeverOverflow) {
  const std::string big(5000, 'x');
  Nembra_log_Level(3);
  testing::internal::CaptureStderr();
  LogPrint("%s", big.c_str());
  LogRaw(big.c_str());
  auto lines = Lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    // Here the stamps share the buffer with the text: 2048 less the line break and the terminator
    // leaves 2046 for both.
    EXPECT_EQ(l.size(), 2046u);  // 2048-byte line buffer: text, line break, terminator
    EXPECT_EQ(l.substr(0, 3), "#:[");
  }
  const fs::path file = OpenProbeFile("");
  LogPrint("%s", big.c_str());
  auto fileLines = Lines(ReadAll(file));
  ASSERT_EQ(fileLines.size(), 1u);
  // In a file the stamps don't count against the limit, so the message alone keeps 2047
  // characters, one more than the whole line above.
  EXPECT_EQ(Msg(fileLines[0]), big.substr(0, 2047));
}

TEST_F(Log, LinesOfManyThreadsStayWhole) {
  const fs::path file = OpenProbeFile("");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // The index is padded to three digits and the thread number has one, so every message has
      // the same length whatever the interleaving.
      for (int i = 0; i < 200; ++i) LogPrint("%s: t = %d, i = %03d, %s", "Worker", t, i, "payload-payload-payload");
    });
  for (auto& th : threads) th.join();
  auto lines = Lines(ReadAll(file));
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines) {
    ASSERT_TRUE(StartsWithShape(l, "[00:00:00.000][")) << l;
    ASSERT_TRUE(StartsWithShape(Msg(l), "Worker: t = #, i = ###, payload-payload-payload")) << l;
    // A line with part of another glued to its end would pass the prefix test but not this one: 8
    // + 7 + 9 + 23 = 47 characters.
    ASSERT_EQ(Msg(l).size(), 47u) << l;
  }
}

TEST_F(Log, ApiCallLineUsesTheExportPrefix) {
  const fs::path file = OpenProbeFile("");
  // The prefix before the first underscore is replaced by Nembra_, while a name such as
  // DllRwcFlash is kept as it is.
  LogApiCall("Kestrix_put_Speed", "%p, %hu", reinterpret_cast<void*>(0x1234), (unsigned short)3);
  LogApiCall("DllRwcFlash", "%u", 9u);
  auto lines = Lines(ReadAll(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Msg(lines[0]), "Nembra_put_Speed: arg = (0x1234, 3)");
  EXPECT_EQ(Msg(lines[1]), "DllRwcFlash: arg = (9)");
}

TEST_F(Log, LevelCallsKeepOneLevelBitAndReportRepeats) {
  struct Step {
    uint32_t level;
    HRESULT result;
    uint32_t levelBits;
  };
  // The steps share one log state, so each result depends on the row before. Level 4 counts as a
  // repeat of 3, and a rejected level leaves the bits alone.
  const Step steps[] = {
      {0, S_FALSE, 0},        {2, S_OK, LogDebug},      {2, S_FALSE, LogDebug},  {1, S_OK, LogError},
      {3, S_OK, LogVerbose},  {4, S_FALSE, LogVerbose}, {5, E_INVALIDARG, LogVerbose},
      {0, S_OK, 0},           {0xFFFFFFFF, E_INVALIDARG, 0},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(Nembra_log_Level(s.level), s.result) << s.level;
    EXPECT_EQ(PrivateFlags() & LogLevelBits, s.levelBits) << s.level;
  }
  // Several level bits set by the host: setting one of them is a change.
  DllputPrivateFlag(LogError | LogDebug, 0);
  EXPECT_EQ(Nembra_log_Level(2), S_OK);
  EXPECT_EQ(PrivateFlags() & LogLevelBits, LogDebug);
}

TEST_F(Log, HostLinesFollowTheClassOfTheirLevel) {
  Nembra_log_Level(1);  // error class only
  testing::internal::CaptureStderr();
  Nembra_log(0, "%s", "always");
  Nembra_log(1, "%s", "error");
  Nembra_log(2, "%s", "debug");
  Dlllog(9, "%s", "verbose");
  Nembra_log_str(1, "str %s");
  Dlllogstr(3, "str verbose");
  // Null text returns 0 and adds no line, which the comparison of the joined output below
  // confirms.
  EXPECT_EQ(Nembra_log(0, nullptr), 0);
  EXPECT_EQ(Nembra_log_str(0, nullptr), 0);
  std::string out;
  for (const auto& l : Lines(testing::internal::GetCapturedStderr())) out += Msg(l) + "|";
  EXPECT_EQ(out, "always|error|str %s|");
  EXPECT_FALSE(LogTraceOn());
  // The mask clears the old level bits before the new ones are set. Error lines stay on although
  // only the debug bit is set, since a level includes the classes below it.
  DllputPrivateFlag(LogDebug | LogTrace, LogLevelBits);
  EXPECT_TRUE(LogTraceOn() && LogDebugOn() && LogErrorOn() && !LogVerboseOn());
}

// The rule is after = (before & ~bits) | value. For 0x6000 with value 0 and bits 0x4000 that
// leaves 0x2000; with bits 0 the call only adds flags.
TEST_F(Log, PutPrivateFlagCombinesValueAndMask) {
  struct Case {
    uint32_t before, value, bits, after;
  };
  const Case cases[] = {
      {0x0, 0x4000, 0x4000, 0x4000},            // sets UseSimd
      {0x6000, 0x0, 0x4000, 0x2000},            // clears it
      {0x8300, 0x10, 0x0, 0x8310},              // sets 0x10, keeps the rest
      {0xFFFF0000, 0x1, 0xF0000000, 0x0FFF0001},
      {0x1234, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},  // any combination, unknown bits kept
  };
  for (const Case& c : cases) {
    DllputPrivateFlag(c.before, 0xFFFFFFFF);
    EXPECT_EQ(DllputPrivateFlag(c.value, c.bits), S_OK);
    EXPECT_EQ(DllgetPrivateFlag(), c.after) << std::hex << c.before << " " << c.value << " " << c.bits;
  }
}

TEST_F(Log, ConcurrentFlagUpdatesLoseNothing) {
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      // Each thread owns one bit from 20 to 27 and leaves it set. An update that was not atomic
      // could write back a stale word and drop another thread's bit.
      const uint32_t bit = 1u << (20 + t);
      for (int i = 0; i < 20000; ++i) {
        DllputPrivateFlag(bit, bit);
        DllputPrivateFlag(0, bit);
      }
      DllputPrivateFlag(bit, bit);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(DllgetPrivateFlag(), 0xFFu << 20);
}

TEST(LogFileName, SharedObjectTailIsStrippedBeforeTheSuffix) {
  // A numeric version after .so goes together with it, but .so.beta loses just .beta. Any other
  // name loses its last extension, and a dot in a folder name doesn't count.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/x/libnembra.so", "/opt/x/libnembra.glog"},
      {"/opt/x/libnembra.so.31", "/opt/x/libnembra.glog"},
      {"/opt/x/libnembra.so.31.2", "/opt/x/libnembra.glog"},
      {"/opt/x/nembra.dll", "/opt/x/nembra.glog"},
      {"/opt/x/libfoo.sox", "/opt/x/libfoo.glog"},
      {"/opt/x/lib.so.beta", "/opt/x/lib.so.glog"},
      {"/opt/x/libnembra.so.so", "/opt/x/libnembra.so.glog"},
      {"/opt/x.y/libnembra", ""},  // no dot in the file name
      {"libnembra.so", "libnembra.glog"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(LibrarySiblingPath(in, "glog"), out) << in;
}
