// Device control on a fake sysfs tree: a camera behind a hub on a PCI host controller, a
// second camera of the same product and a device of a foreign vendor with that product id.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "tests/FakeClock.h"
#include "sdk/api/DeviceControl.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/usb/UsbFactory.h"
#include "tests/sim/ProbeCam.h"
#include "tests/sim/SimCam.h"

namespace {

namespace fs = std::filesystem;

// Builds a small sysfs tree in a temporary directory, points the device control code at it, and
// checks switching, re-plugging and describing devices. SetUp makes real directories under devices
// and links to them under bus/usb/devices, so a test can reach one node by either path. Results
// are read back from the authorized files, the returned counts and the text buffers. A fake clock
// replaces the default one, so waiting times are compared as exact differences. Re-plugging opens
// cameras through OpenProbe, which hands out whatever g_probe points to at that moment.
void Put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

sim::ProbeCam* g_probe = nullptr;
int g_opens = 0;
// Frees the config it is given, since the probe has no use for it. The probe itself stays owned by
// the test, and a null g_probe plays a camera that fails to open.
ICam* OpenProbe(const char16_t*, CameraConfig* config, const DeviceModel*) {
  FreeCameraConfig(config);
  ++g_opens;
  return g_probe;
}

constexpr uint16_t kPid = 0x5E06;

class DeviceControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be writable and not a string
    // literal.
    char tmpl[] = "/tmp/devctl.XXXXXX";
    root = mkdtemp(tmpl);
    reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", root / "user.ini"));
    GlobalConfigResetForTest();
    const fs::path pci = root / "devices" / "pci0000:00";
    Put(root / "devices" / "LNXSYSTM:00" / "PNP0A08:00" / "hid", "PNP0A08");
    fs::create_directories(pci);
    // A relative link target is resolved from the directory holding the link, so this one leads
    // from pci0000:00 up to devices and down to the ACPI node.
    fs::create_directory_symlink("../LNXSYSTM:00/PNP0A08:00", pci / "firmware_node");
    const fs::path xhci = pci / "0000:00:14.0";
    Put(xhci / "vendor", "0x8086");
    Put(xhci / "device", "0xa36d");
    Driver(xhci, "xhci_hcd");
    const fs::path bus = xhci / "usb1";
    Usb(bus, "1d6b", "0002", "0606");
    Put(bus / "product", "xHCI Host Controller");
    Put(bus / "manufacturer", "Linux 6.1 xhci-hcd");
    Driver(bus, "usb");
    hub = bus / "1-2";
    Usb(hub, "05e3", "0610", "9226");
    Put(hub / "product", "USB2.0 Hub");
    Driver(hub, "hub");
    Usb(hub / "1-2.3", "3e7a", "5e06", "0100");
    Usb(bus / "1-4", "3e7a", "5e06", "0100");
    Usb(bus / "1-5", "1111", "5e06", "0100");
    // An interface directory has no idVendor or idProduct, but sysfs lists it beside the devices,
    // so the scan has to pass over it.
    fs::create_directories(hub / "1-2.3" / "1-2.3:1.0");
    for (const auto& [name, dir] : std::vector<std::pair<std::string, fs::path>>{
             {"usb1", bus}, {"1-2", hub}, {"1-2.3", hub / "1-2.3"}, {"1-4", bus / "1-4"}, {"1-5", bus / "1-5"},
             {"1-2.3:1.0", hub / "1-2.3" / "1-2.3:1.0"}}) {
      fs::create_directories(root / "bus" / "usb" / "devices");
      fs::create_directory_symlink(dir, root / "bus" / "usb" / "devices" / name);
    }
    devctl::SetSysfsRootForTest(root.string());
    win::SetDefaultClock(&clock);
  }
  // The sysfs root, clock, registry and settings are process-wide. The clock in particular is a
  // member of this fixture and must not stay installed after it is gone.
  void TearDown() override {
    devctl::SetSysfsRootForTest("");
    win::SetDefaultClock(nullptr);
    reg::Registry::ResetSdk();
    GlobalConfigResetForTest();
    fs::remove_all(root);
  }
  void Usb(const fs::path& dir, const char* vid, const char* pid, const char* rev) {
    Put(dir / "idVendor", vid);
    Put(dir / "idProduct", pid);
    Put(dir / "bcdDevice", rev);
    Put(dir / "authorized", "1");
  }
  void Driver(const fs::path& dir, const std::string& name) {
    fs::create_directories(root / "bus" / "drivers" / name);
    fs::create_directory_symlink(root / "bus" / "drivers" / name, dir / "driver");
  }
  // Reading by word drops the newline that Put adds; a file that cannot be read gives an empty
  // string.
  std::string Authorized(const fs::path& dir) {
    std::ifstream in(dir / "authorized");
    std::string s;
    in >> s;
    return s;
  }
  fs::path root, hub;
  win::FakeClock clock;
};

