// One model of each family on the shared simulated camera, as a host reaches it: listed by its
// row's name and flags, opened, streaming at two resolutions and two speed levels with the
// row's frame sizes, the temperature read where the row has a sensor for it, and closed. The
// simulated sensor sizes the frames from the model's own window or readout-mode writes, serves
// nothing before the run word, and notes writes outside its map or its hold words. The first
// families stream 25 frames at each step, the later ones two frames; every row with a
// temperature flag reads about 25 degrees.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "tests/sdk/models/SonyModelFixture.h"
#include "tests/sim/usb/SimUsbModels.h"

namespace {

class SimulatedModelsTest : public SonyModelTest {
 protected:
  // A model camera on the bus, held by a fixture camera so the fixture's helpers reach it.
  struct Plugged {
    std::unique_ptr<sim::SimModelCamera> sim;
    Camera cam;
  };
  Plugged PlugModel(uint16_t pid) {
    Plugged p;
    p.sim = sim::MakeModelCamera(pid);
    if (!p.sim) return p;
    p.cam.dev = p.sim->dev;
    host.Add(p.sim->dev);
    return p;
  }
  // Pulls n frames of the size; each is whole and reports the size, and the first and last
  // are frames the sensor served.
  void PullFrames(Plugged& p, int n, uint32_t width, uint32_t height) {
    const uint32_t bytes = width * height;
    std::vector<uint8_t> buf(bytes + 64, 0xEE);
    for (int i = 0; i < n; ++i) {
      FrameInfo info{};
      ASSERT_TRUE(Pull(p.cam, buf, false, &info)) << "frame " << i;
      EXPECT_EQ(info.width, width);
      EXPECT_EQ(info.height, height);
      EXPECT_EQ(buf[bytes], 0xEE);
      if (i == 0 || i == n - 1) EXPECT_GE(p.sim->frames->Match(buf.data(), bytes), 0) << "frame " << i;
    }
  }
  // A family's case: a model of it plugged, listed, opened, streamed and closed.
  struct FamilyCase {
    const char* family;
    uint16_t pid;
    std::vector<unsigned> res;  // two resolutions where the row has them
    int frames = 2;             // at each resolution and speed level
    bool temperature = false;   // the simulated sensor answers the row's temperature reading
    bool stops = true;          // the model stops the sensor with the stream
  };
  void ListOpenStreamAndClose(const FamilyCase& t);
};

void SimulatedModelsTest::ListOpenStreamAndClose(const FamilyCase& t) {
  SCOPED_TRACE(t.family);
  const DeviceModel* row = ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, t.pid);
  ASSERT_NE(row, nullptr);
  Plugged p = PlugModel(t.pid);
  ASSERT_TRUE(p.sim);

  std::vector<DeviceListEntry> list(kMaxDeviceList);
  list.resize(Nembra_EnumV2(list.data()));
  const DeviceListEntry* entry = nullptr;
  for (const DeviceListEntry& e : list)
    if (win::Utf16ToUtf8(e.id) == host.IdOf(*p.sim->dev)) entry = &e;
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::u16string(entry->displayname), std::u16string(row->name));
  ASSERT_NE(entry->model, nullptr);
  EXPECT_EQ(entry->model->flag, row->flag);

  ASSERT_NE(p.cam.h = Nembra_Open(entry->id), nullptr);
  // Opened at the row's default speed; colour rows take a tone curve.
  unsigned short speed = 0xFFFF;
  EXPECT_EQ(Nembra_get_Speed(p.cam.h, &speed), S_OK);
  EXPECT_EQ(speed, row->defspeed);
  if (!(row->flag & FLAG_MONO)) EXPECT_EQ(Nembra_put_Curve(p.cam.h, nullptr, nullptr), S_OK);
  for (unsigned res : t.res) {
    SCOPED_TRACE(testing::Message() << "resolution " << res);
    ASSERT_EQ(Nembra_put_eSize(p.cam.h, res), S_OK);
    ASSERT_EQ(StartRaw(p.cam), S_OK);
    const ResolutionSize& size = row->res[res];
    for (unsigned short level : {uint16_t(0), uint16_t(row->maxspeed)}) {
      EXPECT_GE(Nembra_put_Speed(p.cam.h, level), S_OK);
      PullFrames(p, t.frames, size.width, size.height);
    }
    EXPECT_EQ(Nembra_Stop(p.cam.h), S_OK);
    if (t.stops) {
      EXPECT_FALSE(p.sim->sensor->Running());
    }
  }
  if (t.temperature && (row->flag & FLAG_TEMPERATURE)) {
    short tenths = 0;
    EXPECT_EQ(Nembra_get_Temperature(p.cam.h, &tenths), S_OK);
    EXPECT_GT(tenths, 200);
    EXPECT_LT(tenths, 300);
  }
  Nembra_Close(p.cam.h);
  p.cam.h = nullptr;
  EXPECT_EQ(p.sim->sensor->Faults(), std::vector<std::string>{});
  EXPECT_GE(p.sim->sensor->Starts().size(), t.stops ? t.res.size() : 1);
  host.Remove(p.sim->dev);
  EXPECT_EQ(p.sim->dev->Opens(), p.sim->dev->Closes());
}

