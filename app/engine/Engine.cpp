// The engine's C calls over TrelvoSource.
#include "app/engine/Broadcast.h"
#include "app/engine/DxfDrawing.h"
#include "app/engine/Producer.h"
#include "app/engine/RecordNaming.h"
#include "app/engine/Source.h"
#include "app/engine/Uvc.h"
#include "platform/win/Utf.h"
#include "platform/registry/Registry.h"
#include "sdk/include/ICam.h"

#include "platform/win/Clock.h"

#include <QPainter>
#include <QImage>

#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "platform/lokyra/Lokyra.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QWidget>

namespace {
// The initialisation record as the engine keeps it. Frame threads read it on every frame, so it
// is published as an immutable snapshot: a new one replaces it, a reader keeps the one it took.
struct EngineState {
  TrelvoInit init{};
  std::u16string cameraLibrary, secondLibrary, company, product;
  bool started = false;
};
// Replaced whole under its lock and read as a snapshot. (This library's atomic shared pointer
// releases its lock after a load with relaxed order, so the next store is not ordered after the
// load's read: a race the thread sanitizer reports.)
std::mutex g_stateMu;
std::shared_ptr<const EngineState> g_state;
void PutState(std::shared_ptr<const EngineState> st) {
  std::lock_guard lock(g_stateMu);
  g_state.swap(st);
}
// Sources opened and not yet freed: the engine does not finish under them.
std::atomic<int> g_liveSources{0};
// Read by the camera library's threads: kept apart from the record the user-interface thread owns.
std::atomic<HWND> g_deviceListWindow{nullptr};
std::atomic<uint32_t> g_deviceListMsg{0};

std::shared_ptr<const EngineState> State() {
  static const EngineState kNone;
  std::shared_ptr<const EngineState> st;
  {
    std::lock_guard lock(g_stateMu);
    st = g_state;
  }
  return st ? st : std::shared_ptr<const EngineState>(std::shared_ptr<const EngineState>(), &kNone);
}
bool Started() { return State()->started; }

// A camera library: an absolute path as given, a bare name from the program's folder.
std::string LibraryPath(const std::u16string& library) {
  std::string name = win::Utf16ToUtf8(library);
  if (name.empty() || name.front() == '/') return name;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? name : (exe.parent_path() / name).string();
}
std::string LibraryPath() { return LibraryPath(State()->cameraLibrary); }

constexpr int kNotAvailable = -1;
bool Running(TrelvoSource* s) { return s && s->state.load() == 1; }

bool FrameOk(const trelvo::Frame& f) { return f.width > 0 && f.height > 0 && !f.bits.empty(); }

bool HasRaw(const trelvo::Frame& f) {
  return f.rawFourcc && f.rawBits > 0 &&
         f.raw.size() >= size_t(f.width) * size_t(f.height) * (f.rawBits > 8 ? 2 : 1);
}

// A deep copy beside an 8-bit picture (RGB48 captures of a camera).
bool HasDeep(const trelvo::Frame& f) {
  return f.deepBits > 8 && f.deepBits <= 16 && f.deep.size() >= f.DeepStride() * size_t(f.height);
}

void PutFrameInfo(void* info, const trelvo::Frame& f, int w, int h) {
  if (!info) return;
  FrameInfo fi{};
  fi.width = uint32_t(w);
  fi.height = uint32_t(h);
  fi.seq = f.number;
  std::memcpy(info, &fi, sizeof fi);
}

// Writes the header of a w x h DIB with rows of stride bytes when bytes hold the whole image;
// the bytes it needs, or 0 when they do not fit.
uint64_t PutDibHeader(void* dib, size_t bytes, int w, int h, uint64_t stride, int bitCount, uint32_t compression) {
  const uint64_t need = sizeof(BITMAPINFOHEADER) + stride * uint64_t(h);
  if (need > bytes || need > uint64_t(INT_MAX)) return 0;
  BITMAPINFOHEADER hd{};
  hd.biSize = sizeof hd;
  hd.biWidth = w;
  hd.biHeight = h;
  hd.biPlanes = 1;
  hd.biBitCount = WORD(bitCount);
  hd.biCompression = compression;
  hd.biSizeImage = DWORD(stride * uint64_t(h));
  std::memcpy(dib, &hd, sizeof hd);
  return need;
}

// The raw image (Trelvo.h) of the crop of a frame's raw samples.
int GrabRaw(const trelvo::Frame& f, void* dib, void* info, size_t bytes, int left, int top, int right, int bottom) {
  if (!HasRaw(f)) return kNotAvailable;
  const int w = right - left, h = bottom - top;
  const size_t sample = f.rawBits > 8 ? 2 : 1;
  const uint64_t stride = TrelvoRawStride(w, f.rawBits);
  const uint64_t need =
      PutDibHeader(dib, bytes, w, h, stride, 3 * f.rawBits, trelvo::StoredRawFourCC(f.rawFourcc, left, bottom));
  if (!need) return kNotAvailable;
  auto* out = static_cast<uint8_t*>(dib) + sizeof(BITMAPINFOHEADER);
  // Raw samples are top-down: stored row y is image row bottom - 1 - y.
  for (int y = 0; y < h; ++y) {
    uint8_t* dst = out + stride * uint64_t(y);
    const uint8_t* src = f.raw.data() + (size_t(bottom - 1 - y) * size_t(f.width) + size_t(left)) * sample;
    std::memcpy(dst, src, size_t(w) * sample);
    std::memset(dst + size_t(w) * sample, 0, size_t(stride - size_t(w) * sample));
  }
  PutFrameInfo(info, f, w, h);
  return int(need);
}

// The default region of the camera's current resolution from the application's table (one
// 16-byte rectangle per resolution, or per binning value of resolution 0 when the camera has
// several binning values), set when the table holds one. The table is ours to free.
void ApplyDefaultRegion(TrelvoSource* s) {
  // Only a source of the camera library hands out a camera object; the second library's is a handle.
  if (s->record.kind != 1) return;
  ICam* cam = static_cast<ICam*>(s->producer->Camera());
  const auto settings = trelvo::Settings();
  if (!cam || !settings->onResolutionKeys) return;
  auto* table = static_cast<int32_t*>(settings->onResolutionKeys(cam));
  if (!table) return;
  const int resolutions = std::max(0, cam->get_ResolutionNumber());
  const int binnings = cam->get_BinningNumber();
  int index = -1;
  if (binnings >= 2) {
    const char* value = nullptr;
    const char* method = nullptr;
    if (SUCCEEDED(cam->get_Binning(&value, &method)) && value)
      for (int i = 0; i < binnings; ++i) {
        const char* v = nullptr;
        if (SUCCEEDED(cam->get_BinningValue(unsigned(i), &v)) && v && std::strcmp(v, value) == 0) index = i;
      }
  } else {
    unsigned e = 0;
    if (SUCCEEDED(cam->get_eSize(&e))) index = int(e);
  }
  const int entries = resolutions * (binnings >= 2 ? binnings : 1);
  unsigned e = 0;
  int fullW = 0, fullH = 0;
  const bool sized =
      SUCCEEDED(cam->get_eSize(&e)) && SUCCEEDED(cam->get_Resolution(binnings >= 2 ? 0 : e, &fullW, &fullH));
  if (sized && index >= 0 && index < entries) {
    // Only a rectangle inside the resolution is a region; anything else is not one.
    const int32_t* r = table + 4 * index;
    if (r[0] >= 0 && r[1] >= 0 && r[2] > r[0] && r[3] > r[1] && r[2] <= fullW && r[3] <= fullH)
      cam->put_Roi(unsigned(r[0]), unsigned(r[1]), unsigned(r[2] - r[0]), unsigned(r[3] - r[1]));
  }
  std::free(table);
}

constexpr intptr_t kBusyWaitMs = 3000;

// A UVC camera's record: an engine device of no family, offered while the record's flag is set.
bool UvcRecord(const TrelvoSourceRecord& record) {
  return record.kind == 3 && record.subKind == 0 && State()->init.uvcEnabled;
}

// Whether the camera library (or the UVC list) lists the device of a camera record.
bool DeviceListed(const TrelvoSourceRecord& record) {
  if (record.id && UvcRecord(record)) {
    for (const auto& c : trelvo::ListUvcCameras())
      if (c.id == record.id) return true;
    return false;
  }
  if (record.kind != 1 || !record.id) return false;
  const auto st = State();
  for (const auto& c : trelvo::ListCameras(LibraryPath(), st->init.gigeEnabled != 0))
    if (c.id == record.id) return true;
  return false;
}

// A source event (camera events, the engine's own size change) to the view as the frame event.
void PostEvent(TrelvoSource* s, unsigned code, intptr_t data) {
  const auto settings = trelvo::Settings();
  // 0xFFFFFFFF: the source stopped by itself, posted as the stop code -1.
  const WPARAM w = code == 0xFFFFFFFFu ? WPARAM(intptr_t(-1)) : WPARAM(code);
  if (s->view && settings->msgFrameEvent) PostMessageW(s->view, settings->msgFrameEvent, w, LPARAM(data));
}

// The newest published frame (null before the first), taken under the short frame lock.
std::shared_ptr<const trelvo::Frame> Published(TrelvoSource* s) {
  std::lock_guard lock(s->frameMu);
  return s->published;
}

// Pixel (x, y) of a frame in top-down coordinates as R, G, B.
bool PixelAt(const trelvo::Frame& f, int x, int y, uint16_t rgb[3]) {
  if (!FrameOk(f) || x < 0 || y < 0 || x >= f.width || y >= f.height) return false;
  const uint8_t* row = f.bits.data() + f.Stride() * size_t(f.height - 1 - y);
  if (f.bitsPerSample > 8) {
    const uint16_t* p = reinterpret_cast<const uint16_t*>(row) + 3 * x;
    rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
  } else {
    const uint8_t* p = row + 3 * x;
    rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
  }
  return true;
}
}  // namespace

