// Thumbnail making for camera-sized files: decoding alone against decoding plus both fits, the
// area resampler against OpenCV's area resize, and a cache hit against making anew.
#include "bench/BenchRatio.h"

#include <QFile>
#include <QString>

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/browse/ThumbnailCacheFormat.h"
#include "app/browse/ThumbnailMaking.h"
#include "app/core/PackedDib.h"
#include "platform/florix/Florix.h"

namespace {

namespace fs = std::filesystem;

// The 12 MP test files, written once per run.
struct ThumbBenchFiles {
  fs::path dir, jpeg, tiff, cache;
  std::vector<uint8_t> rows;  // 4000 x 3000 24-bit rows for the resamplers
  // The order matters: the thumbnail is made from the JPEG, so that file has to be written first,
  // and the cache file is encoded from that thumbnail.
  ThumbBenchFiles() {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/thumbbench.XXXXXX";
    dir = mkdtemp(tmpl);
    jpeg = dir / "camera.jpg";
    tiff = dir / "camera16.tif";
    cache = dir / "camera.cache";
    Write(jpeg, 24);
    Write(tiff, 48);
    PackedDib* d = Make(24);
    // Copied out so that the picture can be freed at once; the resamplers then work on plain
    // memory with no decoding in their times.
    rows.assign(d->Bits(), d->Bits() + d->PixelBytes());
    PackedDib::Free(d);
    auto r = browse::MakeBrowseThumbnail(QString::fromStdString(jpeg.string()), false, 96, 32);
    const std::string bytes = browse::EncodeThumbnailCache(jpeg.u16string(), *r.large, *r.small, r.kind, 4000, 3000, 24);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before CacheHit reads it.
    std::ofstream(cache, std::ios::binary) << bytes;
  }
  ~ThumbBenchFiles() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Makes a 4000 x 3000 test picture with 8-bit samples, or 16-bit ones when bits is 48. The
  // caller owns it and releases it with PackedDib::Free.
  static PackedDib* Make(unsigned bits) {
    PackedDib* d = PackedDib::Create(4000, 3000, bits);
    const int samples = 3, bytes = bits == 48 ? 2 : 1;
    for (int y = 0; y < 3000; ++y) {
      uint8_t* row = d->Row(y);
      for (int x = 0; x < 4000 * samples; ++x) {
        // A slope along x and y, an offset of 40 per channel and a repeatable ripple of 0 to 22.
        // For x = 4, y = 2 this is 3 + 10 + 40 + 2 = 55, stored as 55 in 8 bits or 55 * 37 = 2035
        // in 16. Larger values wrap in the cast, so the slope becomes a sawtooth.
        const unsigned v = unsigned((x / 3) * 3 + y * 5 + (x % 3) * 40 + ((x * 7919 + y * 104729) % 23));
        if (bytes == 2) reinterpret_cast<uint16_t*>(row)[x] = uint16_t(v * 37);
        else row[x] = uint8_t(v);
      }
    }
    return d;
  }
  static void Write(const fs::path& p, unsigned bits) {
    PackedDib* d = Make(bits);
    FlorixOptions o{};
    Florix_Save(p.u16string().c_str(), d, &o);
    PackedDib::Free(d);
  }
};

// The files are made at the first call, shared by the benchmarks and removed when the program
// exits.
ThumbBenchFiles& Files() {
  static ThumbBenchFiles f;
  return f;
}

void DecodeOnly(benchmark::State& state) {
  // Argument 0 picks the JPEG and 1 the 16-bit TIFF; DecodeAndFit uses the same numbering, so
  // equal arguments compare the same file.
  const fs::path& p = state.range(0) ? Files().tiff : Files().jpeg;
  for (auto _ : state) {
    FlorixOptions o{};
    o.quick = 1;
    BITMAPINFOHEADER* img = Florix_Open(p.u16string().c_str(), &o);
    benchmark::DoNotOptimize(img);
    Florix_Free(img);
  }
}
// Starts from the file as DecodeOnly does, so the extra time over that benchmark is the cost of
// making the 96 and 32 pixel thumbnails.
void DecodeAndFit(benchmark::State& state) {
  const QString p = QString::fromStdString((state.range(0) ? Files().tiff : Files().jpeg).string());
  for (auto _ : state) {
    auto r = browse::MakeBrowseThumbnail(p, false, 96, 32);
    benchmark::DoNotOptimize(r.large);
  }
}
void OurArea(benchmark::State& state) {
  // Keeps the 4:3 shape of the source: 96 gives 96 x 72 and 32 gives 32 x 24.
  const int W = int(state.range(0)), H = W * 3 / 4;
  std::vector<uint8_t> out(browse::ThumbStride(W) * size_t(H));
  for (auto _ : state) {
    browse::ResizeDibBilinear(out.data(), W, H, Files().rows.data(), 4000, 3000);
    benchmark::DoNotOptimize(out.data());
  }
}
void OpenCvArea(benchmark::State& state) {
  const int W = int(state.range(0)), H = W * 3 / 4;
  // Wraps the shared rows without copying them, so the row step passed here has to match their
  // real layout. The output is declared outside the loop, so its buffer is reused after the first
  // resize.
  cv::Mat in(3000, 4000, CV_8UC3, Files().rows.data(), browse::ThumbStride(4000)), out;
  for (auto _ : state) {
    cv::resize(in, out, cv::Size(W, H), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(out.data);
  }
}
// Opening and reading the file are timed along with the parsing, as a real hit needs all three.
// The sizes 96 and 32 are those the cache file was made with.
void CacheHit(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(Files().cache, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    browse::CacheContents c;
    benchmark::DoNotOptimize(browse::ParseThumbnailCache(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nullptr, 96, 32, &c));
  }
}
void MakeAnew(benchmark::State& state) {
  const QString p = QString::fromStdString(Files().jpeg.string());
  // Only the large thumbnail is handed to DoNotOptimize, but the whole result, the small one
  // included, is made in each iteration.
  for (auto _ : state) benchmark::DoNotOptimize(browse::MakeBrowseThumbnail(p, false, 96, 32).large);
}

// Each Arg becomes part of the reported name, as in "DecodeOnly/0". The Ratio names below must
// match that form, because a pair whose name is not found is left out of the printout.
BENCHMARK(DecodeOnly)->Arg(0)->Arg(1)->Apply(bench::Steady);
BENCHMARK(DecodeAndFit)->Arg(0)->Arg(1)->Apply(bench::Steady);
BENCHMARK(OurArea)->Arg(96)->Arg(32)->Apply(bench::Steady);
BENCHMARK(OpenCvArea)->Arg(96)->Arg(32)->Apply(bench::Steady);
BENCHMARK(CacheHit)->Apply(bench::Steady);
BENCHMARK(MakeAnew)->Apply(bench::Steady);
// Decoding alone against decoding and both fits (goal: at least 0.67, the fits adding at most half).
const int kThumbRatios = bench::Ratio("DecodeAndFit/0", "DecodeOnly/0") + bench::Ratio("DecodeAndFit/1", "DecodeOnly/1") +
                         // goal: at least 0.5 (within 2x of OpenCV)
                         bench::Ratio("OurArea/96", "OpenCvArea/96") + bench::Ratio("OurArea/32", "OpenCvArea/32") +
                         bench::Ratio("CacheHit", "MakeAnew");

}  // namespace

NEMBRA_BENCH_MAIN()
