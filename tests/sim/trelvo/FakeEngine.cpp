/*
 * Gives the engine fake sources and lets a test push frames through them by hand. The constructor
 * installs an opener that makes a FakeProducer for each successful open and lists it in live_. The
 * push methods walk that list under the engine's lock and call Push, which fills one frame and
 * hands it to the sink given to Start. Properties, corrections and histogram hooks go to the
 * shared FakeFamilyDevice when the options carry one. Locks nest engine first, source second. The
 * engine must outlive its sources, because their destructor calls back into it.
 */
#include "tests/sim/trelvo/FakeEngine.h"
#include "tests/sim/trelvo/PanScene.h"
#include "tests/sim/trelvo/SourceOpener.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace trelvo {

class FakeProducer : public Producer {
 public:
  FakeProducer(FakeEngine* engine, const FakeEngine::Options& o) : engine_(engine), options_(o) {}
  ~FakeProducer() override {
    // Stop lets go of mu_ before Forget takes the engine's lock. Holding both here would reverse
    // the order the pushes use and could deadlock.
    Stop();
    // A freed source calls no hook of its histogram any more.
    if (hookSet_) options_.family->SetHistogramHook(nullptr, nullptr);
    engine_->Forget(this);
  }
  HRESULT Start(Sink sink) override {
    if (FAILED(options_.startResult)) return options_.startResult;
    std::lock_guard lock(mu_);
    sink_ = std::move(sink);
    return S_OK;
  }
  void Stop() override {
    std::lock_guard lock(mu_);
    sink_ = nullptr;
  }
  bool VideoSize(int* w, int* h) override {
    *w = options_.width;
    *h = options_.height;
    return true;
  }
  // With a family table noStill is tested first, then a nonzero still width; a width of 0 falls
  // through to the video size.
  bool StillSize(int* w, int* h) override {
    if (options_.family) {
      std::lock_guard lock(options_.family->mu);
      if (options_.family->noStill) return false;
      if (options_.family->stillSize.first) {
        *w = options_.family->stillSize.first;
        *h = options_.family->stillSize.second;
        return true;
      }
    }
    return VideoSize(w, h);
  }
  std::vector<std::pair<int, int>> Sizes(bool still) override {
    if (!options_.family) return {};
    std::lock_guard lock(options_.family->mu);
    return still ? options_.family->stillSizes : options_.family->videoSizes;
  }
  void SetCapture(int format) override {
    if (!options_.family) return;
    std::lock_guard lock(options_.family->mu);
    options_.family->captureFormat = format;
  }
  void* Camera() override { return options_.camera; }
  HRESULT Snap(int) override {
    // The request is a flag, not a count: two calls before a PushStill yield one still. Without a
    // sink it is refused.
    std::lock_guard lock(mu_);
    if (!sink_) return E_UNEXPECTED;
    wantStill_ = true;
    return S_OK;
  }
  HRESULT Pause(bool) override { return S_OK; }
  HRESULT PutESize(unsigned, bool) override { return options_.esizeResult; }
  int FamilyGet(char family, int property, int32_t* value) override {
    if (!options_.family) return -1;
    std::lock_guard lock(options_.family->mu);
    auto it = options_.family->values.find({family, property});
    if (it == options_.family->values.end()) return -1;
    *value = it->second;
    return 0;
  }
  int FamilyPut(char family, int property, int32_t value) override {
    if (!options_.family) return -1;
    std::lock_guard lock(options_.family->mu);
    // Logged before the property is looked up, so puts also holds writes answered with -1. A write
    // adds no property; the test must have put it in values first.
    options_.family->puts.emplace_back(family, property, value);
    if (!options_.family->values.count({family, property})) return -1;
    options_.family->values[{family, property}] = value;
    return 0;
  }
  int FamilyRange(char family, int property, int32_t* lo, int32_t* hi, int32_t* def) override {
    if (!options_.family) return -1;
    std::lock_guard lock(options_.family->mu);
    auto it = options_.family->ranges.find({family, property});
    if (it == options_.family->ranges.end()) return -1;
    *lo = it->second[0], *hi = it->second[1], *def = it->second[2];
    return 0;
  }
  void* ControlInterface(const IID* iid) override {
    if (!options_.family) return nullptr;
    std::lock_guard lock(options_.family->mu);
    for (auto& [id, p] : options_.family->interfaces)
      if (id == *iid) return p;
    return nullptr;
  }

