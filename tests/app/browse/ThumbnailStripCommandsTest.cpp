// The thumbnail strip's commands over its selection from the running program, with the modules
// they call (multi-image library, compare, composite, reports, database) standing in as fakes.
#include "tests/app/MainWindowFixture.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <filesystem>

#include "app/browse/ThumbnailStrip.h"
#include "app/core/CaptureSizes.h"
#include "app/core/ColourComposites.h"
#include "app/core/CompareWindow.h"
#include "app/core/Dpi.h"
#include "app/core/ImageDatabase.h"
#include "app/core/ImageDocument.h"
#include "app/core/MultiImageWindows.h"
#include "app/core/ReportGenerator.h"
#include "app/core/UserDataPath.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/MainFrame.h"
#include "app/view/FileCommands.h"
#include "app/widgets/FileManagerLauncher.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/ScopedService.h"
#include "tests/app/view/FakeLayerSet.h"

namespace {

PackedDib* StripCmdImage(int w, int h, unsigned bits, uint8_t fill = 0x50) {
  PackedDib* d = PackedDib::Create(w, h, bits);
  if (d) std::memset(d->Bits(), fill, d->PixelBytes());
  return d;
}

// The multi-image library: records what each operation was given.
struct StripFakeMultiImage : core::MultiImageWindows {
  bool Offers(Operation) const override { return true; }
  void RunEdf(const std::vector<core::MultiImageInput>& images, bool, double calibration) override {
    edfPaths.clear();
    for (const auto& i : images) edfPaths << i.path;
    edfCalibration = calibration;
  }
  bool StitchWizard(const std::vector<core::MultiImageInput>& images, core::StitchChoice& choice) override {
    stitchPaths.clear();
    for (size_t i = 0; i < images.size(); ++i) {
      stitchPaths << images[i].path;
      choice.chosen.push_back(int(i));
    }
    return false;  // the stitching itself runs in the file task tests
  }
  PackedDib* Hdr(const std::vector<PackedDib*>& images) override {
    hdrCount = int(images.size());
    hdrFills.clear();
    for (const PackedDib* i : images) hdrFills.push_back(i->Bits()[0]);
    return PackedDib::Copy(images.front());
  }
  QStringList edfPaths, stitchPaths;
  std::vector<int> hdrFills;  // first byte of each image, in the order given
  double edfCalibration = -1;
  int hdrCount = 0;
};

struct StripFakeCompare : core::CompareWindow {
  void Open(const std::vector<core::ImageDocument*>& images) override { opened.push_back(images.size()); }
  bool ShowsLiveSource() override { return live; }
  std::vector<size_t> opened;
  bool live = false;
};

struct StripFakeComposites : core::ColourComposites {
  bool LoadStillComposite(const std::vector<core::CompositeImageEntry>& images) override {
    for (const auto& e : images) paths << (e.image ? e.path : QString("<end>"));
    return true;
  }
  QStringList paths;
};

struct StripFakeReports : core::ReportGenerator {
  void Generate(std::vector<PackedDib*>& images, std::vector<core::MeasurementRecord>& records,
                const QString& templateName) override {
    ++runs;
    widths.clear();
    for (PackedDib* i : images) widths.push_back(i->biWidth);
    recordCount = int(records.size());
    name = templateName;
  }
  int runs = 0, recordCount = 0;
  std::vector<int> widths;
  QString name;
};

struct StripFakeDatabase : core::ImageDatabase {
  bool Connected() override { return true; }
  bool InsertImages(std::vector<core::DbBlob>& blobs) override {
    ++calls;
    stored = int(blobs.size());
    for (size_t i = 0; i < blobs.size(); ++i) blobs[i].identifier = QString("ID%1").arg(i);
    return true;
  }
  bool UpdateImage(const core::DbBlob&) override { return false; }
  void AutoConnect() override {}
  int calls = 0, stored = 0;
};

// A desktop where no file manager answers: every call and the folder's URL handler fail.
struct StripSilentLauncher : FileManagerLauncher {
  bool Call(const QString& method, const QStringList&) override {
    methods << method;
    return false;
  }
  bool OpenUrl(const QString& url) override {
    methods << "open " + url;
    return false;
  }
  QStringList methods;
};

class StripCommandsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    SetScreenDpi(96);
    MainWindowTest::SetUp();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    SetScreenDpi(0);
  }
  CScopeView* Still(PackedDib* image, const QString& path, double calibration = 0) {
    CScopeView* v = ImageWindow(image);
    if (!v) return nullptr;
    v->Document().SetPath(path);
    if (calibration > 0) v->SetCalibration(calibration);
    v->SetModified(false);
    return v;
  }
  CThumbnailView* OpenStrip() {
    Command(cmd::kThumbnail);
    PumpEvents();
    return TheThumbnailView();
  }
  void SelectInOrder(CThumbnailView* s, std::initializer_list<int> order) {
    Command(cmd::kDeselectAll);
    for (int i : order) {
      QTest::mouseClick(s->viewport(), Qt::LeftButton, Qt::ControlModifier, s->CellRect(i).center() - s->ScrollOffset());
      PumpEvents();
    }
  }
};

