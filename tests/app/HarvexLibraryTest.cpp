// The second camera library through the application's binding: the fake library of tests/sim
// (complete, and without get_Codec) and the stand-in beside the program, whose video-file
// entries decode a video made here.
#include "TestPaths.h"
#include "app/camera/HarvexEntries.h"
#include "app/shell/LibraryBinding.h"
#include "tests/TempDir.h"
#include "tests/app/BinDir.h"
#include "tests/app/camera/PaneHarness.h"
#include "tests/sim/trelvo/TestVideo.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::filesystem::path kFakes = FAKE_HARVEX_DIR;

// What a library thread hands over, kept for the test thread.
template <class T>
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> items;
  void Push(T t) {
    std::lock_guard lock(mu);
    items.push_back(std::move(t));
    cv.notify_all();
  }
  // The next item; false when none comes (the library never answered).
  bool Pop(T& out) {
    std::unique_lock lock(mu);
    // The predicate covers an item pushed before the wait began as well as a spurious wake-up.
    // Five seconds without an item gives false, so a silent library fails the test instead of
    // hanging it.
    if (!cv.wait_for(lock, std::chrono::seconds(5), [this] { return !items.empty(); })) return false;
    out = std::move(items.front());
    items.pop_front();
    return true;
  }
};

// A failed bind is only recorded and the test goes on, so callers check a handle or an entry
// themselves. The binding belongs to the caller and is declared ahead of the entries, so it
// outlives their use.
HarvexEntries Bound(const std::filesystem::path& dir, const char* file, LibraryBinding& b) {
  QString error;
  EXPECT_TRUE(b.BindSecond(dir, file, &error)) << error.toStdString();
  return b.Harvex();
}

// Fake library test controls (not entries: found without the prefix).
struct FakeControls {
  using Script = void (*)(const HarvexDeviceRecord*, const int32_t*, int);
  using Change = void (*)(int32_t, int32_t);
  Script script = nullptr;
  Change change = nullptr;
  // Looks the controls up in the library file itself, as they are not part of the entry table. A
  // name that is not found leaves its pointer null.
  explicit FakeControls(const char* file) {
    void* h = LoadLibraryAt(kFakes / file);
    script = reinterpret_cast<Script>(dlsym(h, "FakeHarvexScript"));
    change = reinterpret_cast<Change>(dlsym(h, "FakeHarvexChange"));
  }
};

// A record with bandwidth 1..10 (default 5), codec (default 1) and a fixed light source.
HarvexDeviceRecord ScriptedRecord() {
  HarvexDeviceRecord r{};
  // Twelve bytes are the eleven characters and the terminating zero; the rest of the head stays
  // zero from the initialiser above.
  std::memcpy(r.head, "fake camera", 12);
  r.params[kHarvexParaBandwidth] = {0, 1, 10, 5};
  r.params[kHarvexParaCodec] = {0, 0, 1, 1};
  // The four values are read-only flag, minimum, maximum and default, so this is a fixed parameter
  // with range 0 to 3 and default 2.
  r.params[kHarvexParaLightSource] = {1, 0, 3, 2};
  r.params[kHarvexParaSampling] = {0, 0, 1, 0};
  return r;
}

}  // namespace

TEST(HarvexBinding, EveryEntryIsFoundUnderTheLibrarysPrefix) {
  struct Case {
    std::filesystem::path dir;
    const char* file;
    const char* prefix;
    std::set<std::string> missing;
  };
  const Case cases[] = {{kFakes, "libfake_harvex.so", "Fakvex", {}},
                        {kFakes, "libfake_harvex_nocodec.so", "Fakvex", {"get_Codec"}},
                        {kBin, "libharvex.so", "Harvex", {}}};
  for (const Case& c : cases) {
    LibraryBinding b;
    const HarvexEntries e = Bound(c.dir, c.file, b);
    EXPECT_EQ(b.HarvexPrefix(), c.prefix);
    ASSERT_NE(e.prefix, nullptr);
    EXPECT_STREQ(e.prefix(), c.prefix);
    void* lib = LoadLibraryAt(c.dir / c.file);
    int n = 0;
    // Each pointer must equal what dlsym finds for prefix, underscore and name, such as
    // Fakvex_get_Codec. In the library without that entry both sides are null, so the comparison
    // alone would pass; the check against the missing set makes sure that no other entry is null.
    HarvexEntries::ForEach(e, [&](const char* name, auto entry) {
      ++n;
      void* want = dlsym(lib, (std::string(c.prefix) + "_" + name).c_str());
      EXPECT_EQ(reinterpret_cast<void*>(entry), want) << c.file << " " << name;
      EXPECT_EQ(entry == nullptr, c.missing.count(name) == 1) << c.file << " " << name;
      EXPECT_EQ(e.Entry(name), want) << name;
    });
    // Guards against a ForEach that skips entries, which the checks inside the loop could not
    // notice.
    EXPECT_EQ(n, HarvexEntries::kCount);
    EXPECT_EQ(e.Entry("Unknown"), nullptr);
  }
}