TEST_F(DeviceControlTest, DriverIdsSwitchEveryDeviceOfTheProduct) {
  const uint64_t t0 = clock.NowMs();
  // The part after the dash is the product id in hex, and the result is the number of nodes
  // switched: 1-2.3 and 1-4.
  EXPECT_EQ(Nembra_Enable(u"0-5e06", 0), 2);
  EXPECT_EQ(Authorized(hub / "1-2.3"), "0");
  EXPECT_EQ(Authorized(root / "bus/usb/devices/1-4"), "0");
  EXPECT_EQ(Authorized(root / "bus/usb/devices/1-5"), "1");  // not our vendor
  EXPECT_EQ(clock.NowMs() - t0, 400u);                          // 200 ms before each disable
  // The number before the dash differs from the first call, and a prefix and option tail are
  // added, yet the same two nodes are found.
  EXPECT_EQ(Nembra_Enable(u"$7-5e06;x=1", 1), 2);
  EXPECT_EQ(Authorized(hub / "1-2.3"), "1");
  // A node that refuses the switch is left out of the count.
  fs::remove(root / "bus/usb/devices/1-4/authorized");
  // A directory in place of the file cannot be opened for writing even by root, whom file
  // permissions would not stop.
  fs::create_directory(root / "bus/usb/devices/1-4/authorized");
  EXPECT_EQ(Nembra_Enable(u"0-5e06", 0), 1);
}

TEST_F(DeviceControlTest, PathIdsFindTheirOneDevice) {
  EXPECT_EQ(Nembra_Enable(u"\\\\?\\usb#vid_3e7a&pid_5e06#1-2.3", 0), 1);
  EXPECT_EQ(Authorized(hub / "1-2.3"), "0");
  EXPECT_EQ(Authorized(root / "bus/usb/devices/1-4"), "1");
  // Other kinds of id, such as network ones, give E_NOTIMPL, while ids that are malformed or match
  // no device give E_INVALIDARG. Both entry points must agree on every row.
  const struct {
    const char16_t* id;
    HRESULT result;
  } refused[] = {
      {nullptr, E_INVALIDARG},
      {u"", E_INVALIDARG},
      {u"!", E_NOTIMPL},
      {u"~cam-1", E_NOTIMPL},
      {u"ip:127.0.0.9", E_NOTIMPL},
      {u"mac:001122334455", E_NOTIMPL},
      {u"not an id", E_INVALIDARG},
      {u"0-7777", E_INVALIDARG},                                      // no such product
      {u"\\\\?\\usb#vid_3e7a&pid_5e06#1-9", E_INVALIDARG},            // no such place
      {u"\\\\?\\usb#vid_3e7a&pid_1234#1-2.3", E_INVALIDARG},          // another device there
      {u"\\\\?\\usb#vid_3e7a&pid_5e06#../../../1-2.3", E_INVALIDARG},  // not a bus place
      {u"\\\\?\\usb#vid_3e7a&pid_5e06#1-2/../1-4", E_INVALIDARG},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(Nembra_Enable(r.id, 0), r.result);
    EXPECT_EQ(Nembra_Replug(r.id), r.result);
  }
  // Used as a plain path, "1-2/../1-4" could have led to this node, so its untouched flag shows
  // that the place text was refused.
  EXPECT_EQ(Authorized(root / "bus/usb/devices/1-4"), "1");
}

