// Region of interest: one rectangle, several rectangles, moving the region, and restoring
// the stored region of the current resolution and bin factors.
//
// The region is held by the backend in binned-image pixels, y in sensor orientation. Every
// bound is checked as offset < size and extent <= size - offset, so large caller values
// cannot wrap past the image.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/PipelineObject.h"
#include "sdk/usb/RoiLayout.h"

namespace {

// Checks a requested rectangle or list, turns its rows into sensor orientation, and has the
// backend adjust it to what the device is given. The result is stored in the backend inside
// RestartAround, which halts a running stream and starts it again. Setting roiChanged_ there makes
// startStep write the region to the device. The requested region and the adjusted one are kept
// side by side, because get_Roi reads the first and the device writes use the second. RestoreRoi
// feeds stored numbers back through put_Roi, so they pass the same checks as a caller's.
constexpr uint64_t kGridRoi = FLAG_GENICAM_CL | FLAG_GENICAM;  // regions as a grid, written at once

// Stored keys end in the resolution index, and in the bin factors as well when the backend
// offers several binning values: "roi0" or "roi022".
std::string RoiKeySuffix(Cam& cam, unsigned resolution) {
  char tail[16];
  if (cam.GetBinningValues().count > 1)
    std::snprintf(tail, sizeof tail, "%u%u%u", resolution, unsigned(cam.binX_), unsigned(cam.binY_));
  else
    std::snprintf(tail, sizeof tail, "%u", resolution);
  return tail;
}

// Caller rows [y, y + h) in sensor orientation.
std::pair<uint32_t, uint32_t> SensorRows(uint32_t y, uint32_t h, uint32_t H, bool upsideDown) {
  // The rows must already fit in H, or the subtraction wraps. With H = 1000, y = 100 and h = 200,
  // an upside-down image gives rows 700 to 900, end excluded.
  return upsideDown ? std::pair{H - y - h, H - y} : std::pair{y, y + h};
}

// With offset 8, extent 0xFFFFFFFC and size 100, a plain sum would wrap to 4 and pass; here the
// extent is compared with 92 and refused.
bool Fits(uint32_t offset, uint32_t extent, uint32_t size) { return offset < size && extent <= size - offset; }

// Flat-field, dark-field and fixed-pattern data no longer fit a new geometry.
template <typename T>
void DiscardCorrections(Pipeline<T>& pl) {
  if (LogDebugOn()) LogPrint("%s: %d", "SetFfcStatus", -1);
  PL_SetFfcStatus(pl, 0xFFFFFFFFu);
  if (LogDebugOn()) LogPrint("%s: %d", "SetDfcStatus", -1);
  PL_SetDfcStatus(pl, 0xFFFFFFFFu);
  if (LogDebugOn()) LogPrint("%s: %d", "SetFpncStatus", -1);
  PL_SetFpncStatus(pl, 0xFFFFFFFFu);
}

// Works on whichever pipeline exists, the 8-bit one first; with neither there is nothing to
// discard.
void DiscardCorrections(PlBase& settings) {
  if (settings.pipeline8)
    DiscardCorrections(*settings.pipeline8);
  else if (settings.pipeline16)
    DiscardCorrections(*settings.pipeline16);
}

}  // namespace