TEST_F(SimulatedModelsTest, OneModelOfEachFamilyListsOpensStreamsAndCloses) {
  const FamilyCase cases[] = {
      {"S (S01)", 0x110D, {0, 1}, 25, true},
      {"S behind the bridge's ports (S03)", 0x1144, {0}, 25, true},
      {"K (K01)", 0x110F, {0, 1}, 25, true},
      {"K, window in groups of four (K05)", 0x1108, {0, 1}, 25, true},
      {"C2630 (K08)", 0xC630, {1, 2}, 25, true},
      {"C2630, 8-bit registers (K12)", 0xC612, {1, 2}, 25, true},
      {"Q (Q01)", 0x6101, {1, 2}, 25, true},
      {"Q on the C2630 chip (Q05)", 0x6105, {1, 2}, 25, true},
      {"S, readout by the bridge (S05)", 0x3723, {0, 1}},
      {"S, readout by the bridge (S07 on USB 2)", 0x4009, {0, 1}},
      {"S 2448 behind the ports (S08)", 0x10A9, {0, 1}, 2, true},
      {"S 2448, second board (S24)", 0x114C, {0, 1}, 2, true},
      {"S 2448, narrower binning (S23)", 0x111C, {0, 1}, 2, true},
      {"S 3072 (S12)", 0x4000, {0, 1}},
      {"S 3072, bridge id (S15)", 0x111A, {0, 1}},
      {"S 4000 (S13)", 0x4002, {0, 1}},
      {"S 4000 (S16)", 0x1134, {0, 1}},
      {"S 5280, bridge crop (S25)", 0x1256, {1, 2}},
      {"S paged (S14)", 0x1110, {1, 2}},
      {"S paged (S17)", 0x1122, {1, 2}},
      {"S paged, stamped (S30)", 0x1328, {1, 2}},
      {"S bulk triples (S18)", 0x1556, {1, 2}},
      {"S bulk triples, sensor left streaming (S28)", 0x1601, {1, 2}, 2, false, false},
      {"S sensor words (S19)", 0x3016, {1, 2}},
      {"S bridge crop (S20)", 0x11E4, {1, 2}, 2, true},
      {"S bridge crop, stamped (S22)", 0x13C1, {1, 2}, 2, true},
      {"S paged (S26)", 0x1233, {1, 2}},
      {"S paged (S27)", 0x1252, {1, 2}},
      {"S triggered (S04)", 0x14D2, {0}},
      {"S triggered (S29)", 0x14B0, {0, 1}, 2, true},
      {"K bridge crop (K02)", 0x1106, {0}},
      {"K bridge crop in fours (K03)", 0x1107, {0, 1}},
      {"K bridge crop in fours (K04)", 0x1381, {0, 1}},
      {"K output size (K09)", 0xC850, {0, 1}},
      {"K output size (K26)", 0x3010, {1, 2}},
      {"K output size (K13)", 0xC014, {1, 2}},
      {"Q output size (Q17)", 0x6117, {1, 2}},
  };
  for (const FamilyCase& t : cases) ListOpenStreamAndClose(t);
}

