// Finding and starting producers: GENICAM_GENTL64_PATH directories holding copies of the fake
// producer under the known file names, and producers named to the library directly.
#include "tests/sdk/genicam/GenTLHarness.h"

namespace {

using namespace gtest_genicam;

std::vector<std::string> ModulePaths() {
  std::vector<std::string> out;
  if (const auto m = cti::TheCtiManager())
    for (const auto& mod : m->Modules()) out.push_back(mod->path());
  return out;
}

using CtiDiscovery = GenTLTest;

TEST_F(CtiDiscovery, NoProducersMeansNoManagerAndNoSecondSearch) {
  EXPECT_EQ(Nembra_CtiEnable(&OnHotplug, this, nullptr), 0);  // variable unset
  EXPECT_EQ(cti::TheCtiManager(), nullptr);
  // Later calls do nothing, even once producers exist.
  const fs::path dir = tmp.path / "a";
  Copy(dir, "coaxlink.cti");
  EXPECT_EQ(EnableFromEnvironment(dir.string()), 1);
  EXPECT_EQ(cti::TheCtiManager(), nullptr);

  RestartBackend();
  Copy(tmp.path / "b", "other.cti");
  EXPECT_EQ(EnableFromEnvironment((tmp.path / "b").string() + ":" + (tmp.path / "missing").string()), 0);
  EXPECT_EQ(cti::TheCtiManager(), nullptr);
}

TEST_F(CtiDiscovery, KnownNamesInTableOrderAndDirectoriesInPathOrder) {
  LogCapture log;
  const fs::path a = tmp.path / "a", b = tmp.path / "b";
  for (const fs::path& p : {Copy(b, "coaxlink.cti"), Copy(b, "MvFGProducerCML.cti"), Copy(b, "unknown.cti"),
                            Copy(a, "ItkCXPBoardTL.cti")})
    Control(p)->AddInterface("IF0", "CXP");
  // b is named first, but a sorts first; b's producers go in the table's order.
  const std::string env = b.string() + "::" + a.string() + ":" + (tmp.path / "nothing").string();
  EXPECT_EQ(EnableFromEnvironment(env), 3);
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(ModulePaths(), (std::vector<std::string>{(a / "ItkCXPBoardTL.cti").string(),
                                                      (b / "MvFGProducerCML.cti").string(),
                                                      (b / "coaxlink.cti").string()}));
  EXPECT_TRUE(log.Has("init: vec = 3"));
  EXPECT_TRUE(log.Has("CtiModule: itk = 1, magewell = 0, euresys = 0"));
  EXPECT_TRUE(log.Has("CtiModule: itk = 0, magewell = 0, euresys = 1"));
}

TEST_F(CtiDiscovery, ADirectoryNamedTwiceIsSearchedOnce) {
  const fs::path a = tmp.path / "a";
  Control(Copy(a, "coaxlink.cti"))->AddInterface("IF0", "CXP");
  fs::create_directories(a / "sub");
  const std::string env = a.string() + ":" + (a / "sub" / "..").string() + ":" + a.string() + "/";
  EXPECT_EQ(EnableFromEnvironment(env), 1);
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(ModulePaths().size(), 1u);
}

TEST_F(CtiDiscovery, ProducersThatCannotStart) {
  LogCapture log;
  const fs::path dir = tmp.path / "p";
  // Without DSQueueBuffer: family 3's file stays loaded, an unknown family's is unloaded.
  const fs::path kept = Copy(dir, "cameralink_gentl.cti", true);
  const fs::path dropped = Copy(dir, "MvFGProducerCXP.cti", true);
  // Start failures, each given up with its line.
  const fs::path initFails = Copy(tmp.path / "q", "a.cti");
  const fs::path openFails = Copy(tmp.path / "q", "b.cti");
  const fs::path noInterface = Copy(tmp.path / "q", "c.cti");
  const fs::path ifaceFails = Copy(tmp.path / "q", "d.cti");
  Control(initFails)->SetFailure("GCInitLib", -1002);
  fakegentl::Control* open = Control(openFails);
  open->AddInterface("IF0", "CXP");
  open->SetFailure("TLOpen", -1005);
  Control(noInterface);
  fakegentl::Control* iface = Control(ifaceFails);
  iface->AddInterface("IF0", "CXP");
  iface->AddInterface("IF1", "CXP");
  iface->SetFailure("TLOpenInterface", -1004);

  EXPECT_EQ(Enable({kept, dropped, tmp.path / "absent.cti", initFails, openFails, noInterface, ifaceFails}), 7);
  ASSERT_TRUE(WaitReady());
  EXPECT_TRUE(ModulePaths().empty());
  EXPECT_EQ(log.Count("init: load fun failed"), 2u);
  EXPECT_TRUE(Loaded(kept));
  EXPECT_FALSE(Loaded(dropped));
  EXPECT_TRUE(log.Has("init: load failed, " + (tmp.path / "absent.cti").string()));
  EXPECT_TRUE(log.Has("init: GCInitLib, err = -1002"));
  EXPECT_TRUE(log.Has("init: TLOpen, err = -1005"));
  EXPECT_TRUE(log.Has("init: TLOpenInterface, err = -1004"));
  EXPECT_TRUE(log.Has("init: vec = 0"));
  // Given up producers of no family are closed: the interface opened so far included.
  const std::vector<std::string> calls = iface->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "TLClose"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "GCCloseLib"), calls.end());
}

