// Automatic capture names: time-stamp patterns, running numbers, extensions for deep images and
// measurement blocks, and unique names under many threads, in a temporary folder.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "app/shell/AutoCaptureNames.h"
#include "app/core/Profile.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "tests/app/TestUtil.h"

namespace {

// Drives MakeAutoCaptureFileName and the helpers around it in a temporary folder, with the clock
// replaced by now_, so that expected names can be written out in full. SetUp saves the global
// settings and hooks, puts default settings in place and points Env() at a fresh profile; TearDown
// puts the saved ones back. A test changes the shared settings, calls Make() or the function
// itself, and compares the result with In(name), the full path below the temporary folder.
class AutoCaptureNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = TheCaptureFileSettings();
    savedEnv_ = TheCaptureFilesEnv();
    TheCaptureFileSettings() = CaptureFileSettings{};
    Env().profile = profile_.profile.get();
    Env().astronomy = false;
    // The lambda holds this and reads now_ on each call, so it must not outlive the fixture;
    // restoring savedEnv_ in TearDown removes it.
    TheCaptureFilesEnv().now = [this] { return now_; };
  }
  void TearDown() override {
    TheCaptureFileSettings() = saved_;
    TheCaptureFilesEnv() = savedEnv_;
    // Env() keeps a plain pointer into profile_, which dies with the fixture, so the pointer is
    // cleared first.
    Env().profile = nullptr;
    Env().astronomy = false;
  }
  // Fills in the temporary folder only when the caller gave none. The arguments are a copy, so a
  // caller can reuse its own.
  QString Make(AutoCaptureNameArgs a, FlorixOptions* o = nullptr) {
    if (a.folder.isEmpty()) a.folder = dir_.path();
    return MakeAutoCaptureFileName(a, o);
  }
  QString In(const QString& name) const { return dir_.filePath(name); }

  TempProfile profile_;
  QTemporaryDir dir_;
  CaptureFileSettings saved_;
  CaptureFilesEnv savedEnv_;
  QDateTime now_{QDate(2024, 3, 5), QTime(14, 7, 9, 123)};
};

TEST_F(AutoCaptureNamesTest, TimeStampPatterns) {
  const struct {
    int pattern;
    const char* name;
  } rows[] = {
      {0, "240305140709"},          {1, "20240305140709"},          {2, "24-03-05-14-07-09"},
      {3, "2024-03-05-14-07-09"},   {4, "20240305140709123"},       {5, "2024-03-05-14-07-09-123"},
      {9, "2024-03-05-14-07-09-123"},
  };
  // Pattern 9 lies beyond the numbered ones 0 to 5 and is expected to give the same text as 5,
  // with milliseconds.
  for (const auto& r : rows) {
    EXPECT_EQ(FormatTimeStampName(r.pattern, &now_), r.name) << r.pattern;
    // Without a time the injected clock is read.
    EXPECT_EQ(FormatTimeStampName(r.pattern), r.name) << r.pattern;
  }
  TheCaptureFileSettings().nameFormat = 1;
  EXPECT_EQ(Make({}), In("20240305140709.tif"));
}

TEST_F(AutoCaptureNamesTest, RunningNumbersTitlesPrefixAndRawNames) {
  CaptureFileSettings& s = TheCaptureFileSettings();
  s.nameFormat = 6;
  s.fileType = "png";
  // The counter is a global outside the saved settings, so the test sets it to 0 here and puts the
  // old value back itself.
  const uint32_t before = g_untitledCounter.exchange(0);
  EXPECT_EQ(Make({}), In("0001.png"));
  EXPECT_EQ(Make({}), In("0002.png"));
  AutoCaptureNameArgs numbered;
  numbered.number = 17;
  EXPECT_EQ(Make(numbered), In("0017.png"));
  // The explicit 17 was padded to four digits and used as it is; the counter still stands at 2
  // from the first two calls.
  EXPECT_EQ(g_untitledCounter.load(), 2u);
  g_untitledCounter = before;

  s.prefix = "lab-";
  AutoCaptureNameArgs titled;
  titled.title = "../../escape/slide";  // a title never leads out of the folder
  // The title replaces the running number although nameFormat is still 6. Only its last path part,
  // slide, is kept, and the prefix goes before that part.
  EXPECT_EQ(Make(titled), In("lab-slide.png"));
  AutoCaptureNameArgs raw;
  raw.title = "frame";
  raw.raw = true;
  // Raw captures do not follow the png file type: they get .dng, or .fit once astronomy is on.
  EXPECT_EQ(Make(raw), In("lab-frame.dng"));
  Env().astronomy = true;
  EXPECT_EQ(Make(raw), In("lab-frame.fit"));
}

