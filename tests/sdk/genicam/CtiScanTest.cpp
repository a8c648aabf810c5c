// The scan thread's passes as a host sees them: devices in Nembra_EnumV2 with their models,
// hot-plug notifications, CameraLink interfaces, interfaces held by an open camera, lookups.
#include <algorithm>

#include "platform/win/Utf.h"
#include "sdk/usb/ModelTable.h"
#include "tests/sdk/genicam/CtiCameraHarness.h"

namespace {

using namespace gtest_genicam;

size_t UsedSlots() {
  size_t n = 0;
  while (ModelTable::Instance().Slot(n)) ++n;
  return n;
}

class CtiScan : public GenTLTest {
 protected:
  // One producer of no family with one interface of the given type.
  fakegentl::Control* Start(const std::string& tltype = "CXP", const char* file = "scan.cti") {
    path = Copy(tmp.path / "p", file);
    fakegentl::Control* c = Control(path);
    c->AddInterface("IF0", tltype);
    return c;
  }
  void Enable() { EXPECT_EQ(GenTLTest::Enable({path}), 1); }
  fs::path path;
};

TEST_F(CtiScan, DevicesComeAndGoWithOneNotificationPerChangingPass) {
  fakegentl::Control* c = Start();
  CameraSpec spec;
  spec.cls = "ScanCls1";
  spec.model = "Scan Camera";
  AddCamera(c, "IF0", "DEV_1", spec);
  Enable();
  EXPECT_TRUE(List().empty());  // nothing before the first pass
  FirstPass();
  std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(Id(l[0]), u"^0^DEV_1");
  EXPECT_EQ(Name(l[0]), u"Scan Camera");
  ASSERT_NE(l[0].model, nullptr);
  EXPECT_STREQ(l[0].model->cls, "ScanCls1");
  EXPECT_EQ(l[0].model, ModelTable::Instance().FindByClass("ScanCls1"));
  EXPECT_EQ(l[0].model->maxwidth, 1920u);  // completed
  EXPECT_EQ(notifications.load(), 1);
  EXPECT_EQ(c->OpenDevices(), 0);  // the probe closed the device again

  Pass();  // nothing changed
  EXPECT_EQ(notifications.load(), 1);
  c->ClearCalls();
  Pass();
  for (const std::string& call : c->Calls())
    EXPECT_EQ(call.rfind("IFOpenDevice", 0), std::string::npos) << "known ids are not probed again";

  AddCamera(c, "IF0", "DEV_2", spec);
  Pass();
  EXPECT_EQ(List().size(), 2u);
  EXPECT_EQ(notifications.load(), 2);
  EXPECT_EQ(List()[1].model, l[0].model);  // same class: same record

  c->RemoveDevice("DEV_1");
  Pass();
  l = List();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(Id(l[0]), u"^0^DEV_2");
  EXPECT_EQ(notifications.load(), 3);
}

TEST_F(CtiScan, ADeviceWhoseProbeFailsNotifiesAfterEveryPass) {
  LogCapture log;
  fakegentl::Control* c = Start();
  CameraSpec spec;
  spec.cls = "ScanCls2";
  AddCamera(c, "IF0", "DEV_1", spec);
  c->SetOpenFails("DEV_1", true);
  Enable();
  FirstPass();
  Pass();
  Pass();
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(notifications.load(), 3);
  EXPECT_EQ(log.Count("newcam: IFOpenDevice, err = -1005"), 3u);
  c->SetOpenFails("DEV_1", false);
  Pass();
  EXPECT_EQ(List().size(), 1u);
  EXPECT_EQ(notifications.load(), 4);
  Pass();
  EXPECT_EQ(notifications.load(), 4);
}

TEST_F(CtiScan, CameraLinkInterfacesEnumerateInTheFirstPassOnly) {
  fakegentl::Control* c = Start("CL");
  CameraSpec spec;
  spec.cls = "ScanCls3";
  AddCamera(c, "IF0", "DEV_1", spec);
  Enable();
  FirstPass();
  ASSERT_EQ(List().size(), 1u);
  AddCamera(c, "IF0", "DEV_2", spec);
  c->RemoveDevice("DEV_1");
  Pass();
  Pass();
  const std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(Id(l[0]), u"^0^DEV_1");
  EXPECT_EQ(notifications.load(), 1);
}

TEST_F(CtiScan, AnInterfaceWhoseTokenIsTakenKeepsItsEntries) {
  fakegentl::Control* c = Start();
  CameraSpec spec;
  spec.cls = "ScanCls4";
  AddCamera(c, "IF0", "DEV_1", spec);
  Enable();
  FirstPass();
  ASSERT_EQ(List().size(), 1u);
  // What opening a camera of the interface does; closing it releases the id.
  std::shared_ptr<cti::CtiModule> module = cti::TheCtiManager()->Modules()[0];
  ASSERT_TRUE(module->interfaces()[0]->TakeToken());
  c->RemoveDevice("DEV_1");
  c->ClearCalls();
  Pass();
  EXPECT_EQ(List().size(), 1u);
  for (const std::string& call : c->Calls()) EXPECT_NE(call, "IFUpdateDeviceList IF0");
  module->release("^0^DEV_1");  // still current: kept, token back
  EXPECT_EQ(List().size(), 1u);
  Pass();
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(notifications.load(), 2);

  // One holder at a time; a failed device-list update keeps no entry beyond its pass.
  AddCamera(c, "IF0", "DEV_3", spec);
  Pass();
  ASSERT_EQ(List().size(), 1u);
  ASSERT_TRUE(module->interfaces()[0]->TakeToken());
  EXPECT_FALSE(module->interfaces()[0]->TakeToken());
  module->interfaces()[0]->GiveToken();
  c->SetUpdateFails("IF0", true);
  Pass();
  EXPECT_TRUE(List().empty());
  EXPECT_TRUE(module->interfaces()[0]->TakeToken());  // given back after the failure
}

TEST_F(CtiScan, ModelRecordsAreReusedOnlyForTheSameKind) {
  fakegentl::Control* c = Start();
  CameraSpec first;
  first.cls = "ScanCls5";
  first.model = "Five";
  AddCamera(c, "IF0", "A", first);
  // Its model name is the sensor name of the record made for the first device: a record of
  // its own all the same.
  CameraSpec second;
  second.cls = "ScanClsOther";
  second.model = "ScanCls5";
  AddCamera(c, "IF0", "B", second);
  // Its model name is the class of a registered row: that row.
  const ModelRow& row = ModelTable::StaticRows()[0];
  CameraSpec known;
  known.cls = "ScanClsKnown";
  known.model = row.cls;
  AddCamera(c, "IF0", "C", known);
  Enable();
  FirstPass();
  std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 3u);
  ASSERT_NE(l[0].model, nullptr);
  ASSERT_NE(l[1].model, nullptr);
  EXPECT_NE(l[0].model, l[1].model);
  EXPECT_STREQ(l[1].model->cls, "ScanClsOther");
  EXPECT_EQ(Name(l[1]), u"ScanCls5");
  EXPECT_EQ(l[2].model, ModelTable::Instance().FindByClass(row.cls));
  // Another model of the first one's class: a record of its own, under its own name.
  CameraSpec sibling = first;
  sibling.model = "Six";
  AddCamera(c, "IF0", "D", sibling);
  Pass();
  const std::vector<DeviceListEntry> withSibling = List();
  ASSERT_EQ(withSibling.size(), 4u);
  const auto d = std::find_if(withSibling.begin(), withSibling.end(),
                              [](const DeviceListEntry& e) { return Id(e) == u"^0^D"; });
  ASSERT_NE(d, withSibling.end());
  ASSERT_NE(d->model, nullptr);
  EXPECT_NE(d->model, l[0].model);
  EXPECT_EQ(Name(*d), u"Six");
  c->RemoveDevice("D");
  Pass();
  ASSERT_EQ(List().size(), 3u);

