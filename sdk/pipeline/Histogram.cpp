/*
 * Counts sample values of a finished frame into bins and draws the exposure marker by inverting
 * samples in place. Both histogram functions clear their bins, walk the rows at the padded stride
 * and treat a mono frame as one sample per pixel position. PlHistogram fills arrays owned by the
 * caller and may copy them to the pipeline under its mutex, while PlRawHistogram counts in a
 * buffer kept by the pipeline and lends it to the callback.
 */
#include "sdk/pipeline/Histogram.h"

#include <algorithm>

#include "sdk/pipeline/SampleOps.h"

template <typename T, bool Bgr>
void PlHistogram(Pipeline<T>& pl, bool mono, const T* frame, int width, int height, bool publish,
                 uint32_t* lum, uint32_t* red, uint32_t* green, uint32_t* blue) {
  // Deeper samples are shifted down to eight bits: at depth 12 the shift is 4, so 4095 lands in
  // bin 255. The min below catches samples above the bit depth.
  const unsigned s = pl.bitDepth > 8 ? pl.bitDepth - 8 : 0;
  const unsigned ch = pl.channels;
  std::fill(lum, lum + 256, 0u);
  if (!mono) {
    std::fill(red, red + 256, 0u);
    std::fill(green, green + 256, 0u);
    std::fill(blue, blue + 256, 0u);
  }
  const size_t stride = RowStride<T>(size_t(width) * ch);
  for (int y = 0; y < height; ++y) {
    const T* p = frame + size_t(y) * stride;
    for (int x = 0; x < width; ++x, p += ch) {
      if (mono) {
        ++lum[std::min<uint32_t>(p[0] >> s, 255)];
        continue;
      }
      T r = p[Bgr ? 2 : 0], g = p[1], b = p[Bgr ? 0 : 2];
      // Each weight table is indexed directly by the sample, so it needs an entry for every value
      // a sample can take. The sum loses its fraction before it is binned.
      auto Y = T(uint32_t((pl.lumaWeight[0][r] + pl.lumaWeight[1][g]) + pl.lumaWeight[2][b]));
      ++lum[std::min<uint32_t>(Y >> s, 255)];
      ++red[std::min<uint32_t>(r >> s, 255)];
      ++green[std::min<uint32_t>(g >> s, 255)];
      ++blue[std::min<uint32_t>(b >> s, 255)];
    }
  }
  if (!publish) return;
  std::lock_guard lock(pl.histogramMutex);
  // Mono publishes the luminance counts in all four stores, since the red, green and blue arrays
  // were neither cleared nor filled. Publishing replaces the stored counts and does not add to
  // them.
  const uint32_t* src[4] = {lum, mono ? lum : red, mono ? lum : green, mono ? lum : blue};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 256; ++i) pl.histogramStore[k][i] = float(src[k][i]);
}

template <typename T, bool Bgr>
void PlRawHistogram(Pipeline<T>& pl, const T* frame, int width, int height, bool mono,
                    PlHistogramV2Callback callback, void* context) {
  const uint32_t n = 1u << pl.bitDepth, top = n - 1;
  // Mono uses and clears just the first n bins, although the buffer has room for three arrays. At
  // depth 12 that is 4096 bins out of 12288.
  const size_t need = size_t(mono ? 1 : 3) * n;
  // Sized once for the pipeline's depth; later frames reuse it.
  if (pl.rawHistogramBins.size() < 3 * size_t(n)) pl.rawHistogramBins.assign(3 * size_t(n), 0);
  uint32_t* bins = pl.rawHistogramBins.data();
  std::fill(bins, bins + need, 0u);
  const unsigned ch = pl.channels;
  const size_t stride = RowStride<T>(size_t(width) * ch);
  for (int y = 0; y < height; ++y) {
    const T* p = frame + size_t(y) * stride;
    for (int x = 0; x < width; ++x, p += ch) {
      if (mono) {
        ++bins[std::min<uint32_t>(p[0], top)];
        continue;
      }
      T r = p[Bgr ? 2 : 0], g = p[1], b = p[Bgr ? 0 : 2];
      ++bins[std::min<uint32_t>(r, top)];
      ++bins[n + std::min<uint32_t>(g, top)];
      ++bins[2 * n + std::min<uint32_t>(b, top)];
    }
  }
  // The bins belong to the pipeline and the next call clears them, so a callback that wants to
  // keep the counts has to copy them.
  callback(bins, uint32_t(pl.bitDepth) | (mono ? 0x8000u : 0u), context);
}

template <typename T>
void PlBlinkAeRect(Pipeline<T>& pl, T* frame) {
  // Calls 1, 5, 9 and so on leave the frame as it is; the three calls between them invert the
  // rectangle.
  if (++pl.aeMarkerCount % 4 == 1) return;
  const int w = pl.width, h = pl.height, ch = pl.channels;
  const size_t stride = RowStride<T>(size_t(w) * ch);
  const size_t frameSamples = stride * size_t(h);
  const int left = std::max(pl.aeRectPx.left, 0), right = std::min(pl.aeRectPx.right, w);
  const int top = std::max(pl.aeRectPx.top, 0), bottom = std::min(pl.aeRectPx.bottom, h);
  const T full = T(~T(0));
  const int samples = std::min(ch, 3);  // a grey frame inverts its one sample per pixel
  for (int y = top; y < bottom; ++y) {
    // Rows are stored bottom-up: with h = 100, rectangle row 0 is buffer row 99. The rectangle was
    // clamped to the frame above, so this index stays within 0 to h - 1.
    size_t row = size_t(h - 1 - y) * stride;
    for (int x = left; x < right; ++x)
      for (int k = 0; k < samples; ++k) {
        size_t i = row + size_t(x) * ch + k;
        if (i < frameSamples) frame[i] = T(full - frame[i]);  // never beyond the frame
      }
  }
}

template void PlHistogram<uint8_t, true>(Pipeline8&, bool, const uint8_t*, int, int, bool, uint32_t*, uint32_t*, uint32_t*, uint32_t*);
template void PlHistogram<uint8_t, false>(Pipeline8&, bool, const uint8_t*, int, int, bool, uint32_t*, uint32_t*, uint32_t*, uint32_t*);
template void PlHistogram<uint16_t, true>(Pipeline16&, bool, const uint16_t*, int, int, bool, uint32_t*, uint32_t*, uint32_t*, uint32_t*);
template void PlHistogram<uint16_t, false>(Pipeline16&, bool, const uint16_t*, int, int, bool, uint32_t*, uint32_t*, uint32_t*, uint32_t*);
template void PlRawHistogram<uint8_t, true>(Pipeline8&, const uint8_t*, int, int, bool, PlHistogramV2Callback, void*);
template void PlRawHistogram<uint8_t, false>(Pipeline8&, const uint8_t*, int, int, bool, PlHistogramV2Callback, void*);
template void PlRawHistogram<uint16_t, true>(Pipeline16&, const uint16_t*, int, int, bool, PlHistogramV2Callback, void*);
template void PlRawHistogram<uint16_t, false>(Pipeline16&, const uint16_t*, int, int, bool, PlHistogramV2Callback, void*);
template void PlBlinkAeRect<uint8_t>(Pipeline8&, uint8_t*);
template void PlBlinkAeRect<uint16_t>(Pipeline16&, uint16_t*);
