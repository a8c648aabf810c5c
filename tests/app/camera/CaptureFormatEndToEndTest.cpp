// Raw and 48-bit captures of a real camera: the simulated network camera at twelve bits,
// through the camera library and the capture engine, chosen in the camera pane's capture format
// list. Each run is a fresh program (this binary started with "--child-capture-formats").
#include "app/camera/BitDepthSections.h"
#include "app/camera/CameraPane.h"
#include "app/camera/SectionControls.h"
#include "app/core/PackedDib.h"
#include "app/view/OpenImageViews.h"
#include "app/view/CaptureEnv.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"
#include "tests/ChildProcess.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"

#include <QComboBox>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Whether a raw file (no header fields, little-endian samples shifted to the top of 16 bits,
// rows top-down as the camera sends them) holds one of the simulator's 12-bit frames of w x h.
bool RawFileIsASimFrame(const gige::sim::SimGigeCamera& sim, const QByteArray& file, int w, int h) {
  if (file.size() != qsizetype(w) * h * 2) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(file.constData());
  for (uint32_t fno = 0; fno <= sim.framesSent() + 1; ++fno) {
    const std::vector<uint8_t> f = sim.FrameBytes(fno);
    if (f.size() < size_t(w) * h * 2) continue;
    bool same = true;
    for (int y = 0; y < h && same; ++y)
      for (int x = 0; x < w && same; ++x) {
        const size_t at = (size_t(y) * w + x) * 2;
        const uint16_t got = uint16_t(b[at] | b[at + 1] << 8), sample = uint16_t(f[at] | f[at + 1] << 8);
        same = got == uint16_t(sample << 4);
      }
    if (same) return true;
  }
  return false;
}

int CaptureFormatSession() {
  gige::sim::SimGigeCamera::Options o;
  o.info.flags |= (1ull << 13) | (1ull << 15);  // RAW12 and RAW16 besides RAW8
  o.info.resolutions[0].formats = {0, 2, 4};
  SimCameraSession session(o);
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  if (const int failed = session.OpenWithPane(1000, 900)) return failed;
  CCameraPane* pane = session.pane;
  CScopeFrame* live = session.live;
  gige::sim::SimGigeCamera& sim = *session.sim;
  TrelvoSource* source = live->EngineSource();
  auto* section = dynamic_cast<CCameraPixelFormatDlg*>(pane->Section("CCameraPixelFormatDlg"));
  CHILD_CHECK(section && section->formatList, 11);
  ChooseCode(section->formatList, 2);
  CHILD_CHECK(WaitFor([&] { return sim.format() == 2 && sim.streaming(); }), 12);
  auto* formats = qobject_cast<QComboBox*>(pane->Section("CCameraPreviewDlg")->Control(1152));
  CHILD_CHECK(formats && WaitFor([&] { return formats->findData(1) >= 0 && formats->findData(2) >= 0; }), 13);
  int w = 0, h = 0;
  CHILD_CHECK(trelvo_video_size(source, &w, &h) && w > 0 && h > 0, 14);
  // A restart stops the stream first; start packets alone also count the host's repeats of its
  // start until the first packet arrives.
  const uint32_t stops = sim.stopPackets();

  // RGB48: the capture opens a deep image window (three 12-bit samples a pixel) while the live
  // view stays at eight bits.
  ChooseCode(formats, 2);
  CHILD_CHECK(WaitFor([&] { return trelvo_can_grab(source, TRELVO_CAPTURE_RGB48) != 0; }), 20);
  const size_t before = OpenImageViews().size();
  ui::Post(live, msg::kCommand, cmd::kCaptureImage);
  CHILD_CHECK(WaitFor([&] { return OpenImageViews().size() == before + 1; }), 21);
  const PackedDib* deep = OpenImageViews().back()->Image();
  CHILD_CHECK(deep && deep->biBitCount == 36 && deep->biWidth == w && deep->biHeight == h, 22);
  uint16_t rgb[3] = {};
  int fullScale = 0;
  const POINT at{1, 1};
  CHILD_CHECK(trelvo_get_pixels(source, &at, 1, rgb, &fullScale, nullptr) == 1 && fullScale == 255, 23);

  // RAW: the capture writes a raw file of the camera's samples.
  ChooseCode(formats, 1);
  CHILD_CHECK(WaitFor([&] { return trelvo_can_grab(source, TRELVO_CAPTURE_RAW) != 0; }), 30);
  const QString path = QString::fromStdString((session.dir / "shot.raw").string());
  Capture().askRawSavePath = [path](CScopeView*, FlorixOptions*) { return path; };
  ui::Post(live, msg::kCommand, cmd::kCaptureImage);
  CHILD_CHECK(WaitFor([&] { return QFile(path).size() >= qint64(w) * h * 2; }), 31);
  QFile raw(path);
  CHILD_CHECK(raw.open(QIODevice::ReadOnly), 32);
  CHILD_CHECK(RawFileIsASimFrame(sim, raw.readAll(), w, h), 33);
  Capture().askRawSavePath = nullptr;

  // Neither switch restarted the camera.
  CHILD_CHECK(sim.stopPackets() == stops && sim.streaming(), 40);
  CHILD_CHECK(script.shown.empty(), 41);
  CHILD_CHECK(session.CloseWindows(), 90);
  return 0;
}

}  // namespace

// Entry of the child program (see Main.cpp).
int RunCaptureFormatsChild() { return CaptureFormatSession(); }

TEST(CaptureFormatEndToEnd, RawAndDeepCapturesOfATwelveBitCameraWithoutARestart) {
  EXPECT_EQ(RunSelfOffscreen({"--child-capture-formats"}, 120000), 0) << "the session crashed or did not end";
}
