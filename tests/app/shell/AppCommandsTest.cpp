// The application's commands on the offscreen platform: enable rules through the command-state
// routing, the stitch job end to end through a stand-in stitching operation, the units menu,
// ruler steps and per-user data files.
#include <QAction>
#include <QCloseEvent>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QDir>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/camera/NoseDlg.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameMessages.h"
#include "app/core/PackedDib.h"
#include "app/core/LengthUnits.h"
#include "app/core/UserDataPath.h"
#include "app/shell/AppCommands.h"
#include "app/view/RulerSteps.h"
#include "app/core/AppHooks.h"
#include "app/shell/CompareSetup.h"
#include "app/shell/Settings.h"
#include "app/core/Dpi.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/RecentFiles.h"
#include "app/view/OpenImageViews.h"
#include "app/shell/ProgressDialogs.h"
#include "app/core/AppContext.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Florix.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "app/camera/CameraPane.h"
#include "app/core/CompareWindow.h"
#include "app/core/CountWindows.h"
#include "app/core/MeasurementServices.h"
#include "tests/app/DesktopOpenerSpy.h"
#include "tests/app/ScopedService.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

constexpr uint32_t kEdf = 31078, kStitch = 30244, kHdr = 30261;

// The multi-image module of the tests: counts the live windows' calls and runs the wizard and
// the stitching the test gives it.
struct FakeMultiImage : core::MultiImageWindows {
  // Every operation, live ones included.
  bool Offers(Operation) const override { return true; }
  int liveEdfStops = 0, liveStitchOpens = 0;
  std::function<bool(const std::vector<core::MultiImageInput>&, StitchChoice&)> wizard;
  std::function<PackedDib*(const StitchChoice&, const std::vector<PackedDib*>&, core::JobProgress&)> stitch;

  void StopLiveEdf() override { ++liveEdfStops; }
  void OpenLiveStitch() override { ++liveStitchOpens; }
  bool StitchWizard(const std::vector<core::MultiImageInput>& images, StitchChoice& choice) override {
    // Calling an empty std::function throws, so a test that sets no wizard gets the answer false
    // instead.
    return wizard && wizard(images, choice);
  }
  // The stitch job calls this on a worker thread. A test's function must therefore leave widgets
  // alone, and the test should read captured variables only once the job has ended.
  PackedDib* Stitch(const StitchChoice& choice, const std::vector<PackedDib*>& images,
                    core::JobProgress& progress) override {
    return stitch ? stitch(choice, images, progress) : nullptr;
  }
};

// Two separate answers: the return value of QueryCommandState says whether a handler knows the
// command, and s.enabled whether it may run. An unknown id fails the test instead of passing as
// disabled.
bool CommandEnabled(uint32_t id) {
  CommandState s;
  EXPECT_TRUE(QueryCommandState(id, s)) << id;
  return s.enabled;
}

class AppCommandsTest : public ::testing::Test {
 protected:
  // Activity flags left on the camera pane would change which commands are enabled, so each test
  // starts with all of them cleared. An ASSERT that fails here also keeps the test body from
  // running.
  void SetUp() override {
    main_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(main_);
    InstallCommandStateUpdates(main_.get());
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
    ASSERT_NE(TheCameraPaneObject(), nullptr);
    TheCameraPaneObject()->SetActivityFlags(0, ~0u);
  }
  // The order matters. Frames close and their pending events run while the main frame and the
  // scripted prompter still exist, since closing may ask a question. The globals are cleared last,
  // so that no later test finds a pointer to this test's frame or profile.
  void TearDown() override {
    if (CCameraPane* pane = TheCameraPaneObject()) pane->SetActivityFlags(0, ~0u);
    CloseAllFrames(main_.get());
    PumpEvents();
    prompter_.reset();
    main_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
  }
  // Opens a 16 x 8 image filled with one byte, so a test can recognise it later by its first byte.
  // Rows are padded to 4 bytes: at 24 bits, 384 bits make 48 bytes a row and 384 in all; at 8 bits
  // it is 16 and 128. The image is handed to the window and not freed here.
  CScopeView* OpenImage(unsigned bits, double calibration, uint8_t fill = 0x40) {
    PackedDib* dib = PackedDib::Create(16, 8, bits);
    EXPECT_NE(dib, nullptr);
    std::memset(dib->Bits(), fill, size_t((16 * bits + 31) / 32 * 4) * 8);
    CScopeView* v = OpenImageWindow(dib, nullptr, nullptr, false, calibration, true, 0, 0, QString());
    EXPECT_NE(v, nullptr);
    PumpEvents();
    return v;
  }

