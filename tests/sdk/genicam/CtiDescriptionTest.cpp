// Reading a device's descriptions from the location its producer reports, the connection
// reset and the family-3 link setting, all through the fake producer.
#include "sdk/genicam/Unzip.h"
#include "tests/sdk/genicam/GenTLHarness.h"

namespace {

using namespace gtest_genicam;
using genicam::sim::DescriptionBuilder;

// The two numbers are hexadecimal with or without a 0x prefix, the scheme matches in any case, and
// a query after the length is dropped: "F000;3BF?SchemaVersion=1.0.0" gives 0xF000 and 0x3BF.
// Slashes after the scheme stay in the file name. Sixteen F digits are the largest address
// accepted; a seventeenth digit must be refused and not wrapped to a smaller address.
TEST(DescriptionUrl, LocalFields) {
  const struct {
    const char* url;
    bool ok;
    const char* file;
    uint64_t address, length;
  } cases[] = {
      {"local:xml.zip;F000;3BF?SchemaVersion=1.0.0", true, "xml.zip", 0xF000, 0x3BF},
      {"LOCAL:///desc.xml;1000;200", true, "///desc.xml", 0x1000, 0x200},
      {"Local:d.xml;0x10;0X20", true, "d.xml", 0x10, 0x20},
      {"local:desc.xml;1000", false, "", 0, 0},
      {"local:desc.xml;10G0;200", false, "", 0, 0},
      {"local:desc.xml;1000;", false, "", 0, 0},
      {"local:desc.xml;FFFFFFFFFFFFFFFF;1", true, "desc.xml", ~0ull, 1},
      {"local:desc.xml;1FFFFFFFFFFFFFFFF;1", false, "", 0, 0},
      {"local:desc.xml;-1;1", false, "", 0, 0},
      {"file:///x.xml", false, "", 0, 0},
  };
  for (const auto& c : cases) {
    cti::LocalUrl u;
    EXPECT_EQ(cti::ParseLocalUrl(c.url, u), c.ok) << c.url;
    // The fields are compared for accepted locations only; what a refused one leaves in u is not
    // pinned here.
    if (!c.ok) continue;
    EXPECT_EQ(u.file, c.file) << c.url;
    EXPECT_EQ(u.address, c.address) << c.url;
    EXPECT_EQ(u.length, c.length) << c.url;
  }
}

TEST(DescriptionUrl, FilePaths) {
  const struct {
    const char* url;
    const char* path;
  } cases[] = {
      {"file:///opt/cam/x.xml?SchemaVersion=1.0.0", "/opt/cam/x.xml"},
      {"file:///Program%20Files/x.xml", "/Program Files/x.xml"},
      {"file:relative/x.xml", "relative/x.xml"},
      {"file:/a%2Fb%41.zip", "/a/bA.zip"},
      {"file:/100%", "/100%"},
      {"file:/a%zz", "/a%zz"},
      {"file:/a%00b%41", "/a%00b%41"},  // decoding stops at a zero byte
      {"file:/%2541", "/A"},            // each decoding starts again from the beginning
      {"file:///C|/x.xml", "/C|/x.xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(cti::FileUrlPath(c.url), c.path) << c.url;
}

class CtiDescription : public GenTLTest {
 protected:
  // Call this before Listed() or Enable(), since it sets path. The file name matters as much as
  // the interface type: tests that need a particular producer family choose it by passing that
  // family's file name.
  fakegentl::Control* Start(const char* file = "desc.cti", const std::string& tltype = "CXP") {
    path = Copy(tmp.path / "p", file);
    fakegentl::Control* c = Control(path);
    c->AddInterface("IF0", tltype);
    return c;
  }
  // Whether a device with this description location is listed after the first pass.
  bool Listed() {
    // Fits tests with a single camera, because it asks for exactly one listed device. It also
    // starts the backend, so a test calls it once, after the producer is set up.
    EXPECT_EQ(Enable({path}), 1);
    FirstPass();
    return List().size() == 1;
  }
  fs::path path;
  CameraSpec spec = [] {
    CameraSpec s;
    s.cls = "DescCls";
    return s;
  }();
};

TEST_F(CtiDescription, LocalZippedDescription) {
  fakegentl::Control* c = Start();
  // The location's length is the size of the archive as stored in the port, not the size of the
  // XML inside it.
  const std::string zip = genicam::sim::ZipBytes("desc.xml", CameraBuilder(spec).Xml());
  AddCamera(c, "IF0", "DEV", spec, zip, "local:xml.zip;" + Hex(kDescAddr) + ";" + Hex(zip.size()) + "?SchemaVersion=1.0.0");
  EXPECT_TRUE(Listed());
}

TEST_F(CtiDescription, FileDescriptionsPlainAndZipped) {
  fakegentl::Control* c = Start();
  const fs::path dir = tmp.path / "desc dir";
  fs::create_directories(dir);
  WriteAll(dir / "cam.xml", CameraBuilder(spec).Xml());
  WriteAll(dir / "cam.zip", genicam::sim::ZipBytes("cam.xml", CameraBuilder(spec).Xml()));
  // PLAIN gets the directory with its space escaped and ZIPPED gets it with the raw space, so both
  // spellings have to open. The directory name "desc dir" guarantees that find() has a space to
  // return.
  std::string escaped = dir.string();
  escaped.replace(escaped.find(' '), 1, "%20");
  // The "-" is no XML, so a camera that gets listed must have taken its description from the file.
  AddCamera(c, "IF0", "PLAIN", spec, "-", "file://" + escaped + "/cam.xml?SchemaVersion=1.0.0");
  AddCamera(c, "IF0", "ZIPPED", spec, "-", "file:" + dir.string() + "/cam.zip");
  // Unlike "local:", the "file:" scheme is matched by exact case: this camera names an existing,
  // valid file and is still absent from the list below.
  AddCamera(c, "IF0", "UPPER", spec, "-", "FILE://" + dir.string() + "/cam.xml");
  AddCamera(c, "IF0", "MISSING", spec, "-", "file://" + dir.string() + "/none.xml");
  EXPECT_EQ(Enable({path}), 1);
  FirstPass();
  const std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(Id(l[0]), u"^0^PLAIN");
  EXPECT_EQ(Id(l[1]), u"^0^ZIPPED");
}

TEST_F(CtiDescription, LocationsThatYieldNoDescription) {
  LogCapture log;
  fakegentl::Control* c = Start();
  const std::string xml = CameraBuilder(spec).Xml();
  const std::string len = Hex(xml.size());
  const std::string at = Hex(kDescAddr);
  // Each device holds a valid description, so what keeps it off the list is its location or the
  // way the port answers. OVER_CAP is one byte above the accepted limit, and HUGE checks that a
  // length near the top of 64 bits is refused too. NOT_A_ZIP has plain XML behind a .zip name,
  // which sends it to the unzip step, where it fails.
  const struct {
    const char* dev;
    std::string url;
  } cases[] = {
      {"THREE_FIELDS", "local:desc.xml;" + at},
      {"NOT_HEX", "local:desc.xml;" + at + ";12Q"},
      {"ZERO", "local:desc.xml;" + at + ";0"},
      {"OVER_CAP", "local:desc.xml;" + at + ";" + Hex(genicam::kMaxDescriptionBytes + 1)},
      {"HUGE", "local:desc.xml;" + at + ";FFFFFFFFFFFFFFFF"},
      {"OUTSIDE", "local:desc.xml;90000;" + len},
      {"NOT_A_ZIP", "local:desc.zip;" + at + ";" + len},
      {"HTTP", "http://example.invalid/x.xml"},
      {"SHORT", "local:desc.xml;" + at + ";" + len},
  };
  for (const auto& k : cases) AddCamera(c, "IF0", k.dev, spec, xml, k.url);
  AddCamera(c, "IF0", "NO_URL", spec, xml, "x");
  // These overrides come after AddCamera, which gives the device its location and memory first.
  c->SetUrl(PortKind::Remote, "NO_URL", "");
  c->SetShortReads(PortKind::Remote, "SHORT", true);
  EXPECT_EQ(Enable({path}), 1);
  FirstPass();
  EXPECT_TRUE(List().empty());
  // A probe that ends without a description must still close the device it opened.
  EXPECT_EQ(c->OpenDevices(), 0);
  // The short read reports success but one byte less than asked for. The byte count has to be
  // compared as well as the error code, or a truncated description would go on to the parser.
  EXPECT_TRUE(log.Has("getxml: GCReadPort, err = 0, size = " + std::to_string(xml.size() - 1)));
  EXPECT_TRUE(log.Has("getxml: GCReadPort, err = -1015"));
  EXPECT_TRUE(log.Has("getxml: GCGetPortURLInfo, err = -1003"));
  EXPECT_TRUE(log.Has("unzip: unzOpen2 failed"));
}

TEST_F(CtiDescription, MalformedDescriptionsListNothing) {
  fakegentl::Control* c = Start();
  // 50000 nested elements, none of them closed, make about 500 KB of text. A parser that recursed
  // once per level without a limit could run out of stack here and end the test program.
  std::string deep = "<RegisterDescription>";
  for (int i = 0; i < 50000; ++i) deep += "<Category>";
  const std::string good = CameraBuilder(spec).Xml();
  // The third text stops in the middle of a valid description, and the last is an archive with an
  // empty entry and bytes added after its end.
  const std::string cases[] = {"garbage", deep, good.substr(0, good.size() / 2),
                               genicam::sim::ZipBytes("x.xml", "").append("junk")};
  int i = 0;
  for (const std::string& text : cases) AddCamera(c, "IF0", "BAD" + std::to_string(i++), spec, text);
  EXPECT_EQ(Enable({path}), 1);
  FirstPass();
  EXPECT_TRUE(List().empty());
}

// A description that was read and refused (here one without a class name, and one that is no
// XML) is not read again while its device stays; the device is probed again once it comes back.
TEST_F(CtiDescription, ARefusedDescriptionIsReadOnceWhileItsDeviceStays) {
  LogCapture log;
  fakegentl::Control* c = Start();
  const std::string noClass = DescriptionBuilder()
                                  .String("DeviceModelName", kModelAddr, kModelLength)
                                  .Integer("SensorWidth", kWidthAddr)
                                  .Integer("SensorHeight", kHeightAddr)
                                  .Enumeration("PixelFormat", 0x514, spec.pixelFormats)
                                  .Xml();
  AddCamera(c, "IF0", "NOCLS", spec, noClass);
  AddCamera(c, "IF0", "JUNK", spec, "junk");
  EXPECT_EQ(Enable({path}), 1);
  // Three passes run before the calls are counted, so a description read again on each pass would
  // show up as three reads.
  FirstPass();
  Pass();
  Pass();
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(notifications.load(), 0);
  const std::vector<std::string> calls = c->Calls();
  // A description is fetched by one GCReadPort of its full size, so the expected call can be
  // written out whole: for JUNK it ends in 4, the length of "junk".
  for (const auto& [dev, bytes] : {std::pair<std::string, size_t>{"NOCLS", noClass.size()}, {"JUNK", 4}}) {
    const std::string read = "GCReadPort " + dev + " " + "0x" + Hex(kDescAddr) + " " + std::to_string(bytes);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), read), 1) << dev;
    EXPECT_EQ(log.Count("newcam: description refused, id = ^0^" + dev), 1u) << dev;
  }
  // Gone and back with a usable description: read and listed.
  c->RemoveDevice("NOCLS");
  // This pass has to run between removal and return. Without it the scan would not see the device
  // missing, and the earlier refusal would still hold for the same id.
  Pass();
  AddCamera(c, "IF0", "NOCLS", spec);
  Pass();
  const std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(Id(l[0]), u"^0^NOCLS");
}

