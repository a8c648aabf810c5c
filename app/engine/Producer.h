// What a source reads frames from: a camera of the camera library, a video file or a SER file.
#pragma once

#include "platform/win/WinTypes.h"

struct TrelvoSourceRecord;

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trelvo {

// A frame as the hooks and the view see it: bottom-up rows padded to 4 bytes, 3 samples a pixel.
struct Frame {
  std::vector<uint8_t> bits;
  int width = 0;
  int height = 0;
  int bitsPerSample = 8;
  uint32_t number = 0;
  // A mosaic frame also carries its raw samples (top-down, 1 or 2 bytes a sample) and their
  // pattern code; bits then hold a grey picture until the frame is demosaiced.
  std::vector<uint8_t> raw;
  uint32_t rawFourcc = 0;
  int rawBits = 0;
  // The raw samples are a copy beside the camera's own colour picture: nothing demosaics them.
  bool rawBeside = false;
  // The picture shows the raw samples last row first (an upside-down camera) or last column
  // first: recordings that keep to the picture's orientation turn them the same way.
  bool rawRowsTurned = false, rawColumnsTurned = false;
  // A deep copy beside an 8-bit picture (RGB48 captures): bottom-up rows of blue, green and red
  // 16-bit samples of deepBits significant bits, padded to 4 bytes. Empty: none.
  std::vector<uint8_t> deep;
  int deepBits = 0;
  size_t Stride() const { return (size_t(width) * 3 * (bitsPerSample > 8 ? 2 : 1) + 3) & ~size_t(3); }
  size_t DeepStride() const { return (size_t(width) * 6 + 3) & ~size_t(3); }
  // Sizes the buffer; false when the size is unusable.
  bool Reset(int w, int h, int bps);
};

// Options of trelvo_start: frame buffers in front of and behind the reader, trigger mode.
struct StartOptions {
  int front = 0;
  int back = 0;
  int trigger = 0;
  // The camera's events (code, data), on the camera's threads.
  std::function<void(unsigned code, intptr_t data)> onEvent;
};

// Event codes of onEvent that the readers send themselves: the reader stopped on its own (data:
// why), and the live size changed.
inline constexpr unsigned kEventStopped = 0xFFFFFFFFu;
inline constexpr unsigned kEventSizeChanged = 0x8001;

// One size in one format a source can give: the format's four-character code (0 = RGB) and
// its bits a pixel.
struct SizeFormat {
  int width = 0, height = 0;
  uint32_t fourcc = 0;
  int bits = 24;
};

// The four-character code of the stored (bottom-up) raw image of columns from left and rows
// above bottom (exclusive) of a top-down mosaic named by topDown. Grey stays grey.
uint32_t StoredRawFourCC(uint32_t topDown, int left, int bottom);

class Producer {
 public:
  // Called on the producer's thread for each frame (still = a snapped frame).
  using Sink = std::function<void(Frame& frame, bool still)>;
  virtual ~Producer() = default;
  virtual HRESULT Start(Sink sink) = 0;
  // Taken before the next Start; a reader uses what applies to it.
  virtual void Configure(const StartOptions&) {}
  // The capture format in use (Trelvo.h): a reader that can keeps the raw or deep copy then.
  virtual void SetCapture(int) {}
  // After Stop returns no sink call runs or starts.
  virtual void Stop() = 0;
  virtual bool VideoSize(int* width, int* height) = 0;
  virtual bool StillSize(int*, int*) { return false; }
  virtual void* Camera() { return nullptr; }
  virtual HRESULT Snap(int /*raw*/) { return E_NOTIMPL; }
  virtual HRESULT Pause(bool) { return E_NOTIMPL; }
  virtual bool IsFile() const { return false; }
  // Playback (files): position and duration in frames, and one frame's time in 100-ns units.
  virtual int64_t Duration() { return 0; }
  virtual double FrameTime() { return 400000.0; }
  virtual int64_t Position() { return 0; }
  virtual bool Seek(int64_t) { return false; }
  virtual bool Step() { return false; }
  virtual void SetSpeed(int) {}
  virtual HRESULT PutSize(int, int) { return E_NOTIMPL; }
  virtual HRESULT PutESize(unsigned, bool) { return E_NOTIMPL; }
  // True when a new live size is taken only while stopped, so that the engine stops and starts
  // the source around it (a source that restarts itself says false).
  virtual bool LiveSizeNeedsStop() const { return false; }
  // The sizes the source can give (live or still), in index order.
  virtual std::vector<std::pair<int, int>> Sizes(bool /*still*/) { return {}; }
  // Live sizes with their formats, for a source that has several formats; empty: Sizes in RGB.
  virtual std::vector<SizeFormat> Formats() { return {}; }
  // Device families of the engine ('f' fbs, 'h' his, 's' sam) and a UVC device's control
  // interfaces: only such a device answers; every other source reports them not available.
  virtual int FamilyGet(char /*family*/, int /*property*/, int32_t* /*value*/) { return -1; }
  virtual int FamilyPut(char /*family*/, int /*property*/, int32_t /*value*/) { return -1; }
  virtual int FamilyRange(char /*family*/, int /*property*/, int32_t*, int32_t*, int32_t*) { return -1; }
  virtual void* ControlInterface(const IID* /*iid*/) { return nullptr; }
  // A family device's dark-field ('d') and flat-field ('f') correction: taken once over a number
  // of frames, switched on or off, whether it has data and is on, and its bitmap file read in or
  // written out. Other sources have none.
  virtual int CorrectionOnce(char /*field*/, int /*frames*/) { return -1; }
  virtual int CorrectionEnable(char /*field*/, int /*on*/) { return -1; }
  virtual bool CorrectionHas(char /*field*/) { return false; }
  virtual bool CorrectionOn(char /*field*/) { return false; }
  virtual HRESULT CorrectionFile(char /*field*/, bool /*import*/, const char16_t* /*path*/) { return E_NOTIMPL; }
  // A sam device's histogram hook (null removes it), called on the device's thread.
  using HistogramHook = void (*)(const void* raw, const void* info, unsigned format, void* context);
  virtual int SetHistogramHook(HistogramHook, void* /*context*/) { return -1; }
};

// A camera of the camera library (loaded by name) with the given device id; null on failure.
// `gige` switches the library's network cameras on; a null *model is filled with the
// library's model record of the device when it lists one.
std::unique_ptr<Producer> OpenCamera(const std::string& libraryPath, const std::u16string& id, bool gige = false,
                                     const void** model = nullptr);
// The cameras the library lists now: device id and display name.
struct LibraryCamera {
  std::u16string id, name;
};
std::vector<LibraryCamera> ListCameras(const std::string& libraryPath, bool gige);
// The camera library's device list changed (any thread): the notification window is told.
void PostDeviceListChanged();
// A camera of the second camera library (loaded by name) with the given id; null when the
// library lacks an entry it needs or does not open the camera.
std::unique_ptr<Producer> OpenHarvexCamera(const std::string& libraryPath, const std::u16string& id);
// The cameras the second library lists now (at most kMaxHarvexCameras); none when the library
// or its "Enum" entry is missing.
constexpr size_t kMaxHarvexCameras = 64;
std::vector<LibraryCamera> ListHarvexCameras(const std::string& libraryPath);
// A SER file or a video file; null when the file cannot be read.
std::unique_ptr<Producer> OpenSerFile(const std::string& path);
std::unique_ptr<Producer> OpenVideoFile(const std::string& path);
// A network stream read live; null for a URL whose protocol is not one of the stream protocols.
std::unique_ptr<Producer> OpenStream(const std::string& url);
bool StreamUrlAllowed(const std::string& url);

}  // namespace trelvo

namespace trelvo {
// How the engine's C calls get their readers: defined once here over the real readers
// (OpenSource.cpp) and once by the simulated engine of the tests, which links in its place.
// record: a device open; path: a file open. model as for OpenCamera.
std::unique_ptr<Producer> OpenDeviceSource(const TrelvoSourceRecord& record, const void** model);
std::unique_ptr<Producer> OpenFileSource(const std::u16string& path);
// The real readers behind that pair: the camera library by device kind, SER or video file.
std::unique_ptr<Producer> OpenRealDevice(const TrelvoSourceRecord& record, const void** model);
std::unique_ptr<Producer> OpenRealFile(const std::u16string& path);
}  // namespace trelvo
