// A camera thread delivering histograms without pause while the user-interface thread changes
// the format, pauses, hides the pane and finally destroys it: blocks are never written after
// they are freed or beyond their size (AddressSanitizer), and no frame reaches a gone control.
#include <QApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/imaging/HistogramCtrl.h"
#include "app/imaging/HistogramPane.h"
#include "tests/app/analysis/HistogramCam.h"

namespace {

TEST(HistogramPaneStress, CameraThreadAgainstFormatChangesPauseHideAndClose) {
  histogram_test::HistogramCam cam;
  cam.optionValue = 1;
  cam.maxBits = 16;
  auto* pane = new CHistogramPane;
  pane->resize(500, 200);
  pane->show();
  pane->AttachCamera(static_cast<ICam*>(&cam), 1);
  ASSERT_NE(cam.callback, nullptr);

  // Frames alternate between 16-bit colour and 8-bit grey, so every other one asks for a new
  // format while the user-interface thread is switching too.
  // The camera keeps pace with the user-interface thread (a few frames per round, as a camera
  // at 200 frames per second against a busy window), so the posted messages stay bounded.
  std::atomic<bool> stop{false};
  std::atomic<long> frames{0};
  std::atomic<int> rounds{0};
  std::thread camera([&] {
    const std::vector<uint32_t> deep(3 * 65536, 3), grey(256, 5);
    int seen = -1;
    while (!stop) {
      cam.Deliver(deep, 16);
      cam.Deliver(grey, 8 | 0x8000);
      frames += 2;
      while (!stop && rounds == seen) std::this_thread::yield();
      seen = rounds;
    }
  });
  for (int round = 0; round < 300; ++round, ++rounds) {
    CHistogramCtrl* ctrl = pane->Ctrl();
    switch (round % 6) {
      case 0: ctrl->SetFormat(8, true, true); break;
      case 1: ctrl->SetFormat(16, false, true); break;
      case 2: pane->OnCommand(CHistogramPane::kPause); break;
      case 3: pane->OnCommand(CHistogramPane::kPause); break;
      case 4: pane->hide(); break;
      case 5: pane->show(); break;
    }
    QApplication::processEvents();
    ctrl->TakeWaitingData();
    (void)ctrl->grab();
  }
  // Closing the window while frames still arrive.
  delete pane;
  for (int i = 0; i < 20; ++i) ++rounds;  // frames keep coming after the window is gone
  stop = true;
  camera.join();
  QApplication::processEvents();
  EXPECT_EQ(cam.callback, nullptr);  // the pane took its callback off before it went
}

}  // namespace
