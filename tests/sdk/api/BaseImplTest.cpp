// The camera object over the simulated camera: buffers, threads, delivery and triggers.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tests/sdk/api/BaseImplFixture.h"
#include "tests/FakeClock.h"

// ---- front ring ----

TEST_F(BaseImplTest, RecycleRotatesWithFourBuffersAndReusesFirstWithMore) {
  // Four and five lie on either side of a switch in reuse order: with four buffers the one just
  // recycled is not handed out next, with five it is.
  for (int frontEnd : {4, 5}) {
    Make();
    ASSERT_GE(cam->put_Option(0x31, frontEnd), 0);  // the front-ring length
    ASSERT_EQ(impl->init_frontbuffer(0, 0, 0), S_OK);
    EXPECT_EQ(impl->FreeCount(), unsigned(frontEnd));
    FrontBuffer* a = impl->TakeFree(nullptr);
    ASSERT_NE(a, nullptr);
    impl->Recycle(a);
    FrontBuffer* next = impl->TakeFree(nullptr);
    if (frontEnd > 4) EXPECT_EQ(next, a);
    else EXPECT_NE(next, a);
    impl->Recycle(next);
    cam->Close();
    // TearDown closes whatever cam still points to, so the pointer is cleared after an explicit
    // Close. Left set after the last pass, it would have the camera closed a second time.
    cam = nullptr;
  }
}

TEST_F(BaseImplTest, PopNewestReturnsOlderReadyBuffersToFreeList) {
  Make();
  ASSERT_EQ(impl->init_frontbuffer(0, 0, 0), S_OK);
  FrontBuffer* b[3];
  for (auto& x : b) {
    x = impl->TakeFree(nullptr);
    // The false keeps older ready frames queued, so the three pile up for PopNewest. Passing true
    // would drop them, as the next test does.
    impl->PushReady(x, false);
  }
  EXPECT_EQ(impl->ReadyCount(), 3u);
  EXPECT_EQ(impl->PopNewest(), b[2]);
  EXPECT_EQ(impl->ReadyCount(), 0u);
  // Three buffers were taken and b[0] and b[1] came back, while b[2] now belongs to the caller.
  // Three free ones therefore mean a ring of four: 4 - 3 + 2.
  EXPECT_EQ(impl->FreeCount(), 3u);
  // The arrival count follows pushes, so popping and dropping frames does not lower it.
  EXPECT_EQ(impl->arrived, 3u);
}

// A grab waiting for a free buffer wakes when the newest-frame pull or a push that drops the
// older frames hands buffers back.
TEST_F(BaseImplTest, DroppedReadyBuffersWakeAGrabWaitingForAFreeOne) {
  Make();
  for (bool popNewest : {true, false}) {
    SCOPED_TRACE(popNewest ? "newest pulled" : "older dropped");
    ASSERT_EQ(impl->init_frontbuffer(0, 0, 0), S_OK);
    std::vector<FrontBuffer*> all;
    while (FrontBuffer* x = impl->TakeFree(nullptr)) all.push_back(x);
    ASSERT_GE(all.size(), 3u);
    // In the push pass one buffer is held back, so that pushing it with the drop flag is what
    // releases the others. In the pull pass all are queued and PopNewest releases all but the
    // last.
    const size_t ready = popNewest ? all.size() : all.size() - 1;
    for (size_t i = 0; i < ready; ++i) impl->PushReady(all[i], false);
    // Clearing the event before the thread starts means a successful wait can come only from a
    // signal raised by the pop or push below. The plain bool is enough because join orders the
    // thread's write before the read.
    impl->freeEvent_.Reset();  // the ring is exhausted: a grab now waits
    bool woke = false;
    // Bounded for a failing run only: the wake comes at once.
    std::thread grab([&] { woke = impl->freeEvent_.Wait(10000); });
    if (popNewest) EXPECT_EQ(impl->PopNewest(), all.back());
    else impl->PushReady(all.back(), true);
    grab.join();
    EXPECT_TRUE(woke);
    EXPECT_GE(impl->FreeCount(), all.size() - 2);
    impl->fini_frontbuffer();
  }
}

TEST_F(BaseImplTest, RingLargerThanItsSlotsIsRefused) {
  Make();
  EXPECT_EQ(cam->put_Option(0x31, 1025), E_INVALIDARG);  // the front ring alone cannot exceed the slots
  ASSERT_GE(cam->put_Option(0x31, 4), 0);
  // Each length is accepted on its own. With raw output the two are added, 4 + 1021 = 1025, the
  // same total that was refused above for the front ring alone, and both the ring set-up and Start
  // must report it.
  ASSERT_EQ(cam->put_Option(0x41, 1021), S_OK);
  impl->PlBase::config->raw = true;  // raw output adds the back count to the ring
  EXPECT_EQ(impl->init_frontbuffer(0, 0, 0), E_INVALIDARG);
  EXPECT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0),
            E_INVALIDARG);
  impl->PlBase::config->raw = false;
}

TEST_F(BaseImplTest, OutputFrameBytesFitsARotatedFrame) {
  Make();
  // RGB24 at 64 x 48: stride(24, 64) * 48 = 9216, stride(24, 48) * 64 = 9216.
  EXPECT_EQ(impl->OutputFrameBytes(), 9216u);
  impl->PlBase::outputMode = 3;  // grey 8: 64 * 48 vs stride(8, 48) = 48 -> 3072
  EXPECT_EQ(impl->OutputFrameBytes(), 3072u);
}

