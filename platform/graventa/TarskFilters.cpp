/*
 * Checks a packed bitmap, views its pixels as an OpenCV matrix, runs one filter and writes the
 * samples back. The in-place entry points check their arguments, then give FilterInPlace a mask of
 * the pixel kinds they take and a lambda with the actual work. FilterInPlace gets the layout from
 * LayoutOf, runs the lambda under Guarded and copies dst into the block once the lambda has
 * succeeded. Work in floating point goes through ToUnitFloat and returns through FromUnitFloat,
 * which lets one set of constants serve different depths. tarsk_decolor uses the same checks but
 * fills a new block.
 */
#include "platform/graventa/TarskFilters.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskImage.h"

namespace tarsk {

namespace {

// The filters treat the stored byte as the grey level itself, which holds only when entry i of the
// table is the grey i.
bool IdentityGrey(const BITMAPINFOHEADER* h) {
  const RGBQUAD* t = florix::ColourTable(h);
  for (int i = 0; i < 256; ++i)
    if (t[i].rgbRed != i || t[i].rgbGreen != i || t[i].rgbBlue != i) return false;
  return true;
}

int SampleDepth(const Layout& l) { return l.kind == kDeep || l.kind == kGrey16 ? CV_16U : CV_8U; }

// The block's samples, written in place.
cv::Mat View(BITMAPINFOHEADER* h, const Layout& l) {
  // With a fourth byte the matrix has four channels although l.channels stays 3, so callers must
  // convert before filtering.
  const int stored = l.alpha ? 4 : l.channels;
  return cv::Mat(int(h->biHeight), int(h->biWidth), CV_MAKETYPE(SampleDepth(l), stored), florix::DibBits(h),
                 florix::DibStride(h));
}

}  // namespace

// Fills l only after the block has proved large enough for its header's dimensions; on an earlier
// refusal l keeps its old content. A known layout is still refused when its kind is not in accept.
bool LayoutOf(const BITMAPINFOHEADER* h, unsigned accept, Layout& l) {
  if (!h) return false;
  const uint64_t need = florix::DibBytesFor(*h);
  if (need == 0 || florix::BlockSize(h) < need) return false;
  const unsigned bits = h->biBitCount;
  l = Layout();
  if (bits == 8) {
    if (!IdentityGrey(h)) return false;
    l.kind = kGrey8;
  } else if (bits == 24 || bits == 32) {
    l.kind = kColour8;
    l.channels = 3;
    l.alpha = bits == 32;
  } else if (florix::IsDeepColourBits(bits)) {
    l.kind = kDeep;
    l.channels = 3;
    // Each of the three samples has a third of the bits: 30 bits give 10 per sample and a maximum
    // of 1023, 48 bits give 65535.
    l.maxValue = double((1u << (bits / 3)) - 1);
  } else if (florix::IsGrey16Bits(bits)) {
    l.kind = kGrey16;
    l.maxValue = double((1u << bits) - 1);
  }
  return (l.kind & accept) != 0;
}

// Turns exceptions into result codes, since none may cross the extern "C" boundary. OpenCV reports
// failed allocations with its own exception, so that code is mapped to E_OUTOFMEMORY as well.
int Guarded(const std::function<int()>& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const cv::Exception& e) {
    return e.code == cv::Error::StsNoMem ? E_OUTOFMEMORY : E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}

// The filter must put its result into dst and leave src alone: without a fourth byte src is the
// bitmap's own memory, and writing to it would change the image even if the filter failed later.
int FilterInPlace(BITMAPINFOHEADER* image, unsigned accept,
                  const std::function<int(const cv::Mat& src, cv::Mat& dst, const Layout& layout)>& filter) {
  Layout l;
  if (!LayoutOf(image, accept, l)) return E_INVALIDARG;
  return Guarded([&] {
    cv::Mat view = View(image, l);
    cv::Mat src;
    if (l.alpha) cv::cvtColor(view, src, cv::COLOR_BGRA2BGR);
    else src = view;
    cv::Mat dst;
    const int r = filter(src, dst, l);
    // A negative result leaves before the first write to the view.
    if (r < 0) return r;
    // copyTo would give the view new memory if size or type differed, and the result would then
    // never reach the bitmap.
    if (dst.size() != src.size() || dst.type() != src.type()) return E_FAIL;
    if (l.alpha) {
      // Pairs of source and target channel: 0 to 0, 1 to 1, 2 to 2. Channel 3 is not named, so the
      // fourth byte keeps its value.
      const int pairs[] = {0, 0, 1, 1, 2, 2};
      cv::mixChannels(&dst, 1, &view, 1, pairs, 3);
    } else {
      dst.copyTo(view);
    }
    return 0;
  });
}

cv::Mat ToUnitFloat(const cv::Mat& src, const Layout& l) {
  cv::Mat f;
  src.convertTo(f, CV_MAKETYPE(CV_32F, src.channels()), 1.0 / l.maxValue);
  return f;
}

// The clamp comes before the scaling because a 16-bit target does not stop at a smaller maximum:
// at 10 bits, 1.2 would become 1228, above the limit of 1023.
void FromUnitFloat(const cv::Mat& unit, const Layout& l, cv::Mat& dst) {
  cv::Mat upper = cv::min(unit, 1.0);
  cv::Mat clamped = cv::max(upper, 0.0);
  clamped.convertTo(dst, CV_MAKETYPE(SampleDepth(l), unit.channels()), l.maxValue);
}

namespace {

// Applies `f` to every float sample of src and its twin.
template <typename F>
void ForEachSample(cv::Mat& a, const cv::Mat& b, F f) {
  // Both matrices are walked as one flat run, which needs rows without gaps and equal sample
  // counts.
  CV_Assert(a.isContinuous() && b.isContinuous() && a.total() * a.channels() == b.total() * b.channels());
  float* pa = a.ptr<float>();
  const float* pb = b.ptr<float>();
  const size_t n = a.total() * size_t(a.channels());
  for (size_t i = 0; i < n; ++i) pa[i] = f(pa[i], pb[i]);
}

// The grey of a unit-float image: its only channel, or the luma of its colours.
cv::Mat UnitGreyOf(const cv::Mat& unit) {
  // Shares memory with unit, so a caller must not write to the result.
  if (unit.channels() == 1) return unit;
  cv::Mat g;
  cv::cvtColor(unit, g, cv::COLOR_BGR2GRAY);
  return g;
}

// Lightness in 0..1 of a unit-float colour image, with its a*b* to put back.
struct Lab {
  std::vector<cv::Mat> planes;
};

Lab ToLab(const cv::Mat& unit) {
  cv::Mat lab;
  cv::cvtColor(unit, lab, cv::COLOR_BGR2Lab);
  Lab r;
  cv::split(lab, r.planes);
  // OpenCV gives float lightness as 0..100; only this plane is rescaled, a* and b* keep their
  // units.
  r.planes[0] *= 1.0 / 100.0;
  return r;
}

// Scales the lightness plane back in place, so a Lab can be converted only once.
cv::Mat FromLab(Lab& lab) {
  lab.planes[0] *= 100.0;
  cv::Mat merged, bgr;
  cv::merge(lab.planes, merged);
  cv::cvtColor(merged, bgr, cv::COLOR_Lab2BGR);
  return bgr;
}

// A Gaussian blur; wide ones run on a smaller copy (a sigma of at most 8 there) and are scaled
// back up, which keeps the surround smooth at a fraction of the cost.
cv::Mat WideBlur(const cv::Mat& img, double sigma) {
  cv::Mat out;
  // Sigma 80 on 4000 x 3000 pixels gives scale 0.1: a 400 x 300 copy blurred with sigma 8 has the
  // same reach. Sigmas up to 8 and copies under 8 pixels on a side take the direct blur.
  const double scale = 8.0 / sigma;
  const cv::Size small(std::max(1, int(img.cols * scale)), std::max(1, int(img.rows * scale)));
  if (scale >= 1 || small.width < 8 || small.height < 8) {
    cv::GaussianBlur(img, out, cv::Size(0, 0), sigma);
    return out;
  }
  cv::Mat reduced;
  cv::resize(img, reduced, small, 0, 0, cv::INTER_AREA);
  cv::GaussianBlur(reduced, reduced, cv::Size(0, 0), 8.0);
  cv::resize(reduced, out, img.size(), 0, 0, cv::INTER_LINEAR);
  return out;
}

// Nearest-rank quantile of the samples (q in 0..1).
float Quantile(const cv::Mat& m, double q) {
  // Works on a copy because nth_element reorders it. The rank is cut to a whole number: 1000
  // samples with q = 0.99 give 989.01, hence index 989.
  std::vector<float> v(m.begin<float>(), m.end<float>());
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, size_t(q * double(v.size() - 1)));
  std::nth_element(v.begin(), v.begin() + ptrdiff_t(k), v.end());
  return v[k];
}

// Bands of rows for the threads; each band works on its rows plus the filter's reach. A thread
// keeps its working matrices from band to band: fresh memory costs more than the arithmetic.
constexpr int kBand = 32;
// Rounds up, so 33 rows make two bands, the second with one row.
int Bands(int rows) { return (rows + kBand - 1) / kBand; }
// Up to four stripes per thread let the load even out, but never more stripes than bands.
int Stripes(int rows) { return std::min(Bands(rows), std::max(1, cv::getNumThreads()) * 4); }

// 5 x 5 local mean and variance, then each sample pulled to the mean by the share of its local
// variance the noise does not explain. Works in bands of rows on OpenCV's threads: the box sums of
// 8-bit samples in floats are exact in the double sums of the box filter, so a band gives the
// bytes the whole picture would.
void AdaptiveWiener(const cv::Mat& src, cv::Mat& dst, const Layout& l) {
  // reach is half the 5 x 5 window. Rows that lie only within the reach get means from an invented
  // border and are skipped; the band's own rows see their true neighbours.
  const int rows = src.rows, reach = 2, type = CV_MAKETYPE(CV_32F, src.channels());
  const double unit = 1.0 / l.maxValue;
  // The local means of a band (with its reach in f), and where the band starts in them.
  const auto means = [&](int y0, int y1, cv::Mat& f, cv::Mat& m) {
    const int a0 = std::max(0, y0 - reach), a1 = std::min(rows, y1 + reach);
    src.rowRange(a0, a1).convertTo(f, type, unit);
    cv::boxFilter(f, m, CV_32F, cv::Size(5, 5));
    // The offset is 0 for the first band and 2 for the later ones, which have two extra rows
    // above.
    return y0 - a0;
  };
  // Only the variances are kept whole (the noise is their mean); the means are made again.
  cv::Mat var(src.size(), type);
  cv::parallel_for_(
      cv::Range(0, Bands(rows)),
      [&](const cv::Range& range) {
        cv::Mat f, sq, m, m2, m2s, raw;
        for (int b = range.start; b < range.end; ++b) {
          const int y0 = b * kBand, y1 = std::min(rows, y0 + kBand);
          const int at = means(y0, y1, f, m);
          cv::multiply(f, f, sq);
          cv::boxFilter(sq, m2, CV_32F, cv::Size(5, 5));
          const cv::Mat mb = m.rowRange(at, at + y1 - y0), m2b = m2.rowRange(at, at + y1 - y0);
          cv::multiply(mb, mb, m2s);
          // Variance is the mean of the squares minus the square of the mean. Rounding can push it
          // slightly below zero in flat areas, hence the maximum with 0 that follows.
          cv::subtract(m2b, m2s, raw);
          // A header onto the shared matrix. Bands cover separate rows, so the threads need no
          // lock.
          cv::Mat v = var.rowRange(y0, y1);
          cv::max(raw, 0.0, v);
        }
      },
      Stripes(rows));
  // One noise value per channel. It needs the variances of the whole picture, which is why the
  // work is split into two parallel passes.
  const cv::Scalar noise = cv::mean(var);
  const int ch = src.channels();
  // Allocated before the threads start, as each band writes into its own rows of it.
  dst.create(src.size(), src.type());
  cv::parallel_for_(
      cv::Range(0, Bands(rows)),
      [&](const cv::Range& range) {
        cv::Mat f, m, out;
        for (int b = range.start; b < range.end; ++b) {
          const int y0 = b * kBand, y1 = std::min(rows, y0 + kBand);
          const int at = means(y0, y1, f, m);
          out.create(y1 - y0, src.cols, type);
          for (int y = y0; y < y1; ++y) {
            const float* x = f.ptr<float>(y - y0 + at);
            const float* mr = m.ptr<float>(y - y0 + at);
            const float* v = var.ptr<float>(y);
            float* o = out.ptr<float>(y - y0);
            for (int i = 0, n = src.cols * ch; i < n; ++i) {
              const float nu = float(noise[i % ch]);
              // With v = 0.004 and nu = 0.001 the gain is 0.75, so a sample of 0.6 with mean 0.5
              // becomes 0.575. At or below the noise the gain is 0 and the mean remains; a zero
              // denominator occurs only when both are 0.
              const float denom = std::max(v[i], nu);
              const float gain = denom > 0 ? std::max(v[i] - nu, 0.0f) / denom : 0.0f;
              o[i] = mr[i] + gain * (x[i] - mr[i]);
            }
          }
          // FromUnitFloat's clamping, in place.
          cv::min(out, 1.0, out);
          cv::max(out, 0.0, out);
          cv::Mat d = dst.rowRange(y0, y1);
          out.convertTo(d, src.type(), l.maxValue);
        }
      },
      Stripes(rows));
}

}  // namespace

}  // namespace tarsk

