// The GenTL camera backend: construction, open, release, stream start and stop, buffer
// requeue, the mirror of feature writes to the grabber, and the factory.
#include "sdk/genicam/CtiImpl.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/win/Clock.h"
#include "platform/win/Utf.h"
#include "sdk/api/BackendStart.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/CtiManager.h"
#include "sdk/genicam/ProducerFamilies.h"

namespace cti {

using genicam::FeatureKind;
using genicam::FeatureNode;
using genicam::PortAccess;

namespace {

// OpenCam passes this to IFOpenDevice, so the producer opens the device for this process alone.
constexpr gentl::DEVICE_ACCESS_FLAGS kAccessExclusive = 4;
constexpr uint64_t kOpenWaitMs = 3000;

// Escalating wait between tries of the interface token: busy tries, processor pauses,
// yields, then 1 ms sleeps on the clock.
void SpinWait(unsigned tries, win::Clock& clock) {
  // Tries 0 to 9 return at once, 10 to 19 pause the processor, 20 to 29 yield, and from 30 on each
  // call sleeps 1 ms. A token that frees up quickly is thus taken with little delay, while a long
  // wait costs almost no processor time.
  if (tries < 10) return;
  if (tries < 20) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    return;
  }
  if (tries < 30) {
    std::this_thread::yield();
    return;
  }
  clock.SleepMs(1);
}

}  // namespace

// module_ is held apart from the camera record because release() empties the record: the "ctipath"
// and "vendor" values can still be answered afterwards.
CtiImpl::CtiImpl(std::shared_ptr<CtiCam> cam, const DeviceModel* model, CameraConfig* config)
    : FeatureBackend(cam, model, config), module_(cam ? cam->module : nullptr) {
  if (cam) {
    camId_ = cam->id;
    SetSerial(cam->remote ? cam->remote->deviceId : std::string());
  }
}

CtiImpl::~CtiImpl() { DropAll(); }

bool CtiImpl::Take(Access& a) const {
  CtiAccess c;
  if (!TakeCti(c)) return false;
  // The description pointer in a.xml is not owning; a.hold keeps the record behind it alive for as
  // long as the caller keeps the Access.
  a.hold = c.cam;
  a.xml = c.xml;
  a.read = std::move(c.read);
  a.write = std::move(c.write);
  return true;
}

bool CtiImpl::TakeXml(Access& a) const {
  std::shared_ptr<CtiCam> cam;
  {
    std::lock_guard<std::mutex> lk(mu_);
    cam = cam_;
  }
  if (!cam || !cam->remote) return false;
  // The raw pointer is read before the move below empties cam. No port is needed here, so this
  // works without an open device.
  a.xml = cam->remote.get();
  a.hold = std::move(cam);
  return true;
}

void CtiImpl::onframe(FrontBuffer* b) {
  if (getFront_) getFront_(b);
  FrameDone(b);
}

// Copies the record and both handles under mu_ and builds the port accessors after the lock is
// dropped. Only a missing record or description makes it fail; before OpenCam the handles are
// simply null. The handles are plain copies, so holding a CtiAccess keeps the record alive but
// does not keep the device open.
bool CtiImpl::TakeCti(CtiAccess& a) const {
  void* port;
  {
    std::lock_guard<std::mutex> lk(mu_);
    a.cam = cam_;
    a.device = device_;
    port = port_;
  }
  if (!a.cam || !a.cam->remote) return false;
  a.xml = a.cam->remote.get();
  a.read = a.cam->module->ReadPort(port);
  a.write = a.cam->module->WritePort(port);
  return true;
}

std::shared_ptr<genicam::TLXml> CtiImpl::ModuleXml() const {
  auto c = Camera();
  return c ? c->deviceModule : nullptr;
}

bool CtiImpl::IsTlType(const char* type) const {
  auto c = Camera();
  return c && c->iface && c->iface->tltype == type;
}

// ---- feature access ----

HRESULT CtiImpl::MirrorIntegral(std::string_view name, uint64_t value, uint64_t offset, HRESULT first) {
  // Without a record, a device module or a matching feature there is nothing to mirror, and the
  // result of the camera's own write is returned unchanged. Once the grabber has the feature, the
  // result of its write replaces that one.
  CtiAccess a;
  if (!TakeCti(a)) return first;
  const std::shared_ptr<genicam::TLXml>& dm = a.cam->deviceModule;
  const char* target = dm ? dm->ResolveName(name) : nullptr;
  if (!target) return first;
  const FeatureNode* n = dm->Find(target);
  // The grabber's features are written through the device handle; the camera's own go through
  // port_, as TakeCti sets up.
  const HRESULT hr = genicam::WriteIntegral(a.cam->module->WritePort(a.device), *n, value, offset);
  if (hr >= 0 && g_cfg.ReadFlexIO.load() && a.cam->module->family() == kFamily3) {
    uint32_t back = 0;
    // The value read back serves the log only: a failed read shows as 0 and leaves hr as the write
    // set it.
    if (FAILED(genicam::TLReadIntegral(a.cam->module->ReadPort(a.device), dm.get(), target, &back, offset))) back = 0;
    if (LogDebugOn())
      LogPrint("%s: %.*s, write = %u, read = %u", "put_integral", int(name.size()), name.data(), unsigned(value), back);
  }
  return hr;
}

