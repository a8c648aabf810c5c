// The camera object of a USB device: the camera object joined with the model's USB backend
// and its image settings. Built by the model table's factories (new_usb<T>).
#pragma once

#include <concepts>
#include <type_traits>

#include "sdk/api/BaseImpl.h"
#include "sdk/api/Io.h"
#include "sdk/pipeline/PlBase.h"
#include "sdk/usb/Accessories.h"
#include "sdk/usb/Usb.h"

// A camera model class (sdk/models): the backend that also starts and stops its sensor,
// switches it for stills and reads its own raw frames. It reaches its image settings through
// the link the camera object gives it.
template <class T>
concept UsbCameraModel = requires(T& t, BackBuffer& frame, PlBase* settings) {
  { t.StartSensor(uint8_t{}) } -> std::same_as<HRESULT>;
  t.StopSensor();
  t.SetStillMode(uint8_t{}, true, true);
  { t.GrabRaw(frame, 0u, 0u, static_cast<win::Event*>(nullptr)) } -> std::same_as<int>;
  t.AttachSettings(settings);
};

// The image settings of a USB backend; opening goes to the backend's own open.
template <class T>
class PlUsb : public PlBase {
 public:
  PlUsb(T* usb, const DeviceModel* model, CameraConfig* config) : PlBase(model, config), usb_(usb) {
    backend = usb;
  }
  HRESULT NewOpen() override { return usb_->T::NewOpen(); }
  // Camera models read their own frames; other USB devices have none.
  int GrabRaw(BackBuffer& frame, uint32_t width, uint32_t height, win::Event* stop) override {
    if constexpr (UsbCameraModel<T>)
      return usb_->GrabRaw(frame, width, height, stop);
    else
      return -1;
  }
  void IspInit() override {
    usb_->IspEnMatrix();
    usb_->IspEnWB();
  }
  bool DefectAtStart() override { return usb_->IsC2630Family(); }
  // A model that cannot re-program its speed while it streams (kDeferredSpeed) keeps the level
  // and lets the region write before the next frame apply it.
  HRESULT SetSpeed(uint16_t level, bool force) override {
    if constexpr (requires { T::kDeferredSpeed; }) {
      if (!force && level == this->frameRate) return S_FALSE;
      this->frameRate = level;
      usb_->roiChanged_ = 1;
      return S_OK;
    } else {
      return PlBase::SetSpeed(level, force);
    }
  }
  void SetHz(int mode) override { SetLightFrequency(unsigned(mode)); }

 private:
  T* usb_;
};

template <class T>
class ImplUsb : public BaseImpl, public T, public PlUsb<T> {
  static_assert(std::is_base_of_v<CUsb, T>);

 public:
  // The camera object first, then the backend and the settings; the object owns config.
  ImplUsb(const char16_t* path, CameraConfig* config, const DeviceModel* model)
      : BaseImpl(model, config), T(path, config, model), PlUsb<T>(static_cast<T*>(this), model, config) {
    Bind(static_cast<Cam*>(static_cast<T*>(this)), static_cast<PlBase*>(this));
    usbBackend_ = static_cast<CUsb*>(this);
    if constexpr (std::is_base_of_v<IFILTERWHEEL, T>) filterWheel_ = static_cast<IFILTERWHEEL*>(this);
    if constexpr (std::is_base_of_v<CIo, T>) ioBackend_ = static_cast<CIo*>(this);
    if constexpr (UsbCameraModel<T>) T::AttachSettings(static_cast<PlBase*>(this));
  }
  // The sensor hooks of a camera model; accessories have no stream to start or stop.
  HRESULT ApplyResolution(uint8_t resolution, HRESULT) override {
    if constexpr (UsbCameraModel<T>) {
      std::lock_guard lock(this->CallMutex());
      return T::StartSensor(resolution);
    }
    else
      return E_NOTIMPL;
  }
  void StopDevice() override {
    if constexpr (UsbCameraModel<T>) {
      std::lock_guard lock(this->CallMutex());
      T::StopSensor();
    }
  }
  void SetStillCapture(uint8_t resolution, bool on, bool raw) override {
    if constexpr (UsbCameraModel<T>) {
      std::lock_guard lock(this->CallMutex());
      T::SetStillMode(resolution, on, raw);
    }
  }
  PlBase::StillResult GrabStill(void* out, void* raw, bool, int bits, win::Event* wake, uint8_t res) override {
    return PlBase::GrabStill(out, raw, bits, wake, res);
  }
  ICam* cam() { return static_cast<ICam*>(static_cast<BaseImpl*>(this)); }
};

// Builds the object and runs its open-time initialisation; the object owns config from here.
template <class T>
ICam* MakeImplUsb(const char16_t* path, CameraConfig* config, const DeviceModel* model) {
  auto* impl = new ImplUsb<T>(path, config, model);
  impl->FirstOpen();
  return impl->cam();
}