std::shared_ptr<const TrelvoInit> trelvo::Settings() {
  auto st = State();
  return std::shared_ptr<const TrelvoInit>(st, &st->init);
}

// The engine's own key: Software\company\product\trelvo in the store the record names (a
// reg::Registry); without one the defaults hold.
reg::Registry* trelvo::EngineStore(std::string& key) {
  const auto st = State();
  auto* store = static_cast<reg::Registry*>(st->init.registryRoot);
  if (store)
    key = "Software\\" + win::Utf16ToUtf8(st->company) + "\\" + win::Utf16ToUtf8(st->product) + "\\trelvo";
  return store;
}

trelvo::SerWriter::Options trelvo::SerOptions() {
  SerWriter::Options o;
  std::string key;
  const reg::Registry* store = EngineStore(key);
  if (!store) return o;
  // A missing or malformed value counts as 1, as the SER dialog shows it.
  auto flag = [&](const char* name) {
    const auto v = store->Get(reg::Scope::User, key, name);
    const auto d = v ? v->AsDword() : std::nullopt;
    return !d || int32_t(*d) >= 1;
  };
  o.bigEndian = flag("SerByteOrder");
  o.stretch = flag("SerStretch");
  return o;
}

std::unique_ptr<trelvo::Producer> trelvo::OpenRealDevice(const TrelvoSourceRecord& record, const void** model) {
  // Network streams: the id is the URL.
  if (record.kind == 6) return OpenStream(win::Utf16ToUtf8(record.id ? record.id : u""));
  // A broadcast: received at its UDP address, nothing else.
  if (record.kind == 5) {
    const std::string address = win::Utf16ToUtf8(record.id ? record.id : u"");
    return IsBroadcastAddress(address) ? OpenStream(address) : nullptr;
  }
  if (UvcRecord(record)) return OpenUvc(record.id ? record.id : u"");
  // Cameras of the second library, while the record offers them.
  if (record.kind == 2) {
    const auto st = State();
    if (!st->init.secondLibraryEnabled || st->secondLibrary.empty()) return nullptr;
    return OpenHarvexCamera(LibraryPath(st->secondLibrary), record.id ? record.id : u"");
  }
  // Otherwise only cameras of the camera library exist on this platform.
  if (record.kind != 1) return nullptr;
  return OpenCamera(LibraryPath(), record.id ? record.id : u"", State()->init.gigeEnabled != 0, model);
}

std::unique_ptr<trelvo::Producer> trelvo::OpenRealFile(const std::u16string& path) {
  const std::string p = win::Utf16ToUtf8(path);
  std::string ext = std::filesystem::path(p).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".ser" ? OpenSerFile(p) : OpenVideoFile(p);
}

void trelvo::PostDeviceListChanged() {
  const HWND window = g_deviceListWindow.load();
  const uint32_t msg = g_deviceListMsg.load();
  if (window && msg) PostMessageW(window, msg, 0, 0);
}

