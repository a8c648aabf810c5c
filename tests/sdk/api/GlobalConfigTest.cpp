/*
 * Checks how library-wide settings reach g_cfg and the private flag word. They come from two
 * sources: INI text, parsed into a property tree and passed to DllCfg, and registry values, read
 * by DllCfgRegistry. ReadGlobalConfig runs both in that order, so a registry value replaces one
 * from the INI file. The settings are process-wide, so a test that needs initial values again
 * halfway through must call GlobalConfigResetForTest. The last test applies a configured
 * percentage to the USB block sizes in a model table.
 */
#include <gtest/gtest.h>

#include <functional>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "platform/registry/Registry.h"
#include "sdk/api/Startup.h"
#include "sdk/usb/ModelTable.h"
#include "tests/sdk/api/LogTestUtil.h"

using namespace logtest;
using reg::Value;

namespace {

// Feeds settings from either source. Ini applies its text at once, while Reg only stores a value
// that takes effect with the next ApplyReg or ReadGlobalConfig.
class GlobalConfig : public LogFixture {
 protected:
  void Ini(const std::string& text) {
    std::istringstream in(text);
    boost::property_tree::ptree tree;
    // Throws on malformed text and on repeated keys, so tests of such input go through
    // ReadGlobalConfig instead.
    boost::property_tree::read_ini(in, tree);
    DllCfg(tree);
  }
  // A store whose machine scope the test may fill.
  reg::Registry& Store() {
    // Created on first use inside the test's folder and then kept, so values from earlier Reg
    // calls stay in place for later passes of the same test.
    if (!store_) store_ = std::make_unique<reg::Registry>(dir.path / "machine.ini", "", true);
    return *store_;
  }
  // A failed ASSERT leaves only this helper; the test itself goes on and is marked as failed.
  void Reg(const char* name, const Value& v) { ASSERT_EQ(Store().Set(reg::Scope::Machine, "SYSTEM", name, v), 0); }
  void ApplyReg() { DllCfgRegistry(&Store(), "SYSTEM"); }

 private:
  std::unique_ptr<reg::Registry> store_;
};

using Getter = std::function<int64_t()>;

// One key and value with the result expected in g_cfg. The 64-bit type holds both negative
// settings and 0xFFFFFFFF without changing their value.
struct SettingCase {
  const char* key;
  const char* iniValue;
  Getter get;
  int64_t expected;
};

// Wraps the read in a function, so that a table built before the INI text is applied still sees
// the value as it is afterwards.
#define SETTING(name) [] { return int64_t(g_cfg.name.load()); }

}  // namespace

TEST_F(GlobalConfig, InitialValues) {
  EXPECT_EQ(g_cfg.FrontEnd, 4);
  EXPECT_EQ(g_cfg.BackEnd, 3);
  EXPECT_EQ(g_cfg.CpuPolicy, 1u);
  EXPECT_EQ(g_cfg.EnableDefect, 3);
  EXPECT_EQ(g_cfg.SlowUsbGrab, 0xFFFFFFFFu);
  EXPECT_EQ(g_cfg.EmptyBasketTimeout, 1000u);
  // Temperature targets are kept in tenths of a degree, so this is -273.2.
  EXPECT_EQ(g_cfg.MinTecTarget, -2732);
  EXPECT_EQ(g_cfg.GvcpResendTrigger, 5);
  EXPECT_EQ(g_cfg.GvspWaitPercent, 1);
  EXPECT_EQ(g_cfg.GvspForwardLost, 20);
  EXPECT_TRUE(g_cfg.IspGamma && g_cfg.PipelineWB && g_cfg.ThisMatrix && g_cfg.TempTint && g_cfg.TecFan);
  EXPECT_FALSE(g_cfg.CfgEEPROM || g_cfg.Raw2 || g_cfg.ZeroPadding || g_cfg.GigeBusy);
  EXPECT_TRUE(g_cfg.CfgIni.empty());
}

