// Measurement layers over a 1920 × 1080 image: 10 000 labelled points painted for burn-in
// (against OpenCV's antialiased lines and text of the same crosses and labels), repainted on the
// screen at 4:1 (still, panning, and laid out again) and at fit (against bare QPainter lines and
// text of the same items), hit tests at 100 pointer positions, and the measurement block written
// and read (against MD5 of its bytes beside a copy). The same repaints and hit tests run on a
// mix of 10 000 objects of every class (points, lines, rectangles, ellipses, polygons, curves,
// angles, circles, arcs, annuli, two-line constructions, scale bars and texts): 4:1 within a
// 60 Hz frame and at most 1 ms of hit tests a pointer move.
#include "bench/BenchRatio.h"
#include "bench/MeasureMix.h"

#include "app/core/Dpi.h"
#include "app/core/MulDiv.h"
#include "app/measure/layers/Layers.h"
#include "app/measure/layers/MeasureBlock.h"
#include "app/measure/objects/Point.h"
#include "app/measure/settings/MeasureText.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/ScalebarObject.h"
#include "app/measure/tools/ToolObjects.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/core/Md5Digest.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kImageWidth = 1920, kImageHeight = 1080;
constexpr int kLabelledPoints = 10000;
// The position item: one "(x, y)" line a point.
constexpr uint64_t kPositionLabel = 0x2;

// A set of one layer with `count` labelled points spread over the image (the same points every
// run); a set without a window, which tells nobody of its changes.
std::unique_ptr<CLayerSet> MakeSet(int count) {
  auto set = std::make_unique<CLayerSet>(nullptr, nullptr);
  set->imageRect = MRect{0, 0, kImageWidth, kImageHeight};
  const std::u16string name = u"Cells";
  CLayer* layer = set->AddLayer(&name);
  std::mt19937 random(81);
  std::uniform_int_distribution<int> x(8, kImageWidth - 9), y(8, kImageHeight - 9);
  for (int i = 0; i < count; ++i) {
    auto p = std::make_unique<Point>(QPoint(x(random), y(random)));
    p->labelMix = kPositionLabel;
    layer->AppendObject(std::move(p));
  }
  set->SetCurrentIndexSilently(-1);
  return set;
}

// The picture a peer draws: each point's two arms and its label at the point's anchor.
struct PeerItem {
  QLine across, down;
  QPoint anchor;
  QString text;
  std::string narrow;
};

std::vector<PeerItem> PeerItems(CLayerSet& set) {
  std::vector<PeerItem> items;
  for (const auto& o : set.GetLayer(0)->Objects()) {
    auto* p = static_cast<Point*>(o.get());
    const int num = set.ViewState().zoomNum, den = set.ViewState().zoomDen;
    const int s = int(p->crossSize);
    const int x1 = MulDiv(p->rect.left - s, num, den), x2 = MulDiv(p->rect.left + s, num, den);
    const int y1 = MulDiv(p->rect.top - s, num, den), y2 = MulDiv(p->rect.top + s, num, den);
    const int mx = x1 + (x2 - x1) / 2, my = y1 + (y2 - y1) / 2;
    PeerItem item;
    item.across = QLine(x1, my, x2, my);
    item.down = QLine(mx, y1, mx, y2);
    p->GetLabelAnchor(item.anchor);
    p->BuildLabelText(item.text);
    item.narrow = item.text.toStdString();
    items.push_back(std::move(item));
  }
  return items;
}

struct Scene {
  std::unique_ptr<CLayerSet> set = MakeSet(kLabelledPoints);
  std::unique_ptr<CLayerSet> mix = bench::MakeMixSet(kLabelledPoints, kImageWidth, kImageHeight);
};

Scene& TheScene() {
  static Scene s;
  return s;
}

// ---- output painting (burn-in into a 24-bit image) ----