extern "C" {

int trelvo_init(const TrelvoInit* init) {
  if (!init) return kNotAvailable;
  auto st = std::make_shared<EngineState>();
  st->init = *init;
  st->cameraLibrary = init->cameraLibrary ? std::u16string(init->cameraLibrary) : std::u16string();
  st->init.cameraLibrary = st->cameraLibrary.c_str();
  st->secondLibrary = init->secondLibrary ? std::u16string(init->secondLibrary) : std::u16string();
  st->init.secondLibrary = st->secondLibrary.c_str();
  st->company = init->company ? init->company : u"";
  st->product = init->product ? init->product : u"";
  st->init.company = st->company.c_str();
  st->init.product = st->product.c_str();
  st->init.version = nullptr;
  st->started = true;
  PutState(std::move(st));
  g_deviceListMsg = init->msgDeviceList;
  g_deviceListWindow = init->notifyWindow;
  // The first device list is ready: the notification window reads it.
  trelvo::PostDeviceListChanged();
  return 0;
}

// Refused while a source lives: its frame thread could still call into the record's callbacks.
void trelvo_fini() {
  if (g_liveSources.load() > 0) {
    std::fprintf(stderr, "trelvo: not finished, %d sources still open\n", g_liveSources.load());
    return;
  }
  g_deviceListWindow = nullptr;
  PutState(nullptr);
}

void* trelvo_malloc(size_t size) { return std::malloc(size ? size : 1); }
int trelvo_enum_name() { return State()->init.enumByName ? 1 : 0; }
// The engine's own device families do not exist here: the list holds the camera library's
// cameras (kind 1), then, while the record's flags are set, the second library's cameras
// (kind 2) and UVC cameras (kind 3 of no family). One block: records, then the texts they
// point at.
TrelvoDeviceInfo* trelvo_enum_device() {
  std::vector<trelvo::LibraryCamera> cams;
  std::vector<int32_t> kinds;
  if (auto st = State(); st->started) {
    auto add = [&](std::vector<trelvo::LibraryCamera> more, int32_t kind) {
      for (auto& c : more) cams.push_back(std::move(c)), kinds.push_back(kind);
    };
    add(trelvo::ListCameras(LibraryPath(), st->init.gigeEnabled != 0), 1);
    if (st->init.secondLibraryEnabled && !st->secondLibrary.empty())
      add(trelvo::ListHarvexCameras(LibraryPath(st->secondLibrary)), 2);
    if (st->init.uvcEnabled) add(trelvo::ListUvcCameras(), 3);
  }
  uint64_t bytes = (uint64_t(cams.size()) + 1) * sizeof(TrelvoDeviceInfo);
  for (const auto& c : cams) bytes += (uint64_t(c.id.size()) + c.name.size() + 2) * sizeof(char16_t);
  auto* block = static_cast<uint8_t*>(std::calloc(1, size_t(bytes)));
  if (!block) return nullptr;
  auto* list = reinterpret_cast<TrelvoDeviceInfo*>(block);
  auto* text = reinterpret_cast<char16_t*>(block + (cams.size() + 1) * sizeof(TrelvoDeviceInfo));
  auto put = [&text](const std::u16string& s) {
    const char16_t* at = text;
    std::memcpy(text, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    text += s.size() + 1;
    return at;
  };
  for (size_t i = 0; i < cams.size(); ++i) {
    list[i].id = put(cams[i].id);
    list[i].name = put(cams[i].name);
    list[i].kind = kinds[i];
  }
  return list;
}
void trelvo_free_dsvi(TrelvoDeviceInfo* list) { std::free(list); }
int trelvo_usb3_sam(const char16_t*) { return kNotAvailable; }
int trelvo_factorymode(int) { return kNotAvailable; }
namespace {
std::atomic<unsigned> g_frameRate{25};
}
// The rate paced frame callbacks keep to, in frames a second.
unsigned trelvo_get_framerate() { return g_frameRate.load(); }
int trelvo_set_framerate(unsigned rate) {
  if (rate < 1 || rate > 10000) return kNotAvailable;
  g_frameRate = rate;
  return 0;
}

TrelvoSource* trelvo_file(HWND frame, HWND view, int interp, const char16_t* path, void* context) {
  if (!Started() || !path || !*path) return nullptr;
  auto producer = trelvo::OpenFileSource(path);
  if (!producer) return nullptr;
  auto* s = new TrelvoSource;
  s->frame = frame;
  s->view = view;
  s->context = context;
  s->id = path;
  s->record = {s->id.c_str(), s->id.c_str(), 4, 0, nullptr};
  s->producer = std::move(producer);
  trelvo_put_interp(s, interp);
  ++g_liveSources;
  return s;
}

TrelvoSource* trelvo_device(HWND frame, HWND view, int interp, const TrelvoSourceRecord* record, void* context) {
  if (!Started() || !record) return nullptr;
  std::u16string id = record->id ? record->id : u"";
  const void* model = record->model;
  std::unique_ptr<trelvo::Producer> producer = trelvo::OpenDeviceSource(*record, &model);
  if (!producer && DeviceListed(*record)) {
    // Listed but not open yet (still held elsewhere, or starting up): a few seconds' wait with
    // the application's wait callback, then one more try unless the user cancelled it.
    const auto settings = trelvo::Settings();
    if (settings->onWait && settings->onWait(kBusyWaitMs) != 0) producer = trelvo::OpenDeviceSource(*record, &model);
  }
  if (!producer) return nullptr;
  auto* s = new TrelvoSource;
  s->frame = frame;
  s->view = view;
  s->context = context;
  s->id = std::move(id);
  s->name = record->name ? record->name : u"";
  s->record = {s->id.c_str(), s->name.c_str(), record->kind, record->subKind, model};
  s->producer = std::move(producer);
  trelvo_put_interp(s, interp);
  ApplyDefaultRegion(s);
  ++g_liveSources;
  return s;
}

int trelvo_start(TrelvoSource* s, int frontEnd, int backEnd, int triggerMode) {
  if (!s) return kNotAvailable;
  if (s->state.load() == 1) return 0;
  s->startOptions = {frontEnd, backEnd, triggerMode, [s](unsigned code, intptr_t data) { PostEvent(s, code, data); }};
  s->producer->Configure(s->startOptions);
  HRESULT hr = s->producer->Start([s](trelvo::Frame& f, bool still) { s->Deliver(f, still); });
  if (FAILED(hr)) return hr;
  s->state = 1;
  const auto settings = trelvo::Settings();
  const TrelvoInit& init = *settings;
  if (s->view && init.msgEngineEvent) PostMessageW(s->view, init.msgEngineEvent, 1, 1);
  return 0;
}

int trelvo_stop(TrelvoSource* s, int code) {
  if (!s) return kNotAvailable;
  if (s->state.load() == 1 || s->state.load() == 2) {
    s->StopRecording();
    s->StopBroadcast();
    s->producer->Stop();
    s->state = 3;
    const auto settings = trelvo::Settings();
    if (s->view && settings->msgFrameEvent)
      PostMessageW(s->view, settings->msgFrameEvent, WPARAM(intptr_t(-1)), code);
  }
  return 0;
}

void trelvo_free(TrelvoSource* s) {
  if (!s) return;
  // The producer stops its thread (and closes the camera) before the hooks go away.
  s->producer.reset();
  s->StopRecording();
  s->StopBroadcast();
  delete s;
  --g_liveSources;
}

void* trelvo_get_interface(TrelvoSource* s, const IID* iid) {
  if (!s) return nullptr;
  // A UVC device's control interfaces by identifier (none from the engine's own producers).
  return iid ? s->producer->ControlInterface(iid) : s->producer->Camera();
}

const TrelvoSourceRecord* trelvo_info(TrelvoSource* s) { return s ? &s->record : nullptr; }
int trelvo_get_state(TrelvoSource* s) { return s ? s->state.load() : 0; }

int trelvo_put_state(TrelvoSource* s, int state) {
  if (!s) return kNotAvailable;
  const int cur = s->state.load();
  if (state == cur) return 0;
  if (state == 2 && cur == 1) {
    if (FAILED(s->producer->Pause(true))) return kNotAvailable;
    s->state = 2;
    return 0;
  }
  if (state == 1 && cur == 2) {
    if (FAILED(s->producer->Pause(false))) return kNotAvailable;
    s->state = 1;
    return 0;
  }
  if (state == 1 && cur == 3)
    return trelvo_start(s, s->startOptions.front, s->startOptions.back, s->startOptions.trigger);
  if (state == 3) return trelvo_stop(s, 0);
  return kNotAvailable;
}

int trelvo_fpreviewing(TrelvoSource* s) { return Running(s) || (s && s->state.load() == 2) ? 1 : 0; }
int trelvo_frecording(TrelvoSource* s) { return s && s->recording.load() ? 1 : 0; }
int trelvo_fbroadcasting(TrelvoSource* s) {
  if (!s) return 0;
  std::lock_guard lock(s->bcMu);
  return s->broadcaster && s->broadcaster->Running() ? 1 : 0;
}
int trelvo_fsource(TrelvoSource* s) { return s && s->state.load() != 0 ? 1 : 0; }

int trelvo_get_property(TrelvoSource* s, char16_t* frameCount, char16_t* frameRate) {
  if (!s || !frameCount || !frameRate) return kNotAvailable;
  const std::string n = std::to_string(s->frames.load());
  win::U16Copy(frameCount, 32, win::Utf8ToUtf16(n));
  // No rate until a second of frames has been seen.
  const int64_t rate = s->rateCenti.load();
  const std::string text = rate < 0 ? std::string() : std::to_string(rate / 100) + "." + std::to_string(rate / 10 % 10);
  win::U16Copy(frameRate, 32, win::Utf8ToUtf16(text));
  return 0;
}

int trelvo_video_size(TrelvoSource* s, int* w, int* h) {
  if (!s || !w || !h) return 0;
  return s->producer->VideoSize(w, h) ? 1 : 0;
}
int trelvo_still_size(TrelvoSource* s, int* w, int* h) {
  if (!s || !w || !h) return 0;
  return s->producer->StillSize(w, h) ? 1 : 0;
}
int trelvo_has_still(TrelvoSource* s) {
  int w = 0, h = 0;
  return trelvo_still_size(s, &w, &h);
}

namespace {
int CapabilityList(const std::vector<trelvo::SizeFormat>& sizes, TrelvoCapability** records) {
  if (sizes.empty()) return 0;
  auto* r = static_cast<TrelvoCapability*>(std::calloc(sizes.size(), sizeof(TrelvoCapability)));
  if (!r) return 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    r[i].index = uint32_t(i);
    r[i].width = uint32_t(sizes[i].width);
    r[i].height = uint32_t(sizes[i].height);
    r[i].bits = uint32_t(sizes[i].bits);
    r[i].codec = sizes[i].fourcc;
  }
  *records = r;
  return int(sizes.size());
}
}  // namespace

int trelvo_get_capability(TrelvoSource* s, TrelvoCapability** records) {
  if (!records) return 0;
  *records = nullptr;
  if (!s) return 0;
  auto formats = s->producer->Formats();
  if (formats.empty())
    for (const auto& [w, h] : s->producer->Sizes(false)) formats.push_back({w, h});
  int w = 0, h = 0;
  if (formats.empty() && trelvo_video_size(s, &w, &h)) formats.push_back({w, h});
  return CapabilityList(formats, records);
}
int trelvo_get_still_capability(TrelvoSource* s, TrelvoCapability** records) {
  if (!records) return 0;
  *records = nullptr;
  if (!s) return 0;
  std::vector<trelvo::SizeFormat> formats;
  for (const auto& [w, h] : s->producer->Sizes(true)) formats.push_back({w, h});
  return CapabilityList(formats, records);
}
void trelvo_free_capability(TrelvoCapability* records) { std::free(records); }

int trelvo_put_size(TrelvoSource* s, int w, int h) {
  if (!s || w <= 0 || h <= 0) return kNotAvailable;
  // The size is the camera's own output size; other sources keep theirs.
  return s->producer->Camera() ? 0 : kNotAvailable;
}
// Starts a source's producer again after a change that needed it stopped.
static void RestartProducer(TrelvoSource* s) {
  if (FAILED(s->producer->Start([s](trelvo::Frame& f, bool still) { s->Deliver(f, still); }))) s->state = 3;
  else s->state = 1;
}

int trelvo_put_esize(TrelvoSource* s, unsigned index, int still) {
  if (!s) return kNotAvailable;
  // A new live size changes the frame size: a camera takes it only while stopped, so a running
  // source stops around it and starts again at the new size.
  const bool running =
      !still && s->producer->LiveSizeNeedsStop() && (s->state.load() == 1 || s->state.load() == 2);
  if (running) s->producer->Stop();
  const HRESULT hr = s->producer->PutESize(index, still != 0);
  if (running) RestartProducer(s);
  if (FAILED(hr)) return 0;
  if (!still) ApplyDefaultRegion(s);
  PostEvent(s, trelvo::kEventSizeChanged, 0);
  return 1;
}
int trelvo_put_hardwarebin(TrelvoSource* s, int x, int y) {
  ICam* cam = s ? static_cast<ICam*>(s->producer->Camera()) : nullptr;
  if (!cam || x < 1 || y < 1 || x > 64 || y > 64) return kNotAvailable;
  // The camera lists its binning values as "XxY"; the method in use stays.
  const std::string want = std::to_string(x) + "x" + std::to_string(y);
  const int n = cam->get_BinningNumber();
  for (int i = 0; i < n; ++i) {
    const char* v = nullptr;
    if (FAILED(cam->get_BinningValue(unsigned(i), &v)) || !v || want != v) continue;
    // A new binning changes the frame size: the camera takes it only while stopped.
    const bool running = s->state.load() == 1 || s->state.load() == 2;
    if (running) s->producer->Stop();
    const HRESULT hr = cam->put_Binning(v, nullptr);
    if (running) RestartProducer(s);
    if (FAILED(hr)) return kNotAvailable;
    ApplyDefaultRegion(s);
    PostEvent(s, trelvo::kEventSizeChanged, 0);
    return 0;
  }
  return kNotAvailable;
}
int trelvo_put_roi(TrelvoSource* s, const RECT* roi) {
  ICam* cam = s ? static_cast<ICam*>(s->producer->Camera()) : nullptr;
  if (!cam || !roi) return kNotAvailable;
  // An all-zero region returns to the whole sensor.
  if (!roi->left && !roi->top && !roi->right && !roi->bottom) return SUCCEEDED(cam->put_Roi(0, 0, 0, 0)) ? 0 : kNotAvailable;
  if (roi->left < 0 || roi->top < 0 || roi->right <= roi->left || roi->bottom <= roi->top) return kNotAvailable;
  const HRESULT hr = cam->put_Roi(unsigned(roi->left), unsigned(roi->top), unsigned(roi->right - roi->left),
                                  unsigned(roi->bottom - roi->top));
  return SUCCEEDED(hr) ? 0 : kNotAvailable;
}
int trelvo_get_roi(TrelvoSource* s, RECT* roi) {
  ICam* cam = s ? static_cast<ICam*>(s->producer->Camera()) : nullptr;
  if (!cam || !roi) return kNotAvailable;
  unsigned x = 0, y = 0, w = 0, h = 0;
  if (FAILED(cam->get_Roi(&x, &y, &w, &h))) return kNotAvailable;
  *roi = RECT{LONG(x), LONG(y), LONG(x + w), LONG(y + h)};
  return 0;
}
// Which copies the source keeps beside the 24-bit live frame; no restart is needed.
int trelvo_put_capture(TrelvoSource* s, int format) {
  if (!s || format < TRELVO_CAPTURE_RGB24 || format > TRELVO_CAPTURE_RGB48) return kNotAvailable;
  s->captureFormat = format;
  s->producer->SetCapture(format);
  return 0;
}
int trelvo_en_isp(TrelvoSource*) { return 0; }
unsigned trelvo_get_fourcc(TrelvoSource*) { return 0; }
int trelvo_put_codec(TrelvoSource*, unsigned) { return kNotAvailable; }
// -1 and 0 nearest, 1 bilinear, 2 bicubic, 3 area, 4 Lanczos.
int trelvo_put_interp(TrelvoSource* s, int interp) {
  if (!s || interp < -1 || interp > 4) return kNotAvailable;
  s->interp = interp;
  return 0;
}
int trelvo_put_trigger(TrelvoSource* s, int mode, int runState) {
  if (!s) return kNotAvailable;
  s->triggerMode = mode;
  s->runState = runState;
  return 0;
}
int trelvo_control_framerate(TrelvoSource* s, int on) {
  if (!s) return kNotAvailable;
  s->paceFrames = on != 0;
  return 0;
}

int trelvo_get_flip(TrelvoSource* s) { return s ? s->flip.load() : 0; }
int trelvo_put_flip(TrelvoSource* s, int value, int axis) {
  if (!s || (axis != 1 && axis != 2)) return kNotAvailable;
  const int bit = axis == 1 ? 1 : 2;
  if (value) s->flip |= bit;
  else s->flip &= ~bit;
  return 0;
}
int trelvo_get_chrome(TrelvoSource* s) { return s ? s->mono.load() : 0; }
int trelvo_put_chrome(TrelvoSource* s, int mono) {
  if (!s) return kNotAvailable;
  s->mono = mono ? 1 : 0;
  return 0;
}
int trelvo_get_negative(TrelvoSource* s) { return s ? s->negative.load() : 0; }
int trelvo_put_negative(TrelvoSource* s, int on) {
  if (!s) return kNotAvailable;
  s->negative = on ? 1 : 0;
  return 0;
}

// The engine's own device families do not exist here: the engine's producers answer "not
// available"; a source whose producer is a family device answers for it.
int trelvo_get_fbs(TrelvoSource* s, int p, int32_t* v) { return s && v ? s->producer->FamilyGet('f', p, v) : kNotAvailable; }
int trelvo_put_fbs(TrelvoSource* s, int p, int32_t v) { return s ? s->producer->FamilyPut('f', p, v) : kNotAvailable; }
int trelvo_get_his(TrelvoSource* s, int p, int32_t* v) { return s && v ? s->producer->FamilyGet('h', p, v) : kNotAvailable; }
int trelvo_put_his(TrelvoSource* s, int p, int32_t v) { return s ? s->producer->FamilyPut('h', p, v) : kNotAvailable; }
int trelvo_range_his(TrelvoSource* s, int p, int32_t* lo, int32_t* hi, int32_t* def) {
  return s && lo && hi && def ? s->producer->FamilyRange('h', p, lo, hi, def) : kNotAvailable;
}
int trelvo_get_sam(TrelvoSource* s, int p, int32_t* v) { return s && v ? s->producer->FamilyGet('s', p, v) : kNotAvailable; }
int trelvo_put_sam(TrelvoSource* s, int p, int32_t v) { return s ? s->producer->FamilyPut('s', p, v) : kNotAvailable; }
int trelvo_range_sam(TrelvoSource* s, int p, int32_t* lo, int32_t* hi, int32_t* def) {
  return s && lo && hi && def ? s->producer->FamilyRange('s', p, lo, hi, def) : kNotAvailable;
}
int trelvo_hist_sam(TrelvoSource* s, TrelvoHistHook hook, void* context) {
  return s ? s->producer->SetHistogramHook(hook, context) : kNotAvailable;
}
int trelvo_dialog(TrelvoSource*, int) { return kNotAvailable; }
int trelvo_dfc_once(TrelvoSource* s, int n) { return s ? s->producer->CorrectionOnce('d', n) : kNotAvailable; }
int trelvo_ffc_once(TrelvoSource* s, int n) { return s ? s->producer->CorrectionOnce('f', n) : kNotAvailable; }
int trelvo_dfc_enable(TrelvoSource* s, int on) { return s ? s->producer->CorrectionEnable('d', on) : kNotAvailable; }
int trelvo_ffc_enable(TrelvoSource* s, int on) { return s ? s->producer->CorrectionEnable('f', on) : kNotAvailable; }
int trelvo_has_dfc(TrelvoSource* s) { return s && s->producer->CorrectionHas('d') ? 1 : 0; }
int trelvo_has_ffc(TrelvoSource* s) { return s && s->producer->CorrectionHas('f') ? 1 : 0; }
int trelvo_is_dfc(TrelvoSource* s) { return s && s->producer->CorrectionOn('d') ? 1 : 0; }
int trelvo_is_ffc(TrelvoSource* s) { return s && s->producer->CorrectionOn('f') ? 1 : 0; }
int trelvo_dfc_import(TrelvoSource* s, const char16_t* p) {
  return s && p ? s->producer->CorrectionFile('d', true, p) : E_NOTIMPL;
}
int trelvo_ffc_import(TrelvoSource* s, const char16_t* p) {
  return s && p ? s->producer->CorrectionFile('f', true, p) : E_NOTIMPL;
}
int trelvo_dfc_export(TrelvoSource* s, const char16_t* p) {
  return s && p ? s->producer->CorrectionFile('d', false, p) : E_NOTIMPL;
}
int trelvo_ffc_export(TrelvoSource* s, const char16_t* p) {
  return s && p ? s->producer->CorrectionFile('f', false, p) : E_NOTIMPL;
}

int trelvo_draw_gdi(TrelvoSource* s, HDC dc, const TrelvoDrawRecord* r, const void*) {
  if (!s || !dc || !r || !r->destination) return kNotAvailable;
  const auto frame = Published(s);
  if (!frame) return 1;  // nothing to draw yet: the caller fills black
  const trelvo::Frame& f = *frame;
  QRect src(0, 0, f.width, f.height);
  if (r->source) {
    src = QRect(QPoint(r->source->left, r->source->top), QPoint(r->source->right - 1, r->source->bottom - 1))
              .intersected(src);
    if (src.isEmpty()) return kNotAvailable;
  }
  const RECT& d = *r->destination;
  const QRect dest(QPoint(d.left, d.top), QPoint(d.right - 1, d.bottom - 1));
  if (dest.isEmpty()) return 0;
  // The painted part as stored (bottom-up rows): row 0 of it is the source's bottom row.
  const int storedTop = f.height - 1 - src.bottom();
  const uint8_t* bits = f.bits.data() + f.Stride() * size_t(storedTop) + size_t(src.left()) * 3 * (f.bitsPerSample > 8 ? 2 : 1);
  size_t stride = f.Stride();
  std::vector<uint8_t> shown;
  if (f.bitsPerSample > 8) {
    // Deep frames are shown by their high bytes, only the part painted.
    stride = (size_t(src.width()) * 3 + 3) & ~size_t(3);
    shown.resize(stride * size_t(src.height()));
    for (int y = 0; y < src.height(); ++y) {
      const uint8_t* in = bits + f.Stride() * size_t(y);
      uint8_t* out = shown.data() + stride * size_t(y);
      for (size_t k = 0; k < size_t(src.width()) * 3; ++k) out[k] = in[2 * k + 1];
    }
    bits = shown.data();
  }
  const int interp = s->interp.load();
  cv::Mat scaled;
  QImage img(bits, src.width(), src.height(), qsizetype(stride), QImage::Format_BGR888);
  if (interp >= 2 && dest.size() != src.size()) {
    const int mode = interp == 2 ? cv::INTER_CUBIC : interp == 3 ? cv::INTER_AREA : cv::INTER_LANCZOS4;
    const cv::Mat in(src.height(), src.width(), CV_8UC3, const_cast<uint8_t*>(bits), stride);
    cv::resize(in, scaled, cv::Size(dest.width(), dest.height()), 0, 0, mode);
    img = QImage(scaled.data, scaled.cols, scaled.rows, qsizetype(scaled.step), QImage::Format_BGR888);
  }
  // Rows are bottom-up: drawn as they lie through a vertical flip of the painter, so no turned
  // copy of the frame is made for each paint.
  auto* painter = static_cast<QPainter*>(dc);
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform, interp == 1);
  painter->translate(0, d.top + d.bottom);
  painter->scale(1, -1);
  painter->drawImage(dest, img, img.rect());
  painter->restore();
  return 0;
}

