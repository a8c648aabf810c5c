// The DirectShow video-amplifier and camera-control objects of a UVC camera, over its V4L2
// controls. Each property is one control, some with an automatic switch beside it:
// capability flags 2 (manual) when the control exists, plus 1 when the switch does; Get
// reports 1 while the switch is on, else 2; Set(v, 2) switches it off and writes v, Set(v, 1)
// switches it on.
#include "app/engine/Uvc.h"
#include "app/engine/UvcControls.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

namespace trelvo {

namespace {

// The property is not one the device has.
constexpr HRESULT kPropUnsupported = HRESULT_FROM_WIN32(1168);

struct Mapping {
  long property;
  uint32_t control;
  uint32_t autoSwitch;  // 0: none
};

constexpr Mapping kAmplifier[] = {
    {0, V4L2_CID_BRIGHTNESS, 0},
    {1, V4L2_CID_CONTRAST, 0},
    {2, V4L2_CID_HUE, V4L2_CID_HUE_AUTO},
    {3, V4L2_CID_SATURATION, 0},
    {4, V4L2_CID_SHARPNESS, 0},
    {5, V4L2_CID_GAMMA, 0},
    {7, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
    {8, V4L2_CID_BACKLIGHT_COMPENSATION, 0},
    {9, V4L2_CID_GAIN, V4L2_CID_AUTOGAIN},
    // Mains frequency, as the anti-flicker section asks for it: 0 off, 1 50 Hz, 2 60 Hz.
    {13, V4L2_CID_POWER_LINE_FREQUENCY, 0},
};

constexpr Mapping kCamera[] = {
    {0, V4L2_CID_PAN_ABSOLUTE, 0},
    {1, V4L2_CID_TILT_ABSOLUTE, 0},
    {3, V4L2_CID_ZOOM_ABSOLUTE, 0},
    {4, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO},
    {5, V4L2_CID_IRIS_ABSOLUTE, 0},
    {6, V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO},
    // Low-light compensation: the camera may lengthen exposures below the frame rate.
    {19, V4L2_CID_EXPOSURE_AUTO_PRIORITY, 0},
};

template <size_t N>
const Mapping* Find(const Mapping (&table)[N], long property) {
  for (const Mapping& m : table)
    if (m.property == property) return &m;
  return nullptr;
}

class Controls {
 public:
  explicit Controls(std::shared_ptr<V4l2Device> d) : dev_(std::move(d)) {}

  HRESULT GetRange(const Mapping* m, long* min, long* max, long* step, long* def, long* flags) {
    if (!min || !max || !step || !def || !flags) return E_POINTER;
    v4l2_queryctrl q;
    if (!m || !Query(m->control, &q)) return kPropUnsupported;
    if (m->control == V4L2_CID_EXPOSURE_ABSOLUTE) {
      LogRange(q, min, max);
      *step = 1;
      *def = UvcExposureLog(q.default_value);
    } else {
      *min = q.minimum, *max = q.maximum, *def = q.default_value;
      *step = q.step > 0 ? q.step : 1;
    }
    *flags = long(kUvcManual) | (HasAuto(m) ? long(kUvcAuto) : 0L);
    return S_OK;
  }

  HRESULT Get(const Mapping* m, long* value, long* flags) {
    if (!value || !flags) return E_POINTER;
    v4l2_queryctrl q;
    if (!m || !Query(m->control, &q)) return kPropUnsupported;
    int32_t v = 0;
    if (Read(m->control, &v)) return E_FAIL;
    *value = m->control == V4L2_CID_EXPOSURE_ABSOLUTE ? UvcExposureLog(v) : long(v);
    *flags = AutoOn(m) ? kUvcAuto : kUvcManual;
    return S_OK;
  }

  HRESULT Set(const Mapping* m, long value, long flags) {
    v4l2_queryctrl q;
    if (!m || !Query(m->control, &q)) return kPropUnsupported;
    if (flags == kUvcAuto) {
      if (!HasAuto(m)) return E_INVALIDARG;
      return SwitchAuto(m, true) ? S_OK : E_FAIL;
    }
    if (flags != kUvcManual) return E_INVALIDARG;
    int32_t raw = 0;
    if (m->control == V4L2_CID_EXPOSURE_ABSOLUTE) {
      long lo = 0, hi = 0;
      LogRange(q, &lo, &hi);
      if (value < lo || value > hi) return E_INVALIDARG;
      raw = std::clamp(UvcExposureUnits(value), q.minimum, q.maximum);
    } else {
      if (value < q.minimum || value > q.maximum) return E_INVALIDARG;
      raw = int32_t(value);
    }
    // The manual value is taken only once the device no longer sets it itself.
    if (HasAuto(m) && !SwitchAuto(m, false)) return E_FAIL;
    return Write(m->control, raw) ? E_FAIL : S_OK;
  }

 private:
  bool Query(uint32_t id, v4l2_queryctrl* q) {
    *q = {};
    q->id = id;
    return dev_->Ioctl(VIDIOC_QUERYCTRL, q) == 0 && !(q->flags & V4L2_CTRL_FLAG_DISABLED);
  }
  int Read(uint32_t id, int32_t* v) {
    v4l2_control c{id, 0};
    const int e = dev_->Ioctl(VIDIOC_G_CTRL, &c);
    *v = c.value;
    return e;
  }
  int Write(uint32_t id, int32_t v) {
    v4l2_control c{id, v};
    return dev_->Ioctl(VIDIOC_S_CTRL, &c);
  }
  bool MenuItem(uint32_t id, uint32_t index) {
    v4l2_querymenu m{};
    m.id = id;
    m.index = index;
    return dev_->Ioctl(VIDIOC_QUERYMENU, &m) == 0;
  }

  static void LogRange(const v4l2_queryctrl& q, long* min, long* max) {
    // Whole steps that lie inside the device's range, or the nearest one for a narrow range.
    const double lo = std::log2(std::max(1, q.minimum) * 1e-4), hi = std::log2(std::max(1, q.maximum) * 1e-4);
    *min = long(std::ceil(lo - 1e-9));
    *max = long(std::floor(hi + 1e-9));
    if (*min > *max) *min = *max = UvcExposureLog(q.minimum);
  }

  // Exposure's switch is a menu: automatic means the device chooses the exposure time
  // (fully automatic or aperture priority).
  bool HasAuto(const Mapping* m) {
    v4l2_queryctrl q;
    if (!m->autoSwitch || !Query(m->autoSwitch, &q)) return false;
    if (m->autoSwitch != V4L2_CID_EXPOSURE_AUTO) return true;
    return MenuItem(m->autoSwitch, V4L2_EXPOSURE_APERTURE_PRIORITY) || MenuItem(m->autoSwitch, V4L2_EXPOSURE_AUTO);
  }
  bool AutoOn(const Mapping* m) {
    if (!HasAuto(m)) return false;
    int32_t v = 0;
    if (Read(m->autoSwitch, &v)) return false;
    if (m->autoSwitch == V4L2_CID_EXPOSURE_AUTO) return v == V4L2_EXPOSURE_AUTO || v == V4L2_EXPOSURE_APERTURE_PRIORITY;
    return v != 0;
  }
  bool SwitchAuto(const Mapping* m, bool on) {
    if (m->autoSwitch != V4L2_CID_EXPOSURE_AUTO) return Write(m->autoSwitch, on ? 1 : 0) == 0;
    if (!on) return Write(m->autoSwitch, V4L2_EXPOSURE_MANUAL) == 0;
    return Write(m->autoSwitch, V4L2_EXPOSURE_APERTURE_PRIORITY) == 0 || Write(m->autoSwitch, V4L2_EXPOSURE_AUTO) == 0;
  }

  std::shared_ptr<V4l2Device> dev_;
};

// One reference-counted object of either interface over the device's controls, with its table.
template <class Interface, size_t N, const Mapping (&Table)[N]>
class ControlObject : public Interface {
 public:
  explicit ControlObject(std::shared_ptr<V4l2Device> d) : c_(std::move(d)) {}
  HRESULT GetRange(long p, long* min, long* max, long* step, long* def, long* flags) override {
    return c_.GetRange(Find(Table, p), min, max, step, def, flags);
  }
  HRESULT Set(long p, long value, long flags) override { return c_.Set(Find(Table, p), value, flags); }
  HRESULT Get(long p, long* value, long* flags) override { return c_.Get(Find(Table, p), value, flags); }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }

 private:
  Controls c_;
  std::atomic<ULONG> refs_{1};
};
using Amplifier = ControlObject<IAMVideoProcAmp, std::size(kAmplifier), kAmplifier>;
using CameraControl = ControlObject<IAMCameraControl, std::size(kCamera), kCamera>;

}  // namespace

long UvcExposureLog(int32_t units) { return std::lround(std::log2(std::max(1, units) * 1e-4)); }

int32_t UvcExposureUnits(long log2Seconds) {
  const double v = std::round(std::exp2(double(std::clamp(log2Seconds, -40L, 40L))) * 1e4);
  return int32_t(std::clamp(v, 1.0, double(INT32_MAX)));
}

// The kernel-streaming pair is not offered: the callers fall back to the DirectShow pair.
void* UvcControlObject(std::shared_ptr<V4l2Device> device, const IID& iid) {
  if (!device) return nullptr;
  if (iid == IID_IAMVideoProcAmp) return static_cast<IAMVideoProcAmp*>(new Amplifier(std::move(device)));
  if (iid == IID_IAMCameraControl) return static_cast<IAMCameraControl*>(new CameraControl(std::move(device)));
  return nullptr;
}

}  // namespace trelvo