// Forms and clamps of the INI file, one key at a time from the initial values.
TEST_F(GlobalConfig, IniFormsAndClamps) {
  // Numbers outside a key's range move to the nearest limit: FrontEnd takes 1 as 2 and 5000 as
  // 1024. Text that is not a number from end to end, such as "12abc", and empty text count as
  // absent and leave the initial value. "010" is 10, not octal 8. Temperatures are multiplied by
  // ten before the limits apply, so -274 becomes -2740 and then -2732, and 2000000000 saturates at
  // 2147483647. EmptyBasketTimeout keeps 0 as it is but raises 1 to 99 to 100.
  const SettingCase cases[] = {
      {"FrontEnd", "1", SETTING(FrontEnd), 2},
      {"FrontEnd", "5000", SETTING(FrontEnd), 1024},
      {"FrontEnd", "0x10", SETTING(FrontEnd), 16},
      {"FrontEnd", "010", SETTING(FrontEnd), 10},  // decimal first
      {"FrontEnd", "12abc", SETTING(FrontEnd), 4},
      {"FrontEnd", "-3", SETTING(FrontEnd), 2},
      {"FrontEnd", "", SETTING(FrontEnd), 4},
      {"BackEnd", "1025", SETTING(BackEnd), 1024},
      {"RealTime", "9", SETTING(RealTime), 2},
      {"ThreadPriority", "-1", SETTING(ThreadPriority), 0},
      {"IspEnable", "-5", SETTING(IspEnable), -1},
      {"IspEnable", "1", SETTING(IspEnable), 1},
      {"CpuLatency", "-100", SETTING(CpuLatency), -100},
      {"CpuLatency", "4294967295", SETTING(CpuLatency), 0},  // does not fit: absent
      {"CpuPolicy", "7", SETTING(CpuPolicy), 2},
      {"CpuPolicy", "0", SETTING(CpuPolicy), 0},
      {"SlowUsbGrab", "7", SETTING(SlowUsbGrab), 7},
      {"SlowUsbGrab", "4294967296", SETTING(SlowUsbGrab), 0xFFFFFFFF},
      {"SlowUsbGrab", "-1", SETTING(SlowUsbGrab), 0xFFFFFFFF},
      {"FlushTriggerSync", "0", SETTING(FlushTriggerSync), 0},
      {"FrameRateHistogramV2", "0x20", SETTING(FrameRateHistogramV2), 32},
      {"EnableDefect", "Hardware", SETTING(EnableDefect), 1},
      {"EnableDefect", "Software", SETTING(EnableDefect), 2},
      {"EnableDefect", "257", SETTING(EnableDefect), 1},  // low 8 bits
      {"EnableDefect", "hardware", SETTING(EnableDefect), 3},
      {"EmptyBasketTimeout", "50", SETTING(EmptyBasketTimeout), 100},
      {"EmptyBasketTimeout", "1", SETTING(EmptyBasketTimeout), 100},
      {"EmptyBasketTimeout", "0", SETTING(EmptyBasketTimeout), 0},
      {"EmptyBasketTimeout", "100", SETTING(EmptyBasketTimeout), 100},
      {"EmptyBasketTimeout", "5000", SETTING(EmptyBasketTimeout), 5000},
      {"EmptyBasketTimeout", "20000", SETTING(EmptyBasketTimeout), 10000},
      {"MinTecTarget", "-274", SETTING(MinTecTarget), -2732},
      {"MinTecTarget", "-273", SETTING(MinTecTarget), -2730},
      {"MaxTecTarget", "20", SETTING(MaxTecTarget), 200},
      {"DefTecTarget", "0", SETTING(DefTecTarget), 0},
      {"DefTecTarget", "2000000000", SETTING(DefTecTarget), 2147483647},
      {"GvcpRetry", "9", SETTING(GvcpRetry), 8},
      {"GvcpRetry", "0", SETTING(GvcpRetry), 2},
      {"GvcpTimeout", "1", SETTING(GvcpTimeout), 3},
      {"GvcpTimeout", "100", SETTING(GvcpTimeout), 75},
      {"GvcpResendTrigger", "11", SETTING(GvcpResendTrigger), 10},
      {"GvspWaitPercent", "101", SETTING(GvspWaitPercent), 100},
      {"GvcpLost", "70000", SETTING(GvcpLost), 10000},
      {"GvspLost", "12", SETTING(GvspLost), 12},
      {"GvspForwardLost", "5", SETTING(GvspForwardLost), 10},
      {"GvspForwardLost", "60", SETTING(GvspForwardLost), 50},
      {"GvspTick01ms", "-7", SETTING(GvspTick01ms), -7},
      {"UsbBlockSize", "5", SETTING(UsbBlockSize), 5},  // kept as given; out of range acts as 100
      // Booleans: a number (non-zero true), else exactly "true".
      {"ZeroPadding", "1", SETTING(ZeroPadding), 1},
      {"ZeroPadding", "true", SETTING(ZeroPadding), 1},
      {"AssertRaw", "-2", SETTING(AssertRaw), 1},
      {"IspGamma", "TRUE", SETTING(IspGamma), 0},
      {"IspGamma", "yes", SETTING(IspGamma), 0},
      {"IspGamma", "0", SETTING(IspGamma), 0},
      {"IspGamma", "", SETTING(IspGamma), 1},
      {"Raw2", "true", SETTING(Raw2), 1},
      {"TecFan", "0x0", SETTING(TecFan), 0},
  };
  for (const SettingCase& c : cases) {
    // Reset per case, since a value treated as absent would otherwise leave the previous row's
    // result in place.
    GlobalConfigResetForTest();
    Ini(std::string(c.key) + " = " + c.iniValue + "\n");
    EXPECT_EQ(c.get(), c.expected) << c.key << " = '" << c.iniValue << "'";
  }
}