TEST_F(BaseImplTest, PullPoolThatCannotBeAllocatedFailsTheStart) {
  // A start without a push callback but with an event callback uses pull delivery, which is what
  // needs the pool. At RGB24 one frame here would take 2^20 * 2^20 * 3 bytes, or 3 TiB.
  Make();
  model.res[0] = {1u << 20, 1u << 20};  // an output frame far beyond any allocation
  EXPECT_EQ(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Recorder::EventCb, nullptr, &r, nullptr, 0),
            E_OUTOFMEMORY);
  // The refused start must leave the camera stopped and reusable: once the size is sensible again,
  // Start succeeds with no Stop in between.
  EXPECT_FALSE(impl->Started());
  model.res[0] = {64, 48};
  EXPECT_EQ(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Recorder::EventCb, nullptr, &r, nullptr, 0),
            S_OK);
}

TEST_F(BaseImplTest, RefusedStartStepOfTheDeviceFailsTheStart) {
  Make();
  impl->preStart = E_ACCESSDENIED;
  EXPECT_EQ(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Recorder::EventCb, nullptr, &r, nullptr, 0),
            E_ACCESSDENIED);
  EXPECT_FALSE(impl->Started());
  // A positive HRESULT counts as success, so the start goes on and answers S_OK instead of passing
  // the 1 through.
  impl->preStart = 1;
  EXPECT_EQ(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Recorder::EventCb, nullptr, &r, nullptr, 0),
            S_OK);
}

// ---- threads and push delivery ----

TEST_F(BaseImplTest, ScriptedFramesArriveInOrderAndStopJoinsThreads) {
  Make();
  // Idling after the script keeps the total at exactly 25 frames. Without it the simulated camera
  // goes on delivering by itself, which tests that set no script rely on.
  impl->SetIdleAfterScript(true);
  impl->Script(std::vector<sim::GrabStep>(25, sim::GrabStep{2, 0}));
  ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0),
            S_OK);
  EXPECT_TRUE(impl->HasThread(BaseImpl::Thread::kGrab));
  EXPECT_TRUE(impl->HasThread(BaseImpl::Thread::kPipeline));
  // This start passes no event callback, and no callback thread is expected to exist for it.
  EXPECT_FALSE(impl->HasThread(BaseImpl::Thread::kCallback));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(r.mu);
    return r.seqs.size() >= 25;
  }));
  // Stop returns after the grab and pipeline threads have ended, so the recorder can be read below
  // without its mutex.
  cam->Stop(0);
  EXPECT_FALSE(impl->HasThread(BaseImpl::Thread::kGrab));
  EXPECT_FALSE(impl->HasThread(BaseImpl::Thread::kPipeline));
  EXPECT_FALSE(impl->Started());
  EXPECT_EQ(impl->stops.load(), 1);
  ASSERT_EQ(r.seqs.size(), 25u);
  for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(r.seqs[i], i);
  // A stopped camera may be started again, but a second start while it runs is refused and not
  // treated as a restart.
  EXPECT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0),
            S_OK);
  EXPECT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0),
            E_UNEXPECTED);
}

TEST_F(BaseImplTest, GrabErrorsEndTheStreamWithTheirEvent) {
  const struct {
    int result;
    unsigned event;
  } cases[] = {{-1, kEvtError}, {-2, kEvtDisconnected}};
  for (const auto& c : cases) {
    Make();
    impl->Script({{2, 0}, {c.result, 0}});
    // The recorder is shared by both passes, so the first pass's event and end counts are cleared
    // while no camera thread is running.
    r.events.clear();
    r.ends = 0;
    ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, Recorder::EventCb, nullptr, &r,
                         nullptr, 0),
              S_OK);
    ASSERT_TRUE(Eventually([&] { return r.Count(c.event) == 1; })) << c.result;
    // Push3 counts a call with a null data pointer as the end of the stream, and one is expected
    // per failure. The grab's own result, -1 or -2, stays in status_.
    EXPECT_EQ(r.ends, 1);
    EXPECT_EQ(impl->status_.load(), c.result);
    cam->Close();
    cam = nullptr;
  }
}

TEST_F(BaseImplTest, SpecialGrabResultRaisesItsEventAndCountsARetry) {
  Make();
  impl->SetIdleAfterScript(true);
  // Unlike -1 and -2, the result -3 does not end the stream: the frame scripted after it still
  // arrives, and status_ reads 1 afterwards.
  impl->Script({{-3, 0}, {2, 0}});
  ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, Recorder::EventCb, nullptr, &r,
                       nullptr, 0),
            S_OK);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(r.mu);
    return r.seqs.size() == 1;
  }));
  EXPECT_EQ(r.Count(kEvtGrabSpecial), 1u);
  EXPECT_GE(impl->FrameStats().grabRetry.load(), 1u);
  EXPECT_EQ(impl->status_.load(), 1);
}

TEST_F(BaseImplTest, NoFrameTimeOutRunsOnTheInjectedClock) {
  win::FakeClock& clock = fakeClock;
  Make(0, &clock);
  // The limit is 1000 ms on the fake clock. The empty grab at 999 ms falls one short of it and the
  // 5000 ms step goes well past, so the event does not depend on how fast the machine runs.
  impl->noFrameTimeout_ = 1000;
  impl->SetIdleAfterScript(true);
  // One frame, then an empty grab 999 ms later (no event), then one 5 s later.
  impl->Script({{1, 0}, {0, 999}, {0, 0}, {0, 5000}, {0, 0}});
  ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, Recorder::EventCb, nullptr, &r,
                       nullptr, 0),
            S_OK);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtNoFrameTimeout) >= 1; }));
  EXPECT_GE(impl->GrabCalls(), 5u);
}

