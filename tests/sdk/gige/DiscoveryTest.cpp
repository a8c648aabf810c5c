/*
 * Runs the network camera manager against a simulated camera on loopback and checks its camera
 * list, lookups, adapters and notices. The manager works on its own thread, so results are awaited
 * with WaitFor rather than read at once. In most tests a FakeClock drives time: advancing it by
 * 1000 ms brings the next discovery round, and more than three seconds of silence removes a
 * camera. Names shared between processes carry a tag, and tests that set up their own manager
 * unlink them at the end.
 */
#include "tests/sdk/gige/GigeHarness.h"

#include "platform/win/Utf.h"
#include "sdk/gige/GBytes.h"
#include "tests/FakeClock.h"

#include <sys/wait.h>

using namespace gige;
using namespace gige::test;

// The hot-plug count goes up by one at each step: 1 when found, 2 when renamed, 3 when expired, 4
// when back.
TEST(GigeDiscovery, FoundRenamedExpiredAndBack) {
  win::FakeClock clock;
  Rig rig(&clock);
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  // The hot-plug notice follows the camera's listing on the manager's thread.
  EXPECT_TRUE(WaitFor([&] { return rig.hotplugs.load() == 1; }));
  EXPECT_EQ(cam->info().ip, "127.0.0.1");
  EXPECT_EQ(cam->dsize(), 1408u);
  EXPECT_EQ(win::Utf16ToUtf8(cam->displayName()), "cam");
  EXPECT_EQ(win::Utf16ToUtf8(cam->wideId()), "~SIMCAM1");

  // Rename: the next broadcast's reply changes the name and notifies once.
  rig.cam->SetName("bench");
  clock.AdvanceMs(1000);
  ASSERT_TRUE(WaitFor([&] { return cam->name() == "bench"; }));
  EXPECT_EQ(win::Utf16ToUtf8(cam->displayName()), "bench");
  EXPECT_TRUE(WaitFor([&] { return rig.hotplugs.load() == 2; }));
  EXPECT_EQ(rig.mngr->FindCamera("name:bench"), cam);
  EXPECT_EQ(rig.mngr->Cameras().size(), 1u);

  // Silent for more than three seconds: gone.
  rig.cam->SetSilent(true);
  // The camera is silenced before the clock moves; otherwise its answer to the round now due would
  // keep it listed.
  clock.AdvanceMs(3001);
  ASSERT_TRUE(WaitFor([&] { return rig.mngr->Cameras().empty(); }));
  EXPECT_TRUE(WaitFor([&] { return rig.hotplugs.load() == 3; }));

  // Answers again: back as a new camera.
  rig.cam->SetSilent(false);
  clock.AdvanceMs(1000);
  ASSERT_TRUE(WaitFor([&] { return rig.mngr->FindCamera("~SIMCAM1") != nullptr; }));
  // The test still holds the old object through cam, so its address cannot be reused and differing
  // pointers do mean a new camera.
  EXPECT_NE(rig.mngr->FindCamera("~SIMCAM1"), cam);
  EXPECT_TRUE(WaitFor([&] { return rig.hotplugs.load() == 4; }));
}

TEST(GigeDiscovery, LookupForms) {
  win::FakeClock clock;
  Rig rig(&clock);
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  EXPECT_EQ(rig.mngr->FindCamera("~SN0001"), cam);  // sid miss falls back to sn
  EXPECT_EQ(rig.mngr->FindCamera("ip:127.0.0.1"), cam);
  EXPECT_EQ(rig.mngr->FindCamera("sn:SN0001"), cam);
  EXPECT_EQ(rig.mngr->FindCamera("name:cam"), cam);
  EXPECT_EQ(rig.mngr->FindCamera("xxx:SN0001"), cam);  // sn from the fifth character
  // Text without a known prefix is matched from its fifth character, and this one has just four.
  EXPECT_EQ(rig.mngr->FindCamera("SN01"), nullptr);
  EXPECT_EQ(rig.mngr->FindCamera("name:"), nullptr);
  EXPECT_EQ(rig.mngr->FindCamera("ip:127.0.0.2"), nullptr);
}