int trelvo_draw_buffered(TrelvoSource*) { return 0; }

int trelvo_frame_pre(TrelvoSource* s, int on, TrelvoFrameHook hook, void* context) {
  if (!s || !hook) return kNotAvailable;
  if (on) return s->AttachHook(s->preHooks, hook, context, nullptr) ? 0 : kNotAvailable;
  s->DetachHook(s->preHooks, hook, context);
  return 0;
}

int trelvo_frame_inout(TrelvoSource* s, TrelvoFrameHook hook, void* context, uint32_t* counters) {
  if (!s) return kNotAvailable;
  if (hook) return s->AttachHook(s->postHooks, hook, context, counters) ? 0 : kNotAvailable;
  // No hook: detach every hook of this context.
  s->DetachContext(s->postHooks, context);
  return 0;
}

// RGB24 from any frame, RGB48 from deep frames or a deep copy, RAW from frames with raw samples.
int trelvo_can_grab(TrelvoSource* s, int format) {
  if (!s || format < TRELVO_CAPTURE_RGB24 || format > TRELVO_CAPTURE_RGB48) return 0;
  const auto f = Published(s);
  if (!f || !FrameOk(*f)) return 0;
  if (format == TRELVO_CAPTURE_RAW) return HasRaw(*f) ? 1 : 0;
  return format == TRELVO_CAPTURE_RGB24 || f->bitsPerSample > 8 || HasDeep(*f) ? 1 : 0;
}