#undef SETTING

// Key names are case-sensitive and count only outside sections, so none of these three lines takes
// effect.
TEST_F(GlobalConfig, KeysAreExactTopLevelNames) {
  Ini("frontend = 9\n[Section]\nFrontEnd = 9\nBackEnd = 9\n");
  EXPECT_EQ(g_cfg.FrontEnd, 4);
  EXPECT_EQ(g_cfg.BackEnd, 3);
  Ini("CfgIni = /data/cams\n");
  Ini("CfgIni = \n");  // empty keeps the earlier folder
  EXPECT_EQ(g_cfg.CfgIni, "/data/cams");
}

// A level replaces the earlier level bits and leaves the others alone: "Error" turns debug with
// trace into error with trace. Numbers 1 to 4 select a level, while 0, 5 and unknown words change
// nothing. One particular number, in hexadecimal or decimal, selects verbose and switches trace on
// as well.
TEST_F(GlobalConfig, LogLevelForms) {
  struct LevelCase {
    const char* value;
    uint32_t before, after;
  };
  const uint32_t V = LogVerbose;
  const LevelCase cases[] = {
      {"DEBUG", V, LogDebug},
      {"Error", LogDebug | LogTrace, LogError | LogTrace},
      {"verbose", LogError, V},
      {"1", LogDebug, LogError},
      {"4", LogError, V},
      {"0", LogDebug, LogDebug},  // changes nothing
      {"5", LogError, LogError},
      {"0x6b2e94", LogError, V | LogTrace},
      {"7024276", LogDebug, V | LogTrace},  // the same number in decimal
      {"trace", LogDebug, LogDebug},
  };
  for (const LevelCase& c : cases) {
    // Writes the entire flag word. UseSimd is included to show that an unrelated bit survives the
    // change of level.
    DllputPrivateFlag(c.before | UseSimd, 0xFFFFFFFF);
    Ini(std::string("LogLevel = ") + c.value + "\n");
    EXPECT_EQ(DllgetPrivateFlag(), c.after | UseSimd) << c.value;
  }
}

