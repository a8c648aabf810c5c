// Time-lapse saving in every-frame mode: 12 MP frames arrive as fast as a camera thread can hand
// them over, each is copied and queued for the save threads while the memory rule allows it
// (else the frame is skipped), and the queue is worked by one, two or three save threads into
// TIFF or PNG files. Beside it the bare libtiff and libpng encode of the same frames, one after
// another on one thread, into files in the same folder. Both sides write the same number of
// frames, so the ratio (peer time / our time) is our saved frames per second over the bare
// encode rate. Counters: frames saved and skipped per second, and the largest queue depth the
// memory rule let through.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "app/view/CaptureQueues.h"
#include "bench/BenchRatio.h"

namespace {

constexpr int kW = 4000, kH = 3000;  // 12 MP
constexpr int kFrames = 6;           // frames per run, on both sides

struct Data {
  QTemporaryDir dir;
  PackedDib* frame = nullptr;
  std::vector<uint8_t> rgbRows;  // the frame top-down in RGB order, for libtiff
  Data() {
    frame = PackedDib::Create(kW, kH, 24);
    // A camera-like picture: smooth shading with sensor noise in the low bits.
    uint32_t seed = 7;
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = frame->Row(y);
      for (int x = 0; x < kW; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 29);
        row[3 * x] = uint8_t((x / 20 + noise) & 0xFF);
        row[3 * x + 1] = uint8_t((y / 15 + noise) & 0xFF);
        row[3 * x + 2] = uint8_t(((x + y) / 30 + noise) & 0xFF);
      }
    }
    rgbRows.resize(size_t(kW) * 3 * kH);
    for (int y = 0; y < kH; ++y) {
      const uint8_t* src = frame->Row(kH - 1 - y);
      uint8_t* dst = rgbRows.data() + size_t(y) * kW * 3;
      for (int x = 0; x < kW; ++x) dst[3 * x] = src[3 * x + 2], dst[3 * x + 1] = src[3 * x + 1], dst[3 * x + 2] = src[3 * x];
    }
  }
  ~Data() { PackedDib::Free(frame); }
  QString Path(const char* side, int i, const char* ext) const {
    return dir.filePath(QString("%1-%2.%3").arg(side).arg(i).arg(ext));
  }
};

Data& D() {
  static Data d;
  return d;
}

// Ours: the every-frame path of the time lapse with `threads` save threads.
void Ours(benchmark::State& state, const char* ext) {
  const unsigned threads = unsigned(state.range(0));
  // The save threads follow the processor count: 1 up to 8, 2 up to 12, 3 above.
  StopCaptureWorkers();
  CaptureProcessorCount() = [threads] { return threads == 1 ? 4u : threads == 2 ? 10u : 16u; };
  StartCaptureWorkers();
  int64_t saved = 0, skipped = 0;
  int deepest = 0;
  for (auto _ : state) {
    // A time lapse writes new files: the last run's go first.
    state.PauseTiming();
    for (int i = 0; i < kFrames; ++i) QFile::remove(D().Path("ours", i, ext));
    state.ResumeTiming();
    for (int i = 0; i < kFrames;) {
      if (!HasMemoryForCapture(true)) {
        ++skipped;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the next camera frame
        continue;
      }
      SaveJob job;
      job.dib = PackedDib::Copy(D().frame);
      job.path = D().Path("ours", i, ext);
      QueueSaveJob(std::move(job));
      deepest = std::max(deepest, PendingSaveJobs());
      ++i;
      ++saved;
    }
    while (PendingSaveJobs() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  state.counters["saved_fps"] = benchmark::Counter(double(saved), benchmark::Counter::kIsRate);
  state.counters["skipped"] = double(skipped);
  state.counters["max_queue"] = double(deepest);
}

void Tiff(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < kFrames; ++i) {
      TIFF* tif = TIFFOpen(D().Path("tiff", i, "tif").toUtf8().constData(), "w");
      if (!tif) return state.SkipWithError("libtiff cannot open");
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(kW));
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kH));
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
      for (int y = 0; y < kH; ++y)
        TIFFWriteScanline(tif, D().rgbRows.data() + size_t(y) * kW * 3, uint32_t(y), 0);
      TIFFClose(tif);
    }
  state.counters["encode_fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The frame's own rows, bottom-up as a camera hands them over.
void WritePngRows(png_structp png) {
  for (int y = kH - 1; y >= 0; --y) png_write_row(png, D().frame->Row(y));
}

// One frame into a PNG file; nothing local changes after the jump point.
bool WritePngFile(const QByteArray& path) {
  FILE* const f = std::fopen(path.constData(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  WritePngRows(png);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

void Png(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < kFrames; ++i)
      if (!WritePngFile(D().Path("png", i, "png").toUtf8())) return state.SkipWithError("libpng failed");
  state.counters["encode_fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TimeLapse_Tiff_Ours(benchmark::State& s) { Ours(s, "tif"); }
void BM_TimeLapse_Png_Ours(benchmark::State& s) { Ours(s, "png"); }
void BM_Encode_Tiff_Libtiff(benchmark::State& s) { Tiff(s); }
void BM_Encode_Png_Libpng(benchmark::State& s) { Png(s); }

void Setup(benchmark::internal::Benchmark* b) {
  bench::MinimumOf(b->Iterations(1), 3)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Encode_Tiff_Libtiff)->Apply(Setup);
BENCHMARK(BM_TimeLapse_Tiff_Ours)->DenseRange(1, 3)->Apply(Setup);
BENCHMARK(BM_Encode_Png_Libpng)->Apply(Setup);
BENCHMARK(BM_TimeLapse_Png_Ours)->DenseRange(1, 3)->Apply(Setup);

const int kRatios = [] {
  for (const char* t : {"1", "2", "3"}) {
    bench::Ratio(std::string("BM_TimeLapse_Tiff_Ours/") + t, "BM_Encode_Tiff_Libtiff");
    bench::Ratio(std::string("BM_TimeLapse_Png_Ours/") + t, "BM_Encode_Png_Libpng");
  }
  return 0;
}();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bench::RunWithRatios(argc, argv);
  StopCaptureWorkers();
  return 0;
}
