/*
 * Fills the process-wide settings object g_cfg, plus the private flags for logging, SIMD, IPP and
 * GigE debugging, from a parsed INI tree or from a machine-scope registry key. DllCfg and
 * DllCfgRegistry wrap their input in a Source and hand it to Apply, which looks up the keys by
 * name through typed helpers. A missing or unusable value comes back as nullopt and leaves its
 * setting as it was. When both entry points run, the later one therefore overrides just the keys
 * it holds.
 */
#include "sdk/base/GlobalConfig.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <strings.h>

#include <boost/property_tree/ptree.hpp>

#include "platform/registry/Registry.h"
#include "sdk/base/Log.h"
#include "sdk/base/PreciseTimer.h"

// Built before the library's load-time start-up runs (a constructor of default priority), which
// reads the machine-wide switches into it: otherwise its own construction could come later and
// put every switch back to its default.
GlobalSettings g_cfg __attribute__((init_priority(101)));

namespace {

// One configuration source. Both sources are read with the same keys in the same order.
class Source {
 public:
  virtual ~Source() = default;
  // The number stored under key; signed tells how a 32-bit registry word is read.
  virtual std::optional<int64_t> Number(const char* key, bool isSigned) const = 0;
  // nullopt means the key is absent and the setting stays; text that is present but not recognised
  // is a real false, not an absence.
  virtual std::optional<bool> Bool(const char* key) const = 0;
  // Empty when absent.
  virtual std::string Text(const char* key) const = 0;
};

// Whole text as a decimal number, else with automatic base ("0x" hexadecimal); any character
// left over makes it no number.
std::optional<int64_t> ParseNumber(const std::string& v) {
  if (v.empty()) return std::nullopt;
  // Decimal goes first so that a leading zero does not select octal: "010" is 10, not 8. "0x10"
  // stops at the x in base 10 and is then read as 16 by base 0.
  for (int base : {10, 0}) {
    // strtoll reports overflow only through errno and never clears it, so a stale error would
    // reject a good number.
    errno = 0;
    char* stop = nullptr;
    const long long n = strtoll(v.c_str(), &stop, base);
    if (errno == 0 && stop != v.c_str() && *stop == '\0') return n;
  }
  return std::nullopt;
}

class IniSource : public Source {
 public:
  explicit IniSource(const boost::property_tree::ptree& t) : tree_(t) {}

  // The signedness hint is ignored because the text carries its own sign; Num does the range
  // check.
  std::optional<int64_t> Number(const char* key, bool) const override { return ParseNumber(Text(key)); }

  std::optional<bool> Bool(const char* key) const override {
    const std::string t = Text(key);
    // Numbers are tried before words, so "2" and "0x1" are true and "0" is false. Of the words,
    // only lower-case "true" gives true; "True" or "yes" gives false.
    if (auto n = ParseNumber(t)) return *n != 0;
    if (t.empty()) return std::nullopt;
    return t == "true";
  }

  // Top level only: a key under a section header is not found.
  std::string Text(const char* key) const override {
    auto it = tree_.find(key);
    if (it == tree_.not_found()) return {};
    return it->second.data();
  }

 private:
  // Borrowed, not copied: the tree must outlive the source, which holds here because DllCfg uses
  // the source as a temporary within one call.
  const boost::property_tree::ptree& tree_;
};

class RegistrySource : public Source {
 public:
  RegistrySource(const reg::Registry& r, std::string_view key) : reg_(r), key_(key) {}

  std::optional<int64_t> Number(const char* key, bool isSigned) const override {
    auto v = reg_.Get(reg::Scope::Machine, key_, key);
    if (!v) return std::nullopt;
    auto d = v->AsDword();
    if (!d) return std::nullopt;
    // A registry word has no sign of its own. 0xFFFFFFFF becomes -1 for a signed setting and
    // 4294967295 for an unsigned one; without this, IspEnable = -1 would be clamped to 1.
    return isSigned ? int64_t(int32_t(*d)) : int64_t(*d);
  }

