// FITS files of a full camera frame (6000 x 4000): our reader and writers side by side with
// CFITSIO's own tools on the same data. imcopy reads and writes a file (uncompressed); fpack
// reads it and writes it Rice-compressed. Our counterpart of each does the same two steps, so
// the ratio shows what our row reversal and plane split cost.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/browse/FitsFile.h"
#include "bench/BenchRatio.h"

namespace {

constexpr int kW = 6000, kH = 4000;

struct Data {
  QTemporaryDir dir;
  std::vector<uint8_t> raw;
  PackedDib* colour = nullptr;
  QString rawPath, colourPath;
  Data() {
    raw.resize(40 + size_t(kW) * kH * 2);
    BITMAPINFOHEADER h{};
    h.biSize = 40, h.biWidth = kW, h.biHeight = kH, h.biPlanes = 1, h.biBitCount = 16;
    std::memcpy(&h.biCompression, "YYYY", 4);
    std::memcpy(raw.data(), &h, 40);
    // Sky-like data: a smooth background with noise in the low bits (Rice compresses it).
    uint32_t seed = 1;
    uint16_t* s = reinterpret_cast<uint16_t*>(raw.data() + 40);
    for (size_t i = 0; i < size_t(kW) * kH; ++i) {
      seed = seed * 1664525u + 1013904223u;
      s[i] = uint16_t(1000 + (i % kW) / 8 + (seed >> 26));
    }
    colour = PackedDib::Create(kW, kH, 48);
    uint16_t* c = reinterpret_cast<uint16_t*>(colour->Bits());
    for (size_t i = 0; i < size_t(kW) * kH * 3; ++i) c[i] = s[i / 3] + uint16_t(i % 3) * 100;
    rawPath = dir.filePath("raw.fits");
    colourPath = dir.filePath("colour.fits");
    WriteFitsRaw(reinterpret_cast<const BITMAPINFOHEADER*>(raw.data()), rawPath, false, nullptr, kFitsNone, false);
    WriteFitsImage(colour, colourPath, false, nullptr, kFitsNone, false, false);
  }
  ~Data() { PackedDib::Free(colour); }
};

Data& D() {
  static Data d;
  return d;
}

void Run(benchmark::State& state, const QByteArray& command) {
  for (auto _ : state)
    if (std::system(command.constData()) != 0) state.SkipWithError("tool failed or missing");
}

// Ours: read the uncompressed file and write it again (compressed when asked).
void OursCopy(benchmark::State& state, bool colour, int compression) {
  Data& d = D();
  const QString out = d.dir.filePath("ours.fits");
  for (auto _ : state) {
    PackedDib* image = ReadFitsImage(colour ? d.colourPath : d.rawPath);
    if (!image) {
      state.SkipWithError("read failed");
      return;
    }
    int rc;
    if (colour) {
      rc = WriteFitsImage(image, out, false, nullptr, compression, false, false);
    } else {
      // The raw writer takes the frame as the camera gives it.
      rc = WriteFitsRaw(reinterpret_cast<const BITMAPINFOHEADER*>(d.raw.data()), out, false, nullptr, compression,
                        false);
    }
    PackedDib::Free(image);
    if (rc != 0) state.SkipWithError("write failed");
  }
}

void Tool(benchmark::State& state, bool colour, bool rice) {
  Data& d = D();
  const QByteArray in = (colour ? d.colourPath : d.rawPath).toLocal8Bit();
  const QByteArray out = d.dir.filePath("tool.fits").toLocal8Bit();
  if (rice) Run(state, "rm -f " + out + " && fpack -r -O " + out + " " + in + " >/dev/null 2>&1");
  else Run(state, "rm -f " + out + " && imcopy " + in + " " + out + " >/dev/null 2>&1");
}

void BM_Raw16_Copy_Ours(benchmark::State& s) { OursCopy(s, false, kFitsNone); }
void BM_Raw16_Copy_Imcopy(benchmark::State& s) { Tool(s, false, false); }
void BM_Raw16_Rice_Ours(benchmark::State& s) { OursCopy(s, false, kFitsRice); }
void BM_Raw16_Rice_Fpack(benchmark::State& s) { Tool(s, false, true); }
void BM_Colour48_Copy_Ours(benchmark::State& s) { OursCopy(s, true, kFitsNone); }
void BM_Colour48_Copy_Imcopy(benchmark::State& s) { Tool(s, true, false); }
void BM_Colour48_Rice_Ours(benchmark::State& s) { OursCopy(s, true, kFitsRice); }
void BM_Colour48_Rice_Fpack(benchmark::State& s) { Tool(s, true, true); }

// One iteration per repetition, minimum of five: each run writes a new 48 or 144 MB file.
void Once(benchmark::internal::Benchmark* b) { bench::MinimumOf(b->Iterations(1), 5)->Unit(benchmark::kMillisecond); }

BENCHMARK(BM_Raw16_Copy_Ours)->Apply(Once);
BENCHMARK(BM_Raw16_Copy_Imcopy)->Apply(Once);
BENCHMARK(BM_Raw16_Rice_Ours)->Apply(Once);
BENCHMARK(BM_Raw16_Rice_Fpack)->Apply(Once);
BENCHMARK(BM_Colour48_Copy_Ours)->Apply(Once);
BENCHMARK(BM_Colour48_Copy_Imcopy)->Apply(Once);
BENCHMARK(BM_Colour48_Rice_Ours)->Apply(Once);
BENCHMARK(BM_Colour48_Rice_Fpack)->Apply(Once);

const int kRatios = [] {
  bench::Ratio("BM_Raw16_Copy_Ours", "BM_Raw16_Copy_Imcopy");
  bench::Ratio("BM_Raw16_Rice_Ours", "BM_Raw16_Rice_Fpack");
  bench::Ratio("BM_Colour48_Copy_Ours", "BM_Colour48_Copy_Imcopy");
  bench::Ratio("BM_Colour48_Rice_Ours", "BM_Colour48_Rice_Fpack");
  return 0;
}();

}  // namespace

NEMBRA_BENCH_MAIN()
