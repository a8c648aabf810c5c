// The surface plot drawn by OpenGL on a virtual screen (the offscreen platform has no OpenGL
// context): Process > Surface Plot... from the shown main window over a flat grey image reads
// back the white background and the grey plane, then shoots the unfolded dialog with axes and light.
#include <QCheckBox>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QSurfaceFormat>
#include <QWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <GL/gl.h>

#include "app/core/CommandIds.h"
#include "app/core/PackedDib.h"
#include "app/multi/Surface3D.h"
#include "app/multi/SurfaceModel.h"
#include "app/multi/SurfacePlotDlg.h"
#include "app/shell/ImageOpening.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

bool SurfNearGrey(QRgb c, int level, int tolerance) {
  return std::abs(qRed(c) - level) <= tolerance && std::abs(qGreen(c) - level) <= tolerance &&
         std::abs(qBlue(c) - level) <= tolerance;
}

QAction* SurfaceMenuEntry(QMenuBar* bar) {
  QAction* entry = nullptr;
  std::function<void(const QList<QAction*>&)> find = [&](const QList<QAction*>& actions) {
    for (QAction* a : actions) {
      if (QMenu* m = a->menu()) {
        emit m->aboutToShow();
        find(m->actions());
      } else if (a->data().toUInt() == cmd::kSurfacePlot) {
        entry = a;
      }
    }
  };
  find(bar->actions());
  return entry;
}

}  // namespace

// 0, or the number of the check that failed.
int RunSurfacePlotShotChild(const char* png) {
  TempProfile profile;
  std::unique_ptr<CMainFrame> frame = MakeShownMainFrame(profile);
  if (!frame) return 2;
  // Opens an image window and picks the menu entry; `act` runs on the dialog, which then closes.
  auto plot = [&](PackedDib* image, const std::function<int(C3DDlg*)>& act) {
    if (!OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, "")) return 3;
    PumpEvents();
    QAction* entry = SurfaceMenuEntry(frame->menuBar());
    if (!entry || !entry->isEnabled()) return 4;
    int result = 10;
    OnModal([&](QDialog* d) {
      auto* dlg = dynamic_cast<C3DDlg*>(d);
      result = dlg ? act(dlg) : 11;
      d->findChild<QPushButton*>("2")->click();
    });
    entry->trigger();
    PumpEvents();
    return result;
  };
  // A flat grey image: white corners, the grey plane in the middle.
  PackedDib* grey = PackedDib::Create(64, 48, 24);
  for (int y = 0; y < 48; ++y) std::memset(grey->Row(y), 128, size_t(64) * 3);
  int result = plot(grey, [](C3DDlg* dlg) {
    const QImage shot = dlg->Surface()->Grab().convertToFormat(QImage::Format_RGB32);
    const int w = shot.width(), h = shot.height();
    std::fprintf(stderr, "plot %dx%d, context %d, centre %08x\n", w, h, int(dlg->Surface()->HasContext()),
                 w > 0 ? shot.pixel(w / 2, h / 2) : 0u);
    if (!dlg->Surface()->HasContext()) return 12;
    if (w < 100 || h < 100) return 13;
    for (QPoint corner : {QPoint(1, 1), QPoint(w - 2, 1), QPoint(1, h - 2), QPoint(w - 2, h - 2)})
      if (!SurfNearGrey(shot.pixel(corner), 255, 0)) return 14;
    if (!SurfNearGrey(shot.pixel(w / 2, h / 2), 128, 2)) return 15;
    return 0;
  });
  // A colour relief unfolded with axes and light, for the picture.
  if (result == 0) {
    PackedDib* relief = PackedDib::Create(200, 150, 24);
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x) {
        const double r = std::hypot(x - 100.0, y - 75.0);
        uint8_t* p = relief->Row(y) + 3 * x;
        p[0] = uint8_t(x), p[1] = uint8_t(std::max(0.0, 255 - 2.5 * r)), p[2] = uint8_t(y + 100);
      }
    result = plot(relief, [png](C3DDlg* dlg) {
      dlg->OnExpand();
      dlg->AxesBox()->click();
      dlg->LightingPage()->enable->click();
      PumpEvents();
      dlg->Surface()->Grab();
      if (!dlg->grab().save(QString::fromLocal8Bit(png), "PNG")) return 16;
      // Reset makes the axis glyphs again: they replace the old textures, and label as before.
      auto* canvas = qobject_cast<QOpenGLWidget*>(dlg->Surface()->InputWidget());
      if (!canvas) return 17;
      const auto textures = [canvas] {
        canvas->makeCurrent();
        int n = 0;
        for (GLuint name = 1; name < 1024; ++name) n += glIsTexture(name) ? 1 : 0;
        canvas->doneCurrent();
        return n;
      };
      const int made = textures();
      if (made < 13) return 18;
      QImage first;
      for (int i = 0; i < 3; ++i) {
        dlg->OnReset();
        dlg->Surface()->State().axesShown = true;
        const QImage again = dlg->Surface()->Grab();
        const int now = textures();
        if (now != made) std::fprintf(stderr, "textures after reset %d: %d, before %d\n", i, now, made);
        if (now != made) return 19;
        if (i == 0) first = again;
        else if (again != first) return 20;
      }
      // The axes and their labels are drawn over the plot.
      dlg->Surface()->State().axesShown = false;
      if (dlg->Surface()->Grab() == first) return 21;
      return 0;
    });
  }
  CloseAllFrames(frame.get());
  PumpEvents();
  g_mainFrame = nullptr;
  return result;
}

