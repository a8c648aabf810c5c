// The folder browser's stitch and HDR of files from the running program's menus: real files in a
// folder, the library's stitching and HDR standing in as fakes (an identity, a known failure, a
// slow one that watches the cancel flag), the progress dialog and the results through the main
// window's messages.
#include "tests/app/MainWindowFixture.h"

#include <QMdiArea>
#include <QComboBox>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QRadioButton>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/browse/BrowseModule.h"
#include "app/browse/BrowseView.h"
#include "app/browse/FileTasks.h"
#include "app/core/MultiImageWindows.h"
#include "app/frame/FoldersPane.h"
#include "app/frame/MainFrame.h"
#include "app/frame/StatusBar.h"
#include "app/multi/EdfWizard.h"
#include "app/multi/edf/EdfEngine.h"
#include "app/shell/ImageFiles.h"
#include "app/shell/ProgressDialogs.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/ScopedService.h"
#include "tests/app/view/DibHelpers.h"
#include "tests/app/browse/BrowseFixture.h"
#include "tests/app/edf/StackGen.h"

namespace {

// The library: stitching answers an image as wide as its inputs together (none for a known
// failure, or after the cancel flag for the slow one); HDR answers a copy of the first input.
struct FileTaskLibrary : core::MultiImageWindows {
  enum Mode { kIdentity, kFailure, kSlow };
  bool Offers(Operation) const override { return true; }
  bool StitchWizard(const std::vector<core::MultiImageInput>& images, core::StitchChoice& choice) override {
    offeredImages = int(images.size());
    for (int i = 0; i < 10; ++i) choice.options[i] = i + 1;
    return true;
  }
  PackedDib* Stitch(const core::StitchChoice& choice, const std::vector<PackedDib*>& images,
                    core::JobProgress& progress) override {
    widths.clear();
    for (PackedDib* i : images) widths.push_back(i->biWidth);
    options.assign(std::begin(choice.options), std::end(choice.options));
    if (mode == kSlow) {
      stitching.store(true);
      int p = 0;
      while (progress.Report(p++ % 100)) std::this_thread::yield();
      return nullptr;
    }
    if (mode == kFailure || !progress.Report(50)) return nullptr;
    int w = 0;
    for (PackedDib* i : images) w += i->biWidth;
    return PackedDib::Create(w, images.front()->biHeight, 24);
  }
  PackedDib* Hdr(const std::vector<PackedDib*>& images) override {
    ++hdrCalls;
    return PackedDib::Copy(images.front());
  }
  Mode mode = kIdentity;
  int offeredImages = -1, hdrCalls = 0;
  std::vector<int> widths, options;
  std::atomic<bool> stitching{false};
};

// The main window with the folder browser over a temporary folder of real files.
class BrowseTaskWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    browse::BrowseModule::ResetForTests();
    BuildFileFormatTable(nullptr, false);
    browse::BrowseSettings s;
    s.cacheRoot = browsetest::Q(cache_.path) + "/";
    ASSERT_TRUE(browse::BrowseModule::Instance().Init(s));
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    browse::BrowseModule::ResetForTests();
  }
  // The browser over the folder, its thumbnails made.
  CBrowseView* OpenBrowser() {
    if (!TheFoldersPane()) InstallFoldersPane(frame_.get());
    EXPECT_TRUE(TheFoldersPane() && TheFoldersPane()->SelectPath(browsetest::Q(dir_.path)));
    Command(cmd::kBrowse);
    CBrowseView* view = TheBrowseView();
    EXPECT_TRUE(browsetest::WaitUntil([] { return browse::BrowseModule::Instance().thumbsDone.load() == 1; }));
    PumpEvents();
    return view;
  }
  void Select(CBrowseView* view, std::initializer_list<int> items) {
    view->RunCommand(CBrowseView::kSelectNone);
    auto& list = browse::BrowseModule::Instance().Items();
    for (int i : items) {
      QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, list[size_t(i)]->largeCell.center() - view->ScrollOffset());
      PumpEvents();
    }
  }
  int ImageWindowCount() const {
    int n = 0;
    for (QMdiSubWindow* s : frame_->MdiArea()->subWindowList()) n += FrameOf(s) != nullptr;
    return n;
  }
  testutil::TempDir dir_{"filetasks"}, cache_{"filetaskcache"};
};