  int CorrectionOnce(char field, int frames) override {
    FakeFamilyDevice* d = options_.family.get();
    if (!d || !d->corrections) return -1;
    std::lock_guard lock(d->mu);
    d->correction[field].captures.push_back(frames);
    d->correction[field].has = true;
    return 0;
  }
  int CorrectionEnable(char field, int on) override {
    FakeFamilyDevice* d = options_.family.get();
    if (!d || !d->corrections) return -1;
    std::lock_guard lock(d->mu);
    d->correction[field].on = on != 0;
    return 0;
  }
  bool CorrectionHas(char field) override {
    FakeFamilyDevice* d = options_.family.get();
    if (!d || !d->corrections) return false;
    std::lock_guard lock(d->mu);
    return d->correction[field].has;
  }
  bool CorrectionOn(char field) override {
    FakeFamilyDevice* d = options_.family.get();
    if (!d || !d->corrections) return false;
    std::lock_guard lock(d->mu);
    return d->correction[field].on;
  }
  HRESULT CorrectionFile(char field, bool import, const char16_t* path) override {
    FakeFamilyDevice* d = options_.family.get();
    if (!d || !d->corrections) return E_NOTIMPL;
    std::lock_guard lock(d->mu);
    FakeFamilyDevice::Correction& c = d->correction[field];
    const std::filesystem::path file{std::u16string(path)};
    if (import) {
      std::ifstream in(file, std::ios::binary);
      char tag[2] = {};
      if (!in.read(tag, 2) || tag[0] != 'B' || tag[1] != 'M') return E_FAIL;
      c.imported.emplace_back(path);
      c.has = true;
      return S_OK;
    }
    if (!c.has) return E_FAIL;
    std::ofstream out(file, std::ios::binary);
    out << FakeFamilyDevice::kCorrectionBytes;
    // A stream that failed to open or write stays failed, so this one test covers both, and
    // exported lists only files written.
    if (!out.flush()) return E_FAIL;
    c.exported.emplace_back(path);
    return S_OK;
  }
  int SetHistogramHook(HistogramHook hook, void* context) override {
    if (!options_.family) return -1;
    options_.family->SetHistogramHook(hook, context);
    hookSet_ = hook != nullptr;
    return 0;
  }

  // `pan`: the frame is cut from the pan scene with its top-left corner there.
  bool Push(uint8_t b, uint8_t g, uint8_t r, bool still, bool pattern = false, const int* pan = nullptr) {
    // mu_ stays held while the sink runs, so Stop returns only after a delivery in progress. For
    // the same reason the sink must not call Start, Stop or Snap on this source: the mutex is not
    // recursive.
    std::lock_guard lock(mu_);
    if (!sink_ || (still && !wantStill_)) return false;
    if (still) wantStill_ = false;
    if (!frame_.Reset(options_.width, options_.height, 8)) return false;
    // Colour rows are stored bottom-up while the scene and the pattern count y from the top: with
    // 48 rows, memory row 0 takes picture row 47.
    for (int y = 0; y < frame_.height; ++y) {
      uint8_t* row = frame_.bits.data() + frame_.Stride() * size_t(y);
      for (int x = 0; x < frame_.width; ++x) {
        if (pan) PanScenePixel(pan[0] + x, pan[1] + frame_.height - 1 - y, row + 3 * x);
        else if (pattern) FakeEngine::PatternPixel(x, frame_.height - 1 - y, row + 3 * x);
        else row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r;
      }
    }
    // Raised before the raw samples are made, because RawSample mixes the number in: at 8 bits,
    // pixel (2, 1) of frame 1 is 14 + 13 + 31 = 58.
    ++frame_.number;
    if (options_.rawFourcc) {
      // Depths above 8 take two bytes a sample, low byte first; raw rows run top-down, unlike the
      // colour rows.
      const size_t bytes = options_.rawBits > 8 ? 2 : 1;
      frame_.raw.resize(size_t(frame_.width) * size_t(frame_.height) * bytes);
      for (int y = 0; y < frame_.height; ++y)
        for (int x = 0; x < frame_.width; ++x) {
          const uint16_t v = FakeEngine::RawSample(x, y, frame_.number, options_.rawBits);
          uint8_t* at = frame_.raw.data() + (size_t(y) * size_t(frame_.width) + size_t(x)) * bytes;
          at[0] = uint8_t(v);
          if (bytes == 2) at[1] = uint8_t(v >> 8);
        }
      frame_.rawFourcc = options_.rawFourcc;
      frame_.rawBits = options_.rawBits;
    }
    sink_(frame_, still);
    return true;
  }

 private:
  FakeEngine* engine_;
  FakeEngine::Options options_;
  std::mutex mu_;
  Sink sink_;
  Frame frame_;
  bool wantStill_ = false;
  bool hookSet_ = false;

 public:
  // Sits in this class because FakeEngine's friendship gives it the lock and live_, which the free
  // function PushPanFrame cannot reach.
  static int PushPan(FakeEngine& engine, int left, int top) {
    std::lock_guard lock(engine.mu_);
    const int at[2] = {left, top};
    int n = 0;
    for (FakeProducer* p : engine.live_) n += p->Push(0, 0, 0, false, false, at);
    return n;
  }
};

