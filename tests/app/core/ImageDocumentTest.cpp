// The image document without a window: it owns its image and file record, tells the registry's
// view extensions what changed, keeps its undo history in step with an observer and a host, and
// holds the parts later modules attach (made by their service, gone with the document).
#include "app/core/ImageDocument.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/CountRun.h"
#include "app/core/LayerSet.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/ViewExtension.h"
#include "app/core/PackedDib.h"
#include "platform/florix/DibBlock.h"

namespace image_document_test {
namespace {

using core::ImageDocument;
using core::UndoChange;
using core::UndoHistory;

PackedDib* Filled(uint8_t value) {
  PackedDib* d = PackedDib::Create(4, 2, 24);
  std::memset(d->Bits(), value, d->PixelBytes());
  return d;
}
core::UndoImage Copy(uint8_t value) { return core::UndoImage(Filled(value)); }

struct Listener : core::ViewExtension {
  std::vector<uint32_t> heard;
  void DocumentChanged(ImageDocument&, uint32_t what) override { heard.push_back(what); }
};

struct Recorder : core::UndoObserver {
  std::vector<UndoChange> changes;
  int closed = 0;
  void HistoryChanged(const UndoHistory&, const UndoChange& c) override { changes.push_back(c); }
  void HistoryClosed(const UndoHistory&) override { ++closed; }
};

struct Host : core::UndoHost {
  std::vector<int> applied;  // ids of applied steps
  int ApplyStep(const core::UndoStep& s) override {
    applied.push_back(s.id);
    return 1;
  }
  int ShowImage(const PackedDib*, size_t) override { return 1; }
  void OpenCopy(const PackedDib*) override {}
  PackedDib* FetchBaseImage() override { return Filled(1); }
  void RemoveSplit(int) override {}
};

class ImageDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override { registry_.AddViewExtension(listener_); }
  std::vector<uint32_t>& Heard() { return listener_->heard; }

