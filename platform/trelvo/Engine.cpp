// The engine's C calls over TrelvoSource.
#include "platform/trelvo/Source.h"
#include "platform/win/Utf.h"
#include "sdk/api/ICam.h"

#include "platform/win/Clock.h"

#include <QPainter>
#include <QImage>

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
#include <mutex>

#include "platform/ui/Message.h"

namespace {
// Working copy of the caller's settings. Its one text pointer, cameraLibrary, leads into
// g_cameraLibrary below, so the two are changed together in trelvo_init and trelvo_fini.
TrelvoInit g_init{};
// Owns the library name as UTF-16. Assigning to it can move its buffer, after which
// g_init.cameraLibrary has to be set again.
std::u16string g_cameraLibrary;
// True between trelvo_init and trelvo_fini. While false, trelvo_file and trelvo_device return null
// and trelvo_enum_device gives an empty list.
bool g_started = false;
// Guards g_factory. It is not recursive and is held while the factory runs, so a factory that
// calls SetProducerFactory or HasFactory would deadlock.
std::mutex g_factoryMu;
// Read by the camera library's threads: kept apart from the record the user-interface thread owns.
std::atomic<HWND> g_deviceListWindow{nullptr};
// Zero means no message: PostDeviceListChanged then posts nothing, just as with a null window.
std::atomic<uint32_t> g_deviceListMsg{0};
// When set, it replaces both the file openers and the camera library as the origin of producers,
// and the device list stays empty.
trelvo::ProducerFactory g_factory;

// Files arrive with a null record and a path, devices with a record and an empty path. The factory
// can be taken away between HasFactory and this call, hence the second test; the caller then sees
// a null producer and opens nothing.
std::unique_ptr<trelvo::Producer> FromFactory(const TrelvoSourceRecord* record, const std::u16string& path) {
  std::lock_guard lock(g_factoryMu);
  return g_factory ? g_factory(record, path) : nullptr;
}
bool HasFactory() {
  std::lock_guard lock(g_factoryMu);
  return bool(g_factory);
}

// The camera library: an absolute path as given, a bare name from the program's folder.
std::string LibraryPath() {
  // With the program at /opt/app/bin/viewer, the name "libcam.so" becomes /opt/app/bin/libcam.so.
  // An empty name is returned as it is, since joining it would give the folder itself.
  std::string name = win::Utf16ToUtf8(g_cameraLibrary);
  if (name.empty() || name.front() == '/') return name;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the program's own path can't be read, the bare name is returned and dlopen looks along its
  // usual search path.
  return ec ? name : (exe.parent_path() / name).string();
}

// The common refusal code. Being negative, it also counts as a failure for a caller that tests the
// result as an HRESULT.
constexpr int kNotAvailable = -1;
// States as the calls below use them: 0 not yet started, 1 running, 2 paused, 3 stopped. A paused
// source does not count as running here, which keeps recording and stills from being started on
// it.
bool Running(TrelvoSource* s) { return s && s->state.load() == 1; }

// False until a first frame has been stored, so callers use it, with frameMu held, before they
// touch the pixels.
bool FrameOk(const trelvo::Frame& f) { return f.width > 0 && f.height > 0 && !f.bits.empty(); }

// Pixel (x, y) of a frame in top-down coordinates as R, G, B.
bool PixelAt(const trelvo::Frame& f, int x, int y, uint16_t rgb[3]) {
  // The range test comes before any pointer arithmetic, so a point outside the picture gives false
  // and leaves rgb unchanged.
  if (!FrameOk(f) || x < 0 || y < 0 || x >= f.width || y >= f.height) return false;
  // Rows are stored bottom-up, so the top image row is the last stored one: with height 480, y = 0
  // reads row 479 and y = 479 reads row 0.
  const uint8_t* row = f.bits.data() + f.Stride() * size_t(f.height - 1 - y);
  if (f.bitsPerSample > 8) {
    // The cast comes before the addition, so 3 * x counts 16-bit samples: pixel 10 starts 60 bytes
    // into the row, against 30 bytes in an 8-bit frame.
    const uint16_t* p = reinterpret_cast<const uint16_t*>(row) + 3 * x;
    rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
  } else {
    // Values are passed on unscaled: 0 to 255 from an 8-bit frame, up to 65535 from a deep one.
    // The caller has to know the frame's depth to compare them.
    const uint8_t* p = row + 3 * x;
    rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
  }
  return true;
}
}  // namespace

// Gives the live record, not a copy: its contents change with trelvo_init and trelvo_fini, and the
// cameraLibrary text it points at lasts no longer than that.
const TrelvoInit& trelvo::Settings() { return g_init; }

// Also called from the camera library's own threads when network cameras come or go, so it reads
// just the two atomics and posts instead of calling into the window. Before trelvo_init and after
// trelvo_fini the window is null and the change is dropped.
void trelvo::PostDeviceListChanged() {
  const HWND window = g_deviceListWindow.load();
  const uint32_t msg = g_deviceListMsg.load();
  if (window && msg) PostMessageW(window, msg, 0, 0);
}

