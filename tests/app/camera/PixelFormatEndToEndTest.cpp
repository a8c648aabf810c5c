// The pixel-format list of the camera pane on a real camera: a simulated network camera whose
// model offers RAW8, RAW12 and RAW16, through the camera library and the capture engine. Each
// run is a fresh program (this binary started with "--child-pixel-formats").
#include "app/camera/BitDepthSections.h"
#include "app/camera/CameraPane.h"
#include "app/camera/SectionControls.h"
#include "app/view/ScopeFrame.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"
#include "tests/ChildProcess.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"

#include <QComboBox>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Texts and codes of a list, in its order.
std::vector<std::pair<QString, int>> Entries(const QComboBox* box) {
  std::vector<std::pair<QString, int>> out;
  for (int i = 0; i < box->count(); ++i) out.emplace_back(box->itemText(i), box->itemData(i).toInt());
  return out;
}

int PixelFormatSession() {
  gige::sim::SimGigeCamera::Options o;
  o.info.flags |= (1ull << 13) | (1ull << 15);  // RAW12 and RAW16 besides RAW8
  o.info.resolutions[0].formats = {0, 2, 4};     // all three at its one resolution
  o.info.model = "SIM-M3";
  SimCameraSession session(o);
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  if (const int failed = session.OpenWithPane(1000, 900)) return failed;
  ICam* cam = session.camera;
  CCameraPane* pane = session.pane;
  gige::sim::SimGigeCamera& sim = *session.sim;
  const uint64_t pixels = 256 * 128;

  // Three formats: the list section.
  auto* section = dynamic_cast<CCameraPixelFormatDlg*>(pane->Section("CCameraPixelFormatDlg"));
  CHILD_CHECK(section && section->HasWindow(), 11);
  QComboBox* list = section->formatList;
  CHILD_CHECK(list && list->isEnabled(), 12);
  const std::vector<std::pair<QString, int>> expected = {{BitsText(8), 0}, {BitsText(12), 2}, {BitsText(16), 4}};
  CHILD_CHECK(Entries(list) == expected, 13);
  CHILD_CHECK(list->currentData().toInt() == 0 && sim.format() == 0 && sim.pixelBytes() == pixels, 14);
  auto* captureFormats = qobject_cast<QComboBox*>(pane->Section("CCameraPreviewDlg")->Control(1152));
  CHILD_CHECK(captureFormats && captureFormats->findText("RGB48") < 0, 15);

  // Twelve bits reach the camera: it streams two bytes a pixel from its next start, the live
  // window goes on receiving, and the deeper samples can be captured as RGB48.
  ChooseCode(list, 2);
  int code = -1;
  CHILD_CHECK(SUCCEEDED(cam->get_Option(26, &code)) && code == 2, 20);
  CHILD_CHECK(WaitFor([&] { return sim.format() == 2 && sim.pixelBytes() == 2 * pixels; }), 21);
  const uint32_t sent = sim.framesSent();
  CHILD_CHECK(WaitFor([&] { return sim.framesSent() > sent + 3 && sim.lastAck() > sent; }), 22);
  CHILD_CHECK(captureFormats->findText("RGB48") >= 0, 23);
  CHILD_CHECK(list->currentData().toInt() == 2, 24);

  // Sixteen bits: the same sample size.
  ChooseCode(list, 4);
  CHILD_CHECK(SUCCEEDED(cam->get_Option(26, &code)) && code == 4, 30);
  CHILD_CHECK(WaitFor([&] { return sim.format() == 4 && sim.pixelBytes() == 2 * pixels && sim.streaming(); }), 31);

  // Back to eight bits: one byte a pixel, and no deep capture format any more.
  ChooseCode(list, 0);
  CHILD_CHECK(SUCCEEDED(cam->get_Option(26, &code)) && code == 0, 40);
  CHILD_CHECK(WaitFor([&] { return sim.format() == 0 && sim.pixelBytes() == pixels; }), 41);
  const uint32_t sent8 = sim.framesSent();
  CHILD_CHECK(WaitFor([&] { return sim.framesSent() > sent8 + 3 && sim.lastAck() > sent8; }), 42);
  CHILD_CHECK(captureFormats->findText("RGB48") < 0, 43);
  CHILD_CHECK(script.shown.empty(), 44);

  session.live->CloseFrame(false);
  CHILD_CHECK(WaitFor([&] { return g_activeCaptureFrame == nullptr; }), 90);
  PumpEvents();
  return 0;
}

}  // namespace

// Entry of the child program (see Main.cpp).
int RunPixelFormatChild() { return PixelFormatSession(); }

TEST(PixelFormatEndToEnd, ListMatchesTheModelAndAChoiceChangesTheCamerasFrames) {
  EXPECT_EQ(RunSelfOffscreen({"--child-pixel-formats"}, 120000), 0) << "the session crashed or did not end";
}
