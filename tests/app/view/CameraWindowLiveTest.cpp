// A live window on the simulated network camera right after it opened: where the rulers put the
// image's zero, and what a snap of the (monochrome) camera holds. Each session is a fresh program
// (the camera library starts once per process): this binary started with
// "--child-camera-live <case>".
#include "TestPaths.h"
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "app/camera/CameraNoseDlg.h"
#include "app/camera/NosepieceInfo.h"
#include "app/camera/SectionIds.h"
#include "app/core/CaptureSizes.h"
#include "app/core/LengthUnits.h"
#include "app/core/UserDataPath.h"
#include "app/view/CalibrateDlg.h"
#include "app/core/ImageDocument.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/objects/Point.h"
#include "app/shell/AppCommands.h"
#include "app/shell/MagDlg.h"
#include "app/shell/Magnification.h"
#include "app/shell/SaveDlg.h"
#include "app/core/CommandIds.h"
#include "app/widgets/Styles.h"
#include "app/view/OpenImageViews.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "platform/florix/Florix.h"
#include "sdk/include/ICam.h"
#include "tests/ChildProcess.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"

namespace {

// The first tick the ruler draws: the ruler's column (top ruler) or row (left ruler) where the
// text colour first crosses the line just inside its border; -1 without ticks.
int FirstTick(CScopeRuler* ruler, bool top) {
  const QImage img = ruler->grab().toImage();
  const QRgb text = FromColorRef(GetStyleTextColor()).rgb();
  const int line = CScopeFrame::RulerThickness() - 3;
  const int start = top ? CScopeFrame::RulerThickness() : 0;
  for (int i = start; i < (top ? img.width() : img.height()); ++i)
    if ((top ? img.pixel(i, line) : img.pixel(line, i)) == text) return i;
  return -1;
}

// The first time a camera's live window opens, each ruler's zero (its first tick) sits at the
// image's edge, not at the window's.
int RulerZeroSession() {
  SimCameraSession session;
  CHILD_CHECK(session.Open(1000, 700) == 0, 1);
  CScopeFrame* live = session.live;
  CScopeView* v = live->View();
  CHILD_CHECK(WaitFor([&] { return GetLiveImageWidth() > 0 && GetLiveImageHeight() > 0; }), 2);
  for (int i = 0; i < 20; ++i) PumpEvents();
  const QRect image = v->LiveImageRect().translated(-v->ScrollPosition());
  // The window is wider or taller than the image: its edge and the image's differ on a ruler.
  CHILD_CHECK(image.left() > 0 || image.top() > 0, 3);
  CScopeRuler* top = live->Ruler(0);
  CScopeRuler* left = live->Ruler(1);
  CHILD_CHECK(top && left, 4);
  const QPoint corner = v->viewport()->mapToGlobal(image.topLeft());
  const int wantX = top->mapFromGlobal(corner).x(), wantY = left->mapFromGlobal(corner).y();
  const int gotX = FirstTick(top, true), gotY = FirstTick(left, false);
  if (gotX != wantX || gotY != wantY)
    std::fprintf(stderr, "ruler zero at %d,%d; image edge at %d,%d\n", gotX, gotY, wantX, wantY);
  CHILD_CHECK(gotX == wantX, 5);
  CHILD_CHECK(gotY == wantY, 6);
  return 0;
}

// A snap of a monochrome camera opens as a grey image that is saved with one channel, as the
// series of a time lapse is.
int MonoSnapSession() {
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope(prompter);
  SimCameraSession session;  // the simulated camera is monochrome unless told otherwise
  CHILD_CHECK(session.Open(1000, 700) == 0, 1);
  CScopeFrame* live = session.live;
  CHILD_CHECK(live->Camera() && live->Camera()->get_MonoMode() == S_OK, 2);
  CHILD_CHECK(WaitFor([&] { return live->CanGrab(); }), 3);
  const size_t before = OpenImageViews().size();
  live->OnCapture();
  CHILD_CHECK(WaitFor([&] { return OpenImageViews().size() == before + 1; }), 4);
  CScopeView* still = OpenImageViews().back();
  CHILD_CHECK(still && still->Image(), 12);
  const PackedDib* image = still->Image();
  CHILD_CHECK(image->biWidth == 256 && std::abs(image->biHeight) == 128, 5);
  // Every pixel grey (the camera has one channel), and the document saves it as such.
  bool grey = true;
  for (int y = 0; y < 128 && grey; ++y)
    for (int x = 0; x < 256 && grey; ++x) {
      const uint8_t* p = image->Row(y) + (image->biBitCount / 8) * x;
      grey = image->biBitCount == 8 || (p[0] == p[1] && p[1] == p[2]);
    }
  CHILD_CHECK(grey, 6);
  CHILD_CHECK(image->biBitCount == 8 || still->Document().FileOptions().monochrome == 1, 7);
  QTemporaryDir dir;
  for (const char* name : {"snap.png", "snap.tif"}) {
    const QString path = dir.filePath(name);
    CHILD_CHECK(still->SaveImageToFile(&path, nullptr), 8);
    FlorixOptions in{};
    BITMAPINFOHEADER* saved = Florix_Open(path.toStdU16String().c_str(), &in);
    CHILD_CHECK(saved, 9);
    const int bits = saved->biBitCount;
    Florix_Free(saved);
    if (bits != 8) std::fprintf(stderr, "%s: %d bits\n", name, bits);
    CHILD_CHECK(bits == 8, 11);
  }
  // Save As through the program's dialog, as the user saves it.
  for (const char* name : {"dialog.png", "dialog.tif"}) {
    const QString path = dir.filePath(name);
    bool answered = false;
    OnModal([&](QDialog* d) {
      auto* s = dynamic_cast<CSaveDlg*>(d);
      if (!s) return d->reject();
      answered = true;
      s->selectFile(path);
      s->accept();
    });
    CHILD_CHECK(still->SaveAs(), 13);
    CHILD_CHECK(answered, 14);
    FlorixOptions in{};
    BITMAPINFOHEADER* saved = Florix_Open(path.toStdU16String().c_str(), &in);
    CHILD_CHECK(saved, 15);
    const int bits = saved->biBitCount;
    Florix_Free(saved);
    if (bits != 8) std::fprintf(stderr, "%s through the dialog: %d bits\n", name, bits);
    CHILD_CHECK(bits == 8, 16);
  }
  CHILD_CHECK(prompter.shown.empty(), 10);
  return 0;
}

// The live window's measurement layers: the set measures on the frames (their size and the live
// calibration), is the panes' set once the window has its camera, and its points are drawn over
// the moving picture.
int LiveLayersSession() {
  SimCameraSession session;
  CHILD_CHECK(session.Open(1000, 700) == 0, 1);
  CScopeView* v = session.live->View();
  CHILD_CHECK(WaitFor([&] { return GetLiveImageWidth() > 0 && GetLiveImageHeight() > 0; }), 2);
  for (int i = 0; i < 20; ++i) PumpEvents();
  auto* layers = dynamic_cast<DocumentLayerSet*>(v->Document().Layers());
  CHILD_CHECK(layers, 3);
  CLayerSet& set = layers->Set();
  CHILD_CHECK(CurrentLayerSet() == &set, 4);
  const int w = GetLiveImageWidth(), h = GetLiveImageHeight();
  if (set.imageRect.right != w || set.imageRect.bottom != h)
    std::fprintf(stderr, "set %dx%d, frames %dx%d\n", set.imageRect.right, set.imageRect.bottom, w, h);
  CHILD_CHECK(set.imageRect.left == 0 && set.imageRect.right == w && set.imageRect.bottom == h, 5);
  // The monochrome camera's picture holds no red: red pixels are the point's.
  const auto red = [&] {
    const QImage r = v->Render().convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < r.height(); ++y)
      for (int x = 0; x < r.width(); ++x) {
        const QRgb c = r.pixel(x, y);
        n += qRed(c) > qGreen(c) + 80 && qRed(c) > qBlue(c) + 80;
      }
    return n;
  };
  const int before = red();
  set.AddLayer(nullptr);
  Mobj* p = set.AddObjectToCurrentLayer(std::make_unique<Point>(QPoint(w / 2, h / 2)));
  CHILD_CHECK(p, 6);
  p->logpen.lopnColor = COLORREF(0x0000FF);
  p->labelMix = 0;
  set.Invalidate();
  CHILD_CHECK(WaitFor([&] { return red() > before + 4; }), 7);
  return 0;
}