TEST_F(BaseImplTest, PauseHaltsGrabbingUntilResumed) {
  Make();
  EXPECT_EQ(cam->Pause(1), E_UNEXPECTED);
  ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0),
            S_OK);
  EXPECT_EQ(cam->Pause(1), S_OK);
  // Pausing a paused camera succeeds without a change, which S_FALSE tells apart from the first
  // pause.
  EXPECT_EQ(cam->Pause(1), S_FALSE);
  EXPECT_EQ(impl->SimCam::paused, 1);
  // The count is taken after Pause has returned and must then stand still, so Pause may not return
  // while a further grab can still begin.
  uint32_t calls = impl->GrabCalls();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(impl->GrabCalls(), calls);
  EXPECT_EQ(cam->Pause(0), S_OK);
  EXPECT_TRUE(Eventually([&] { return impl->GrabCalls() > calls + 2; }));
}

TEST_F(BaseImplTest, SoftwareTriggerGrabsExactlyTheTriggeredFrames) {
  Make();
  impl->triggerMode_ = 1;
  EXPECT_EQ(cam->Trigger(1), E_UNEXPECTED);
  ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0),
            S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // In trigger mode a started camera must not grab by itself. The exact counts here and after
  // Trigger(3) would also expose a surplus grab.
  EXPECT_EQ(impl->GrabCalls(), 0u);
  EXPECT_EQ(cam->Trigger(3), S_OK);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(r.mu);
    return r.seqs.size() == 3;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(impl->GrabCalls(), 3u);
  // 0xFFFF is not taken as 65535 frames: it sets a count close to the largest int. The bound lies
  // 15 below 0x7FFFFFFF, which leaves room for frames grabbed before the count is read.
  EXPECT_EQ(cam->Trigger(0xFFFF), S_OK);
  EXPECT_EQ(impl->triggerCount_.load() >= 0x7FFFFFF0, true);
  EXPECT_EQ(cam->Trigger(2), S_OK);
  // A new request replaces the running count and is not added to it. The value may already be
  // below 2 because the grab thread is using it up.
  EXPECT_LE(impl->triggerCount_.load(), 2);
  impl->triggerMode_ = 0;
  EXPECT_EQ(cam->Trigger(1), E_UNEXPECTED);
}

TEST_F(BaseImplTest, SingleTriggerModelRefusesSeveralFramesBeforeTheStartedCheck) {
  Make(FLAG_TRIGGER_SINGLE);
  // The camera is stopped for both calls, so the two codes show the order: a count above one fails
  // on the argument first, and a count of one gets as far as the state check.
  EXPECT_EQ(cam->Trigger(2), E_INVALIDARG);
  EXPECT_EQ(cam->Trigger(1), E_UNEXPECTED);
}

// ---- pull delivery ----

class PullTest : public BaseImplTest {
 protected:
  // Leaves the camera streaming in pull mode with the given number of scripted frames and then
  // idle. Zero frames gives a running camera that delivers nothing until a test adds a script.
  // Tests that need other model values call Make again or start the camera themselves.
  void StartPull(win::Clock* clock = nullptr, int frames = 3) {
    Make(0, clock);
    impl->FirstOpen();  // the open-time initialisation builds the image pipeline
    impl->SetIdleAfterScript(true);
    impl->Script(std::vector<sim::GrabStep>(size_t(frames), sim::GrabStep{2, 0}));
    ASSERT_EQ(
        cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Recorder::EventCb, nullptr, &r, nullptr, 0),
        S_OK);
  }
};

TEST_F(PullTest, EachFrameIsAnnouncedAndPulledInOrder) {
  StartPull(nullptr, 3);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtImage) == 3; }));
  std::vector<uint8_t> buf(64 * 48 * 3);
  FrameInfo info{};
  EXPECT_EQ(cam->WaitImage(0, nullptr, 0, 0, &info), S_OK);  // peek leaves it queued
  EXPECT_EQ(info.seq, 0u);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(cam->WaitImage(0, buf.data(), 24, 0, &info), S_OK);
    EXPECT_EQ(info.seq, i);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 48u);
  }
  // With a zero wait an empty queue answers E_PENDING, while a wait that runs out answers
  // RPC_E_TIMEOUT, as the next test shows.
  EXPECT_EQ(cam->WaitImage(0, buf.data(), 24, 0, &info), E_PENDING);
}

TEST_F(PullTest, WaitingPullTimesOutOnTheInjectedClock) {
  win::FakeClock& clock = fakeClock;
  StartPull(&clock, 0);
  std::vector<uint8_t> buf(64 * 48 * 3);
  // The elapsed time is read from the same fake clock that the wait runs on, so the 250 ms hold
  // whatever the real time taken.
  uint64_t t0 = clock.NowMs();
  EXPECT_EQ(cam->WaitImage(250, buf.data(), 24, 0, nullptr), RPC_E_TIMEOUT);
  EXPECT_GE(clock.NowMs() - t0, 250u);
}

