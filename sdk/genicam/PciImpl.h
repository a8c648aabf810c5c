// The camera backend of a PCIe camera: the feature backend over the card's memory commands,
// each write made once, the card held for the camera's whole life, and the card's stream
// engine. ImplPci joins it with the camera object.
#pragma once

#include <memory>

#include "sdk/genicam/FeatureBackend.h"
#include "sdk/genicam/PciCam.h"
#include "sdk/genicam/PciEng.h"

class CameraConfig;

namespace pci {

inline constexpr uint32_t kHoldWaitMs = 3000;

class PciImpl : public cti::FeatureBackend<PciCam, PciEng> {
 public:
  PciImpl(std::shared_ptr<PciCam> cam, const DeviceModel* model, CameraConfig* config);
  // Leaves the card hold to release().
  ~PciImpl() override;

  void StopCamera();
  // Starts the engine (once) or, with false, stops it: the engine's status.
  HRESULT StartEngine(bool start);

  // ---- Cam ----
  bool IsOpen() override;
  HRESULT OpenCam(CamEventCallback event, CamFrameCallback frame) override;
  void release() override;
  HRESULT cycle(FrontBuffer** buffers, unsigned count) override;
  HRESULT Flush() override;

 protected:
  bool Take(Access& a) const override;
  bool TakeXml(Access& a) const override;

 private:
  bool held_ = false;  // under mu_
};

// The camera object of a PCIe camera.
using ImplPci = cti::FeatureCamera<PciImpl>;

// The camera behind a "|" id, or a "sn:"/"name:" id matched against the attached PCIe
// cameras, opened; null when none matches.
ICam* OpenPciCamera(const char16_t* id, const char16_t* options);

}  // namespace pci
