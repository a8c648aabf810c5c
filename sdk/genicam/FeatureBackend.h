// What the GenTL and PCIe camera backends share around the feature backend: the camera record
// and the stream engine behind one lock, the hand-over that arms the stream at a camera start
// and the engine's priority; and the camera object that joins such a backend with the
// library's camera object.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/win/Event.h"
#include "sdk/api/BaseImpl.h"
#include "sdk/genicam/FeatureImpl.h"

namespace cti {

// An open that waits in vain for a device another user holds.
inline constexpr HRESULT kHrBusy = HRESULT_FROM_WIN32(170);  // 0x800700AA

template <typename Record, typename Engine>
class FeatureBackend : public FeatureImpl {
 public:
  // The next buffer hand-over starts the stream (set by the camera start).
  void ArmStream() { armed_ = true; }
  // The camera object's event for a freed buffer, which a stream thread may wait on while
  // every buffer is with the camera object (null: no camera object's ring).
  virtual win::Event* FreeBufferEvent() { return nullptr; }

  // ---- PlBase ----
  void SetPriority(uint32_t level) override {
    streamPriority = level;
    if (auto eng = Eng()) eng->SetPriority(level);
  }

 protected:
  FeatureBackend(std::shared_ptr<Record> cam, const DeviceModel* model, CameraConfig* config)
      : FeatureImpl(model, config), cam_(std::move(cam)) {}
  ~FeatureBackend() override { DropAll(); }

  std::shared_ptr<Record> Camera() const {
    std::lock_guard<std::mutex> lk(mu_);
    return cam_;
  }
  std::shared_ptr<Engine> Eng() const {
    std::lock_guard<std::mutex> lk(mu_);
    return engine_;
  }
  void SetEngine(std::shared_ptr<Engine> eng) {
    std::lock_guard<std::mutex> lk(mu_);
    engine_ = std::move(eng);
  }
  bool HasEngine() const override { return Eng() != nullptr; }
  // Stops the stream: the engine goes, and its thread ends, outside the lock.
  void DropEngine() {
    std::shared_ptr<Engine> eng;
    {
      std::lock_guard<std::mutex> lk(mu_);
      eng = std::move(engine_);
    }
    eng.reset();
  }
  // The end of a backend, also from a destructor before its own members go: no more frames
  // are handed on, the stream ends, then the record goes.
  void DropAll() {
    getFront_ = nullptr;
    releaseFront_ = nullptr;
    std::shared_ptr<Engine> eng;
    std::shared_ptr<Record> cam;
    {
      std::lock_guard<std::mutex> lk(mu_);
      eng = std::move(engine_);
      cam = std::move(cam_);
    }
    eng.reset();
  }

  mutable std::mutex mu_;  // the record, the engine and what a backend keeps beside them
  std::shared_ptr<Record> cam_;
  std::shared_ptr<Engine> engine_;
  std::atomic<bool> armed_{false};
};

// The camera object of a feature backend: the camera start arms the backend's stream and the
// camera stop stops its camera.
template <typename Backend>
class FeatureCamera : public BaseImpl, public Backend {
 public:
  template <typename Record>
  FeatureCamera(std::shared_ptr<Record> cam, const DeviceModel* model, CameraConfig* config)
      : BaseImpl(model, config), Backend(std::move(cam), model, config) {
    Bind(static_cast<Cam*>(this), static_cast<PlBase*>(this));
    ioBackend_ = static_cast<CIo*>(this);
  }
  HRESULT ApplyResolution(uint8_t resolution, HRESULT) override {
    const HRESULT hr = this->StartCamera(resolution);
    this->ArmStream();
    return hr;
  }
  void StopDevice() override { this->StopCamera(); }
  win::Event* FreeBufferEvent() override { return &freeEvent_; }
  ICam* cam() { return static_cast<ICam*>(static_cast<BaseImpl*>(this)); }
};

}  // namespace cti