  // A camera whose model and class names differ keeps its one record however often it
  // comes back, under its own id or another.
  const size_t before = UsedSlots();
  for (int i = 0; i < 3; ++i) {
    const std::string other = "A" + std::to_string(i);
    c->RemoveDevice("A");
    Pass();
    EXPECT_EQ(List().size(), 2u);
    AddCamera(c, "IF0", other, first);
    Pass();
    ASSERT_EQ(List().size(), 3u);
    EXPECT_EQ(List()[0].model, l[0].model);
    c->RemoveDevice(other);
    Pass();
    AddCamera(c, "IF0", "A", first);
    Pass();
    ASSERT_EQ(List().size(), 3u);
    EXPECT_EQ(Id(List()[0]), u"^0^A");
    EXPECT_EQ(List()[0].model, l[0].model);
  }
  EXPECT_EQ(UsedSlots(), before);
}

class CtiModels : public CtiCamera {};

// Cameras of one class but of other models or sensors keep their own records: each is listed
// under its own name and opens at its own size with its own limits.
TEST_F(CtiModels, CamerasOfOneClassAreListedAndOpenedAsThemselves) {
  Start("models.cti");
  const struct {
    const char* dev;
    const char* model;
    uint32_t width, height, maxExposure;
  } kinds[] = {{"ALPHA", "Alpha", 1920, 1080, 1000000}, {"BETA", "Beta", 640, 480, 50000},
               {"TWIN", "Alpha", 1920, 1080, 1000000}};
  for (const auto& k : kinds) {
    CameraSpec s;
    s.cls = "SharedCls";
    s.model = k.model;
    s.width = k.width;
    s.height = k.height;
    s.deviceId = k.dev;
    const std::string xml =
        CameraBuilder(s).Integer("ExposureTime", 0x600, 4, {{"Min", "10"}, {"Max", std::to_string(k.maxExposure)}}).Xml();
    AddCamera(c, "IF0", k.dev, s, xml);
  }
  Listed();
  const std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(Name(l[0]), u"Alpha #1");
  EXPECT_EQ(Name(l[1]), u"Beta");
  EXPECT_EQ(Name(l[2]), u"Alpha #2");
  EXPECT_NE(l[1].model, l[0].model);
  EXPECT_EQ(l[2].model, l[0].model);  // the same kind shares its record
  for (const auto& k : kinds) {
    ICam* h = Open(u"^0^" + win::Utf8ToUtf16(k.dev));
    ASSERT_NE(h, nullptr) << k.dev;
    int w = 0, ht = 0;
    EXPECT_EQ(Nembra_get_Resolution(h, 0, &w, &ht), S_OK) << k.dev;
    EXPECT_EQ(w, int(k.width)) << k.dev;
    EXPECT_EQ(ht, int(k.height)) << k.dev;
    EXPECT_EQ(Nembra_get_Size(h, &w, &ht), S_OK) << k.dev;
    EXPECT_EQ(w, int(k.width)) << k.dev;
    EXPECT_EQ(ht, int(k.height)) << k.dev;
    unsigned lo = 0, hi = 0, def = 0;
    EXPECT_EQ(Nembra_get_ExpTimeRange(h, &lo, &hi, &def), S_OK) << k.dev;
    EXPECT_EQ(hi, k.maxExposure) << k.dev;
    Close(h);
  }
}

