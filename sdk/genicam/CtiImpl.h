// The camera backend of a device reached through a GenTL producer: the feature backend over
// the producer's ports, with writes mirrored to the grabber's device module where it has the
// feature. ImplCti joins it with the camera object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sdk/genicam/CtiCam.h"
#include "sdk/genicam/CtiEng.h"
#include "sdk/genicam/FeatureBackend.h"

class CameraConfig;

namespace cti {

// The device's PixelFormat entry for a pixel format code and colour pattern (4 monochrome);
// null when the code has none.
const char* GetPixelFormatFeatureName(uint8_t code, uint8_t pattern);
// Bits per sample of a pixel format code, as a CameraLink tap configuration counts them.
unsigned PixelFormatBitDepth(uint8_t code);
// The grabber's tap configuration name for a DeviceTapGeometry value and a bit depth.
std::string TapConfigurationName(uint32_t geometry, unsigned bits);

class CtiImpl : public FeatureBackend<CtiCam, CtiEng> {
 public:
  CtiImpl(std::shared_ptr<CtiCam> cam, const DeviceModel* model, CameraConfig* config);
  ~CtiImpl() override;

  // ---- life cycle (the camera object's hooks) ----
  void StopCamera();
  // Creates the stream engine over the buffers (count 0 stops): 1 when it runs.
  HRESULT StartEngine(FrontBuffer** buffers, unsigned count);
  // One filled buffer from the engine's event thread.
  void onframe(FrontBuffer* buffer);

  std::shared_ptr<genicam::TLXml> ModuleXml() const;

  // ---- pixel format and link (with the grabber's tap settings) ----
  using FeatureImpl::SetPixelFormat;
  HRESULT SetPixelFormat() override;

  // ---- Cam ----
  bool IsOpen() override;
  HRESULT OpenCam(CamEventCallback event, CamFrameCallback frame) override;
  HRESULT ConfigureLink() override;
  void release() override;
  HRESULT cycle(FrontBuffer** buffers, unsigned count) override;
  HRESULT GetNamedValue(const char* name, void* out, unsigned size) override;
  HRESULT SetBinning(uint32_t flag) override;

  // The open device (null before Open and after Release), for a stream made by hand.
  void* DeviceHandle() const;

 protected:
  bool Take(Access& a) const override;
  bool TakeXml(Access& a) const override;
  HRESULT MirrorIntegral(std::string_view name, uint64_t value, uint64_t offset, HRESULT first) override;
  HRESULT MirrorEnum(std::string_view name, std::string_view entry, HRESULT first) override;

 private:
  // The camera record and the open device, beside the description and ports.
  struct CtiAccess : Access {
    std::shared_ptr<CtiCam> cam;
    void* device = nullptr;
  };
  bool TakeCti(CtiAccess& a) const;
  HRESULT ModuleEnum(const CtiAccess& a, std::string_view name, std::string_view entry);
  HRESULT WritePixelFormatTaps(const CtiAccess& a, uint8_t code);
  bool IsTlType(const char* type) const;

  std::shared_ptr<CtiModule> module_;
  std::string camId_;
  // Under mu_, beside the record and the engine.
  void* device_ = nullptr;
  void* port_ = nullptr;
  bool tokenTaken_ = false;
};

// The camera object of a GenTL camera.
using ImplCti = FeatureCamera<CtiImpl>;

// The camera behind a "^" id, or a "sn:"/"name:" id matched against the listed GenTL cameras,
// opened; null when none matches.
ICam* OpenCtiCamera(const char16_t* id, const char16_t* options);

}  // namespace cti