TEST_F(StripCommandsTest, MultiImageCommandsTakeTheMatchingStills) {
  StripFakeMultiImage library;
  ScopedService<core::MultiImageWindows> scope(library);
  Still(StripCmdImage(40, 30, 8), "/i/grey.png", 5.0);
  Still(StripCmdImage(40, 30, 24), "/i/a.png", 1.0);
  Still(StripCmdImage(40, 30, 24), "/i/b.png", 2.0);
  Still(StripCmdImage(50, 30, 24), "/i/wide.png", 9.0);
  Still(StripCmdImage(40, 30, 24), "/i/c.png", 3.0);
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  ASSERT_EQ(strip->Entries().size(), 5u);

  // No selection: every still. Stitching and focus stacking take 24-bit images only, focus
  // stacking and HDR only those of the first one's size; HDR takes the first one's bit count.
  Command(cmd::kStitch);
  EXPECT_EQ(library.stitchPaths, (QStringList{"/i/a.png", "/i/b.png", "/i/wide.png", "/i/c.png"}));
  Command(cmd::kEdf);
  EXPECT_EQ(library.edfPaths, (QStringList{"/i/a.png", "/i/b.png", "/i/c.png"}));
  EXPECT_EQ(library.edfCalibration, 0) << "the calibrations differ";

  // With a selection only the selected: HDR opens its result with the last one's calibration.
  SelectInOrder(strip, {4, 1, 2});
  Command(cmd::kHdr);
  EXPECT_EQ(library.hdrCount, 3);
  CScopeFrame* result = ActiveScopeFrame();
  ASSERT_TRUE(result && result->View());
  EXPECT_DOUBLE_EQ(result->View()->Calibration(), 3.0);
  EXPECT_TRUE(script_.shown.empty());

  // One eligible image is not enough.
  Command(cmd::kThumbnail);
  SelectInOrder(strip, {0, 3});
  EXPECT_FALSE(State(cmd::kStitch).enabled);
  EXPECT_FALSE(State(cmd::kEdf).enabled);
  EXPECT_FALSE(State(cmd::kHdr).enabled) << "an 8-bit and a 24-bit image";
}

TEST_F(StripCommandsTest, CompareCompositeAndReportsFollowTheSelection) {
  StripFakeCompare compare;
  StripFakeComposites composites;
  StripFakeReports reports;
  ScopedService<core::CompareWindow> s1(compare);
  ScopedService<core::ColourComposites> s2(composites);
  ScopedService<core::ReportGenerator> s3(reports);
  Still(StripCmdImage(40, 30, 24), "/i/A.png");
  Still(StripCmdImage(41, 30, 24), "/i/B.png");
  Still(StripCmdImage(40, 30, 24), "/i/C.png");
  Still(StripCmdImage(40, 30, 24), "/i/D.png");
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);

  const struct {
    std::initializer_list<int> selection;
    bool enabled;
  } compareCases[] = {{{0, 2}, true}, {{0, 2, 3}, false}, {{0, 1}, false}, {{0}, false}};
  for (const auto& c : compareCases) {
    SelectInOrder(strip, c.selection);
    EXPECT_EQ(State(cmd::kCompare).enabled, c.enabled) << c.selection.size();
  }
  SelectInOrder(strip, {0, 2});
  Command(cmd::kCompare);
  EXPECT_EQ(compare.opened, (std::vector<size_t>{2}));

  // The composite's channels in selection order, leaving out another size.
  SelectInOrder(strip, {2, 0, 1, 3});
  Command(cmd::kColorComposite);
  EXPECT_EQ(composites.paths, (QStringList{"/i/C.png", "/i/A.png", "/i/D.png", "<end>"}));

  // Reports list the images by selection order; a template past the list makes nothing.
  SelectInOrder(strip, {1, 0});
  Command(cmd::kCurrentReport);
  EXPECT_EQ(reports.widths, (std::vector<int>{41, 40}));
  EXPECT_EQ(reports.recordCount, 2);
  Command(cmd::kReportTemplateFirst + 20);
  EXPECT_EQ(reports.runs, 1);
}