// The later CMOS and Q families, one model of each sensor (its other products share the
// simulated sensor and the model class).
TEST_F(SimulatedModelsTest, TheLaterCmosFamiliesListOpenStreamAndClose) {
  const FamilyCase cases[] = {
      {"K 16-bit registers, readout by skipping (K06)", 0xC310, {0, 1}},
      {"K 16-bit registers (K23 on USB 2)", 0x4310, {0, 1}},
      {"K output size (K20)", 0xF010, {1, 2}},
      {"K output size, USB 2 (K13)", 0xD014, {1, 2}},
      {"K output size, second product (K13)", 0xCB14, {1, 2}},
      {"K output size, second product on USB 2 (K13)", 0xDB14, {1, 2}},
      {"K output size (K22)", 0xF014, {1, 2}},
      {"Q output size (Q13)", 0x6113, {1, 2}},
      {"Q output size, windowed (Q09)", 0x6109, {1, 2}},
      {"Q output size, windowed (Q11)", 0x6111, {1, 2}},
      {"Q output size, windowed (Q19)", 0x6119, {1, 2}},
      {"K 5 MP, window by last column and row (K07)", 0xC510, {0, 2}},
      {"K 5 MP (K18)", 0xF510, {1, 2}},
      {"Q 5 MP (Q07)", 0x6107, {0, 1}},
      {"Q 5 MP on USB 2 (Q14)", 0x6214, {1, 2}},
      {"K 16-bit registers, binned by 0x3032 (K14)", 0xF132, {0, 1}},
      {"K read modes of 8-bit registers (K15)", 0xF130, {1, 2}},
      {"Q read modes, requests 18 and 19 (Q03)", 0x6103, {0, 2}},
      {"K output size in byte pairs (K16)", 0x1207, {0, 1}},
      {"Q output size in byte pairs (Q04)", 0x6104, {0, 1}},
      {"K 3 MP, window by last column and row (K17)", 0xF310, {1, 2}},
      {"Q 3 MP (Q06)", 0x6106, {0, 2}},
      {"Q 2 MP (Q18)", 0x6118, {0, 1}},
      {"Q read modes (Q02)", 0x6302, {0, 1}},
      {"Q on USB 2 (Q01's twin)", 0x6201, {1, 2}, 2, true},
  };
  for (const FamilyCase& t : cases) ListOpenStreamAndClose(t);
}

// Every product id of every camera row plugs a simulated camera of its own model, and the list
// of simulated products names nothing else.
TEST_F(SimulatedModelsTest, EveryCameraRowHasASimulatedSensor) {
  const ModelTable& table = ModelTable::Instance();
  std::vector<uint16_t> rows;
  for (size_t i = 0; i < table.RegisteredCount(); ++i) {
    const DeviceModel* m = table.Pointers()[i];
    if (!m || (m->flag & FLAGS_ACCESSORY)) continue;
    for (uint16_t pid : m->pid) {
      if (!pid) continue;
      rows.push_back(pid);
      EXPECT_NE(sim::MakeModelCamera(pid), nullptr) << std::hex << pid << " (" << m->cls << ")";
    }
  }
  for (uint16_t pid : sim::SimulatedModelProducts())
    EXPECT_NE(std::find(rows.begin(), rows.end(), pid), rows.end()) << std::hex << pid;
}

// The sensor's own checks, on a camera driven by hand through its requests: frames wait for
// the run word, a write outside the map or outside the hold is a fault.
TEST_F(SimulatedModelsTest, TheSensorHoldsFramesUntilRunAndNotesWritesOutOfPlace) {
  Plugged p = PlugModel(0x110F);
  ASSERT_TRUE(p.sim);
  ASSERT_NE(Open(p.cam), nullptr);
  EXPECT_TRUE(p.sim->frames->Served().empty());
  EXPECT_FALSE(p.sim->sensor->Running());
  ASSERT_EQ(StartRaw(p.cam), S_OK);
  PullFrames(p, 2, 1280, 960);
  EXPECT_TRUE(p.sim->sensor->Running());
  EXPECT_EQ(p.sim->sensor->Faults(), std::vector<std::string>{});
  Close(p.cam);
  EXPECT_FALSE(p.sim->sensor->Running());

  // The same camera written to directly: a shutter byte without its hold, then an address the
  // sensor does not have.
  std::unique_ptr<usb::UsbDevice> d;
  ASSERT_EQ(host.Open(host.PathOf(*p.sim->dev), &d), usb::UsbStatus::Ok);
  uint32_t n = 0;
  const uint16_t key = p.sim->dev->KeyWord();
  d->Control({0x40, 11, uint16_t(0x12 ^ key), uint16_t(0x3020 ^ key), 0}, nullptr, &n, 1000);
  d->Control({0x40, 11, uint16_t(0x12 ^ key), uint16_t(0x5000 ^ key), 0}, nullptr, &n, 1000);
  EXPECT_EQ(p.sim->sensor->Faults(), (std::vector<std::string>{"write 0x3020 = 0x0012 outside the hold of 0x3001",
                                                               "write 0x5000 = 0x0012 outside the sensor's map"}));
  d.reset();
  host.Remove(p.sim->dev);
}

}  // namespace

