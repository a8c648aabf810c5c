// Cameras of the second camera library as engine sources, on the fake library of tests/sim.
#include "TestPaths.h"
#include "app/engine/HarvexDevice.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Message.h"
#include "tests/app/BinDir.h"
#include "tests/app/engine/TestApp.h"

#include <QObject>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The fixture's dlopen and the engine's init both get this path, so the test's calls steer the
// same library the engine drives.
const std::string kFake = std::string(FAKE_HARVEX_DIR) + "/libfake_harvex.so";

// Keeps each frame event as a (code, data) pair in order of arrival. Nothing clears the list, so a
// test can look for a pair or count a code over its whole run.
class HarvexView : public QObject, public ui::MessageTarget {
 public:
  HarvexView() {
    OnMessage(kMsgFrameEvent, [this](ui::MessageEvent& e) {
      // wParam is brought back to a signed int, so the stop code compares equal to -1.
      events.emplace_back(int(intptr_t(e.wParam)), int(e.lParam));
      return 0;
    });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  bool Has(int code, int data) const {
    for (auto& [c, d] : events)
      if (c == code && d == data) return true;
    return false;
  }
  std::vector<std::pair<int, int>> events;
};

struct HarvexFrames {
  // Guards frames, which the hook appends to while the test polls their number.
  std::mutex mu;
  std::vector<std::vector<uint8_t>> frames;
};
// Frame hook: ctx is the HarvexFrames given at registration. It copies the pixels, so the test can
// compare them after the hook has returned.
void KeepHarvexFrame(void* ctx, void* pixels, int w, int h, int) {
  auto* s = static_cast<HarvexFrames*>(ctx);
  // Rows are padded to a multiple of 4 bytes: a width of 5 gives 15 + 3 = 18, masked down to 16.
  const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
  std::lock_guard lock(s->mu);
  s->frames.emplace_back(static_cast<uint8_t*>(pixels), static_cast<uint8_t*>(pixels) + stride * size_t(h));
}

// Loads the fake library, looks up the functions that steer it, and starts the engine on it before
// each test. Tests that need other settings call trelvo_fini and then Init again, which leaves one
// running engine for TearDown to end.
class HarvexCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    fake_ = dlopen(kFake.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(fake_, nullptr) << dlerror();
    script_ = reinterpret_cast<decltype(script_)>(dlsym(fake_, "FakeHarvexScript"));
    change_ = reinterpret_cast<decltype(change_)>(dlsym(fake_, "FakeHarvexChange"));
    push_ = reinterpret_cast<decltype(push_)>(dlsym(fake_, "FakeHarvexFrame"));
    // Called with a source's id, this gives the handle that trelvo_get_interface is expected to
    // return for that source.
    open_ = reinterpret_cast<decltype(open_)>(dlsym(fake_, "Fakvex_Open"));
    // The pointers are called without further checks, so a missing symbol has to end the test
    // here.
    ASSERT_TRUE(script_ && change_ && push_ && open_);
    const HarvexDeviceRecord record{};
    // The fake stays loaded between tests, so each one begins by giving it a zeroed record and an
    // empty list.
    script_(&record, nullptr, 0);
    // Widens the path byte by byte, which gives correct UTF-16 for an ASCII path. lib_ keeps it
    // for tests that call Init again.
    Init(lib_ = std::u16string(kFake.begin(), kFake.end()), true);
  }
  // The fake stays loaded: its camera lives as long as the process, as a library's would.
  void TearDown() override { trelvo_fini(); }
  void Init(const std::u16string& library, bool enabled) {
    TrelvoInit init{};
    init.secondLibrary = library.c_str();
    init.secondLibraryEnabled = enabled ? 1 : 0;
    init.msgFrameEvent = kMsgFrameEvent;
    ASSERT_EQ(trelvo_init(&init), 0);
  }
  TrelvoSource* Open(const char16_t* id) {
    const TrelvoSourceRecord rec{id, u"Fake camera", 2, 0, nullptr};
    return trelvo_device(nullptr, ui::HandleOf(&view_), 0, &rec);
  }

  void* fake_ = nullptr;
  void (*script_)(const HarvexDeviceRecord*, const int32_t*, int) = nullptr;
  void (*change_)(int32_t, int32_t) = nullptr;
  void (*push_)(int32_t, int32_t) = nullptr;
  void* (*open_)(const char*) = nullptr;
  std::u16string lib_;
  // As a fixture member, the view outlives the sources that a test opens on it and frees.
  HarvexView view_;
};