TEST(GigeDiscovery, SameCameraThroughTwoAdaptersStaysOnTheFirst) {
  win::FakeClock clock;
  Rig rig(&clock, {}, {LoopAdapter("127.0.0.1", 1, 1), LoopAdapter("127.0.0.2", 2, 2)});
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  // Each round sends one request through each adapter, so two requests and then four mean that
  // both adapters have asked twice. The second path must neither add a camera nor raise another
  // notice.
  ASSERT_TRUE(WaitFor([&] { return rig.cam->discoveryRequests() >= 2; }));
  clock.AdvanceMs(1000);
  ASSERT_TRUE(WaitFor([&] { return rig.cam->discoveryRequests() >= 4; }));
  EXPECT_EQ(rig.mngr->Cameras().size(), 1u);
  EXPECT_EQ(rig.mngr->FindCamera("~SIMCAM1"), cam);
  EXPECT_EQ(rig.hotplugs.load(), 1);
  EXPECT_EQ(rig.mngr->Adapters().size(), 2u);
}

// The packet size choice is a four-bit field at bit 45 of flags: with an MTU of 9000, the value 1
// gives 8000 and 2 gives 8800, or 8832 with bit 8 of flags2. At the two smaller MTUs the size
// drops to 1408.
TEST(GigeDiscovery, PacketSizeFollowsTheMtu) {
  struct Case {
    uint32_t mtu;
    uint64_t flags;
    uint32_t flags2;
    uint8_t hsizecode;
    uint32_t dsize;
  } cases[] = {
      {9000, 1ull << 45, 0, 0, 8000},
      {9000, 1ull << 46, 0, 0, 8800},
      {9000, 1ull << 46, 1u << 8, 0, 8832},
      {4030, 1ull << 46, 0, 1, 1408},
      {1500, 1ull << 46, 0, 0, 1408},
  };
  for (const auto& c : cases) {
    win::FakeClock clock;
    sim::SimGigeCamera::Options opt;
    // The whole field is cleared first, or a bit from the default record would mix with the case's
    // own.
    opt.info.flags = (opt.info.flags & ~(0xFull << 45)) | c.flags;
    opt.info.flags2 = c.flags2;
    opt.info.hsizecode = c.hsizecode;
    Rig rig(&clock, opt, {LoopAdapter("127.0.0.1", 1, 1, c.mtu)});
    auto cam = rig.Find();
    ASSERT_TRUE(cam) << c.mtu;
    EXPECT_EQ(cam->dsize(), c.dsize) << c.mtu;
    EXPECT_EQ(cam->hsize(), c.hsizecode ? 18u : 16u);
  }
}

// Each record is tried in strict and in service mode. Service mode lets through all but the bad
// erase block, which fix_camera refuses in either mode.
TEST(GigeDiscovery, BadRepliesAreDropped) {
  struct Case {
    const char* what;
    void (*edit)(GDeviceInfo&);
    bool lenientAccepts;
  } cases[] = {
      {"17 resolutions", [](GDeviceInfo& r) { r.resolutions.assign(17, r.resolutions[0]); }, true},
      {"no params", [](GDeviceInfo& r) { r.params.clear(); }, true},
      {"header size code 2", [](GDeviceInfo& r) { r.hsizecode = 2; }, true},
      {"bad trailer", [](GDeviceInfo& r) { r.trailer[0] = 'Q', r.trailer[1] = 'Q'; }, true},
      {"fails fix_camera", [](GDeviceInfo& r) { r.eraseblock = 132000; }, false},
  };
  for (bool lenient : {false, true}) {
    for (const auto& c : cases) {
      win::FakeClock clock;
      sim::SimGigeCamera::Options opt;
      c.edit(opt.info);
      Rig rig(&clock, opt);
      PrivateFlagPut(lenient ? ServiceMode : 0, ServiceMode);
      ASSERT_TRUE(WaitFor([&] { return rig.cam->discoveryRequests() >= 1; }));
      // The rig is already running when the flag is set, so the first reply may have been judged
      // without it. A second round makes sure one is judged with it.
      clock.AdvanceMs(1000);
      ASSERT_TRUE(WaitFor([&] { return rig.cam->discoveryRequests() >= 2; }));
      // The long limit is used where a camera is expected, and there the wait ends as soon as it
      // appears. Where none is expected the whole limit passes, so it is kept short.
      bool found = WaitFor([&] { return !rig.mngr->Cameras().empty(); }, lenient && c.lenientAccepts ? 2000 : 50);
      EXPECT_EQ(found, lenient && c.lenientAccepts) << c.what << " lenient " << lenient;
      PrivateFlagPut(0, ServiceMode);
    }
  }
  // A reply that is not a record at all changes nothing.
  win::FakeClock clock;
  sim::SimGigeCamera::Options raw;
  // The first byte is a valid version, 5, so these bytes fail for being too few.
  raw.rawReply = {5, 3, 1};
  Rig rig(&clock, raw);
  ASSERT_TRUE(WaitFor([&] { return rig.cam->discoveryRequests() >= 1; }));
  EXPECT_FALSE(WaitFor([&] { return !rig.mngr->Cameras().empty(); }, 50));
}

