// Geometry chosen in the camera pane while the camera streams, as a user chooses it: a region
// typed into the region dialog and applied, Maximum, the Live and Snap size lists, the Snap
// button, the bit depth and the binning. The simulated network camera (a full and a half size, no region cutting of its own)
// streams through the camera library and the capture engine. Each run is a fresh program (this
// binary started with "--child-live-geometry").
#include "app/camera/CameraPane.h"
#include "app/camera/CameraPreviewDlg.h"
#include "app/camera/CameraRoiDlg.h"
#include "app/camera/SectionIds.h"
#include "app/core/PackedDib.h"
#include "app/view/OpenImageViews.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/engine/RecordNaming.h"
#include "app/engine/Trelvo.h"
#include "app/shell/CaptureFileSettings.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"
#include "tests/ChildProcess.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"
#include "tests/app/VideoFacts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A quick recording of a few frames from the live window with the Record command, started and
// stopped: 0 when FFmpeg's reader finds every frame the engine counted, at w x h; else the step.
int QuickRecordingIs(SimCameraSession& session, int w, int h) {
  TrelvoSource* source = session.live->EngineSource();
  trelvo::RecordNaming naming;
  naming.folder = (session.dir / "rec").u16string();
  CHILD_CHECK(trelvo::SaveRecordNaming(naming), 1);
  TheCaptureFileSettings().quickRecord = true;
  TheCaptureFileSettings().recordRename = false;
  ui::Post(session.frame.get(), msg::kCommand, cmd::kRecord);
  CHILD_CHECK(WaitFor([&] { return trelvo_frecording(source) != 0; }), 2);
  const QString video = QString::fromUtf16(trelvo_filepath(source));
  CHILD_CHECK(WaitFor([&] { return trelvo_get_framecount(source) >= 8; }), 3);
  ui::Post(session.frame.get(), msg::kCommand, cmd::kRecord);
  CHILD_CHECK(WaitFor([&] { return !trelvo_frecording(source) && trelvo_get_record_waiting(source) == 0; }), 4);
  VideoFacts facts;
  const bool complete = WaitFor([&] {
    facts = ReadVideo(video);
    return facts.frames > 0 && facts.frames == int64_t(trelvo_get_framecount(source));
  });
  if (!complete || facts.width != w || facts.height != h)
    std::fprintf(stderr, "recording %s: %lld frames of %d x %d\n", qPrintable(video),
                 static_cast<long long>(facts.frames), facts.width, facts.height);
  CHILD_CHECK(complete && facts.width == w && facts.height == h, 5);
  return 0;
}

