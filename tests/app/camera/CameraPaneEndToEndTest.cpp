// The camera pane in the started program with the simulated network camera on loopback, the real
// capture engine and the camera library: the profile's layout before any camera, the camera list,
// one probe and one rebuild when the camera opens, none when it opens again, the overlay message
// reaching the live view, the pane's menu commands against the simulator (network address,
// configuration export into a file and into the camera's memory), the temperature log from the
// frame's timer and a screenshot of the main window. Runs as this binary started with
// "--child-camera-pane <png>" on a virtual X screen.
#include "TestPaths.h"
#include <QComboBox>  // ChildFrames.h keeps a pointer to one
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "app/camera/CameraDialogs.h"
#include "app/camera/CameraPane.h"
#include "app/camera/TaskGroupPane.h"
#include "app/frame/CameraList.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/App.h"
#include "app/shell/OemConfig.h"
#include "app/core/Profile.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/registry/Registry.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/include/ICam.h"
#include "tests/ChildProcess.h"
#include "tests/app/ProgramRoot.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"
#include "tests/sim/gige/SimGigeCamera.h"

namespace {

constexpr int kStoredLayout = 15;  // a layout both editions accept, and not the camera's
constexpr int kSensorTemperature = 305;     // 0.1 degrees
constexpr uint32_t kConfigAddress = 4096;  // the configuration image, clear of the defect block at 0

// The configuration text the camera's memory holds at the address ("CFBZ", packed and text
// lengths, bzip2 data); empty when the image is not there or does not unpack.
std::string ConfigImageText(const std::vector<uint8_t>& eeprom, uint32_t at) {
  if (eeprom.size() < uint64_t(at) + 12 || std::memcmp(eeprom.data() + at, "CFBZ", 4) != 0) return {};
  uint32_t packed = 0, length = 0;
  std::memcpy(&packed, eeprom.data() + at + 4, 4);
  std::memcpy(&length, eeprom.data() + at + 8, 4);
  if (eeprom.size() - at - 12 < packed || length == 0 || length >= 65536) return {};
  std::vector<char> in(eeprom.begin() + at + 12, eeprom.begin() + at + 12 + packed);
  std::string text(length, '\0');
  unsigned int out = length;
  if (BZ2_bzBuffToBuffDecompress(text.data(), &out, in.data(), packed, 0, 0) != BZ_OK || out != length) return {};
  return text;
}

bool Contains(const std::vector<uint8_t>& body, std::initializer_list<uint8_t> part) {
  return std::search(body.begin(), body.end(), part.begin(), part.end()) != body.end();
}

// Opens the simulated camera from the pane's camera list: its live window once it streams and
// the pane holds its camera, else null.
CScopeFrame* OpenFromPane(CCameraPane* pane, int index) {
  auto* task = pane->findChild<QToolButton*>(QString("task_%1").arg(kFirstCameraCommand + uint32_t(index)));
  if (!task) return nullptr;
  task->click();
  CScopeFrame* live = nullptr;
  if (!WaitFor([&] {
        live = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
        return live && live->EngineSource() && trelvo_get_state(live->EngineSource()) == 1 && live->Camera() &&
               pane->State().camera == live->Camera();
      }))
    return nullptr;
  return live;
}

bool CloseLive(CScopeFrame* live, CCameraPane* pane) {
  live->CloseFrame(false);
  return WaitFor([&] { return g_activeCaptureFrame == nullptr && pane->State().backendKind == 0; });
}

// Groups from the third on that are expanded.
std::vector<int> ExpandedGroups(CCameraPane* pane) {
  std::vector<int> out;
  for (int g = 2; g < pane->Tasks()->GroupCount(); ++g)
    if (!pane->Tasks()->IsCollapsed(g)) out.push_back(g);
  return out;
}

int DrivePane(gige::sim::SimGigeCamera& sim, Profile& profile, const QString& folder, const char* png) {
  CHILD_CHECK(g_mainFrame != nullptr && g_mainFrame->isVisible(), 10);
  CCameraPane* pane = TheCameraPaneObject();
  CHILD_CHECK(pane != nullptr, 11);

  // Before any camera: the profile's layout.
  CHILD_CHECK(pane->LayoutType() == kStoredLayout && pane->State().backendKind == 0, 12);

  // The camera list shows the simulated camera under its name.
  int index = -1;
  CHILD_CHECK(WaitFor([&] {
                const auto& list = TheDeviceList().Entries();
                for (size_t i = 0; i < list.size(); ++i)
                  if (list[i].id == "~SIMCAM1") index = int(i);
                return index >= 0;
              }),
              13);
  const QString name = TheDeviceList().Entries()[size_t(index)].name;
  CHILD_CHECK(WaitFor([&] {
                for (const auto& [text, command] : pane->Tasks()->TextTasks(0))
                  if (command == int(kFirstCameraCommand) + index && text == name) return true;
                return false;
              }),
              14);

  // Opened from the list: probed once, the capability values stored for its model, rebuilt once
  // (a rebuild leaves the groups from the third on collapsed).
  CScopeFrame* live = OpenFromPane(pane, index);
  CHILD_CHECK(live != nullptr, 15);
  CHILD_CHECK(pane->State().backendKind == 1 && pane->LayoutType() != kStoredLayout, 16);
  unsigned long long flags = 0;
  CHILD_CHECK(live->Camera()->get_ModelFlags(&flags) >= 0, 17);
  CHILD_CHECK(profile.GetInt("CameraPane", "DeviceType", -1) == pane->LayoutType(), 18);
  CHILD_CHECK(profile.GetInt("CameraPane", "ColorMode", -1) == ((flags & FLAG_MONO) ? 0 : 1), 19);
  CHILD_CHECK(profile.GetInt("CameraPane", "IsCool", -1) == ((flags & (FLAG_TEC_ONOFF | FLAG_FAN)) ? 1 : 0), 20);
  CHILD_CHECK(ExpandedGroups(pane).empty(), 21);
  const std::vector<int> groups = pane->GroupNumbers();

  // Expanding the region-of-interest group shows the region over the live image.
  const int roi = pane->RememberedGroups().roi;
  CHILD_CHECK(roi >= 2 && !live->View()->LiveRegionShown(CScopeView::kRoiRegion), 22);
  pane->Tasks()->GroupHeader(roi)->click();
  CHILD_CHECK(WaitFor([&] { return live->View()->LiveRegionShown(CScopeView::kRoiRegion); }), 23);

  if (png) {
    // The pane docked beside the live window, in front of the panes that share its dock.
    auto* dock = qobject_cast<QDockWidget*>(pane->parentWidget());
    CHILD_CHECK(dock != nullptr, 24);
    dock->raise();
    for (int i = 0; i < 20; ++i) PumpEvents();
    CHILD_CHECK(g_mainFrame->grab().save(QString::fromLocal8Bit(png), "PNG"), 25);
  }

  // The pane's menu offers the network address for this camera.
  {
    QMenu menu;
    pane->OnFillContextMenu(&menu);
    bool address = false;
    for (QAction* a : menu.findChildren<QAction*>())
      address |= a->data().toInt() == 31684;
    CHILD_CHECK(address, 26);
  }

  // Network address: the dialog shows the simulator's record; a changed mask reaches it.
  uint32_t shownAddress = 0;
  OnModal([&](QDialog* d) {
    auto* g = dynamic_cast<CGigenetDlg*>(d);
    if (!g) return d->reject();
    shownAddress = g->AddressCtrl()->Address().value_or(0);
    g->MaskCtrl()->SetAddress(0xFFFF0000u);
    g->accept();
  });
  const size_t managerBefore = sim.ManagerLog().size();
  pane->OnContextMenuCommand(31684);
  CHILD_CHECK(shownAddress == 0x7F000001u, 27);
  const auto log = sim.ManagerLog();
  CHILD_CHECK(log.size() > managerBefore && log.back().code == 1, 28);
  CHILD_CHECK(Contains(log.back().body, {127, 0, 0, 1, 0x02, 0, 0, 0, 0, 0x01, 255, 255, 0, 0}), 29);

  // Configuration export into a file: INI that parses, with the camera's stored settings.
  const QString ini = folder + "/camera.ini";
  pane->MutableEnv().askSavePath = [&](const QString& ext, const QString&) {
    return ext == ".ini" ? ini : QString();
  };
  pane->OnContextMenuCommand(31673);
  QFile iniFile(ini);
  CHILD_CHECK(iniFile.open(QIODevice::ReadOnly), 30);
  const QByteArray iniText = iniFile.readAll();
  {
    QSettings parsed(ini, QSettings::IniFormat);
    CHILD_CHECK(parsed.status() == QSettings::NoError && !parsed.allKeys().isEmpty(), 31);
  }

  // "*": the same configuration packed into the camera's memory at the configured address; the
  // bytes before it stay as they were.
  const std::vector<uint8_t> before = sim.Eeprom();
  CHILD_CHECK(ConfigImageText(before, kConfigAddress).empty(), 32);
  pane->OnContextMenuCommand(31674);
  const std::vector<uint8_t> after = sim.Eeprom();
  CHILD_CHECK(after.size() == before.size() && std::equal(before.begin(), before.begin() + kConfigAddress, after.begin()),
              32);
  CHILD_CHECK(ConfigImageText(after, kConfigAddress) == iniText.toStdString(), 32);

  // The temperature log fills from the frame's timer and is exported line by line. The camera
  // reports its temperature once it is open.
  CHILD_CHECK(WaitFor([&] {
                short t = 0;
                return live->Camera()->get_Temperature(&t) >= 0;
              }),
              33);
  const size_t samples = pane->TemperatureLog().size();
  live->UpdateTemperatureText();
  CHILD_CHECK(pane->TemperatureLog().size() == samples + 1 && pane->TemperatureLog().back().temperature == kSensorTemperature,
              33);
  pane->MutableEnv().askSavePath = [&](const QString&, const QString&) { return folder + "/temperature.csv"; };
  pane->OnContextMenuCommand(31231);
  QFile csv(folder + "/temperature.csv");
  CHILD_CHECK(csv.open(QIODevice::ReadOnly), 34);
  const QString text = QString::fromUtf8(csv.readAll());
  const QStringList lines = text.split('\n');
  CHILD_CHECK(text.endsWith('\n') && lines.size() == int(pane->TemperatureLog().size()) + 1, 35);
  const QRegularExpression line(R"(^"\d{8}T\d\d:\d\d:\d\d", 30\.5$)");
  for (int i = 0; i + 1 < lines.size(); ++i) CHILD_CHECK(line.match(lines[i]).hasMatch(), 36);

  // Closing: kind 0, the model and family cleared, the layout kept.
  const int layout = pane->LayoutType();
  CHILD_CHECK(CloseLive(live, pane), 37);
  CHILD_CHECK(pane->State().camera == nullptr && pane->State().familyFlags == 0 && pane->State().model.Lo() == 0 &&
                  pane->LayoutType() == layout,
              38);

  // Opened again: the same class of camera rebuilds nothing, so the expanded group stays open.
  const std::vector<int> expanded = ExpandedGroups(pane);
  CHILD_CHECK(!expanded.empty(), 39);
  live = OpenFromPane(pane, index);
  CHILD_CHECK(live != nullptr, 40);
  CHILD_CHECK(ExpandedGroups(pane) == expanded && pane->GroupNumbers() == groups, 41);
  CHILD_CHECK(CloseLive(live, pane), 42);
  return 0;
}

}  // namespace