// A pull that waits for a frame that never comes ends when the camera stops, not at its
// time-out: the stop wakes it once it sleeps.
TEST_F(PullTest, WaitingPullEndsWhenTheCameraStops) {
  // The stop has to come while the waiter is asleep inside WaitImage. A pull begun after the stop
  // also returns E_UNEXPECTED, so stopping too early would pass without testing the wake-up.
  StartPull(nullptr, 0);
  std::atomic<pid_t> tid{0};
  std::atomic<HRESULT> hr{S_OK};
  std::thread waiter([&] {
    // The kernel's thread id is needed here because the directories under /proc/self/task are
    // named by it, which std::thread::id does not provide.
    tid = pid_t(syscall(SYS_gettid));
    std::vector<uint8_t> buf(64 * 48 * 3);
    hr = cam->WaitImage(3600000, buf.data(), 24, 0, nullptr);
  });
  // Sleeping: the third field of the thread's status line.
  auto asleep = [&] {
    std::ifstream f("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
    std::string line;
    std::getline(f, line);
    // The thread name stands in parentheses and may itself hold spaces or a closing one, so the
    // search runs from the end. In "42 (a b) S 1" the state letter is two places after the last
    // parenthesis.
    const size_t at = line.rfind(')');
    // tid stays 0 until the waiter has stored its id, and until then no state that was read
    // counts.
    return tid.load() != 0 && at != std::string::npos && line.size() > at + 2 && line[at + 2] == 'S';
  };
  ASSERT_TRUE(Eventually(asleep));
  cam->Stop(0);
  waiter.join();
  EXPECT_EQ(hr.load(), E_UNEXPECTED);
}

TEST_F(PullTest, RefusedPullLeavesTheFrameQueued) {
  StartPull(nullptr, 1);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtImage) == 1; }));
  std::vector<uint8_t> buf(64 * 48 * 8);
  EXPECT_EQ(cam->WaitImage(0, buf.data(), 16, 0, nullptr), E_INVALIDARG);  // 16 bits from RGB24
  EXPECT_EQ(cam->WaitImage(0, buf.data(), 12, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(cam->WaitImage(0, buf.data(), 24, 100, nullptr), E_OUTOFMEMORY);  // row of 192 bytes
  FrameInfo info{};
  // None of the three refusals may use up the frame: the first pull that fits still gets seq 0.
  // The pitch -1 asks for packed rows.
  EXPECT_EQ(cam->WaitImage(0, buf.data(), 24, -1, &info), S_OK);
  EXPECT_EQ(info.seq, 0u);
}

TEST_F(PullTest, PullsAfterStopAreRefused) {
  StartPull(nullptr, 1);
  cam->Stop(0);
  std::vector<uint8_t> buf(64 * 48 * 3);
  // Whether or not the scripted frame was already queued, the answer is E_UNEXPECTED and not a
  // frame or E_PENDING.
  EXPECT_EQ(cam->WaitImage(0, buf.data(), 24, 0, nullptr), E_UNEXPECTED);
}

TEST_F(PullTest, SnapFromTheStreamGoesToTheStillQueue) {
  StartPull(nullptr, 0);
  EXPECT_EQ(cam->Snap(0, 0, 0, 0), E_INVALIDARG);
  EXPECT_EQ(cam->Snap(1, 1, 0, 0), E_NOTIMPL);  // no still resolutions
  // The index 0xFFFFFFFF takes the stills from the running stream, so it works on this model
  // although the snap by index above found no still resolutions.
  ASSERT_EQ(cam->Snap(0xFFFFFFFFu, 2, 0, 7), S_OK);
  // The frames are scripted after the snap is accepted, so the first two are sure to become the
  // stills and the third goes to the live queue. Scripted earlier, they could pass as ordinary
  // images.
  impl->Script({{2, 0}, {2, 0}, {2, 0}});
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtStill) == 2 && r.Count(kEvtImage) == 1; }));
  std::vector<uint8_t> buf(64 * 48 * 3);
  FrameInfo info{};
  ASSERT_EQ(cam->WaitStillImage(0, buf.data(), 24, 0, &info), S_OK);
  // Bit 0x8000 marks a still. The sequence numbers run on across both queues: 0 and 1 here, 2 for
  // the live image.
  EXPECT_TRUE(info.flag & 0x8000);
  EXPECT_EQ(info.seq, 0u);
  ASSERT_EQ(cam->WaitStillImage(0, buf.data(), 24, 0, &info), S_OK);
  EXPECT_EQ(info.seq, 1u);
  EXPECT_EQ(cam->WaitStillImage(0, buf.data(), 24, 0, &info), E_PENDING);
  ASSERT_EQ(cam->WaitImage(0, buf.data(), 24, 0, &info), S_OK);
  EXPECT_FALSE(info.flag & 0x8000);
  EXPECT_EQ(info.seq, 2u);
}

TEST_F(PullTest, StillQueueIsBoundedWhenNobodyPulls) {
  StartPull(nullptr, 0);
  ASSERT_EQ(cam->Snap(0xFFFFFFFFu, 6, 0, 0), S_OK);
  impl->Script(std::vector<sim::GrabStep>(6, sim::GrabStep{2, 0}));
  // Six stills are requested and nobody pulls, so the announcements are expected to pause at
  // three. The single pull below frees one place, and the fourth still follows.
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtStill) == 3; }));
  {
    // The inner scope releases the queue's mutex before the pull, which has to take a frame from
    // that same queue.
    std::lock_guard l(impl->backMutex_);
    EXPECT_LE(impl->stillQueue_.size(), size_t(impl->backEnd_));
  }
  std::vector<uint8_t> buf(64 * 48 * 3);
  ASSERT_EQ(cam->WaitStillImage(0, buf.data(), 24, 0, nullptr), S_OK);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtStill) == 4; }));
  std::lock_guard l(impl->backMutex_);
  EXPECT_LE(impl->stillQueue_.size(), size_t(impl->backEnd_));
}

TEST_F(PullTest, StillCaptureAtAnotherResolutionQueuesMarkedStills) {
  Make();
  // The model is changed after Make because Make fills it anew. The camera was given a pointer to
  // this same object, so it sees the second resolution.
  model.preview = 2;
  model.still = 2;
  model.res[1] = {32, 24};
  ASSERT_EQ(
      cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Recorder::EventCb, nullptr, &r, nullptr, 0),
      S_OK);
  EXPECT_EQ(cam->Snap(2, 1, 0, 0), E_INVALIDARG);
  ASSERT_EQ(cam->Snap(1, 2, 0, 9), S_OK);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtStill) == 2; }));
  std::vector<uint8_t> buf(64 * 48 * 3);
  FrameInfo info{};
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(cam->WaitStillImage(0, buf.data(), 24, 0, &info), S_OK);
    // The numbers 1000 and 1001 and the fill byte 0x5A show that these frames came from the still
    // capture and not from the live stream.
    EXPECT_EQ(info.seq, 1000 + i);
    EXPECT_TRUE(info.flag & 0x8000);
    EXPECT_EQ(buf[0], 0x5A);
  }
  std::lock_guard l(impl->stillMu);
  // The 1 is the resolution index given to Snap and the -1 is the way back. Two stills cost one
  // switch in each direction, not one per frame.
  EXPECT_EQ(impl->stillCalls, (std::vector<int>{1, -1}));  // count 2: leaves after the last frame
}