  core::ModuleRegistry registry_;
  std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
};

TEST_F(ImageDocumentTest, OwnsItsImageAndFileRecord) {
  // The sanitizer's leak and double-free checks are the assertions of ownership here.
  auto doc = std::make_unique<ImageDocument>(&registry_);
  PackedDib* first = Filled(1);
  doc->TakeImage(first);
  doc->TakeImage(first);  // the same block stays
  EXPECT_EQ(doc->Image(), first);
  doc->TakeImage(Filled(2));
  EXPECT_EQ(doc->Image()->Bits()[0], 2);
  // A worker replaces the block through the slot; the document frees what it then holds.
  PackedDib** slot = doc->ImageSlot();
  PackedDib* old = *slot;
  *slot = Filled(3);
  PackedDib::Free(old);
  FlorixOptions record{};
  record.measurement = static_cast<uint8_t*>(florix::AllocBlock(16));
  record.measurementSize = 16;
  doc->SetFileOptions(record);
  doc->SetFileOptions(FlorixOptions{});  // the first block is freed
  record.measurement = static_cast<uint8_t*>(florix::AllocBlock(8));
  doc->SetFileOptions(record);
  doc.reset();  // image and block go with the document
}

TEST_F(ImageDocumentTest, ChangesAreToldOnlyWhenSomethingChanged) {
  {
    ImageDocument doc(&registry_);
    doc.SetPath("a.png");
    doc.SetPath("a.png");
    doc.SetCalibration(1000);
    doc.SetCalibration(1000);
    doc.SetGuides({{1, 5, 0}});
    EXPECT_EQ(doc.Guides().size(), 1u);
    EXPECT_TRUE(doc.SetFlags(ImageDocument::kImageModified, true));
    EXPECT_FALSE(doc.SetFlags(ImageDocument::kImageModified, true));
    // Only the document's own bits are kept.
    EXPECT_FALSE(doc.SetFlags(0x1, true));
    EXPECT_EQ(doc.Flags(), uint32_t(ImageDocument::kImageModified));
    EXPECT_EQ(Heard(), (std::vector<uint32_t>{core::kPathChanged, core::kCalibrationChanged, core::kGuidesChanged}));
    Heard().clear();
  }
  EXPECT_EQ(Heard(), std::vector<uint32_t>{core::kDocumentClosing});
  // Without a registry nobody hears, and nothing breaks.
  ImageDocument alone;
  alone.SetPath("b.png");
  EXPECT_EQ(alone.Path(), "b.png");
}

TEST_F(ImageDocumentTest, HistoryTellsItsObserverHowTheListChanged) {
  ImageDocument doc(&registry_);
  UndoHistory& h = doc.History();
  Recorder list;
  Host host;
  // Not open: nothing is recorded.
  EXPECT_FALSE(h.Record("x", nullptr, 0, core::kUndoImageStep, 0));
  ASSERT_TRUE(h.Open("title", &host));
  EXPECT_FALSE(h.Open("again", &host));
  h.SetObserver(&list);
  ASSERT_TRUE(h.Record("open", nullptr, 0, core::kUndoImageStep, 0));
  EXPECT_TRUE(h.NeedsBaseImage());
  EXPECT_TRUE(h.SetBaseImage(Copy(1), 100));
  EXPECT_FALSE(h.NeedsBaseImage());
  for (uint8_t b : {2, 3, 4}) ASSERT_TRUE(h.Record("edit", Copy(b), 100, core::kUndoImageStep, 0));
  EXPECT_EQ(h.current, 3);
  EXPECT_GT(h.steps[3].id, h.steps[2].id);
  // Back two steps, then a new step: the later two go.
  h.current = 1;
  list.changes.clear();
  ASSERT_TRUE(h.Record(QString(100, 'c'), Copy(9), 100, core::kUndoImageStep, 0));
  ASSERT_EQ(list.changes.size(), 1u);
  EXPECT_EQ(list.changes[0].keptSteps, 2);
  EXPECT_TRUE(list.changes[0].added);
  EXPECT_FALSE(list.changes[0].mixChanged);
  EXPECT_EQ(h.steps.size(), 3u);
  EXPECT_EQ(h.steps.back().caption.size(), size_t(core::kUndoCaptionMax));
  // The first segmentation step changes the mix; the run's end drops it and later steps.
  ASSERT_TRUE(h.Record("count", nullptr, 0, core::kUndoSegmentationStart, 77));
  EXPECT_TRUE(list.changes.back().mixChanged);
  EXPECT_EQ(h.steps.back().id, 77);
  ASSERT_TRUE(h.Record("split", nullptr, 0, core::kUndoSplitStep, 78));
  h.DropSegmentationSteps();
  EXPECT_EQ(h.steps.size(), 3u);
  EXPECT_EQ(h.current, 2);
  EXPECT_EQ(list.changes.back().keptSteps, 3);
  EXPECT_TRUE(list.changes.back().mixChanged && list.changes.back().focusCurrent);
  // Dropping the current last step applies the one before it.
  const int before = h.steps[1].id;
  h.DropLast();
  EXPECT_EQ(host.applied, std::vector<int>{before});
  EXPECT_EQ(list.changes.back().keptSteps, 2);
  EXPECT_FALSE(list.changes.back().added);
  // Closing lets the observer go.
  h.Close();
  EXPECT_EQ(list.closed, 1);
  EXPECT_EQ(h.Observer(), nullptr);
  EXPECT_TRUE(h.steps.empty());
  EXPECT_FALSE(h.IsOpen());
}

TEST_F(ImageDocumentTest, HistoryChangesReachTheExtensionsAndTheObserverHearsTheDocumentGo) {
  Recorder list;
  {
    ImageDocument doc(&registry_);
    Host host;
    doc.History().Open("t", &host);
    doc.History().SetObserver(&list);
    doc.History().Record("open", nullptr, 0, core::kUndoImageStep, 0);
    EXPECT_EQ(Heard(), std::vector<uint32_t>{core::kHistoryChanged});
    // The first step's image is asked of the host when it is missing.
    doc.History().FetchBaseImage();
    ASSERT_NE(doc.History().steps[0].image, nullptr);
    EXPECT_EQ(doc.History().steps[0].imageSize, PackedDib::BlockSize(doc.History().steps[0].image.get()));
    doc.History().Close();
  }
  EXPECT_EQ(list.closed, 1);
  // An observer still attached when the document goes hears it.
  Recorder late;
  {
    ImageDocument doc(&registry_);
    doc.History().SetObserver(&late);
  }
  EXPECT_EQ(late.closed, 1);
}

struct CountingLayers : core::LayerSet {
  explicit CountingLayers(int& alive) : alive(alive) { ++alive; }
  ~CountingLayers() override { --alive; }
  int LayerCount() const override { return 3; }
  int& alive;
};

struct LayersModule : core::MeasurementLayers {
  std::unique_ptr<core::LayerSet> CreateLayerSet(ImageDocument& document) override {
    made.push_back(&document);
    return std::make_unique<CountingLayers>(alive);
  }
  std::vector<ImageDocument*> made;
  int alive = 0;
};

struct CountingRun : core::CountRun {
  explicit CountingRun(int& ended) : ended(ended) {}
  ~CountingRun() override { ++ended; }
  void AddSplit(PackedDib*, int, const std::vector<QPoint>&) override {}
  void Line(PackedDib*, QPoint, QPoint) override {}
  bool SelectSplit(PackedDib*, int) override { return false; }
  void RemoveSplit(PackedDib*, int) override {}
  void OutImage(PackedDib*) override {}
  void InImage(PackedDib*) override {}
  void Render(PackedDib*, const core::CountRenderClass&) override {}
  std::vector<core::CountResultRecord> Results() const override { return {}; }
  void Position(int, int, int, int, core::CountPixel&) override {}
  int& ended;
};

TEST_F(ImageDocumentTest, ModulePartsComeFromTheirServiceAndGoWithTheDocument) {
  auto module = std::make_shared<LayersModule>();
  int ended = 0;
  {
    ImageDocument doc(&registry_);
    // Not available: no layer set, and asking again while none is provided makes none.
    EXPECT_EQ(doc.Layers(), nullptr);
    ASSERT_TRUE(registry_.Provide<core::MeasurementLayers>(module));
    core::LayerSet* layers = doc.Layers();
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers->LayerCount(), 3);
    EXPECT_EQ(doc.Layers(), layers);  // made once per document
    EXPECT_EQ(module->made, std::vector<ImageDocument*>{&doc});
    EXPECT_EQ(module->alive, 1);

    doc.SetCount(std::make_unique<CountingRun>(ended));
    ASSERT_NE(doc.Count(), nullptr);
    doc.SetCount(nullptr);  // the run ends
    EXPECT_EQ(ended, 1);
    doc.SetCount(std::make_unique<CountingRun>(ended));
  }
  EXPECT_EQ(module->alive, 0);
  EXPECT_EQ(ended, 2);
  registry_.Withdraw<core::MeasurementLayers>();
  ImageDocument later(&registry_);
  EXPECT_EQ(later.Layers(), nullptr);
}

}  // namespace
}  // namespace image_document_test