// Returns S_FALSE when the region is already the current one, which spares the stream a restart.
// All zeros, or the whole image, removes the region.
HRESULT BaseImpl::put_Roi(unsigned x, unsigned y, unsigned w, unsigned h) {
  // The lowest bit of the combined value is set as soon as one of the four numbers is odd.
  if ((x | y | w | h) & 1) {
    if (LogErrorOn()) LogPrint("%s: %u, %u, %u, %u, odd number", "put_Roi", x, y, w, h);
    return E_INVALIDARG;
  }
  // Both sizes zero is the request to remove the region and passes; a single zero is refused.
  if (uint32_t(w * h) == 0 && (w || h)) {
    if (LogErrorOn()) LogPrint("%s: %u, %u, %u, %u, bad width or height", "put_Roi", x, y, w, h);
    return E_INVALIDARG;
  }
  const uint32_t W = BinnedW(), H = BinnedH();
  // After the check above, w = 0 implies h = 0, so only the all-zero request skips the bounds.
  if ((x || y || w) && !(w >= 8 && h >= 8 && Fits(x, w, W) && Fits(y, h, H))) {
    if (LogErrorOn()) LogPrint("%s: %u, %u, %u, %u, overflow", "put_Roi", x, y, w, h);
    return E_INVALIDARG;
  }
  if (LogDebugOn()) LogPrint("%s: %u, %u, %u, %u", "put_Roi", x, y, w, h);
  if (HRESULT hr = CheckWrongThread(); hr < 0) return hr;

  RECT next{0, 0, 0, 0};
  const unsigned res = CurResolution();
  const std::string tail = RoiKeySuffix(*backend_, res);
  // Both forms leave next all zero, which stands for no region. The stored -1 can't equal a
  // resolution index, so RestoreRoi then does nothing.
  if (!x && !y && ((w == W && h == H) || (!w && !h))) {
    if (config_) config_->WriteInt("roi" + tail, -1);
  } else {
    // Only the backend gets flipped rows. The store keeps the caller's y, since RestoreRoi passes
    // it through put_Roi, which flips it again for the orientation in force then.
    const auto [y0, y1] = SensorRows(y, h, H, settings_->upsideDown);
    next = RECT{LONG(x), LONG(y0), LONG(x + w), LONG(y1)};
    if (config_ && config_->HasStore()) {
      config_->WriteInt("roi" + tail, int32_t(res));
      config_->WriteUInt("xOffset" + tail, x);
      config_->WriteUInt("xWidth" + tail, w);
      config_->WriteUInt("yOffset" + tail, y);
      config_->WriteUInt("yHeight" + tail, h);
    }
  }
  const RECT& cur = backend_->roi_;
  // The comparison uses the requested rectangle, not the adjusted one, so repeating a request that
  // the backend had to adjust still counts as unchanged.
  if (next.left == cur.left && next.top == cur.top && next.right == cur.right && next.bottom == cur.bottom)
    return S_FALSE;

  // The grab thread reads the region: it changes only while the stream is halted.
  const bool restart = started_;
  const HRESULT hr = RestartAround([&] {
    backend_->roi_ = next;
    backend_->realRoi_ = backend_->AdjustRoi(
        RealRoi{uint32_t(next.left), uint32_t(next.top), uint32_t(next.right), uint32_t(next.bottom)});
    // Without a stream the flag stays set until the next startStep picks it up.
    backend_->roiChanged_ = 1;
    if (restart) DiscardCorrections(*settings_);
    return S_OK;
  });
  if (hr < 0) return hr;
  // Grid cameras get the region now even without a stream; the flag is cleared first because this
  // write takes the place of the deferred one.
  if (!restart && HasFlag(kGridRoi)) {
    backend_->roiChanged_ = 0;
    if (!backend_->regions_.empty())
      backend_->WriteRoiN(backend_->regions_.data(), unsigned(backend_->regions_.size()), &backend_->realRoi_);
    else
      backend_->WriteRoi(backend_->realRoi_);
  }
  if (LogDebugOn()) LogPrint("%s: ok", "put_Roi");
  return S_OK;
}

HRESULT BaseImpl::get_Roi(unsigned* x, unsigned* y, unsigned* w, unsigned* h) {
  const uint32_t W = BinnedW(), H = BinnedH();
  RECT r = backend_->roi_;
  // An all-zero rectangle means no region and is reported as the whole binned image.
  if (!r.left && !r.top && !r.right && !r.bottom) r = RECT{0, 0, LONG(W), LONG(H)};
  if (x) *x = uint32_t(r.left);
  if (w) *w = uint32_t(r.right - r.left);
  // Undoes SensorRows: a bottom of 900 in an image 1000 high gives back y = 100.
  if (y) *y = settings_->upsideDown ? H - uint32_t(r.bottom) : uint32_t(r.top);
  if (h) *h = uint32_t(r.bottom - r.top);
  return S_OK;
}