TEST_F(CtiScan, LongIdsAndNamesAreCutToTheirFields) {
  fakegentl::Control* c = Start();
  CameraSpec spec;
  spec.cls = "ScanCls6";
  spec.model = std::string(62, 'm') + "\xF0\x9F\x93\xB7";
  const std::string dev(80, 'd');
  AddCamera(c, "IF0", dev, spec);
  Enable();
  FirstPass();
  const std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(Id(l[0]), u"^0^" + std::u16string(60, u'd'));
  EXPECT_EQ(Name(l[0]), std::u16string(62, u'm'));  // the pair does not fit: both halves go
}

TEST_F(CtiScan, FindByIdSerialAndName) {
  const fs::path p1 = Copy(tmp.path / "p", "one.cti"), p2 = Copy(tmp.path / "q", "two.cti");
  fakegentl::Control* c1 = Control(p1);
  fakegentl::Control* c2 = Control(p2);
  c1->AddInterface("IF0", "CXP");
  c2->AddInterface("IF0", "CXP");
  CameraSpec a, b;
  a.cls = b.cls = "ScanCls7";
  a.deviceId = "SN-A";
  b.deviceId = "SN-B";
  b.userId = "left";
  AddCamera(c1, "IF0", "DEV", a);
  AddCamera(c2, "IF0", "DEV", b);
  EXPECT_EQ(GenTLTest::Enable({p1, p2}), 2);
  EXPECT_EQ(cti::FindCtiCam("^0^DEV"), nullptr);  // nothing before the first pass
  FirstPass();
  const struct {
    const char* id;
    const char* serial;  // of the device found, null for none
  } cases[] = {{"^0^DEV", "SN-A"}, {"^1^DEV", "SN-B"},   {"^00^DEV", nullptr}, {"^+1^DEV", nullptr},
               {"^2^DEV", nullptr}, {"^1", nullptr},      {"^0^dev", nullptr},  {"sn:SN-B", "SN-B"},
               {"Sn:SN-B", nullptr}, {"sn:SN-", nullptr}, {"name:left", "SN-B"}, {"name:", nullptr},
               {"DEV", nullptr},    {"", nullptr}};
  for (const auto& k : cases) {
    std::shared_ptr<cti::CtiCam> cam = cti::FindCtiCam(k.id);
    if (!k.serial) {
      EXPECT_EQ(cam, nullptr) << k.id;
      continue;
    }
    ASSERT_NE(cam, nullptr) << k.id;
    EXPECT_EQ(cam->remote->deviceId, k.serial) << k.id;
  }
}

}  // namespace