TEST_F(DeviceControlTest, ReplugSwitchesOffAndOnThenResetsTheReopenedCamera) {
  sim::SimModelBuilder("ExpReplugCam").ProductId(kPid).Maker(&OpenProbe).Register();
  sim::ProbeCam probe;
  probe.SetAnswer(sim::Iface::ICam, 93, S_OK);  // put_Option
  g_probe = &probe;
  g_opens = 0;
  const uint64_t t0 = clock.NowMs();
  EXPECT_EQ(DllReplug(u"0-5e06"), 2);
  EXPECT_EQ(g_opens, 2);
  // The nodes are handled one after the other, each taking 200 + 1200 + 2000 = 3400 ms, so two
  // take 6800 ms.
  EXPECT_EQ(clock.NowMs() - t0, 2 * (200 + 1200 + 2000u));
  EXPECT_EQ(Authorized(hub / "1-2.3"), "1");
  EXPECT_TRUE(probe.closed);
  // The reset is the device-reset option; a camera that fails it counts as not re-plugged.
  probe.SetAnswer(sim::Iface::ICam, 93, E_FAIL);
  EXPECT_EQ(Nembra_Replug(u"\\\\?\\usb#vid_3e7a&pid_5e06#1-4"), 0);
  // No camera opens again: that node is not counted.
  g_probe = nullptr;
  EXPECT_EQ(Nembra_Replug(u"\\\\?\\usb#vid_3e7a&pid_5e06#1-4"), 0);
}

TEST_F(DeviceControlTest, DumpStackDescribesTheAncestorsUpToTheFirmwareNode) {
  // The '#' filling makes an untouched buffer recognisable, and the null pointer added below ends
  // the list.
  std::vector<std::u16string> texts(6, std::u16string(devctl::kDumpTextChars, u'#'));
  std::vector<char16_t*> buffers;
  for (auto& t : texts) buffers.push_back(t.data());
  buffers.push_back(nullptr);
  DllDumpStack(u"@\\\\?\\usb#vid_3e7a&pid_5e06#1-2.3;x", buffers.data());
  // The walk starts at the parent, not at the camera itself. The hub has no manufacturer file, so
  // that field stays empty between its separators, and the ids are put in upper case.
  EXPECT_EQ(std::u16string(texts[0].c_str()), u"USB2.0 Hub[hub;;;USB\\VID_05E3&PID_0610&REV_9226]");
  EXPECT_EQ(std::u16string(texts[1].c_str()),
            u"xHCI Host Controller[usb;;Linux 6.1 xhci-hcd;USB\\VID_1D6B&PID_0002&REV_0606]");
  // Without a product file the directory name serves as the description; the 0x of the vendor and
  // device files is dropped.
  EXPECT_EQ(std::u16string(texts[2].c_str()), u"0000:00:14.0[xhci_hcd;;;PCI\\VEN_8086&DEV_A36D]");
  // This node has no driver link, and its id comes from the hid file behind firmware_node.
  EXPECT_EQ(std::u16string(texts[3].c_str()), u"pci0000:00[;ACPI\\PNP0A08]");
  EXPECT_EQ(texts[4][0], u'#');  // the walk ended at the firmware node
}

TEST_F(DeviceControlTest, DumpStackStaysWithinTheHostsBuffers) {
  Put(hub / "product", std::string(2000, 'h'));
  // One element more than the buffer size serves as a guard that must keep its '#'.
  std::vector<char16_t> first(devctl::kDumpTextChars + 1, u'#');
  // The camera has four ancestors to describe but the list holds one buffer, so the walk must also
  // stop at the null pointer.
  char16_t* buffers[] = {first.data(), nullptr};
  DllDumpStack(u"\\\\?\\usb#vid_3e7a&pid_5e06#1-2.3", buffers);
  EXPECT_EQ(first[devctl::kDumpTextChars - 1], 0);  // cut at the buffer's size
  EXPECT_EQ(first[devctl::kDumpTextChars], u'#');
  EXPECT_EQ(first[0], u'h');
  // Nothing is written for ids without a device.
  first[0] = u'#';
  DllDumpStack(u"0-7777", buffers);
  DllDumpStack(nullptr, buffers);
  DllDumpStack(u"0-5e06", nullptr);
  EXPECT_EQ(first[0], u'#');
}

}  // namespace
