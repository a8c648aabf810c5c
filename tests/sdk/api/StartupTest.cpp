#include "TestPaths.h"
#include <algorithm>
// Start-up variants: a copy of the built library in a fresh folder, loaded in a child process.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>

#include "platform/registry/Registry.h"
#include "tests/sdk/api/LogTestUtil.h"

using namespace logtest;

namespace {

class Startup : public ::testing::Test {
 protected:
  // Places the library in the folder under the given file name.
  fs::path Install(const std::string& name = "libnembra.so") {
    const fs::path lib = dir.path / name;
    fs::copy_file(NEMBRA_LIB_PATH, lib);
    return lib;
  }

  void MachineValue(const char* name, const reg::Value& v) {
    reg::Registry r(dir.path / "reg" / "machine.ini", "", true);
    ASSERT_EQ(r.Set(reg::Scope::Machine, "SYSTEM", name, v), 0);
  }

  // Loads lib in a child process whose registry store is in <dir>/reg and whose standard
  // error goes to a file; records the flag word right after loading, then runs body.
  void Load(const fs::path& lib, const std::function<int(void*)>& body = {}) {
    const fs::path errFile = dir.path / "stderr.txt";
    const fs::path resultFile = dir.path / "flags.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("NEMBRA_REGISTRY_DIR", (dir.path / "reg").c_str(), 1);
      const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(10);
      void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) _exit(11);
      auto get = reinterpret_cast<uint32_t (*)()>(dlsym(h, "DllgetPrivateFlag"));
      Dl_info info{};
      // The copy itself must be the loaded object, not a library of the same name.
      if (!get || !dladdr(reinterpret_cast<void*>(get), &info) || lib != info.dli_fname) _exit(12);
      FILE* out = fopen(resultFile.c_str(), "w");
      if (!out) _exit(13);
      fprintf(out, "%x", get());
      fclose(out);
      _exit(body ? body(h) : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    flags = uint32_t(std::stoul(ReadAll(resultFile), nullptr, 16));
    stderrText = ReadAll(errFile);
  }

  TempDir dir;
  uint32_t flags = 0;
  std::string stderrText;
};

std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> v;
  for (const auto& l : Lines(text)) v.push_back(Msg(l));
  return v;
}

const char kSdkLine[] = "sdk: libnembra.so, 31.20417.20261130";

// Writes one debug-class line through the library's export.
int WriteProbeLine(void* h) {
  auto log = reinterpret_cast<uint8_t (*)(uint32_t, const char*, ...)>(dlsym(h, "Nembra_log"));
  return log && log(2, "%s: x = %d", "Probe", 1) == 0 ? 0 : 20;
}

}  // namespace

TEST_F(Startup, WithoutLogFileTheReportGoesToStandardErrorOnlyWhenALevelIsSet) {
  const fs::path lib = Install();
  Load(lib, WriteProbeLine);
  EXPECT_EQ(flags, UseIpp | UseSimd);  // no level bit
  EXPECT_EQ(stderrText, "");           // a host's standard error stays quiet by default

  // A configured level opens standard error from the configuration pass on; the report,
  // written before it, stays unseen there as it would without a debugger.
  MachineValue("LogLevel", reg::Value::Dword(2));
  Load(lib, WriteProbeLine);
  EXPECT_EQ(flags, UseIpp | UseSimd | LogDebug);
  const auto lines = Lines(stderrText);
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) EXPECT_TRUE(l.starts_with("#:[") && StartsWithShape(l.substr(3), "#")) << l;
  const auto msgs = Messages(stderrText);
  EXPECT_EQ(msgs.back(), "Probe: x = 1");
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), kSdkLine), 0);
  // The start-up lines written after the configuration pass do reach it.
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "simd: true"), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), {}), 4);  // library, stderr, flags, reg: no log file
}

TEST_F(Startup, GlogIsTruncatedAndTurnsVerboseAndTraceOn) {
  const fs::path lib = Install();
  WriteAll(dir.path / "libnembra.glog", "old line\n");
  WriteAll(dir.path / "libnembra.llog", "");  // later in the order: not used
  Load(lib, [](void* h) {
    auto file = reinterpret_cast<HRESULT (*)(const char16_t*)>(dlsym(h, "Nembra_log_File"));
    return file(u"/tmp/never.log") == E_UNEXPECTED ? WriteProbeLine(h) : 21;
  });
  EXPECT_EQ(flags, UseIpp | UseSimd | LogVerbose | LogTrace);
  EXPECT_EQ(stderrText, "");
  const std::string text = ReadAll(dir.path / "libnembra.glog");
  const auto lines = Lines(text);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_TRUE(StartsWithShape(lines[0], "[00:00:##.###][")) << lines[0];
  EXPECT_EQ(Msg(lines[0]), kSdkLine);
  EXPECT_EQ(text.find("old line"), std::string::npos);
  EXPECT_EQ(Msg(lines[lines.size() - 2]), "log: verbose");
  EXPECT_EQ(Msg(lines.back()), "Probe: x = 1");
  EXPECT_EQ(ReadAll(dir.path / "libnembra.llog"), "");
}