int trelvo_can_grab_still(TrelvoSource* s, int) { return s && Running(s) && s->producer->Camera() ? 1 : 0; }

int trelvo_grab(TrelvoSource* s, void* dib, void* info, size_t bytes, int format, int still, int left, int top,
                int right, int bottom) {
  if (!s || !dib || format < TRELVO_CAPTURE_RGB24 || format > TRELVO_CAPTURE_RGB48) return kNotAvailable;
  std::shared_ptr<const trelvo::Frame> held;
  std::unique_lock lock(s->frameMu);
  if (!still) {
    held = s->published;
    lock.unlock();
  }
  static const trelvo::Frame kNone;
  const trelvo::Frame& f = still ? s->still : held ? *held : kNone;
  const bool fromDeep = format == TRELVO_CAPTURE_RGB48 && f.bitsPerSample <= 8 && HasDeep(f);
  if (!FrameOk(f) || (format == TRELVO_CAPTURE_RGB48 && f.bitsPerSample <= 8 && !fromDeep)) return kNotAvailable;
  // The crop edges are image coordinates (top-down); right and bottom are exclusive.
  if (left < 0 || top < 0 || right > f.width || bottom > f.height || left >= right || top >= bottom)
    return kNotAvailable;
  if (format == TRELVO_CAPTURE_RAW) return GrabRaw(f, dib, info, bytes, left, top, right, bottom);
  const int w = right - left, h = bottom - top;
  const uint64_t sampleBytes = format == 2 ? 2 : 1;
  const uint64_t stride = (uint64_t(w) * 3 * sampleBytes + 3) & ~uint64_t(3);
  // A deep copy keeps the camera's samples: its bit count is 3 x their depth.
  const uint64_t need =
      PutDibHeader(dib, bytes, w, h, stride, format != 2 ? 24 : fromDeep ? 3 * f.deepBits : 48, 0);
  if (!need) return kNotAvailable;
  uint8_t* rows = static_cast<uint8_t*>(dib) + sizeof(BITMAPINFOHEADER);
  const bool deep = f.bitsPerSample > 8 || fromDeep;
  const uint8_t* pixels = fromDeep ? f.deep.data() : f.bits.data();
  const size_t srcStride = fromDeep ? f.DeepStride() : f.Stride();
  // Bottom-up both: output row y is source row (height - bottom + y).
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = pixels + srcStride * size_t(f.height - bottom + y);
    uint8_t* dst = rows + stride * uint64_t(y);
    const size_t n = size_t(w) * 3;
    if (deep == (format == 2)) {
      std::memcpy(dst, src + size_t(left) * 3 * sampleBytes, n * sampleBytes);
    } else {
      // 16-bit samples down to their high byte.
      const uint8_t* s16 = src + size_t(left) * 6;
      for (size_t k = 0; k < n; ++k) dst[k] = s16[2 * k + 1];
    }
    std::memset(dst + n * sampleBytes, 0, size_t(stride - n * sampleBytes));
  }
  PutFrameInfo(info, f, w, h);
  return int(need);
}