// The strip's reports ask the export options once, for the first selected image's height, when
// an image has measurements; the answer burns every picture, Cancel makes no report, and with
// the dialog switched off each picture takes the stored size for its own height.
TEST_F(StripCommandsTest, ReportsAskTheExportOptionsOnceForAllImages) {
  StripFakeReports reports;
  ScopedService<core::ReportGenerator> scope(reports);
  FakeLayerSet layers;
  layers.objects = 1;
  layers.Install();
  Still(StripCmdImage(40, 512, 24), "/i/A.png");
  Still(StripCmdImage(40, 1024, 24), "/i/B.png");
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  SelectInOrder(strip, {1, 0});
  Command(cmd::kCurrentReport);
  EXPECT_EQ(layers.dialogs, 1);
  EXPECT_EQ(reports.runs, 1);
  ASSERT_EQ(layers.drawn.size(), 2u);
  for (const core::ExportOptions& o : layers.drawn) EXPECT_EQ(o.labelSize, 16 + 1);  // changed in the dialog

  layers.dialogAnswer = false;
  Command(cmd::kCurrentReport);
  EXPECT_EQ(layers.dialogs, 2);
  EXPECT_EQ(reports.runs, 1);

  profile_->WriteInt("ExportOptions", "ShowDlg", 0);
  layers.drawn.clear();
  Command(cmd::kCurrentReport);
  EXPECT_EQ(layers.dialogs, 2);
  EXPECT_EQ(reports.runs, 2);
  ASSERT_EQ(layers.drawn.size(), 2u);
  EXPECT_EQ(layers.drawn[0].labelSize, 16);
  EXPECT_EQ(layers.drawn[1].labelSize, 8);
  CloseAllFrames(frame_.get());
  PumpEvents();
}

TEST_F(StripCommandsTest, InsertIntoDatabaseStoresAllOrNothing) {
  StripFakeDatabase database;
  ScopedService<core::ImageDatabase> scope(database);
  QTemporaryDir temp;
  SetTempFolder(temp.path());
  CScopeView* a = Still(StripCmdImage(40, 30, 24), "");
  CScopeView* b = Still(StripCmdImage(40, 30, 24), "");
  CScopeFrame* live = CreateChildFrame(kLive);
  ASSERT_TRUE(live);
  SetActiveCaptureFrame(live);
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  ASSERT_EQ(strip->Entries().size(), 3u);
  EXPECT_EQ(strip->Entries()[0]->view.data(), live->View()) << "the live view comes first";

  SelectInOrder(strip, {0, 1});
  EXPECT_TRUE(State(cmd::kInsertIntoDatabase).enabled);
  Command(cmd::kInsertIntoDatabase);
  EXPECT_EQ(database.calls, 0) << "a live view's image cannot be stored";

  SelectInOrder(strip, {1, 2});
  Command(cmd::kInsertIntoDatabase);
  EXPECT_EQ(database.calls, 1);
  EXPECT_EQ(database.stored, 2);
  EXPECT_EQ(a->DatabaseId(), "ID0");
  EXPECT_EQ(b->DatabaseId(), "ID1");
  SetActiveCaptureFrame(nullptr);
  SetTempFolder(QString());
}

TEST_F(StripCommandsTest, DeleteClosesWithoutTheSaveQuestionAndCloseAsksIt) {
  CScopeView* a = Still(StripCmdImage(40, 30, 24), "/i/a.png");
  CScopeView* b = Still(StripCmdImage(40, 30, 24), "/i/b.png");
  a->SetModified(true);
  b->SetModified(true);
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  SelectInOrder(strip, {0});
  script_.answers = {ui::IDYES};
  Command(cmd::kEditDelete);
  PumpEvents();
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_deleteitem"));
  ASSERT_EQ(strip->Entries().size(), 1u);

  SelectInOrder(strip, {0});
  script_.answers = {ui::IDCANCEL};
  Command(31512);
  PumpEvents();
  EXPECT_EQ(script_.shown.size(), 2u) << "the normal close asks about the unsaved image";
  EXPECT_EQ(strip->Entries().size(), 1u) << "cancelled";
  b->SetModified(false);
}