  TempProfile profile_;
  std::unique_ptr<CMainFrame> main_;
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  FakeMultiImage multi_;
  ScopedService<core::MultiImageWindows> multiModule_{multi_};
};

// The third image is what makes the pair: the active 24-bit image then has another of the same
// size and bit count, while the 8-bit one still does not count.
TEST_F(AppCommandsTest, MultiImageCommandsNeedTwoMatchingImages) {
  OpenImage(24, 0);
  for (uint32_t id : {kEdf, kStitch, kHdr}) EXPECT_FALSE(CommandEnabled(id)) << id;
  OpenImage(8, 0);  // another bit count does not qualify
  for (uint32_t id : {kEdf, kStitch, kHdr}) EXPECT_FALSE(CommandEnabled(id)) << id;
  OpenImage(24, 0);
  for (uint32_t id : {kEdf, kStitch, kHdr}) EXPECT_TRUE(CommandEnabled(id)) << id;

  // The main toolbar and the menus ask the same routing.
  QAction* button = main_->MainToolBar()->addAction("stitch");
  button->setData(kStitch);
  // Disabled first, so that finding it enabled proves the update reached it through the command id
  // in its data.
  button->setEnabled(false);
  UpdateToolbarCommandStates(main_.get());
  EXPECT_TRUE(button->isEnabled());
}

// While the flag is set, EDF is enabled because choosing it again stops the run, even though there
// are no images to combine. Stitching stays off for as long.
TEST_F(AppCommandsTest, LiveEdfRunningKeepsEdfEnabledToStopItAndStitchOff) {
  const int& stops = multi_.liveEdfStops;
  const int& opens = multi_.liveStitchOpens;
  CScopeFrame* live = CreateChildFrame(kLive);
  ASSERT_NE(live, nullptr);
  PumpEvents();
  ASSERT_EQ(ActiveScopeFrame(), live);
  EXPECT_FALSE(CommandEnabled(kEdf));  // a live window with nothing to grab
  TheCameraPaneObject()->SetActivityFlags(1, 0x800);
  EXPECT_TRUE(CommandEnabled(kEdf));
  EXPECT_FALSE(CommandEnabled(kStitch));
  // Sending the message goes past the disabled button, so this checks that the handler applies the
  // enable rule itself.
  ui::Send(main_.get(), msg::kCommand, kStitch);
  EXPECT_EQ(opens, 0);
  ui::Send(main_.get(), msg::kCommand, kEdf);
  EXPECT_EQ(stops, 1);
}

TEST_F(AppCommandsTest, StitchJobOpensItsResultUncalibratedWhenTheInputsDiffer) {
  OpenImage(24, 0.5, 0x10);
  OpenImage(24, 0.25, 0x20);
  multi_.wizard = [](const std::vector<core::MultiImageInput>& e, StitchChoice& c) {
    // Indexes into the list of inputs the wizard was given, here both of the open images.
    c.chosen = {0, 1};
    return e.size() == 2;
  };
  std::thread::id workerThread;
  multi_.stitch = [&](const StitchChoice&, const std::vector<PackedDib*>& images,
                       core::JobProgress& progress) -> PackedDib* {
    workerThread = std::this_thread::get_id();
    progress.Report(50);
    // The fill bytes show that both images arrive, and in the chosen order. On a mismatch the null
    // result opens no window, and the wait below runs into its limit.
    if (images.size() != 2 || images[0]->Bits()[0] != 0x10 || images[1]->Bits()[0] != 0x20) return nullptr;
    return PackedDib::Create(32, 8, 24);
  };
  const size_t before = OpenImageViews().size();
  ui::Send(main_.get(), msg::kCommand, kStitch);
  // The worker's result reaches the main frame as a posted message.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    PumpEvents();
    return OpenImageViews().size() == before + 1;
  }, 60000));
  EXPECT_NE(workerThread, std::this_thread::get_id());
  CScopeView* result = OpenImageViews().back();
  EXPECT_EQ(result->Image()->biWidth, 32);
  // The inputs were calibrated at 0.5 and 0.25. No single value fits the joined image, so it opens
  // with 0.
  EXPECT_EQ(result->Calibration(), 0.0);
  EXPECT_TRUE(script_.shown.empty());
}

