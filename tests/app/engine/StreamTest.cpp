// Network streams: an MPEG-TS stream the test serves itself over loopback TCP.
#include "app/engine/Trelvo.h"
#include "platform/ui/Message.h"
#include "tests/FakeClock.h"

#include "tests/sim/trelvo/LoopbackStream.h"
#include "tests/app/engine/TestApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Server = trelvo::sim::StreamServer;
using trelvo::sim::TransportStream;

// Records the engine's messages in arrival order. Posted messages are delivered while WaitFor
// pumps the event queue, on the test's own thread, so got needs no lock.
class StreamView : public QObject, public ui::MessageTarget {
 public:
  StreamView() {
    for (UINT m : {kMsgFrameEvent, kMsgReady})
      OnMessage(m, [this](ui::MessageEvent& e) {
        got.push_back({e.msg, e.wParam});
        return 0;
      });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  bool Has(UINT msg, WPARAM w) const {
    for (auto& g : got)
      if (g.first == msg && g.second == w) return true;
    return false;
  }
  int Count(UINT msg) const {
    int n = 0;
    for (auto& g : got) n += g.first == msg;
    return n;
  }
  std::vector<std::pair<UINT, WPARAM>> got;
};

class Streams : public ::testing::Test {
 protected:
  // The application object comes first because posted messages need it. A failed trelvo_init
  // leaves SetUp before the fake clock is installed.
  void SetUp() override {
    TestApp();
    TrelvoInit init{};
    init.msgFrameEvent = kMsgFrameEvent;
    init.msgFrameReady = kMsgReady;
    ASSERT_EQ(trelvo_init(&init), 0);
    win::SetDefaultClock(&clock_);
  }
  // clock_ dies with the fixture, so the default clock must stop pointing at it here.
  void TearDown() override {
    win::SetDefaultClock(nullptr);
    trelvo_fini();
  }
  // Widening byte by byte holds for ASCII URLs. The record just points at the text, so url_ keeps
  // it alive after Open returns.
  TrelvoSource* Open(const std::string& url) {
    url_ = std::u16string(url.begin(), url.end());
    TrelvoSourceRecord rec{url_.c_str(), url_.c_str(), 6, 0, nullptr};
    return trelvo_device(nullptr, ui::HandleOf(&view_), 0, &rec);
  }
  win::FakeClock clock_;
  StreamView view_;
  std::u16string url_;
};

TEST_F(Streams, LoopbackStreamShowsLiveAndItsEndPostsAStopCode) {
  Server server(TransportStream(10, 200), true);
  TrelvoSource* s = Open(server.Url());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  // Waiting for the last message first lets the size and ready messages be checked afterwards
  // without further waits.
  ASSERT_TRUE(WaitFor([&] { return view_.Has(kMsgFrameEvent, WPARAM(intptr_t(-1))); }));
  EXPECT_TRUE(view_.Has(kMsgFrameEvent, 0x8001)) << "the size, once known";
  EXPECT_GE(view_.Count(kMsgReady), 5);
  int w = 0, h = 0;
  ASSERT_TRUE(trelvo_video_size(s, &w, &h));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  uint16_t rgb[3];
  ASSERT_EQ(trelvo_get_pixel(s, 10, 10, rgb), 0);
  // Luma 200 expands to (200 - 16) * 255 / 219, about 214, which lies inside the accepted
  // 193..217.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], 205, 12) << "grey 200 in limited range";
  // A live stream has no duration or position.
  int64_t duration = 0;
  EXPECT_LT(trelvo_get_seek(s, &duration, nullptr), 0);
  int speed = 0;
  EXPECT_LT(trelvo_get_speed(s, &speed), 0);
  EXPECT_LT(trelvo_can_grab(s, TRELVO_CAPTURE_RAW), 1);
  trelvo_free(s);
}

TEST_F(Streams, SilentSenderEndsTheStreamAfterTheTimeOut) {
  Server server(TransportStream(10, 90), false);
  TrelvoSource* s = Open(server.Url());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  // A shown frame first makes sure the stream was running, so the end awaited below is not that of
  // a failed open.
  ASSERT_TRUE(WaitFor([&] { return view_.Count(kMsgReady) >= 1; }));
  EXPECT_FALSE(view_.Has(kMsgFrameEvent, WPARAM(intptr_t(-1))));
  // Time passes; once the reader has taken what was sent, its wait for more ends after 10 s.
  ASSERT_TRUE(WaitFor([&] {
    // Each pass adds 500 ms of fake time, so 10 s go by in 20 passes. WaitFor's own limit runs on
    // the real steady clock and is not shortened by this.
    clock_.AdvanceMs(500);
    return view_.Has(kMsgFrameEvent, WPARAM(intptr_t(-1)));
  }));
  trelvo_free(s);
}

TEST_F(Streams, StopDuringAHangingOpenReturnsAtOnce) {
  Server server({}, false);  // accepts and never answers
  TrelvoSource* s = Open(server.Url("http"));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  // Nothing advances clock_ in this test, so the stop has to break off the open itself.
  EXPECT_EQ(trelvo_stop(s, 0), 0);  // would wait for the 10 s time-out (which never comes here)
  trelvo_free(s);
  EXPECT_FALSE(view_.Has(kMsgFrameEvent, 0x8001));
}

TEST_F(Streams, LocalFilesAndOtherProtocolsAreRefused) {
  // Plain paths, wrappers that carry a path inside them (concat, subfile) and other schemes must
  // all be refused by trelvo_device itself, before any start.
  for (const char* url : {"file:///etc/passwd", "/etc/passwd", "concat:/a|/b", "pipe:0", "subfile:,,start,0,end,0,:/etc/passwd",
                          "data:,abc", "ftp://127.0.0.1/x"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Open(url), nullptr);
  }
}

}  // namespace