// Sets up the manager by hand because the adapter list has to change while it runs. The scan
// function returns a copy of the shared list under a mutex, as the test thread replaces an entry
// in it.
TEST(GigeDiscovery, AddressChangeReplacesTheAdapter) {
  win::FakeClock clock;
  auto adapters = std::make_shared<std::vector<AdapterScan>>(std::vector<AdapterScan>{LoopAdapter("127.0.0.1", 1, 1)});
  GlobalConfigResetForTest();
  sim::SimGigeCamera cam({});
  MngrEnv env;
  env.clock = &clock;
  env.ipcTag = UniqueTag();
  env.net.target = htonl(INADDR_LOOPBACK);
  env.net.discoveryPort = cam.discoveryPort();
  std::mutex mu;
  env.net.scan = [&] {
    std::lock_guard<std::mutex> lk(mu);
    return *adapters;
  };
  {
    // The manager lives in its own block so that it is gone before its shared names are unlinked
    // and before the locals its scan function refers to.
    GMngr m(nullptr, env);
    ASSERT_TRUE(WaitFor([&] { return m.FindCamera("~SIMCAM1") != nullptr; }));
    {
      // The lock ends with this block, before the change is announced, because the scan takes the
      // same mutex.
      std::lock_guard<std::mutex> lk(mu);
      (*adapters)[0] = LoopAdapter("127.0.0.3", 1, 1);
    }
    m.NotifyNetworkChange();
    // The old record loses its socket but stays while the camera holds it.
    ASSERT_TRUE(WaitFor([&] {
      auto a = m.Adapters();
      return a.size() == 1 && a[0]->sendSocket < 0;
    }));
    // Once the camera has gone the record is removed and the new address comes in.
    cam.SetSilent(true);
    clock.AdvanceMs(3001);
    ASSERT_TRUE(WaitFor([&] {
      auto a = m.Adapters();
      return a.size() == 1 && a[0]->ip == "127.0.0.3" && a[0]->sendSocket >= 0;
    }));
    cam.SetSilent(false);
    clock.AdvanceMs(1000);
    ASSERT_TRUE(WaitFor([&] { return m.FindCamera("~SIMCAM1") != nullptr; }));
    EXPECT_EQ(m.FindCamera("~SIMCAM1")->adapter()->ip, "127.0.0.3");
  }
  SharedCounter::Unlink(env.ipcTag);
  GlobalStop::Unlink(env.ipcTag);
}

TEST(GigeDiscovery, GlobalStopDisconnectsEveryCameraOnce) {
  win::FakeClock clock;
  Rig rig(&clock);
  auto cam = rig.Find();
  ASSERT_TRUE(cam);
  std::atomic<int> disconnects{0};
  ASSERT_EQ(cam->open(false,
                      [&](int32_t code, int32_t, const uint8_t*) {
                        if (code == kEvtDisconnect) ++disconnects;
                      }),
            S_OK);
  GlobalStop other(rig.tag);  // as another process would
  ASSERT_TRUE(other.Set());
  ASSERT_TRUE(WaitFor([&] { return disconnects.load() == 1; }));
  // Setting the stop again must add no event, since the camera has already reported its
  // disconnect.
  ASSERT_TRUE(other.Set());
  EXPECT_FALSE(WaitFor([&] { return disconnects.load() > 1; }, 60));
  EXPECT_TRUE(cam->disconnectReported());
  cam->close();
}