namespace {

// Automatic exposure sends on the frame thread while a host thread changes the speed level, the
// region and the exposure target. Each model's exposure and gain go out inside its sensor's hold
// word (Q01's grouped-parameter hold, the 2448- and 3072-wide sensors' holds, the 10 MP
// sensor's, the hold of S18's bulk lists): calls into the model that interleaved would break a
// bracket, which the simulated sensor notes.
TEST_F(SimulatedModelsTest, AutomaticExposureBesideHostSettersKeepsEveryBracket) {
  const struct {
    const char* model;
    uint16_t pid;
    unsigned res;
    std::vector<uint32_t> sent;  // registers that automatic exposure writes
    bool regions;                // the simulated sensor crops to a region (else the host leaves it)
    bool binMode = false;        // the host switches between binning and skipping too
  } cases[] = {
      {"Q01", 0x6101, 2, {0x3012, 0x305E}, true},
      {"S08", 0x10A9, 1, {0x028D, 0x0404}, false},
      {"S12", 0x4000, 1, {0x3034, 0x301F}, false},
      {"K09", 0xC850, 1, {0x3012, 0x3056}, true},
      {"S18", 0x1556, 2, {0x34303B, 0x343042}, true},
      {"K01", 0x110F, 1, {0x3020, 0x3021, 0x3022}, false, true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.model);
    const DeviceModel* row = ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, t.pid);
    ASSERT_NE(row, nullptr);
    Plugged p = PlugModel(t.pid);
    ASSERT_TRUE(p.sim);
    ASSERT_NE(Open(p.cam), nullptr);
    ASSERT_EQ(Nembra_put_eSize(p.cam.h, t.res), S_OK);
    ASSERT_EQ(StartRaw(p.cam), S_OK);
    ASSERT_EQ(Nembra_put_AutoExpoEnable(p.cam.h, 1), S_OK);
    const ResolutionSize& size = row->res[t.res];
    std::vector<uint8_t> buf(size.width * size.height * 2 + 64);
    ASSERT_TRUE(Pull(p.cam, buf));

    // One round of host changes per frame pulled, so that frames keep coming between restarts.
    std::atomic<bool> done{false};
    std::atomic<int> pulled{0};
    std::thread setter([&] {
      for (unsigned i = 0; !done.load(); ++i) {
        Nembra_put_Speed(p.cam.h, uint16_t(i % 2 ? 0 : row->maxspeed));
        Nembra_put_AutoExpoTarget(p.cam.h, uint16_t(i % 2 ? 40 : 200));
        if (t.binMode) Nembra_put_Mode(p.cam.h, int(i % 2));
        if (t.regions && i % 4 == 0) Nembra_put_Roi(p.cam.h, i % 8 ? 0 : 64, 0, i % 8 ? 0 : 640, i % 8 ? 0 : 480);
        for (const int seen = pulled.load(); !done.load() && pulled.load() == seen;) std::this_thread::yield();
      }
    });
    struct Join {
      std::atomic<bool>& done;
      std::thread& t;
      ~Join() {
        done = true;
        t.join();
      }
    } join{done, setter};
    // Exposure lines or gain sent so far (by automatic exposure and by the restarts).
    const auto sends = [&] {
      int n = 0;
      for (const Kind kind : {Kind::Sensor, Kind::Hw})
        for (const auto& [reg, value] : p.sim->sensor->Writes(kind))
          n += std::find(t.sent.begin(), t.sent.end(), reg) != t.sent.end();
      return n;
    };
    // A speed or region change restarts the stream and may drop a frame already announced: that
    // pull finds nothing and the next event brings a frame again. The stream must keep delivering,
    // 30 frames at least and until the exposure went out again and again (how many frames that
    // takes depends on how the frames and the host's restarts fall on a loaded machine).
    int frames = 0;
    for (int events = 0; frames < 30 || sends() <= 4; ++events, ++pulled) {
      ASSERT_LT(events, 1000) << "frames " << frames << ", sends " << sends();
      if (Pull(p.cam, buf)) ++frames;
      ASSERT_FALSE(LastWaitTimedOut()) << "no frame announced after " << frames << " frames";
    }
    done = true;
    EXPECT_EQ(Nembra_Stop(p.cam.h), S_OK);
    EXPECT_EQ(p.sim->sensor->Faults(), std::vector<std::string>{});
    Close(p.cam);
    host.Remove(p.sim->dev);
  }
}

}  // namespace