  std::optional<bool> Bool(const char* key) const override {
    if (auto n = Number(key, false)) return *n != 0;
    const std::string t = Text(key);
    if (t.empty()) return std::nullopt;
    return t == "true";
  }

  std::string Text(const char* key) const override {
    auto v = reg_.Get(reg::Scope::Machine, key_, key);
    if (!v) return {};
    // A value that cannot be given as a string looks the same as an absent one.
    return v->AsString().value_or(std::string());
  }

 private:
  const reg::Registry& reg_;
  // An owned copy, so the source does not depend on the lifetime of the caller's string_view.
  std::string key_;
};

void CfgLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CfgLog(const char* format, ...) {
  // Leaves before any formatting is done, so the calls cost little while debug logging is off.
  if (!LogDebugOn()) return;
  va_list args;
  va_start(args, format);
  LogFormatV(format, args);
  va_end(args);
}

const char* const kGlobalCfgName = "DllCfg";

// A number that must fit the type T.
template <class T>
std::optional<T> Num(const Source& s, const char* key) {
  auto n = s.Number(key, std::numeric_limits<T>::is_signed);
  // Out-of-range numbers are dropped rather than wrapped: "-1" for a uint32_t setting leaves the
  // old value. The limits are compared as int64_t, so T must be a type whose whole range fits in
  // that.
  if (!n || *n < int64_t(std::numeric_limits<T>::min()) || *n > int64_t(std::numeric_limits<T>::max()))
    return std::nullopt;
  return T(*n);
}

// A number clamped into [lo, hi].
template <class T>
std::optional<T> Num(const Source& s, const char* key, int64_t lo, int64_t hi) {
  auto n = s.Number(key, std::numeric_limits<T>::is_signed);
  if (!n) return std::nullopt;
  // Clamping happens in 64 bits before the cast. For GvcpLost (0 to 10000) 70000 gives 10000,
  // where narrowing to 16 bits first would give 4464. The bounds themselves must fit T, as nothing
  // checks them.
  return T(*n < lo ? lo : *n > hi ? hi : *n);
}

// Reads a boolean key into a setting and writes its line.
void BoolKey(const Source& s, const char* key, std::atomic<bool>& setting, const char* line) {
  if (auto b = s.Bool(key)) {
    setting = *b;
    // The line is a format taking the section name as %s and then an int. It arrives here as a
    // variable, so a wrong conversion at a call site is easily missed by the compiler.
    CfgLog(line, kGlobalCfgName, int(*b));
  }
}

// The second conversion in line must match T: %u for uint32_t, %d for int32_t, %hu for uint16_t.
template <class T>
void NumKey(const Source& s, const char* key, std::atomic<T>& setting, const char* line) {
  if (auto n = Num<T>(s, key)) {
    setting = *n;
    CfgLog(line, kGlobalCfgName, *n);
  }
}

template <class T>
void NumKey(const Source& s, const char* key, std::atomic<T>& setting, const char* line, int64_t lo,
            int64_t hi) {
  if (auto n = Num<T>(s, key, lo, hi)) {
    setting = *n;
    CfgLog(line, kGlobalCfgName, *n);
  }
}

// Accepts a number or, failing that, a word in any letter case. Numbers without a case of their
// own, 0 included, leave the level unchanged, and 3 and 4 mean the same.
void LogLevelKey(const Source& s) {
  auto applyNumber = [](uint32_t n) {
    switch (n) {
      case 1: PrivateFlagSetLevel(LogError); break;
      case 2: PrivateFlagSetLevel(LogDebug); break;
      case 3:
      case 4: PrivateFlagSetLevel(LogVerbose); break;
      case 0x6b2e94: PrivateFlagSetLevel(LogVerbose, LogTrace); break;
      default: break;
    }
  };
  if (auto n = Num<uint32_t>(s, "LogLevel")) {
    applyNumber(*n);
    return;
  }
  const std::string t = s.Text("LogLevel");
  if (strcasecmp(t.c_str(), "error") == 0)
    applyNumber(1);
  else if (strcasecmp(t.c_str(), "debug") == 0)
    applyNumber(2);
  else if (strcasecmp(t.c_str(), "verbose") == 0)
    applyNumber(3);
  else if (strcasecmp(t.c_str(), "0x6b2e94") == 0)
    applyNumber(0x6b2e94);
}

void EnableDefectKey(const Source& s) {
  std::optional<uint8_t> mode;
  if (auto n = Num<uint32_t>(s, "EnableDefect")) {
    // Only the low byte is kept, so 257 acts as 1.
    mode = uint8_t(*n & 0xFF);
  } else {
    const std::string t = s.Text("EnableDefect");
    if (t.empty()) return;
    // These words are case-sensitive, unlike those of LogLevel. An unknown word is logged and the
    // setting keeps its value.
    if (t == "Hardware")
      mode = 1;
    else if (t == "Software")
      mode = 2;
    else if (t == "Both")
      mode = 3;
    else {
      CfgLog("%s: EnableDefect, bad, %s", kGlobalCfgName, t.c_str());
      return;
    }
  }
  g_cfg.EnableDefect = *mode;
  CfgLog("%s: EnableDefect = %hhu", kGlobalCfgName, *mode);
}

// Degrees Celsius in the source, tenths in the setting; below absolute zero is ignored.
void TecTargetKey(const Source& s, const char* key, std::atomic<int32_t>& setting, const char* line) {
  auto n = Num<int32_t>(s, key);
  // -273 gives -2730 and passes; -274 gives -2740 and is ignored. The product is formed in double,
  // as int32_t could overflow.
  if (!n || double(*n) * 10.0 < -2730.0) return;
  const int64_t tenths = int64_t(*n) * 10;
  // Saturates at the top: 300000000 degrees would be 3000000000 tenths, which does not fit, so
  // 2147483647 is stored.
  setting = int32_t(tenths > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : tenths);
  CfgLog(line, kGlobalCfgName, setting.load());
}

void Apply(const Source& s) {
  // Comes first so that a level chosen here already applies to the lines written for the keys
  // below.
  LogLevelKey(s);
  if (auto n = Num<uint32_t>(s, "LogDefect")) {
    // A nonzero value sets the flag; 0 does not clear one that is already set. LogLut works the
    // same way.
    if (*n) PrivateFlagOr(LogDefect);
    CfgLog("%s: LogDefect = %u", kGlobalCfgName, *n);
  }
  if (auto n = Num<uint32_t>(s, "LogLut")) {
    if (*n) PrivateFlagOr(LogLut);
    CfgLog("%s: LogLut = %u", kGlobalCfgName, *n);
  }
  NumKey<uint32_t>(s, "FrameRateHistogramV2", g_cfg.FrameRateHistogramV2, "%s: FrameRateHistogramV2 = %u");
  // Has to be stored before AddrEEPROM is considered. That test looks at the setting, not at this
  // source, so a true left by an earlier source also lets the address be read.
  if (auto b = s.Bool("CfgEEPROM")) {
    g_cfg.CfgEEPROM = *b;
    CfgLog("%s: CfgEEPROM = %s", kGlobalCfgName, *b ? "true" : "false");
  }
  // The address belongs to the EEPROM store: read only while that store is selected.
  if (g_cfg.CfgEEPROM) NumKey<uint32_t>(s, "AddrEEPROM", g_cfg.AddrEEPROM, "%s: AddrEEPROM = %u");
  // Empty text counts as absent, so a source cannot blank a path set earlier.
  if (std::string t = s.Text("CfgIni"); !t.empty()) {
    g_cfg.CfgIni = t;
    CfgLog("%s: CfgIni = %s", kGlobalCfgName, t.c_str());
  }
  constexpr uint32_t kDisableMagic = 0x5C3E91;
  // An absent key never equals the constant, and neither does a plain 1: just this exact number
  // switches the feature off. DisableIPP uses the same constant.
  if (Num<uint32_t>(s, "DisableSIMD") == kDisableMagic) {
    PrivateFlagClear(UseSimd);
    CfgLog("%s: DisableSIMD", kGlobalCfgName);
  }
  if (Num<uint32_t>(s, "DisableIPP") == kDisableMagic) {
    PrivateFlagClear(UseIpp);
    CfgLog("%s: DisableIPP", kGlobalCfgName);
  }
  NumKey<int32_t>(s, "IspEnable", g_cfg.IspEnable, "%s: IspEnable = %d", -1, 1);
  if (auto n = Num<int32_t>(s, "CpuLatency")) g_cfg.CpuLatency = *n;
  NumKey<uint32_t>(s, "CpuPolicy", g_cfg.CpuPolicy, "%s: CpuPolicy = %u", 0, 2);
  if (auto b = s.Bool("SetPreciseTimer")) {
    // Acts on true only; false is logged but undoes nothing.
    if (*b) SetPreciseTimer();
    CfgLog("%s: SetPreciseTimer = %d", kGlobalCfgName, int(*b));
  }
  EnableDefectKey(s);
  BoolKey(s, "ZeroPadding", g_cfg.ZeroPadding, "%s: ZeroPadding = %d");
  BoolKey(s, "AssertRaw", g_cfg.AssertRaw, "%s: AssertRaw = %d");
  BoolKey(s, "ReadFlexIO", g_cfg.ReadFlexIO, "%s: ReadFlexIO = %d");
  NumKey<uint32_t>(s, "SlowUsbGrab", g_cfg.SlowUsbGrab, "%s: SlowUsbGrab = %u");
  NumKey<int32_t>(s, "FrontEnd", g_cfg.FrontEnd, "%s: frontend = %d", 2, 1024);
  NumKey<int32_t>(s, "BackEnd", g_cfg.BackEnd, "%s: backend = %d", 2, 1024);
  NumKey<int32_t>(s, "RealTime", g_cfg.RealTime, "%s: realtime = %d", 0, 2);
  NumKey<int32_t>(s, "ThreadPriority", g_cfg.ThreadPriority, "%s: ThreadPriority = %d", 0, 2);
  if (auto b = s.Bool("Raw2")) {
    g_cfg.Raw2 = *b;
    CfgLog("%s: raw2 = %s", kGlobalCfgName, *b ? "true" : "false");
  }
  BoolKey(s, "IspGamma", g_cfg.IspGamma, "%s: IspGamma = %d");
  BoolKey(s, "IspMatrix", g_cfg.IspMatrix, "%s: IspMatrix = %d");
  BoolKey(s, "IspWB", g_cfg.IspWB, "%s: IspWB = %d");
  BoolKey(s, "PipelineMatrix", g_cfg.PipelineMatrix, "%s: PipelineMatrix = %d");
  BoolKey(s, "PipelineWB", g_cfg.PipelineWB, "%s: PipelineWB = %d");
  BoolKey(s, "ThisMatrix", g_cfg.ThisMatrix, "%s: ThisMatrix = %d");
  BoolKey(s, "TempTint", g_cfg.TempTint, "%s: TempTint = %d");
  BoolKey(s, "TecFan", g_cfg.TecFan, "%s: TecFan = %d");
  TecTargetKey(s, "MinTecTarget", g_cfg.MinTecTarget, "%s: MinTecTarget = %d");
  TecTargetKey(s, "MaxTecTarget", g_cfg.MaxTecTarget, "%s: MaxTecTarget = %d");
  TecTargetKey(s, "DefTecTarget", g_cfg.DefTecTarget, "%s: DefTecTarget = %d");
  NumKey<uint32_t>(s, "FlushTriggerSync", g_cfg.FlushTriggerSync, "%s: FlushTriggerSync = %u");
  // Kept unclamped: values outside 10..1000 leave the block sizes alone.
  if (auto n = Num<uint32_t>(s, "UsbBlockSize")) g_cfg.UsbBlockSize = *n;
  BoolKey(s, "SupportWifi", g_cfg.SupportWifi, "%s: SupportWifi = %d");
  BoolKey(s, "VardodrvRealtime", g_cfg.VardodrvRealtime, "%s: VardodrvRealtime = %d");
  if (auto n = Num<uint32_t>(s, "EmptyBasketTimeout")) {
    // 0 is kept as a value of its own, which a plain clamp could not do. Other values go into
    // 100..10000: 50 becomes 100 and 20000 becomes 10000.
    const uint32_t v = *n == 0 ? 0 : *n < 100 ? 100 : *n > 10000 ? 10000 : *n;
    g_cfg.EmptyBasketTimeout = v;
    CfgLog("%s: EmptyBasketTimeout = %u", kGlobalCfgName, v);
  }
  BoolKey(s, "GvspCheckPacket", g_cfg.GvspCheckPacket, "%s: GvspCheckPacket = %d");
  BoolKey(s, "GigeBusy", g_cfg.GigeBusy, "%s: GigeBusy = %d");
  BoolKey(s, "DrvTime", g_cfg.DrvTime, "%s: DrvTime = %d");
  NumKey<uint16_t>(s, "GvcpRetry", g_cfg.GvcpRetry, "%s: GvcpRetry = %hu", 2, 8);
  NumKey<uint16_t>(s, "GvcpTimeout", g_cfg.GvcpTimeout, "%s: GvcpTimeout = %hu", 3, 75);
  NumKey<uint16_t>(s, "GvcpResendTrigger", g_cfg.GvcpResendTrigger, "%s: GvcpResendTrigger = %hu", 0, 10);
  NumKey<uint16_t>(s, "GvspWaitPercent", g_cfg.GvspWaitPercent, "%s: GvspWaitPercent = %hu", 0, 100);
  NumKey<uint16_t>(s, "GvcpLost", g_cfg.GvcpLost, "%s: GvcpLost = %hu", 0, 10000);
  NumKey<uint16_t>(s, "GvspLost", g_cfg.GvspLost, "%s: GvspLost = %hu", 0, 10000);
  NumKey<uint16_t>(s, "GvspForwardLost", g_cfg.GvspForwardLost, "%s: GvspForwardLost = %hu", 10, 50);
  NumKey<int32_t>(s, "GvspTick01ms", g_cfg.GvspTick01ms, "%s: GvspTick01ms = %d");
  if (auto b = s.Bool("GigeDebug")) {
    // Works in both directions, unlike LogDefect and LogLut: a later source can switch the flag
    // off again.
    if (*b)
      PrivateFlagOr(GigeDebug);
    else
      PrivateFlagClear(GigeDebug);
    CfgLog("%s: GigeDebug = %d", kGlobalCfgName, int(*b));
  }
}

}  // namespace

void DllCfg(const boost::property_tree::ptree& tree) { Apply(IniSource(tree)); }

void DllCfgRegistry(const reg::Registry* registry, std::string_view key) {
  // Without a registry or without the key nothing is touched, so the settings keep their current
  // values.
  if (!registry || !registry->KeyExists(reg::Scope::Machine, key)) return;
  Apply(RegistrySource(*registry, key));
}

void GlobalConfigResetForTest() {
  // Rebuilds the object in place, so its address stays the same while its contents return to their
  // initial state. Between the two calls no live object exists, so no other thread may be using
  // g_cfg.
  std::destroy_at(&g_cfg);
  std::construct_at(&g_cfg);
}