TEST_F(StripCommandsTest, ASecondLiveSourceIsRefusedWhileTheCompareWindowShowsOne) {
  StripFakeCompare compare;
  ScopedService<core::CompareWindow> scope(compare);
  // The live image has the still's size, so only the live rule can refuse the pair.
  UpdatePreviewSizes(40, 30, 0, 0);
  ASSERT_EQ(GetLiveImageWidth(), 40);
  Still(StripCmdImage(40, 30, 24), "/i/a.png");
  CScopeFrame* live = CreateChildFrame(kLive);
  ASSERT_TRUE(live);
  SetActiveCaptureFrame(live);
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  ASSERT_EQ(strip->Entries().size(), 2u);
  ASSERT_EQ(strip->Entries()[0]->view.data(), live->View());

  SelectInOrder(strip, {0, 1});
  EXPECT_TRUE(State(cmd::kCompare).enabled) << "no compare window shows the live image yet";
  compare.live = true;
  EXPECT_FALSE(State(cmd::kCompare).enabled);
  Command(cmd::kCompare);
  EXPECT_TRUE(compare.opened.empty());
  compare.live = false;
  Command(cmd::kCompare);
  EXPECT_EQ(compare.opened, (std::vector<size_t>{2}));
  SetActiveCaptureFrame(nullptr);
  ResetCaptureSizes();
}