TEST_F(PullTest, StreamCameraRefusesAStillOfAnotherSizeAtOnce) {
  // A stream camera sends frames of its live size only: a still of another size is refused when
  // asked for, rather than accepted and left to wait for a frame that never comes.
  Make(FLAG_GIGE_CLASS1);
  model.preview = 2;
  model.still = 2;
  model.res[1] = {32, 24};
  ASSERT_EQ(
      cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Recorder::EventCb, nullptr, &r, nullptr, 0),
      S_OK);
  // The test above has the same two resolutions and accepts this request. With the stream flag set
  // it must fail in the call itself, with no error or still event.
  EXPECT_EQ(cam->Snap(1, 1, 0, 0), E_NOTIMPL);
  EXPECT_EQ(r.Count(kEvtError), 0u);
  EXPECT_EQ(r.Count(kEvtStill), 0u);
}

TEST_F(PullTest, TriggerSyncReturnsItsFrameOrTimesOut) {
  Make();
  impl->FirstOpen();  // an image pipeline writes the frame the call hands back
  impl->triggerMode_ = 1;
  ASSERT_EQ(
      cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Recorder::EventCb, nullptr, &r, nullptr, 0),
      S_OK);
  std::vector<uint8_t> buf(64 * 48 * 3);
  FrameInfo info{};
  // The null buffer is refused before a frame is triggered: the next call still receives seq 0.
  EXPECT_EQ(cam->TriggerSync(2000, nullptr, 24, 0, &info), E_POINTER);
  ASSERT_EQ(cam->TriggerSync(2000, buf.data(), 24, 0, &info), S_OK);
  EXPECT_EQ(info.seq, 0u);
  EXPECT_EQ(r.Count(kEvtImage), 0u);  // the waiting call takes the frame, no event
  // Until here the simulated camera answered the trigger with a frame. From now on its grabs come
  // back empty, so the 20 ms wait has to run out.
  impl->SetIdleAfterScript(true);
  EXPECT_EQ(cam->TriggerSync(20, buf.data(), 24, 0, &info), RPC_E_TIMEOUT);
}

// ---- the thread guard ----

namespace {
// Calls ResetDefect from inside the event callback, thus on one of the camera's own threads, and
// keeps the answer. The call counter rises on image events alone, and the first of them makes the
// attempt.
struct GuardProbe {
  ICam* cam = nullptr;
  std::atomic<HRESULT> reset{S_OK};
  std::atomic<int> calls{0};
  static void Ex(unsigned code, const void*, unsigned, void* ctx) {
    auto* p = static_cast<GuardProbe*>(ctx);
    if (code != kEvtImage || p->calls++ != 0) return;
    p->reset = p->cam->ResetDefect();
  }
};
}  // namespace

TEST_F(BaseImplTest, RestartingCallsFromTheCamerasThreadsAreRefused) {
  Make();
  GuardProbe probe;
  probe.cam = cam;
  ASSERT_EQ(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, GuardProbe::Ex, &probe, nullptr, 0),
            S_OK);
  ASSERT_TRUE(Eventually([&] { return probe.calls.load() > 0; }));
  EXPECT_EQ(probe.reset.load(), RPC_E_WRONG_THREAD);
  EXPECT_TRUE(impl->Started());
  // The guard depends on the calling thread, not on the camera's state: the test's thread passes
  // both while the stream runs and after it has stopped.
  EXPECT_EQ(impl->CheckWrongThread(), S_OK);
  EXPECT_NE(cam->ResetDefect(), RPC_E_WRONG_THREAD);  // from the caller's thread it restarts the stream
  EXPECT_TRUE(impl->Started());
  cam->Stop(0);
  EXPECT_EQ(impl->CheckWrongThread(), S_OK);
}

namespace {
// Stops the camera from inside its first image callback. The flag is set once that Stop has
// returned, so an image announced later is counted in afterStop and does not ask for another stop.
struct StopProbe {
  ICam* cam = nullptr;
  std::atomic<int> images{0}, afterStop{0};
  std::atomic<bool> stopped{false};
  static void Ex(unsigned code, const void*, unsigned, void* ctx) {
    auto* p = static_cast<StopProbe*>(ctx);
    if (code != kEvtImage) return;
    if (p->stopped) {
      ++p->afterStop;
      return;
    }
    ++p->images;
    p->cam->Stop(0);
    p->stopped = true;
  }
};
}  // namespace

// A stop from the camera's own callback cannot join that thread: the stream halts at once and
// the stop completes on a thread of its own once the callback has returned.
TEST_F(BaseImplTest, StopFromTheCamerasCallbackStopsOnceTheCallbackReturned) {
  Make();
  StopProbe probe;
  probe.cam = cam;
  ASSERT_EQ(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, StopProbe::Ex, &probe, nullptr, 0),
            S_OK);
  // Stop has only been requested when the callback returns. Started() turning false is the sign
  // that the deferred stop is complete, so the thread checks come after it.
  ASSERT_TRUE(Eventually([&] { return !impl->Started(); }));
  EXPECT_FALSE(impl->HasThread(BaseImpl::Thread::kGrab));
  EXPECT_FALSE(impl->HasThread(BaseImpl::Thread::kPipeline));
  EXPECT_EQ(probe.images.load(), 1);
  EXPECT_EQ(probe.afterStop.load(), 0);
  // Started again from the caller's thread, as after any stop.
  probe.stopped = false;
  ASSERT_EQ(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, StopProbe::Ex, &probe, nullptr, 0),
            S_OK);
  ASSERT_TRUE(Eventually([&] { return !impl->Started(); }));
  EXPECT_EQ(probe.images.load(), 2);
}