namespace {

// A row whose frame buffer is smaller than the frames its model grabs (its frame size shrunk for
// the test): the grab is refused before any byte is read into the buffer, the stream ends, and
// the camera stops and closes cleanly. Both grab paths: the bridge-port read of S03 and the
// image read of the CMOS family (K01).
TEST_F(SimulatedModelsTest, AGrabLargerThanItsBufferIsRefused) {
  struct Shrunk {
    ModelSlot* slot;
    uint32_t saved;
    ~Shrunk() { slot->model.framesize = saved; }
  };
  CaptureLog();
  for (const uint16_t pid : {uint16_t(0x1144), uint16_t(0x110F)}) {
    SCOPED_TRACE(testing::Message() << std::hex << pid);
    ModelTable& table = ModelTable::Instance();
    const DeviceModel* row = table.FindByUsbId(kMakerUsbVendorId, pid);
    ASSERT_NE(row, nullptr);
    ModelSlot* slot = nullptr;
    for (size_t i = 0; i < table.RegisteredCount() && !slot; ++i)
      if (table.Slot(i) && &table.Slot(i)->model == row) slot = table.MutableRegisteredSlot(i);
    ASSERT_NE(slot, nullptr);
    const Shrunk shrunk{slot, slot->model.framesize};
    const uint32_t w = row->res[0].width, h = row->res[0].height;
    slot->model.framesize = w * h / 2;

    Plugged k01;
    Camera* cam = nullptr;
    sim::SimFrameSource* frames = nullptr;
    if (pid == 0x110F) {
      k01 = PlugModel(pid);
      ASSERT_TRUE(k01.sim);
      cam = &k01.cam;
      frames = k01.sim->frames.get();
    } else {
      Camera& c = Plug(pid, Bus::Ports);
      c.sensor->SetBridgeIdentity(0xFFFF, 0x230B);
      c.geometry = {w, h, 1, 4};
      cam = &c;
      frames = c.frames.get();
    }
    ASSERT_NE(Open(*cam), nullptr);
    ASSERT_EQ(Nembra_put_eSize(cam->h, 0), S_OK);
    const size_t before = LogLines("GrabRaw: refused").size();
    ASSERT_EQ(StartRaw(*cam), S_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (LogLines("GrabRaw: refused").size() == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    const std::vector<std::string> refused = LogLines("GrabRaw: refused");
    ASSERT_GT(refused.size(), before);
    EXPECT_NE(refused.back().find(std::to_string(w * h / 2)), std::string::npos) << refused.back();
    EXPECT_TRUE(frames->Served().empty());
    EXPECT_EQ(Nembra_Stop(cam->h), S_OK);
    Close(*cam);
    host.Remove(cam->dev);
    EXPECT_EQ(cam->dev->Opens(), cam->dev->Closes());
  }
}

}  // namespace

namespace {

// K01's exposure goes out as single requests inside the sensor's hold word (hold, three
// shutter bytes, frame length, release), not as one table under the transport's lock. The
// frame thread's automatic exposure is held on the bus in the middle of that bracket while a
// host thread changes the gain, whose own bracket would release the hold under the remaining
// shutter bytes: the host's call must wait until the model call it met has ended.
TEST_F(SimulatedModelsTest, AHostCallWaitsForAutomaticExposureInsideTheModel) {
  Plugged p = PlugModel(0x110F);
  ASSERT_TRUE(p.sim);
  ASSERT_NE(Open(p.cam), nullptr);
  ASSERT_EQ(Nembra_put_eSize(p.cam.h, 0), S_OK);
  // The test pulls one frame only: without real-time mode the frames it leaves fill every
  // buffer, the frame thread waits for the host and automatic exposure gets no frame.
  ASSERT_EQ(Nembra_put_RealTime(p.cam.h, 1), S_OK);
  ASSERT_EQ(StartRaw(p.cam), S_OK);
  const ResolutionSize& size = ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, 0x110F)->res[0];
  std::vector<uint8_t> buf(size.width * size.height + 64);
  ASSERT_TRUE(Pull(p.cam, buf));

  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool armed = true, held = false, released = false;
    std::thread::id hostThread;
    int hostWritesWhileHeld = 0;
  } bus;
  sim::SimUsbCamera& dev = *p.sim->dev;
  const std::thread::id testThread = std::this_thread::get_id();
  dev.SetAfterRequest([&](const usb::UsbSetup& s) {
    if (s.request != 11) return;  // sensor writes only
    const uint16_t key = dev.KeyWord();
    std::unique_lock lk(bus.mu);
    const std::thread::id me = std::this_thread::get_id();
    if (bus.held && me == bus.hostThread) {
      ++bus.hostWritesWhileHeld;
      bus.cv.notify_all();
      return;
    }
    // The first shutter byte sent from a thread of the camera's own.
    if (!bus.armed || me == testThread || uint16_t(s.index ^ key) != 0x3020) return;
    bus.armed = false;
    bus.held = true;
    bus.cv.notify_all();
    bus.cv.wait(lk, [&] { return bus.released; });
    bus.held = false;
  });
  // Whatever happens, the held thread goes on and the camera's threads end before the gate goes.
  struct Release {
    Plugged& p;
    Gate& bus;
    ~Release() {
      {
        std::lock_guard lk(bus.mu);
        bus.released = true;
        bus.cv.notify_all();
      }
      if (p.cam.h) Nembra_Close(p.cam.h);
      p.cam.h = nullptr;
      p.sim->dev->SetAfterRequest(nullptr);
    }
  } release{p, bus};

  // A target far above the simulated picture's brightness: exposure keeps going up.
  ASSERT_EQ(Nembra_put_AutoExpoTarget(p.cam.h, 200), S_OK);
  ASSERT_EQ(Nembra_put_AutoExpoEnable(p.cam.h, 1), S_OK);
  {
    std::unique_lock lk(bus.mu);
    ASSERT_TRUE(bus.cv.wait_for(lk, std::chrono::seconds(60), [&] { return bus.held; }))
        << "automatic exposure sent no shutter";
  }

  std::atomic<bool> hostDone{false};
  std::thread setter([&] {
    {
      std::lock_guard lk(bus.mu);
      bus.hostThread = std::this_thread::get_id();
    }
    EXPECT_EQ(Nembra_put_ExpoAGain(p.cam.h, 300), S_OK);
    hostDone = true;
    std::lock_guard lk(bus.mu);
    bus.cv.notify_all();
  });
  {
    // While the frame thread is inside the model, nothing of the host's call reaches the
    // sensor; the window only bounds how long the test looks.
    std::unique_lock lk(bus.mu);
    bus.cv.wait_for(lk, std::chrono::seconds(2), [&] { return bus.hostWritesWhileHeld > 0 || hostDone.load(); });
    EXPECT_EQ(bus.hostWritesWhileHeld, 0);
    EXPECT_FALSE(hostDone.load());
    bus.released = true;
    bus.cv.notify_all();
  }
  setter.join();
  Nembra_put_AutoExpoEnable(p.cam.h, 0);
  EXPECT_EQ(Nembra_Stop(p.cam.h), S_OK);
  dev.SetAfterRequest(nullptr);
  EXPECT_EQ(p.sim->sensor->Faults(), std::vector<std::string>{});
  Close(p.cam);
  host.Remove(p.sim->dev);
}

}  // namespace

