// The profile: the view's walk and samples over real image windows, and the profile window
// with its exports, tip, record button and recording lines.
#include <unistd.h>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QMimeData>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <array>

#include "app/core/SpreadsheetLauncher.h"
#include "app/browse/Graph.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrameMessages.h"
#include "app/core/PackedDib.h"
#include "app/imaging/ProfileDlg.h"
#include "app/shell/ImageOpening.h"
#include "app/view/DibFunctions.h"
#include "app/core/PddllKey.h"
#include "app/view/OpenImageViews.h"
#include "tests/app/view/ModuleFakes.h"
#include "app/view/ProfileSamples.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeViewAnalysis.h"
#include "app/view/SourceLifeCycle.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/app/imaging/ImageBuilder.h"
#include "tests/app/view/MainFrameFixture.h"
#include "tests/sim/trelvo/FakeEngine.h"

namespace {

// Each side gives its first point and leaves out its last, so a vertex shared by two sides appears
// once. The polygon 0,0 to 2,0 to 2,2 also walks the side from 2,2 back to 0,0, which adds 2,2 and
// 1,1 but not 0,0 again.
TEST(ProfileWalk, PointsOfLinesAndPolygons) {
  const struct {
    const char* name;
    ProfileObject object;
    std::vector<QPoint> want;
  } cases[] = {
      {"horizontal line leaves out its end", {2, {{10, 5}, {14, 5}}}, {{10, 5}, {11, 5}, {12, 5}, {13, 5}}},
      {"backwards", {2, {{3, 1}, {0, 1}}}, {{3, 1}, {2, 1}, {1, 1}}},
      {"diagonal", {2, {{0, 0}, {3, 3}}}, {{0, 0}, {1, 1}, {2, 2}}},
      {"open polyline walks each side", {19, {{0, 0}, {2, 0}, {2, 2}}}, {{0, 0}, {1, 0}, {2, 0}, {2, 1}}},
      {"closed polygon adds its closing side", {6, {{0, 0}, {2, 0}, {2, 2}}},
       {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 1}}},
      {"second polygon kind closes too", {26, {{0, 0}, {1, 0}}}, {{0, 0}, {1, 0}}},
      {"a repeated vertex adds no point", {19, {{0, 0}, {0, 0}, {2, 0}}}, {{0, 0}, {1, 0}}},
      {"one vertex gives nothing", {19, {{4, 4}}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(WalkProfilePoints(c.object), c.want) << c.name;
  // The kind alone decides here, without any vertices: 3 is refused, and 17 is accepted although
  // no case of the table uses it.
  EXPECT_FALSE(IsProfileKind(3));
  EXPECT_TRUE(IsProfileKind(17));
}

// From 30 to 48 bits a pixel is three equal channels, so the full scale is 2 to the power of bits
// / 3, less 1: 36 bits give 12 per channel and 4095. The other depths listed, 1 bit included,
// count as 255.
TEST(ProfileWalk, FullScaleByBitCount) {
  const std::pair<unsigned, int> cases[] = {{30, 1023}, {33, 2047}, {36, 4095}, {42, 16383}, {48, 65535},
                                            {8, 255},   {24, 255},  {32, 255},  {1, 255}};
  for (auto [bits, want] : cases) EXPECT_EQ(ProfileFullScale(bits), want) << bits;
}

// Still windows with a line object from a stand-in layer set: the view `selectedIn_` has a
// current layer with one selected object, described by `object_`.
class ProfileViewTest : public ::testing::Test {
 protected:
  // The three answers read selectedIn_ and object_ through this at each call, so a test only
  // assigns those members to change the selection and need not install the fakes again.
  void SetUp() override {
    frame_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(frame_);
    layers_ = std::make_unique<fakes::ProvidedLayers>();
    (*layers_)->hasCurrentLayer = [this](const CScopeView* v) { return v == selectedIn_; };
    (*layers_)->selectedCount = [this](const CScopeView* v) { return v == selectedIn_ ? 1 : 0; };
    (*layers_)->selectedDescriptor = [this](const CScopeView* v, core::MobjDescriptor& d) {
      // A view other than the chosen one gets the failure code, and the descriptor stays as the
      // caller passed it.
      if (v != selectedIn_) return -1;
      d.kind = object_.kind;
      d.points.assign(object_.vertices.begin(), object_.vertices.end());
      return 0;
    };
  }
  // The fakes go first because their answers read this fixture. The windows are then closed and
  // their pending events handled while the main frame still exists. The globals are cleared last,
  // so that the next test does not start with pointers to objects that are gone.
  void TearDown() override {
    layers_.reset();
    CloseAllFrames(frame_.get());
    PumpEvents();
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
  }
  // Callers pass the image with release(), so the test no longer owns it after this call. The
  // events are pumped so that whatever opening the window queued is done before the view is used.
  CScopeView* Open(PackedDib* image) {
    CScopeView* v = OpenImageWindow(image, nullptr, nullptr, false, 0, true, 1, 1, "");
    PumpEvents();
    return v;
  }
  TempProfile profile_;
  std::unique_ptr<CMainFrame> frame_;
  // While this is null no open view matches it, so nothing is selected until a test sets it.
  const CScopeView* selectedIn_ = nullptr;
  ProfileObject object_;
  std::unique_ptr<fakes::ProvidedLayers> layers_;
};

TEST_F(ProfileViewTest, SamplesOfStillImages) {
  // 36 bits: red, green, blue in that order with the full scale of 12 bits.
  std::vector<uint32_t> deep;
  for (int x = 0; x < 8; ++x) deep.insert(deep.end(), {uint32_t(x), uint32_t(100 + x), uint32_t(4000 + x)});
  CScopeView* v = Open(imaging_test::Make(8, 1, 36, deep).release());
  ASSERT_TRUE(v);
  std::vector<COLORREF16> s;
  // Starts at a value other than 0, so the check for 0 further down shows that the frame number
  // was really written for a still image.
  uint64_t frame = 7;
  EXPECT_EQ(GetProfileSamples(v, s, frame), -1);  // nothing selected
  selectedIn_ = v;
  object_ = {2, {{-3, 0}, {3, 0}}};  // starts outside: only the inside points
  EXPECT_EQ(GetProfileSamples(v, s, frame), 4095);
  EXPECT_EQ(frame, 0u);
  // The walk covers x from -3 to 2, as the end at 3 is left out; of these six points only 0, 1 and
  // 2 lie in the image.
  ASSERT_EQ(s.size(), 3u);
  // The third value given for pixel 0, 4000, comes back as red, and the first, 0, as blue.
  EXPECT_EQ((std::vector<int>{s[0].red, s[0].green, s[0].blue}), (std::vector<int>{4000, 100, 0}));
  EXPECT_EQ(s[2].red, 4002);
  object_ = {2, {{20, 0}, {30, 0}}};  // wholly outside
  // A selected line that misses the image gives 0, unlike the -1 for no selection, and the three
  // samples of the call before must be gone from the vector.
  EXPECT_EQ(GetProfileSamples(v, s, frame), 0);
  EXPECT_TRUE(s.empty());

  // 8-bit palette image: colours through the table, full scale 255.
  std::vector<RGBQUAD> table(256);
  // An RGBQUAD is ordered blue, green, red, so entry i has blue i and red 255 - i. A mix-up of the
  // channels, or a raw index taken as grey, would show in the samples.
  for (int i = 0; i < 256; ++i) table[size_t(i)] = {uint8_t(i), 0, uint8_t(255 - i), 0};
  CScopeView* p = Open(imaging_test::Make(4, 2, 8, {1, 2, 3, 4, 5, 6, 7, 8}, table).release());
  selectedIn_ = p;
  object_ = {2, {{0, 1}, {3, 1}}};
  EXPECT_EQ(GetProfileSamples(p, s, frame), 255);
  ASSERT_EQ(s.size(), 3u);
  // The line runs along row 1, whose first index is 5: red 255 - 5 = 250, green 0, blue 5.
  EXPECT_EQ((std::vector<int>{s[0].red, s[0].green, s[0].blue}), (std::vector<int>{250, 0, 5}));
}

TEST_F(ProfileViewTest, MeasureToolClicksRefreshTheBoundProfile) {
  // A measurement tool that has just made or changed a profile line shows it in the profile window.
  CScopeView* v = Open(imaging_test::Grey(64, 48, [](int x, int) { return x * 4; }).release());
  ASSERT_TRUE(v);
  selectedIn_ = v;
  object_ = {2, {{0, 10}, {40, 10}}};
  std::vector<int> events;
  (*layers_)->toolMouse = [&](CScopeView*, int e, QPoint, Qt::KeyboardModifiers) { events.push_back(e); };
  int refreshes = 0;
  // Wraps the real sampling function to count how often the profile window asks for samples, which
  // is how the test sees a refresh.
  CProfileDlg::SetProvider([&](CScopeView* view, std::vector<COLORREF16>& s, uint64_t& f) {
    ++refreshes;
    return GetProfileSamples(view, s, f);
  });
  CProfileDlg* dlg = RunProfileCommand(frame_.get());
  ASSERT_TRUE(dlg);
  dlg->BindToView(v, false);
  v->SetToolMode(2);
  // Mouse events take viewport coordinates, so the scroll position is subtracted from the image's
  // corner; 5 pixels further in, the click surely lands on the picture.
  const QPoint at = v->GetImageRect().topLeft() - v->ScrollPosition() + QPoint(5, 5);
  // The events are the codes that toolMouse receives: 0 and 2 for the left button's press and
  // release, 3 and 4 for the right button's. They arrive whether or not the profile is refreshed.
  const struct {
    int tool;
    Qt::MouseButton button;
    int refreshes;
    std::vector<int> events;
  } cases[] = {
      {5, Qt::LeftButton, 1, {0, 2}},   // a shape tool's button-up
      {3, Qt::LeftButton, 0, {0, 2}},   // a tool that makes no profile line
      {3, Qt::RightButton, 2, {3, 4}},  // right button down and up, whatever the tool
  };
  for (const auto& c : cases) {
    g_currentToolKind = c.tool;
    // Binding the view and the cases before may have asked for samples already, so each case
    // counts from zero.
    refreshes = 0;
    events.clear();
    QTest::mousePress(v->viewport(), c.button, {}, at);
    QTest::mouseRelease(v->viewport(), c.button, {}, at);
    EXPECT_EQ(refreshes, c.refreshes) << c.tool << " " << c.button;
    EXPECT_EQ(events, c.events) << c.tool << " " << c.button;
  }
  (*layers_)->toolMouse = nullptr;
  g_currentToolKind = 0;
  v->SetToolMode(0);
  // The provider is shared by the whole program and refers to this test's local counter, so it
  // must be taken out before the test returns.
  CProfileDlg::SetProvider(nullptr);
}

TEST_F(ProfileViewTest, CaptureOpensTheChartAsANewImageWindow) {
  CProfileDlg dlg(false);
  dlg.show();
  PumpEvents();
  // The views are compared with the count before, so the test depends only on the one window that
  // the capture adds.
  const size_t before = OpenImageViews().size();
  dlg.Action(CProfileDlg::kCapture)->trigger();
  PumpEvents();
  ASSERT_EQ(OpenImageViews().size(), before + 1);
  const PackedDib* shot = OpenImageViews().back()->Image();
  ASSERT_TRUE(shot);
  EXPECT_GT(shot->biWidth, 0);
  // The captured picture comes from no file, so its window carries an untitled number, which is
  // never 0 here.
  EXPECT_NE(OpenImageViews().back()->UntitledNumber(), 0u);
}

// A live window of the capture engine (its reader a fake that the test feeds).
class LiveViewHooksTest : public ProfileViewTest {
 protected:
  void SetUp() override {
    ProfileViewTest::SetUp();
    // The braces zero the fields that are not set below. The numbers are the window messages by
    // which the engine reports to the program.
    TrelvoInit init{};
    init.msgFrameEvent = 1128;
    init.msgEngineEvent = 1131;
    init.msgRecordState = 1126;
    init.msgFrameReady = 2124;
    init.msgCaptureDone = 2125;
    ASSERT_EQ(trelvo_init(&init), 0);
    fake_ = std::make_unique<trelvo::FakeEngine>();
  }
  // The profile window goes first, as it may still be bound to the live view. The frames close and
  // their events run while the engine and its fake still exist; only after the base class has
  // cleaned up are the fake and then the engine ended, the reverse of the set-up.
  void TearDown() override {
    if (CProfileDlg* dlg = CProfileDlg::Instance()) delete dlg;
    CloseAllFrames(frame_.get());
    PumpEvents();
    ProfileViewTest::TearDown();
    fake_.reset();
    trelvo_fini();
  }
  // The request travels boxed with the posted message and is only handled by the pump. The result
  // is null when no capture frame became active or it is of another type, so callers check it.
  CScopeFrame* OpenCamera() {
    ui::Post(frame_.get(), msg::kCreateLiveWindow, 0, 0,
             std::make_unique<ui::Boxed<CameraOpenRequest>>(CameraOpenRequest{"cam-1", "Camera A", 1, 0, nullptr}));
    PumpEvents();
    return dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  }
  std::unique_ptr<trelvo::FakeEngine> fake_;
};

TEST_F(LiveViewHooksTest, DeviceEventBitsReachTheCameraPane) {
  CScopeFrame* live = OpenCamera();
  ASSERT_NE(live, nullptr);
  std::vector<uint32_t> bits;
  // The callback writes to a local vector through a reference, so it is removed again before the
  // test ends.
  TheCameraPane().onSamEvent = [&](uint32_t b) { bits.push_back(b); };
  ui::Post(live->View(), 2138, 0x0105, 0);
  PumpEvents();
  TheCameraPane().onSamEvent = nullptr;
  EXPECT_EQ(bits, std::vector<uint32_t>{0x0105});
}

TEST_F(LiveViewHooksTest, ALineOverTheLivePictureFollowsEveryFrame) {
  CScopeFrame* live = OpenCamera();
  ASSERT_NE(live, nullptr);
  CScopeView* v = live->View();
  selectedIn_ = v;
  // The walk gives x = 1, 2, 3 and 4 on row 2, hence the four samples per frame expected below.
  object_ = {2, {{1, 2}, {5, 2}}};
  // A frame must be there before the command, so that the profile and the first recorded line have
  // pixels to show, all of value 10.
  ASSERT_EQ(fake_->PushFrame(10, 10, 10), 1);
  PumpEvents();
  ASSERT_TRUE(OnViewAnalysisCommand(v, 30916));
  PumpEvents();
  CProfileDlg* dlg = CProfileDlg::Instance();
  ASSERT_TRUE(dlg && dlg->isVisible());
  ASSERT_EQ(dlg->BoundView(), v);
  QTemporaryDir dir;
  const QString path = dir.filePath("live.txt");
  dlg->chooseTextFile = [&] { return path; };
  // A fixed clock makes the time stamp of each line predictable; the 6 milliseconds are written as
  // .006.
  dlg->wallClock = [] { return win::WallTime{2026, 1, 2, 3, 4, 5, 6}; };
  dlg->Action(CProfileDlg::kRecord)->trigger();
  ASSERT_TRUE(dlg->Recording());

  // Each frame the view is told of refreshes the chart with that frame's pixels under the line.
  for (int value : {40, 90, 200}) {
    // The events are pumped after each single frame, so the chart is read only once that frame has
    // been handled.
    ASSERT_EQ(fake_->PushFrame(uint8_t(value), uint8_t(value), uint8_t(value)), 1);
    PumpEvents();
    std::vector<GraphSample> chart;
    int maximum = 0;
    QPoint positions;
    dlg->Chart()->GetSamples(chart, maximum, positions);
    ASSERT_EQ(chart.size(), 4u) << value;
    EXPECT_EQ(maximum, 255);
    for (const GraphSample& g : chart) EXPECT_EQ((std::array<int, 3>{g.red, g.green, g.blue}), (std::array<int, 3>{value, value, value}));
  }
  dlg->Action(CProfileDlg::kRecord)->trigger();
  ASSERT_FALSE(dlg->Recording());
  // One recording line at the start and one per frame, each with the frame's number.
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Splitting at the line feed leaves the carriage return on each line, which is why the expected
  // ends carry one.
  const QList<QByteArray> lines = f.readAll().split('\n');
  ASSERT_EQ(lines.size(), 5);  // four lines and the empty rest after the last end
  const char* want[] = {": 10,10,10,10\r", ": 40,40,40,40\r", ": 90,90,90,90\r", ": 200,200,200,200\r"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(lines[i].startsWith("20260102T03:04:05.006")) << lines[i].toStdString();
    // Only the start and the end are compared; the frame number between them is left open.
    EXPECT_TRUE(lines[i].endsWith(want[i])) << lines[i].toStdString();
  }
}

// Equal channels make a profile count as grey, which the exports write as one column.
std::vector<COLORREF16> Grey(std::initializer_list<int> values) {
  std::vector<COLORREF16> v;
  for (int x : values) v.push_back({uint16_t(x), uint16_t(x), uint16_t(x)});
  return v;
}

// The profile window over a stand-in provider.
class ProfileDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CProfileDlg::SetProvider([this](CScopeView*, std::vector<COLORREF16>& s, uint64_t& frame) {
      s = samples;
      frame = frameValue;
      return result;
    });
    dlg = std::make_unique<CProfileDlg>(true);
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
  }
  // The window is destroyed while its provider and the scripted prompter are still in place, so
  // nothing it does while closing reaches the real ones.
  void TearDown() override {
    dlg.reset();
    CProfileDlg::SetProvider(nullptr);
    prompter_.reset();
  }
  // Only an address to tell views apart, such as 0x1000 and 0x2000; no object lies there, so it
  // must never be dereferenced. A number of 0 would give null, which means no view.
  CScopeView* FakeView(int n) { return reinterpret_cast<CScopeView*>(uintptr_t(0x1000 * n)); }
  // The window is shown and bound before it is refreshed, and the second pump lets messages queued
  // by the refresh, such as the tip, arrive before the test looks.
  void ShowBound(CScopeView* view, bool live) {
    dlg->show();
    dlg->BindToView(view, live);
    PumpEvents();
    dlg->Refresh();
    PumpEvents();
  }
  // A file that cannot be opened reads as empty, so a missing export fails the comparison with the
  // expected text.
  QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  std::vector<COLORREF16> samples;
  uint64_t frameValue = 0;
  // What the provider returns, as GetProfileSamples() does: the full scale, 0 when no point lies
  // in the image, or -1 when nothing is selected.
  int result = 255;
  std::unique_ptr<CProfileDlg> dlg;
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  QTemporaryDir dir_;
};

TEST_F(ProfileDlgTest, GreyTextExportTruncatesTheLuminance) {
  samples = Grey({1, 0, 255, 100});
  ShowBound(FakeView(1), false);
  bool asked = false;
  dlg->chooseChannels = [&](int&, int&, int&, int&) { return asked = true; };
  const QString path = dir_.filePath("grey.txt");
  dlg->chooseTextFile = [&] { return path; };
  dlg->Action(CProfileDlg::kExport)->trigger();
  // Grey samples leave no channels to choose between, so the export must not ask.
  EXPECT_FALSE(asked);
  // 0.587 + 0.299 + 0.114 adds up to just under 1, so a sample of 1 reads 0.
  EXPECT_EQ(Read(path), QByteArray("0\r\n0\r\n255\r\n100\r\n"));
}

TEST_F(ProfileDlgTest, DeepProfileKeepsLuminanceWithinTheFullScale) {
  samples = {{65535, 65535, 65535}, {65535, 0, 0}, {1, 2, 3}};
  result = 65535;
  ShowBound(FakeView(1), false);
  const QString path = dir_.filePath("deep.txt");
  ASSERT_TRUE(dlg->ExportTextTo(path, 1, 1, 1, 1));
  // The fourth column is the luminance, cut to a whole number: pure red gives 0.299 * 65535 =
  // 19594.965, so 19594, and 1, 2, 3 gives 0.299 + 1.174 + 0.342 = 1.815, so 1.
  EXPECT_EQ(Read(path), QByteArray("65535\t65535\t65535\t65534\r\n65535\t0\t0\t19594\r\n1\t2\t3\t1\r\n"));
  for (const GraphSample& s : {GraphSample{65535, 65535, 65535}, GraphSample{0, 65535, 65535}})
    EXPECT_LE(ProfileLuminance(s, 65535), 65535);
  // A sample above the full scale is capped: 300 in each channel still gives 255.
  EXPECT_EQ(ProfileLuminance(GraphSample{300, 300, 300}, 255), 255);
}

// The workbook's sheet as text, through unzip.
QByteArray SheetXml(const QString& book) {
  // With -p unzip writes the sheet to its standard output. If it cannot be started the result is
  // empty, which the caller checks first.
  QProcess unzip;
  unzip.start("unzip", {"-p", book, "xl/worksheets/sheet1.xml"});
  unzip.waitForFinished(20000);
  return unzip.readAllStandardOutput();
}

TEST_F(ProfileDlgTest, OneColouredPixelMakesFourColumnsAndAsksForChannels) {
  samples = Grey({10, 20, 30});
  // One channel of one sample now differs, which is enough to turn the whole profile into a colour
  // one: the rows with equal channels get four columns too.
  samples[1].red = 21;
  ShowBound(FakeView(1), false);
  const QString book = dir_.filePath("p.xlsx");
  ASSERT_TRUE(dlg->WriteWorkbook(book));
  const QByteArray xml = SheetXml(book);
  ASSERT_FALSE(xml.isEmpty()) << "the workbook holds no sheet (or unzip is missing: scripts/setup)";
  EXPECT_TRUE(xml.contains("<c r=\"A1\"><v>10</v></c><c r=\"B1\"><v>10</v></c><c r=\"C1\"><v>10</v></c>"
                           "<c r=\"D1\"><v>10</v></c>"))
      << xml.toStdString();
  EXPECT_TRUE(xml.contains("<c r=\"A2\"><v>21</v></c>"));
  EXPECT_TRUE(xml.contains("<c r=\"D3\">"));

  int asked = 0;
  dlg->chooseChannels = [&](int& r, int& g, int& b, int& l) {
    ++asked;
    // Only red and luminance are chosen, so the text has two columns. The second row is 21 and
    // 0.299 * 21 + 0.701 * 20 = 20.299, cut to 20.
    r = 1, g = 0, b = 0, l = 1;
    return true;
  };
  const QString path = dir_.filePath("colour.txt");
  dlg->chooseTextFile = [&] { return path; };
  dlg->Action(CProfileDlg::kExport)->trigger();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Read(path), QByteArray("10\t10\r\n21\t20\r\n30\t30\r\n"));