// ---- window messages ----

namespace {
// Posts may come from a camera thread while the test reads the list, so each access takes this
// mutex. A pair holds wparam first and the message number second.
std::mutex g_postMu;
std::vector<std::pair<uintptr_t, uint32_t>> g_posts;
}  // namespace

// The test supplies the function itself. C linkage keeps the name unmangled and default visibility
// lets a lookup by name at run time find it. Posts for another window, or with a non-zero lparam,
// are not recorded, so they would leave the expected count short.
extern "C" __attribute__((visibility("default"))) int PostMessageW(void* hwnd, uint32_t msg, uintptr_t wparam,
                                                                   intptr_t lparam) {
  std::lock_guard l(g_postMu);
  if (lparam == 0 && hwnd == reinterpret_cast<void*>(0x1234)) g_posts.emplace_back(wparam, msg);
  return 1;
}

TEST_F(BaseImplTest, WindowMessagesArePostedThroughTheFunctionFoundByName) {
  ASSERT_NE(FindPostMessage(), nullptr);
  Make();
  impl->SetIdleAfterScript(true);
  impl->Script({{2, 0}, {2, 0}});
  // The window handle is a mere number that PostMessageW compares and does not dereference. A
  // start with a window and no callbacks counts as pull mode.
  ASSERT_EQ(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       reinterpret_cast<HWND>(0x1234), 0x8001),
            S_OK);
  EXPECT_TRUE(impl->IsPullMode());
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(g_postMu);
    return g_posts.size() == 2;
  }));
  std::lock_guard l(g_postMu);
  for (auto& p : g_posts) {
    EXPECT_EQ(p.first, kEvtImage);
    EXPECT_EQ(p.second, 0x8001u);
  }
}

// ---- pull conversion ----

TEST(PullConversion, EveryPixelOfEveryRowAtEachPitch) {
  // Each output byte named by the source byte of its pixel it copies; kZero is written as 0,
  // kKeep leaves the caller's byte as it was.
  constexpr int kZero = -1, kKeep = -2;
  // Each row gives the requested bits, the source format e and the byte map for one pixel. From
  // 8-bit grey (e 3) to 24 bits the map is {0, 0, 0}, one grey byte three times. To 32 bits the
  // fourth byte depends on the source: copied from e 2, zeroed from e 0, left alone from e 3.
  const struct {
    int bits;
    uint32_t e;
    std::vector<int> from;
  } rows[] = {
      {8, 3, {0}},          {8, 0, {0}},          {8, 2, {0}},
      {16, 4, {0, 1}},      {16, 1, {0, 1}},      {16, 5, {0, 1}},
      {24, 0, {0, 1, 2}},   {24, 2, {0, 1, 2}},   {24, 3, {0, 0, 0}},
      {32, 2, {0, 1, 2, 3}}, {32, 0, {0, 1, 2, kZero}}, {32, 3, {0, 0, 0, kKeep}},
      {48, 1, {0, 1, 2, 3, 4, 5}}, {48, 5, {0, 1, 2, 3, 4, 5}}, {48, 4, {0, 1, 0, 1, 0, 1}},
      {64, 5, {0, 1, 2, 3, 4, 5, 6, 7}}, {64, 1, {0, 1, 2, 3, 4, 5, kKeep, kKeep}},
      {64, 4, {0, 1, 0, 1, 0, 1, kKeep, kKeep}},
  };
  constexpr uint32_t w = 5, h = 3;  // odd: source and destination rows are padded
  for (const auto& r : rows) {
    const unsigned srcBpp = OutputFormatBits(r.e) / 8, dstBpp = unsigned(r.bits) / 8;
    const uint64_t srcPitch = DibStride(OutputFormatBits(r.e), w);
    std::vector<uint8_t> src(srcPitch * h);
    // The step of 7 is odd and the largest source has 8 * 5 * 3 = 120 bytes, so no two source
    // bytes are equal and a byte copied from the wrong place shows up.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 3);
    const uint64_t packed = uint64_t(dstBpp) * w;
    // Five pixels at 32 or 64 bits take 20 or 40 bytes, already a multiple of four. The other
    // widths need padding: at 24 bits 15 bytes become 16.
    const uint64_t dib = (r.bits == 32 || r.bits == 64) ? packed : DibStride(unsigned(r.bits), w);
    // The three pitches are 0 for the bitmap stride, -1 for packed rows and a positive byte count
    // taken as it is. At 24 bits that gives 16, 15 and 20.
    for (auto [rowPitch, pitch] : {std::pair<int, uint64_t>{0, dib}, {-1, packed}, {int(packed) + 5, packed + 5}}) {
      SCOPED_TRACE(testing::Message() << r.bits << " from " << r.e << ", pitch " << rowPitch);
      // The fill value 0xEE reveals stray writes, both in the row padding and in the 16 spare
      // bytes after the last row.
      std::vector<uint8_t> dst(pitch * h + 16, 0xEE);
      ASSERT_EQ(ConvertPull(src.data(), r.e, w, h, dst.data(), r.bits, rowPitch), S_OK);
      int wrong = 0;
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x)
          for (unsigned k = 0; k < dstBpp; ++k) {
            const int f = r.from[k];
            const uint8_t want = f == kZero ? 0 : f == kKeep ? 0xEE : src[srcPitch * y + srcBpp * x + unsigned(f)];
            wrong += dst[pitch * y + dstBpp * x + k] != want;
          }
        for (uint64_t i = packed; i < pitch; ++i) wrong += dst[pitch * y + i] != 0xEE;  // padding untouched
      }
      for (uint64_t i = pitch * h; i < dst.size(); ++i) wrong += dst[i] != 0xEE;
      EXPECT_EQ(wrong, 0);
    }
  }
  // Refused pairs.
  std::vector<uint8_t> s(64), d(64);
  // Four of the pairs would have to change the sample depth between 8 and 16 bits, such as 16 bits
  // from RGB24, and 12 is not a pull width. These are refused, not approximated.
  for (auto [bits, e] : {std::pair{16, 0u}, {8, 1u}, {24, 4u}, {64, 3u}, {12, 0u}})
    EXPECT_EQ(ConvertPull(s.data(), e, 2, 1, d.data(), bits, 0), E_INVALIDARG) << bits << " from " << e;
}

