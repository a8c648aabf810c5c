/*
 * Checks lists of regions in two independent ways. CalcRoiN treats the horizontal and vertical
 * axes separately and works out the size of the regions packed together, while GenTLRoiN derives a
 * grid from the list and then tests the regions against it. An empty list succeeds and leaves the
 * outputs untouched.
 */
#include "sdk/usb/RoiLayout.h"

#include "sdk/usb/UsbLog.h"

namespace {

// Ends are exclusive, so 0 to 100 and 100 to 200 touch without overlapping.
bool Overlap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) { return a0 < b1 && b0 < a1; }

// A step of 0 means no constraint, and testing it first avoids a division by zero.
bool Multiple(int64_t v, unsigned step) { return step == 0 || v % int64_t(step) == 0; }

// One axis of CalcRoiN: start and end of each region along it.
template <class Start, class End>
HRESULT Axis(const RoiRect* r, unsigned count, unsigned stepPos, unsigned stepSize, Start start, End end,
             int32_t& outStart, int32_t& outEnd) {
  bool same = true;
  for (unsigned i = 1; i < count && same; ++i) same = start(r[i]) == start(r[0]) && end(r[i]) == end(r[0]);
  // Regions stacked along the other axis share one span here, and that span is the result.
  if (same) {
    outStart = start(r[0]);
    outEnd = end(r[0]);
    return S_OK;
  }
  for (unsigned i = 0; i < count; ++i) {
    // Widened first, so the difference of two extreme 32-bit edges cannot overflow.
    const int64_t size = int64_t(end(r[i])) - start(r[i]);
    if (!Multiple(start(r[i]), stepPos) || !Multiple(end(r[i]), stepPos) || !Multiple(size, stepSize)) {
      USB_LOG(LogClassDebug, "%s: divide, %u, %u", "CalcRoiN", stepPos, stepSize);
      return E_INVALIDARG;
    }
    for (unsigned j = 0; j < i; ++j) {
      if (Overlap(start(r[i]), end(r[i]), start(r[j]), end(r[j]))) {
        USB_LOG(LogClassDebug, "%s: overlap", "CalcRoiN");
        return E_INVALIDARG;
      }
    }
    // Sums the sizes without the gaps: 0 to 100 and 200 to 300 give an end of 200. This is why the
    // caller must pass real zeroed.
    outEnd = int32_t(outEnd + size);
  }
  return S_OK;
}

}  // namespace

HRESULT CalcRoiN(RoiRect& real, const RoiRect* r, unsigned count, unsigned stepX, unsigned stepY, unsigned stepWidth,
                 unsigned stepHeight) {
  if (count == 0) return S_OK;
  if (!r) return E_POINTER;
  HRESULT hr = Axis(r, count, stepX, stepWidth, [](const RoiRect& x) { return x.left; },
                    [](const RoiRect& x) { return x.right; }, real.left, real.right);
  if (FAILED(hr)) return hr;
  hr = Axis(r, count, stepY, stepHeight, [](const RoiRect& x) { return x.top; },
            [](const RoiRect& x) { return x.bottom; }, real.top, real.bottom);
  if (FAILED(hr)) return hr;
  USB_LOG(LogClassDebug, "%s: ok, real = [%d, %d, %d, %d]", "CalcRoiN", real.left, real.top, real.right, real.bottom);
  return S_OK;
}

HRESULT GenTLRoiN(const RoiRect* r, unsigned count, std::vector<RoiSpan>& columns, std::vector<RoiSpan>& rows) {
  if (count == 0) return S_OK;
  if (!r) return E_POINTER;
  columns.push_back({r[0].left, r[0].right});
  rows.push_back({r[0].top, r[0].bottom});
  // The first grid row ends at the first region that shares neither top nor bottom with region 0;
  // its length becomes the number of columns.
  for (unsigned i = 1; i < count && (r[i].top == r[0].top || r[i].bottom == r[0].bottom); ++i)
    columns.push_back({r[i].left, r[i].right});
  const unsigned n = unsigned(columns.size());
  if (count % n) return E_INVALIDARG;
  for (unsigned g = 1; g < count / n; ++g) rows.push_back({r[g * n].top, r[g * n].bottom});
  for (unsigned i = 0; i < count; ++i) {
    // Grid row and column of region i. With 3 columns, region 4 is row 1, column 1: it must have
    // the left and right of region 1 and the top and bottom of region 3.
    const unsigned b = i / n, k = i % n;
    if (b >= 1 && (r[i].left != r[k].left || r[i].right != r[k].right)) {
      USB_LOG(LogClassDebug, "%s: row mismatch", "GenTLRoiN");
      return E_INVALIDARG;
    }
    if (k >= 1 && (r[i].top != r[b * n].top || r[i].bottom != r[b * n].bottom)) {
      USB_LOG(LogClassDebug, "%s: col mismatch", "GenTLRoiN");
      return E_INVALIDARG;
    }
  }
  USB_LOG(LogClassDebug, "%s: ok, row = %u, col = %u", "GenTLRoiN", unsigned(columns.size()), unsigned(rows.size()));
  return S_OK;
}
