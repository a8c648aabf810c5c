// The SER reader: a 4096 x 4096 16-bit Bayer frame read, byte-swapped, turned bottom-up and
// demosaiced, against a plain read of the same bytes and OpenCV's demosaic of the mosaic; and
// deleting a frame near the start of a large file against a sequential copy of the file (cp).
#include "app/browse/SerReader.h"
#include "app/shell/LibraryBinding.h"
#include "bench/BenchCommon.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

extern "C" void Nembra_deBayerV2(unsigned fourCC, int width, int height, const void* input, void* output,
                                 unsigned char bits, unsigned char outputBits);

namespace {

namespace fs = std::filesystem;
constexpr int kSide = 4096;

fs::path Folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("ser-bench-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A SER file of 16-bit RGGB frames stored high byte first, frames of the given side.
fs::path WriteSer(const char* name, int side, int frames) {
  const fs::path p = Folder() / name;
  std::vector<uint8_t> h(178, 0);
  std::memcpy(h.data(), "LUCAM-RECORDER", 14);
  const int32_t fields[] = {0, 8, 1, side, side, 16, frames};
  std::memcpy(h.data() + 14, fields, sizeof fields);
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(h.data()), 178);
  std::vector<uint8_t> frame(size_t(side) * side * 2);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 2654435761u >> 13);
  for (int f = 0; f < frames; ++f) out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
  return p;
}

const fs::path& FrameFile() {
  static const fs::path p = WriteSer("frames.ser", kSide, 2);
  return p;
}

// Playback: the view hands each shown frame back to the reader, as OpenCV's output is reused.
void ReadFrame(benchmark::State& state) {
  SetSerDemosaic(reinterpret_cast<KestrixApi::DeBayer>(&Nembra_deBayerV2));
  SerReader r;
  if (r.Open(FrameFile()) != 0) return state.SkipWithError("open");
  for (auto _ : state) {
    PackedDib* d = r.ReadFrame(SerReader::kFirst);
    if (!d) return state.SkipWithError("read");
    r.Recycle(d);
  }
}

// A thumbnail or the first frame of a view: a new image every time.
void ReadFrameFresh(benchmark::State& state) {
  SetSerDemosaic(reinterpret_cast<KestrixApi::DeBayer>(&Nembra_deBayerV2));
  SerReader r;
  if (r.Open(FrameFile()) != 0) return state.SkipWithError("open");
  for (auto _ : state) {
    PackedDib* d = r.ReadFrame(SerReader::kFirst);
    if (!d) return state.SkipWithError("read");
    PackedDib::Free(d);
  }
}

void PlainRead(benchmark::State& state) {
  const int fd = open(FrameFile().c_str(), O_RDONLY);
  std::vector<uint8_t> buffer(size_t(kSide) * kSide * 2);
  for (auto _ : state) {
    if (pread(fd, buffer.data(), buffer.size(), 178) != ssize_t(buffer.size())) return state.SkipWithError("read");
    benchmark::DoNotOptimize(buffer.data());
  }
  close(fd);
}

void CvDemosaic(benchmark::State& state) {
  cv::Mat mosaic(kSide, kSide, CV_16UC1);
  cv::randu(mosaic, 0, 65535);
  cv::Mat bgr;
  for (auto _ : state) cv::cvtColor(mosaic, bgr, cv::COLOR_BayerRG2BGR);
}

// Frames of 2048 x 2048 x 2 bytes (8 MiB); NEMBRA_BENCH_SER_MB sets the file size (2 GB).
int64_t DeleteFileMb() {
  const char* v = std::getenv("NEMBRA_BENCH_SER_MB");
  return v ? std::max<int64_t>(64, std::atoll(v)) : 2048;
}

void DeleteNearStart(benchmark::State& state) {
  const int frames = int(DeleteFileMb() / 8);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path p = WriteSer("delete.ser", 2048, frames);
    SerReader r;
    r.Open(p);
    PackedDib::Free(r.ReadFrame(~1));
    state.ResumeTiming();
    if (!r.DeleteCurrentFrame()) return state.SkipWithError("delete");
  }
}

void CopyFile(benchmark::State& state) {
  const fs::path p = WriteSer("copy.ser", 2048, int(DeleteFileMb() / 8));
  const std::string command = "cp " + p.string() + " " + (Folder() / "copy2.ser").string();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("cp");
}

void Once(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(3)->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  })->DisplayAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(ReadFrame)->Apply(bench::Steady);
BENCHMARK(ReadFrameFresh)->Apply(bench::Steady);
BENCHMARK(PlainRead)->Apply(bench::Steady);
BENCHMARK(CvDemosaic)->Apply(bench::Steady);
BENCHMARK(DeleteNearStart)->Apply(Once);
BENCHMARK(CopyFile)->Apply(Once);
static const int kRatios = (bench::Ratio("ReadFrame", "PlainRead"), bench::Ratio("ReadFrame", "CvDemosaic"),
                            bench::Ratio("ReadFrameFresh", "CvDemosaic"),
                            bench::Ratio("DeleteNearStart", "CopyFile"));

int main(int argc, char** argv) {
  bench::RunWithRatios(argc, argv);
  std::error_code ec;
  fs::remove_all(Folder(), ec);
  return 0;
}