void BM_OutputPaint(benchmark::State& state) {
  CLayerSet& set = *TheScene().set;
  set.ViewState().zoomNum = set.ViewState().zoomDen = 1;
  set.ViewState().scroll = QPoint();
  QImage image(kImageWidth, kImageHeight, QImage::Format_RGB888);
  image.fill(Qt::gray);
  for (auto _ : state) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    set.PaintForOutput(painter, 10, 0);
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_OutputPaintOpenCv(benchmark::State& state) {
  CLayerSet& set = *TheScene().set;
  set.ViewState().zoomNum = set.ViewState().zoomDen = 1;
  set.ViewState().scroll = QPoint();
  const std::vector<PeerItem> items = PeerItems(set);
  cv::Mat image(kImageHeight, kImageWidth, CV_8UC3, cv::Scalar(128, 128, 128));
  const double scale = cv::getFontScaleFromHeight(cv::FONT_HERSHEY_SIMPLEX, MulDiv(10, ScreenDpiY(), 72));
  for (auto _ : state) {
    for (const PeerItem& i : items) {
      cv::line(image, {i.across.x1(), i.across.y1()}, {i.across.x2(), i.across.y2()}, cv::Scalar(0, 0, 255), 1,
               cv::LINE_AA);
      cv::line(image, {i.down.x1(), i.down.y1()}, {i.down.x2(), i.down.y2()}, cv::Scalar(0, 0, 255), 1, cv::LINE_AA);
      cv::putText(image, i.narrow, {i.anchor.x(), i.anchor.y()}, cv::FONT_HERSHEY_SIMPLEX, scale,
                  cv::Scalar(0, 255, 0), 1, cv::LINE_AA);
    }
    benchmark::DoNotOptimize(image.data);
  }
}

// ---- screen repaint ----

// The window's back buffer, a viewport of 1280 × 800, and the set at a zoom with the image's
// centre in the middle of the viewport. `relayout`: the labels are laid out again each time (a
// scroll or zoom step), else only the repaint.
void ScreenRepaint(benchmark::State& state, int num, int den, bool relayout, bool mix = false) {
  CLayerSet& set = mix ? *TheScene().mix : *TheScene().set;
  QImage buffer(1280, 800, QImage::Format_ARGB32_Premultiplied);
  const QPoint scroll(640 - MulDiv(kImageWidth / 2, num, den), 400 - MulDiv(kImageHeight / 2, num, den));
  set.ViewState().zoomNum = num, set.ViewState().zoomDen = den;
  set.ViewState().scroll = scroll;
  set.dirty = true;
  for (auto _ : state) {
    if (relayout) set.dirty = true;
    QPainter painter(&buffer);
    painter.setClipRect(buffer.rect());
    painter.translate(scroll);
    painter.setRenderHint(QPainter::Antialiasing, true);
    set.Paint(painter);
    benchmark::DoNotOptimize(buffer.constBits());
  }
}

void BM_ScreenZoom4(benchmark::State& state) { ScreenRepaint(state, 4, 1, state.range(0) != 0); }
void BM_MixZoom4(benchmark::State& state) { ScreenRepaint(state, 4, 1, state.range(0) != 0, true); }
void BM_MixFit(benchmark::State& state) { ScreenRepaint(state, 1, 2, state.range(0) != 0, true); }

// Panning at 4:1: each repaint follows a scroll of a few pixels, the labels moved, not laid out.
void BM_ScreenZoom4Scrolling(benchmark::State& state) {
  CLayerSet& set = *TheScene().set;
  QImage buffer(1280, 800, QImage::Format_ARGB32_Premultiplied);
  const QPoint start(640 - kImageWidth * 2, 400 - kImageHeight * 2);
  set.ViewState().zoomNum = 4, set.ViewState().zoomDen = 1;
  set.ViewState().scroll = start;
  set.dirty = true;
  int step = 0;
  for (auto _ : state) {
    const QPoint delta(step % 40 < 20 ? -3 : 3, step % 30 < 15 ? 2 : -2);
    ++step;
    set.ViewState().scroll += delta;
    set.ScrollLabelRects(delta);
    QPainter painter(&buffer);
    painter.setClipRect(buffer.rect());
    painter.translate(set.ViewState().scroll);
    painter.setRenderHint(QPainter::Antialiasing, true);
    set.Paint(painter);
    benchmark::DoNotOptimize(buffer.constBits());
  }
}
void BM_ScreenFit(benchmark::State& state) { ScreenRepaint(state, 1, 2, state.range(0) != 0); }

// The same crosses and labels at fit, drawn with bare QPainter calls from texts made beforehand.
void BM_ScreenFitBareQPainter(benchmark::State& state) {
  CLayerSet& set = *TheScene().set;
  QImage buffer(1280, 800, QImage::Format_ARGB32_Premultiplied);
  const QPoint scroll(640 - kImageWidth / 4, 400 - kImageHeight / 4);
  set.ViewState().zoomNum = 1, set.ViewState().zoomDen = 2;
  set.ViewState().scroll = scroll;
  const std::vector<PeerItem> items = PeerItems(set);
  QPen pen(QColor(255, 0, 0), 0);
  pen.setCosmetic(true);
  for (auto _ : state) {
    QPainter painter(&buffer);
    painter.setClipRect(buffer.rect());
    painter.translate(scroll);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(LabelFont());
    for (const PeerItem& i : items) {
      painter.setPen(pen);
      painter.drawLine(i.down);
      painter.drawLine(i.across);
      painter.setPen(QColor(0, 255, 0));
      painter.drawText(i.anchor, i.text);
    }
    benchmark::DoNotOptimize(buffer.constBits());
  }
}

// ---- hit tests ----

// 100 pointer positions over the image, a third of them on points; the time a position.
void HitTests(benchmark::State& state, CLayerSet& set) {
  set.ViewState().zoomNum = set.ViewState().zoomDen = 1;
  set.ViewState().scroll = QPoint();
  set.dirty = true;
  QImage buffer(kImageWidth, kImageHeight, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter painter(&buffer);
    set.Paint(painter);  // the label rectangles the label hit test reads
  }
  const CLayer& layer = *set.GetLayer(0);
  std::vector<QPoint> at;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> x(0, kImageWidth - 1), y(0, kImageHeight - 1);
  for (int i = 0; i < 100; ++i) {
    if (i % 3 == 0) {
      const MRect& r = layer.Objects()[size_t(i) * 97 % layer.Objects().size()]->rect;
      at.emplace_back(r.left + 1, r.top);
    } else {
      at.emplace_back(x(random), y(random));
    }
  }
  for (auto _ : state) {
    for (const QPoint& p : at) {
      int part = -1;
      benchmark::DoNotOptimize(layer.HitTestObject(p));
      benchmark::DoNotOptimize(layer.HitTestObjectLabel(p, &part));
    }
  }
  state.counters["per_position_us"] =
      benchmark::Counter(double(at.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}

void BM_HitTests(benchmark::State& state) { HitTests(state, *TheScene().set); }
void BM_MixHitTests(benchmark::State& state) { HitTests(state, *TheScene().mix); }

// Object Select's hover over the mix, per pointer move, in its order: the handles of the selected
// objects (the first hit ends the move), then the objects, their labels and the group labels.
// The first `state.range(0)` objects are selected (one, or all of them as after Ctrl+A); a third
// of the positions lie on objects, some on a handle of a selected one.
void BM_MixHover(benchmark::State& state) {
  CLayerSet& set = *TheScene().mix;
  set.ViewState().zoomNum = set.ViewState().zoomDen = 1;
  set.ViewState().scroll = QPoint();
  set.dirty = true;
  QImage buffer(kImageWidth, kImageHeight, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter painter(&buffer);
    set.Paint(painter);  // the label rectangles the label hit test reads
  }
  CLayer& layer = *set.GetLayer(0);
  const auto& objects = layer.Objects();
  std::vector<Mobj*>& selection = set.ViewState().selection;
  selection.clear();
  for (size_t i = 0; i < objects.size() && selection.size() < size_t(state.range(0)); ++i)
    selection.push_back(objects[i].get());
  std::vector<QPoint> at;
  std::mt19937 random(11);
  std::uniform_int_distribution<int> x(0, kImageWidth - 1), y(0, kImageHeight - 1);
  for (int i = 0; i < 100; ++i) {
    QPointF handle;
    if (i % 10 == 0 && selection[size_t(i) % selection.size()]->GetHandlePoint(1, handle)) {
      at.push_back(handle.toPoint());
    } else if (i % 3 == 0) {
      const MRect& r = objects[size_t(i) * 97 % objects.size()]->rect;
      at.emplace_back(r.left + 1, r.top);
    } else {
      at.emplace_back(x(random), y(random));
    }
  }
  int handles = 0;
  for (auto _ : state) {
    for (const QPoint& p : at) {
      const QPointF exact(p);
      int h = 0;
      for (Mobj* o : selection)
        if ((h = o->HitHandle(exact)) > 0) break;
      if (h > 0) {
        ++handles;
        continue;
      }
      int part = -1;
      if (layer.HitTestObject(p)) continue;
      if (layer.HitTestObjectLabel(p, &part)) continue;
      benchmark::DoNotOptimize(HitTestGroupLabel(layer, p));
    }
  }
  benchmark::DoNotOptimize(handles);
  selection.clear();
  state.counters["per_position_us"] =
      benchmark::Counter(double(at.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}

// ---- the block ----

std::vector<uint8_t> BlockOf(int points) {
  const std::unique_ptr<CLayerSet> set = MakeSet(points);
  return WriteBlock(*set, true);
}

void BM_WriteBlock(benchmark::State& state) {
  const std::unique_ptr<CLayerSet> set = MakeSet(int(state.range(0)));
  std::vector<uint8_t> buffer(size_t(BlockSize(*set, true)));
  for (auto _ : state) {
    const bool ok = WriteBlock(*set, buffer.data(), buffer.size(), true);
    if (!ok) state.SkipWithError("the block was not written");
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_ReadBlock(benchmark::State& state) {
  const std::vector<uint8_t> block = BlockOf(int(state.range(0)));
  CLayerSet set(nullptr, nullptr);
  for (auto _ : state) {
    if (!ReadBlock(set, block.data(), block.size()) || set.CountObjects() != state.range(0))
      state.SkipWithError("the block was not read whole");
  }
}

// MD5 of the block's bytes with a copy of them: the least a digest-checked block costs.
void BM_Md5AndCopy(benchmark::State& state) {
  const std::vector<uint8_t> block = BlockOf(int(state.range(0)));
  std::vector<uint8_t> copy(block.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), block.data(), block.size());
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, copy.data(), uint32_t(copy.size()));
    uint8_t digest[16];
    MD5Final(digest, &ctx);
    benchmark::DoNotOptimize(digest);
  }
}

BENCHMARK(BM_OutputPaint)->Apply(bench::Steady);
BENCHMARK(BM_OutputPaintOpenCv)->Apply(bench::Steady);
BENCHMARK(BM_ScreenZoom4)->Arg(0)->Arg(1)->Apply(bench::Steady);
BENCHMARK(BM_ScreenZoom4Scrolling)->Apply(bench::Steady);
BENCHMARK(BM_ScreenFit)->Arg(0)->Arg(1)->Apply(bench::Steady);
BENCHMARK(BM_ScreenFitBareQPainter)->Apply(bench::Steady);
BENCHMARK(BM_HitTests)->Apply(bench::Steady);
BENCHMARK(BM_MixZoom4)->Arg(0)->Arg(1)->Apply(bench::Steady);
BENCHMARK(BM_MixFit)->Arg(0)->Arg(1)->Apply(bench::Steady);
BENCHMARK(BM_MixHitTests)->Apply(bench::Steady);
BENCHMARK(BM_MixHover)->Arg(1)->Arg(kLabelledPoints)->Apply(bench::Steady);
BENCHMARK(BM_WriteBlock)->Arg(100000)->Apply(bench::Steady);
BENCHMARK(BM_ReadBlock)->Arg(100000)->Arg(10000)->Apply(bench::Steady);
BENCHMARK(BM_Md5AndCopy)->Arg(100000)->Arg(10000)->Apply(bench::Steady);

const int kRatios = bench::Ratio("BM_OutputPaint", "BM_OutputPaintOpenCv") +
                    bench::Ratio("BM_ScreenFit/0", "BM_ScreenFitBareQPainter") +
                    bench::Ratio("BM_ScreenFit/1", "BM_ScreenFitBareQPainter") +
                    bench::Ratio("BM_WriteBlock/100000", "BM_Md5AndCopy/100000") +
                    bench::Ratio("BM_ReadBlock/100000", "BM_Md5AndCopy/100000") +
                    bench::Ratio("BM_ReadBlock/10000", "BM_Md5AndCopy/10000");

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  SetFactoryMeasureDefaults();
  RecreateLabelFonts();
  (void)kRatios;
  bench::RunWithRatios(argc, argv);
  return 0;
}
