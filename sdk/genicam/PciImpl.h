// The camera backend of a PCIe camera: the feature backend over the card's memory commands,
// each write made once, the card held for the camera's whole life, and the card's stream
// engine. ImplPci joins it with the camera object.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "sdk/api/BaseImpl.h"
#include "sdk/genicam/FeatureImpl.h"
#include "sdk/genicam/PciCam.h"
#include "sdk/genicam/PciEng.h"

class CameraConfig;

namespace pci {

inline constexpr uint32_t kHoldWaitMs = 3000;

class PciImpl : public cti::FeatureImpl {
 public:
  PciImpl(std::shared_ptr<PciCam> cam, const DeviceModel* model, CameraConfig* config);
  // Leaves the card hold to release().
  ~PciImpl() override;

  void StopCamera();
  // Starts the engine (once) or, with false, stops it: the engine's status.
  HRESULT StartEngine(bool start);
  // The next buffer hand-over starts the stream (set by the camera start).
  void ArmStream() { armed_ = true; }

  // ---- Cam ----
  bool IsOpen() override;
  HRESULT OpenCam(CamEventCallback event, CamFrameCallback frame) override;
  void release() override;
  HRESULT cycle(FrontBuffer** buffers, unsigned count) override;
  HRESULT Flush() override;

  // ---- PlBase ----
  void SetPriority(uint32_t level) override;

  // The camera object's event for a freed buffer, which the stream thread waits on while
  // every buffer is with the camera object (null: no camera object's ring).
  virtual win::Event* FreeBufferEvent() { return nullptr; }

 protected:
  bool Take(Access& a) const override;
  bool HasEngine() const override;

 private:
  std::shared_ptr<PciCam> Camera() const;
  std::shared_ptr<PciEng> Engine() const;

  mutable std::mutex mu_;  // the camera and engine pointers
  std::shared_ptr<PciCam> cam_;
  std::shared_ptr<PciEng> engine_;
  bool held_ = false;
  std::atomic<bool> armed_{false};
};

// The camera object of a PCIe camera.
class ImplPci : public BaseImpl, public PciImpl {
 public:
  ImplPci(std::shared_ptr<PciCam> cam, const DeviceModel* model, CameraConfig* config);
  HRESULT ApplyResolution(uint8_t resolution, HRESULT openResult) override;
  void StopDevice() override;
  win::Event* FreeBufferEvent() override { return &freeEvent_; }
  ICam* cam() { return static_cast<ICam*>(static_cast<BaseImpl*>(this)); }
};

// The camera behind a "|" id, or a "sn:"/"name:" id matched against the attached PCIe
// cameras, opened; null when none matches.
ICam* OpenPciCamera(const char16_t* id, const char16_t* options);

}  // namespace pci