TEST_F(HarvexCamera, FramesAndTheCamerasOwnParameterChangesReachTheView) {
  // The source is freed on every way out of the test, also after a failed ASSERT, and so before
  // TearDown calls trelvo_fini.
  const std::unique_ptr<TrelvoSource, void (*)(TrelvoSource*)> source(Open(u"cam-1"), &trelvo_free);
  TrelvoSource* s = source.get();
  ASSERT_NE(s, nullptr);
  // The camera handle for the camera pane and the sections.
  EXPECT_EQ(trelvo_get_interface(s, nullptr), open_("cam-1"));
  int w = 0, h = 0;
  ASSERT_TRUE(trelvo_video_size(s, &w, &h));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  ASSERT_TRUE(trelvo_still_size(s, &w, &h));
  EXPECT_EQ(w, 96);
  EXPECT_EQ(h, 72);

  HarvexFrames seen;
  // The hook is set before the start, so the first pushed frame already reaches it.
  ASSERT_EQ(trelvo_frame_pre(s, 1, &KeepHarvexFrame, &seen), 0);
  ASSERT_EQ(trelvo_start(s, 0, 0, 0), 0);
  change_(25, 7);
  push_(5, 3);   // bottom-up rows
  push_(5, -3);  // top-down rows: stored bottom-up
  change_(4, 6500);
  auto frames = [&] {
    std::lock_guard lock(seen.mu);
    return seen.frames.size();
  };
  // Waits for both frames and for the last change sent. The earlier change (25, 7) then needs no
  // wait of its own.
  ASSERT_TRUE(WaitFor([&] { return frames() == 2 && view_.Has(4, 6500); }));
  EXPECT_TRUE(view_.Has(25, 7));
  // The pushed frames are 5 pixels wide: 15 bytes of pixels and 1 of padding, which the loop over
  // x leaves out.
  const size_t stride = 16;
  for (int k = 0; k < 2; ++k) {
    // Read without the lock, since no further picture is pushed after these two.
    const auto& f = seen.frames[k];
    ASSERT_EQ(f.size(), stride * 3);
    for (int row = 0; row < 3; ++row) {
      // The camera's row as it sent it.
      const int sent = k == 0 ? row : 2 - row;
      // For example, x = 4 in row 0 is 1 + 0 + 1 = 2 in the first frame; in the second, that row
      // was sent as row 2, so it is 1 + 4 + 1 = 6.
      for (int x = 0; x < 15; ++x)
        ASSERT_EQ(f[row * stride + x], uint8_t(x / 3 + 2 * sent + x % 3)) << k << " " << row << " " << x;
    }
  }

  // A new start after a stop opens the camera's session again.
  ASSERT_EQ(trelvo_stop(s, 0), 0);
  // A stopped source has no camera handle; the restart below gives the same one as before.
  EXPECT_EQ(trelvo_get_interface(s, nullptr), nullptr);
  ASSERT_EQ(trelvo_put_state(s, 1), 0);
  EXPECT_EQ(trelvo_get_interface(s, nullptr), open_("cam-1"));
  // A change made after the restart shows that the camera's events reach the view again.
  change_(27, 3);
  ASSERT_TRUE(WaitFor([&] { return view_.Has(27, 3); }));

  // The end of the camera's stream is the stop code (as the stop above posted it).
  auto stops = [&] {
    int n = 0;
    for (auto& [c, d] : view_.events) n += c == -1;
    return n;
  };
  ASSERT_EQ(stops(), 1);
  // Ends the stream without a picture: the stop count goes from 1 to 2 and the frame count stays
  // at 2.
  push_(0, 0);
  ASSERT_TRUE(WaitFor([&] { return stops() == 2; }));
  EXPECT_EQ(frames(), 2u);
}

TEST_F(HarvexCamera, TheLibrarysCamerasAreListedWhileTheRecordOffersThem) {
  const std::string standIn = (kBin / "libharvex.so").string();
  struct Case {
    const char* name;
    std::u16string library;
    bool enabled;
    std::vector<std::u16string> ids;
  };
  const Case cases[] = {
      {"a library with one camera", lib_, true, {u"fake-0"}},
      {"second library switched off", lib_, false, {}},
      {"no such library", u"/nonexistent/libharvex.so", true, {}},
      {"the stand-in, which has no cameras", std::u16string(standIn.begin(), standIn.end()), true, {}},
  };
  for (const Case& c : cases) {
    // SetUp or the previous case left the engine running, so it is ended before Init gives it this
    // case's library.
    trelvo_fini();
    Init(c.library, c.enabled);
    std::vector<std::u16string> ids;
    TrelvoDeviceInfo* list = trelvo_enum_device();
    ASSERT_NE(list, nullptr) << c.name;
    // The list ends at an entry with a null id. With no cameras that is the first entry, and the
    // list itself is still not null.
    for (const TrelvoDeviceInfo* d = list; d->id; ++d) {
      ids.emplace_back(d->id);
      EXPECT_EQ(d->kind, 2) << c.name;
      EXPECT_EQ(std::u16string(d->name), u"Fake camera") << c.name;
    }
    trelvo_free_dsvi(list);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  // The listed entry opens as a source of the second library.
  trelvo_fini();
  Init(lib_, true);
  TrelvoDeviceInfo* list = trelvo_enum_device();
  ASSERT_TRUE(list && list->id);
  // The record borrows its strings from the list, which is therefore freed only after the open.
  const TrelvoSourceRecord rec{list->id, list->name, list->kind, 0, nullptr};
  TrelvoSource* s = trelvo_device(nullptr, ui::HandleOf(&view_), 0, &rec);
  trelvo_free_dsvi(list);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(trelvo_get_interface(s, nullptr), open_("fake-0"));
  trelvo_free(s);
}

// Each case departs in one point from the settings that open "cam-1" in the first test, so a
// refusal comes from that point alone.
TEST_F(HarvexCamera, OpensOnlyWhatTheRecordOffersAndTheLibraryHas) {
  struct Case {
    const char* name;
    std::u16string library;
    bool enabled;
    const char16_t* id;
  };
  const Case cases[] = {
      {"second library switched off", lib_, false, u"cam-1"},
      {"no such library", u"/nonexistent/libharvex.so", true, u"cam-1"},
      {"no library named", u"", true, u"cam-1"},
      {"empty id", lib_, true, u""},
      {"a video file's mark", lib_, true, u"*cam-1"},
  };
  for (const Case& c : cases) {
    trelvo_fini();
    Init(c.library, c.enabled);
    TrelvoSource* s = Open(c.id);
    EXPECT_EQ(s, nullptr) << c.name;
    // EXPECT lets the other cases run, and a source opened against expectation is released before
    // the next trelvo_fini.
    trelvo_free(s);
  }
}

}  // namespace