TEST_F(AppCommandsTest, CancelledStitchShowsNothingAndAFailedCopyTellsTheUser) {
  OpenImage(24, 0.5);
  OpenImage(24, 0.5);
  multi_.wizard = [](const std::vector<core::MultiImageInput>&, StitchChoice& c) {
    c.chosen = {0, 1};
    return true;
  };
  // Loops until Report answers false, which is how a worker learns of the cancel. If the cancel
  // never reached the job, this loop would not end.
  multi_.stitch = [](const StitchChoice&, const std::vector<PackedDib*>&,
                      core::JobProgress& progress) -> PackedDib* {
    while (progress.Report(10)) std::this_thread::yield();
    return nullptr;
  };
  // The progress dialog is modal inside the Send below, so the cancel has to be arranged
  // beforehand.
  OnModal([](QDialog* d) {
    if (auto* p = dynamic_cast<CProgressDlg*>(d)) p->OnCancel();
  });
  const size_t before = OpenImageViews().size();
  ui::Send(main_.get(), msg::kCommand, kStitch);
  PumpEvents();
  EXPECT_EQ(OpenImageViews().size(), before);
  // A cancel and a failure both end in a null image, but only the failure is reported to the user.
  EXPECT_TRUE(script_.shown.empty());

  // A stitching that answers nothing is a failure.
  multi_.stitch = [](const StitchChoice&, const std::vector<PackedDib*>&,
                      core::JobProgress&) -> PackedDib* { return nullptr; };
  ui::Send(main_.get(), msg::kCommand, kStitch);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    PumpEvents();
    return !script_.shown.empty();
  }, 60000));
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_stitchfail"));

  // The copy of the second image cannot be made: no worker, the same message.
  bool ran = false;
  // The flag tells whether the stitching was ever entered; it must stay false when the job stops
  // at copying the inputs.
  multi_.stitch = [&](const StitchChoice&, const std::vector<PackedDib*>&,
                       core::JobProgress&) -> PackedDib* {
    ran = true;
    return nullptr;
  };
  // Counted from here, the first copy succeeds and the second fails. The call with 0 afterwards
  // switches this off, so that later images can be created.
  PackedDib::FailNthAllocation(2);
  ui::Send(main_.get(), msg::kCommand, kStitch);
  PackedDib::FailNthAllocation(0);
  PumpEvents();
  EXPECT_FALSE(ran);
  // The list of shown messages is never emptied, so this is the earlier failure plus the new one.
  ASSERT_EQ(script_.shown.size(), 2u);
  EXPECT_EQ(script_.shown[1].icon, ui::Icon::Error);
}

// A change without a view is announced as message 1230 with the type in wParam, here to a child
// object of the main frame. A change with an image view goes to the measurement module together
// with that view's document.
TEST_F(AppCommandsTest, MeasureChangesReachTheBoxesThePaneAndTheView) {
  struct Listener : QObject, ui::MessageTarget {
    explicit Listener(QObject* parent) : QObject(parent) {
      OnMessage(1230, [this](ui::MessageEvent& m) -> LRESULT { return heard.push_back(int(m.wParam)), 0; });
    }
    bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
    std::vector<int> heard;
  };
  // The main frame owns the listener as its parent, so it is not deleted here.
  auto* listener = new Listener(main_.get());
  RouteMeasureChange(17, nullptr);
  RouteMeasureChange(18, nullptr);
  EXPECT_EQ(listener->heard, (std::vector<int>{17, 18}));

  CScopeView* open = OpenImage(24, 0);
  QWidget stranger;
  struct Layers : core::MeasurementPanes {
    std::vector<std::pair<const core::ImageDocument*, int>> events;
    void MeasurementEvent(core::ImageDocument& document, int type) override { events.emplace_back(&document, type); }
  } panes;
  {
    ScopedService<core::MeasurementPanes> module(panes);
    RouteMeasureChange(10, open);
    RouteMeasureChange(11, &stranger);  // not an image view: nothing
  }
  ASSERT_EQ(panes.events.size(), 1u);
  EXPECT_EQ(panes.events[0].first, &open->Document());
  EXPECT_EQ(panes.events[0].second, 10);
}

TEST_F(AppCommandsTest, ResetLayoutAsksAndMarksTheNextStart) {
  // Answers are used up in order, one for each question: the first command is cancelled and writes
  // nothing, the second is confirmed and stores the mark.
  script_.answers = {ui::IDCANCEL, ui::IDOK};
  ui::Send(main_.get(), msg::kCommand, 30251);
  EXPECT_EQ(profile_->GetInt("Ui", "ResetLayout", 0), 0);
  ui::Send(main_.get(), msg::kCommand, 30251);
  EXPECT_EQ(uint32_t(profile_->GetInt("Ui", "ResetLayout", 0)), 0x12345678u);
  ASSERT_EQ(script_.shown.size(), 2u);
  EXPECT_EQ(script_.shown[0].icon, ui::Icon::Information);
}