// The nosepiece section's own Calibrate button beside the live window: the objective that the
// nosepiece reports is calibrated in the dialog's objective mode (Apply hidden on the live
// picture), and OK stores pixels per metre in the description and its file.
int NoseCalibrateSession() {
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope(prompter);
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  ResetLengthUnitsForTest();
  LoadUnitsFile();
  // A pseudo-terminal plays the nosepiece; the section opens its other side.
  struct NosePty {
    int master = -1, slave = -1;
    ~NosePty() {
      if (master >= 0) close(master);
      if (slave >= 0) close(slave);
    }
  } pty;
  char name[128] = {};
  CHILD_CHECK(openpty(&pty.master, &pty.slave, name, nullptr, nullptr) == 0, 1);
  termios raw{};
  tcgetattr(pty.master, &raw);
  cfmakeraw(&raw);
  tcsetattr(pty.master, TCSANOW, &raw);
  NosepieceInfo& info = TheNosepieceInfo();
  info = NosepieceInfo();
  info.com = QString::fromLocal8Bit(name);
  info.vendor = "generic";
  info.objectives = {{0, "10X", ""}, {0, "40X", ""}};
  CurrentNoseProtocol() = GetNoseProtocolForVendor(info.vendor).value_or("");
  CurrentObjectiveIndex() = -1;

  SimCameraSession session;
  CHILD_CHECK(session.OpenWithPane(1000, 700) == 0, 2);
  auto* nose = dynamic_cast<CCameraNoseDlg*>(session.pane->Section("CCameraNoseDlg"));
  CHILD_CHECK(nose, 3);
  // The section opens its port a second after it is made; the nosepiece reports position 2.
  CHILD_CHECK(WaitFor([&] { return nose->PortOpen(); }), 4);
  const std::string reply("\x5A\xA5\x03\x82\x4F\x4B\x02", 7);
  CHILD_CHECK(write(pty.master, reply.data(), reply.size()) == ssize_t(reply.size()), 5);
  CHILD_CHECK(WaitFor([&] { return CurrentObjectiveIndex() == 1; }), 6);
  auto* calibrate = qobject_cast<QPushButton*>(nose->Control(kIdCalibrate));
  CHILD_CHECK(calibrate, 7);
  CHILD_CHECK(WaitFor([&] { return calibrate->isEnabled(); }), 8);
  calibrate->click();
  PumpEvents();

  CScopeView* v = session.live->View();
  CCalibrateDlg* dlg = CalibrationDialogOf(v);
  CHILD_CHECK(dlg, 9);
  CHILD_CHECK(!dlg->magnification->isEnabled() && dlg->magnification->currentText() == "40X", 10);
  CHILD_CHECK(dlg->apply->isHidden(), 11);
  const double line[4] = {10, 20, 510, 20};
  dlg->SetCalibrationLine(line);
  int mm = -1;
  for (int u = 1; u < kLengthUnitCount && lengthUnits[u].used; ++u)
    if (LengthUnitText(lengthUnits[u].abbreviation, 16) == "mm") mm = u - 1;
  CHILD_CHECK(mm >= 0, 12);
  dlg->unit->setCurrentIndex(mm);
  dlg->actualLength->setText("2");
  CHILD_CHECK(dlg->ok->isEnabled(), 13);
  dlg->ok->click();
  PumpEvents();
  CHILD_CHECK(!CalibrationDialogOf(v), 14);
  const nosepiece::NoseObjective& o = TheNosepieceInfo().objectives[1];
  if (o.calibration != 250000) std::fprintf(stderr, "objective: %g %s\n", o.calibration, qPrintable(o.unit));
  CHILD_CHECK(o.calibration == 250000 && o.unit == "mm", 15);
  CHILD_CHECK(TheNosepieceInfo().objectives[0].calibration == 0, 16);
  // The description's file holds it.
  std::filesystem::path path;
  CHILD_CHECK(GetUserDataPath(path, u".jnose"), 17);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  TheNosepieceInfo().objectives[1].calibration = 0;
  CHILD_CHECK(ParseNosepieceFile(bytes) && TheNosepieceInfo().objectives[1].calibration == 250000, 18);
  nose->ClosePort();
  CHILD_CHECK(prompter.shown.empty(), 19);
  return 0;
}