// ... with the library's stitching and HDR standing in as fakes.
class BrowseFileTasksTest : public BrowseTaskWindowTest {
 protected:
  FileTaskLibrary library_;
  ScopedService<core::MultiImageWindows> scope_{library_};
};

TEST_F(BrowseFileTasksTest, StitchFromTheMenuTakesTheSelectedFilesOrAllAndOpensTheResult) {
  const int widths[] = {30, 40, 50, 60};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(browsetest::WriteImage(dir_.path / ("f" + std::to_string(i) + ".png"), widths[i], 20));
  CBrowseView* view = OpenBrowser();
  ASSERT_TRUE(view);
  ASSERT_EQ(browse::BrowseModule::Instance().Items().size(), 4u);

  const struct {
    std::initializer_list<int> selection;
    std::vector<int> stitched;
  } cases[] = {{{1, 3}, {40, 60}}, {{}, {30, 40, 50, 60}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stitched.size());
    Select(view, c.selection);
    ActivateBrowseFrame();
    ASSERT_TRUE(State(cmd::kStitch).enabled);
    const int before = ImageWindowCount();
    Command(cmd::kStitch);
    ASSERT_TRUE(browsetest::WaitUntil([&] { return ImageWindowCount() == before + 1; }, 20000));
    EXPECT_EQ(library_.offeredImages, 0) << "the wizard for files lists no open images";
    EXPECT_EQ(library_.widths, c.stitched);
    EXPECT_EQ(library_.options, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    int total = 0;
    for (int w : c.stitched) total += w;
    ASSERT_TRUE(ActiveScopeFrame() && ActiveScopeFrame()->View()->Image());
    EXPECT_EQ(ActiveScopeFrame()->View()->Image()->biWidth, total);
    // The result window comes with the image window's menus and status panes.
    PumpEvents();
    bool processMenu = false;
    for (QAction* a : g_mainFrame->menuBar()->actions()) processMenu |= a->text() == LoText("idm_process");
    EXPECT_TRUE(processMenu) << "the image menus";
    EXPECT_EQ(g_mainFrame->StatusBarEx()->PaneIds(), (std::vector<uint32_t>{149, 154, 283, 152, 156, 31259, 158}));
  }
  EXPECT_TRUE(script_.shown.empty());

  // A failed stitch says so and opens nothing.
  library_.mode = FileTaskLibrary::kFailure;
  ActivateBrowseFrame();
  const int before = ImageWindowCount();
  Command(cmd::kStitch);
  ASSERT_TRUE(browsetest::WaitUntil([&] { return !script_.shown.empty(); }, 20000));
  EXPECT_EQ(script_.shown[0].text, LoText("ids_stitchfail"));
  EXPECT_EQ(ImageWindowCount(), before);
}

TEST_F(BrowseFileTasksTest, EnableRulesFollowTheSelection) {
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "a.png", 20, 20));
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "b.png", 20, 20));
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "c.png", 20, 20, 8));
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "d.png", 20, 20));
  CBrowseView* view = OpenBrowser();
  ASSERT_TRUE(view);
  const struct {
    std::initializer_list<int> selection;
    bool stitchHdr, edf;
  } cases[] = {
      {{0}, false, false},         // one selected: off although the folder holds more
      {{0, 1}, true, true},        // two 24-bit files
      {{0, 1, 2}, true, false},    // an 8-bit file among them
      {{}, true, false},           // all files, one of them 8-bit
  };
  for (const auto& c : cases) {
    Select(view, c.selection);
    ActivateBrowseFrame();
    SCOPED_TRACE(c.selection.size());
    EXPECT_EQ(State(cmd::kStitch).enabled, c.stitchHdr);
    EXPECT_EQ(State(cmd::kHdr).enabled, c.stitchHdr);
    EXPECT_EQ(State(cmd::kEdf).enabled, c.edf);
  }
}

