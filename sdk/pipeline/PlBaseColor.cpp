// PlBase colour operations: initial white-balance gains, colour matrix, vignetting switch,
// histogram request, rotation query and the neutral defaults of a camera ISP.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sdk/api/FeatureBits.h"
#include "sdk/base/Cam.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/FrameRate.h"
#include "sdk/pipeline/PlBase.h"
#include "sdk/usb/IspMatrix.h"

namespace {
// Equals 2^-23, about 1.2e-7; ApplyColorMatrix treats a first coefficient at or below it as no
// matrix.
constexpr double kMatrixEpsilon = 1.0 / (1 << 23);
}  // namespace

// A first gain of zero or less leaves the pipeline's gains as they are. With useModelWb off, 256
// is written for all three channels, so gains applied earlier are replaced rather than kept.
void PlBase::ApplyInitWBGain() {
  if (initWbGain[0] <= 0 || !HasPipeline()) return;
  int32_t g[3] = {256, 256, 256};
  if (useModelWb) std::copy(initWbGain, initWbGain + 3, g);
  // The frame side measures balance against the same gains, so both copies change.
  EditStaged(kPendWb, [&](PipelineCore& s) { std::copy(g, g + 3, s.modelWbGain); });
  EditLive([&](PipelineCore& pl) { std::copy(g, g + 3, pl.modelWbGain); });
}

void PlBase::ApplyColorMatrix() {
  // Written as a negated comparison so that a NaN first coefficient is turned away along with zero
  // and negative ones.
  if (!(colorMatrix[0] > kMatrixEpsilon) || !HasPipeline()) return;
  double m[9];
  std::copy(kIdentityColorMatrix, kIdentityColorMatrix + 9, m);
  if (useMatrix) {
    // Rows are normalised in the local copy; the colorMatrix member keeps its values as they were
    // set.
    std::copy(colorMatrix, colorMatrix + 9, m);
    NormalizeMatrixRows(m);
  }
  EditStaged(kPendColor, [&](PipelineCore& s) { std::copy(m, m + 9, s.colorMatrix); });
}

HRESULT PlBase::SetVignetEnable(bool on) {
  if (!HasPipeline()) return E_UNEXPECTED;
  if (LogDebugOn()) LogPrint("%s: %d", "SetVignetEnable", on ? 1 : 0);
  // The map is built for the frame size when the switch is on (PlRebuild).
  EditStaged(on ? uint32_t(kPendVignet) : 0u, [&](PipelineCore& s) { s.vignetEnable = on ? 1 : 0; });
  return S_OK;
}

void PlBase::SetHistogramCallback() {
  PipelineCore* pl = Core();
  if (!pl) return;
  {
    std::lock_guard<std::mutex> lock(pl->histogramMutex);
    pl->histogramCallback = histogramCallback;
    pl->histogramContext = histogramContext;
  }
  // Stored after the callback and context, with release order, so a thread that acquires non-zero
  // flags also sees the pair they belong to. Without a callback the request is 0, whatever
  // histogramFlags holds.
  pl->histogramRequest.store(histogramCallback ? histogramFlags : 0, std::memory_order_release);
}

void PlBase::SetFrameHooks(bool resetRate) {
  ForPipeline(0, [&](auto& pl) {
    // Group 0 asks for no rebuild. Setting all six fields in one staged edit keeps each callback
    // together with its own context.
    PlStage(pl, 0, [&](PipelineCore& s) {
      s.histogramV2Callback = histogramV2Callback;
      s.histogramV2Context = histogramV2Context;
      s.demosaicCallback = demosaicCallback;
      s.demosaicContext = demosaicContext;
      s.processCallback = processCallback;
      s.processContext = processContext;
    });
    // The rate limit belongs to the pipeline itself, not the staged copy, so it starts over at
    // once.
    if (resetRate && pl.histogramRate) pl.histogramRate->Reset();
    return 0;
  });
}

std::pair<int, bool> PlBase::RotateSwapsSize() {
  int angle = RotateAngle();
  return {angle, angle == 90 || angle == 270};
}

namespace {
unsigned IspGammaDepth(const DeviceModel* m) { return m->ispbitdepth ? m->ispbitdepth : m->maxbitdepth; }
}  // namespace

void PlBase::IspWriteGamma(const void* table) {
  if (!ispForwardReady || !backend || !table || (Features() & kFeatureOwnLut)) return;
  backend->IspSetGamma(static_cast<const unsigned short*>(table), IspGammaDepth(model));
}

void PlBase::IspInitDefaults() {
  if (!HasFlag(FLAG_ISP) || !ispForwardReady || !backend) return;
  if (LogDebugOn()) LogPrint("%s", "IspInitDefaults");
  if (IspForwardOn()) {
    if (g_cfg.IspWB.load()) {
      const int unity[3] = {256, 256, 256};
      backend->IspSetWB(unity);
    }
    const short zero[3] = {0, 0, 0};
    backend->IspSetBB(zero);
    if (g_cfg.IspMatrix.load()) backend->IspSetMatrix(kIdentityColorMatrix);
    if (g_cfg.IspGamma.load() && !(Features() & kFeatureOwnLut)) {
      const unsigned depth = IspGammaDepth(model);
      if (depth <= 8) {
        uint8_t ramp[256];
        for (int i = 0; i < 256; ++i) ramp[i] = uint8_t(i);
        IspWriteGamma(ramp);
      } else {
        // One entry per input level: a depth of 12 gives 4096 entries, 0 to 4095. At the cap of 16
        // the last entry, 65535, still fits uint16_t.
        std::vector<uint16_t> ramp(size_t(1) << std::min(depth, 16u));
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint16_t(i);
        IspWriteGamma(ramp.data());
      }
    }
  }
  PipelineCore* pl = Core();
  if (!pl) return;
  double m[9];
  {
    // The coefficients are copied out under the lock, so the callback below runs after it is
    // released.
    std::lock_guard<std::mutex> lock(pl->stagingMutex);
    ForPipeline(0, [&](auto& p) {
      // Fixed point with 16384 as 1.0: a stored 8192 becomes 0.5.
      for (int i = 0; i < 9; ++i) m[i] = p.staging->mixCoef[i] / 16384.0;
      return 0;
    });
  }
  if (pl->callbacks.ispColorMatrix) pl->callbacks.ispColorMatrix(m);
  // The empty edit changes no setting; it only requests a rebuild of the colour group.
  EditStaged(kPendColor, [](PipelineCore&) {});
}