TEST(PullConversion, RowPitchPadsPacksOrIsRefused) {
  // 3 x 2 RGB24 source rows sit at a 12-byte stride.
  std::vector<uint8_t> s(24);
  // Each byte holds its own index, so the value 12 marks the start of the second source row. Where
  // it turns up in the output, at 12 or at 9, tells the pitch that was used.
  for (unsigned i = 0; i < s.size(); ++i) s[i] = uint8_t(i);
  std::vector<uint8_t> d(64, 0xEE);
  ASSERT_EQ(ConvertPull(s.data(), 0, 3, 2, d.data(), 24, 0), S_OK);
  EXPECT_EQ(d[12], 12);  // second row at the bitmap stride
  std::fill(d.begin(), d.end(), 0xEE);
  ASSERT_EQ(ConvertPull(s.data(), 0, 3, 2, d.data(), 24, -1), S_OK);
  EXPECT_EQ(d[9], 12);  // packed
  // A positive pitch must hold a whole row, and 8 is less than the 9 bytes of three RGB24 pixels.
  EXPECT_EQ(ConvertPull(s.data(), 0, 3, 2, d.data(), 24, 8), E_OUTOFMEMORY);
  // Zero bits means the caller leaves the choice open: CheckBits fills in the width of the output
  // format, 16 for format 4, and refuses the unknown format 6.
  int bits = 0;
  EXPECT_EQ(CheckBits(bits, 4), S_OK);
  EXPECT_EQ(bits, 16);
  bits = 0;
  EXPECT_EQ(CheckBits(bits, 6), E_INVALIDARG);
}

TEST(PixelFormats, TableAndNames) {
  EXPECT_STREQ(PixelFormatName(12), "RAW12PACK");
  EXPECT_STREQ(PixelFormatName(20), "none");
  EXPECT_EQ(kPixelFormats[11].bitsPerPixel, 12);
  EXPECT_EQ(PixelFormatBytes(8), 3u);
  EXPECT_TRUE(kPixelFormats[16].hdr);
}

TEST(CallbackPair, ReadersNeverSeeACallbackWithAnotherCallbacksContext) {
  AtomicCallback<PEXPO_CALLBACK> cb;
  // Even with nothing stored Load returns a pair, whose function is null, so a reader may
  // dereference the result but must test fn.
  EXPECT_EQ(cb.Load()->fn, nullptr);
  // Two callbacks, each with the one context it accepts; a torn pair calls one with the other's.
  static int tagA = 0, tagB = 0;
  // Static variables can be used in a lambda without a capture, and a lambda needs to be
  // captureless to convert to a plain function pointer.
  static std::atomic<int> mismatched{0}, calls{0};
  auto fa = [](void* ctx) {
    ++calls;
    if (ctx != &tagA) ++mismatched;
  };
  auto fb = [](void* ctx) {
    ++calls;
    if (ctx != &tagB) ++mismatched;
  };
  // The first pair is stored before the loop below starts, because that loop calls fn without a
  // null test.
  cb.Store(fa, &tagA);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The stores start once the reader runs: on a busy machine the writer could finish first.
    while (calls.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 20000; ++i) {
      if (i & 1) cb.Store(fa, &tagA);
      else cb.Store(fb, &tagB);
    }
    done = true;
  });
  do {
    // One Load supplies both the function and its context. Loading twice could mix two stores and
    // report a mismatch that the class did not cause.
    auto p = cb.Load();
    p->fn(p->ctx);
  } while (!done);
  writer.join();
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(mismatched.load(), 0);
}

// ---- sizes and formats ----

TEST_F(BaseImplTest, ResolutionChoiceAndSizes) {
  Make();
  model.preview = 2;
  model.res[1] = {32, 24};
  // Nine is not a valid index on this model, so a get_eSize that failed to write its result would
  // be noticed.
  unsigned index = 9;
  EXPECT_EQ(cam->get_eSize(nullptr), E_POINTER);
  EXPECT_EQ(cam->put_Size(10, 10), E_INVALIDARG);
  EXPECT_EQ(cam->put_eSize(2), E_INVALIDARG);
  // A zero side matches anything: (0, 24) finds the second resolution by its height and (64, 0)
  // below finds the first by its width. (10, 10) matches neither and is refused.
  EXPECT_EQ(cam->put_Size(0, 24), S_OK);
  ASSERT_EQ(cam->get_eSize(&index), S_OK);
  EXPECT_EQ(index, 1u);
  int w = 0, h = 0;
  EXPECT_EQ(cam->get_Size(&w, &h), S_OK);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(cam->put_Size(64, 0), S_OK);
  ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0),
            S_OK);
  // The resolution is fixed while the camera runs, so even a valid index is refused after Start.
  EXPECT_EQ(cam->put_eSize(1), E_UNEXPECTED);
  EXPECT_EQ(cam->get_Resolution(2, &w, &h), E_INVALIDARG);
  EXPECT_EQ(cam->get_MonoMode(), S_FALSE);
}