int trelvo_frame_size(TrelvoSource* s, int still, int* w, int* h) {
  if (!s || !w || !h) return 0;
  std::lock_guard lock(s->frameMu);
  const trelvo::Frame* f = still ? &s->still : s->published.get();
  if (!f || !FrameOk(*f)) return 0;
  *w = f->width, *h = f->height;
  return 1;
}

int trelvo_grab_still(TrelvoSource* s, int raw, int purpose) {
  if (!trelvo_can_grab_still(s, 0)) return kNotAvailable;
  int expected = -1;
  if (!s->stillPurpose.compare_exchange_strong(expected, purpose < 0 ? 0 : purpose)) return kNotAvailable;
  HRESULT hr = s->producer->Snap(raw);
  if (FAILED(hr)) s->stillPurpose = -1;
  return hr;
}

int trelvo_get_pixel(TrelvoSource* s, int x, int y, uint16_t rgb[3]) {
  if (!s || !rgb) return kNotAvailable;
  const auto f = Published(s);
  return f && PixelAt(*f, x, y, rgb) ? 0 : kNotAvailable;
}
int trelvo_get_pt(TrelvoSource* s, int x, int y, uint16_t rgb[3]) { return trelvo_get_pixel(s, x, y, rgb); }

int trelvo_get_pixels(TrelvoSource* s, const POINT* points, int count, uint16_t* samples, int* fullScale,
                      uint64_t* frameValue) {
  if (!s || count < 0 || (count && (!points || !samples))) return kNotAvailable;
  std::lock_guard lock(s->frameMu);
  const std::shared_ptr<const trelvo::Frame> f = s->published;
  if (!f || !FrameOk(*f)) return kNotAvailable;
  int n = 0;
  for (int i = 0; i < count; ++i)
    if (PixelAt(*f, points[i].x, points[i].y, samples + 3 * size_t(n))) ++n;
  if (fullScale) *fullScale = f->bitsPerSample > 8 ? int((1u << std::min(f->bitsPerSample, 16)) - 1) : 255;
  if (frameValue) *frameValue = f->number;
  return n;
}