TEST_F(CtiDescription, ConnectionConfigIsResetToItsDefault) {
  fakegentl::Control* c = Start();
  DescriptionBuilder b = CameraBuilder(spec);
  // 0x900 holds the current setting and 0x904 the default to restore.
  b.Enumeration("ConnectionConfig", 0x900, {{"x1", 0x11}, {"x4", 0x44}}).Integer("ConnectionConfigDefault", 0x904);
  CameraSpec single = spec;
  DescriptionBuilder one = CameraBuilder(single);
  // With a single entry there is nothing to choose, so this camera's setting must be left alone
  // even though its default register holds a different value.
  one.Enumeration("ConnectionConfig", 0x900, {{"x1", 0x11}}).Integer("ConnectionConfigDefault", 0x904);
  AddCamera(c, "IF0", "TWO", spec, b.Xml());
  AddCamera(c, "IF0", "ONE", single, one.Xml());
  for (const char* dev : {"TWO", "ONE"}) {
    // The length 8 is given because the bytes contain zeros, which would otherwise end the string
    // after the first byte. Low byte first, they set 0x900 to 0x11 and 0x904 to 0x44.
    c->SetMemory(PortKind::Device, dev, 0x900, std::string("\x11\0\0\0\x44\0\0\0", 8));
  }
  EXPECT_EQ(Enable({path}), 1);
  FirstPass();
  EXPECT_EQ(List().size(), 2u);
  // Written through the device module (the probe's device handle).
  EXPECT_EQ(c->Memory(PortKind::Device, "TWO", 0x900, 4), std::string("\x44\0\0\0", 4));
  EXPECT_EQ(c->Memory(PortKind::Device, "ONE", 0x900, 4), std::string("\x11\0\0\0", 4));
  // rfind with position 0 tests for a prefix. The one-entry setting must not even be read, which
  // the unchanged memory above could not show.
  for (const std::string& call : c->Calls()) EXPECT_NE(call.rfind("GCReadPort ONE 0x900", 0), 0u) << call;
}