namespace {

// The records a host is handed for plugged cameras, against the values their models' own
// descriptions give (written down here, never taken from the table under test): flags, pixel
// size, resolution counts and sizes, exposure and gain limits. A field a description leaves
// open is 0 here and not compared.
struct PinnedRow {
  const char* model;
  uint16_t pid;
  uint64_t flag;
  float pixel = 0;
  uint32_t preview = 0, still = 0;
  std::vector<std::pair<uint32_t, uint32_t>> sizes = {};
  uint32_t expoMin = 0, expoMax = 0, expoDef = 0;
  uint16_t gainMin = 0, gainMax = 0, gainDef = 0;
};

const std::vector<PinnedRow>& PinnedRows() {
  static const std::vector<PinnedRow> rows = [] {
    std::vector<PinnedRow> r = {
        {"K01", 0x110F, 0x81000029, 0, 2, 0, {{1280, 960}, {640, 480}}, 105, 15000000, 10000, 100, 5000},
        {"K02", 0x1106, 0x80000009, 0, 1, 0, {{1920, 1080}}, 105, 15000000, 0, 100, 5000},
        {"S03 USB 3", 0x1144, 0x1081002059, 0, 1, 0, {{1920, 1200}}},
        {"S03 USB 2", 0x1145, 0x1081002119, 0, 1, 0, {{1920, 1200}}},
        {"S06 USB 3", 0x4006, 0x1081002041, 0, 1, 0, {{1920, 1200}}},
        {"S06 USB 2", 0x4007, 0x1081002101, 0, 1, 0, {{1920, 1200}}},
    };
    const auto group = [&](std::initializer_list<std::pair<uint16_t, uint64_t>> ids, const char* name, float pixel,
                           uint32_t preview, uint32_t still, uint32_t emin, uint32_t emax, uint32_t edef,
                           uint16_t gmax) {
      for (const auto& [pid, flag] : ids) r.push_back({name, pid, flag, pixel, preview, still, {}, emin, emax, edef, 100, gmax, 100});
    };
    group({{0x1110, 0x81002041}, {0x1111, 0x81002101}, {0x1122, 0x81442041}, {0x1123, 0x81442101},
           {0x1328, 0x4083042041}, {0x1329, 0x4083042101}, {0x15D7, 0x40C3042041}, {0x15D8, 0x40C3042101}},
          "5440 x 3648 sensor", 2.4f, 3, 3, 264, 15000000, 10000, 5000);
    group({{0x1233, 0x81002041}, {0x1234, 0x81002101}, {0x1252, 0x81042041}, {0x1253, 0x81042101}},
          "5200 x 3888 sensor", 1.2f, 3, 3, 100, 15000000, 50000, 1500);
    group({{0x1601, 0x81441049}, {0x1602, 0x81441109}}, "4880 x 3720 sensor", 1.4f, 3, 3, 13, 3480000, 10000, 5000);
    group({{0x1556, 0x81042049}, {0x1557, 0x81042109}}, "bulk-written registers", 2.4f, 3, 3, 264, 15000000, 10000,
          5000);
    group({{0x11E4, 0x81042449}, {0x11E5, 0x81042509}}, "3704 x 2778 sensor, first", 4.63f, 5, 0, 100, 15000000,
          10000, 16000);
    group({{0x1330, 0x81042449}, {0x1331, 0x81042509}, {0x13C1, 0x830C2449}, {0x13C2, 0x830C2509}},
          "3704 x 2778 sensor, others", 4.63f, 6, 0, 100, 15000000, 10000, 16000);
    return r;
  }();
  return rows;
}

TEST_F(SimulatedModelsTest, RecordsCarryTheirModelsValues) {
  auto check = [&](uint16_t pid, const std::function<void(const DeviceModel&)>& expect) {
    Plugged p = PlugModel(pid);
    ASSERT_TRUE(p.sim);
    std::vector<DeviceListEntry> list(kMaxDeviceList);
    list.resize(Nembra_EnumV2(list.data()));
    const DeviceModel* got = nullptr;
    for (const DeviceListEntry& e : list)
      if (win::Utf16ToUtf8(e.id) == host.IdOf(*p.sim->dev)) got = e.model;
    ASSERT_NE(got, nullptr);
    expect(*got);
    host.Remove(p.sim->dev);
  };
  for (const PinnedRow& t : PinnedRows()) {
    SCOPED_TRACE(testing::Message() << t.model << " " << std::hex << t.pid);
    check(t.pid, [&](const DeviceModel& m) {
      EXPECT_EQ(m.flag, t.flag);
      if (t.pixel) {
        EXPECT_FLOAT_EQ(m.xpixsz, t.pixel);
        EXPECT_FLOAT_EQ(m.ypixsz, t.pixel);
      }
      if (t.preview) EXPECT_EQ(m.preview, t.preview);
      if (t.still) EXPECT_EQ(m.still, t.still);
      for (size_t i = 0; i < t.sizes.size(); ++i) {
        EXPECT_EQ(m.res[i].width, t.sizes[i].first) << "resolution " << i;
        EXPECT_EQ(m.res[i].height, t.sizes[i].second) << "resolution " << i;
      }
      if (t.expoMax) {
        EXPECT_EQ(m.minexpotime, t.expoMin);
        EXPECT_EQ(m.maxexpotime, t.expoMax);
      }
      if (t.expoDef) EXPECT_EQ(m.defexpotime, t.expoDef);
      if (t.gainMax) {
        EXPECT_EQ(m.mingain, t.gainMin);
        EXPECT_EQ(m.maxgain, t.gainMax);
      }
      if (t.gainDef) EXPECT_EQ(m.defgain, t.gainDef);
    });
  }
  // Q01 reads its sensor's temperature, so its records carry the temperature bit; Q06's sensor
  // window is 2048 x 1536 read whole, binned by two and by three.
  for (const uint16_t pid : {uint16_t(0x6101), uint16_t(0x6201)}) {
    SCOPED_TRACE(testing::Message() << "Q01 " << std::hex << pid);
    check(pid, [](const DeviceModel& m) { EXPECT_NE(m.flag & FLAG_TEMPERATURE, 0u); });
  }
  check(0x6106, [](const DeviceModel& m) {
    ASSERT_EQ(m.preview, 3u);
    const uint32_t sizes[3][2] = {{2048, 1536}, {1024, 768}, {680, 510}};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(m.res[i].width, sizes[i][0]) << "Q06 resolution " << i;
      EXPECT_EQ(m.res[i].height, sizes[i][1]) << "Q06 resolution " << i;
    }
  });
}