int trelvo_get_greycalibration(TrelvoSource* s, TrelvoGreyStats* stats, const RECT* rect) {
  if (!s || !stats || !rect) return kNotAvailable;
  const auto held = Published(s);
  if (!held || !FrameOk(*held)) return kNotAvailable;
  const trelvo::Frame& f = *held;
  return trelvo::GreyStats(stats, f.bits.data(), f.bitsPerSample > 8 ? 48 : 24, f.width, f.height, rect, nullptr)
             ? 0
             : kNotAvailable;
}
int trelvo_greycalibration(TrelvoGreyStats* stats, const void* pixels, int bitsPerPixel, int width, int height,
                           const RECT* rect, const void* palette) {
  return trelvo::GreyStats(stats, pixels, bitsPerPixel, width, height, rect, palette) ? 0 : kNotAvailable;
}

// Recording into a file the caller names, with its time (seconds) and frame limits (0: none).
int trelvo_record_astro(TrelvoSource* s, const char16_t* path, int timeLimit, int frameLimit) {
  if (!Running(s) || !path || !*path || s->recording.load()) return kNotAvailable;
  return s->StartRecording(path, unsigned(std::max(0, timeLimit)), unsigned(std::max(0, frameLimit))) ? 0
                                                                                                      : kNotAvailable;
}
// Recording named by the engine from its file name and directory options. Quick: the next name
// at once, or through the rename dialog while the caller's flag asks for it (which the user can
// turn off there). Otherwise the user names the file first. Cancelled or failed: negative.
int trelvo_record_micro(TrelvoSource* s, int quick, int* showRename) {
  if (!Running(s) || s->recording.load()) return kNotAvailable;
  const trelvo::RecordNaming naming = trelvo::LoadRecordNaming();
  const std::filesystem::path dir = trelvo::RecordFolderOf(naming);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string name = trelvo::NextRecordName(naming, dir);
  QWidget* parent = qobject_cast<QWidget*>(ui::FromHandle(s->frame));
  // No free name left in the folder: the dialogs still let the user name one.
  std::filesystem::path file = name.empty() ? std::filesystem::path() : dir / name;
  if (!quick || (showRename && *showRename)) {
    trelvo::CRecordNameDlg dlg(parent, quick != 0, QString::fromStdString(dir.string()),
                               QString::fromStdString(name));
    if (dlg.exec() != QDialog::Accepted) return kNotAvailable;
    if (quick && showRename && dlg.dontShow->isChecked()) *showRename = 0;
    file = dlg.path;
    std::filesystem::create_directories(file.parent_path(), ec);
  }
  if (file.empty() || !std::filesystem::is_directory(file.parent_path(), ec) ||
      !s->StartRecording(win::Utf8ToUtf16(file.string()), 0, 0)) {
    ui::MessageBox(QString("The recording could not be started: %1").arg(QString::fromStdString(file.string())),
                   ui::Icon::Warning, ui::Buttons::Ok, parent);
    return kNotAvailable;
  }
  return 0;
}
int trelvo_stop_record(TrelvoSource* s) {
  if (!s) return kNotAvailable;
  s->StopRecording();
  return 0;
}
int trelvo_record_options(TrelvoSource*, HWND parent) {
  trelvo::CRecordOptionsDlg dlg(qobject_cast<QWidget*>(ui::FromHandle(parent)));
  return dlg.exec() == QDialog::Accepted ? 1 : 0;
}
int trelvo_record_file_options(TrelvoSource*, HWND parent) {
  trelvo::CRecordFileNameDlg dlg(qobject_cast<QWidget*>(ui::FromHandle(parent)));
  return dlg.exec() == QDialog::Accepted ? 1 : 0;
}
int trelvo_record_dir_options(TrelvoSource*, HWND parent) {
  trelvo::CRecordDirDlg dlg(qobject_cast<QWidget*>(ui::FromHandle(parent)));
  return dlg.exec() == QDialog::Accepted ? 1 : 0;
}
int trelvo_record_dir(HWND, char16_t* buffer) {
  if (!buffer) return kNotAvailable;
  win::U16Copy(buffer, 260, win::Utf8ToUtf16(trelvo::RecordFolderOf(trelvo::LoadRecordNaming()).string()));
  return 0;
}
const char16_t* trelvo_filepath(TrelvoSource* s) {
  if (!s) return u"";
  std::lock_guard lock(s->recMu);
  return s->recordPath.c_str();
}
int64_t trelvo_filesize(TrelvoSource* s) {
  if (!s) return 0;
  std::lock_guard lock(s->recMu);
  return s->recordBytes / 1024;
}
uint64_t trelvo_get_capstarttime(TrelvoSource* s) {
  if (!s) return 0;
  std::lock_guard lock(s->recMu);
  return s->recordStartMs;
}
unsigned trelvo_get_timelimit(TrelvoSource* s) {
  if (!s) return 0;
  std::lock_guard lock(s->recMu);
  return s->timeLimitS;
}
unsigned trelvo_get_framelimit(TrelvoSource* s) {
  if (!s) return 0;
  std::lock_guard lock(s->recMu);
  return s->frameLimit;
}
// Frames of the recording while one runs (or of the last one), else frames shown.
unsigned trelvo_get_framecount(TrelvoSource* s) {
  if (!s) return 0;
  std::lock_guard lock(s->recMu);
  return s->recordPath.empty() ? s->frames.load() : s->recordFrames.load();
}
unsigned trelvo_get_dropped(TrelvoSource* s) { return s ? s->recordDropped.load() : 0; }
unsigned trelvo_get_record_waiting(TrelvoSource* s) {
  if (!s) return 0;
  std::lock_guard lock(s->recMu);
  return unsigned(s->recQueue.size()) + (s->recWriting ? 1u : 0u);
}

namespace {
struct AviFile {
  std::unique_ptr<trelvo::VideoWriter> writer;
  int width, height;
};
}  // namespace

// A video file of 24-bit bottom-up frames (rows padded to 4 bytes), written by the caller.
void* trelvo_avi_open(const char16_t* path, int width, int height, int frameRate, int quality, int mono) {
  if (!path || !*path) return nullptr;
  // The time-lapse wizard's two compressions: none (uncompressed, lossless) or Motion JPEG.
  const auto codec = quality < 0 ? trelvo::VideoWriter::Codec::kUncompressed : trelvo::VideoWriter::Codec::kMjpeg;
  auto w = trelvo::VideoWriter::Open(win::Utf16ToUtf8(path), width, height, frameRate, quality, mono != 0, false, codec);
  if (!w) return nullptr;
  return new AviFile{std::move(w), width, height};
}
int trelvo_avi_write(void* avi, const void* bits) {
  auto* a = static_cast<AviFile*>(avi);
  if (!a || !bits) return kNotAvailable;
  return a->writer->Write(static_cast<const uint8_t*>(bits), a->width, a->height, 8) ? 0 : kNotAvailable;
}
void trelvo_avi_close(void* avi) { delete static_cast<AviFile*>(avi); }

