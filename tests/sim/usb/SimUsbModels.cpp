#include "tests/sim/usb/SimUsbModels.h"

#include <cstdlib>

#include "platform/win/Utf.h"
#include "sdk/usb/ModelTable.h"

namespace sim {

namespace {

using Bus = SimUsbSensor::Bus;
using Run = SimUsbSensor::Run;
using Window = SimUsbSensor::Window;

struct Identity {
  uint16_t reg, value;
};

// What a simulated camera of a model is: its bus, the answers its chips give, where its frames
// come out and what its sensor checks.
struct Profile {
  std::vector<uint16_t> products;
  Bus bus;
  uint16_t bridgeVersion;
  uint16_t revision;
  std::vector<Identity> sensorIds;  // sensor registers that read a fixed value
  uint8_t endpoint;
  SimUsbSensor::FrameRule frame;
  bool blockPlan;  // frames in the C2630 chip's block plan
  Run run;
  SimUsbSensor::Checks checks;
  uint8_t cmosRead = 10, cmosWrite = 11;
  std::vector<Identity> bridgeIds = {};  // bridge registers that read a fixed value
};

// Sensor address maps: the 0x3000 page of the bridge-ported and older CMOS sensors, and the
// two pages of the sensors with the standard register set.
const std::vector<SimUsbSensor::Range> kPage3000 = {{0x3000, 0x33FF}};
// The pages of the sensors behind the bridge's ports.
const std::vector<SimUsbSensor::Range> kPortPages = {{0x0200, 0x05FF}, {0x0700, 0x08FF}};
const std::vector<SimUsbSensor::Range> kStandardPages = {{0x0000, 0x0FFF}, {0x3000, 0x3FFF}};
// The 8-bit-register sensor's pages, and Q05's reset, stream and timing registers.
const std::vector<SimUsbSensor::Range> kBytePages = {{0x0000, 0x0FFF}, {0x3000, 0x3FFF}, {0x5000, 0x5FFF}, {0xE000, 0xE0FF}};
const std::vector<SimUsbSensor::Range> kQ05Pages = {{0x0100, 0x0103}, {0x3000, 0x5FFF}};

const std::vector<Profile>& Profiles() {
  static const std::vector<Profile> profiles = {
      // S01 and S02 with their USB 2 twins: the shutter and gain bytes go in under 0x3001.
      {{0x110D, 0x110E, 0x11F8, 0x11F9}, Bus::Direct, 0x0400, 0x0100, {{0x3054, 0x67}}, 0x81,
       {Window::BridgeQuads, true, 4}, false, Run::BridgeWord,
       {kPage3000, {{0x3001, 1, 0, {{0x3014, 0x3015}, {0x3020, 0x3022}}}}}},
      // S03 and S06 with their USB 2 twins: sensor registers behind the bridge's ports (page <<
      // 8 | register); shutter and gain go in under the hold of 0x020C; 0x0200 stands the
      // sensor by or runs it; the window in plain pixels.
      {{0x1144, 0x1145, 0x4006, 0x4007}, Bus::Ports, 0x0400, 0x0100, {}, 0x81,
       {.window = Window::BridgeQuads, .wideByBridge = true, .trailer = 4, .widthUnit = 1}, false, Run::PortStandby,
       {kPortPages, {{0x020C, 1, 0, {{0x029A, 0x029B}, {0x0404, 0x0405}}}}}, 10, 11, {{0xFFFF, 0x230B}}},
      // K01: the same hold, the window cropped by the bridge in plain pixels.
      {{0x110F}, Bus::Cmos, 0x0100, 0x0100, {{0x3382, 0x5700}}, 0x82, {Window::BridgeCrop, true, 0}, false,
       Run::BridgeWord, {kPage3000, {{0x3001, 1, 0, {{0x3014, 0x3015}, {0x3020, 0x3022}}}}}},
      // K05: the shutter and gain bytes under the hold of 0x3007, the window cropped by the bridge
      // in groups of four pixels.
      {{0x1108}, Bus::Cmos, 0x0100, 0x0100, {{0x3011, 0x1000}}, 0x82,
       {.window = Window::BridgeCrop, .wideByBridge = false, .trailer = 0, .widthUnit = 4}, false, Run::BridgeWord,
       {kPage3000, {{0x3007, 1, 0, {{0x301F, 0x3020}, {0x3034, 0x3036}}}}}},
      // Q01 on the older FPGA: the grouped-parameter hold around clocks, window, line and gain;
      // the temperature register reads about 25 degrees.
      {{0x6101}, Bus::Cmos, 0x0500, 0x0002, {{0x0000, 0x0050}, {0x30B2, 363}}, 0x81,
       {Window::BridgeLegacy, false, 4}, false, Run::StreamBit,
       {kStandardPages, {{0x0104, 0x0100, 0, {{0x0300, 0x030B}, {0x0342, 0x034F}, {0x305E, 0x305E}}}}}},
      // K08 and K19 on the C2630 chip: the window under the grouped-parameter hold.
      {{0xC630, 0xD630, 0xF630}, Bus::Cmos, 0x0100, 0x0002, {{0x0000, 0x0457}}, 0x81,
       {Window::ChipFormat, false, 0}, true, Run::StreamCommand,
       {kStandardPages, {{0x0104, 0x0100, 0, {{0x0344, 0x034F}}}}}},
      // Q08, Q15 and Q16: K08's sensor.
      {{0x6108, 0x6115, 0x6215, 0x6116, 0x6216}, Bus::Cmos, 0x0100, 0x0002, {{0x0000, 0x0457}}, 0x81,
       {Window::ChipFormat, false, 0}, true, Run::StreamCommand,
       {kStandardPages, {{0x0104, 0x0100, 0, {{0x0344, 0x034F}}}}}},
      // The 8-bit-register sensor on the C2630 chip (K12, K27, K21, K10, K25, Q10, Q12, Q20):
      // exposure, frame length, line length and gain under its grouped-parameter hold.
      {{0xC612, 0xD612, 0x3612, 0x4612, 0xF621, 0xC610, 0xD610, 0x3610, 0x4610, 0x6110, 0x6112, 0x6120}, Bus::Cmos,
       0x0100, 0x0002, {{0x0016, 0x0500}, {0x0017, 0x7700}}, 0x81, {Window::ChipFormat, false, 0}, true,
       Run::StreamCommand,
       {kBytePages, {{0x0104, 1, 0, {{0x0202, 0x0205}, {0x0340, 0x0343}, {0x3100, 0x3100}, {0x3210, 0x3210}}}}}},
      // Q05 on the C2630 chip: a sensor without a hold, its picture cut by the chip.
      {{0x6105}, Bus::Cmos, 0x0100, 0x0002, {{0x3107, 0xCB00}, {0x3108, 0x1700}}, 0x81,
       {Window::ChipFormat, false, 0}, true, Run::StreamCommand, {kQ05Pages, {}}},
  };
  return profiles;
}

const Profile* ProfileOf(uint16_t pid) {
  for (const Profile& p : Profiles())
    for (uint16_t q : p.products)
      if (q == pid) return &p;
  return nullptr;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

SimModelCamera::~SimModelCamera() {
  frames.reset();
  sensor.reset();
}

std::unique_ptr<SimModelCamera> MakeModelCamera(uint16_t pid) {
  const Profile* p = ProfileOf(pid);
  const DeviceModel* row = ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, pid);
  if (!p || !row) return nullptr;
  auto c = std::make_unique<SimModelCamera>();
  c->dev = std::make_shared<SimUsbCamera>(kMakerUsbVendorId, pid, p->revision);
  c->dev->SetReg(0xFEFF, p->bridgeVersion);
  c->sensor = std::make_unique<SimUsbSensor>(*c->dev, p->bus);
  c->sensor->SetBridgeIdentity(0xFEFF, p->bridgeVersion);
  c->sensor->SetCmosCodes(p->cmosRead, p->cmosWrite);
  for (const Identity& id : p->sensorIds) c->sensor->SetSensorIdentity(id.reg, id.value);
  for (const Identity& id : p->bridgeIds) c->sensor->SetBridgeIdentity(id.reg, id.value);
  c->sensor->SetChecks(p->checks);
  c->sensor->SetFrameRule(p->frame);
  SimUsbSensor* sensor = c->sensor.get();
  c->frames = std::make_unique<SimFrameSource>(*c->dev, [sensor] { return sensor->FrameGeometry(); }, p->endpoint);
  if (p->blockPlan) c->frames->UseBlockPlan(uint32_t(row->usbblocksize));
  c->sensor->GateOnRun(p->run);
  return c;
}

std::vector<uint16_t> SimulatedModelProducts() {
  std::vector<uint16_t> out;
  for (const Profile& p : Profiles()) out.insert(out.end(), p.products.begin(), p.products.end());
  return out;
}

std::vector<uint16_t> ModelProductsNamed(const std::string& list, std::vector<std::string>* unknown) {
  std::vector<uint16_t> out;
  const ModelTable& table = ModelTable::Instance();
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string item = Trim(list.substr(at, end - at));
    at = end + 1;
    if (item.empty()) continue;
    uint16_t pid = 0;
    for (size_t i = 0; i < table.RegisteredCount() && !pid; ++i) {
      const DeviceModel* m = table.Pointers()[i];
      if (m && m->name && win::Utf16ToUtf8(m->name) == item) pid = m->pid[0];
    }
    if (!pid) {
      char* stop = nullptr;
      const unsigned long v = std::strtoul(item.c_str(), &stop, 16);
      if (stop && *stop == 0 && v > 0 && v <= 0xFFFF && table.FindByUsbId(kMakerUsbVendorId, uint16_t(v)))
        pid = uint16_t(v);
    }
    if (pid)
      out.push_back(pid);
    else if (unknown)
      unknown->push_back(item);
  }
  return out;
}

}  // namespace sim