HRESULT CtiImpl::MirrorEnum(std::string_view name, std::string_view entry, HRESULT hr) {
  CtiAccess a;
  if (!TakeCti(a)) return hr;
  const std::shared_ptr<genicam::TLXml>& dm = a.cam->deviceModule;
  const char* target = dm ? dm->ResolveName(name) : nullptr;
  if (!target) return hr;
  hr = WriteEnumOn(*dm, a.cam->module->WritePort(a.device), target, entry);
  if (hr >= 0 && g_cfg.ReadFlexIO.load() && a.cam->module->family() == kFamily3) {
    uint32_t back = 0;
    if (FAILED(genicam::TLReadIntegral(a.cam->module->ReadPort(a.device), dm.get(), target, &back))) back = 0;
    if (LogDebugOn())
      LogPrint("%s: %.*s, write = %.*s, read = %u", "put_enum", int(name.size()), name.data(), int(entry.size()),
               entry.data(), back);
  }
  return hr;
}

HRESULT CtiImpl::ModuleEnum(const CtiAccess& a, std::string_view name, std::string_view entry) {
  const std::shared_ptr<genicam::TLXml>& dm = a.cam->deviceModule;
  // Unlike the two mirrors, which pass over an absent device module, a direct write to the grabber
  // fails without one.
  if (!dm) return E_UNEXPECTED;
  return WriteEnumOn(*dm, a.cam->module->WritePort(a.device), name, entry);
}

// ---- open and release ----

void* CtiImpl::DeviceHandle() const {
  std::lock_guard<std::mutex> lk(mu_);
  return device_;
}

bool CtiImpl::IsOpen() {
  std::lock_guard<std::mutex> lk(mu_);
  return device_ != nullptr;
}

HRESULT CtiImpl::OpenCam(CamEventCallback event, CamFrameCallback) {
  std::shared_ptr<CtiCam> cam = Camera();
  if (!cam) return E_UNEXPECTED;
  win::Clock& clock = win::DefaultClock();
  const uint64_t start = clock.NowMs();
  bool taken = false;
  for (unsigned tries = 0;; ++tries) {
    if (cam->iface->TakeToken()) {
      taken = true;
      break;
    }
    // The limit is checked after a failed try, so the token is tried at least once and a busy
    // camera gives kHrBusy after about 3 s.
    if (clock.NowMs() - start >= kOpenWaitMs) break;
    SpinWait(tries, clock);
  }
  if (LogDebugOn()) LogPrint("%s: %s, id = %s", "acquire", taken ? "ok" : "busy", cam->id.c_str());
  if (!taken) return kHrBusy;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // From here release() has to hand the id back to the module, also when a later step of this
    // method fails, since the error returns below do not.
    tokenTaken_ = true;
  }
  // "^<interface>^<device>": the device id follows the second "^".
  const std::string& id = cam->id;
  // The search starts at 1 to pass the leading "^": for "^0^cam7" it finds index 2 and devId
  // becomes "cam7". An id without a second "^" is used whole.
  const size_t second = id.size() > 1 ? id.find('^', 1) : std::string::npos;
  const std::string devId = second == std::string::npos ? id : id.substr(second + 1);
  const gentl::Functions& fn = cam->module->fn();
  gentl::DEV_HANDLE dev = nullptr;
  gentl::GC_ERROR st = fn.IFOpenDevice(cam->iface->handle, devId.c_str(), kAccessExclusive, &dev);
  if (st < 0 || !dev) {
    if (LogErrorOn()) LogPrint("%s: IFOpenDevice, err = %d, id = %s", "OpenCam", st, id.c_str());
    return st < 0 ? GenTLToHResult(st) : E_FAIL;
  }
  gentl::PORT_HANDLE port = nullptr;
  st = fn.DevGetPort(dev, &port);
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The device is recorded even when DevGetPort failed, so that release() closes it; port_ then
    // stays null.
    device_ = dev;
    if (st >= 0) port_ = port;
  }
  if (st < 0) {
    if (LogErrorOn()) LogPrint("%s: DevGetPort, err = %d, id = %s", "OpenCam", st, id.c_str());
    return GenTLToHResult(st);
  }
  if (cam->module->family() == kFamily3 && cam->iface->tltype == "CXP") cam->ConnectionConfig(port);
  SetEventCallback(std::move(event));
  return S_OK;
}