TEST_F(BaseImplTest, FinalSizeFollowsRegionAndSoftwareBinning) {
  Make();
  model.res[0] = {200, 120};
  int w = 0, h = 0;
  EXPECT_EQ(cam->get_FinalSize(&w, nullptr), E_POINTER);
  ASSERT_EQ(cam->get_FinalSize(&w, &h), S_OK);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 120);
  // The region replaces the full 200 x 120 before binning divides it, and the results are rounded
  // down to even: 100 / 4 = 25 gives 24, and 60 / 4 = 15 gives 14.
  impl->roi_ = RECT{0, 0, 100, 60};
  impl->binning_ = 4;
  ASSERT_EQ(cam->get_FinalSize(&w, &h), S_OK);
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 14);
}

TEST_F(BaseImplTest, RawFormatAndSupportedFormats) {
  Make();
  unsigned cc = 0, bits = 0;
  ASSERT_EQ(cam->get_RawFormat(&cc, &bits), S_OK);
  EXPECT_EQ(bits, 8u);
  // Any of the four Bayer orders is accepted, because this test does not fix which one the model
  // reports.
  EXPECT_TRUE(cc == MAKEFOURCC('R', 'G', 'G', 'B') || cc == MAKEFOURCC('G', 'B', 'R', 'G') ||
              cc == MAKEFOURCC('B', 'G', 'G', 'R') || cc == MAKEFOURCC('G', 'R', 'B', 'G'));
  int n = -5, f = -5;
  // The index -1 asks for the number of formats and 0 to n - 1 for the entries, so n itself is
  // already out of range.
  EXPECT_EQ(cam->get_PixelFormatSupport(-1, nullptr), E_POINTER);
  ASSERT_EQ(cam->get_PixelFormatSupport(-1, &n), S_OK);
  EXPECT_EQ(n, impl->formatCount);
  if (n > 0) {
    ASSERT_EQ(cam->get_PixelFormatSupport(0, &f), S_OK);
    EXPECT_EQ(f, 0);  // RAW8 is the model's only format
  }
  EXPECT_EQ(cam->get_PixelFormatSupport(n, &f), E_INVALIDARG);
  // The flag is added to the model of the existing camera, so get_RawFormat has to look at it on
  // each call. The null shows that the second result may be left out.
  model.flag |= FLAG_MONO;
  ASSERT_EQ(cam->get_RawFormat(&cc, nullptr), S_OK);
  EXPECT_EQ(cc, MAKEFOURCC('Y', 'Y', 'Y', 'Y'));
}

TEST_F(BaseImplTest, StreamBackendFillsFrontBuffersThroughTheCallables) {
  Make(FLAG_GIGE_CLASS1);
  ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0),
            S_OK);
  EXPECT_FALSE(impl->HasThread(BaseImpl::Thread::kGrab));  // the backend's own thread grabs
  // The test plays the backend's thread: it borrows a free buffer, fills in the frame data and
  // hands it back with true to queue it. get_front gives null while no buffer is free, hence the
  // polling.
  for (uint32_t i = 0; i < 3; ++i) {
    FrontBuffer* b = nullptr;
    ASSERT_TRUE(Eventually([&] { return (b = impl->get_front(nullptr)) != nullptr; }));
    b->frame.info = FrameInfo{};
    b->frame.info.seq = 50 + i;
    impl->release_front(b, true);
  }
  FrontBuffer* empty = impl->get_front(nullptr);
  ASSERT_NE(empty, nullptr);
  // Returned with false, an unfilled buffer goes back without being delivered, so the recorder
  // must still end up with just the three sequence numbers.
  impl->release_front(empty, false);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(r.mu);
    return r.seqs.size() == 3;
  }));
  EXPECT_EQ(r.seqs, (std::vector<uint32_t>{50, 51, 52}));
}

TEST_F(BaseImplTest, StartStopUnderConcurrentCallers) {
  Make();
  std::atomic<bool> done{false};
  std::vector<std::thread> callers;
  // The results are ignored because the calls fall before, during and after each start and may
  // rightly be refused. The point is that they overlap Start and Stop without a crash or a hang.
  // One thread alone requests stills.
  for (int t = 0; t < 3; ++t)
    callers.emplace_back([&, t] {
      std::vector<uint8_t> buf(64 * 48 * 4);
      unsigned a, b, c;
      while (!done) {
        cam->WaitImage(0, buf.data(), 32, 0, nullptr);
        cam->get_FrameRate(&a, &b, &c);
        cam->put_ExpoCallback(nullptr, &a);
        if (t == 0) cam->Snap(0xFFFFFFFFu, 1, 0, 0);
        cam->WaitStillImage(0, buf.data(), 24, -1, nullptr);
      }
    });
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(
        cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Recorder::EventCb, nullptr, &r, nullptr, 0),
        S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cam->Stop(0);
  }
  done = true;
  for (auto& c : callers) c.join();
  EXPECT_FALSE(impl->Started());
  // The camera still streams after the storm.
  ASSERT_EQ(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Recorder::EventCb, nullptr, &r, nullptr, 0),
            S_OK);
  // The recorder still holds the image events of the earlier rounds, so a rise above this count is
  // what shows that new frames arrive.
  size_t before = r.Count(kEvtImage);
  EXPECT_TRUE(Eventually([&] { return r.Count(kEvtImage) > before; }));
}