int trelvo_get_speed(TrelvoSource* s, int* speed) {
  if (!s || !speed || !s->producer->IsFile()) return kNotAvailable;
  *speed = s->speed.load();
  return 0;
}
int trelvo_put_speed(TrelvoSource* s, int speed) {
  if (!s || !s->producer->IsFile() || speed < -16 || speed > 16) return kNotAvailable;
  s->speed = speed;
  s->producer->SetSpeed(speed);
  return 0;
}
int trelvo_step(TrelvoSource* s) { return s && s->producer->Step() ? 0 : kNotAvailable; }
// File positions and durations are times in 100-ns units; the readers count frames.
namespace {
int64_t FramesToTime(trelvo::Producer& p, int64_t frames) { return std::llround(double(frames) * p.FrameTime()); }
}  // namespace
int64_t trelvo_get_pos(TrelvoSource* s) { return s ? FramesToTime(*s->producer, s->producer->Position()) : 0; }
// A time inside a frame's interval seeks to that frame.
int trelvo_put_pos(TrelvoSource* s, int64_t position) {
  if (!s || position < 0) return kNotAvailable;
  const double frame = std::floor(double(position) / s->producer->FrameTime() + 1e-6);
  return s->producer->Seek(int64_t(frame)) ? 0 : kNotAvailable;
}
// Live sources have no duration or position.
int trelvo_get_seek(TrelvoSource* s, int64_t* duration, int64_t* current) {
  if (!s || !s->producer->IsFile()) return kNotAvailable;
  if (duration) *duration = FramesToTime(*s->producer, s->producer->Duration());
  if (current) *current = FramesToTime(*s->producer, s->producer->Position());
  return 0;
}
// The address to receive a broadcast at (into 2048 characters): 1 chosen, 0 cancelled.
int trelvo_open_broadcat(HWND parent, char16_t* buffer) {
  if (!buffer) return kNotAvailable;
  trelvo::CBroadcastDlg dlg(qobject_cast<QWidget*>(ui::FromHandle(parent)), true);
  if (dlg.exec() != QDialog::Accepted) return 0;
  return win::U16Copy(buffer, 2048, win::Utf8ToUtf16(dlg.address->text().toStdString())) ? 1 : kNotAvailable;
}
// Asks for the address and sends the shown frames there until stopped. Cancelled: 0 and no
// broadcast; a refused address or a stream that cannot be opened is told here.
int trelvo_start_broadcast(TrelvoSource* s) {
  if (!Running(s) || trelvo_fbroadcasting(s)) return kNotAvailable;
  s->StopBroadcast();  // one that ended by itself
  int w = 0, h = 0;
  if (!s->producer->VideoSize(&w, &h)) return kNotAvailable;
  QWidget* parent = qobject_cast<QWidget*>(ui::FromHandle(s->frame));
  trelvo::CBroadcastDlg dlg(parent, false);
  if (dlg.exec() != QDialog::Accepted) return 0;
  const std::string address = dlg.address->text().toStdString();
  const int64_t centi = s->rateCenti.load();
  const int fps = centi > 0 ? int(std::clamp<int64_t>((centi + 50) / 100, 1, 1000)) : 25;
  std::shared_ptr<trelvo::Broadcaster> b = trelvo::Broadcaster::Start(address, w, h, fps);
  if (!b) {
    ui::MessageBox(LoText("ids_broadcastfail").arg(QString::fromStdString(address)), ui::Icon::Warning, ui::Buttons::Ok,
                   parent);
    return kNotAvailable;
  }
  std::lock_guard lock(s->bcMu);
  s->broadcaster = std::move(b);
  return 0;
}
int trelvo_stop_broadcast(TrelvoSource* s) {
  if (!s) return kNotAvailable;
  s->StopBroadcast();
  return 0;
}

// Watermark: a packed 32-bit picture, or an ASCII drawing exchange file drawn at the live size.
// Other drawing files cannot be read here. Neither removes it.
int trelvo_set_water(TrelvoSource* s, const char16_t* path, const void* bitmap, int width, int height,
                     double pixelsPerMetre) {
  if (!s) return kNotAvailable;
  if (!path && !bitmap) {
    s->overlay.ClearWatermark();
    return 0;
  }
  if (path) {
    const std::string p = win::Utf16ToUtf8(path);
    const std::string ext = p.size() >= 4 ? p.substr(p.size() - 4) : std::string();
    if (!QString::fromStdString(ext).endsWith(".dxf", Qt::CaseInsensitive)) return E_INVALIDARG;
    trelvo::DxfDrawing drawing;
    if (!trelvo::ReadDxf(p, &drawing)) return E_INVALIDARG;
    if ((width <= 0 || height <= 0) && !s->producer->VideoSize(&width, &height)) return E_INVALIDARG;
    return s->overlay.SetWatermarkImage(trelvo::RenderDxf(drawing, width, height, pixelsPerMetre)) ? 0 : E_INVALIDARG;
  }
  return s->overlay.SetWatermark(bitmap) ? 0 : E_INVALIDARG;
}
int trelvo_water_can(TrelvoSource* s) { return s && s->overlay.HasWatermark() ? 1 : 0; }
int trelvo_water_move(TrelvoSource* s, int* dx, int* dy) {
  if (!s) return kNotAvailable;
  s->overlay.MoveWatermark(dx, dy);
  return 0;
}
int trelvo_water_rotate(TrelvoSource* s, int angle) { return s ? s->overlay.RotateWatermark(angle) : 0; }
// The engine's own move and rotate dialogs: the view's keys do both here.
int trelvo_water_movedlg(TrelvoSource*, HWND) { return kNotAvailable; }
int trelvo_water_rotatedlg(TrelvoSource*, HWND) { return kNotAvailable; }
int trelvo_markergeo_can(TrelvoSource* s) { return s && s->overlay.HasMarker() ? 1 : 0; }
// Moves the marker and gives its offset after the move: x in the low 16 bits, y in the high.
int trelvo_markergeo_move(TrelvoSource* s, int dx, int dy) {
  if (!s) return 0;
  int x = 0, y = 0;
  s->overlay.MoveMarker(dx, dy, &x, &y);
  return int(uint32_t(uint16_t(int16_t(x))) | uint32_t(uint16_t(int16_t(y))) << 16);
}
int trelvo_put_markergeo(TrelvoSource* s, const void* record) {
  if (!s || !record) return kNotAvailable;
  trelvo::MarkerGeo g;
  std::memcpy(&g, record, sizeof g);
  s->overlay.SetMarkerGeo(g);
  return 0;
}
int trelvo_put_markertxt(TrelvoSource* s, const void* record) {
  if (!s || !record) return kNotAvailable;
  trelvo::MarkerTxt t;
  std::memcpy(&t, record, sizeof t);
  s->overlay.SetMarkerTxt(t);
  return 0;
}
int trelvo_set_scale(TrelvoSource* s, int previewLength, const char16_t* previewText, int, const char16_t*,
                     const char16_t* objective) {
  if (!s) return kNotAvailable;
  s->overlay.SetScale(previewLength, previewText ? previewText : u"", objective ? objective : u"");
  return 0;
}
int trelvo_set_tick(TrelvoSource* s, int spacing) {
  if (!s) return kNotAvailable;
  s->overlay.SetTick(spacing);
  return 0;
}
int trelvo_diagnose(TrelvoSource*, HWND) { return kNotAvailable; }
int trelvo_fdialog(TrelvoSource*) { return kNotAvailable; }

}  // extern "C"