// Calibrate on the live window itself: Apply is hidden on the live picture, and OK keeps a new
// magnification entry in the list and its file.
int LiveCalibrateSession() {
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope(prompter);
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  ResetLengthUnitsForTest();
  LoadUnitsFile();
  TheMagnificationTable().Clear();

  SimCameraSession session;
  CHILD_CHECK(session.Open(1000, 700) == 0, 2);
  CScopeView* v = session.live->View();
  CHILD_CHECK(WaitFor([] {
                core::CommandState state;
                return QueryCommandState(cmd::kCalibrate, state) && state.enabled;
              }),
              3);
  // A live picture shown below full size asks first.
  prompter.answers = {ui::IDYES};
  ui::Post(session.frame.get(), msg::kCommand, cmd::kCalibrate);
  CHILD_CHECK(WaitFor([&] { return CalibrationDialogOf(v) != nullptr; }), 4);
  CCalibrateDlg* dlg = CalibrationDialogOf(v);
  CHILD_CHECK(dlg->apply->isHidden(), 5);
  CHILD_CHECK(dlg->magnification->isEnabled(), 6);
  const double line[4] = {10, 20, 510, 20};
  dlg->SetCalibrationLine(line);
  int mm = -1;
  for (int u = 1; u < kLengthUnitCount && lengthUnits[u].used; ++u)
    if (LengthUnitText(lengthUnits[u].abbreviation, 16) == "mm") mm = u - 1;
  CHILD_CHECK(mm >= 0, 7);
  dlg->unit->setCurrentIndex(mm);
  dlg->actualLength->setText("2");
  dlg->magnification->setEditText("40");
  CHILD_CHECK(dlg->ok->isEnabled(), 8);
  dlg->ok->click();
  PumpEvents();
  CHILD_CHECK(!CalibrationDialogOf(v), 9);
  const MagnificationTable& t = TheMagnificationTable();
  if (t.UsedCount() != 1) std::fprintf(stderr, "entries: %d\n", t.UsedCount());
  CHILD_CHECK(t.UsedCount() == 1 && t.Name(0) == "40X" && t.entries[0].calibration == 250000, 10);
  CHILD_CHECK(MagnificationUnit(t.entries[0]) == "mm", 11);
  auto reread = std::make_unique<MagnificationTable>();
  std::filesystem::path path;
  CHILD_CHECK(GetUserDataPath(path, u".magn") && LoadMagnificationFile(*reread, path), 12);
  CHILD_CHECK(reread->Name(0) == "40X" && reread->entries[0].calibration == 250000, 13);
  for (const auto& shown : prompter.shown)
    CHILD_CHECK(shown.icon == ui::Icon::Question, 14);  // no error told
  return 0;
}

}  // namespace