TEST_F(StripCommandsTest, FilePropertiesAndContainingFolderSayNotAvailableWithoutAFileManager) {
  StripSilentLauncher launcher;
  SetFileManagerLauncher(&launcher);
  QTemporaryDir temp;
  const QString path = temp.filePath("shown.bmp");
  CScopeView* v = Still(StripCmdImage(40, 30, 24), path);
  ASSERT_TRUE(v);
  v->Document().SetHasFile(true);
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  SelectInOrder(strip, {0});
  const struct {
    uint32_t id;
    const char* key;
  } cases[] = {{cmd::kFileProperties, "ids_browsenoprops"}, {cmd::kOpenContainingFolder, "ids_stripnofolder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    script_.shown.clear();
    launcher.methods.clear();
    ASSERT_TRUE(State(c.id).enabled);
    Command(c.id);
    PumpEvents();
    EXPECT_FALSE(launcher.methods.isEmpty()) << "the file manager was asked first";
    ASSERT_EQ(script_.shown.size(), 1u);
    EXPECT_EQ(script_.shown[0].text, LoText(c.key));
    EXPECT_EQ(strip->Entries().size(), 1u) << "the image stays open";
  }
  SetFileManagerLauncher(nullptr);
}

// Stitching, HDR and focus stacking take every still when nothing is selected and only the
// selected stills otherwise, in list order; never the live view.
TEST_F(StripCommandsTest, MultiImageCommandsTakeTheSelectionOrEveryStill) {
  StripFakeMultiImage library;
  ScopedService<core::MultiImageWindows> scope(library);
  for (int i = 0; i < 4; ++i) Still(StripCmdImage(40, 30, 24, uint8_t(0x10 * (i + 1))), QString("/i/%1.png").arg(i));
  CScopeFrame* live = CreateChildFrame(kLive);
  ASSERT_TRUE(live);
  SetActiveCaptureFrame(live);
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  ASSERT_EQ(strip->Entries().size(), 5u);
  ASSERT_EQ(strip->Entries()[0]->view.data(), live->View());
  const struct {
    std::initializer_list<int> selection;  // strip entries; 0 is the live view
    QStringList paths;
    std::vector<int> fills;
  } cases[] = {
      {{}, {"/i/0.png", "/i/1.png", "/i/2.png", "/i/3.png"}, {0x10, 0x20, 0x30, 0x40}},
      {{4, 0, 2}, {"/i/1.png", "/i/3.png"}, {0x20, 0x40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection.size());
    SelectInOrder(strip, c.selection);
    Command(cmd::kStitch);
    EXPECT_EQ(library.stitchPaths, c.paths);
    Command(cmd::kEdf);
    EXPECT_EQ(library.edfPaths, c.paths);
    Command(cmd::kHdr);
    EXPECT_EQ(library.hdrFills, c.fills);
    Command(cmd::kThumbnail);  // from the HDR result back to the strip
  }
  SetActiveCaptureFrame(nullptr);
}

// HDR takes the bit count and the size of the first image it accepts: later images of another
// depth or size are left out, and with fewer than two it is disabled.
TEST_F(StripCommandsTest, HdrKeepsTheFirstAcceptedImagesDepthAndSize) {
  StripFakeMultiImage library;
  ScopedService<core::MultiImageWindows> scope(library);
  struct Image {
    int width;
    unsigned bits;
  };
  const struct {
    std::vector<Image> images;
    std::vector<int> taken;  // indices into images
  } cases[] = {
      {{{40, 8}, {40, 24}, {40, 8}, {40, 24}}, {0, 2}},   // a grey one first: the grey ones
      {{{40, 24}, {40, 8}, {50, 24}, {40, 24}}, {0, 3}},  // another depth and another size left out
      {{{50, 24}, {40, 24}, {40, 8}}, {}},                // one of the first's depth and size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.images.size());
    for (size_t i = 0; i < c.images.size(); ++i)
      Still(StripCmdImage(c.images[i].width, 30, c.images[i].bits, uint8_t(0x10 * (i + 1))), QString("/i/%1.png").arg(i));
    CThumbnailView* strip = OpenStrip();
    ASSERT_TRUE(strip);
    library.hdrFills.clear();
    EXPECT_EQ(State(cmd::kHdr).enabled, !c.taken.empty());
    Command(cmd::kHdr);
    std::vector<int> fills;
    for (int i : c.taken) fills.push_back(0x10 * (i + 1));
    EXPECT_EQ(library.hdrFills, fills);
    CloseAllFrames(frame_.get());
    PumpEvents();
  }
}

// Compare takes two or four selected images of one size: four open one window, four with one of
// another size none.
TEST_F(StripCommandsTest, CompareOpensFourImagesOfOneSize) {
  StripFakeCompare compare;
  ScopedService<core::CompareWindow> scope(compare);
  for (int i = 0; i < 4; ++i) Still(StripCmdImage(40, 30, 24), QString("/i/%1.png").arg(i));
  Still(StripCmdImage(40, 31, 24), "/i/tall.png");
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  const struct {
    std::initializer_list<int> selection;
    bool enabled;
  } cases[] = {{{3, 0, 2, 1}, true}, {{0, 1, 2, 4}, false}, {{0, 1, 2, 3, 4}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection.size());
    SelectInOrder(strip, c.selection);
    EXPECT_EQ(State(cmd::kCompare).enabled, c.enabled);
    const size_t before = compare.opened.size();
    Command(cmd::kCompare);
    ASSERT_EQ(compare.opened.size(), before + (c.enabled ? 1 : 0));
    if (c.enabled) {
      EXPECT_EQ(compare.opened.back(), 4u);
    }
  }
}

// Report n runs with the n-th template of the report folder (the .docx files, then the .xlsx
// ones) while n is below their count; at the count it does nothing.
TEST_F(StripCommandsTest, ReportNRunsOnlyBelowTheTemplateCount) {
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  struct DataHomeReset {
    ~DataHomeReset() { qunsetenv("XDG_DATA_HOME"); }
  } reset;
  std::filesystem::path folder;
  ASSERT_TRUE(GetUserDataPath(folder, nullptr));
  for (const char* name : {"b.xlsx", "a.docx"}) {
    QFile file(QDir(QString::fromStdString(folder.string())).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  StripFakeReports reports;
  ScopedService<core::ReportGenerator> scope(reports);
  Still(StripCmdImage(40, 30, 24), "/i/A.png");
  CThumbnailView* strip = OpenStrip();
  ASSERT_TRUE(strip);
  SelectInOrder(strip, {0});
  const struct {
    uint32_t n;
    const char* name;  // null: no report
  } cases[] = {{0, "a.docx"}, {1, "b.xlsx"}, {2, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const int runs = reports.runs;
    Command(cmd::kReportTemplateFirst + c.n);
    EXPECT_EQ(reports.runs, runs + (c.name ? 1 : 0));
    if (c.name) {
      EXPECT_EQ(reports.name, c.name);
    }
  }
}

}  // namespace