// The folder has to be on a file system that tells upper from lower case; otherwise the second
// save would overwrite the first file.
TEST_F(AppCommandsTest, FileNamesThatDifferInCaseAreTwoFiles) {
  QTemporaryDir dir;
  PackedDib* dib = PackedDib::Create(4, 4, 24);
  ASSERT_NE(dib, nullptr);
  for (const char* name : {"A.bmp", "a.bmp"}) {
    FlorixOptions o{};
    ASSERT_EQ(Florix_Save(dir.filePath(name).toStdU16String().c_str(), dib, &o), S_OK) << name;
  }
  PackedDib::Free(dib);
  CScopeFrame* upper = OpenImageFile(dir.filePath("A.bmp"));
  CScopeFrame* lower = OpenImageFile(dir.filePath("a.bmp"));
  PumpEvents();
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  EXPECT_NE(upper, lower);
  // The same file again (through another spelling of its folder) activates its window.
  EXPECT_EQ(OpenImageFile(dir.path() + "/./A.bmp"), upper);

  // The newest entry stands first, and adding a known file moves it up instead of listing it
  // twice: A, a, A leaves A before a. The two spellings remain separate entries.
  CRecentFileListEx recent(nullptr, 4);
  recent.Add(dir.filePath("A.bmp"));
  recent.Add(dir.filePath("a.bmp"));
  recent.Add(dir.filePath("A.bmp"));
  EXPECT_EQ(recent.Entries(), QStringList({dir.filePath("A.bmp"), dir.filePath("a.bmp")}));
}

TEST_F(AppCommandsTest, CompareNeedsAnImageOfTheSameSize) {
  CScopeView* a = OpenImage(24, 0);
  EXPECT_FALSE(CommandEnabled(31625));
  PackedDib* other = PackedDib::Create(20, 8, 24);
  ASSERT_TRUE(OpenImageWindow(other, nullptr, nullptr, false, 0, true, 0, 0, QString()));
  PumpEvents();
  EXPECT_FALSE(CommandEnabled(31625));  // 20 x 8 against 16 x 8
  OpenImage(8, 0);               // same size, any bit count
  EXPECT_TRUE(CommandEnabled(31625));
  // The view itself and the 20 x 8 image are left out, so only the 8-bit image remains.
  ASSERT_EQ(CompareCandidates(a).size(), 1u);

  struct Compare : core::CompareWindow {
    std::vector<core::ImageDocument*> opened;
    void Open(const std::vector<core::ImageDocument*>& images) override { opened = images; }
  } compare;
  ScopedService<core::CompareWindow> module(compare);
  OnModal([](QDialog* d) { d->accept(); });  // one candidate comes checked
  RunCompare(a);
  // The image the command started from comes first, followed by the checked ones.
  ASSERT_EQ(compare.opened.size(), 2u);
  EXPECT_EQ(compare.opened[0], &a->Document());
  EXPECT_NE(compare.opened[1], &a->Document());
}

TEST_F(AppCommandsTest, CompareDialogTakesOneOrThreeAndGrowsForMany) {
  std::vector<CompareCandidate> four;
  for (int i = 0; i < 4; ++i) four.push_back({nullptr, QString("/x/%1.png").arg(i), 4, 4});
  CCompareDlg dlg(four, "/x/me.png");
  // The dialog's own image is compared too, so one checked entry makes two images and three make
  // four. Two checked entries would make three, and OK is disabled for that.
  for (int checked : {0, 1, 2, 3, 4}) {
    for (int i = 0; i < 4; ++i) dlg.List()->item(i)->setCheckState(i < checked ? Qt::Checked : Qt::Unchecked);
    EXPECT_EQ(dlg.OkButton()->isEnabled(), checked == 1 || checked == 3) << checked;
  }
  dlg.List()->item(2)->setCheckState(Qt::Unchecked);
  dlg.List()->item(3)->setCheckState(Qt::Unchecked);
  // Calling accept directly passes by the OK button, which two checked entries leave disabled.
  // This tests only that the checked items are collected in list order.
  static_cast<QDialog&>(dlg).accept();
  ASSERT_EQ(dlg.chosen.size(), 2u);
  EXPECT_EQ(dlg.chosen[1].path, "/x/1.png");

  // Up to 12 entries the list keeps its base height, at 13 it grows by a twelfth and at 24 by
  // three tenths. With a base of 120 that is 120, 130 and 156.
  for (auto [count, num, den] : {std::tuple{24, 13, 10}, std::tuple{13, 13, 12}, std::tuple{12, 1, 1}}) {
    std::vector<CompareCandidate> many(size_t(count), CompareCandidate{nullptr, "/x/a.png", 4, 4});
    CCompareDlg big(many, "/x/me.png");
    EXPECT_EQ(big.listHeight, big.baseListHeight * num / den) << count;
  }
}