int LiveGeometrySession() {
  gige::sim::SimGigeCamera::Options o;
  o.info.model = "SIM-GEO";
  gige::GResolution half = o.info.resolutions.front();
  half.width = 128, half.height = 64;
  o.info.resolutions.push_back(half);
  SimCameraSession session(o);
  session.engineStore = true;  // the recordings' folder is the session's
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  if (const int failed = session.OpenWithPane(1000, 900)) return failed;
  CCameraPane* pane = session.pane;
  CScopeFrame* live = session.live;
  ICam* cam = session.camera;
  gige::sim::SimGigeCamera& sim = *session.sim;
  TrelvoSource* source = live->EngineSource();
  FrameCounter frames(live->View());

  CCameraBaseDlg* roi = pane->Section("CCameraRoiDlg");
  CCameraBaseDlg* sizes = pane->Section("CCameraPreviewDlg");
  CHILD_CHECK(roi && sizes, 10);
  auto* apply = qobject_cast<QAbstractButton*>(roi->Control(1464));
  auto* maximum = qobject_cast<QAbstractButton*>(roi->Control(1054));
  auto* sizeText = qobject_cast<QAbstractButton*>(roi->Control(1572));
  auto* liveBox = qobject_cast<QComboBox*>(sizes->Control(1143));
  auto* snapBox = qobject_cast<QComboBox*>(sizes->Control(1147));
  auto* snap = qobject_cast<QAbstractButton*>(sizes->Control(kIdSnap));
  CHILD_CHECK(apply && maximum && sizeText && liveBox && snapBox && snap, 11);

  // The live window shows frames of w x h from now on, and the camera sends that many pixels.
  auto showsFrames = [&](int w, int h) {
    const int seen = frames.frames;
    const bool ok = WaitFor([&] {
      int fw = 0, fh = 0;
      return trelvo_frame_size(source, 0, &fw, &fh) && fw == w && fh == h && frames.frames > seen + 3;
    });
    if (!ok) {
      int fw = 0, fh = 0, vw = 0, vh = 0;
      trelvo_frame_size(source, 0, &fw, &fh);
      trelvo_video_size(source, &vw, &vh);
      std::fprintf(stderr, "wanted %d x %d: frame %d x %d, video %d x %d, %d frames, camera sends %llu bytes\n", w,
                   h, fw, fh, vw, vh, frames.frames - seen, static_cast<unsigned long long>(sim.pixelBytes()));
    }
    return ok;
  };
  CHILD_CHECK(showsFrames(256, 128), 12);

  // A region typed into the dialog of the size text, then Apply: 182 x 92 at (10, 6).
  OnModal([](QDialog* d) {
    auto* r = dynamic_cast<CRoiDlg*>(d);
    if (!r) return d->reject();
    const int ids[] = {1039, 1041, 1050, 1057};
    const char* typed[] = {"10", "6", "182", "92"};
    for (int i = 0; i < 4; ++i) r->Edit(ids[i])->setText(typed[i]);
    r->accept();
  });
  sizeText->click();
  apply->click();
  unsigned x = 0, y = 0, w = 0, h = 0;
  CHILD_CHECK(SUCCEEDED(cam->get_Roi(&x, &y, &w, &h)), 20);
  if (x != 10 || y != 6 || w != 182 || h != 92) std::fprintf(stderr, "region %u, %u, %u x %u\n", x, y, w, h);
  CHILD_CHECK(x == 10 && y == 6 && w == 182 && h == 92, 21);
  CHILD_CHECK(showsFrames(182, 92), 22);
  if (sizeText->text() != ResolutionText(182, 92))
    std::fprintf(stderr, "region text \"%s\"\n", qPrintable(sizeText->text()));
  CHILD_CHECK(sizeText->text() == ResolutionText(182, 92), 23);

  // Maximum: the whole picture again.
  maximum->click();
  CHILD_CHECK(showsFrames(256, 128), 30);
  CHILD_CHECK(sizeText->text() == ResolutionText(256, 128), 31);

  // The Live list's half size: the camera streams it and the window shows it.
  const int liveHalf = liveBox->findData(1), snapFull = snapBox->findData(0);
  CHILD_CHECK(liveHalf >= 0 && snapFull >= 0, 40);
  ChooseCode(liveBox, 1);
  unsigned index = 9;
  CHILD_CHECK(SUCCEEDED(cam->get_eSize(&index)) && index == 1, 41);
  CHILD_CHECK(showsFrames(128, 64), 42);
  CHILD_CHECK(WaitFor([&] { return sim.pixelBytes() == 128u * 64u; }), 43);
  CHILD_CHECK(WaitFor([&] { return sizeText->text() == ResolutionText(128, 64); }), 44);

  // A quick recording after the change: the file has the new size, by FFmpeg's reader.
  CHILD_CHECK(QuickRecordingIs(session, 128, 64) == 0, 45);

  // Snap at the full size while the live one is the half: an image of the full size opens, or
  // the user is told why not.
  ChooseCode(snapBox, 0);
  const size_t views = OpenImageViews().size(), boxes = script.shown.size();
  snap->click();
  const bool answered = WaitFor([&] { return OpenImageViews().size() > views || script.shown.size() > boxes; });
  CHILD_CHECK(answered, 50);
  if (OpenImageViews().size() > views) {
    const PackedDib* still = OpenImageViews().back()->Image();
    if (still) std::fprintf(stderr, "still of %d x %d\n", int(still->biWidth), int(still->biHeight));
    CHILD_CHECK(still && still->biWidth == 256 && std::abs(still->biHeight) == 128, 51);
  } else {
    // A network camera sends frames of its live size only: the user is told so.
    std::fprintf(stderr, "snap answered: %s\n", qPrintable(script.shown.back().text));
    CHILD_CHECK(script.shown.back().text.contains("live size"), 52);
  }
  // The live window goes on at its own size.
  CHILD_CHECK(showsFrames(128, 64), 53);

  CHILD_CHECK(session.CloseWindows(), 90);
  return 0;
}

// The size of the frames handed to the engine's hooks, as they come.
struct HookedFrames {
  std::atomic<int> frames{0}, width{0}, height{0};
  static void OnFrame(void* context, void*, int w, int h, int) {
    auto* self = static_cast<HookedFrames*>(context);
    self->width = w;
    self->height = h;
    ++self->frames;
  }
};

