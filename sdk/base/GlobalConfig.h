// Process-wide settings of the library, read once at start-up from the INI file beside the
// library and then from the machine scope of the registry store (key "SYSTEM"); a value
// present in both ends with the registry's value. A source that lacks a key leaves the
// setting unchanged.
//
// Readers use g_cfg directly (g_cfg.FrontEnd, g_cfg.CfgIni). The numbers are atomic because a
// few are changed at run time by other threads (GigE loss values, CPU policy); the text is
// written only at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/property_tree/ptree_fwd.hpp>

namespace reg {
class Registry;
}

// Cooling targets hold this while no source set them: the model's own limit applies.
inline constexpr int32_t kTecTargetNotSet = -2732;

struct GlobalSettings {
  std::atomic<uint32_t> FrameRateHistogramV2{0};
  std::atomic<bool> CfgEEPROM{false};
  std::atomic<uint32_t> AddrEEPROM{0};
  std::string CfgIni;  // folder of per-camera INI files; empty: none
  std::atomic<int32_t> IspEnable{0};
  std::atomic<int32_t> CpuLatency{0};
  std::atomic<uint32_t> CpuPolicy{1};  // 0 nothing, 1 power-scheme switch, 2 usage monitor
  std::atomic<uint8_t> EnableDefect{3};  // 1 hardware, 2 software, 3 both
  std::atomic<bool> ZeroPadding{false};
  std::atomic<bool> AssertRaw{false};
  std::atomic<bool> ReadFlexIO{false};
  std::atomic<uint32_t> SlowUsbGrab{0xFFFFFFFFu};
  std::atomic<int32_t> FrontEnd{4};
  std::atomic<int32_t> BackEnd{3};
  std::atomic<int32_t> RealTime{0};
  std::atomic<int32_t> ThreadPriority{1};
  std::atomic<bool> Raw2{false};
  std::atomic<bool> IspGamma{true};
  std::atomic<bool> IspMatrix{true};
  std::atomic<bool> IspWB{true};
  std::atomic<bool> PipelineMatrix{true};
  std::atomic<bool> PipelineWB{true};
  std::atomic<bool> ThisMatrix{true};
  std::atomic<bool> TempTint{true};
  std::atomic<bool> TecFan{true};
  // Tenths of a degree Celsius, kTecTargetNotSet while not set.
  std::atomic<int32_t> MinTecTarget{kTecTargetNotSet};
  std::atomic<int32_t> MaxTecTarget{kTecTargetNotSet};
  std::atomic<int32_t> DefTecTarget{kTecTargetNotSet};
  std::atomic<uint32_t> FlushTriggerSync{1};
  // Percentage for the USB transfer block sizes; start-up applies the final value once.
  std::atomic<uint32_t> UsbBlockSize{100};
  std::atomic<bool> SupportWifi{false};
  std::atomic<bool> VardodrvRealtime{false};
  std::atomic<uint32_t> EmptyBasketTimeout{1000};
  std::atomic<bool> GvspCheckPacket{false};
  std::atomic<bool> GigeBusy{false};
  std::atomic<bool> DrvTime{false};
  std::atomic<uint16_t> GvcpRetry{0};    // 0: not set
  std::atomic<uint16_t> GvcpTimeout{0};  // 0: not set
  std::atomic<uint16_t> GvcpResendTrigger{5};
  std::atomic<uint16_t> GvspWaitPercent{1};
  std::atomic<uint16_t> GvcpLost{0};
  std::atomic<uint16_t> GvspLost{0};
  std::atomic<uint16_t> GvspForwardLost{20};
  std::atomic<int32_t> GvspTick01ms{0};
};

extern GlobalSettings g_cfg;

// Applies the top-level keys of a tree read from the INI file beside the library.
void DllCfg(const boost::property_tree::ptree& tree);
// Applies the values of one key of the machine scope; a null store or a missing key changes
// nothing.
void DllCfgRegistry(const reg::Registry* registry, std::string_view key);

// Test hook: every setting back to its initial value.
void GlobalConfigResetForTest();