TEST_F(BrowseFileTasksTest, HdrStopsAtAFileOfAnotherSizeOrOneThatCannotBeRead) {
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "h1.png", 30, 20));
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "h2.png", 31, 20));
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "h3.png", 30, 20));
  CBrowseView* view = OpenBrowser();
  ASSERT_TRUE(view);
  const auto size2 = std::filesystem::file_size(dir_.path / "h2.png");
  ActivateBrowseFrame();
  const int before = ImageWindowCount();
  Command(cmd::kHdr);
  ASSERT_TRUE(browsetest::WaitUntil([&] { return !script_.shown.empty(); }, 20000));
  EXPECT_TRUE(script_.shown[0].text.startsWith(LoText("ids_imagesizemismatch")));
  EXPECT_TRUE(script_.shown[0].text.contains("h2.png")) << script_.shown[0].text.toStdString();
  EXPECT_EQ(library_.hdrCalls, 0);
  EXPECT_EQ(ImageWindowCount(), before);

  // The second file cut short: its name is shown, nothing opens, the file stays as it was.
  std::filesystem::resize_file(dir_.path / "h2.png", 40);
  script_.shown.clear();
  HdrFiles(*Env().app, {browsetest::Q(dir_.path / "h1.png"), browsetest::Q(dir_.path / "h2.png"), browsetest::Q(dir_.path / "h3.png")});
  ASSERT_TRUE(browsetest::WaitUntil([&] { return !script_.shown.empty(); }, 20000));
  EXPECT_TRUE(script_.shown[0].text.startsWith(LoText("ids_erropenfile")));
  EXPECT_TRUE(script_.shown[0].text.contains("h2.png"));
  EXPECT_EQ(std::filesystem::file_size(dir_.path / "h2.png"), 40u);
  EXPECT_EQ(ImageWindowCount(), before);
  (void)size2;

  // Files of one size merge.
  script_.shown.clear();
  HdrFiles(*Env().app, {browsetest::Q(dir_.path / "h1.png"), browsetest::Q(dir_.path / "h3.png")});
  ASSERT_TRUE(browsetest::WaitUntil([&] { return ImageWindowCount() == before + 1; }, 20000));
  EXPECT_EQ(library_.hdrCalls, 1);
  EXPECT_TRUE(script_.shown.empty());
}

TEST_F(BrowseFileTasksTest, CancellingASlowStitchShowsNothing) {
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "s1.png", 30, 20));
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "s2.png", 30, 20));
  library_.mode = FileTaskLibrary::kSlow;
  const int before = ImageWindowCount();
  OnModal([this](QDialog* d) {
    auto* progress = dynamic_cast<CProgressDlg*>(d);
    ASSERT_TRUE(progress);
    ASSERT_TRUE(browsetest::WaitUntil([this] { return library_.stitching.load(); }, 20000));
    progress->OnCancel();
  });
  StitchFiles(*Env().app, {browsetest::Q(dir_.path / "s1.png"), browsetest::Q(dir_.path / "s2.png")});
  // The result message comes after the dialog closed; it says nothing of a cancelled task.
  PumpEvents();
  PumpEvents();
  EXPECT_TRUE(script_.shown.empty()) << script_.shown[0].text.toStdString();
  EXPECT_EQ(ImageWindowCount(), before);
}