HRESULT BaseImpl::put_RoiN(const unsigned* x, const unsigned* y, const unsigned* w, const unsigned* h, unsigned num) {
  if (num && (!x || !y || !w || !h)) return E_POINTER;
  const uint16_t most = model_->roin;
  // A model without multiple regions still accepts a list of none or one, handled as a single
  // region.
  if (!most) {
    if (num == 0) return put_Roi(0, 0, 0, 0);
    if (num == 1) return put_Roi(x[0], y[0], w[0], h[0]);
    if (LogErrorOn()) LogPrint("%s: notimpl", "put_RoiN");
    return E_NOTIMPL;
  }
  if (LogDebugOn()) LogPrint("%s: Num = %u", "put_RoiN", num);
  if (num > most) {
    if (LogErrorOn()) LogPrint("%s: num too big, %u > %hu", "put_RoiN", num, most);
    return E_INVALIDARG;
  }
  const uint32_t W = BinnedW(), H = BinnedH();
  for (unsigned i = 0; i < num; ++i) {
    const char* fault = !w[i] || !h[i]       ? "bad width or height"
                        : !Fits(x[i], w[i], W) ? "width overflow"
                        : !Fits(y[i], h[i], H) ? "height overflow"
                                               : nullptr;
    if (fault) {
      if (LogErrorOn()) LogPrint("%s: %u = [%u, %u, %u, %u], %s", "put_RoiN", i, x[i], y[i], w[i], h[i], fault);
      return E_INVALIDARG;
    }
    if (LogDebugOn()) LogPrint("%s: %u = [%u, %u, %u, %u]", "put_RoiN", i, x[i], y[i], w[i], h[i]);
  }
  std::vector<RealRoi> list(num);
  for (unsigned i = 0; i < num; ++i) {
    const auto [y0, y1] = SensorRows(y[i], h[i], H, settings_->upsideDown);
    list[i] = RealRoi{x[i], y0, x[i] + w[i], y1};
  }
  RealRoi adjusted{};
  // Everything that can refuse the list runs before RestartAround, so a refused list leaves the
  // stream running.
  if (HRESULT hr = backend_->AdjustRoiN(&adjusted, list.data(), num); hr < 0) {
    if (LogErrorOn()) LogPrint("%s: real roi failed, hr = 0x%08x", "put_RoiN", unsigned(hr));
    return hr;
  }
  const bool grid = HasFlag(kGridRoi);
  std::vector<std::pair<uint32_t, uint32_t>> columns, rows;
  // A grid camera takes column spans and row spans instead of rectangles, so the list is converted
  // before it can be compared or stored.
  if (grid) {
    std::vector<RoiRect> rects(num);
    for (unsigned i = 0; i < num; ++i)
      rects[i] = RoiRect{int32_t(list[i].x0), int32_t(list[i].y0), int32_t(list[i].x1), int32_t(list[i].y1)};
    std::vector<RoiSpan> c, r;
    if (HRESULT hr = GenTLRoiN(rects.data(), num, c, r); hr < 0) return hr;
    for (const RoiSpan& s : c) columns.emplace_back(uint32_t(s.first), uint32_t(s.second));
    for (const RoiSpan& s : r) rows.emplace_back(uint32_t(s.first), uint32_t(s.second));
  }
  if (HRESULT hr = CheckWrongThread(); hr < 0) return hr;

  bool unchanged;
  // A grid with no columns or no rows selects nothing, so two such grids count as equal even if
  // their other axis differs.
  if (grid)
    unchanged = (columns == backend_->columns_ && rows == backend_->rows_) ||
                ((columns.empty() || rows.empty()) && (backend_->columns_.empty() || backend_->rows_.empty()));
  else
    unchanged = list == backend_->regions_;
  if (unchanged) return S_FALSE;

  const bool restart = started_;
  const HRESULT hr = RestartAround([&] {
    // Unlike put_Roi, this keeps the adjusted bounds as the region too, so get_Roi reports those
    // after a list was set.
    backend_->roi_ = RECT{LONG(adjusted.x0), LONG(adjusted.y0), LONG(adjusted.x1), LONG(adjusted.y1)};
    backend_->realRoi_ = adjusted;
    if (grid) {
      backend_->columns_ = std::move(columns);
      backend_->rows_ = std::move(rows);
    } else {
      backend_->regions_ = std::move(list);
    }
    backend_->roiChanged_ = 1;
    if (restart) DiscardCorrections(*settings_);
    return S_OK;
  });
  if (hr < 0) return hr;
  if (restart && LogDebugOn()) LogPrint("%s: ok", "put_RoiN");
  return S_OK;
}

HRESULT BaseImpl::put_XY(int x, int y) { return backend_->SetXY(x, y); }

void BaseImpl::RestoreRoi() {
  if (!config_ || !config_->HasStore() || config_->god) return;
  const unsigned res = CurResolution();
  const std::string tail = RoiKeySuffix(*backend_, res);
  // A missing key reads as -1 and fails this test like the mark for the whole image. For
  // resolution 0 at 2x2 binning, "roi022" must hold 0.
  if (config_->GetInt("roi" + tail, -1) != int32_t(res)) return;
  const int32_t x = config_->GetInt("xOffset" + tail, 0);
  const int32_t w = config_->GetInt("xWidth" + tail, 0);
  const int32_t y = config_->GetInt("yOffset" + tail, 0);
  const int32_t h = config_->GetInt("yHeight" + tail, 0);
  // A negative number would turn into a huge unsigned one. The other limits are left to put_Roi,
  // whose result is ignored: a stored region that no longer fits is just not applied.
  if (x >= 0 && y >= 0 && w >= 0 && h >= 0) put_Roi(unsigned(x), unsigned(y), unsigned(w), unsigned(h));
}