// Affects sources opened from now on; those already open keep the producer they have. An empty
// factory brings back the built-in openers.
void trelvo::SetProducerFactory(ProducerFactory factory) {
  std::lock_guard lock(g_factoryMu);
  g_factory = std::move(factory);
}

extern "C" {

int trelvo_init(const TrelvoInit* init) {
  if (!init) return kNotAvailable;
  // Copies the pointers in the record, not the texts behind them. The lines that follow replace or
  // clear those pointers, so nothing here depends on the caller's strings after the return.
  g_init = *init;
  g_cameraLibrary = init->cameraLibrary ? std::u16string(init->cameraLibrary) : std::u16string();
  g_init.cameraLibrary = g_cameraLibrary.c_str();
  // These texts are not copied, so their pointers are dropped rather than left to dangle once the
  // caller frees its strings.
  g_init.company = g_init.product = g_init.version = g_init.secondLibrary = nullptr;
  g_started = true;
  // The message is stored before the window: a library thread that already sees the new window
  // then also sees the message that belongs to it.
  g_deviceListMsg = init->msgDeviceList;
  g_deviceListWindow = init->notifyWindow;
  // The first device list is ready: the notification window reads it.
  trelvo::PostDeviceListChanged();
  return 0;
}

void trelvo_fini() {
  // Cleared first, so library threads stop posting to a window that may be about to go. Open
  // sources are not touched here; each is still ended with trelvo_free.
  g_deviceListWindow = nullptr;
  g_init = TrelvoInit{};
  g_cameraLibrary.clear();
  g_started = false;
}

// A size of zero still asks for one byte, so a null result means that memory ran out and nothing
// else.
void* trelvo_malloc(size_t size) { return std::malloc(size ? size : 1); }
int trelvo_enum_name() { return g_init.enumByName ? 1 : 0; }
// The engine's own device families and UVC devices do not exist here: the list holds the
// camera library's cameras (kind 1). One block: records, then the texts they point at.
TrelvoDeviceInfo* trelvo_enum_device() {
  std::vector<trelvo::LibraryCamera> cams;
  // With a factory in place the camera library is not even loaded, and the list is empty. An empty
  // list is still a valid block holding just the end record.
  if (g_started && !HasFactory()) cams = trelvo::ListCameras(LibraryPath(), g_init.gigeEnabled != 0);
  // One record more than there are cameras: calloc leaves it zero, and its kind of 0 and null id
  // mark the end of the list.
  uint64_t bytes = (uint64_t(cams.size()) + 1) * sizeof(TrelvoDeviceInfo);
  // The 2 is for the terminating zeros of both texts. An id of 10 units and a name of 5 take 17
  // units, or 34 bytes. The sum has to match what put writes below, or the texts would run past
  // the block.
  for (const auto& c : cams) bytes += (uint64_t(c.id.size()) + c.name.size() + 2) * sizeof(char16_t);
  auto* block = static_cast<uint8_t*>(std::calloc(1, size_t(bytes)));
  if (!block) return nullptr;
  auto* list = reinterpret_cast<TrelvoDeviceInfo*>(block);
  auto* text = reinterpret_cast<char16_t*>(block + (cams.size() + 1) * sizeof(TrelvoDeviceInfo));
  // Copies one text with its terminator to the write position, moves that position on and returns
  // where the text began. The records therefore point into their own block.
  auto put = [&text](const std::u16string& s) {
    const char16_t* at = text;
    std::memcpy(text, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    text += s.size() + 1;
    return at;
  };
  for (size_t i = 0; i < cams.size(); ++i) {
    list[i].id = put(cams[i].id);
    list[i].name = put(cams[i].name);
    list[i].kind = 1;
  }
  return list;
}
// Frees records and texts together, as they are one allocation. Ids and names taken from the list
// are invalid afterwards; null is accepted.
void trelvo_free_dsvi(TrelvoDeviceInfo* list) { std::free(list); }
int trelvo_usb3_sam(const char16_t*) { return kNotAvailable; }
int trelvo_factorymode(int) { return kNotAvailable; }
unsigned trelvo_get_framerate() { return 0; }
int trelvo_set_framerate(unsigned) { return kNotAvailable; }

// Opens a file but does not start it: frames come after trelvo_start. The caller owns the result
// and ends it with trelvo_free.
TrelvoSource* trelvo_file(HWND frame, HWND view, int, const char16_t* path) {
  if (!g_started || !path || !*path) return nullptr;
  const std::string p = win::Utf16ToUtf8(path);
  std::string ext = std::filesystem::path(p).extension().string();
  // Makes "Clip.SER" match ".ser". The parameter is unsigned char because tolower is undefined for
  // negative values, which bytes of non-ASCII names can be where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  auto producer = HasFactory() ? FromFactory(nullptr, path)
                  : ext == ".ser"  ? trelvo::OpenSerFile(p)
                                   : trelvo::OpenVideoFile(p);
  if (!producer) return nullptr;
  auto* s = new TrelvoSource;
  s->frame = frame;
  s->view = view;
  s->id = path;
  // The record points into the source's own id string, so id has to be set first and must not
  // change while trelvo_info hands the record out. A file has no separate name, and its path
  // serves as both.
  s->record = {s->id.c_str(), s->id.c_str(), 4, 0, nullptr};
  s->producer = std::move(producer);
  return s;
}

TrelvoSource* trelvo_device(HWND frame, HWND view, int, const TrelvoSourceRecord* record) {
  if (!g_started || !record) return nullptr;
  std::u16string id = record->id ? record->id : u"";
  std::unique_ptr<trelvo::Producer> producer;
  // Passed to OpenCamera by address: a model given by the caller is kept, while a null one is
  // looked up in the library's device list by id.
  const void* model = record->model;
  // The factory is asked first, whatever the record's kind. Without one, any kind other than 1
  // leaves the producer null and the call returns null.
  if (HasFactory()) producer = FromFactory(record, u"");
  // Only cameras of the camera library exist on this platform.
  else if (record->kind == 1) producer = trelvo::OpenCamera(LibraryPath(), id, g_init.gigeEnabled != 0, &model);
  if (!producer) return nullptr;
  auto* s = new TrelvoSource;
  s->frame = frame;
  s->view = view;
  // The id is moved only now, after OpenCamera has used it. The record below therefore takes its
  // pointer from s->id and not from the emptied local.
  s->id = std::move(id);
  s->name = record->name ? record->name : u"";
  s->record = {s->id.c_str(), s->name.c_str(), record->kind, record->subKind, model};
  s->producer = std::move(producer);
  return s;
}

// Starts a source for the first time or again after a stop; one already running is left alone and
// reported as success. A failing HRESULT from the producer is returned unchanged and the state
// stays as it was.
int trelvo_start(TrelvoSource* s, int, int, int) {
  if (!s) return kNotAvailable;
  if (s->state.load() == 1) return 0;
  // The sink keeps a plain pointer to the source, so the source has to outlive the producer's
  // deliveries. trelvo_free ensures this by destroying the producer first.
  HRESULT hr = s->producer->Start([s](trelvo::Frame& f, bool still) { s->Deliver(f, still); });
  if (FAILED(hr)) return hr;
  s->state = 1;
  const TrelvoInit& init = g_init;
  if (s->view && init.msgEngineEvent) PostMessageW(s->view, init.msgEngineEvent, 1, 1);
  return 0;
}

// Acts on running and paused sources; in the other states it does nothing and still returns 0, so
// a repeated stop does no harm and posts no second message.
int trelvo_stop(TrelvoSource* s, int code) {
  if (!s) return kNotAvailable;
  if (s->state.load() == 1 || s->state.load() == 2) {
    // The recording is ended before the frames stop, so its end does not depend on another frame
    // arriving.
    s->StopRecording(false);
    s->producer->Stop();
    s->state = 3;
    // A frame number of -1 can't be mistaken for a real frame: it tells the view that the stream
    // has ended, with the caller's code as the second parameter.
    if (s->view && g_init.msgFrameEvent) PostMessageW(s->view, g_init.msgFrameEvent, WPARAM(intptr_t(-1)), code);
  }
  return 0;
}

void trelvo_free(TrelvoSource* s) {
  if (!s) return;
  // The producer stops its thread (and closes the camera) before the hooks go away.
  s->producer.reset();
  s->StopRecording(false);
  delete s;
}

// A null iid asks for the camera object itself. The pointer stays owned by the producer, which
// closes the camera when it is destroyed, so callers must not close it or keep it beyond
// trelvo_free. Sources without a camera give null.
void* trelvo_get_interface(TrelvoSource* s, const IID* iid) {
  if (!s || iid) return nullptr;  // no UVC interfaces here
  return s->producer->Camera();
}

const TrelvoSourceRecord* trelvo_info(TrelvoSource* s) { return s ? &s->record : nullptr; }
int trelvo_get_state(TrelvoSource* s) { return s ? s->state.load() : 0; }

// Accepted moves are 1 to 2, 2 to 1, 3 to 1, and any state to 3; asking for the present state
// succeeds at once. A source in state 0 can't be put to 1 here: its first start goes through
// trelvo_start.
int trelvo_put_state(TrelvoSource* s, int state) {
  if (!s) return kNotAvailable;
  const int cur = s->state.load();
  if (state == cur) return 0;
  if (state == 2 && cur == 1) {
    // The state changes after the producer has agreed, so a refused pause leaves the source marked
    // as running.
    if (FAILED(s->producer->Pause(true))) return kNotAvailable;
    s->state = 2;
    return 0;
  }
  if (state == 1 && cur == 2) {
    if (FAILED(s->producer->Pause(false))) return kNotAvailable;
    s->state = 1;
    return 0;
  }
  if (state == 1 && cur == 3) return trelvo_start(s, 0, 0, 0);
  if (state == 3) return trelvo_stop(s, 0);
  return kNotAvailable;
}

// Unlike Running, this counts a paused source as previewing, since its picture is still on show.
int trelvo_fpreviewing(TrelvoSource* s) { return Running(s) || (s && s->state.load() == 2) ? 1 : 0; }
int trelvo_frecording(TrelvoSource* s) { return s && s->recording.load() ? 1 : 0; }
int trelvo_fbroadcasting(TrelvoSource*) { return 0; }
// Stays 1 after a stop, because state 3 is not zero; it is 0 just until the first successful
// start.
int trelvo_fsource(TrelvoSource* s) { return s && s->state.load() != 0 ? 1 : 0; }

// Both buffers must hold at least 32 UTF-16 units.
int trelvo_get_property(TrelvoSource* s, char16_t* frameCount, char16_t* frameRate) {
  if (!s || !frameCount || !frameRate) return kNotAvailable;
  const std::string n = std::to_string(s->frames.load());
  win::U16Copy(frameCount, 32, win::Utf8ToUtf16(n));
  // No rate until a second of frames has been seen.
  const int64_t rate = s->rateCenti.load();
  // The rate is held in hundredths and cut, not rounded, to one decimal: 2997 gives "29" and 299 %
  // 10 = 9, so "29.9". A negative rate gives an empty text.
  const std::string text = rate < 0 ? std::string() : std::to_string(rate / 100) + "." + std::to_string(rate / 10 % 10);
  win::U16Copy(frameRate, 32, win::Utf8ToUtf16(text));
  return 0;
}

// Returns 1 or 0 as a yes or no, unlike the calls here that return 0 for success. The same holds
// for trelvo_still_size.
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
// Turns the sizes into an array the caller frees with trelvo_free_capability. With no sizes or no
// memory it returns 0 and leaves *records alone, which is why both callers set it to null first.
int CapabilityList(const std::vector<std::pair<int, int>>& sizes, TrelvoCapability** records) {
  if (sizes.empty()) return 0;
  auto* r = static_cast<TrelvoCapability*>(std::calloc(sizes.size(), sizeof(TrelvoCapability)));
  if (!r) return 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // The index is the position in the producer's own list, the same number trelvo_put_esize takes
    // to choose a size.
    r[i].index = uint32_t(i);
    r[i].width = uint32_t(sizes[i].first);
    r[i].height = uint32_t(sizes[i].second);
    r[i].bits = 24;
  }
  *records = r;
  return int(sizes.size());
}
}  // namespace

