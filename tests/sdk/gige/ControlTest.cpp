#include "sdk/gige/GBytes.h"
#include "tests/sdk/gige/GigeHarness.h"
#include "tests/FakeClock.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

using namespace gige;
using namespace gige::test;

namespace {

// A fake clock that can hold every thread but the named ones at their next reading: a held
// manager loop is one a busy machine does not schedule.
class LoopHoldingClock : public win::FakeClock {
 public:
  uint64_t NowMs() override {
    Gate();
    return FakeClock::NowMs();
  }
  uint64_t NowUs() override {
    Gate();
    return FakeClock::NowUs();
  }
  void Hold(std::vector<std::thread::id> free) {
    std::lock_guard<std::mutex> lk(mu_);
    free_ = std::move(free);
    holding_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lk(mu_);
    holding_ = false;
    cv_.notify_all();
  }
  int Held() {
    std::lock_guard<std::mutex> lk(mu_);
    return held_;
  }
  // Readings by a free thread while holding.
  int Reads(std::thread::id who) {
    std::lock_guard<std::mutex> lk(mu_);
    return int(std::count(reads_.begin(), reads_.end(), who));
  }

 private:
  void Gate() {
    std::unique_lock<std::mutex> lk(mu_);
    if (!holding_) return;
    const auto self = std::this_thread::get_id();
    if (std::find(free_.begin(), free_.end(), self) != free_.end()) {
      reads_.push_back(self);
      return;
    }
    ++held_;
    cv_.wait(lk, [&] { return !holding_; });
    --held_;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool holding_ = false;
  int held_ = 0;
  std::vector<std::thread::id> free_, reads_;
};

}  // namespace

TEST(GigeControl, OpenPutGetClose) {
  win::FakeClock clock;
  Rig rig(&clock);
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  ASSERT_EQ(cam->open(false, nullptr), S_OK);
  EXPECT_TRUE(cam->isOpen());
  EXPECT_TRUE(rig.cam->connected());
  EXPECT_EQ(rig.cam->cid(), cam->cid());
  EXPECT_NE(cam->cid(), 0);
  EXPECT_TRUE(cam->cmdSeq());
  EXPECT_EQ(rig.mngr->counter().Load() & 0xFF, cam->cid());

  EXPECT_EQ(cam->putValue(11, 5000), S_OK);
  EXPECT_EQ(rig.cam->Register(11), 5000);
  int32_t v = 0;
  EXPECT_EQ(cam->readValue(11, v), S_OK);
  EXPECT_EQ(v, 5000);
  // Local codes answer without the camera.
  EXPECT_EQ(cam->readValue(kLocalTimeout, v), S_OK);
  EXPECT_EQ(cam->readValue(0x20000009, v), E_INVALIDARG);
  EXPECT_EQ(cam->readValue(34, v), E_INVALIDARG);  // no notification yet

  // A long data put is split into 1024-byte chunks.
  std::vector<uint8_t> blob(2500, 7);
  EXPECT_EQ(cam->putBytes(0x3000, blob.data(), blob.size()), S_OK);
  ASSERT_TRUE(WaitFor([&] { return rig.cam->Requests(0x3000) == 3; }));

  cam->close();
  EXPECT_FALSE(cam->isOpen());
  EXPECT_TRUE(WaitFor([&] { return !rig.cam->connected(); }));
  const uint32_t closes = rig.cam->Requests(kCodeClose);
  cam->close();  // closing a closed channel sends nothing
  EXPECT_EQ(rig.cam->Requests(kCodeClose), closes);
}

TEST(GigeControl, BusyCameraRefusesASecondOpen) {
  win::FakeClock clock;
  Rig rig(&clock, {}, {LoopAdapter("127.0.0.1", 1, 1)});
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  ASSERT_EQ(cam->open(false, nullptr), S_OK);
  EXPECT_EQ(cam->open(false, nullptr), kHrBusy);  // same channel

  // Another host (a second manager on another loopback address) is refused by the camera.
  // Same user, same shared counter: the other host draws a different connection id.
  MngrEnv env = rig.Env(&clock, {LoopAdapter("127.0.0.2", 2, 2)});
  {
    GMngr other(nullptr, env);
    std::shared_ptr<GCam> c2;
    ASSERT_TRUE(WaitFor([&] { return (c2 = other.FindCamera("~SIMCAM1")) != nullptr; }));
    EXPECT_EQ(c2->open(false, nullptr), kHrBusy);
    EXPECT_FALSE(c2->isOpen());
  }
  cam->close();
}

TEST(GigeControl, HeartbeatsKeepTheConnection) {
  win::FakeClock clock;
  sim::SimGigeCamera::Options opt;
  opt.clock = &clock;
  opt.heartbeatTimeoutMs = 1500;
  Rig rig(&clock, opt);
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  ASSERT_EQ(cam->open(false, nullptr), S_OK);
  for (int i = 1; i <= 10; ++i) {
    const uint32_t before = rig.cam->heartbeats();
    clock.AdvanceMs(501);
    ASSERT_TRUE(WaitFor([&] { return rig.cam->heartbeats() > before; })) << i;
  }
  EXPECT_TRUE(rig.cam->connected());  // 5 s on the camera's clock, kept alive
  EXPECT_TRUE(rig.mngr->FindCamera("~SIMCAM1"));
  cam->close();
  // Closed: no heartbeats; the camera's own expiry then applies.
  const uint32_t hb = rig.cam->heartbeats();
  clock.AdvanceMs(600);
  EXPECT_FALSE(WaitFor([&] { return rig.cam->heartbeats() > hb; }, 30));
}

TEST(GigeControl, RepeatedSettingsCoalesce) {
  win::FakeClock clock;
  Rig rig(&clock);
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  ASSERT_EQ(cam->open(false, nullptr), S_OK);
  // Hold one request outstanding: the camera misses it, and time stands still.
  rig.cam->SetControlDrop(10000);
  std::thread waiter([&] { EXPECT_EQ(cam->putValue(9, 1), S_OK); });
  ASSERT_TRUE(WaitFor([&] { return rig.cam->Requests(9) == 1; }));
  for (int v : {10, 20, 30}) {
    auto c = GCmd::Make(11);
    c->val[0] = v;
    cam->put(c, false);
  }
  auto keep = GCmd::Make(12);
  keep->val[0] = 1;
  cam->put(keep, false);
  auto last = GCmd::Make(12);
  last->val[0] = 2;
  cam->put(last, false);
  rig.cam->SetControlDrop(0);
  clock.AdvanceMs(16);  // the retry of code 9 gets through
  waiter.join();
  ASSERT_TRUE(WaitFor([&] { return rig.cam->Register(12) == 2; }));
  std::vector<std::pair<uint32_t, int32_t>> puts;
  for (auto& p : rig.cam->PutLog())
    if (p.first == 11 || p.first == 12) puts.push_back(p);
  EXPECT_EQ(puts, (std::vector<std::pair<uint32_t, int32_t>>{{11, 30}, {12, 2}}));
  cam->close();
}

TEST(GigeControl, RetriesUnderLossAndGiveUp) {
  Rig rig;  // real clock: 15 ms time-outs
  g_cfg.GvcpRetry = 8;
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  ASSERT_EQ(cam->open(false, nullptr), S_OK);
  // Lost answers on the host side (the loss knob) and lost requests at the camera.
  ASSERT_EQ(cam->put(
                [] {
                  auto c = GCmd::Make(kLocalLost);
                  c->val[0] = 2000;
                  return c;
                }(),
                true),
            S_OK);
  int32_t lost = 0;
  EXPECT_EQ(cam->readValue(kLocalLost, lost), S_OK);
  EXPECT_EQ(lost, 2000);
  rig.cam->SetControlDrop(1000);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(cam->putValue(40 + (i % 2), i), S_OK) << i;
  EXPECT_GT(rig.cam->Requests(40) + rig.cam->Requests(41), 20u);  // some went twice or more
  // A camera that never answers: the caller gets RPC_E_TIMEOUT after the retry limit.
  rig.cam->SetControlDrop(10000);
  const uint32_t before = rig.cam->Requests(77);
  EXPECT_EQ(cam->putValue(77, 1), RPC_E_TIMEOUT);
  EXPECT_LE(rig.cam->Requests(77) - before, 8u);
  EXPECT_GE(rig.cam->Requests(77) - before, 2u);
  rig.cam->SetControlDrop(0);
  cam->put(
      [] {
        auto c = GCmd::Make(kLocalLost);
        return c;
      }(),
      true);
  cam->close();
}

// A caller waits for the loop's verdict on its request, however late the loop runs; it gives
// up on its own only when the loop no longer serves the queue.
TEST(GigeControl, ACallerWaitsForALateLoopButNotForAStoppedOne) {
  LoopHoldingClock clock;
  Rig rig(&clock);
  struct ReleaseAtEnd {
    LoopHoldingClock& c;
    ~ReleaseAtEnd() { c.Release(); }
  } release{clock};
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  ASSERT_EQ(cam->open(false, nullptr), S_OK);
  const struct {
    const char* name;
    uint64_t lateMs;  // how far the clock moves while the loop is held
    HRESULT result;
    int32_t value;
  } cases[] = {
      {"a loop late by several times the request's schedule still carries it", 500, S_OK, 5},
      {"a loop held past the stall bound lets the caller go", kLoopStalledMs + 500, RPC_E_TIMEOUT, 6},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    std::promise<void> go;
    std::atomic<bool> returned{false};
    HRESULT hr = E_PENDING;
    std::thread caller([&, f = go.get_future()]() mutable {
      f.wait();
      hr = cam->putValue(11, t.value);
      returned = true;
    });
    clock.Hold({std::this_thread::get_id(), caller.get_id()});
    const bool held = WaitFor([&] { return clock.Held() > 0; });
    go.set_value();
    // The caller is waiting once it has read the clock; it reads it again after the move.
    const bool waiting = WaitFor([&] { return clock.Reads(caller.get_id()) > 0 || returned; });
    const int before = clock.Reads(caller.get_id());
    clock.AdvanceMs(t.lateMs);
    // A caller that gives up may have read the clock but not yet returned: wait for the return
    // itself there, and for a fresh read where it must keep waiting.
    const bool looked = WaitFor(
        [&] { return returned || (t.result == S_OK && clock.Reads(caller.get_id()) > before); }, 20000);
    const bool returnedWhileHeld = returned;
    clock.Release();
    caller.join();
    ASSERT_TRUE(held && waiting && looked);
    EXPECT_EQ(returnedWhileHeld, t.result != S_OK);
    EXPECT_EQ(hr, t.result);
    if (t.result == S_OK) {
      EXPECT_EQ(rig.cam->Register(11), t.value);
    }
  }
}

// A camera that answers only after the host's re-sends have arrived: the late answer to the
// first attempt ends the request (each attempt carries its sequence number), and the answers to
// its other copies end nothing else, not even the request sent right after it.
TEST(GigeControl, ALateAnswerEndsItsOwnRequestAndNoOther) {
  Rig rig;  // real clock: 75 ms x 8 attempts
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  ASSERT_EQ(cam->open(false, nullptr), S_OK);
  ASSERT_EQ(cam->putValue(41, 1234), S_OK);
  rig.cam->HoldAnswers(40, 3);
  std::promise<HRESULT> put;
  std::thread late([&] { put.set_value(cam->putValue(40, 7)); });
  // Queued behind the held put: it goes out as soon as the put's first answer came.
  ASSERT_TRUE(WaitFor([&] { return rig.cam->Requests(40) >= 1; }));
  int32_t value = 0;
  const HRESULT got = cam->getInt(41, 0, value);
  late.join();
  EXPECT_EQ(put.get_future().get(), S_OK);
  EXPECT_GE(rig.cam->Requests(40), 3u);
  EXPECT_EQ(rig.cam->Register(40), 7);
  EXPECT_EQ(got, S_OK);
  EXPECT_EQ(value, 1234);
  cam->close();
}

TEST(GigeControl, AnswerPayloadRules) {
  win::FakeClock clock;
  Rig rig(&clock);
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  ASSERT_EQ(cam->open(false, nullptr), S_OK);
  std::vector<uint8_t> out;
  int32_t val[4] = {16, 0, 0, 0};
  // Code 4 needs exactly 1028 bytes; anything else is an error now, not silent success.
  rig.cam->SetAnswer(4, std::vector<uint8_t>(100, 1));
  EXPECT_EQ(cam->get(4, val, out, 0xFFFF), kHrBadAnswer);
  EXPECT_TRUE(out.empty());
  std::vector<uint8_t> ok(1028, 0);
  ok[4] = 0x5A;
  rig.cam->SetAnswer(4, ok);
  EXPECT_EQ(cam->get(4, val, out, 0xFFFF), S_OK);
  ASSERT_EQ(out.size(), 1024u);
  EXPECT_EQ(out[0], 0x5A);
  // 0x4010 claiming more bytes than the caller asked for hands over nothing.
  std::vector<uint8_t> claim(1288, 0);
  Wr32(claim.data(), 40);
  rig.cam->SetAnswer(0x4010, claim);
  EXPECT_EQ(cam->get(0x4010, val, out, 0xFFFF), S_OK);
  EXPECT_TRUE(out.empty());
  Wr32(claim.data(), 8);
  claim[8] = 'z';
  rig.cam->SetAnswer(0x4010, claim);
  EXPECT_EQ(cam->get(0x4010, val, out, 0xFFFF), S_OK);
  EXPECT_EQ(out.size(), 8u);
  // Code 2: a counted text.
  std::vector<uint8_t> text(1288, 0);
  text[8] = 3;
  text[9] = 'a', text[10] = 'b', text[11] = 'c';
  rig.cam->SetAnswer(2, text);
  EXPECT_EQ(cam->get(2, val, out, 0xFFFF), S_OK);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
  // An answer with status: the status is the result.
  rig.cam->SetStatusAnswer(0x99, int32_t(0x80070057));
  int32_t v = 0;
  EXPECT_EQ(cam->readValue(0x99, v), E_INVALIDARG);
  // getInt needs four bytes: a short answer is refused, a padded one carries them.
  rig.cam->SetAnswer(0x98, {1, 2}, false);
  v = 77;
  EXPECT_EQ(cam->getInt(0x98, 0, v), E_INVALIDARG);
  EXPECT_EQ(v, 77);
  rig.cam->SetAnswer(0x98, {1, 2});
  EXPECT_EQ(cam->getInt(0x98, 0, v), S_OK);
  EXPECT_EQ(v, 0x0201);
  cam->close();
}

TEST(GigeControl, EventsNotificationsAndLinkValues) {
  win::FakeClock clock;
  Rig rig(&clock);
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  std::mutex mu;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> events;
  ASSERT_EQ(cam->open(false,
                      [&](int32_t code, int32_t len, const uint8_t* d) {
                        std::lock_guard<std::mutex> lk(mu);
                        events.emplace_back(code, std::vector<uint8_t>(d, d + len));
                      }),
            S_OK);
  rig.cam->SendEvent(5, {1, 2, 3});
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lk(mu);
    return events.size() == 1;
  }));
  rig.cam->SendEvent(6, {}, 1);  // same sequence number: acknowledged, not raised
  ASSERT_TRUE(WaitFor([&] { return rig.cam->ctrlAcks() == 2; }));
  rig.cam->SendNotification(4131, -12);
  int32_t v = 0;
  ASSERT_TRUE(WaitFor([&] { return cam->readValue(4131, v) == S_OK; }));
  EXPECT_EQ(v, -12);
  {
    std::lock_guard<std::mutex> lk(mu);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, 5);
    EXPECT_EQ(events[0].second.size(), 18u);  // 3 data bytes + padding to 30
    EXPECT_EQ(events[0].second[2], 3);
  }
  char ip[16];
  EXPECT_EQ(cam->GetNamedValue("hostip", sizeof ip, ip), 10);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_EQ(cam->GetNamedValue("hostip", 9, ip), kHrMoreData);
  uint32_t u = 0;
  EXPECT_EQ(cam->GetNamedValue("packetsize", 4, &u), S_OK);
  EXPECT_EQ(u, 1408u);
  EXPECT_EQ(cam->GetNamedValue("mbps", 4, &u), S_OK);
  EXPECT_EQ(u, 1000u);
  EXPECT_EQ(cam->GetNamedValue("gvsplost", 4, &u), E_UNEXPECTED);
  EXPECT_EQ(cam->GetNamedValue("nope", 4, &u), E_INVALIDARG);
  cam->close();
}

TEST(GigeControl, ManagerRequestsGoThroughTheAdapter) {
  Rig rig;  // real clock: the manager's own retries
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  const uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(cam->putBytes(0, id, sizeof id), S_OK);  // no connection needed
  EXPECT_EQ(rig.cam->managerRequests(), 1u);
  rig.cam->SetSilent(true);
  EXPECT_EQ(cam->putBytes(1, id, sizeof id), RPC_E_TIMEOUT);
  EXPECT_GE(rig.cam->managerRequests(), 3u);  // sent again before giving up
}
