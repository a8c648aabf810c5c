// Quarvel on the simulated camera library with a simulated USB camera of one of the library's
// own models: the device list holds it under its model's name beside the network camera, and
// the camera menu opens it into a live window that streams. Runs as this binary started with
// "--child-usb-model" on the offscreen platform.
#include "TestPaths.h"
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/frame/CameraList.h"
#include "app/view/ScopeView.h"
#include "platform/ui/Prompter.h"
#include "sdk/usb/ModelTable.h"
#include "tests/ChildProcess.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"

#ifdef NEMBRA_SIM_LIB_PATH

namespace {

constexpr uint16_t kModelProduct = 0x110F;

int UsbModelSession() {
  setenv("NEMBRA_SIM_USB", "110F", 1);
  SimCameraSession session;
  session.library = NEMBRA_SIM_LIB_PATH;
  session.cameraId = "pid_110f";
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  if (const int failed = session.Open(1000, 700)) return failed;
  const DeviceModel* row = ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, kModelProduct);
  CHILD_CHECK(row != nullptr, 5);
  const auto& list = TheDeviceList().Entries();
  CHILD_CHECK(list[size_t(session.index)].name == QString::fromUtf16(row->name), 6);
  bool network = false;
  for (const auto& e : list) network = network || e.id == "~SIMCAM1";
  CHILD_CHECK(network, 7);
  CHILD_CHECK(session.live->Camera() != nullptr, 8);
  FrameCounter counter(session.live->View());
  CHILD_CHECK(WaitFor([&] { return counter.frames >= 3; }), 9);
  CHILD_CHECK(script.shown.empty(), 10);
  return 0;
}

}  // namespace

// Entry of the child program (see Main.cpp).
int RunUsbModelChild() { return UsbModelSession(); }

TEST(SimulatedUsbModel, ListedByItsModelNameAndOpenedIntoALiveWindow) {
  EXPECT_EQ(RunSelfOffscreen({"--child-usb-model"}, 180000), 0) << "the session crashed or did not end";
}

#else
int RunUsbModelChild() { return 1; }
#endif