// Entry of the child program (see Main.cpp).
int RunCameraPaneChild(const char* png) {
  QTemporaryDir root;
  CHILD_CHECK(root.isValid(), 2);
  QDir d(root.path());
  const int prepared = PrepareProgramRoot(d);
  CHILD_CHECK(prepared == 0, prepared);

  // The profile of the program's identity holds the layout of an earlier camera.
  OemConfig oem;
  CHILD_CHECK(LoadOemFile(d.filePath("bin/quarvel.exml").toStdString(), d.filePath("bin/quarvel.oemkey").toStdString(),
                          oem) == OemError::None,
              4);
  const Identity identity = MakeIdentity(oem);
  {
    auto store = Profile::OpenApplicationStore();
    Profile p(*store, identity.company, identity.product);
    p.WriteInt("CameraPane", "DeviceType", kStoredLayout);
  }

  // The camera library's machine-wide switches keep each camera's configuration in the
  // camera's memory.
  CHILD_CHECK(gige::sim::WritePatientHostSettings(
                  d.filePath("nembra/machine.ini").toStdString(),
                  QString("CfgEEPROM=dword:00000001\nAddrEEPROM=dword:%1\n").arg(kConfigAddress, 8, 16, QChar('0')).toStdString()),
              8);

  // A network camera with a configuration memory and a temperature sensor.
  gige::sim::SimGigeCamera::Options options;
  options.info.eepromsize = 8192;
  options.info.flags |= FLAG_TEMPERATURE;
  options.temperature = kSensorTemperature;
  gige::sim::SimGigeCamera sim{options};
  sim.SetAutoStream(true);
  qputenv("NEMBRA_GIGE_SIM", ("127.0.0.1:" + std::to_string(sim.discoveryPort())).c_str());

  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  int result = 1;
  {
    CApp app(d.filePath("bin/quarvel").toStdString());
    QTimer::singleShot(0, [&] {
      result = Env().profile ? DrivePane(sim, *Env().profile, d.filePath("out"), png) : 9;
      QCoreApplication::quit();
    });
    CHILD_CHECK(app.Run({"quarvel"}) == 0, 5);
  }
  // The one message: the network address was changed.
  for (const auto& m : prompter.shown) std::fprintf(stderr, "message shown: %s\n", m.text.toUtf8().constData());
  CHILD_CHECK(prompter.shown.size() == 1 && prompter.shown[0].text == LoText("ids_updategige"), 6);
  return result;
}

TEST(CameraPaneEndToEnd, SimulatedNetworkCameraThroughThePaneWithScreenshot) {
  const QString png = QString(QUARVEL_BUILD_DIR) + "/camera-pane-live.png";
  QFile::remove(png);
  ASSERT_EQ(RunSelfUnderXvfb({"--child-camera-pane", png}, 120000), 0);
  const QImage shot(png);
  ASSERT_FALSE(shot.isNull()) << png.toStdString();
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width() && colours.size() < 64; ++x) colours.insert(shot.pixel(x, y));
  // Group headers, icons, texts and the live picture: not one flat colour.
  EXPECT_GE(colours.size(), 16u);
}