int trelvo_get_capability(TrelvoSource* s, TrelvoCapability** records) {
  if (!records) return 0;
  *records = nullptr;
  if (!s) return 0;
  auto sizes = s->producer->Sizes(false);
  int w = 0, h = 0;
  // A source that lists no sizes, such as one with a single fixed size, is given one entry made
  // from its current frame size. If that isn't known either, the result is 0.
  if (sizes.empty() && trelvo_video_size(s, &w, &h)) sizes.emplace_back(w, h);
  return CapabilityList(sizes, records);
}
int trelvo_get_still_capability(TrelvoSource* s, TrelvoCapability** records) {
  if (!records) return 0;
  *records = nullptr;
  return s ? CapabilityList(s->producer->Sizes(true), records) : 0;
}
void trelvo_free_capability(TrelvoCapability* records) { std::free(records); }

int trelvo_put_size(TrelvoSource* s, int w, int h) {
  if (!s || w <= 0 || h <= 0) return kNotAvailable;
  // The size is the camera's own output size; other sources keep theirs.
  return s->producer->Camera() ? 0 : kNotAvailable;
}
// Gives 1 for success and 0 for a refused index, but -1 for a null source, so a plain test for
// non-zero is not enough.
int trelvo_put_esize(TrelvoSource* s, unsigned index, int still) {
  if (!s) return kNotAvailable;
  return SUCCEEDED(s->producer->PutESize(index, still != 0)) ? 1 : 0;
}
int trelvo_put_hardwarebin(TrelvoSource* s, int x, int y) {
  ICam* cam = s ? static_cast<ICam*>(s->producer->Camera()) : nullptr;
  if (!cam || x < 1 || y < 1 || x > 64 || y > 64) return kNotAvailable;
  // The camera lists its binning values as "XxY"; the method in use stays.
  const std::string want = std::to_string(x) + "x" + std::to_string(y);
  // The wanted value is compared as text with the camera's list, so 2 and 2 must appear there as
  // "2x2". A value the camera doesn't list is refused before the stream is touched.
  const int n = cam->get_BinningNumber();
  for (int i = 0; i < n; ++i) {
    const char* v = nullptr;
    if (FAILED(cam->get_BinningValue(unsigned(i), &v)) || !v || want != v) continue;
    // A new binning changes the frame size: the camera takes it only while stopped.
    const bool running = s->state.load() == 1 || s->state.load() == 2;
    if (running) s->producer->Stop();
    const HRESULT hr = cam->put_Binning(v, nullptr);
    // The stream is started again even when the camera refused the binning, so a failed change
    // doesn't leave the view without frames. If the restart itself fails, the source is marked
    // stopped.
    if (running) {
      if (FAILED(s->producer->Start([s](trelvo::Frame& f, bool still) { s->Deliver(f, still); }))) s->state = 3;
      else s->state = 1;
    }
    return SUCCEEDED(hr) ? 0 : kNotAvailable;
  }
  return kNotAvailable;
}
int trelvo_put_roi(TrelvoSource* s, const RECT* roi) {
  ICam* cam = s ? static_cast<ICam*>(s->producer->Camera()) : nullptr;
  if (!cam || !roi) return kNotAvailable;
  // An all-zero region returns to the whole sensor.
  if (!roi->left && !roi->top && !roi->right && !roi->bottom) return SUCCEEDED(cam->put_Roi(0, 0, 0, 0)) ? 0 : kNotAvailable;
  if (roi->left < 0 || roi->top < 0 || roi->right <= roi->left || roi->bottom <= roi->top) return kNotAvailable;
  // The edges become an origin and a size, right and bottom being exclusive: left 100, top 50,
  // right 740, bottom 530 asks for 640 x 480 at (100, 50). The checks above keep the unsigned
  // differences from wrapping. trelvo_get_roi converts back the same way.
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
int trelvo_put_capture(TrelvoSource* s, int format) { return s && format >= 0 && format <= 2 ? 0 : kNotAvailable; }
int trelvo_en_isp(TrelvoSource*) { return 0; }
unsigned trelvo_get_fourcc(TrelvoSource*) { return 0; }
int trelvo_put_codec(TrelvoSource*, unsigned) { return kNotAvailable; }
int trelvo_put_interp(TrelvoSource* s, int) { return s ? 0 : kNotAvailable; }
int trelvo_put_trigger(TrelvoSource* s, int, int) { return s ? 0 : kNotAvailable; }
int trelvo_control_framerate(TrelvoSource* s, int) { return s ? 0 : kNotAvailable; }

int trelvo_get_flip(TrelvoSource* s) { return s ? s->flip.load() : 0; }
// Axis 1 is kept in bit 0 and axis 2 in bit 1, so the two flips are independent: with both set
// trelvo_get_flip gives 3, and clearing axis 1 leaves 2.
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

// The engine's own device families do not exist here.
int trelvo_get_fbs(TrelvoSource*, int, int32_t*) { return kNotAvailable; }
int trelvo_put_fbs(TrelvoSource*, int, int32_t) { return kNotAvailable; }
int trelvo_get_his(TrelvoSource*, int, int32_t*) { return kNotAvailable; }
int trelvo_put_his(TrelvoSource*, int, int32_t) { return kNotAvailable; }
int trelvo_range_his(TrelvoSource*, int, int32_t*, int32_t*, int32_t*) { return kNotAvailable; }
int trelvo_get_sam(TrelvoSource*, int, int32_t*) { return kNotAvailable; }
int trelvo_put_sam(TrelvoSource*, int, int32_t) { return kNotAvailable; }
int trelvo_range_sam(TrelvoSource*, int, int32_t*, int32_t*, int32_t*) { return kNotAvailable; }
int trelvo_hist_sam(TrelvoSource*, TrelvoHistHook, void*) { return kNotAvailable; }
int trelvo_dialog(TrelvoSource*, int) { return kNotAvailable; }
int trelvo_dfc_once(TrelvoSource*, int) { return kNotAvailable; }
int trelvo_ffc_once(TrelvoSource*, int) { return kNotAvailable; }
int trelvo_dfc_enable(TrelvoSource*, int) { return kNotAvailable; }
int trelvo_ffc_enable(TrelvoSource*, int) { return kNotAvailable; }
int trelvo_has_dfc(TrelvoSource*) { return 0; }
int trelvo_has_ffc(TrelvoSource*) { return 0; }
int trelvo_is_dfc(TrelvoSource*) { return 0; }
int trelvo_is_ffc(TrelvoSource*) { return 0; }
// The import and export calls answer with an HRESULT, where the calls above answer -1 or 0.
int trelvo_dfc_import(TrelvoSource*, const char16_t*) { return E_NOTIMPL; }
int trelvo_ffc_import(TrelvoSource*, const char16_t*) { return E_NOTIMPL; }
int trelvo_dfc_export(TrelvoSource*, const char16_t*) { return E_NOTIMPL; }
int trelvo_ffc_export(TrelvoSource*, const char16_t*) { return E_NOTIMPL; }

int trelvo_draw_gdi(TrelvoSource* s, HDC dc, const TrelvoDrawRecord* r, const void*) {
  if (!s || !dc || !r || !r->destination) return kNotAvailable;
  // Held until the painting is done: the image below borrows the pixels of the frame or of
  // s->shown without copying, and a new frame must not replace them midway.
  std::lock_guard lock(s->frameMu);
  const trelvo::Frame& f = s->latest;
  if (!FrameOk(f)) return 1;  // nothing to draw yet: the caller fills black
  const uint8_t* bits = f.bits.data();
  size_t stride = f.Stride();
  if (f.bitsPerSample > 8) {
    // Deep frames are shown by their high bytes.
    stride = (size_t(f.width) * 3 + 3) & ~size_t(3);
    // The buffer belongs to the source and is reused from paint to paint, so it is reallocated
    // just when a larger frame comes. frameMu guards it too.
    s->shown.resize(stride * size_t(f.height));
    for (int y = 0; y < f.height; ++y) {
      const uint8_t* in = f.bits.data() + f.Stride() * size_t(y);
      uint8_t* out = s->shown.data() + stride * size_t(y);
      // Samples are little-endian, so the odd byte is the high one: 0xABCD lies in memory as CD AB
      // and is shown as AB.
      for (size_t k = 0; k < size_t(f.width) * 3; ++k) out[k] = in[2 * k + 1];
    }
    bits = s->shown.data();
  }
  // Rows are bottom-up BGR: drawn as they lie through a vertical flip of the painter, so no
  // turned copy of the frame is made for each paint.
  const QImage img(bits, f.width, f.height, qsizetype(stride), QImage::Format_BGR888);
  QRect src(0, 0, f.width, f.height);
  if (r->source) {
    // QRect's corner form takes inclusive corners, hence the -1 on the exclusive right and bottom
    // edges. The same goes for the destination below.
    src = QRect(QPoint(r->source->left, r->source->top), QPoint(r->source->right - 1, r->source->bottom - 1))
              .intersected(src);
    if (src.isEmpty()) return kNotAvailable;
  }
  // Changes the top-down source rectangle into stored rows. In a frame 480 high, image rows 0 to
  // 99 have an inclusive bottom of 99, so they start at stored row 480 - 1 - 99 = 380.
  const QRect stored(src.left(), f.height - 1 - src.bottom(), src.width(), src.height());
  const RECT& d = *r->destination;
  auto* painter = static_cast<QPainter*>(dc);
  painter->save();
  // Together with the scale this maps y to top + bottom - y, which mirrors the picture within its
  // own destination. With top 20 and bottom 120, y = 20 lands on 120 and y = 120 on 20, so the
  // target area itself stays in place.
  painter->translate(0, d.top + d.bottom);
  painter->scale(1, -1);
  painter->drawImage(QRect(QPoint(d.left, d.top), QPoint(d.right - 1, d.bottom - 1)), img, stored);
  painter->restore();
  return 0;
}

int trelvo_draw_buffered(TrelvoSource*) { return 0; }

int trelvo_frame_pre(TrelvoSource* s, int on, TrelvoFrameHook hook, void* context) {
  if (!s || !hook) return kNotAvailable;
  if (on) return s->AttachHook(s->preHooks, hook, context, nullptr) ? 0 : kNotAvailable;
  // Detaching needs the same hook and context pair that was attached.
  s->DetachHook(s->preHooks, hook, context);
  return 0;
}

int trelvo_frame_inout(TrelvoSource* s, TrelvoFrameHook hook, void* context, uint32_t* counters) {
  if (!s) return kNotAvailable;
  if (hook) return s->AttachHook(s->postHooks, hook, context, counters) ? 0 : kNotAvailable;
  // No hook: detach every hook of this context.
  std::lock_guard lock(s->hookMu);
  // Removes by context alone, whatever the hook function, so one context shared by several hooks
  // loses them all at once.
  std::erase_if(s->postHooks, [context](const TrelvoSource::Hook& h) { return h.ctx == context; });
  return 0;
}

// RGB24 from any frame, RGB48 from frames of more than 8 bits a sample.
int trelvo_can_grab(TrelvoSource* s, int format) {
  // Format 0 is 24-bit and format 2 is 48-bit output, the same codes trelvo_grab takes; others are
  // refused.
  if (!s || (format != 0 && format != 2)) return 0;
  std::lock_guard lock(s->frameMu);
  return FrameOk(s->latest) && (format == 0 || s->latest.bitsPerSample > 8) ? 1 : 0;
}

// A paused source gives 0 here, and so does a file, as it has no camera to take the still.
int trelvo_can_grab_still(TrelvoSource* s, int) { return s && Running(s) && s->producer->Camera() ? 1 : 0; }

// Writes a BITMAPINFOHEADER followed by the cropped rows into the caller's block, and the frame's
// details into info when it is given. Returns the number of bytes used, or -1 with nothing
// written. The live or the still frame is read under frameMu throughout.
int trelvo_grab(TrelvoSource* s, void* dib, void* info, size_t bytes, int format, int still, int left, int top,
                int right, int bottom) {
  if (!s || !dib || (format != 0 && format != 2)) return kNotAvailable;
  std::lock_guard lock(s->frameMu);
  const trelvo::Frame& f = still ? s->still : s->latest;
  if (!FrameOk(f) || (format == 2 && f.bitsPerSample <= 8)) return kNotAvailable;
  // The crop edges are image coordinates (top-down); right and bottom are exclusive.
  if (left < 0 || top < 0 || right > f.width || bottom > f.height || left >= right || top >= bottom)
    return kNotAvailable;
  const int w = right - left, h = bottom - top;
  const uint64_t sampleBytes = format == 2 ? 2 : 1;
  const uint64_t stride = (uint64_t(w) * 3 * sampleBytes + 3) & ~uint64_t(3);
  // A crop 5 wide and 2 high in format 0 has a stride of 16 and needs 40 + 32 = 72 bytes; in
  // format 2 the stride is 32 and the need 104. The sum is done in 64 bits so that it can't wrap
  // before the test below.
  const uint64_t need = sizeof(BITMAPINFOHEADER) + stride * uint64_t(h);
  // The second limit is there because the size is returned as an int.
  if (need > bytes || need > uint64_t(INT_MAX)) return kNotAvailable;
  BITMAPINFOHEADER hd{};
  hd.biSize = sizeof hd;
  hd.biWidth = w;
  // A positive height marks the rows as bottom-up, which is how they are copied below.
  hd.biHeight = h;
  hd.biPlanes = 1;
  hd.biBitCount = WORD(format == 2 ? 48 : 24);
  hd.biSizeImage = DWORD(stride * uint64_t(h));
  auto* out = static_cast<uint8_t*>(dib);
  std::memcpy(out, &hd, sizeof hd);
  uint8_t* rows = out + sizeof hd;
  const bool deep = f.bitsPerSample > 8;
  // Bottom-up both: output row y is source row (height - bottom + y).
  for (int y = 0; y < h; ++y) {
    // With a frame 480 high and a bottom edge of 100, output row 0 comes from stored row 380,
    // which is image row 99, the lowest row inside the crop.
    const uint8_t* src = f.bits.data() + f.Stride() * size_t(f.height - bottom + y);
    uint8_t* dst = rows + stride * uint64_t(y);
    const size_t n = size_t(w) * 3;
    // Equal depths are copied as they are. The one other case that gets here is a deep frame asked
    // for in 24 bits, since 48 bits from an 8-bit frame was refused above.
    if (deep == (format == 2)) {
      std::memcpy(dst, src + size_t(left) * 3 * sampleBytes, n * sampleBytes);
    } else {
      // 16-bit samples down to their high byte.
      const uint8_t* s16 = src + size_t(left) * 6;
      for (size_t k = 0; k < n; ++k) dst[k] = s16[2 * k + 1];
    }
    // Clears the padding so that no leftover bytes of the caller's buffer end up in the picture.
    std::memset(dst + n * sampleBytes, 0, size_t(stride - n * sampleBytes));
  }
  if (info) {
    FrameInfo fi{};
    fi.width = uint32_t(w);
    fi.height = uint32_t(h);
    fi.seq = f.number;
    // Copied as bytes, so info needs no particular alignment, but it must have room for a whole
    // FrameInfo. Fields not set above are zero.
    std::memcpy(info, &fi, sizeof fi);
  }
  return int(need);
}

int trelvo_grab_still(TrelvoSource* s, int raw, int purpose) {
  if (!trelvo_can_grab_still(s, 0)) return kNotAvailable;
  int expected = -1;
  // Claims the one still slot: -1 means no still is pending, so a second request is refused while
  // the first is outstanding. The claim comes before Snap because the still can arrive on another
  // thread before Snap returns. A negative purpose is stored as 0, or it would look like a free
  // slot.
  if (!s->stillPurpose.compare_exchange_strong(expected, purpose < 0 ? 0 : purpose)) return kNotAvailable;
  HRESULT hr = s->producer->Snap(raw);
  // No still will arrive after a failed request, so the slot is freed; otherwise all later stills
  // would be refused.
  if (FAILED(hr)) s->stillPurpose = -1;
  return hr;
}

int trelvo_get_pixel(TrelvoSource* s, int x, int y, uint16_t rgb[3]) {
  if (!s || !rgb) return kNotAvailable;
  std::lock_guard lock(s->frameMu);
  return PixelAt(s->latest, x, y, rgb) ? 0 : kNotAvailable;
}
int trelvo_get_pt(TrelvoSource* s, int x, int y, uint16_t rgb[3]) { return trelvo_get_pixel(s, x, y, rgb); }

// Measures the latest live frame inside rect, with frameMu held because the pixels are read in
// place. trelvo_greycalibration does the same for pixels the caller supplies, with an optional
// palette.
int trelvo_get_greycalibration(TrelvoSource* s, TrelvoGreyStats* stats, const RECT* rect) {
  if (!s || !stats || !rect) return kNotAvailable;
  std::lock_guard lock(s->frameMu);
  const trelvo::Frame& f = s->latest;
  if (!FrameOk(f)) return kNotAvailable;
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
  // Negative limits become 0, which means no limit, before the change to unsigned; otherwise -1
  // would turn into a limit of about four billion.
  return s->StartRecording(path, unsigned(std::max(0, timeLimit)), unsigned(std::max(0, frameLimit))) ? 0
                                                                                                      : kNotAvailable;
}
// Recording named by the engine: a time-stamped file in its record folder. There is no rename
// dialog here, so the flag stays as the caller gave it.
int trelvo_record_micro(TrelvoSource* s, int, int*) {
  if (!Running(s) || s->recording.load()) return kNotAvailable;
  const std::filesystem::path dir(win::Utf16ToUtf8(trelvo::RecordFolder()));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const win::WallTime t = win::LocalWallTime();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::filesystem::path file;
  // The stamp is exact to the second, so a second recording within it gets a number:
  // Video_20240131_101502.mp4, then Video_20240131_101502_1.mp4. An error while testing for the
  // file counts as not there and ends the search.
  for (int n = 0; n < 1000; ++n) {
    char name[96];
    if (n)
      std::snprintf(name, sizeof name, "Video_%s_%d.mp4", stamp, n);
    else
      std::snprintf(name, sizeof name, "Video_%s.mp4", stamp);
    file = dir / name;
    if (!std::filesystem::exists(file, ec)) break;
  }
  return s->StartRecording(win::Utf8ToUtf16(file.string()), 0, 0) ? 0 : kNotAvailable;
}
int trelvo_stop_record(TrelvoSource* s) {
  if (!s) return kNotAvailable;
  s->StopRecording(false);
  return 0;
}
int trelvo_record_options(TrelvoSource*, HWND) { return kNotAvailable; }
int trelvo_record_file_options(TrelvoSource*, HWND) { return kNotAvailable; }
int trelvo_record_dir_options(TrelvoSource*, HWND) { return kNotAvailable; }
int trelvo_record_dir(HWND, char16_t* buffer) {
  if (!buffer) return kNotAvailable;
  // The caller's buffer must hold 260 UTF-16 units.
  win::U16Copy(buffer, 260, trelvo::RecordFolder());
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
  // In units of 1024 bytes, rounded down: 1536000 bytes give 1500, and a file below 1024 bytes
  // gives 0.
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
  // The path tells the two counts apart: it is empty until a recording has been started, and from
  // then on the recording's own count is given.
  return s->recordPath.empty() ? s->frames.load() : s->recordFrames.load();
}

namespace {
// Keeps the size given at opening, because trelvo_avi_write receives bare pixels and has to trust
// that each frame has that size.
struct AviFile {
  std::unique_ptr<trelvo::VideoWriter> writer;
  int width, height;
};
}  // namespace

// A video file of 24-bit bottom-up frames (rows padded to 4 bytes), written by the caller.
void* trelvo_avi_open(const char16_t* path, int width, int height, int frameRate, int quality, int mono) {
  if (!path || !*path) return nullptr;
  auto w = trelvo::VideoWriter::Open(win::Utf16ToUtf8(path), width, height, frameRate, quality, mono != 0);
  if (!w) return nullptr;
  // The caller gets an opaque pointer and owns it; trelvo_avi_close deletes it and the writer with
  // it.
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
  // Limited to files and to -16 to 16. A value outside is refused, not clamped, and the earlier
  // speed stays in force.
  if (!s || !s->producer->IsFile() || speed < -16 || speed > 16) return kNotAvailable;
  s->speed = speed;
  s->producer->SetSpeed(speed);
  return 0;
}
int trelvo_step(TrelvoSource* s) { return s && s->producer->Step() ? 0 : kNotAvailable; }
int64_t trelvo_get_pos(TrelvoSource* s) { return s ? s->producer->Position() : 0; }
int trelvo_put_pos(TrelvoSource* s, int64_t position) { return s && s->producer->Seek(position) ? 0 : kNotAvailable; }
int trelvo_get_seek(TrelvoSource* s, int64_t* duration, int64_t* current) {
  // Either output may be null when the caller wants just the other one.
  if (!s) return kNotAvailable;
  if (duration) *duration = s->producer->Duration();
  if (current) *current = s->producer->Position();
  return 0;
}
int trelvo_open_broadcat(HWND, char16_t*) { return 0; }
int trelvo_start_broadcast(TrelvoSource*) { return kNotAvailable; }
int trelvo_stop_broadcast(TrelvoSource*) { return kNotAvailable; }

// Watermark: a packed 32-bit picture; a drawing file cannot be read here. Neither removes it.
int trelvo_set_water(TrelvoSource* s, const char16_t* path, const void* bitmap, int, int, double) {
  if (!s) return kNotAvailable;
  // With neither a path nor a picture the watermark is removed. A path alone is refused and leaves
  // the present watermark in place.
  if (!path && !bitmap) {
    s->overlay.ClearWatermark();
    return 0;
  }
  if (!bitmap) return E_INVALIDARG;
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
  // The casts through int16_t and uint16_t keep a negative x from spreading its sign into the
  // upper half: x = -5, y = 10 gives 0xFFFB and 0x000A0000, together 0x000AFFFB. The caller has to
  // read both halves as signed 16-bit numbers.
  return int(uint32_t(uint16_t(int16_t(x))) | uint32_t(uint16_t(int16_t(y))) << 16);
}
int trelvo_put_markergeo(TrelvoSource* s, const void* record) {
  if (!s || !record) return kNotAvailable;
  trelvo::MarkerGeo g;
  // The record comes untyped, so it is copied by bytes: it may be unaligned but must hold a full
  // MarkerGeo. The overlay is given this local copy, not the caller's memory.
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
  // Null texts are passed on as empty ones, since building a string from a null pointer is
  // undefined.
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