// Bit depth and binning chosen in the pane's own sections while the camera streams (the
// depth control, the Number list of the binning): the camera streams at the new depth, the next
// frames have the new size, and a recording after the change has the new size by FFmpeg's
// reader.
int LiveDepthAndBinSession() {
  gige::sim::SimGigeCamera::Options o;
  o.info.model = "SIM-DEPTH";
  o.info.flags |= 1ull << 15;  // 16-bit samples beside 8-bit ones
  o.info.resolutions.front().formats = {0, 4};
  SimCameraSession session(o);
  session.engineStore = true;
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  if (const int failed = session.OpenWithPane(1000, 900)) return failed;
  CCameraPane* pane = session.pane;
  gige::sim::SimGigeCamera& sim = *session.sim;
  TrelvoSource* source = session.live->EngineSource();
  HookedFrames hooked;
  CHILD_CHECK(trelvo_frame_pre(source, 1, &HookedFrames::OnFrame, &hooked) >= 0, 10);

  // The pane offers the depth as the camera's pixel formats (a list) or as two radio buttons,
  // by what the camera reports; the user uses whichever is there.
  CCameraBaseDlg* formats = pane->Section("CCameraPixelFormatDlg");
  CCameraBaseDlg* depth = pane->Section("CCameraBitDepthDlg");
  CCameraBaseDlg* bin = pane->Section("CCameraDigitalBinDlg");
  CHILD_CHECK(bin, 11);
  auto* list = formats ? qobject_cast<QComboBox*>(formats->Control(1143)) : nullptr;
  if (list && (!list->isEnabled() || list->findData(4) < 0 || list->findData(0) < 0)) list = nullptr;
  auto* eight = depth ? qobject_cast<QAbstractButton*>(depth->Control(1442)) : nullptr;
  auto* sixteen = depth ? qobject_cast<QAbstractButton*>(depth->Control(1443)) : nullptr;
  if (!list && !(eight && sixteen && sixteen->isEnabled()))
    std::fprintf(stderr, "no depth control: format list %s, bit depth section %s\n", formats ? "present" : "absent",
                 depth ? "present" : "absent");
  CHILD_CHECK(list || (eight && sixteen && sixteen->isEnabled()), 12);
  auto chooseDepth = [&](bool wide) {
    if (list) {
      const int i = list->findData(wide ? 4 : 0);
      list->setCurrentIndex(i);
      emit list->activated(i);
    } else {
      (wide ? sixteen : eight)->click();
    }
    PumpEvents();
  };
  auto* number = qobject_cast<QComboBox*>(bin->Control(1147));
  CHILD_CHECK(number && number->count() >= 2, 13);

  // From now on the window's frames are w x h and the camera sends frames of that many samples
  // of this many bytes (the depth the camera streams at; the window shows 8 bits either way).
  auto framesAre = [&](int w, int h, uint64_t cameraBytes) {
    const int seen = hooked.frames;
    const bool ok = WaitFor([&] {
      return hooked.frames > seen + 3 && hooked.width == w && hooked.height == h && sim.pixelBytes() == cameraBytes;
    });
    if (!ok)
      std::fprintf(stderr, "wanted %d x %d: frames of %d x %d; the camera sends %llu bytes\n", w, h,
                   hooked.width.load(), hooked.height.load(), static_cast<unsigned long long>(sim.pixelBytes()));
    return ok;
  };
  CHILD_CHECK(framesAre(256, 128, 256u * 128u), 14);

  // The user chooses 16 bits, then 8 bits again.
  chooseDepth(true);
  CHILD_CHECK(framesAre(256, 128, 256u * 128u * 2), 21);
  chooseDepth(false);
  CHILD_CHECK(framesAre(256, 128, 256u * 128u), 22);

  // Binning 2 x 2 from the Number list, as the user picks it.
  auto pick = [&](int index) {
    number->setCurrentIndex(index);
    emit number->activated(index);
    PumpEvents();
  };
  pick(1);
  CHILD_CHECK(framesAre(128, 64, 256u * 128u), 30);

  // A quick recording after the change: the file has the binned size.
  CHILD_CHECK(QuickRecordingIs(session, 128, 64) == 0, 31);

  // Unbinned again.
  pick(0);
  CHILD_CHECK(framesAre(256, 128, 256u * 128u), 40);
  CHILD_CHECK(trelvo_frame_pre(source, 0, &HookedFrames::OnFrame, &hooked) >= 0, 41);
  CHILD_CHECK(session.CloseWindows(), 90);
  return 0;
}

}  // namespace

// Entry of the child program (see Main.cpp).
int RunLiveGeometryChild() { return LiveGeometrySession(); }
int RunLiveDepthAndBinChild() { return LiveDepthAndBinSession(); }

TEST(LiveGeometryEndToEnd, RegionSizesAndSnapChosenInThePaneWhileStreaming) {
  EXPECT_EQ(RunSelfOffscreen({"--child-live-geometry"}, 180000), 0) << "the session crashed or did not end";
}

TEST(LiveGeometryEndToEnd, BitDepthAndBinningChosenInThePaneWhileStreaming) {
  EXPECT_EQ(RunSelfOffscreen({"--child-live-depth-bin"}, 180000), 0) << "the session crashed or did not end";
}