  // A grey profile fills one column.
  samples = Grey({7, 8});
  // The window keeps the samples of its last refresh, so the new ones reach the workbook only
  // after this call.
  dlg->Refresh();
  ASSERT_TRUE(dlg->WriteWorkbook(book));
  const QByteArray grey = SheetXml(book);
  EXPECT_TRUE(grey.contains("<c r=\"A2\"><v>7</v></c>")) << grey.toStdString();
  EXPECT_FALSE(grey.contains("B1"));
}

// What the spreadsheet launcher of the next test was handed, and its answer.
QString profileBookOpened;
// These two stand outside the test so that the launcher can use them without capturing anything.
bool profileBookAnswer = true;

TEST_F(ProfileDlgTest, SpreadsheetExportOpensTheWorkbookOrSaysItCannot) {
  samples = Grey({1, 2});
  ShowBound(FakeView(1), false);
  // A reference, so the checks after each export see the path of the latest workbook and not the
  // first one.
  QString& opened = profileBookOpened;
  profileBookAnswer = true;
  const SpreadsheetLauncher before = SetSpreadsheetLauncher([](const QString& p) {
    profileBookOpened = p;
    return profileBookAnswer;
  });
  dlg->Action(CProfileDlg::kExportExcel)->trigger();
  EXPECT_TRUE(opened.endsWith(".xlsx"));
  EXPECT_TRUE(QFile::exists(opened));
  EXPECT_TRUE(script_.shown.empty());
  // The workbook lies in a folder of its own that only the user may enter, whose name is not the
  // process number another user could claim first.
  const QFileInfo folder(QFileInfo(opened).absolutePath());
  EXPECT_NE(folder.absoluteFilePath(), QDir::temp().absolutePath());
  EXPECT_FALSE(folder.fileName().endsWith(QString::number(QCoreApplication::applicationPid())));
  // No permission bit for the group or for others may be set.
  EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::WriteOther | QFile::ExeOther),
            QFile::Permissions());
  EXPECT_EQ(folder.ownerId(), ::getuid());
  QDir(folder.absoluteFilePath()).removeRecursively();
  // Removed behind the dialog's back: the next workbook goes to a new private folder.
  dlg->Action(CProfileDlg::kExportExcel)->trigger();
  EXPECT_TRUE(QFile::exists(opened));
  QDir(QFileInfo(opened).absolutePath()).removeRecursively();
  profileBookAnswer = false;
  dlg->Action(CProfileDlg::kExportExcel)->trigger();
  // The two exports before showed nothing, so the one message belongs to the launcher's refusal.
  EXPECT_EQ(script_.shown.size(), 1u);
  SetSpreadsheetLauncher(before);
}

