// PCIe cameras on simulated cards, enabled, listed, opened and driven through the library's
// exported functions, with the card watch on a stepping clock.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/win/Utf.h"
#include "sdk/api/BackendStart.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/api/ExportsForward.h"
#include "sdk/genicam/PciImpl.h"
#include "sdk/genicam/PciManager.h"
#include "tests/sdk/genicam/CtiCameraHarness.h"
#include "tests/sim/pcie/SimPcieCard.h"

namespace gtest_genicam {

class PciTest : public ::testing::Test, protected HostCameras {
 protected:
  void SetUp() override {
    pci::PciResetForTest();
    win::SetDefaultClock(&clock);
    setenv("NEMBRA_REGISTRY_DIR", tmp.path.c_str(), 1);
  }
  void TearDown() override {
    CloseAll();
    clock.Release();
    pci::PciResetForTest();
    win::SetDefaultClock(nullptr);
    unsetenv("NEMBRA_REGISTRY_DIR");
  }

  // A card whose camera has the test camera's registers and the given description (by
  // default the feature camera's, zipped).
  std::shared_ptr<pcisim::SimCard> AddCamera(const std::string& instance, const CameraSpec& s,
                                             std::string description = {}) {
    auto card = driver.AddCard(instance);
    for (const auto& [addr, bytes] : CameraMemory(s)) card->Put(addr, bytes);
    if (description.empty()) description = genicam::sim::ZipBytes("desc.xml", FeatureCamera(s).Xml());
    card->SetDescription(description);
    return card;
  }

  static void OnHotplug(void* ctx) { static_cast<PciTest*>(ctx)->notifications++; }
  HRESULT Enable() { return Nembra_PciEnable(&OnHotplug, this); }

  // Until the first pass has run (100 ms after the start).
  void FirstPass() {
    ASSERT_TRUE(clock.WaitBlocked(0));
    ASSERT_TRUE(clock.Step(100));
  }
  // One more pass, 3000 ms after the last one.
  void Pass() { ASSERT_TRUE(clock.Step(3000)); }
  // Enabled and through the first pass; the camera object's own waits then take real time.
  void Listed() {
    ASSERT_EQ(Enable(), S_OK);
    FirstPass();
    win::SetDefaultClock(nullptr);
  }

  // The PCIe entries of the library's device list.
  std::vector<DeviceListEntry> List() {
    std::vector<DeviceListEntry> all(kMaxDeviceList);
    const unsigned n = Nembra_EnumV2(all.data());
    std::vector<DeviceListEntry> out;
    for (unsigned i = 0; i < n; ++i)
      if (all[i].id[0] == u'|') out.push_back(all[i]);
    return out;
  }

  static HRESULT OpenStatus(ICam* h) {
    int status = 1;
    Nembra_get_Option(h, 0x3B, &status);
    return HRESULT(status);
  }
  static pci::PciImpl& Backend(ICam* h) {
    return static_cast<pci::PciImpl&>(*static_cast<pci::ImplPci*>(dynamic_cast<BaseImpl*>(h)));
  }

  pcisim::SimDriver driver;
  StepClock clock;
  TempDir tmp;
  std::atomic<int> notifications{0};
};

// The card name the simulated driver's default ids give an instance text.
inline std::u16string CardId(const std::string& instance) {
  return u"|1e7a&0a01&00011e7a&01#" + win::Utf8ToUtf16(instance);
}

}  // namespace gtest_genicam