void CtiImpl::release() {
  std::shared_ptr<CtiCam> cam;
  std::shared_ptr<CtiEng> eng;
  void* dev;
  bool taken;
  {
    // Everything is moved out under the lock and closed outside it, so a second call finds nulls
    // and closes nothing twice.
    std::lock_guard<std::mutex> lk(mu_);
    cam = std::move(cam_);
    eng = std::move(engine_);
    dev = device_;
    device_ = port_ = nullptr;
    taken = tokenTaken_;
    tokenTaken_ = false;
  }
  // A stream still running ends before its device closes.
  eng.reset();
  if (cam) {
    if (dev) cam->module->fn().DevClose(dev);
    // The id goes back only after DevClose, so that the camera is not offered again while this
    // handle is still open.
    if (taken) cam->module->release(cam->id);
  }
  // Cleared after the stream is dropped, because onframe calls getFront_ from the engine's thread.
  getFront_ = nullptr;
  releaseFront_ = nullptr;
  SetEventCallback(nullptr);
}

// ---- stream ----

void CtiImpl::StopCamera() {
  // Counterpart of the AcquisitionStart in StartEngine. Its result is ignored, so the engine is
  // dropped even if the camera refuses the command.
  if (IsTlType("CXP")) TLWriteCommand("AcquisitionStop");
  DropEngine();
}

HRESULT CtiImpl::StartEngine(FrontBuffer** buffers, unsigned count) {
  if (count == 0) {
    StopCamera();
    return S_OK;
  }
  CtiAccess a;
  if (!TakeCti(a)) return E_UNEXPECTED;
  std::shared_ptr<CtiEng> eng = Eng();
  // A stream that exists already is kept and the given buffers are not looked at; only its status
  // is returned.
  if (!eng) {
    if (a.cam->iface->tltype == "CXP") {
      const HRESULT hr = TLWriteCommand("AcquisitionStart");
      if (hr < 0) return hr;
    }
    eng = std::make_shared<CtiEng>(a.cam, a.device, this, buffers, count);
    SetEngine(eng);
    if (eng->status() >= 0) eng->SetPriority(streamPriority);
  }
  if (LogDebugOn()) LogPrint("%s: hr = 0x%08x", "bEng", unsigned(eng->status()));
  // 1 tells a running stream from the S_OK of a stop with count 0.
  return eng->status() < 0 ? eng->status() : 1;
}

HRESULT CtiImpl::cycle(FrontBuffer** buffers, unsigned count) {
  // Disarming first means a later hand-over of buffers cannot restart the stream by itself.
  if (!buffers || !count) {
    armed_ = false;
    StopCamera();
    return S_OK;
  }
  std::shared_ptr<CtiEng> eng = Eng();
  if (!eng) {
    // Only the first hand-over after a camera start starts the stream.
    if (!armed_.exchange(false)) return E_UNEXPECTED;
    return StartEngine(buffers, count);
  }
  for (unsigned i = 0; i < count; ++i) {
    // streamWord carries the producer's buffer handle as an integer. The loop ends at the first
    // buffer that fails, and those before it stay queued.
    auto* h = reinterpret_cast<gentl::BUFFER_HANDLE>(buffers[i]->streamWord);
    const gentl::GC_ERROR st = eng->fn().DSQueueBuffer(eng->stream(), h);
    if (st < 0) {
      if (LogErrorOn()) LogPrint("%s: DSQueueBuffer, err = %d, id = %s", "cycle", st, camId_.c_str());
      return GenTLToHResult(st);
    }
  }
  return S_OK;
}

HRESULT CtiImpl::GetNamedValue(const char* name, void* out, unsigned size) {
  const std::string_view k = name ? name : "";
  if (k == "ctipath") {
    if (!out) return 1;
    const std::u16string p = module_ ? win::Utf8ToUtf16(module_->path()) : std::u16string();
    // The length is given in bytes, so a path of 20 UTF-16 units passes 40.
    return CopyNamed(p.data(), p.size() * sizeof(char16_t), sizeof(char16_t), out, size);
  }
  if (k == "vendor") return CopyNamed(std::string(module_ ? FamilyVendor(module_->family()) : ""), out, size);
  if (k == "tltype") {
    auto cam = Camera();
    if (!cam) return E_UNEXPECTED;
    return CopyNamed(cam->iface->tltype, out, size);
  }
  return FeatureImpl::GetNamedValue(name, out, size);
}

ICam* OpenCtiCamera(const char16_t* id, const char16_t* options) {
  if (!id || !TheCtiManager()) return nullptr;
  std::shared_ptr<CtiCam> cam = FindCtiCam(win::Utf16ToUtf8(id));
  if (!cam || !cam->model) return nullptr;
  // The model and the serial number are read before cam is moved into the new camera object.
  const DeviceModel* model = cam->model;
  const std::string sn = cam->remote ? cam->remote->deviceId.c_str() : "";
  return NewFeatureCamera<ImplCti>("new_cticam", std::move(cam), model, sn, options);
}

}  // namespace cti