TEST_F(AutoCaptureNamesTest, DeepImagesAndMeasurementBlocksChangeTheExtension) {
  CaptureFileSettings& s = TheCaptureFileSettings();
  s.fileType = "jpg";
  AutoCaptureNameArgs a;
  a.title = "x";
  a.deepColour = true;
  FlorixOptions o{};
  EXPECT_EQ(Make(a, &o), In("x.tif"));
  // The format in the options is set along with the extension, so the file's content and its name
  // agree.
  EXPECT_EQ(o.format, uint32_t(FLORIX_TIFF));
  s.fileType = "png";
  // Png is kept for deep colour, while jpg above had to give way to tif.
  EXPECT_EQ(Make(a, &o), In("x.png"));
  EXPECT_EQ(o.format, uint32_t(FLORIX_PNG));

  // A 70 000-byte block does not fit JPEG: the saved or default extension that carries it.
  s.fileType = "jpg";
  profile_->WriteString("titleext", "save", "png");
  EXPECT_EQ(GetAutoSaveExtension(0), ".jpg");
  EXPECT_EQ(GetAutoSaveExtension(1000), ".jpg");
  EXPECT_EQ(GetDefaultSaveExtension(70000, true), ".png");
  s.fileType = "tif";
  profile_->WriteString("titleext", "save", "jpg");
  // The saved jpg cannot carry the block either, so it is passed over and the result is .tif.
  EXPECT_EQ(GetDefaultSaveExtension(70000, true), ".tif");

  // Bmp stays the default only while Auto\BMP allows it.
  s.fileType = "bmp";
  FixAutoSaveFormat();
  EXPECT_EQ(s.fileType, "tif");
  s.fileType = "bmp";
  profile_->WriteInt("Auto", "BMP", 1);
  FixAutoSaveFormat();
  EXPECT_EQ(s.fileType, "bmp");
}

TEST_F(AutoCaptureNamesTest, ExistingFilesAndRepeatedStampsGetNumberedNames) {
  TheCaptureFileSettings().nameFormat = 1;
  AutoCaptureNameArgs unique;
  unique.unique = true;
  unique.time = &now_;
  const QString base = In("20240305140709.tif");
  // The test creates no file between these three calls, yet the names move on: with the unique
  // flag, a name already handed out counts as taken.
  EXPECT_EQ(Make(unique), base);
  EXPECT_EQ(Make(unique), In("20240305140709(1).tif"));
  EXPECT_EQ(Make(unique), In("20240305140709(2).tif"));

  // Without the unique flag only existing files push the name on.
  AutoCaptureNameArgs plain;
  plain.title = "cell";
  EXPECT_EQ(Make(plain), In("cell.tif"));
  QFile(In("cell.tif")).open(QIODevice::WriteOnly);
  QFile(In("cell(1).tif")).open(QIODevice::WriteOnly);
  EXPECT_EQ(Make(plain), In("cell(2).tif"));

  // The "(n)" goes into the file name, never into a dotted folder.
  const struct {
    const char* in;
    int n;
    const char* out;
  } rows[] = {{"/data/run.2/shot", 1, "/data/run.2/shot(1)"},
              {"/data/run.2/shot.png", 3, "/data/run.2/shot(3).png"},
              {"shot", 2, "shot(2)"}};
  for (const auto& r : rows) EXPECT_EQ(MakeNumberedName(r.in, r.n), r.out);
  QDir(dir_.path()).mkpath("run.2");
  // With no file type the name has no extension, so the only dot in the path is the one in run.2.
  // Searching the whole path for a dot would put the number into the folder name.
  TheCaptureFileSettings().fileType.clear();
  AutoCaptureNameArgs dotted;
  dotted.folder = In("run.2");
  dotted.title = "shot";
  QFile(In("run.2/shot")).open(QIODevice::WriteOnly);
  EXPECT_EQ(Make(dotted), In("run.2/shot(1)"));
}

TEST_F(AutoCaptureNamesTest, EightThreadsNeverGetTheSameName) {
  TheCaptureFileSettings().nameFormat = 1;
  const QString folder = dir_.path();
  constexpr int kThreads = 8, kEach = 25;
  // The outer vector gets its full size before the threads start, and each thread appends only to
  // its own inner list, so the test needs no lock.
  std::vector<std::vector<QString>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      AutoCaptureNameArgs a;
      a.folder = folder;
      a.unique = true;
      // All threads use the same time, so only the number suffix can tell their names apart.
      a.time = &now_;
      for (int i = 0; i < kEach; ++i) names[t].push_back(MakeAutoCaptureFileName(a, nullptr));
    });
  for (std::thread& t : threads) t.join();
  std::set<QString> all;
  for (const auto& list : names) all.insert(list.begin(), list.end());
  // The set drops duplicates, so one repeated name would make it smaller than 8 * 25 = 200.
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
}

TEST_F(AutoCaptureNamesTest, CaptureFolderAndItsSubFoldersAreMade) {
  profile_->WriteString("Auto", "Path", In("captures/"));
  TheCaptureFileSettings().autoSubdir = 1;
  AutoCaptureNameArgs a;
  a.title = "x";
  // Called directly, because Make() would fill in the empty folder and the profile's Path would
  // not be used.
  EXPECT_EQ(MakeAutoCaptureFileName(a, nullptr), In("captures/20240305/x.tif"));
  EXPECT_TRUE(QDir(In("captures/20240305")).exists());
  // Astronomy: the date and target folders of the target-list mode, below Autoastro\Path.
  Env().astronomy = true;
  profile_->WriteString("Autoastro", "Path", In("astro"));
  TheCaptureFileSettings().astroSubdir = 6;
  TheCaptureFileSettings().currentTarget = "M42";
  EXPECT_EQ(MakeAutoCaptureFileName(a, nullptr), In("astro/20240305/M42/x.tif"));
  EXPECT_TRUE(QDir(In("astro/20240305/M42")).exists());
  // No target: only the date level.
  TheCaptureFileSettings().currentTarget = "NA";
  EXPECT_EQ(MakeAutoCaptureFileName(a, nullptr), In("astro/20240305/x.tif"));
  Env().astronomy = false;
  // A folder that cannot be made gives no name.
  QFile(In("file")).open(QIODevice::WriteOnly);
  // A plain file stands where the parent folder would have to be, so creating sub fails.
  a.folder = In("file/sub");
  EXPECT_TRUE(MakeAutoCaptureFileName(a, nullptr).isEmpty());
}

}  // namespace