// The two disabling keys act only on one exact number: 6045330 is one too high, while 6045329
// equals 0x5C3E91. The logging and debug keys set or clear their bit by truth value. A key missing
// from the text leaves its bit alone, which is why LogDefect survives the last pass.
TEST_F(GlobalConfig, FlagKeys) {
  DllputPrivateFlag(UseIpp | UseSimd, 0xFFFFFFFF);
  Ini("DisableSIMD = 1\nDisableIPP = 6045330\n");  // only 0x5C3E91 acts
  EXPECT_EQ(DllgetPrivateFlag(), UseIpp | UseSimd);
  Ini("DisableSIMD = 0x5C3E91\nLogDefect = 2\nLogLut = 0\nGigeDebug = true\n");
  EXPECT_EQ(DllgetPrivateFlag(), UseIpp | LogDefect | GigeDebug);
  Ini("DisableIPP = 6045329\nGigeDebug = 0\n");
  EXPECT_EQ(DllgetPrivateFlag(), LogDefect);
}

// A value of the wrong type counts as absent, even if its bytes would fit, like the 4-byte binary
// for RealTime. Limits and scaling match the INI file: ThreadPriority 7 becomes 2, -300 degrees
// becomes -3000 and then -2732, and -40 becomes -400.
TEST_F(GlobalConfig, RegistryForms) {
  Reg("FrontEnd", Value::String("3"));  // numbers need a 4-byte word
  Reg("BackEnd", Value::Qword(5));
  Reg("RealTime", Value::Binary("\x01\x00\x00\x00", 4));
  Reg("ThreadPriority", Value::Dword(7));
  Reg("IspEnable", Value::Dword(0xFFFFFFFF));  // signed keys read the word as signed
  Reg("ZeroPadding", Value::String("1"));      // a text boolean is true only as "true"
  Reg("AssertRaw", Value::Dword(2));
  Reg("ReadFlexIO", Value::String("true"));
  Reg("IspGamma", Value::Qword(0));  // another type: absent
  Reg("CfgIni", Value::String("/srv/cams"));
  Reg("LogLevel", Value::String("debug"));
  Reg("EnableDefect", Value::String("Both"));
  // The limit applies to the full 32-bit word. Cut to 16 bits first, 0x10000 would be 0 and end at
  // the lower limit rather than 75.
  Reg("GvcpTimeout", Value::Dword(0x10000));
  Reg("MinTecTarget", Value::Dword(uint32_t(-300)));
  Reg("MaxTecTarget", Value::Dword(uint32_t(-40)));
  // Moved off its initial 3, so that the 3 checked later must come from "Both".
  g_cfg.EnableDefect = 1;
  ApplyReg();
  EXPECT_EQ(g_cfg.FrontEnd, 4);
  EXPECT_EQ(g_cfg.BackEnd, 3);
  EXPECT_EQ(g_cfg.RealTime, 0);
  EXPECT_EQ(g_cfg.ThreadPriority, 2);
  EXPECT_EQ(g_cfg.IspEnable, -1);
  EXPECT_FALSE(g_cfg.ZeroPadding);
  EXPECT_TRUE(g_cfg.AssertRaw);
  EXPECT_TRUE(g_cfg.ReadFlexIO);
  EXPECT_TRUE(g_cfg.IspGamma);
  EXPECT_EQ(g_cfg.CfgIni, "/srv/cams");
  EXPECT_EQ(PrivateFlags() & LogLevelBits, LogDebug);
  EXPECT_EQ(g_cfg.EnableDefect, 3);
  EXPECT_EQ(g_cfg.GvcpTimeout, 75);
  EXPECT_EQ(g_cfg.MinTecTarget, -2732);
  EXPECT_EQ(g_cfg.MaxTecTarget, -400);
}