TEST(GigeDiscovery, BackendStartEnumerationAndLookup) {
  MngrEnv probe;
  EXPECT_FALSE(SimTargetFromText("10.0.0.1:59018", probe));  // loopback only
  EXPECT_FALSE(SimTargetFromText("127.0.0.1", probe));
  EXPECT_TRUE(SimTargetFromText("127.0.0.1:59018", probe));

  const std::string tag = UniqueTag();
  // The child reports through its exit code: 0 for success, otherwise the number of a failed
  // check, where a later failure overwrites an earlier one.
  pid_t pid = fork();
  if (pid == 0) {
    // The process-wide start runs once per process: test it in a child.
    int code = 0;
    {
      GlobalConfigResetForTest();
      sim::SimGigeCamera cam({});
      MngrEnv env;
      env.ipcTag = tag;
      SetInitEnv(env);
      std::string target = "127.0.0.1:" + std::to_string(cam.discoveryPort());
      // The environment and the simulator's address must be in place before gige_init, which
      // starts the manager from them.
      setenv("NEMBRA_GIGE_SIM", target.c_str(), 1);
      std::atomic<int> plugs{0};
      // The first call starts without a callback, the second supplies one and still counts as
      // S_OK, and the third has nothing left to add, hence S_FALSE.
      if (gige_init(nullptr, nullptr) != S_OK) code = 1;
      if (gige_init(nullptr, [&] { ++plugs; }) != S_OK) code = 2;  // late callback is stored
      if (gige_init(nullptr, [&] { ++plugs; }) != S_FALSE) code = 3;
      std::vector<DeviceListEntry> list;
      WaitFor([&] {
        list.clear();
        EnumGigeDevices(list);
        return !list.empty();
      });
      if (list.size() != 1 || win::Utf16ToUtf8(list[0].id) != "~SIMCAM1" ||
          win::Utf16ToUtf8(list[0].displayname) != "cam" || !list[0].model)
        code = 4;
      std::string ip;
      if (FindGigeDevice(u"~SIMCAM1", ip) != S_OK || ip != "127.0.0.1") code = 5;
      if (FindGigeDevice(u"~nobody", ip) != E_INVALIDARG) code = 6;
      if (plugs.load() > 1) code = 7;  // one insert, at most one notification
      gige_fini();
      if (FindGigeDevice(u"~SIMCAM1", ip) != E_UNEXPECTED) code = 8;
      // The backend starts again after it was ended, while another thread keeps looking
      // cameras up through whichever manager is there: none is freed under a lookup.
      std::atomic<bool> done{false};
      // The results are ignored: what matters is that lookups survive the manager being ended and
      // started around them.
      std::thread looker([&] {
        while (!done.load()) {
          std::vector<DeviceListEntry> l;
          EnumGigeDevices(l);
          std::string where;
          FindGigeDevice(u"~SIMCAM1", where);
        }
      });
      for (int round = 0; round < 3 && code == 0; ++round) {
        if (gige_init(nullptr, nullptr) != S_OK) code = 9;
        if (!WaitFor([&] { return FindGigeDevice(u"~SIMCAM1", ip) == S_OK; })) code = 10;
        gige_fini();
      }
      // The looker leaves its loop on this flag, so it must be set before join. The join in turn
      // must come before the block ends, as the thread uses done by reference.
      done = true;
      looker.join();
    }
    SharedCounter::Unlink(tag);
    GlobalStop::Unlink(tag);
    // Leaves without the exit handlers inherited from the test process; the block above has
    // already destroyed the child's own objects.
    _exit(code);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // A child that crashed, for instance in a lookup, ended by a signal and fails here rather than
  // at the exit code.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}