TEST(HarvexBinding, AFeatureWhoseEntryIsMissingIsNotOffered) {
  using namespace panetest;
  HarvexDeviceRecord record = ScriptedRecord();
  // Made writable, so that a light source that is not offered can only be due to the missing
  // parameter entries.
  record.params[kHarvexParaLightSource].readOnly = 0;
  const int32_t codecs[] = {0x47504A4D, 0x32595559};
  struct Case {
    const char* file;
    bool dropParameterEntries;
    int bandwidth, codec, light;
  };
  // Losing get_Codec takes away the codec alone. Losing getPara and putPara takes away bandwidth
  // and light source but leaves the codec.
  const Case cases[] = {{"libfake_harvex.so", false, 1, 1, 1},
                        {"libfake_harvex_nocodec.so", false, 1, 0, 1},
                        {"libfake_harvex.so", true, 0, 1, 0}};
  for (const Case& c : cases) {
    FakeControls controls(c.file);
    ASSERT_NE(controls.script, nullptr) << c.file;
    controls.script(&record, codecs, 2);
    LibraryBinding b;
    PaneFixture f;
    f.env.harvex = Bound(kFakes, c.file, b);
    // Only the fixture's copy of the table is changed; the binding and the loaded library keep
    // both entries.
    if (c.dropParameterEntries) f.env.harvex.getPara = nullptr, f.env.harvex.putPara = nullptr;
    CCameraPane& p = f.Make();
    void* camera = f.env.harvex.open("fake-0");
    ASSERT_NE(camera, nullptr);
    p.OnCameraChanged(FakeHandle(), camera, kBackendHarvex, 0, nullptr);
    EXPECT_EQ(p.Capability(CapSupportBps), c.bandwidth) << c.file;
    EXPECT_EQ(p.Capability(CapSupportCodec), c.codec) << c.file;
    EXPECT_EQ(p.Capability(CapSupportLightSource), c.light) << c.file;
    // The pane's section groups: codec 30, bandwidth 20, light source 31.
    const std::vector<int> groups = f.Numbers();
    // Counts instead of searching, so a section that appears twice fails as well as one that is
    // absent.
    auto shown = [&](int group) { return int(std::count(groups.begin(), groups.end(), group)); };
    EXPECT_EQ(shown(30), c.codec) << c.file;
    EXPECT_EQ(shown(20), c.bandwidth) << c.file;
    EXPECT_EQ(shown(31), c.light) << c.file;
    // The record came through the library's get_Device.
    EXPECT_EQ(std::memcmp(p.State().harvexDevice.head, record.head, sizeof record.head), 0);
    // Takes the camera away from the pane while the binding and the fixture are still alive.
    p.OnCameraChanged(nullptr, nullptr, 0, 0, nullptr);
  }
}