// A file that cannot be used between two good ones: the task names it and opens nothing, except
// that stitching leaves out an image of another depth and goes on with the rest; the file is
// left as it was.
// A damaged file opened from the browser says so and leaves the browser the current window, not
// the image window opened before it.
TEST_F(BrowseFileTasksTest, ADamagedFileOpenedFromTheBrowserLeavesTheBrowserCurrent) {
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "a.png", 30, 20));
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "cut.png", 30, 20));
  std::filesystem::resize_file(dir_.path / "cut.png", 60);
  ASSERT_TRUE(ImageWindow(Image(20, 10, 24)));
  ASSERT_TRUE(ImageWindow(Image(10, 20, 24)));
  CBrowseView* view = OpenBrowser();
  ASSERT_TRUE(view);
  const auto& items = browse::BrowseModule::Instance().Items();
  int cut = -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]->Source().endsWith("cut.png")) cut = int(i);
  ASSERT_GE(cut, 0);
  Select(view, {cut});
  const int windows = ImageWindowCount();
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, items[size_t(cut)]->largeCell.center() - view->ScrollOffset());
  ASSERT_TRUE(browsetest::WaitUntil([&] { return !script_.shown.empty(); }, 20000));
  PumpEvents();
  EXPECT_EQ(ImageWindowCount(), windows);
  QMdiSubWindow* current = frame_->MdiArea()->currentSubWindow();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->widget(), TheBrowseFrame());
  EXPECT_EQ(g_mainFrame->StatusBarEx()->PaneIds(), (std::vector<uint32_t>{141, 144, 142}));
}

TEST_F(BrowseFileTasksTest, ABadFileIsNamedAndNothingOpens) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "g1.png", 30, 20));
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "g2.png", 30, 20));
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "grey.png", 30, 20, 8));
  ASSERT_TRUE(browsetest::WriteImage(dir_.path / "cut.png", 30, 20));
  fs::resize_file(dir_.path / "cut.png", 60);
  fs::create_directory(dir_.path / "folder.png");  // cannot be read, also by root
  const auto bytesOf = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const struct {
    const char* bad;
    bool hdr;
    const char* key;  // null: the task goes on without the file
  } cases[] = {
      {"gone.png", false, "ids_erropenfile"},   {"gone.png", true, "ids_erropenfile"},
      {"cut.png", false, "ids_erropenfile"},    {"cut.png", true, "ids_erropenfile"},
      {"folder.png", false, "ids_erropenfile"}, {"folder.png", true, "ids_erropenfile"},
      {"grey.png", true, "ids_hdrfail"},        {"grey.png", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bad << (c.hdr ? " hdr" : " stitch"));
    const fs::path bad = dir_.path / c.bad;
    const bool file = fs::is_regular_file(bad);
    const std::string before = file ? bytesOf(bad) : std::string();
    script_.shown.clear();
    library_.widths.clear();
    const int hdrCalls = library_.hdrCalls, windows = ImageWindowCount();
    const QStringList files{browsetest::Q(dir_.path / "g1.png"), browsetest::Q(bad), browsetest::Q(dir_.path / "g2.png")};
    c.hdr ? HdrFiles(*Env().app, files) : StitchFiles(*Env().app, files);
    if (c.key) {
      ASSERT_TRUE(browsetest::WaitUntil([&] { return !script_.shown.empty(); }, 20000));
      const QString text = script_.shown[0].text;
      EXPECT_TRUE(text.startsWith(LoText(c.key)) && text.contains(c.bad)) << text.toStdString();
      EXPECT_TRUE(library_.widths.empty()) << "no stitching ran";
      EXPECT_EQ(library_.hdrCalls, hdrCalls);
      PumpEvents();
      EXPECT_EQ(ImageWindowCount(), windows);
    } else {
      ASSERT_TRUE(browsetest::WaitUntil([&] { return ImageWindowCount() == windows + 1; }, 20000));
      EXPECT_EQ(library_.widths, (std::vector<int>{30, 30}));
      EXPECT_TRUE(script_.shown.empty());
    }
    EXPECT_EQ(script_.shown.size(), c.key ? 1u : 0u);
    EXPECT_EQ(fs::is_regular_file(bad), file);
    if (file) {
      EXPECT_TRUE(bytesOf(bad) == before) << "the file is left as it was";
    }
  }
}