TEST_F(AppCommandsTest, ExtraDocumentsAndTheNosepieceWindow) {
  StartupContext ctx;
  ctx.exeDir = "/opt/quarvel/bin";
  // Each entry carries two paths, and the second is the one opened. It is resolved against the
  // folder above exeDir, which is why "bin" is missing from the result.
  for (const char* p : {"doc/a.pdf", "doc/b.pdf", "doc/c.pdf"}) ctx.oem.extras.push_back({"x86/" + QString(p), p, {}});
  CMainFrame other(ctx);
  // The command finds its entries through this global. It must point back to the fixture's frame
  // before the local frame is destroyed.
  g_mainFrame = &other;
  DesktopOpenerSpy opener;
  // The id selects the entry: 30701 opens the second one, at index 1, and 30703 would be index 3
  // of three. The command still counts as handled when nothing opens.
  EXPECT_TRUE(RunAppCommand(30703));  // three entries: nothing
  EXPECT_TRUE(RunAppCommand(30701));
  EXPECT_EQ(opener.files, QStringList({"/opt/quarvel/doc/b.pdf"}));
  g_mainFrame = main_.get();

  // One set-up window at a time; a closed one is made again.
  EXPECT_TRUE(RunAppCommand(31631));
  // A QPointer becomes null when its widget is deleted, so it can be tested safely after the
  // window is gone.
  QPointer<QWidget> first = NosepieceSetupWindow();
  ASSERT_TRUE(first);
  EXPECT_TRUE(RunAppCommand(31631));
  EXPECT_EQ(NosepieceSetupWindow(), first.data());
  delete first.data();
  EXPECT_FALSE(NosepieceSetupWindow());
  EXPECT_TRUE(RunAppCommand(31631));
  ASSERT_TRUE(NosepieceSetupWindow());
  delete NosepieceSetupWindow();
}

// The stored text is trimmed, cut at the first space and put in lower case: " JPG x" becomes
// "jpg". Text made only of spaces falls back to the default.
TEST(AppUtilities, TitleExtensionSettings) {
  TempProfile p;
  struct Case {
    const char* stored;
    const char* want;
  } cases[] = {{" TIF ", "tif"}, {"fit (FITS)", "fit"}, {"", "png"}, {"   ", "png"}, {" JPG x", "jpg"}};
  for (const Case& c : cases) {
    p->WriteString("titleext", "ext", c.stored);
    EXPECT_EQ(ReadTitleExtSetting(*p, "ext", "png"), c.want) << c.stored;
  }
}

// Each pair a/b is a zoom, and a band includes its upper limit: 10 % gives 100 but 11 % gives 50,
// 80 % gives 20 but 81 % gives 10, and 800 % gives 2 but 801 % gives 1.
TEST(AppUtilities, RulerTickDivisorBands) {
  SetScreenDpi(96);
  struct Case {
    int a, b, want;
  } cases[] = {{1, 1, 10},     {1, 4, 50},   {1, 50, 500}, {201, 10000, 200}, {1, 25, 200}, {1, 10, 100},
               {11, 100, 50},  {1, 2, 50},   {4, 5, 20},   {81, 100, 10},     {2, 1, 10},   {4, 1, 5},
               {8, 1, 2},      {801, 100, 1}};
  for (const Case& c : cases) EXPECT_EQ(RulerTickDivisor(c.a, c.b), c.want) << c.a << "/" << c.b;
  SetScreenDpi(192);  // twice the pixels: 100 % reads as 50 %
  EXPECT_EQ(RulerTickDivisor(1, 1), 50);
  SetScreenDpi(0);
}