namespace {

using namespace gtest_genicam;

using CtiShutdown = GenTLTest;

TEST_F(CtiShutdown, ClosesProducersOfNoFamilyAndKeepsHeldEntriesValid) {
  LogCapture log;
  const fs::path plain = Copy(tmp.path / "p", "plain.cti"), family = Copy(tmp.path / "q", "coaxlink.cti");
  fakegentl::Control* c1 = Control(plain);
  fakegentl::Control* c2 = Control(family);
  CameraSpec spec;
  spec.cls = "ShutCls";
  for (fakegentl::Control* c : {c1, c2}) {
    c->AddInterface("IF0", "CXP");
    AddCamera(c, "IF0", "DEV", spec);
  }
  EXPECT_EQ(Enable({plain, family}), 2);
  FirstPass();
  std::shared_ptr<cti::CtiCam> held = cti::FindCtiCam("^1^DEV");
  ASSERT_NE(held, nullptr);
  c1->ClearCalls();
  c2->ClearCalls();
  clock.Release();
  BackendsShutdown();
  EXPECT_EQ(cti::TheCtiManager(), nullptr);
  EXPECT_TRUE(log.Has("cticam_fini"));
  EXPECT_EQ(log.Count("~CtiModule"), 2u);
  EXPECT_EQ(c1->Calls(), (std::vector<std::string>{"IFClose IF0", "TLClose", "GCCloseLib"}));
  EXPECT_TRUE(c2->Calls().empty());
  // The entry a caller still holds keeps its module and descriptions.
  EXPECT_EQ(held->module->path(), family.string());
  EXPECT_EQ(held->remote->clsName, "ShutCls");
  EXPECT_TRUE(List().empty());
}

}  // namespace

namespace {

using namespace gtest_genicam;

TEST(GenTLStatus, ToHResult) {
  const struct {
    int32_t status;
    HRESULT hr;
  } cases[] = {{0, S_OK},
               {7, 7},
               {-1022, NEMBRA_HR(0x800700AA)},
               {-1004, NEMBRA_HR(0x800700AA)},
               {-1021, E_OUTOFMEMORY},
               {-1020, E_OUTOFMEMORY},
               {-1019, E_INVALIDARG},
               {-1017, E_INVALIDARG},
               {-1016, E_INVALIDARG},
               {-1015, E_INVALIDARG},
               {-1013, E_INVALIDARG},
               {-1009, E_INVALIDARG},
               {-1007, E_INVALIDARG},
               {-1006, E_INVALIDARG},
               {-1014, E_PENDING},
               {-1008, E_PENDING},
               {-1011, RPC_E_TIMEOUT},
               {-1010, NEMBRA_HR(0x8007001F)},
               {-1005, E_ACCESSDENIED},
               {-1003, E_NOTIMPL},
               {-1002, E_UNEXPECTED},
               {-1001, E_FAIL},
               {-1012, E_FAIL},
               {-1018, E_FAIL},
               {-1, E_FAIL}};
  for (const auto& c : cases) EXPECT_EQ(cti::GenTLToHResult(c.status), c.hr) << c.status;
}

// Hosts list and look up cameras on their own threads while the library shuts the backend
// down: every call finds the manager whole or finds none.
TEST_F(CtiShutdown, ListsAndLookupsWhileTheBackendShutsDown) {
  const fs::path p = Copy(tmp.path / "p", "race.cti");
  fakegentl::Control* c = Control(p);
  c->AddInterface("IF0", "CXP");
  CameraSpec spec;
  spec.cls = "RaceCls";
  // Enough devices that a listing spends its time in the manager.
  constexpr size_t kDevices = 64;
  for (size_t i = 0; i < kDevices; ++i) AddCamera(c, "IF0", "DEV" + std::to_string(i), spec);
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(Enable({p}), 1);
    FirstPass();
    ASSERT_EQ(List().size(), kDevices);
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 3; ++t) {
      hosts.emplace_back([&] {
        ++started;
        while (!stop) {
          List();
          EXPECT_EQ(Nembra_Open(u"^0^NONE"), nullptr);  // walks the modules
        }
      });
    }
    while (started < 3) std::this_thread::yield();
    clock.Release();
    cti::CtiResetForTest();
    stop = true;
    for (std::thread& t : hosts) t.join();
    EXPECT_TRUE(List().empty());
    clock.Release(false);
  }
}