// Focus stacking of the browser's files with the program's own focus-stacking module: the options
// wizard for files, the run dialog's files job and the result through the main window.
class BrowseEdfTest : public BrowseTaskWindowTest {
 protected:
  // A focus series of five files, each sharp in another band.
  void WriteSeries(int w, int h) {
    const auto stack = edftest::FocusStack(edftest::SharpTexture(w, h, 23), 5, 5);
    for (size_t i = 0; i < stack.size(); ++i) {
      PackedDib* d = PackedDib::Create(w, h, 24);
      ASSERT_TRUE(d);
      std::memcpy(d->Bits(), stack[i].bytes.data(), stack[i].bytes.size());
      ASSERT_TRUE(browsetest::SaveDib(dir_.path / ("z" + std::to_string(i) + ".bmp"), d));
    }
  }
  std::u16string File(int i) const { return (dir_.path / ("z" + std::to_string(i) + ".bmp")).u16string(); }
  // Finishes the wizard on the method: 0 with no alignment, or 2 (the fast method).
  void FinishWizardWith(int method) {
    OnModal([this, method](QDialog* d) {
      auto* sheet = dynamic_cast<CEdfPropertySheet*>(d);
      ASSERT_TRUE(sheet) << "the options wizard comes first";
      wizardVariant_ = sheet->variant;
      sheet->findChild<QComboBox*>("1143")->setCurrentIndex(method);
      if (method == 0) {
        sheet->next(), sheet->next();
        sheet->currentPage()->findChild<QRadioButton*>("1197")->setChecked(true);
      } else {
        sheet->next();  // the fast method's page
      }
      sheet->button(QWizard::FinishButton)->click();
    });
  }
  // The command from the menu over the selection, the wizard finished on the method: the result
  // window's image, or null (reported) when none opened or a message came.
  const PackedDib* StackFromMenu(CBrowseView* view, std::initializer_list<int> selection, int method) {
    Select(view, selection);
    ActivateBrowseFrame();
    EXPECT_TRUE(State(cmd::kEdf).enabled);
    FinishWizardWith(method);
    const int before = ImageWindowCount();
    Command(cmd::kEdf);
    if (!browsetest::WaitUntil([&] { return ImageWindowCount() == before + 1 || !script_.shown.empty(); }, 60000))
      return ADD_FAILURE() << "no result window", nullptr;
    if (!script_.shown.empty()) return ADD_FAILURE() << script_.shown[0].text.toStdString(), nullptr;
    const CScopeFrame* frame = ActiveScopeFrame();
    const PackedDib* image = frame && frame->View() ? frame->View()->Image() : nullptr;
    EXPECT_TRUE(image) << "the result window shows the result";
    return image;
  }
  // The engine's own result of the pyramid method (the wizard's defaults) over the files.
  std::vector<uint8_t> EngineResult(std::initializer_list<int> files, int w, int h) const {
    edf::RunFlag run{1};
    edf::EdfEngine engine;
    engine.Init(&run, nullptr, 0);
    std::vector<std::u16string> names;
    for (int i : files) names.push_back(File(i));
    std::vector<uint8_t> out(size_t(edf::Stride24(w)) * size_t(h));
    if (!engine.LoadFiles(names.data(), int(names.size()))) return {};
    engine.PrepareAccumulators();
    for (int i = 0; i < int(names.size()); ++i) engine.AccumulateImage(i);
    engine.ComposeSharpest(100, 125, 100);
    engine.WriteResult(out.data());
    return out;
  }
  // The rows of a result window's image.
  static std::vector<uint8_t> Rows(const PackedDib* image) {
    return std::vector<uint8_t>(image->Bits(), image->Bits() + size_t(edf::Stride24(image->biWidth)) * size_t(std::abs(image->biHeight)));
  }
  int wizardVariant_ = -1;
};