using namespace tarsk;

extern "C" {

int tarsk_nlm(BITMAPINFOHEADER* image, float h, float hColor, int templateWindow, int searchWindow) {
  // The negated comparisons also turn away NaN, which h <= 0 would let through.
  if (!(h > 0) || !(hColor > 0) || templateWindow < 1 || searchWindow < 1) return E_INVALIDARG;
  return FilterInPlace(image, kGrey8 | kColour8, [&](const cv::Mat& src, cv::Mat& dst, const Layout& l) {
    if (l.channels == 1) cv::fastNlMeansDenoising(src, dst, h, templateWindow, searchWindow);
    else cv::fastNlMeansDenoisingColored(src, dst, h, hColor, templateWindow, searchWindow);
    return 0;
  });
}

int tarsk_bm3d(BITMAPINFOHEADER* image, float sigma, int block, int search) {
  // block & (block - 1) is zero only for powers of two: 8 & 7 is 0, 12 & 11 is 8.
  if (!(sigma > 0) || block < 2 || block > 32 || (block & (block - 1)) != 0 || search < 1) return E_INVALIDARG;
  return FilterInPlace(image, kGrey8, [&](const cv::Mat& src, cv::Mat& dst, const Layout&) {
    Bm3dGrey(src, dst, sigma * 5.0f, block, search);
    return 0;
  });
}

int tarsk_bilateral(BITMAPINFOHEADER* image, int valueDomain, int spaceDomain) {
  if (valueDomain < 1 || spaceDomain < 1) return E_INVALIDARG;
  return FilterInPlace(image, kAll, [&](const cv::Mat& src, cv::Mat& dst, const Layout& l) {
    const double sigmaColour = valueDomain * 10.0, sigmaSpace = spaceDomain / 10.0;
    // OpenCV's bilateral filter takes 8-bit or float samples, so 16-bit ones go through unit
    // floats, with the colour sigma divided by 255 to match: 30 levels become about 0.118.
    if (src.depth() == CV_8U) {
      cv::bilateralFilter(src, dst, -1, sigmaColour, sigmaSpace);
    } else {
      cv::Mat out;
      cv::bilateralFilter(ToUnitFloat(src, l), out, -1, sigmaColour / 255.0, sigmaSpace);
      FromUnitFloat(out, l, dst);
    }
    return 0;
  });
}

int tarsk_awf(BITMAPINFOHEADER* image) {
  return FilterInPlace(image, kAll, [&](const cv::Mat& src, cv::Mat& dst, const Layout& l) {
    AdaptiveWiener(src, dst, l);
    return 0;
  });
}

int tarsk_clahe(BITMAPINFOHEADER* image, int strength) {
  if (strength < 1) return E_INVALIDARG;
  return FilterInPlace(image, kAll, [&](const cv::Mat& src, cv::Mat& dst, const Layout& l) {
    cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(strength / 10.0, cv::Size(8, 8));
    if (l.channels == 1) {
      clahe->apply(src, dst);
    } else if (src.depth() == CV_8U) {
      cv::Mat lab;
      // Eight-bit Lab stores lightness stretched over 0..255, so it can be equalised as it is.
      cv::cvtColor(src, lab, cv::COLOR_BGR2Lab);
      std::vector<cv::Mat> planes;
      cv::split(lab, planes);
      cv::Mat eq;
      clahe->apply(planes[0], eq);
      planes[0] = eq;
      cv::merge(planes, lab);
      cv::cvtColor(lab, dst, cv::COLOR_Lab2BGR);
    } else {
      Lab lab = ToLab(ToUnitFloat(src, l));
      cv::Mat l16, eq;
      // CLAHE takes no float samples; 16 bits keep far more lightness steps than 8 would.
      lab.planes[0].convertTo(l16, CV_16U, 65535.0);
      clahe->apply(l16, eq);
      eq.convertTo(lab.planes[0], CV_32F, 1.0 / 65535.0);
      FromUnitFloat(FromLab(lab), l, dst);
    }
    return 0;
  });
}

int tarsk_laplaciansharp(BITMAPINFOHEADER* image) {
  return FilterInPlace(image, kAll, [&](const cv::Mat& src, cv::Mat& dst, const Layout& l) {
    const cv::Mat f = ToUnitFloat(src, l);
    cv::Mat lap;
    // Aperture 1 selects the 4-neighbour kernel. A centre of 0.5 among neighbours of 0.4 has the
    // Laplacian -0.4, and subtracting it gives 0.9.
    cv::Laplacian(f, lap, CV_32F, 1);
    FromUnitFloat(f - lap, l, dst);
    return 0;
  });
}

int tarsk_unsharp_mask(BITMAPINFOHEADER* image, int radius, int threshold, int amount) {
  if (radius < 1 || threshold < 0 || amount < 0) return E_INVALIDARG;
  return FilterInPlace(image, kAll, [&](const cv::Mat& src, cv::Mat& dst, const Layout& l) {
    cv::Mat f = ToUnitFloat(src, l);
    cv::Mat blurred;
    cv::GaussianBlur(f, blurred, cv::Size(0, 0), radius);
    // Threshold 10 becomes about 0.039 and amount 3 a gain of 1.5: a sample of 0.6 over a blur of
    // 0.5 then becomes 0.75. Each channel is tested separately, and a difference equal to the
    // limit is sharpened.
    const float limit = float(threshold) / 255.0f, gain = float(amount) / 2.0f;
    ForEachSample(f, blurred, [&](float x, float b) {
      const float d = x - b;
      return std::fabs(d) < limit ? x : x + gain * d;
    });
    FromUnitFloat(f, l, dst);
    return 0;
  });
}

int tarsk_llc(BITMAPINFOHEADER* image, int level) {
  if (level < 1 || level > 100) return E_INVALIDARG;
  return FilterInPlace(image, kAll, [&](const cv::Mat& src, cv::Mat& dst, const Layout& l) {
    cv::Mat f = ToUnitFloat(src, l);
    cv::Mat mask = 1.0 - UnitGreyOf(f), exponent, power;
    // Level 50 on a 2000 x 1000 picture gives sigma 125.
    const double sigma = std::max(1.0, level / 100.0 * std::min(f.cols, f.rows) / 4.0);
    mask = WideBlur(mask, sigma);
    // Written as a natural exponential, since exp(2 ln 2 * t) is 4^t. A dark surround (mask 1)
    // gives exponent 0.5 and lifts 0.25 to 0.5; a bright one (mask 0) gives 2 and lowers 0.5 to
    // 0.25; mask 0.5 changes nothing.
    power = (0.5 - mask) * (2.0 * std::log(2.0));
    cv::exp(power, exponent);
    std::vector<cv::Mat> planes;
    cv::split(f, planes);
    for (cv::Mat& p : planes) ForEachSample(p, exponent, [](float x, float e) { return std::pow(x, e); });
    cv::merge(planes, f);
    FromUnitFloat(f, l, dst);
    return 0;
  });
}

int tarsk_amsr(BITMAPINFOHEADER* image) {
  return FilterInPlace(image, kAll, [&](const cv::Mat& src, cv::Mat& dst, const Layout& l) {
    const cv::Mat f = ToUnitFloat(src, l);
    // Keeps the logarithm finite on black pixels and the later division by intensity away from
    // zero.
    const float eps = 1.0f / 1024.0f;
    cv::Mat intensity;
    if (f.channels() == 1) {
      intensity = f + eps;
    } else {
      cv::transform(f, intensity, cv::Matx13f(1.0f / 3, 1.0f / 3, 1.0f / 3));
      intensity += eps;
    }
    cv::Mat logI;
    cv::log(intensity, logI);
    // On a picture whose shorter side is 50 pixels the limit is 25, so the two wider surrounds
    // both shrink to sigma 25.
    const double limit = std::max(1.0, std::min(f.cols, f.rows) / 2.0);
    std::vector<cv::Mat> parts;
    std::vector<double> weights;
    for (double s : {15.0, 80.0, 250.0}) {
      cv::Mat surround = WideBlur(intensity, std::min(s, limit)), logS;
      cv::log(surround, logS);
      // The logarithm of pixel over surround: positive where the pixel is brighter than its
      // surroundings.
      cv::Mat r = logI - logS;
      cv::Scalar mean, dev;
      cv::meanStdDev(r, mean, dev);
      parts.push_back(r);
      // The small addend keeps the total above zero on a flat picture, where all the deviations
      // vanish.
      weights.push_back(dev[0] + 1e-6);
    }
    double total = 0;
    for (double w : weights) total += w;
    cv::Mat retinex = cv::Mat::zeros(f.size(), CV_32F);
    for (size_t i = 0; i < parts.size(); ++i) retinex += parts[i] * (weights[i] / total);
    const float low = Quantile(retinex, 0.01), high = Quantile(retinex, 0.99);
    // Falls back to 1 when both quantiles coincide, to avoid dividing by zero.
    const float span = high > low ? high - low : 1.0f;
    cv::Mat scaled = (retinex - low) / span;
    cv::Mat upper = cv::min(scaled, 1.0);
    cv::Mat out = cv::max(upper, 0.0);
    if (f.channels() == 1) {
      FromUnitFloat(out, l, dst);
      return 0;
    }
    // One factor for all three channels keeps their proportions: 0.1, 0.2, 0.3 with intensity
    // about 0.2 and a new value of 0.6 become about 0.3, 0.6, 0.9. Products above 1 are clamped by
    // FromUnitFloat.
    cv::Mat ratio = out / intensity;
    std::vector<cv::Mat> planes;
    cv::split(f, planes);
    for (cv::Mat& p : planes) p = p.mul(ratio);
    cv::Mat merged;
    cv::merge(planes, merged);
    FromUnitFloat(merged, l, dst);
    return 0;
  });
}

int tarsk_deinterlace(BITMAPINFOHEADER* image) {
  return FilterInPlace(image, kAll, [&](const cv::Mat& src, cv::Mat& dst, const Layout&) {
    // The clone carries over the even rows, which are not changed, and gives the odd ones a
    // separate target.
    dst = src.clone();
    const int h = src.rows;
    // Stored rows are bottom-up: picture row y is stored row h - 1 - y.
    auto row = [&](int y) { return h - 1 - y; };
    for (int y = 1; y < h; y += 2) {
      // Reached only with an even height, where the bottom picture row has no neighbour below.
      if (y + 1 >= h) {
        src.row(row(y - 1)).copyTo(dst.row(row(y)));
      } else {
        cv::Mat sum;
        // Summed in 32 bits because 200 + 250 would saturate in a byte; halving afterwards gives
        // 225.
        cv::add(src.row(row(y - 1)), src.row(row(y + 1)), sum, cv::noArray(), CV_32S);
        sum.convertTo(dst.row(row(y)), src.type(), 0.5);
      }
    }
    return 0;
  });
}

int tarsk_edgepreservingsmooth(BITMAPINFOHEADER* image, int kind, int spatialSigma, int rangeSigma) {
  if ((kind != 1 && kind != 2) || spatialSigma < 0 || rangeSigma < 0) return E_INVALIDARG;
  return FilterInPlace(image, kColour8 | kDeep, [&](const cv::Mat& src, cv::Mat& dst, const Layout& l) {
    if (src.depth() == CV_8U) {
      cv::edgePreservingFilter(src, dst, kind, float(spatialSigma), float(rangeSigma) / 100.0f);
    } else {
      cv::Mat f = ToUnitFloat(src, l);
      // A zero sigma is accepted above; the transform then returns at once and the samples stay as
      // they were.
      DomainTransformFilter(f, kind, float(spatialSigma), float(rangeSigma) / 100.0f);
      FromUnitFloat(f, l, dst);
    }
    return 0;
  });
}

int tarsk_detailenhance(BITMAPINFOHEADER* image, int spatialSigma, int rangeSigma) {
  if (spatialSigma < 0 || rangeSigma < 0) return E_INVALIDARG;
  return FilterInPlace(image, kColour8 | kDeep, [&](const cv::Mat& src, cv::Mat& dst, const Layout& l) {
    if (src.depth() == CV_8U) {
      cv::detailEnhance(src, dst, float(spatialSigma), float(rangeSigma) / 100.0f);
      return 0;
    }
    Lab lab = ToLab(ToUnitFloat(src, l));
    // The transform works in place, so it needs a copy to leave the original lightness for the
    // difference.
    cv::Mat base = lab.planes[0].clone();
    DomainTransformFilter(base, 1, float(spatialSigma), float(rangeSigma) / 100.0f);
    // Lightness 0.55 over a base of 0.5 becomes 0.65.
    lab.planes[0] = base + (lab.planes[0] - base) * 3.0;
    FromUnitFloat(FromLab(lab), l, dst);
    return 0;
  });
}

BITMAPINFOHEADER* tarsk_decolor(const BITMAPINFOHEADER* image, int* code) {
  BITMAPINFOHEADER* result = nullptr;
  Layout l;
  int r = E_INVALIDARG;
  if (LayoutOf(image, kColour8, l)) {
    r = Guarded([&] {
      // The cast only satisfies View; the source pixels are read and not written.
      auto* h = const_cast<BITMAPINFOHEADER*>(image);
      cv::Mat view = View(h, l), src, grey, boost;
      if (l.alpha) cv::cvtColor(view, src, cv::COLOR_BGRA2BGR);
      else src = view;
      // decolor also produces a contrast-boosted colour picture, which is dropped here.
      cv::decolor(src, grey, boost);
      BITMAPINFOHEADER* out = florix::NewDib(image->biWidth, image->biHeight, 8);
      if (!out) return E_OUTOFMEMORY;
      Layout grey8;
      grey8.kind = kGrey8;
      grey.copyTo(View(out, grey8));
      // Set last, so the caller gets null whenever an earlier step fails.
      result = out;
      return 0;
    });
  }
  if (code) *code = r;
  return result;
}

}  // extern "C"