FakeEngine::FakeEngine(Options options) : options_(options) {
  sim::InstallOpener([this](const TrelvoSourceRecord* record, const std::u16string& path) -> std::unique_ptr<Producer> {
    std::lock_guard lock(mu_);
    // Recorded before the failure options are looked at, so refused opens are listed too.
    opened_.push_back(record && record->id ? std::u16string(record->id) : path);
    if (options_.failOpen) return nullptr;
    if (options_.failFirstOpens > 0) {
      --options_.failFirstOpens;
      return nullptr;
    }
    auto p = std::make_unique<FakeProducer>(this, options_);
    live_.push_back(p.get());
    return p;
  });
}

// The opener captures this, so it must be uninstalled before the members go.
FakeEngine::~FakeEngine() { sim::InstallOpener(nullptr); }

std::vector<std::u16string> FakeEngine::Opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

void FakeEngine::Forget(FakeProducer* p) {
  std::lock_guard lock(mu_);
  std::erase(live_, p);
}

// The lock is held across the pushes so that a source freed meanwhile waits for them.
int FakeEngine::PushFrame(uint8_t b, uint8_t g, uint8_t r) {
  std::lock_guard lock(mu_);
  int n = 0;
  for (FakeProducer* p : live_) n += p->Push(b, g, r, false);
  return n;
}

int FakeEngine::PushStill(uint8_t b, uint8_t g, uint8_t r) {
  std::lock_guard lock(mu_);
  int n = 0;
  for (FakeProducer* p : live_) n += p->Push(b, g, r, true);
  // Counts stills delivered, not calls: one push that two waiting sources take adds 2.
  snaps_ += n;
  return n;
}

int FakeEngine::PushPattern(bool still) {
  std::lock_guard lock(mu_);
  int n = 0;
  for (FakeProducer* p : live_) n += p->Push(0, 0, 0, still, true);
  if (still) snaps_ += n;
  return n;
}

int FakeEngine::Snaps() const {
  std::lock_guard lock(mu_);
  return snaps_;
}

namespace {

// Mixes two coordinates and a salt in wrapping 32-bit arithmetic, so the same place gives the same
// value in each frame. The salt keeps the disc layout (1) and the grain (2) apart.
uint32_t PanSceneHash(uint32_t a, uint32_t b, uint32_t salt) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  return h ^ (h >> 15);
}

}  // namespace

void PanScenePixel(int x, int y, uint8_t bgr[3]) {
  // Cells use floor division, so they stay 40 wide across zero: x = -1 gives (-1 - 39) / 40 = -1,
  // where plain division would give 0 and merge two cells.
  constexpr int kCell = 40;
  // The ground: a slow shading in both directions.
  const uint32_t ux = uint32_t(x), uy = uint32_t(y);
  int c[3] = {90 + int((ux / 5) % 64), 110 + int((uy / 7) % 48), 70 + int(((ux + uy) / 9) % 56)};
  // A disc in this cell or a neighbour (discs reach over their cell's edge).
  const int cx = x >= 0 ? x / kCell : (x - kCell + 1) / kCell, cy = y >= 0 ? y / kCell : (y - kCell + 1) / kCell;
  // Radii run from 6 to 27, less than a cell, so discs two cells away cannot reach this pixel and
  // one ring of neighbours is enough.
  for (int j = cy - 1; j <= cy + 1; ++j)
    for (int i = cx - 1; i <= cx + 1; ++i) {
      const uint32_t h = PanSceneHash(uint32_t(i), uint32_t(j), 1);
      if (h % 5 == 0) continue;  // some cells are empty
      const int r = 6 + int((h >> 3) % 22);
      const int px = i * kCell + int((h >> 8) % kCell), py = j * kCell + int((h >> 14) % kCell);
      const int dx = x - px, dy = y - py;
      if (dx * dx + dy * dy <= r * r) {
        // Where discs overlap, the last one visited wins. Cells are visited in the same relative
        // order from each pixel, so an overlap looks the same wherever the frame is cut.
        c[0] = int((h >> 20) % 200) + 30;
        c[1] = int((h >> 24) % 200) + 30;
        c[2] = int(((h >> 4) ^ (h >> 27)) % 200) + 30;
      }
    }
  // A fine grain.
  const int grain = int(PanSceneHash(ux, uy, 2) % 17) - 8;
  for (int k = 0; k < 3; ++k) bgr[k] = uint8_t(std::clamp(c[k] + grain, 0, 255));
}

int PushPanFrame(FakeEngine& engine, int left, int top) { return FakeProducer::PushPan(engine, left, top); }

}  // namespace trelvo