TEST_F(CtiDescription, Family3LinkSettingAndDeviceModuleDescription) {
  LogCapture log;
  // The file name selects family 3. Of the three interfaces, IF0 offers the GenCP entry, IF1 lacks
  // it, and IF2 offers it but has another interface type.
  fakegentl::Control* c = Start("cameralink_gentl.cti", "CL");
  c->AddInterface("IF1", "CL");
  c->AddInterface("IF2", "CXP");
  const std::string withGenCP = DescriptionBuilder()
                                    .Enumeration("CLLinkConfiguration", 0x40, {{"Base", 1}, {"GenCP", 0x77}})
                                    .Xml();
  const std::string without = DescriptionBuilder().Enumeration("CLLinkConfiguration", 0x40, {{"Base", 1}}).Xml();
  c->SetMemory(PortKind::Interface, "IF0", 0x10000, withGenCP);
  // Numbers in a location are hexadecimal, so "10000" is the 0x10000 the text was stored at.
  c->SetUrl(PortKind::Interface, "IF0", "local:if.xml;10000;" + Hex(withGenCP.size()));
  c->SetMemory(PortKind::Interface, "IF1", 0x10000, without);
  c->SetUrl(PortKind::Interface, "IF1", "local:if.xml;10000;" + Hex(without.size()));
  c->SetMemory(PortKind::Interface, "IF2", 0x10000, withGenCP);
  c->SetUrl(PortKind::Interface, "IF2", "local:if.xml;10000;" + Hex(withGenCP.size()));
  // The registers start at zero, a value no entry uses, so any write of the link setting can be
  // seen.
  for (const char* i : {"IF0", "IF1", "IF2"}) c->SetMemory(PortKind::Interface, i, 0x40, std::string(4, '\0'));
  // The device module describes the grabber's stream; the camera has a connection feature
  // that family 3 leaves alone.
  DescriptionBuilder cam = CameraBuilder(spec);
  cam.Enumeration("ConnectionConfig", 0x900, {{"x1", 1}, {"x4", 4}}).Integer("ConnectionConfigDefault", 0x904);
  AddCamera(c, "IF0", "DEV", spec, cam.Xml());
  // The current setting is 1 and the default is 4. A reset like the one in the previous test would
  // leave 4 here.
  c->SetMemory(PortKind::Device, "DEV", 0x900, std::string("\x01\0\0\0\x04\0\0\0", 8));
  // Both width features are offered, so the checks at the end show which one family 3 takes from
  // the device module: CLPixelWidth is kept and Width is not.
  const std::string stream = DescriptionBuilder().Integer("CLPixelWidth", 0x20).Integer("Width", 0x24).Xml();
  c->SetMemory(PortKind::Device, "DEV", 0x10000, stream);
  c->SetUrl(PortKind::Device, "DEV", "local:dm.xml;10000;" + Hex(stream.size()));
  EXPECT_EQ(Enable({path}), 1);
  FirstPass();
  EXPECT_EQ(c->Memory(PortKind::Interface, "IF0", 0x40, 4), std::string("\x77\0\0\0", 4));
  EXPECT_EQ(c->Memory(PortKind::Interface, "IF1", 0x40, 4), std::string(4, '\0'));
  EXPECT_EQ(c->Memory(PortKind::Interface, "IF2", 0x40, 4), std::string(4, '\0'));  // not CameraLink
  // This line comes from IF1, where the feature exists but the entry does not. A feature that is
  // absent altogether is logged as notimpl, as the next test shows.
  EXPECT_EQ(log.Count("TLWriteEnum: invalidarg, CLLinkConfiguration, GenCP"), 1u);
  std::shared_ptr<cti::CtiCam> cam0 = cti::FindCtiCam("^0^DEV");
  ASSERT_NE(cam0, nullptr);
  ASSERT_NE(cam0->deviceModule, nullptr);
  EXPECT_TRUE(cam0->deviceModule->Has("CLPixelWidth"));
  EXPECT_FALSE(cam0->deviceModule->Has("Width"));
  EXPECT_EQ(c->Memory(PortKind::Device, "DEV", 0x900, 4), std::string("\x01\0\0\0", 4));
}