// A null store is accepted, and a value stored under SYSTEM is not found when another key is asked
// for.
TEST_F(GlobalConfig, MissingKeyOrStoreChangesNothing) {
  DllCfgRegistry(nullptr, "SYSTEM");
  Reg("FrontEnd", Value::Dword(9));
  DllCfgRegistry(&Store(), "OTHER");
  EXPECT_EQ(g_cfg.FrontEnd, 4);
}

// The address of the EEPROM store is read only while that store is selected at that moment.
TEST_F(GlobalConfig, EepromAddressNeedsTheEepromStore) {
  Ini("AddrEEPROM = 5\n");
  EXPECT_EQ(g_cfg.AddrEEPROM, 0u);
  Ini("CfgEEPROM = false\nAddrEEPROM = 5\n");
  EXPECT_EQ(g_cfg.AddrEEPROM, 0u);
  // The choice of store is evaluated before the address, wherever the two lines stand.
  Ini("AddrEEPROM = 5\nCfgEEPROM = 1\n");  // key order in the file does not matter
  EXPECT_EQ(g_cfg.AddrEEPROM, 5u);
  // Switched on in the INI file, the registry pass supplies the address.
  GlobalConfigResetForTest();
  // The choice made here stays in g_cfg, where the registry pass finds it when it decides whether
  // to read the address.
  Ini("CfgEEPROM = true\n");
  Reg("AddrEEPROM", Value::Dword(0x7000));
  ApplyReg();
  EXPECT_TRUE(g_cfg.CfgEEPROM);
  EXPECT_EQ(g_cfg.AddrEEPROM, 0x7000u);
  // Switched off by the registry: its address is ignored.
  GlobalConfigResetForTest();
  Ini("CfgEEPROM = true\n");
  // The store still holds the address 0x7000 from the part above, so the 0 expected at the end
  // shows that it was skipped.
  Reg("CfgEEPROM", Value::Dword(0));
  ApplyReg();
  EXPECT_FALSE(g_cfg.CfgEEPROM);
  EXPECT_EQ(g_cfg.AddrEEPROM, 0u);
}

// The INI file name comes from the library's name with everything from ".so" on replaced, so the
// version suffix plays no part. BackEnd has no registry value and keeps the 5 from the file.
TEST_F(GlobalConfig, IniBesideTheLibraryThenMachineScopeWins) {
  const std::string lib = (dir.path / "libnembra.so.31").string();
  WriteAll(dir.path / "libnembra.ini", "FrontEnd = 3\nBackEnd = 5\nCfgIni = /ini/cams\n");
  Reg("FrontEnd", Value::Dword(4));
  Reg("CfgIni", Value::String("/reg/cams"));
  ReadGlobalConfig(lib, Store());
  EXPECT_EQ(g_cfg.FrontEnd, 4);
  EXPECT_EQ(g_cfg.BackEnd, 5);
  EXPECT_EQ(g_cfg.CfgIni, "/reg/cams");
}

TEST_F(GlobalConfig, BrokenIniIsDroppedWholeAndReported) {
  const std::string lib = (dir.path / "libnembra.so").string();
  // The repeated FrontEnd makes the parser throw. Parsing finishes before any key is applied, so
  // the valid BackEnd line above it is lost too.
  WriteAll(dir.path / "libnembra.ini", "BackEnd = 6\nFrontEnd = 3\nFrontEnd = 5\n");
  Reg("RealTime", Value::Dword(1));
  Nembra_log_Level(1);
  testing::internal::CaptureStderr();
  ReadGlobalConfig(lib, Store());
  const auto lines = Lines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(g_cfg.FrontEnd, 4);
  EXPECT_EQ(g_cfg.BackEnd, 3);
  EXPECT_EQ(g_cfg.RealTime, 1);  // the registry pass still runs
  // The broken file is reported once, with no further line from the registry pass that follows.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Msg(lines[0]).starts_with("InitDll: err = ")) << lines[0];
}

