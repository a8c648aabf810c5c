// Starts the program on a virtual X server of its own and checks a screenshot of the screen.
// Runs as this binary started with "--child-screenshot" under xvfb-run.
#include "TestPaths.h"
#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "tests/ChildProcess.h"
#include "tests/app/TestUtil.h"
#include "tests/sim/gige/SimGigeCamera.h"

namespace {

struct Shot {
  int width = 0, height = 0;
  size_t colours = 0;
  double litShare = 0;  // share of pixels that are not black
};

// Screen dump in the X window dump format (big-endian header, 32-bit pixels at depth 24).
bool ParseXwd(const QByteArray& d, Shot& shot) {
  if (d.size() < 100) return false;
  auto word = [&](int i) { return qFromBigEndian<uint32_t>(d.constData() + 4 * i); };
  const uint64_t headerSize = word(0), width = word(4), height = word(5), bitsPerPixel = word(11),
                 bytesPerLine = word(12), byteOrder = word(7), colours = word(19);
  if (bitsPerPixel != 32 || width == 0 || height == 0 || width > 10000 || height > 10000) return false;
  const uint64_t offset = headerSize + colours * 12;
  if (offset + bytesPerLine * height > static_cast<uint64_t>(d.size()) || bytesPerLine < width * 4) return false;
  std::set<uint32_t> seen;
  uint64_t lit = 0;
  for (uint64_t y = 0; y < height; ++y) {
    const char* row = d.constData() + offset + y * bytesPerLine;
    for (uint64_t x = 0; x < width; ++x) {
      uint32_t v = byteOrder ? qFromBigEndian<uint32_t>(row + 4 * x) : qFromLittleEndian<uint32_t>(row + 4 * x);
      v &= 0xFFFFFF;
      if (seen.size() < 4096) seen.insert(v);
      if (v != 0) ++lit;
    }
  }
  shot = {static_cast<int>(width), static_cast<int>(height), seen.size(), double(lit) / double(width * height)};
  return true;
}

}  // namespace

// Entry of the child program (see Main.cpp): runs under xvfb-run, which hands it the display
// and its key in the environment; 0, or the number of the check that failed.
int RunScreenshotChild() {
  const QString xwd = QStandardPaths::findExecutable("xwd");
  if (xwd.isEmpty()) std::fprintf(stderr, "xwd is not installed (scripts/setup)\n");
  CHILD_CHECK(!xwd.isEmpty(), 2);
  CHILD_CHECK(!qEnvironmentVariableIsEmpty("DISPLAY"), 3);
  QTemporaryDir home;
  CHILD_CHECK(home.isValid(), 4);

  // The default vendor file switches the network backend on: it finds the simulated camera on
  // loopback and looks nowhere else.
  gige::sim::SimGigeCamera camera(gige::sim::SimGigeCamera::Options{});
  QProcess app;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("NEMBRA_GIGE_SIM", QString("127.0.0.1:%1").arg(camera.discoveryPort()));
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("QUARVEL_REGISTRY_DIR", home.path());
  env.insert("XDG_RUNTIME_DIR", home.path());
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.start(QString(QUARVEL_BIN_DIR) + "/quarvel", {});
  CHILD_CHECK(app.waitForStarted(5000), 5);

  // Poll the screen until the window is drawn or the program ends: a loaded machine may take
  // minutes to start it, so the test's own time limit is the only bound.
  Shot shot;
  bool drawn = false;
  while (!drawn && app.state() == QProcess::Running) {
    QProcess dump;
    dump.start(xwd, {"-root", "-silent"});
    if (dump.waitForFinished(5000) && dump.exitCode() == 0 && ParseXwd(dump.readAllStandardOutput(), shot))
      drawn = shot.colours >= 8 && shot.litShare > 0.25;
    if (!drawn) app.waitForFinished(200);
  }
  const bool running = app.state() == QProcess::Running;
  app.terminate();
  if (!app.waitForFinished(5000)) app.kill();

  if (!running) std::fprintf(stderr, "the program ended early with code %d\n", app.exitCode());
  CHILD_CHECK(running, 6);
  std::fprintf(stderr, "screen %dx%d, %zu colours, %.2f lit\n", shot.width, shot.height, shot.colours, shot.litShare);
  CHILD_CHECK(shot.width == 1280 && shot.height == 800, 7);
  CHILD_CHECK(shot.colours >= 8, 8);        // the screen is not blank
  CHILD_CHECK(shot.litShare > 0.25, 9);     // the window covers much of the screen
  return 0;
}

TEST(Screenshot, MainWindowAppearsOnAVirtualScreen) {
  EXPECT_EQ(RunSelfUnderXvfb({"--child-screenshot"}, -1), 0);
}