TEST(HarvexFakeLibrary, RecordParametersReportsAndStills) {
  LibraryBinding b;
  const HarvexEntries e = Bound(kFakes, "libfake_harvex.so", b);
  FakeControls controls("libfake_harvex.so");
  const HarvexDeviceRecord record = ScriptedRecord();
  const int32_t codecs[] = {0x47504A4D, 0x32595559, 0};
  controls.script(&record, codecs, 3);
  void* cam = e.open("fake-0");
  ASSERT_NE(cam, nullptr);

  // The record crosses the C boundary by value; its fields sit at the bytes the callers read.
  const HarvexDeviceRecord d = e.getDevice(cam);
  ASSERT_EQ(std::memcmp(&d, &record, sizeof d), 0);
  // Reads by byte offset through memcpy, so the check depends on the layout and not on the field
  // names.
  auto word = [&](size_t offset) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&d) + offset, 4);
    return v;
  };
  // A parameter takes four 32-bit words, 16 bytes. Bandwidth starts at 888, so its default is at
  // 900. The codec's default is at 888 + 9 * 16 + 12 = 1044, and the light source starts at 888 +
  // 25 * 16 = 1288.
  EXPECT_EQ(word(888), 0);
  EXPECT_EQ(word(892), 1);
  EXPECT_EQ(word(896), 10);
  EXPECT_EQ(word(900), 5);
  EXPECT_EQ(word(1044), 1);
  EXPECT_EQ(word(1288), 1);
  EXPECT_EQ(word(1300), 2);

  // Parameter store: defaults, writes in range, refusals that leave the value alone.
  int32_t v = -123;
  EXPECT_EQ(e.getPara(cam, kHarvexParaBandwidth, &v), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(e.putPara(cam, kHarvexParaBandwidth, 7), 0);
  // One above the maximum of 10. The read that follows must still give 7, the last value accepted.
  EXPECT_LT(e.putPara(cam, kHarvexParaBandwidth, 11), 0);
  EXPECT_EQ(e.getPara(cam, kHarvexParaBandwidth, &v), 0);
  EXPECT_EQ(v, 7);
  v = -123;
  EXPECT_LT(e.getPara(cam, kHarvexParaLightSource, &v), 0);
  EXPECT_EQ(v, -123) << "a failed read keeps the value";
  EXPECT_LT(e.putPara(cam, kHarvexParaLightSource, 1), 0);
  EXPECT_LT(e.getPara(cam, 64, &v), 0);
  EXPECT_LT(e.getPara(nullptr, kHarvexParaBandwidth, &v), 0);

  int32_t codes[64] = {};
  // Takes the record, not the camera handle, and returns how many codes it wrote, here the three
  // that were scripted.
  EXPECT_EQ(e.getCodec(&d, codes), 3);
  EXPECT_EQ(codes[1], 0x32595559);
  int32_t w = 0, h = 0;
  EXPECT_EQ(e.getSizeById(&d, 1, &w, &h), 0);
  EXPECT_EQ(w, 96);
  EXPECT_LT(e.getSizeById(&d, 2, &w, &h), 0);

  // A change the camera makes itself is reported from the library's own thread.
  struct Report {
    int32_t parameter = 0, value = 0;
    std::thread::id thread;
  };
  Inbox<Report> reports;
  // A lambda without captures converts to the plain function pointer the C entry takes, so the
  // inbox travels through the context pointer.
  auto onEvent = [](int32_t parameter, int32_t value, void* ctx) {
    static_cast<Inbox<Report>*>(ctx)->Push({parameter, value, std::this_thread::get_id()});
  };
  ASSERT_EQ(e.startPushMode(cam, nullptr, onEvent, &reports), 0);
  controls.change(kHarvexParaTemperature, 6500);
  controls.change(kHarvexParaBlueGain, 90);
  // Also fixes the order: reports must come out in the order the changes were made.
  for (const auto& [parameter, value] : {std::pair{kHarvexParaTemperature, 6500}, std::pair{kHarvexParaBlueGain, 90}}) {
    Report r;
    ASSERT_TRUE(reports.Pop(r));
    EXPECT_EQ(r.parameter, parameter);
    EXPECT_EQ(r.value, value);
    EXPECT_NE(r.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(e.getPara(cam, kHarvexParaTemperature, &v), 0);
  EXPECT_EQ(v, 6500);

  // A still at the capture size, on another thread.
  struct Still {
    std::vector<uint8_t> bytes;
    BITMAPINFOHEADER header{};
    std::thread::id thread;
  };
  Inbox<Still> stills;
  auto onStill = [](const void* bytes, uint32_t size, const void* header, intptr_t ctx) {
    Still s;
    // The bytes are copied during the call, so the check does not depend on how long the library
    // keeps its buffer.
    s.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    std::memcpy(&s.header, header, sizeof s.header);
    s.thread = std::this_thread::get_id();
    reinterpret_cast<Inbox<Still>*>(ctx)->Push(std::move(s));
  };
  ASSERT_EQ(e.capture(cam, 1, onStill, reinterpret_cast<intptr_t>(&stills)), 0);
  Still s;
  ASSERT_TRUE(stills.Pop(s));
  EXPECT_EQ(int64_t(s.header.biWidth), 96);
  EXPECT_EQ(int64_t(s.header.biHeight), 72);
  EXPECT_EQ(int64_t(s.header.biBitCount), 24);
  ASSERT_EQ(s.bytes.size(), size_t(288) * 72);
  // A row is 96 * 3 = 288 bytes, so the index 576 + 15 + 1 = 592 is the second byte of pixel 5 in
  // row 2, where 12 is expected.
  EXPECT_EQ(s.bytes[288 * 2 + 3 * 5 + 1], uint8_t(5 + 6 + 1));
  EXPECT_NE(s.thread, std::this_thread::get_id());
  // Stops the camera while both inboxes still exist, since the library was given their addresses.
  EXPECT_EQ(e.stop(cam), 0);
}

namespace {

struct Delivered {
  bool end = false;
  BITMAPINFOHEADER header{};
  std::vector<uint8_t> bits;
  std::thread::id thread;
};

// The context for OnVideoFrame. With stopInCallback set, the callback stops the video in handle
// itself. stopResult starts at 1, so a later 0 shows that the stop really ran and succeeded.
struct VideoSink {
  Inbox<Delivered> inbox;
  HarvexEntries::Call stopInCallback = nullptr;
  void* handle = nullptr;
  HRESULT stopResult = 1;
};

// Runs on the library's thread. A call that lacks pixels or header counts as the end of the video;
// otherwise biSizeImage says how many bytes to copy.
void OnVideoFrame(const void* pixels, const BITMAPINFOHEADER* header, void* ctx) {
  auto* sink = static_cast<VideoSink*>(ctx);
  Delivered d;
  d.thread = std::this_thread::get_id();
  if (!pixels || !header) {
    d.end = true;
  } else {
    d.header = *header;
    d.bits.assign(static_cast<const uint8_t*>(pixels), static_cast<const uint8_t*>(pixels) + header->biSizeImage);
  }
  // Comes before Push, because the push is what wakes the test thread: once Pop returns,
  // stopResult is already written and can be read without a race.
  if (sink->stopInCallback) sink->stopResult = sink->stopInCallback(sink->handle);
  sink->inbox.Push(std::move(d));
}

}  // namespace

TEST(HarvexStandIn, VideoEntriesDeliverEveryFrameWithPositions) {
  testutil::TempDir dir;
  const std::string path = (dir.path / "clip.mkv").string();
  constexpr int kW = 20, kH = 12, kFrames = 6;
  ASSERT_TRUE(testvideo::MakeVideo(path, kW, kH, kFrames));
  LibraryBinding b;
  const HarvexEntries e = Bound(kBin, "libharvex.so", b);

  void* video = e.open(("*" + path).c_str());
  ASSERT_NE(video, nullptr);
  int64_t n = 0;
  ASSERT_EQ(e.getDuration(video, &n), 0);
  // Matroska has no frame count: until the end it is estimated from the duration.
  EXPECT_GE(n, kFrames - 1);
  EXPECT_LE(n, kFrames);
  EXPECT_NE(e.step(video), 0) << "no frames before push mode starts";
  VideoSink sink;
  // Refused for want of a frame callback, and it must not count as a start, since the next call
  // has to succeed.
  EXPECT_LT(e.startPushMode(video, nullptr, nullptr, &sink), 0);
  ASSERT_EQ(e.startPushMode(video, &OnVideoFrame, nullptr, &sink), 0);
  EXPECT_LT(e.startPushMode(video, &OnVideoFrame, nullptr, &sink), 0) << "started once";

  // Rows are padded to a multiple of 4 bytes. With 20 pixels, (60 + 3) & ~3 is 60, so there is no
  // padding at this width.
  const size_t stride = (kW * 3 + 3) & ~3;
  for (int k = 0; k < kFrames; ++k) {
    // One step asks for one frame. Popping it before the next step keeps k in line with the frame
    // delivered.
    ASSERT_EQ(e.step(video), 0);
    Delivered d;
    ASSERT_TRUE(sink.inbox.Pop(d)) << k;
    ASSERT_FALSE(d.end) << k;
    EXPECT_NE(d.thread, std::this_thread::get_id());
    EXPECT_EQ(int64_t(d.header.biSize), 40);
    EXPECT_EQ(int64_t(d.header.biWidth), kW);
    EXPECT_EQ(int64_t(d.header.biHeight), kH) << "bottom-up";
    EXPECT_EQ(int64_t(d.header.biBitCount), 24);
    EXPECT_EQ(int64_t(d.header.biCompression), 0);
    ASSERT_EQ(d.bits.size(), stride * kH);
    for (int row = 0; row < kH; ++row) {
      // Row 0 of the buffer is the lowest picture line, y = 11, and row 11 is the top one.
      const int y = kH - 1 - row;
      for (int x = 0; x < kW; ++x) {
        const uint8_t* px = d.bits.data() + row * stride + 3 * x;
        ASSERT_EQ(px[0], 200) << k << " " << x << "," << y;
        ASSERT_EQ(px[1], uint8_t(8 * y)) << k << " " << x << "," << y;
        // The only channel that depends on the frame number, so it is the one that catches a
        // repeated or skipped frame.
        ASSERT_EQ(px[2], testvideo::Red(k, x)) << k << " " << x << "," << y;
      }
    }
    int64_t pos = -1;
    ASSERT_EQ(e.getPos(video, &pos), 0);
    // The position counts delivered frames, so it is 1 after the first frame, k = 0.
    EXPECT_EQ(pos, k + 1);
  }
  // The end is one call without pixels; the position stays at the last frame.
  ASSERT_EQ(e.step(video), 0);
  Delivered end;
  ASSERT_TRUE(sink.inbox.Pop(end));
  EXPECT_TRUE(end.end);
  int64_t pos = -1;
  EXPECT_EQ(e.getPos(video, &pos), 0);
  EXPECT_EQ(pos, kFrames);
  EXPECT_EQ(e.getDuration(video, &n), 0);
  EXPECT_EQ(n, kFrames) << "exact once the end was reached";

  // Stop closes: the handle is refused afterwards.
  EXPECT_EQ(e.stop(video), 0);
  EXPECT_LT(e.stop(video), 0);
  EXPECT_LT(e.step(video), 0);
  EXPECT_LT(e.getPos(video, &pos), 0);
}

TEST(HarvexStandIn, VideoFilesThatCannotBeReadAndStopFromTheCallback) {
  testutil::TempDir dir;
  const std::string text = (dir.path / "notes.mkv").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // open below.
  std::ofstream(text) << "not a video";
  LibraryBinding b;
  const HarvexEntries e = Bound(kBin, "libharvex.so", b);
  for (const std::string& bad : {std::string(), std::string("*"), "*" + (dir.path / "absent.mkv").string(), "*" + text})
    EXPECT_EQ(e.open(bad.c_str()), nullptr) << bad;
  EXPECT_EQ(e.open(nullptr), nullptr);
  int64_t n = 0;
  // The address of a local variable stands in for a handle; the entry has to refuse it with an
  // error code.
  EXPECT_LT(e.getDuration(&n, &n), 0) << "a pointer that is no handle";

  // The path without the leading "*" opens too; a callback may stop its own video.
  const std::string path = (dir.path / "clip.mkv").string();
  ASSERT_TRUE(testvideo::MakeVideo(path, 8, 4, 3));
  void* video = e.open(path.c_str());
  ASSERT_NE(video, nullptr);
  VideoSink sink;
  // Both fields are set before push mode starts, because the callback reads them on another
  // thread.
  sink.stopInCallback = e.stop;
  sink.handle = video;
  ASSERT_EQ(e.startPushMode(video, &OnVideoFrame, nullptr, &sink), 0);
  ASSERT_EQ(e.step(video), 0);
  Delivered d;
  ASSERT_TRUE(sink.inbox.Pop(d));
  EXPECT_FALSE(d.end);
  EXPECT_EQ(sink.stopResult, 0);
  // The stop made inside the callback closed the handle, so the test thread can no longer step it.
  EXPECT_LT(e.step(video), 0);
}
