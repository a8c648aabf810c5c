// The PCIe camera backend: open (the card hold), release, stream start and stop, flush, and
// the factory.
#include "sdk/genicam/PciImpl.h"

#include "platform/win/Utf.h"
#include "sdk/api/BackendStart.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/PciManager.h"

namespace pci {

using cti::kHrBusy;

// The base class gets a copy of the shared pointer, so cam can still be tested and read in the
// body.
PciImpl::PciImpl(std::shared_ptr<PciCam> cam, const DeviceModel* model, CameraConfig* config)
    : FeatureBackend(cam, model, config) {
  if (cam && cam->description) SetSerial(cam->description->deviceId);
}

PciImpl::~PciImpl() { DropAll(); }

// Access carries a bare pointer to the description, so hold keeps the camera alive for as long as
// the caller uses it. The camera is moved into hold last because the other fields are read from it
// first.
bool PciImpl::Take(Access& a) const {
  std::shared_ptr<PciCam> cam = Camera();
  if (!cam || !cam->description) return false;
  a.xml = cam->description.get();
  a.read = cam->ReadAccess();
  a.write = cam->WriteAccess();
  a.hold = std::move(cam);
  return true;
}

bool PciImpl::TakeXml(Access& a) const {
  std::shared_ptr<PciCam> cam = Camera();
  if (!cam || !cam->description) return false;
  a.xml = cam->description.get();
  a.hold = std::move(cam);
  return true;
}

bool PciImpl::IsOpen() {
  std::lock_guard<std::mutex> lk(mu_);
  return held_;
}

HRESULT PciImpl::OpenCam(CamEventCallback event, CamFrameCallback) {
  std::shared_ptr<PciCam> cam = Camera();
  // The wait for the card can last kHoldWaitMs, so it runs with mu_ free and IsOpen stays
  // responsive. Only the flag itself is set under the lock.
  if (!cam) return E_UNEXPECTED;
  // An open waits out a probe of the card watch; a card held by another camera stays busy.
  const bool taken = cam->card->Hold(kHoldWaitMs, win::DefaultClock());
  if (LogDebugOn()) LogPrint("%s: %s, id = %s", "acquire", taken ? "ok" : "busy", cam->card->name().c_str());
  if (!taken) return kHrBusy;
  {
    std::lock_guard<std::mutex> lk(mu_);
    held_ = true;
  }
  SetEventCallback(std::move(event));
  return S_OK;
}

// Moves the camera, engine and held flag out under mu_, then works on the locals. A second call
// therefore finds nothing and cannot give the same hold back twice.
void PciImpl::release() {
  std::shared_ptr<PciCam> cam;
  std::shared_ptr<PciEng> eng;
  bool held;
  {
    std::lock_guard<std::mutex> lk(mu_);
    cam = std::move(cam_);
    eng = std::move(engine_);
    held = held_;
    held_ = false;
  }
  // This reference to the engine goes before the hold, so the stream is let go while the card
  // still belongs to this camera.
  eng.reset();
  if (cam) {
    if (LogDebugOn()) LogPrint("%s: id = %s", "release", cam->card->name().c_str());
    if (held) {
      if (auto m = ThePciManager()) m->ReleaseHold(cam->card->name());
    }
  }
  getFront_ = nullptr;
  releaseFront_ = nullptr;
  SetEventCallback(nullptr);
}

void PciImpl::StopCamera() {
  if (LogDebugOn()) {
    if (auto eng = Eng()) LogPrint("%s: %p", "StopCamera", static_cast<void*>(eng.get()));
    LogPrint("%s: sfalse", "StopCamera");
  }
  DropEngine();
}

HRESULT PciImpl::StartEngine(bool start) {
  if (!start) {
    StopCamera();
    return S_OK;
  }
  std::shared_ptr<PciCam> cam = Camera();
  if (!cam) return E_UNEXPECTED;
  std::shared_ptr<PciEng> eng = Eng();
  // An engine that is already set is reused, so a repeated start just returns its stored status, a
  // failed one included.
  if (!eng) {
    eng = std::make_shared<PciEng>(cam, this, getFront_, releaseFront_);
    SetEngine(eng);
    if (eng->status() >= 0) eng->SetPriority(streamPriority);
  }
  if (LogDebugOn()) LogPrint("%s: hr = 0x%08x", "bEng", unsigned(eng->status()));
  return eng->status();
}

HRESULT PciImpl::cycle(FrontBuffer** buffers, unsigned count) {
  if (!buffers || !count) {
    // Disarming comes first, so a later hand-over of buffers cannot start the stream until it is
    // armed again.
    armed_ = false;
    StopCamera();
    return S_OK;
  }
  // Only the camera start's hand-over starts the stream. The engine takes its buffers
  // through the get-buffer callable, so the ring is never handed back here (not cyclic).
  if (Eng() || !armed_.exchange(false)) return E_NOTIMPL;
  const HRESULT hr = StartEngine(true);
  return hr < 0 ? hr : S_OK;
}

HRESULT PciImpl::Flush() {
  // The engine's flush comes before the camera's command. The command is written even without an
  // engine, and its result is the one returned.
  if (auto eng = Eng()) {
    if (LogDebugOn()) LogPrint("%s", "flush");
    eng->FlushRequest();
  }
  return TLWriteCommand("Flush");
}

ICam* OpenPciCamera(const char16_t* id, const char16_t* options) {
  if (!id || !id[0] || !ThePciManager()) return nullptr;
  std::shared_ptr<PciCam> cam = FindPciDevice(win::Utf16ToUtf8(id));
  if (!cam || !cam->model) return nullptr;
  const DeviceModel* model = cam->model;
  // Going through c_str() cuts the id at its first zero byte, so an id of nothing but zero bytes
  // becomes an empty serial.
  const std::string sn = cam->description ? cam->description->deviceId.c_str() : "";
  return cti::NewFeatureCamera<ImplPci>("new_pcicam", std::move(cam), model, sn, options);
}

}  // namespace pci