// 0 when the kept mesh and the client-side arrays draw every render mode, outline choice,
// colouring, step and view exactly as every cell handed over as the arrays' primitives did;
// otherwise the case's number (above 100) or a set-up failure.
int RunSurfaceMeshCompareChild() {
  QWindow window;
  window.setSurfaceType(QSurface::OpenGLSurface);
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  window.setFormat(format);
  window.resize(64, 64);
  window.create();
  QOpenGLContext context;
  context.setFormat(format);
  if (!context.create() || !context.makeCurrent(&window)) return 2;
  constexpr int kWide = 320, kHigh = 240;
  QOpenGLFramebufferObject target(kWide, kHigh, QOpenGLFramebufferObject::Depth);
  if (!target.isValid() || !target.bind()) return 3;
  // A relief with noise: most cells are smaller than a pixel at step 1, as in a large image.
  PackedDib* relief = PackedDib::Create(301, 203, 24);
  uint32_t seed = 5;
  for (int y = 0; y < 203; ++y)
    for (int x = 0; x < 301; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const double r = std::hypot(x - 150.0, y - 100.0);
      uint8_t* p = relief->Row(y) + 3 * x;
      p[0] = uint8_t(x * 255 / 300), p[1] = uint8_t(std::max(0.0, 255 - 1.6 * r) * 0.8 + (seed >> 27)),
      p[2] = uint8_t(y + (seed >> 28));
    }
  enum class Path { Every, Arrays, Kept };
  auto paint = [&](const SurfaceState& s, Path path, SurfaceMeshBuffers& mesh) {
    SurfaceArrays arrays;
    glViewport(s.viewportX, s.viewportY, int(s.viewportWidth), int(s.viewportHeight));
    BeginSurfacePaint(s, 301, 203);
    // A drawing of unknown size gets every cell.
    if (path == Path::Every) DrawSurfaceMesh(relief, s, arrays, 0, 0);
    else if (path == Path::Arrays) DrawSurfaceMesh(relief, s, arrays, kWide, kHigh);
    else mesh.Draw(relief, s, arrays, kWide, kHigh);
    glPopMatrix();
    glFinish();
    return target.toImage();
  };
  // The view as laid out, zoomed in past the drawing's edges and moved, and turned and tilted to the limits.
  const std::function<void(SurfaceState&)> views[] = {
      [](SurfaceState&) {},
      [](SurfaceState& s) { s.scale = 0.45f, s.panX = 40, s.panY = -25; },
      [](SurfaceState& s) { s.turn = -90, s.tilt = -10; },
  };
  int result = 0, number = 100;
  SurfaceMeshBuffers mesh;
  for (int view = 0; view < 3; ++view)
    for (int step : {1, 3})
      for (int mode : {0, 1, 2})
        for (bool fill : {true, false})
          for (bool lit : {false, true}) {
            ++number;
            // Other views only where cells can be left out.
            if (view > 0 && (!fill || mode == 0)) continue;
            SurfaceState s = MakeSurfaceState(relief);
            s.rowStep = s.columnStep = step;
            s.renderMode = mode;
            s.polygonFill = fill;
            s.lighting = lit;
            s.trueColour = lit;
            LayoutSurface(s, 301, 203, kWide, kHigh);
            views[view](s);
            const QImage every = paint(s, Path::Every, mesh);
            const QImage arrays = paint(s, Path::Arrays, mesh);
            // Twice: the upload, then the kept buffers. A filled paint goes first, so that outlines
            // find the kept mesh without its index list.
            SurfaceState filled = s;
            filled.polygonFill = true;
            paint(filled, Path::Kept, mesh);
            const QImage first = paint(s, Path::Kept, mesh);
            const QImage again = paint(s, Path::Kept, mesh);
            int differing = 0;
            for (int y = 0; y < kHigh; ++y)
              for (int x = 0; x < kWide; ++x)
                for (const QImage* other : {&arrays, &first, &again}) differing += every.pixel(x, y) != other->pixel(x, y);
            std::fprintf(stderr, "case %d: view %d, step %d, mode %d, fill %d, lit %d: %d pixels differ, kept %d\n",
                         number, view, step, mode, int(fill), int(lit), differing, int(mesh.Kept()));
            if (DistinctColours(every) < 4 || differing != 0 || !mesh.Kept()) result = result ? result : number;
          }
  mesh.Release();
  target.release();
  PackedDib::Free(relief);
  return result;
}

namespace {

TEST(SurfacePlotShot, KeptMeshAndArraysDrawThePictureOfEveryCell) {
  // 10 to 16 s of processor time on the software renderer under the sanitizers, which a loaded
  // machine can stretch many times over: the bound only ends a child that never ends.
  EXPECT_EQ(RunSelfUnderXvfb({"--child-surface-mesh-compare"}, 600000), 0);
}

TEST(SurfacePlotShot, TheMenuOpensAPlotThatOpenGlDraws) {
  QTemporaryDir dir;
  const QString png = dir.filePath("surface.png");
  ASSERT_EQ(RunSelfUnderXvfb({"--child-surface-plot-shot", png}, 120000), 0);
  const QImage shot(png);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 500);
  // Controls, pages, the lit plane and the rulers: far more than a blank window's colours.
  EXPECT_GE(DistinctColours(shot), 12u) << "blank";
  if (const char* keep = std::getenv("QUARVEL_SURFACE_SHOT")) shot.save(QString::fromLocal8Bit(keep));
}

}  // namespace