class CtiFullTable : public GenTLTest {
 protected:
  // Takes every free slot with records "FullTable<i>" of the camera's model and sensor.
  // Fills every free slot of the model table but `spare` with records of classes no camera has.
  static void FillModelTable(const CameraSpec& spec, size_t spare = 0) {
    ResolutionEntry sensor{};
    sensor.width = spec.width;
    sensor.height = spec.height;
    const std::u16string name = win::Utf8ToUtf16(spec.model);
    DeviceModel fill{};
    fill.name = name.c_str();
    fill.preview = 1;
    fill.restable = &sensor;
    size_t free = 0;
    for (size_t i = 0; i < ModelTable::kSlots; ++i)
      if (!ModelTable::Instance().Slot(i)) ++free;
    for (size_t i = 0; free > spare; ++i, --free) {
      const std::string cls = "FullTable" + std::to_string(i);
      fill.cls = cls.c_str();
      if (!ModelTable::Instance().AddRuntimeRecord(fill, false)) break;
    }
  }
};

// With every model slot taken, a camera of a new kind is not listed, also when a record of
// its class is there for another model or sensor size; a camera that agrees in every field with
// one listed before shares its record. Runs in a child process: the model table is the
// process's own.
TEST_F(CtiFullTable, ACameraWithoutRoomForItsModelIsNotListed) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        LogCapture log;
        CameraSpec spec;
        FillModelTable(spec, 1);
        const fs::path p = Copy(tmp.path / "p", "full.cti");
        fakegentl::Control* c = Control(p);
        c->AddInterface("IF0", "CXP");
        spec.cls = "OldCls";  // takes the last slot
        AddCamera(c, "IF0", "OLD", spec);
        AddCamera(c, "IF0", "TWIN", spec);  // the same kind in every field: found
        CameraSpec other = spec;
        other.cls = "NoRoomCls";
        AddCamera(c, "IF0", "DEV", other);
        other = spec;
        other.height = 480;  // its class, another sensor
        AddCamera(c, "IF0", "SMALL", other);
        other = spec;
        other.model = "Another";  // its class and sensor, another model
        AddCamera(c, "IF0", "OTHER", other);
        Enable({p});
        FirstPass();
        const std::vector<DeviceListEntry> l = List();
        const bool ok = l.size() == 2 && Id(l[0]) == u"^0^OLD" && Id(l[1]) == u"^0^TWIN" && l[0].model == l[1].model &&
                        log.Has("newcam: model table full, id = ^0^DEV") &&
                        log.Has("newcam: model table full, id = ^0^SMALL") &&
                        log.Has("newcam: model table full, id = ^0^OTHER");
        if (!ok) {
          std::fprintf(stderr, "listed %zu\n", l.size());
          for (const DeviceListEntry& e : l) std::fprintf(stderr, "  %s\n", win::Utf16ToUtf8(Id(e)).c_str());
        }
        clock.Release();
        cti::CtiResetForTest();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
