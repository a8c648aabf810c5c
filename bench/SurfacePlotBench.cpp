// One surface-plot paint of a 12 MP image at sampling steps 1, 2 and 10: the plot's client-side
// arrays beside a walk that hands OpenGL one call per vertex colour and position (the same
// quadrilaterals, colours and transform). OpenGL needs a display: run under xvfb-run with
// QT_QPA_PLATFORM=xcb (Mesa's llvmpipe renders on the CPU there):
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" build-rel/bench/bench_SurfacePlotBench
// Goal: the arrays at least 2x the walk at step 1, and step 10 under 100 ms a paint. The plot
// keeps its mesh in buffer objects between paints (Buffers); both it and the arrays hand over
// only the filled triangles that can colour a pixel, found again in every paint. Tiny draws
// into one pixel, which leaves the vertex work without the rasterising.
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWindow>

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "app/core/PackedDib.h"
#include "app/multi/Surface3D.h"
#include "app/multi/SurfaceModel.h"
#include "bench/QtBenchMain.h"

namespace {

constexpr int kPlotWidth = 4000, kPlotHeight = 3000, kPlotClient = 600;

struct SurfaceBenchGl {
  QWindow window;
  QOpenGLContext context;
  PackedDib* image = nullptr;
  bool ok = false;

  SurfaceBenchGl() {
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setDepthBufferSize(24);
    window.setSurfaceType(QSurface::OpenGLSurface);
    window.setFormat(f);
    window.resize(kPlotClient, kPlotClient);
    window.show();
    context.setFormat(f);
    ok = context.create() && context.makeCurrent(&window);
    if (ok) std::fprintf(stderr, "renderer %s, %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));
    image = PackedDib::Create(kPlotWidth, kPlotHeight, 24);
    for (int y = 0; y < kPlotHeight; ++y) {
      uint8_t* row = image->Bits() + size_t(y) * image->Stride();
      for (int x = 0; x < kPlotWidth; ++x)
        row[3 * x] = uint8_t(x * 255 / kPlotWidth), row[3 * x + 1] = uint8_t((x ^ y) & 0xFF),
                row[3 * x + 2] = uint8_t(y * 255 / kPlotHeight);
    }
  }
  ~SurfaceBenchGl() { PackedDib::Free(image); }

  SurfaceState StateFor(int step) const {
    SurfaceState s = MakeSurfaceState(image);
    s.rowStep = s.columnStep = step;
    LayoutSurface(s, kPlotWidth, kPlotHeight, kPlotClient, kPlotClient);
    glViewport(s.viewportX, s.viewportY, int(s.viewportWidth), int(s.viewportHeight));
    return s;
  }
};

// Made once and never destroyed: its window must not outlive the application at exit.
SurfaceBenchGl& Gl() {
  static SurfaceBenchGl* gl = new SurfaceBenchGl;
  return *gl;
}

// The earlier paint: every cell's corners handed over one call at a time.
void WalkSurface(const PackedDib* image, const SurfaceState& s) {
  const int w = image->biWidth, h = image->biHeight, rs = s.rowStep, cs = s.columnStep;
  const uint8_t* bits = image->Bits();
  const size_t stride = image->Stride();
  glBegin(GL_QUADS);
  for (int r = 0; r + rs < h; r += rs)
    for (int c = 0; c + cs < w; c += cs) {
      const int corners[4][2] = {{r, c}, {r, c + cs}, {r + rs, c + cs}, {r + rs, c}};
      for (const auto& k : corners) {
        const uint8_t* p = bits + size_t(k[0]) * stride + size_t(k[1]) * 3;
        const SurfaceVec colour = SurfaceColour(s, p[0], p[1], p[2], {1, 1, 1});
        glColor3f(colour.x, colour.y, colour.z);
        glVertex3i(k[1], SurfaceLuminance(p[0], p[1], p[2]), -k[0]);
      }
    }
  glEnd();
}

void BM_SurfacePaint_Arrays(benchmark::State& state) {
  SurfaceBenchGl& gl = Gl();
  if (!gl.ok) return state.SkipWithError("no OpenGL context (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
  const SurfaceState s = gl.StateFor(int(state.range(0)));
  SurfaceArrays arrays;
  for (auto _ : state) {
    BeginSurfacePaint(s, kPlotWidth, kPlotHeight);
    DrawSurfaceMesh(gl.image, s, arrays, kPlotClient, kPlotClient);
    glPopMatrix();
    glFinish();
  }
  gl.context.swapBuffers(&gl.window);
}

void BM_SurfacePaint_Walk(benchmark::State& state) {
  SurfaceBenchGl& gl = Gl();
  if (!gl.ok) return state.SkipWithError("no OpenGL context (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
  const SurfaceState s = gl.StateFor(int(state.range(0)));
  for (auto _ : state) {
    BeginSurfacePaint(s, kPlotWidth, kPlotHeight);
    WalkSurface(gl.image, s);
    glPopMatrix();
    glFinish();
  }
  gl.context.swapBuffers(&gl.window);
}

// The plot's paint as the window makes it: the mesh kept in buffer objects and drawn again.
void BM_SurfacePaint_Buffers(benchmark::State& state) {
  SurfaceBenchGl& gl = Gl();
  if (!gl.ok) return state.SkipWithError("no OpenGL context (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
  const SurfaceState s = gl.StateFor(int(state.range(0)));
  SurfaceArrays arrays;
  SurfaceMeshBuffers mesh;
  const auto t0 = std::chrono::steady_clock::now();
  BeginSurfacePaint(s, kPlotWidth, kPlotHeight);
  mesh.Draw(gl.image, s, arrays, kPlotClient, kPlotClient);
  glPopMatrix();
  glFinish();
  state.counters["first_paint_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  state.counters["kept"] = mesh.Kept() ? 1 : 0;
  for (auto _ : state) {
    BeginSurfacePaint(s, kPlotWidth, kPlotHeight);
    mesh.Draw(gl.image, s, arrays, kPlotClient, kPlotClient);
    glPopMatrix();
    glFinish();
  }
  gl.context.swapBuffers(&gl.window);
  mesh.Release();
}

// The same paints into a viewport of one pixel: what is left is the vertex work and the set-up
// of triangles that cover no pixel; the difference to a full paint is the rasterising.
void BM_SurfaceTiny_Buffers(benchmark::State& state) {
  SurfaceBenchGl& gl = Gl();
  if (!gl.ok) return state.SkipWithError("no OpenGL context (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
  const SurfaceState s = gl.StateFor(int(state.range(0)));
  glViewport(0, 0, 1, 1);
  SurfaceArrays arrays;
  SurfaceMeshBuffers mesh;
  // The upload first, outside the timing.
  BeginSurfacePaint(s, kPlotWidth, kPlotHeight);
  mesh.Draw(gl.image, s, arrays, kPlotClient, kPlotClient);
  glPopMatrix();
  glFinish();
  for (auto _ : state) {
    BeginSurfacePaint(s, kPlotWidth, kPlotHeight);
    mesh.Draw(gl.image, s, arrays, kPlotClient, kPlotClient);
    glPopMatrix();
    glFinish();
  }
  mesh.Release();
}

void BM_SurfaceTiny_Walk(benchmark::State& state) {
  SurfaceBenchGl& gl = Gl();
  if (!gl.ok) return state.SkipWithError("no OpenGL context (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
  const SurfaceState s = gl.StateFor(int(state.range(0)));
  glViewport(0, 0, 1, 1);
  for (auto _ : state) {
    BeginSurfacePaint(s, kPlotWidth, kPlotHeight);
    WalkSurface(gl.image, s);
    glPopMatrix();
    glFinish();
  }
}

void SurfaceReps(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->Arg(10);
  bench::MinimumOf(b->MinTime(0.2), 3)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SurfacePaint_Arrays)->Apply(SurfaceReps);
BENCHMARK(BM_SurfacePaint_Walk)->Apply(SurfaceReps);
BENCHMARK(BM_SurfacePaint_Buffers)->Apply(SurfaceReps);
BENCHMARK(BM_SurfaceTiny_Buffers)->Arg(1)->Apply([](benchmark::internal::Benchmark* b) {
  bench::MinimumOf(b->MinTime(0.2), 3)->Unit(benchmark::kMillisecond);
});
BENCHMARK(BM_SurfaceTiny_Walk)->Arg(1)->Apply([](benchmark::internal::Benchmark* b) {
  bench::MinimumOf(b->MinTime(0.2), 3)->Unit(benchmark::kMillisecond);
});
[[maybe_unused]] const int kSurfaceRatios = bench::Ratio("BM_SurfacePaint_Buffers/1", "BM_SurfacePaint_Walk/1") +
                                            bench::Ratio("BM_SurfacePaint_Buffers/2", "BM_SurfacePaint_Walk/2") +
                                            bench::Ratio("BM_SurfacePaint_Buffers/10", "BM_SurfacePaint_Walk/10") +
                                            bench::Ratio("BM_SurfaceTiny_Buffers/1", "BM_SurfaceTiny_Walk/1") +
                                            bench::Ratio("BM_SurfacePaint_Arrays/1", "BM_SurfacePaint_Walk/1") +
                                            bench::Ratio("BM_SurfacePaint_Arrays/2", "BM_SurfacePaint_Walk/2") +
                                            bench::Ratio("BM_SurfacePaint_Arrays/10", "BM_SurfacePaint_Walk/10");

}  // namespace

NEMBRA_QT_BENCH_MAIN()