TEST_F(ProfileDlgTest, TipShowsOncePerShowing) {
  // With -1 from the provider there is no line to show, which is the case that brings up the tip.
  result = -1;
  ShowBound(FakeView(1), false);
  dlg->Refresh();
  PumpEvents();
  EXPECT_EQ(script_.shown.size(), 1u);
  dlg->reject();  // closing hides and re-arms the tip
  EXPECT_FALSE(dlg->isVisible());
  dlg->show();
  dlg->Refresh();
  dlg->Refresh();
  PumpEvents();
  // Two refreshes since the window was shown again add one tip to the first.
  EXPECT_EQ(script_.shown.size(), 2u);
  // Samples clear the pending tip; no samples clear the chart.
  result = 255;
  samples = Grey({1, 2, 3});
  dlg->reject();
  dlg->show();
  dlg->Refresh();
  EXPECT_FALSE(dlg->TipPending());
  EXPECT_TRUE(dlg->Chart()->HasData());
  // The provider still hands out three samples here; the returned 0 alone must empty the chart.
  result = 0;
  dlg->Refresh();
  EXPECT_FALSE(dlg->Chart()->HasData());
}

TEST_F(ProfileDlgTest, RecordButtonFollowsTheBoundViewAndWritesCrLfLines) {
  samples = Grey({10, 20, 30});
  QAction* record = dlg->Action(CProfileDlg::kRecord);
  ShowBound(FakeView(1), false);
  EXPECT_FALSE(record->isEnabled());  // still image
  frameValue = 42;
  dlg->BindToView(FakeView(2), true);
  PumpEvents();
  dlg->Refresh();
  EXPECT_TRUE(record->isEnabled());
  dlg->wallClock = [] { return win::WallTime{2026, 3, 4, 5, 6, 7, 89}; };
  const QString path = dir_.filePath("rec.txt");
  dlg->chooseTextFile = [&] { return path; };
  // Starting to record writes a line at once from the current samples, which is where the line of
  // frame 42 comes from.
  record->trigger();
  ASSERT_TRUE(dlg->Recording());
  EXPECT_TRUE(record->isChecked());
  frameValue = 43;
  dlg->Refresh();
  // Another view: the recording pauses and the button cannot stop it.
  dlg->BindToView(FakeView(3), true);
  PumpEvents();
  EXPECT_FALSE(record->isEnabled());
  EXPECT_FALSE(record->isChecked());
  // This refresh with view 3 bound must leave no line in the file of view 2.
  dlg->Refresh();
  dlg->BindToView(FakeView(2), true);
  PumpEvents();
  EXPECT_TRUE(record->isEnabled());
  EXPECT_TRUE(record->isChecked());
  // A frame number of 0 means none, so the last line has its time stamp followed directly by the
  // colon.
  frameValue = 0;
  dlg->Refresh();
  record->trigger();
  EXPECT_FALSE(dlg->Recording());
  EXPECT_EQ(Read(path), QByteArray("20260304T05:06:07.089, 42: 10,20,30\r\n"
                                   "20260304T05:06:07.089, 43: 10,20,30\r\n"
                                   "20260304T05:06:07.089: 10,20,30\r\n"));
}