// With factor 0 the step is want times ten to the exponent: at calibration 36, 5 units span 180,
// and at 18 it takes 1 x 10 units for the same span. With another factor the exponent stays 0 and
// the step holds the decade itself: 180 with factor 30 is 6 for each unit, and 20 of them span
// 120.
TEST(AppUtilities, RulerStepMultipliersAndDecades) {
  SetScreenDpi(96);
  LengthUnitRecord metre{};
  metre.ratio = 1;
  struct Case {
    double calibration;
    int factor, a, b, want, exponent;
  } cases[] = {
      {180, 0, 1, 1, 1, 0},  {90, 0, 1, 1, 2, 0},    {36, 0, 1, 1, 5, 0},   {18, 0, 1, 1, 1, 1},
      {1800, 0, 1, 1, 1, -1}, {180, 0, 2, 1, 5, -1}, {180, 3, 1, 1, 2, 0},  {180, 30, 1, 1, 20, 0},
      {36, 12, 1, 1, 50, 0}, {60, 1, 1, 1, 2, 0},
  };
  for (const Case& c : cases) {
    // A value no case expects, so an exponent left unwritten is noticed.
    int e = 99;
    EXPECT_EQ(ComputeRulerStep(c.a, c.b, c.calibration, c.factor, e, metre), c.want) << c.calibration << " " << c.factor;
    EXPECT_EQ(e, c.exponent) << c.calibration << " " << c.factor;
  }
  SetScreenDpi(0);
  // Exponents of zero and below give 1 instead of a fraction.
  EXPECT_EQ(PowerOfTwo(0), 1u);
  EXPECT_EQ(PowerOfTwo(-3), 1u);
  EXPECT_EQ(PowerOfTwo(10), 1024u);
  EXPECT_EQ(PowerOfTen64(-1), 1u);
  EXPECT_EQ(PowerOfTen64(12), 1000000000000ull);
}

TEST(AppUtilities, UnitsMenuShowsAnAmpersandOnce) {
  ResetLengthUnitsForTest();
  const int used = UsedLengthUnitCount();
  ASSERT_LT(used, kLengthUnitCount);
  // The first free slot of the shared unit table is borrowed for this test, so the table is reset
  // at the end as well as at the start.
  LengthUnitRecord& u = lengthUnits[used];
  u = {};
  u.used = 1;
  u.ratio = 2;
  // Three UTF-16 characters are 6 bytes. The terminator is not copied; it comes from clearing the
  // record just before.
  std::memcpy(u.name, u"a&b", 6);
  std::memcpy(u.abbreviation, u"ab", 4);
  currentLengthUnit = used;
  QMenu menu;
  FillUnitMenu(&menu);
  QAction* mine = nullptr;
  int separators = 0;
  for (QAction* a : menu.actions()) {
    separators += a->isSeparator();
    // A unit's command id is 31162 plus its index in the table.
    if (a->data().toUInt() == 31162u + uint32_t(used)) mine = a;
  }
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->text(), "a&&b (ab)");  // shown as "a&b"
  EXPECT_TRUE(mine->isChecked());
  EXPECT_EQ(separators, 3);
  EXPECT_EQ(menu.actions().front()->data().toUInt(), 31162u);
  EXPECT_EQ(menu.actions().back()->data().toUInt(), 30233u);
  ResetLengthUnitsForTest();
}

// The data folder is redirected to a temporary one, so the user's own files are neither listed nor
// changed.
TEST(AppUtilities, UserDataFilesArePlainVisibleFiles) {
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  std::filesystem::path folder;
  ASSERT_TRUE(GetUserDataPath(folder, nullptr));
  const QDir dir(QString::fromStdString(folder.string()));
  // Just one of these may be listed: the second is hidden, the third has another extension, and
  // the folder made below matches the pattern but is not a file.
  for (const char* f : {"a.grid", ".hidden.grid", "b.unit"}) {
    QFile file(dir.filePath(f));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(dir.mkdir("folder.grid"));
  // The entry already present shows that results are appended and the list is not cleared first.
  QStringList list{"kept"};
  ListUserDataFiles("*.grid", list);
  EXPECT_EQ(list, QStringList({"kept", "a.grid"}));
  qunsetenv("XDG_DATA_HOME");
}

}  // namespace