TEST_F(CtiDescription, Family3MissingLinkFeatureIsLoggedAndTheModuleStarts) {
  LogCapture log;
  fakegentl::Control* c = Start("cxplink_gentl.cti", "CL");
  // The description is readable but has only a similarly named feature, so the lookup of
  // CLLinkConfiguration fails. That failure must not stop the producer from starting or its camera
  // from being listed.
  const std::string other = DescriptionBuilder().Enumeration("CxpLinkConfiguration", 0x40, {{"A", 1}}).Xml();
  c->SetMemory(PortKind::Interface, "IF0", 0x10000, other);
  c->SetUrl(PortKind::Interface, "IF0", "local:if.xml;10000;" + Hex(other.size()));
  AddCamera(c, "IF0", "DEV", spec);
  EXPECT_TRUE(Listed());
  EXPECT_EQ(log.Count("TLWriteEnum: notimpl, CLLinkConfiguration"), 1u);
}

TEST_F(CtiDescription, OtherFamiliesReadTheImageFormatOfTheDeviceModule) {
  fakegentl::Control* c = Start("ItkCXPBoardTL.cti");
  AddCamera(c, "IF0", "DEV", spec);
  // The same two features as in the family 3 test, with the opposite result expected: here Width
  // is kept and CLPixelWidth is left out.
  const std::string fmt = DescriptionBuilder().Integer("Width", 0x24).Integer("CLPixelWidth", 0x20).Xml();
  c->SetMemory(PortKind::Device, "DEV", 0x10000, fmt);
  c->SetUrl(PortKind::Device, "DEV", "local:dm.xml;10000;" + Hex(fmt.size()));
  EXPECT_TRUE(Listed());
  std::shared_ptr<cti::CtiCam> cam = cti::FindCtiCam("^0^DEV");
  ASSERT_NE(cam, nullptr);
  ASSERT_NE(cam->deviceModule, nullptr);
  EXPECT_TRUE(cam->deviceModule->Has("Width"));
  EXPECT_FALSE(cam->deviceModule->Has("CLPixelWidth"));
}

}  // namespace