// Lines are debug-class, judged by the level as it stands when each key is read.
TEST_F(GlobalConfig, LinesFollowTheLevelSetBeforeThem) {
  testing::internal::CaptureStderr();
  // Leaves no line in the output, because the debug level is not yet on.
  Ini("FrontEnd = 6\n");
  // Keys are handled in a fixed order, not in file order: LogDefect stands last here but is logged
  // first, and LogLevel takes effect before all of them. The logged temperature is the scaled one,
  // -50 for -5.
  Ini("LogLevel = debug\nFrontEnd = 7\nEnableDefect = Sometimes\nCfgEEPROM = 1\nMinTecTarget = -5\n"
      "GigeDebug = 1\nLogDefect = 1\n");
  std::string out;
  for (const auto& l : Lines(testing::internal::GetCapturedStderr())) out += Msg(l) + "|";
  EXPECT_EQ(out,
            "DllCfg: LogDefect = 1|DllCfg: CfgEEPROM = true|DllCfg: EnableDefect, bad, Sometimes|"
            "DllCfg: frontend = 7|DllCfg: MinTecTarget = -50|DllCfg: GigeDebug = 1|");
}

namespace {

// Makes the smallest row the table accepts, with all other fields zero. The resolution list is
// static because the row keeps a pointer to it after the function returns.
ModelRow BlockRow(const char* cls, uint64_t flag, uint16_t pid) {
  static constexpr ResolutionEntry res[] = {{640, 480, 30, 1, 1}};
  ModelRow r{};
  r.name = u"Row";
  r.cls = cls;
  r.flag = FLAG_CMOS | flag;
  r.pid[0] = pid;
  r.variant = 1;
  r.preview = 1;
  r.restable = res;
  return r;
}

}  // namespace

TEST_F(GlobalConfig, UsbBlockSizeScalesUsbRowsOnly) {
  auto table = std::make_unique<ModelTable>();
  ASSERT_TRUE(table->Register(BlockRow("Usb2", 0, 0x1001)));
  ASSERT_TRUE(table->Register(BlockRow("Usb3", FLAG_USB30, 0x1002)));
  ASSERT_TRUE(table->Register(BlockRow("Gige", FLAG_GIGE_CLASS2, 0x1003)));
  // Looks the size up anew at each call, by position in order of registration: 0 is USB 2, 1 is
  // USB 3 and 2 is the network row.
  auto block = [&](size_t i) { return table->MutableRegisteredSlot(i)->model.usbblocksize; };
  // The network row gets a size of its own, so that a scaling applied to it by mistake would show.
  table->MutableRegisteredSlot(2)->model.usbblocksize = 0x40000;
  ASSERT_EQ(block(0), 0x40000);
  // 5 and 1001 lie outside the accepted range and act like 100, so none of the three changes a
  // size.
  for (uint32_t percent : {5u, 100u, 1001u}) CfgUsbBlockSize(percent, *table);
  EXPECT_EQ(block(0), 0x40000);
  CfgUsbBlockSize(150, *table);
  // 0x40000 is 262144; one and a half times that is 393216, or 0x60000, already a multiple of 512.
  EXPECT_EQ(block(0), 0x60000);
  EXPECT_EQ(block(2), 0x40000);  // not a USB row
  // Rounded up to the unit: 1024 for USB 3 rows, 512 otherwise.
  table->MutableRegisteredSlot(0)->model.usbblocksize = 1000;
  table->MutableRegisteredSlot(1)->model.usbblocksize = 1000;
  // 1000 * 110 / 100 is 1100. The next multiple of 512 is 1536 and the next multiple of 1024 is
  // 2048.
  CfgUsbBlockSize(110, *table);
  EXPECT_EQ(block(0), 1536);
  EXPECT_EQ(block(1), 2048);
  table->MutableRegisteredSlot(0)->model.usbblocksize = 5;  // scales to 0: stays
  // 5 * 10 / 100 is 0 in whole numbers, and a block size of 0 is never stored.
  CfgUsbBlockSize(10, *table);
  EXPECT_EQ(block(0), 5);
}