// Entry of the child program (see Main.cpp).
int RunCameraLiveChild(const char* which) {
  if (std::strcmp(which, "ruler-zero") == 0) return RulerZeroSession();
  if (std::strcmp(which, "mono-snap") == 0) return MonoSnapSession();
  if (std::strcmp(which, "layers") == 0) return LiveLayersSession();
  if (std::strcmp(which, "nose-calibrate") == 0) return NoseCalibrateSession();
  if (std::strcmp(which, "live-calibrate") == 0) return LiveCalibrateSession();
  return 99;
}

TEST(CameraWindowLive, RulersStartAtTheImageEdgeWhenTheWindowFirstOpens) {
  EXPECT_EQ(RunSelfOffscreen({"--child-camera-live", "ruler-zero"}, 120000), 0);
}

TEST(CameraWindowLive, AMonochromeCameraSnapsAGreyImageSavedWithOneChannel) {
  EXPECT_EQ(RunSelfOffscreen({"--child-camera-live", "mono-snap"}, 120000), 0);
}

TEST(CameraWindowLive, TheLiveWindowsLayersMeasureOnItsFramesAndAreDrawnOverThem) {
  EXPECT_EQ(RunSelfOffscreen({"--child-camera-live", "layers"}, 120000), 0);
}

TEST(CameraWindowLive, TheNosepieceSectionsCalibrateButtonCalibratesTheReportedObjective) {
  EXPECT_EQ(RunSelfOffscreen({"--child-camera-live", "nose-calibrate"}, 120000), 0);
}

TEST(CameraWindowLive, CalibrateOnTheLiveWindowHidesApplyAndOkKeepsAMagnification) {
  EXPECT_EQ(RunSelfOffscreen({"--child-camera-live", "live-calibrate"}, 120000), 0);
}
