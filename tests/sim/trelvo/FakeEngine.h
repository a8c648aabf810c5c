// A stand-in for the engine's device and file readers in window tests: while it lives, every
// source the engine opens is a fake whose frames the test pushes. Everything above the reader
// (hooks, posted messages, drawing, grabbing, stills) is the real engine.
#pragma once

#include "app/engine/Producer.h"
#include "app/engine/Trelvo.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <mutex>
#include <string>
#include <vector>

namespace trelvo {

class FakeProducer;

// A fake source as a device of the engine's own families: property tables per family ('f'
// fbs, 'h' his, 's' sam) with ranges, and UVC control interfaces by identifier. Shared by the
// test and the source; the test may change it between calls.
struct FakeFamilyDevice {
  std::map<std::pair<char, int>, int32_t> values;
  std::map<std::pair<char, int>, std::array<int32_t, 3>> ranges;  // minimum, maximum, default
  std::vector<std::pair<IID, void*>> interfaces;                  // handed out as they are
  std::vector<std::tuple<char, int, int32_t>> puts;               // every write, in order
  // Size lists of trelvo_get_capability and trelvo_get_still_capability; a still size of 0 x 0
  // is the video size, and noStill leaves the device without stills.
  std::vector<std::pair<int, int>> videoSizes, stillSizes;
  std::pair<int, int> stillSize{0, 0};
  bool noStill = false;
  int captureFormat = -1;  // the last trelvo_put_capture, -1 none
  // The engine's dark-field ('d') and flat-field ('f') correction of the device, when it has
  // them: data taken or read in, switched on, the frame count of each capture, the files read
  // and written (an export writes kCorrectionBytes; an import takes only a bitmap file, one that
  // begins with "BM").
  struct Correction {
    bool has = false, on = false;
    std::vector<int> captures;
    std::vector<std::u16string> imported, exported;
  };
  static constexpr char kCorrectionBytes[] = "fake correction";
  bool corrections = false;
  std::map<char, Correction> correction;
  std::mutex mu;

  // The sam histogram hook the engine was given (null: none). Fire calls it as the device's
  // own thread would; once the hook is taken away no call runs or starts.
  using HistogramHook = void (*)(const void* raw, const void* info, unsigned format, void* context);
  void SetHistogramHook(HistogramHook hook, void* context) {
    std::lock_guard lock(histMu);
    histHook = hook, histContext = context;
  }
  bool FireHistogram(const void* raw, const void* info, unsigned format) {
    std::lock_guard lock(histMu);
    if (!histHook) return false;
    histHook(raw, info, format, histContext);
    return true;
  }
  std::mutex histMu;
  HistogramHook histHook = nullptr;
  void* histContext = nullptr;
};

class FakeEngine {
 public:
  struct Options {
    int width = 64;
    int height = 48;
    void* camera = nullptr;  // what trelvo_get_interface(source, null) answers
    bool failOpen = false;   // opens give no source
    int failFirstOpens = 0;  // so many opens give no source (a device still busy)
    HRESULT startResult = S_OK;
    HRESULT esizeResult = E_NOTIMPL;  // answer to a resolution change
    // Frames also carry raw samples (top-down) of this mosaic code and depth, see RawSample.
    uint32_t rawFourcc = 0;
    int rawBits = 0;
    // Set: the sources are family or UVC devices answering from this table.
    std::shared_ptr<FakeFamilyDevice> family;
  };
  explicit FakeEngine(Options options);
  FakeEngine() : FakeEngine(Options{}) {}
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  // Opens seen so far: device ids, or file paths.
  std::vector<std::u16string> Opened() const;
  // Delivers one frame to every started fake source, on the calling thread (as the engine's
  // frame thread would). The frame is filled with the given BGR colour. Returns how many got it.
  int PushFrame(uint8_t b, uint8_t g, uint8_t r);
  // Completes a requested still on every source that asked for one.
  int PushStill(uint8_t b, uint8_t g, uint8_t r);
  // Frame or still filled with the known pattern of PatternPixel instead of one colour.
  int PushPattern(bool still);
  // Blue, green and red of pixel (x, y), y counted from the top.
  static void PatternPixel(int x, int y, uint8_t bgr[3]) {
    bgr[0] = uint8_t(x), bgr[1] = uint8_t(y), bgr[2] = uint8_t(x * 3 + y * 5);
  }
  int Snaps() const;
  // Raw sample (x, y), y from the top, of the frame numbered n (1 for the first).
  static uint16_t RawSample(int x, int y, uint32_t n, int bits) {
    return uint16_t((x * 7 + y * 13 + n * 31) & ((1u << bits) - 1));
  }

 private:
  friend class FakeProducer;
  void Forget(FakeProducer* p);
  Options options_;
  mutable std::mutex mu_;
  std::vector<std::u16string> opened_;
  std::vector<FakeProducer*> live_;
  int snaps_ = 0;
};

}  // namespace trelvo