namespace {

TEST_F(AppCommandsTest, ClearingTheActiveMeasurementRefreshesThePanesOfTheEdition) {
  struct Tool : QObject, ui::MessageTarget {
    Tool() {
      OnMessage(4105, [this](ui::MessageEvent&) -> LRESULT { return ++heard, 0; });
    }
    bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
    int heard = 0;
  } tool;
  std::vector<std::string> calls;
  struct Panes : core::MeasurementPanes {
    QObject* tool;
    std::vector<std::string>& calls;
    bool hadObject = false;
    Panes(QObject* t, std::vector<std::string>& c) : tool(t), calls(c) {}
    QObject* ToolWindow() override { return tool; }
    bool ForgetActiveObject() override { return calls.push_back("forget"), hadObject; }
    void RefillLayerList() override { calls.push_back("layers"); }
    void ReloadMeasurementList() override { calls.push_back("list"); }
    void RefreshPropertyList() override { calls.push_back("properties"); }
  } panes(&tool, calls);
  struct Count : core::CountWindows {
    std::vector<std::string>& calls;
    explicit Count(std::vector<std::string>& c) : calls(c) {}
    void DetachResultPaneFromAny() override { calls.push_back("count"); }
  } count(calls);
  // Held by pointer so that both modules can be withdrawn in the middle of the test, for the last
  // check without panes.
  auto measurementModule = std::make_unique<ScopedService<core::MeasurementPanes>>(panes);
  auto countModule = std::make_unique<ScopedService<core::CountWindows>>(count);
  bool& hadObject = panes.hadObject;
  // The lists are refilled only if an active object was really forgotten; the count pane is
  // detached either way. In the astronomy edition the work ends after the forgetting. The tool
  // window is told once in each case.
  struct Case {
    bool astronomy, hadObject;
    std::vector<std::string> calls;
  } cases[] = {
      {false, true, {"forget", "layers", "list", "properties", "count"}},
      {false, false, {"forget", "count"}},
      {true, true, {"forget"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.astronomy << c.hadObject);
    Env().astronomy = c.astronomy;
    hadObject = c.hadObject;
    calls.clear();
    tool.heard = 0;
    ResetActiveMeasurementPanes();
    EXPECT_EQ(tool.heard, 1);
    EXPECT_EQ(calls, c.calls);
  }
  Env().astronomy = false;
  measurementModule.reset();
  countModule.reset();
  calls.clear();
  tool.heard = 0;
  ResetActiveMeasurementPanes();  // no panes: nothing to do
  EXPECT_EQ(tool.heard, 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(AppCommandsTest, BarsStopStoringStateOnlyOnceTheMainFrameCloseGoesAhead) {
  g_barStateSuppressed = false;
  CScopeView* v = OpenImage(24, 0);
  v->SetModified(true);
  ASSERT_TRUE(v->NeedsSaving());
  // One answer is enough: only the first close finds a modified image and asks about saving. Once
  // the close is refused the bars must go on storing their state, so the flag may not be set
  // before the answer.
  script_.answers = {ui::IDCANCEL};
  QCloseEvent refused;
  QCoreApplication::sendEvent(main_.get(), &refused);
  EXPECT_FALSE(refused.isAccepted());
  EXPECT_FALSE(g_barStateSuppressed);
  v->SetModified(false);
  QCloseEvent accepted;
  QCoreApplication::sendEvent(main_.get(), &accepted);
  EXPECT_TRUE(accepted.isAccepted());
  EXPECT_TRUE(g_barStateSuppressed);
  g_barStateSuppressed = false;
}

TEST_F(AppCommandsTest, AnImageCopyOpensInANewWindowAndLeavesTheCallersImage) {
  PackedDib* mine = PackedDib::Create(6, 4, 24);
  ASSERT_NE(mine, nullptr);
  std::memset(mine->Bits(), 0x5A, mine->PixelBytes());
  // The new window is found as the view that was not there before, without relying on its place in
  // the list.
  const std::vector<CScopeView*> before = OpenImageViews();
  ASSERT_NE(OpenDibCopyInNewFrame(mine, 0, QString()), nullptr);
  PumpEvents();
  std::vector<CScopeView*> fresh;
  for (CScopeView* v : OpenImageViews())
    if (std::find(before.begin(), before.end(), v) == before.end()) fresh.push_back(v);
  ASSERT_EQ(fresh.size(), 1u);
  const PackedDib* shown = fresh[0]->Image();
  ASSERT_NE(shown, nullptr);
  EXPECT_NE(shown, mine);
  // Comparing the whole block covers the header as well as the pixels. The sizes must agree first,
  // or the comparison could read past the shorter block.
  ASSERT_EQ(PackedDib::BlockSize(shown), PackedDib::BlockSize(mine));
  EXPECT_EQ(std::memcmp(shown, mine, PackedDib::BlockSize(mine)), 0);
  PackedDib::Free(mine);  // the window keeps its own copy (ASan reports a use after free otherwise)
  fresh[0]->viewport()->repaint();
}

// An application command of the toolbar test: enabled as the test offers while it runs; the row
// declines once the test has withdrawn its offer.
constexpr uint32_t kToolbarProbe = 39987;
const bool* toolbarProbeOffer = nullptr;
constexpr core::CommandRow<ApplicationCommands> kToolbarProbeRows[] = {
    {kToolbarProbe, nullptr,
     [](ApplicationCommands&, uint32_t, CommandState& s) {
       if (!toolbarProbeOffer) return false;
       s.enabled = *toolbarProbeOffer;
       return true;
     },
     nullptr},
};

TEST_F(AppCommandsTest, ToolbarButtonsFollowEachPostedCommandWithoutWaitingForTheIdlePass) {
  auto* idle = main_->findChild<QTimer*>("commandStateTimer");
  ASSERT_NE(idle, nullptr);
  // With the idle timer stopped, only the posted command can refresh the button.
  idle->stop();
  QAction* button = main_->MainToolBar()->addAction("probe");
  button->setData(kToolbarProbe);
  bool offered = false;
  ASSERT_NE(Env().app, nullptr);
  Env().app->registry.AddCommands(kToolbarProbeRows);
  toolbarProbeOffer = &offered;
  // A new action starts enabled, so even the first pass, which expects false, proves that an
  // update took place.
  for (bool state : {false, true, false}) {
    offered = state;
    // The id differs from the button's own, which shows that the refresh covers the other buttons
    // and not just the command that was posted.
    ui::Post(main_.get(), msg::kCommand, kToolbarProbe + 1);  // any command
    PumpEvents();
    EXPECT_EQ(button->isEnabled(), state);
  }
  // The row is not taken out of the registry here, so it may still be asked after this test.
  // Clearing the pointer keeps it from reading a local variable that no longer exists.
  toolbarProbeOffer = nullptr;
  main_->MainToolBar()->removeAction(button);
  delete button;
}

TEST_F(AppCommandsTest, DeviceChangesPostedFromAnotherThreadStartTheStaggeredRescans) {
  DeviceChangeTimers* timers = TheDeviceChangeTimers();
  ASSERT_NE(timers, nullptr);
  // The timers are the frame's; this test counts the raises, so none may fire meanwhile (a slow
  // machine reaches 300 ms before the count is read).
  const auto realStart = timers->startTimer;
  std::vector<int> started;
  timers->startTimer = [&started](int id, int) { started.push_back(id); };
  // The handle is taken on this thread, so the other thread works with the handle alone and never
  // touches the widget. The join ensures both messages are queued before events are pumped.
  const HWND frame = ui::HandleOf(main_.get());
  std::thread([frame] {
    ui::PostToHandle(frame, kDeviceChangeMessage, DeviceChangeTimers::kArrival, 0, nullptr);
    ui::PostToHandle(frame, kDeviceChangeMessage, DeviceChangeTimers::kRemoveComplete, 0, nullptr);
  }).join();
  PumpEvents();
  EXPECT_EQ(timers->Counter(1168), 1);
  for (int id : {1164, 1165, 1166}) EXPECT_EQ(timers->Counter(id), 1) << id;
  EXPECT_EQ(timers->Counter(1167), 0);
  EXPECT_EQ(started, (std::vector<int>{1168, 1164, 1165, 1166}));
  // The replacement writes to a local vector, so the real starter has to return before the test
  // ends. Running the timers by hand afterwards works off the raises that were counted but never
  // really started.
  timers->startTimer = realStart;
  for (int id : {1164, 1165, 1166, 1168}) timers->OnTimer(id);
}

TEST_F(AppCommandsTest, TheNosepieceModuleOpensOneSetUpWindow) {
  EXPECT_TRUE(RunAppCommand(31631));
  QPointer<QWidget> first = NosepieceSetupWindow();
  ASSERT_TRUE(first);
  EXPECT_NE(qobject_cast<QDialog*>(first.data()), nullptr);
  EXPECT_TRUE(RunAppCommand(31631));
  EXPECT_EQ(NosepieceSetupWindow(), first.data());
  int setUps = 0;
  // Counts the set-up dialogs among all children of the main frame, so a second one would be found
  // even if NosepieceSetupWindow still returned the first.
  for (QDialog* d : main_->findChildren<QDialog*>()) setUps += dynamic_cast<CNoseDlg*>(d) != nullptr;
  EXPECT_EQ(setUps, 1);
  delete first.data();
}

}  // namespace