TEST_F(ProfileDlgTest, FilesThatCannotBeCreatedAreReported) {
  samples = Grey({1});
  ShowBound(FakeView(2), true);
  // The parent folders do not exist, so creating the file fails whatever rights the user has.
  const QString bad = dir_.filePath("no/such/folder/x.txt");
  dlg->chooseTextFile = [&] { return bad; };
  dlg->Action(CProfileDlg::kRecord)->trigger();
  EXPECT_FALSE(dlg->Recording());
  EXPECT_EQ(script_.shown.size(), 1u);
  dlg->Action(CProfileDlg::kExport)->trigger();
  EXPECT_EQ(script_.shown.size(), 2u);
}

TEST_F(ProfileDlgTest, StatisticsToggleIsStored) {
  TempProfile profile;
  // The setting is read and written through this global key, so it is pointed at the temporary
  // profile first and closed again before that profile goes away.
  PddllKey::Open(profile.profile.get());
  ASSERT_TRUE(dlg->Chart()->IsStatisticsShown());
  dlg->Action(CProfileDlg::kStat)->trigger();
  EXPECT_FALSE(dlg->Chart()->IsStatisticsShown());
  EXPECT_EQ(PddllKey::Current()->GetDword("Profile", "Stat"), std::optional<uint32_t>(0));
  // A value of another type counts as missing.
  profile.store->Set(reg::Scope::User, profile->RegistryKey() + "\\pddll\\Profile", "Stat", reg::Value::String("0"));
  // The stored text "0" is not taken for the number 0; the call falls back to the default of 1.
  EXPECT_EQ(PddllKey::Current()->GetDword("Profile", "Stat", 1), 1u);
  PddllKey::Open(nullptr);
}

TEST(CopyImageRect, PutsTheDibBytesOnTheClipboard) {
  // Each pixel holds x + 10 * y, so its value tells where it came from.
  imaging_test::Dib image = imaging_test::Grey(8, 6, [](int x, int y) { return x + 10 * y; });
  ASSERT_TRUE(CopyImageRectToClipboard(image.get(), nullptr, 2, 1, 3, 2));
  const QMimeData* m = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(m && m->hasFormat(kDibMime));
  const QByteArray block = m->data(kDibMime);
  // The block is checked before the cast below, which reads its header and rows in place.
  ASSERT_TRUE(PackedDib::IsValidBlock(block.constData(), size_t(block.size())));
  const auto* dib = reinterpret_cast<const PackedDib*>(block.constData());
  EXPECT_EQ(dib->biWidth, 3);
  EXPECT_EQ(dib->Row(0)[0], 12);
  // Column 2 of row 1 in the copy is x = 2 + 2, y = 1 + 1 in the source, so 4 + 20 = 24.
  EXPECT_EQ(dib->Row(1)[2], 24);
  EXPECT_FALSE(m->imageData().isNull());
  EXPECT_FALSE(CopyImageRectToClipboard(nullptr, nullptr, 0, 0, 1, 1));
}

}  // namespace