TEST_F(BrowseEdfTest, EdfFromTheMenuStacksTheSelectedFilesOrAllIntoAResultWindow) {
  constexpr int kW = 256, kH = 192;
  WriteSeries(kW, kH);
  CBrowseView* view = OpenBrowser();
  ASSERT_TRUE(view);
  ASSERT_EQ(browse::BrowseModule::Instance().Items().size(), 5u);

  // Two selected: the pyramid method over exactly those two files, as the engine fuses them.
  const PackedDib* result = StackFromMenu(view, {1, 3}, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(wizardVariant_, 0) << "the wizard for files";
  ASSERT_EQ(result->biWidth, kW);
  ASSERT_EQ(std::abs(result->biHeight), kH);
  EXPECT_TRUE(Rows(result) == EngineResult({1, 3}, kW, kH));

  // None selected: the fast method over all five.
  result = StackFromMenu(view, {}, 2);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->biWidth, kW);
}

// One file selected of five greys the command out, and the browser refuses it when it comes
// anyway (a menu or Ctrl+F sent before the state followed): no wizard, no job. With none selected
// the run dialog takes every file of the list: the pyramid method over all five, in list order.
TEST_F(BrowseEdfTest, OneSelectedOfFiveIsRefusedAndNoneSelectedStacksAllFive) {
  constexpr int kW = 64, kH = 48;
  WriteSeries(kW, kH);
  CBrowseView* view = OpenBrowser();
  ASSERT_TRUE(view);
  ASSERT_EQ(browse::BrowseModule::Instance().Items().size(), 5u);
  Select(view, {2});
  ActivateBrowseFrame();
  ASSERT_EQ(browse::BrowseModule::Instance().CountSelected(), 1);
  EXPECT_FALSE(State(cmd::kEdf).enabled);
  bool wizard = false;
  OnModal([&wizard](QDialog* d) {
    wizard = true;
    d->reject();
  });
  const int before = ImageWindowCount();
  Command(cmd::kEdf);
  PumpEvents();
  EXPECT_FALSE(wizard);
  EXPECT_EQ(ImageWindowCount(), before);
  EXPECT_TRUE(script_.shown.empty());
  ++ModalGeneration();  // the watch ends

  const PackedDib* result = StackFromMenu(view, {}, 0);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->biWidth, kW);
  EXPECT_TRUE(Rows(result) == EngineResult({0, 1, 2, 3, 4}, kW, kH));
}

TEST_F(BrowseEdfTest, AFileCutShortEndsTheJobWithItsNameAndOpensNothing) {
  WriteSeries(32, 24);
  CBrowseView* view = OpenBrowser();
  ASSERT_TRUE(view);
  // Cut short after the browser read it: the list still takes it for a 24-bit image.
  std::filesystem::resize_file(dir_.path / "z1.bmp", 60);
  Select(view, {0, 1, 2});
  ActivateBrowseFrame();
  ASSERT_TRUE(State(cmd::kEdf).enabled);
  FinishWizardWith(0);
  const int before = ImageWindowCount();
  Command(cmd::kEdf);
  ASSERT_TRUE(browsetest::WaitUntil([&] { return !script_.shown.empty(); }, 60000));
  const QString text = script_.shown[0].text;
  EXPECT_TRUE(text.startsWith(LoText("ids_erropenfile") + ": ") && text.endsWith("/z1.bmp")) << text.toStdString();
  PumpEvents();
  EXPECT_EQ(ImageWindowCount(), before);
  EXPECT_EQ(std::filesystem::file_size(dir_.path / "z1.bmp"), 60u) << "the file is left as it was";
}

}  // namespace