// K01's start as its model prints it: the software reset, the first ten pairs of table A (the
// pause among them sent as none), the readout values of resolution 0 and table B whole, each run
// in this order among the sensor writes; and its frame length to the bridge as the exposure
// steps give it for 10 ms at level 0 (lines = 10000 x 56.95 / 3600 + 0.5 = 158 < 1100 - 7).
TEST_F(SimulatedModelsTest, K01StartsWithItsPrintedTables) {
  Plugged p = PlugModel(0x110F);
  ASSERT_TRUE(p.sim);
  ASSERT_NE(Open(p.cam), nullptr);
  ASSERT_EQ(Nembra_put_eSize(p.cam.h, 0), S_OK);
  ASSERT_EQ(Nembra_put_Speed(p.cam.h, 0), S_OK);
  ASSERT_EQ(Nembra_put_AutoExpoEnable(p.cam.h, 0), S_OK);
  ASSERT_EQ(Nembra_put_ExpoTime(p.cam.h, 10000), S_OK);
  ASSERT_EQ(StartRaw(p.cam), S_OK);
  const std::vector<std::pair<uint32_t, uint16_t>> sensor = p.sim->sensor->Writes(Kind::Sensor);
  const std::vector<std::vector<std::pair<uint32_t, uint16_t>>> runs = {
      {{0x3003, 0x01}},
      {{0x305C, 0x2C}, {0x305D, 0x00}, {0x305E, 0x2C}, {0x305F, 0x00}, {0x300F, 0x00}, {0x3012, 0x2C},
       {0x3013, 0x01}, {0x3016, 0x09}, {0x301D, 0xC2}},
      {{0x3005, 0x01}, {0x3006, 0x00}, {0x3007, 0x40}},
      {{0x3009, 0x11}, {0x3044, 0x01}, {0x3054, 0x67}, {0x300A, 0x00}, {0x300B, 0x00}, {0x3000, 0x00}},
  };
  auto at = sensor.begin();
  for (const auto& run : runs) {
    at = std::search(at, sensor.end(), run.begin(), run.end());
    EXPECT_NE(at, sensor.end()) << "sensor run starting 0x" << std::hex << run.front().first << " not sent in order";
    if (at == sensor.end()) break;
    at += std::ptrdiff_t(run.size());
  }
  // Shutter 1100 - 158 = 942 = 0x3AE under the hold; frame length 1100 to the bridge.
  const std::vector<std::pair<uint32_t, uint16_t>> shutter = {{0x3001, 1}, {0x3020, 0xAE}, {0x3021, 0x03}, {0x3022, 0}};
  EXPECT_NE(std::search(sensor.begin(), sensor.end(), shutter.begin(), shutter.end()), sensor.end());
  const std::vector<std::pair<uint32_t, uint16_t>> bridge = p.sim->sensor->Writes(Kind::Bridge);
  const std::vector<std::pair<uint32_t, uint16_t>> frame = {{0x4000, 0}, {0x5000, 1100}};
  EXPECT_NE(std::search(bridge.begin(), bridge.end(), frame.begin(), frame.end()), bridge.end());
  EXPECT_EQ(Nembra_Stop(p.cam.h), S_OK);
  Close(p.cam);
  host.Remove(p.sim->dev);
}

}  // namespace