TEST_F(Startup, AlogKeepsOldLinesAndLogWinsOverIt) {
  const fs::path lib = Install();
  WriteAll(dir.path / "libnembra.alog", "old line\n");
  Load(lib);
  EXPECT_EQ(flags, UseIpp | UseSimd | LogVerbose);
  auto lines = Lines(ReadAll(dir.path / "libnembra.alog"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "old line");
  EXPECT_EQ(Msg(lines[1]), kSdkLine);

  WriteAll(dir.path / "libnembra.alog", "keep\n");
  WriteAll(dir.path / "libnembra.log", "");
  Load(lib);
  EXPECT_EQ(ReadAll(dir.path / "libnembra.alog"), "keep\n");
  lines = Lines(ReadAll(dir.path / "libnembra.log"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(Msg(lines[0]), kSdkLine);
}

TEST_F(Startup, VersionedNameWithWallClockFile) {
  const fs::path lib = Install("libnembra.so.31.2");
  WriteAll(dir.path / "libnembra.gllog", "");
  Load(lib);
  EXPECT_EQ(flags, UseIpp | UseSimd | LogVerbose | LogTrace | LogWallClock);
  const auto lines = Lines(ReadAll(dir.path / "libnembra.gllog"));
  ASSERT_GE(lines.size(), 7u);
  EXPECT_TRUE(StartsWithShape(lines[0], "[#### ##:##:##.###][")) << lines[0];
  EXPECT_EQ(Msg(lines[0]), "sdk: libnembra.so.31.2, 31.20417.20261130");
  for (const auto& l : lines) EXPECT_FALSE(Msg(l).starts_with("time:")) << l;  // stamps carry it
}

TEST_F(Startup, IniBesideTheLibraryThenMachineScopeWins) {
  const fs::path lib = Install();
  WriteAll(dir.path / "libnembra.log", "");
  WriteAll(dir.path / "libnembra.ini",
           "FrontEnd = 3\nLogLevel = verbose\nDisableSIMD = 0x5C3E91\nSetPreciseTimer = true\nUsbBlockSize = 200\n");
  MachineValue("FrontEnd", reg::Value::Dword(4));
  MachineValue("LogLevel", reg::Value::Dword(2));
  MachineValue("UsbBlockSize", reg::Value::Dword(150));
  Load(lib);
  EXPECT_EQ(flags, UseIpp | LogDebug);
  std::vector<std::string> cfg;
  for (const auto& m : Messages(ReadAll(dir.path / "libnembra.log")))
    if (m.starts_with("DllCfg") || m.starts_with("SetPreciseTimer") || m.starts_with("CfgUsbBlockSize")) {
      const size_t eq = m.find(" = ");
      cfg.push_back(eq == std::string::npos ? m : m.substr(0, eq + 2));
    }
  const std::vector<std::string> expected = {"DllCfg: DisableSIMD", "SetPreciseTimer: actual =",
                                             "DllCfg: SetPreciseTimer =", "DllCfg: frontend =", "DllCfg: frontend =",
                                             "CfgUsbBlockSize: 150"};  // once, the value that won
  EXPECT_EQ(cfg, expected);
  const std::string text = ReadAll(dir.path / "libnembra.log");
  EXPECT_LT(text.find("frontend = 3"), text.find("frontend = 4"));
}

TEST_F(Startup, BrokenIniIsReportedAndTheRegistryStillApplies) {
  const fs::path lib = Install();
  WriteAll(dir.path / "libnembra.log", "");
  WriteAll(dir.path / "libnembra.ini", "LogLevel = 1\nLogLevel = 2\n");
  MachineValue("LogDefect", reg::Value::Dword(1));
  Load(lib);
  EXPECT_EQ(flags, UseIpp | UseSimd | LogVerbose | LogDefect);
  const std::string text = ReadAll(dir.path / "libnembra.log");
  EXPECT_NE(text.find("]InitDll: err = "), std::string::npos) << text;
}