TEST_F(CtiDiscovery, ExplicitPathsInTheirOrder) {
  const fs::path one = Copy(tmp.path / "x", "zeta.cti"), two = Copy(tmp.path / "y", "alpha.cti");
  Control(one)->AddInterface("IF0", "CXP");
  Control(two)->AddInterface("IF0", "CXP");
  setenv("GENICAM_GENTL64_PATH", (tmp.path / "elsewhere").c_str(), 1);
  const std::u16string a = one.u16string(), b = two.u16string();
  const char16_t* list[] = {a.c_str(), b.c_str(), u"", u"/ignored.cti", nullptr};
  EXPECT_EQ(DllInitCti(list, &OnHotplug, this), 2);
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(ModulePaths(), (std::vector<std::string>{one.string(), two.string()}));
  EXPECT_EQ(DllInitCti(list, &OnHotplug, this), 1);
}

// A producer named twice, also under another spelling of its path, is started once: its
// cameras are listed once and the library the first module uses is never closed under it.
TEST_F(CtiDiscovery, AProducerNamedTwiceStartsOnce) {
  const fs::path dir = tmp.path / "p";
  const fs::path p = Copy(dir, "twice.cti");
  fakegentl::Control* c = Control(p);
  c->AddInterface("IF0", "CXP");
  CameraSpec spec;
  spec.cls = "TwiceCls";
  AddCamera(c, "IF0", "DEV", spec);
  EXPECT_EQ(Enable({p, dir / "." / "twice.cti", p}), 3);
  FirstPass();
  EXPECT_EQ(ModulePaths(), std::vector<std::string>{p.string()});
  const std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(Id(l[0]), u"^0^DEV");
  const std::vector<std::string> calls = c->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "GCInitLib"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "GCCloseLib"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "TLOpen"), 1);
  Pass();
  EXPECT_EQ(List().size(), 1u);  // the module still works its producer
}

TEST_F(CtiDiscovery, Family1WritesTheProtocolMapWhenMissingOrEmpty) {
  const fs::path maps = tmp.path / "maps";
  fs::create_directories(maps);
  setenv("GENICAM_CLPROTOCOL", maps.c_str(), 1);
  const fs::path p = Copy(tmp.path / "p", "TLActiveSilicon_FBD02.cti");
  Control(p)->AddInterface("IF0", "CL");
  WriteAll(maps / "CLProtocolMap.txt", "");
  EXPECT_EQ(Enable({p}), 1);
  ASSERT_TRUE(WaitReady());
  const std::string map = ReadAll(maps / "CLProtocolMap.txt");
  EXPECT_EQ(map.size(), 45u);
  EXPECT_EQ(map.find('\n'), std::string::npos);
  EXPECT_EQ(map.substr(map.size() - 11), "GenCP_01_00");
  // An existing map is left as it is.
  RestartBackend();
  WriteAll(maps / "CLProtocolMap.txt", "mine");
  const fs::path q = Copy(tmp.path / "q", "TLActiveSilicon_FBD02.cti");
  Control(q)->AddInterface("IF0", "CL");
  EXPECT_EQ(Enable({q}), 1);
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(ReadAll(maps / "CLProtocolMap.txt"), "mine");
}

}  // namespace
