// The UVC reader's cost per 1920 x 1080 frame: dequeue, convert (YUYV) or decode (MJPEG) and
// publish through the engine, from a simulated camera that hands out frames as fast as they are
// taken. Beside it the conversion alone: libswscale's YUYV to BGR, libavcodec's MJPEG decode
// with the colour conversion after it. The reader should add little beyond its conversion.
#include "bench/BenchRatio.h"

#include "app/engine/Trelvo.h"
#include "tests/sim/v4l2/SimV4l2.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int kW = 1920, kH = 1080;

std::shared_ptr<trelvo::sim::SimV4l2Camera> Camera(uint32_t fourcc) {
  trelvo::sim::SimV4l2Camera::Config c;
  c.formats = {{fourcc, {{kW, kH, {{1, 30}}}}}};
  c.realTime = false;
  return std::make_shared<trelvo::sim::SimV4l2Camera>(c);
}

std::atomic<uint64_t> g_frames{0};
void Count(void*, void*, int, int, int) { ++g_frames; }

// Argument 0: YUYV, 1: MJPEG.
void BM_UvcReader(benchmark::State& state) {
  const auto cam = Camera(state.range(0) ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV);
  trelvo::sim::InstallV4l2({cam});
  TrelvoInit init{};
  init.uvcEnabled = 1;
  trelvo_init(&init);
  const std::u16string id(cam->Settings().bus.begin(), cam->Settings().bus.end());
  const TrelvoSourceRecord rec{id.c_str(), id.c_str(), 3, 0, nullptr};
  TrelvoSource* s = trelvo_device(nullptr, nullptr, 0, &rec);
  if (!s || trelvo_frame_pre(s, 1, &Count, nullptr) < 0 || trelvo_start(s, 4, 3, 0) < 0) {
    state.SkipWithError("the simulated camera did not open");
    trelvo_free(s);
    trelvo_fini();
    return;
  }
  // Frames come back to back: the time per iteration is the reader's time per frame.
  for (auto _ : state) {
    const uint64_t seen = g_frames.load();
    while (g_frames.load() == seen) std::this_thread::yield();
  }
  trelvo_free(s);
  trelvo_fini();
  trelvo::sim::UseKernelV4l2();
}
BENCHMARK(BM_UvcReader)->Arg(0)->Arg(1)->Apply(bench::Steady);

void BM_Swscale_Yuyv(benchmark::State& state) {
  const std::vector<uint8_t> yuyv = trelvo::sim::SimV4l2Camera::YuyvFrame(kW, kH);
  std::vector<uint8_t> bgr(size_t(kW) * kH * 3);
  SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_YUYV422, kW, kH, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
  const uint8_t* src[4] = {yuyv.data()};
  const int srcStride[4] = {2 * kW};
  uint8_t* dst[4] = {bgr.data()};
  const int dstStride[4] = {3 * kW};
  for (auto _ : state) {
    sws_scale(sws, src, srcStride, 0, kH, dst, dstStride);
    benchmark::DoNotOptimize(bgr.data());
  }
  sws_freeContext(sws);
}
BENCHMARK(BM_Swscale_Yuyv)->Apply(bench::Steady);

void BM_Avcodec_Mjpeg(benchmark::State& state) {
  std::vector<uint8_t> jpeg = trelvo::sim::SimV4l2Camera::JpegFrame(kW, kH);
  const size_t bytes = jpeg.size();
  jpeg.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* c = avcodec_alloc_context3(dec);
  c->thread_count = 1;
  avcodec_open2(c, dec, nullptr);
  AVFrame* picture = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::vector<uint8_t> bgr(size_t(kW) * kH * 3);
  SwsContext* sws = nullptr;
  for (auto _ : state) {
    packet->data = jpeg.data();
    packet->size = int(bytes);
    avcodec_send_packet(c, packet);
    avcodec_receive_frame(c, picture);
    sws = sws_getCachedContext(sws, kW, kH, AVPixelFormat(picture->format), kW, kH, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                               nullptr, nullptr, nullptr);
    uint8_t* dst[4] = {bgr.data()};
    const int dstStride[4] = {3 * kW};
    sws_scale(sws, picture->data, picture->linesize, 0, kH, dst, dstStride);
    av_frame_unref(picture);
    benchmark::DoNotOptimize(bgr.data());
  }
  sws_freeContext(sws);
  av_packet_free(&packet);
  av_frame_free(&picture);
  avcodec_free_context(&c);
}
BENCHMARK(BM_Avcodec_Mjpeg)->Apply(bench::Steady);

const int kRatios = (bench::Ratio("BM_UvcReader/0", "BM_Swscale_Yuyv"), bench::Ratio("BM_UvcReader/1", "BM_Avcodec_Mjpeg"));

}  // namespace
NEMBRA_BENCH_MAIN()
