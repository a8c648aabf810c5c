// Capture folders and names on real temporary folders with a fixed local time, and the raw file
// layout written and read back byte for byte.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstring>

#include "app/widgets/FileDialogs.h"
#include "app/widgets/NameDlg.h"
#include "app/core/PackedDib.h"
#include "app/shell/CaptureFiles.h"
#include "app/shell/RawLayout.h"
#include "app/shell/Settings.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "sdk/usb/Md5.h"
#include "tests/app/TestUtil.h"
#include "tests/app/shell/CaptureFixture.h"

namespace {

// Checks the naming of recordings, the folders they go to and the stored settings through the
// CaptureFiles fixture, and the raw frame layout through a fixture of its own. The naming tests
// set the shared settings or the profile, call one function and compare whole paths at the fixed
// time kNow; a file is made with Touch where its name must count as taken. The raw tests store a
// field list as a blob, load it into g_rawFileSettings, and compare the bytes that
// WriteRawFrameFile puts out. Both fixtures restore the globals they replace.
TEST_F(CaptureFiles, RecordNamesTakeTheNextFreeStampOrNumber) {
  CaptureFileSettings& s = TheCaptureFileSettings();
  s.recordFolder = dir_.filePath("rec");
  s.recordNameFormat = 3;
  const QString folder = s.recordFolder + "/";
  // Same second: suffixes without padding, counted again on every call.
  EXPECT_EQ(Touch(NextRecord()), folder + "2026-03-07-21-05-09.ser");
  EXPECT_EQ(Touch(NextRecord()), folder + "2026-03-07-21-05-09(1).ser");
  // This path is not touched, so it stays free: a further call with the same settings would find
  // (2) again.
  EXPECT_EQ(NextRecord(), folder + "2026-03-07-21-05-09(2).ser");
  s.recordTitle = "m";
  s.recordNameFormat = 0;
  // A title stands directly before a time stamp, but is joined to a number with a dash, as in
  // run-0001 below.
  EXPECT_EQ(NextRecord(), folder + "m260307210509.ser");

  // Numbered: the counter starts at 0 with the program and skips files that are there.
  s.recordTitle = "run";
  s.recordNameFormat = 6;
  s.recordFileType = 1;
  EXPECT_EQ(Touch(NextRecord()), folder + "run-0001.avi");
  EXPECT_EQ(Touch(NextRecord()), folder + "run-0002.avi");
  s.recordCounter = 0;  // a new start
  // The search starts again at 1 and passes 0001 and 0002, which exist on disk.
  EXPECT_EQ(NextRecord(), folder + "run-0003.avi");
  s.recordTitle.clear();
  s.recordFileType = 2;
  // No 0003 file was created and no .mp4 exists, yet the number is 4: the counter moves on when a
  // name is handed out. Without a title the dash goes too.
  EXPECT_EQ(NextRecord(), folder + "0004.mp4");

  // Limits only while they are on.
  s.timeLimitOn = true, s.timeLimit = 90, s.frameLimit = 500;
  QString path;
  // Both start at -1, so the 0 expected for the frame limit shows that it was really written. The
  // stored 500 is not used because only the time limit is switched on.
  int t = -1, f = -1;
  ASSERT_TRUE(MakeRecordFileName(false, path, t, f));
  EXPECT_EQ(t, 90);
  EXPECT_EQ(f, 0);
  EXPECT_TRUE(proposed_.isEmpty()) << "no rename dialog unless the setting is on";
}

TEST_F(CaptureFiles, RenamedRecordingsTakeTheTypedNameAndItsOwnSuffixes) {
  CaptureFileSettings& s = TheCaptureFileSettings();
  s.recordFolder = dir_.filePath("rec");
  s.recordRename = true;
  const QString folder = s.recordFolder + "/";
  struct Case {
    int nameFormat;
    QString proposed, third;  // the third call's name without the dialog
  };
  for (const Case& c : {Case{3, "2026-03-07-21-05-09", "2026-03-07-21-05-09"}, Case{6, "0001", "0003"}}) {
    SCOPED_TRACE(c.nameFormat);
    s.recordNameFormat = c.nameFormat;
    // The counter goes back to 0 so that the numbered case offers 0001 first.
    s.recordCounter = 0;
    proposed_.clear();
    renameTo_ = "m31";
    // The first pass leaves m31.ser behind; without removing it the second pass would start at
    // m31(1).
    QFile::remove(folder + "m31.ser");
    EXPECT_EQ(Touch(NextRecord()), folder + "m31.ser");
    // value(0) gives an empty string if no dialog was asked, so the check fails instead of reading
    // past the end of the list.
    EXPECT_EQ(proposed_.value(0), c.proposed);
    EXPECT_EQ(NextRecord(), folder + "m31(1).ser");
    // The stamp is still free, since only m31.ser was created. The numbered case gives 0003
    // because the first two calls used up 1 and 2, even though the typed name replaced them.
    EXPECT_EQ(NextRecord(false), folder + c.third + ".ser") << "the caller may forbid the dialog";
  }
  // A typed .avi, .mp4 or .ser (any case) chooses the container over the File Type (SER here);
  // a dot elsewhere in the name does not.
  s.recordNameFormat = 3;
  for (const auto& [typed, file] : {std::pair{"m42.avi", "m42.avi"}, std::pair{"M42.MP4", "M42.MP4"},
                                    std::pair{"m42.ser", "m42.ser"}, std::pair{"m42.v2", "m42.v2.ser"},
                                    std::pair{"m42.avi.txt", "m42.avi.txt.ser"}}) {
    // Only the last extension counts: m42.avi.txt ends in .txt, so it still gets .ser. M42.MP4
    // keeps its capitals.
    renameTo_ = typed;
    EXPECT_EQ(NextRecord(), folder + file) << typed;
  }
  // An empty renameTo_ makes the fixture's dialog answer false, which MakeRecordFileName passes on
  // as a failure.
  renameTo_.clear();
  EXPECT_EQ(NextRecord(), "cancelled");
}

TEST_F(CaptureFiles, SubfolderModesAndTargets) {
  struct Case {
    int mode;
    QString target, want;
  };
  // Modes 4 and 5 put the target above the date, 6 and 7 below it; 3, 5 and 7 split the date into
  // year, month and day levels. NA means no target and drops that level alone. Mode 8 leaves the
  // base folder as it is.
  const Case cases[] = {
      {0, "M42", "/b"},
      {1, "M42", "/b/M42"},
      {1, "NA", "/b"},
      {2, "M42", "/b/20260307"},
      {3, "M42", "/b/2026/03/07"},
      {4, "M42", "/b/M42/20260307"},
      {5, "M42", "/b/M42/2026/03/07"},
      {5, "NA", "/b/2026/03/07"},
      {6, "M42", "/b/20260307/M42"},
      {6, "NA", "/b/20260307"},
      {7, "M42", "/b/2026/03/07/M42"},
      {8, "M42", "/b"},
      // A target name from an older list that cannot be one folder level adds nothing.
      {1, "..", "/b"},
      {6, "a/../../x", "/b/20260307"},
      {1, "c:d", "/b"},
  };
  for (const Case& c : cases) {
    // MakeSubfolderPath reads the target from the shared settings, not from an argument, so it has
    // to be set before each call.
    TheCaptureFileSettings().currentTarget = c.target;
    EXPECT_EQ(MakeSubfolderPath("/b", c.mode), c.want) << c.mode << " " << c.target.toStdString();
  }
  EXPECT_EQ(AppendDateFolder("/b", 0), "/b");
  // A slash at the end of the base is not doubled.
  EXPECT_EQ(AppendDateFolder("/b/", 1), "/b/20260307");
  EXPECT_EQ(AppendDateFolder("/b", 2), "/b/2026/03/07");
  // The record folder is created with its subfolders.
  TheCaptureFileSettings().currentTarget = "M42";
  TheCaptureFileSettings().recordSubdir = 5;
  TheCaptureFileSettings().recordFolder = dir_.filePath("rec");
  EXPECT_EQ(GetRecordFolder(), dir_.filePath("rec/M42/2026/03/07"));
  EXPECT_TRUE(QDir(dir_.filePath("rec/M42/2026/03/07")).exists());
}

TEST_F(CaptureFiles, OutputFoldersFromTheProfileOrTheDocumentsFolder) {
  QString path;
  // Empty Path: Documents plus the product's folder, created.
  ASSERT_TRUE(GetOutputFolder(nullptr, path, "Auto", true));
  // docs_ lies inside the temporary folder, so the folder made here does not end up among the
  // user's documents.
  EXPECT_EQ(path, docs_ + "/" + QCoreApplication::applicationName());
  EXPECT_TRUE(QDir(path).exists());
  // Blanks around the stored folder are dropped.
  profile_->WriteString("Record", "Path", "  " + dir_.filePath("videos") + "\t ");
  ASSERT_TRUE(GetOutputFolder(nullptr, path, "Record", false));
  EXPECT_EQ(path, dir_.filePath("videos"));
  EXPECT_FALSE(QDir(path).exists()) << "not created when not asked";
  // A folder that cannot be made is still handed back.
  profile_->WriteString("QuickSave", "Path", "/proc/none/x");
  EXPECT_FALSE(GetOutputFolder(nullptr, path, "QuickSave", true));
  EXPECT_EQ(path, "/proc/none/x");
  // No Documents folder: the current directory, nothing created.
  docs_.clear();
  // The listing is taken before the call and compared afterwards, to show that the fallback left
  // nothing new in the temporary folder.
  const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  ASSERT_TRUE(GetOutputFolder(nullptr, path, "Autoastro", true));
  EXPECT_EQ(path, QDir::currentPath());
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
  // The astronomy folder cache is filled once and then kept.
  profile_->WriteString("Autoastro", "Path", dir_.filePath("astro"));
  EXPECT_EQ(GetAutoastroSettings().folder, dir_.filePath("astro"));
  // The empty folder does not replace the cached one, while the mode is still taken over.
  SetAutoastroFolder("", 3);
  EXPECT_EQ(GetAutoastroSettings().folder, dir_.filePath("astro"));
  EXPECT_EQ(GetAutoastroSettings().subfolderMode, 3);
}

TEST_F(CaptureFiles, FolderFieldsBecomeFullWritablePaths) {
  QWidget dialog;
  auto* field = new QLineEdit(&dialog);
  auto* other = new QLineEdit(&dialog);
  dialog.show();
  // Focus starts on the other field, so finding it on field later shows that the failed check
  // moved it there.
  other->setFocus();
  PumpEvents();
  profile_->WriteString("Autoastro", "Path", dir_.filePath("auto"));
  QString path;
  field->setText("  night/../night2/ ");
  ASSERT_TRUE(ValidateAndCreateFolder(field, path, &dialog));
  // The relative text is trimmed, night/.. cancels out, and the rest is placed below the Autoastro
  // folder from the profile.
  EXPECT_EQ(path, dir_.filePath("auto/night2"));
  EXPECT_TRUE(QDir(path).exists());
  EXPECT_TRUE(script_.shown.empty());

  field->setText("   ");
  EXPECT_FALSE(ValidateAndCreateFolder(field, path, &dialog));
  // ASSERT stops the test here if no box was shown, since the next line reads the first entry.
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_invaliddir"));
  PumpEvents();
  EXPECT_EQ(dialog.focusWidget(), field);

  other->setFocus();
  // The fixture's canWrite hook now answers false, so no folder with real access limits is needed.
  writable_ = false;
  field->setText(dir_.filePath("ro"));
  EXPECT_FALSE(ValidateAndCreateFolder(field, path, &dialog));
  ASSERT_EQ(script_.shown.size(), 2u);
  EXPECT_EQ(script_.shown[1].text, LoText("ids_writabledir"));
  EXPECT_EQ(script_.shown[1].icon, ui::Icon::Warning);
  PumpEvents();
  EXPECT_EQ(dialog.focusWidget(), field);
}

TEST_F(CaptureFiles, NameTextsFormatsAndFilters) {
  EXPECT_EQ(FormatTimeStampName(0, &kNow), "260307210509");
  EXPECT_EQ(FormatTimeStampName(1, &kNow), "20260307210509");
  EXPECT_EQ(FormatTimeStampName(2, &kNow), "26-03-07-21-05-09");
  // Milliseconds are padded to three digits: 42 becomes 042.
  EXPECT_EQ(FormatTimeStampName(4, &kNow), "20260307210509042");
  EXPECT_EQ(FormatTimeStampName(5, &kNow), "2026-03-07-21-05-09-042");
  for (auto [in, out] : {std::pair{"fit (FITS)", "fit"}, {"tif", "tif"}, {" x y", " x y"}}) {
    // StripFormatDescription edits its argument in place, hence the copy. It cuts a description in
    // brackets but leaves other blanks alone, as in " x y".
    QString t = in;
    StripFormatDescription(t);
    EXPECT_EQ(t, out);
  }
  EXPECT_FALSE(IsValidFileName("a:b"));
  EXPECT_TRUE(IsValidFileName("a b "));
  // An empty name passes, so code that needs a name has to test for emptiness separately.
  EXPECT_TRUE(IsValidFileName(""));

  QStringList list;
  FillSaveFormatList(list);
  ASSERT_FALSE(list.isEmpty());
  EXPECT_EQ(list.last(), "fit (FITS)");
  EXPECT_TRUE(list.filter(QRegularExpression("^png \\(")).size() == 1);
  Env().astronomy = false;
  // The list is emptied before each fill, so every check sees the result of one call only.
  list.clear();
  FillSaveFormatList(list);
  EXPECT_FALSE(list.contains("bmp (BMP)"));
  profile_->WriteInt("Auto", "BMP", 1);
  list.clear();
  FillSaveFormatList(list);
  EXPECT_EQ(list.last(), "bmp (BMP)");

  const QString all = LoText("ids_allfiles");
  // The filter is a row of description and pattern pairs split by |, with the all-files pair added
  // and || at the end.
  EXPECT_EQ(BuildFileDialogFilter(filetypes::kAvi), "Avi Files|*.avi|" + all + "|*.*||");
  EXPECT_EQ(BuildPresetFileFilter(".ccpst"), "Preset Files|*.ccpst|" + all + "|*.*||");
  // The converter turns each pair into one Qt name filter and the semicolons between patterns into
  // blanks.
  EXPECT_EQ(FilterToNameFilters(BuildFileDialogFilter("Images|*.jpg;*.jpeg")),
            (QStringList{"Images (*.jpg *.jpeg)", all + " (*.*)"}));
}

TEST_F(CaptureFiles, SettingsLoadAndTheNamingHandOver) {
  Profile& p = *profile_;
  p.WriteString("titleext", "title", "  pre:fix ");
  p.WriteString("titleext", "ext", "png");
  p.WriteInt("Auto", "filenameFormat", 9);
  p.WriteInt("Record", "Format", 6);
  p.WriteInt("Record", "LimitTime", 0);
  p.WriteString("Record", "Title", " M 31 ");
  p.WriteInt("Autoastro", "AutoastroInteval", 0);
  CaptureFileSettings s = LoadCaptureFileSettings(p, true);
  // The colon, which is not valid in a file name, is dropped and the outer blanks are trimmed.
  EXPECT_EQ(s.prefix, "prefix");
  EXPECT_EQ(s.fileType, "png");
  // The stored 9 is brought down to 6, the top of the range; the time limit and the interval,
  // stored as 0, are raised to 1.
  EXPECT_EQ(s.nameFormat, 6);
  EXPECT_EQ(s.recordNameFormat, 6) << "numbered record names survive a restart";
  EXPECT_EQ(s.timeLimit, 1);
  EXPECT_EQ(s.recordTitle, "M 31");
  EXPECT_EQ(s.interval, 1);
  EXPECT_EQ(s.astroSubdir, 6);
  // The same profile loaded with astronomy off: the numbered record format 6 is not accepted and
  // becomes 0, and the subfolder mode starts at 0 instead of 6.
  const CaptureFileSettings m = LoadCaptureFileSettings(p, false);
  EXPECT_EQ(m.recordNameFormat, 0) << "astronomy-only values keep their brackets";
  EXPECT_EQ(m.astroSubdir, 0);
  EXPECT_FALSE(m.countLimitOn);

  TheCaptureFileSettings() = s;
  const QString prefix = "x";
  // The first argument decides where the type goes: 66 stores it, in lower case, as the raw type,
  // 3 stores it as the normal type, and 0 below leaves the normal type alone.
  ApplyCaptureFileSettings(66, 2, "RAW", &prefix);
  EXPECT_EQ(TheCaptureFileSettings().rawFileType, "raw");
  EXPECT_EQ(TheCaptureFileSettings().prefix, "x");
  EXPECT_EQ(TheCaptureFileSettings().nameFormat, 2);
  ApplyCaptureFileSettings(3, 1, "jpg", nullptr);
  EXPECT_EQ(TheCaptureFileSettings().fileType, "jpg");
  // An unknown type is ignored and the earlier jpg stays.
  ApplyCaptureFileSettings(3, 1, "nope", nullptr);
  EXPECT_EQ(TheCaptureFileSettings().fileType, "jpg");
  ApplyCaptureFileSettings(0, 1, "png", nullptr);
  EXPECT_EQ(TheCaptureFileSettings().fileType, "jpg");
  SaveCaptureFileSettings(p, TheCaptureFileSettings());
  EXPECT_EQ(p.GetString("titleext", "ext", ""), "jpg");
  // The later calls passed a null prefix, which kept x rather than clearing it.
  EXPECT_EQ(p.GetString("titleext", "title", ""), "x");
  EXPECT_EQ(p.GetInt("Auto", "filenameFormat", -1), 1);
}

// ---- raw layout ------------------------------------------------------------------------------

class RawLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Env();
    Env().profile = profile_.profile.get();
    savedRaw_ = g_rawFileSettings;
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so Env() no longer points at profile_ when
    // that goes away.
    Env() = saved_;
    g_rawFileSettings = savedRaw_;
  }
  TempProfile profile_;
  ViewEnv saved_;
  RawFileSettings savedRaw_;
};

TEST_F(RawLayout, StoredLayoutReadsBackAndDamagedOnesFallBackToDefaults) {
  // Each pair is a field kind and its width in bytes. The kinds are out of order and one width is
  // 0, so the load has to keep both order and widths.
  const RawHeaderField layout[6] = {{3, 2}, {0, 4}, {5, 2}, {2, 4}, {1, 0}, {4, 4}};
  const std::vector<uint8_t> blob = BuildRawLayoutBlob(layout, 6);
  ASSERT_GT(blob.size(), 16u);
  // The blob starts with a 16-byte MD5 digest of the JSON text that follows it.
  const std::string text(blob.begin() + 16, blob.end());
  // Pins the stored text itself: the first entry {3, 2} has to appear with four-space steps and b
  // before e.
  EXPECT_NE(text.find("\n    {\n        \"b\": 2,\n        \"e\": \"Bitdepth\""), std::string::npos) << text;
  profile_->WriteBinary("Settings", "traw", blob.data(), blob.size());
  LoadRawTypeList(*profile_);
  EXPECT_EQ(std::memcmp(g_rawFileSettings.fields, layout, sizeof layout), 0);

  // Puts a correct digest before any text, so that such a blob can be refused only for its
  // content.
  auto withText = [](const std::string& t) {
    std::vector<uint8_t> b(16 + t.size());
    Md5::Digest(t.data(), t.size(), b.data());
    std::memcpy(b.data() + 16, t.data(), t.size());
    return b;
  };
  std::vector<uint8_t> wrongDigest = blob;
  wrongDigest[3] ^= 1;
  // Digest and JSON are both good here, but a full layout needs six entries.
  const std::vector<uint8_t> five = BuildRawLayoutBlob(layout, 5);
  const std::vector<std::vector<uint8_t>> damaged = {
      wrongDigest, withText("not json"), withText("{\"e\": \"Width\", \"b\": 4}"), five, std::vector<uint8_t>(16, 0)};
  const RawFileSettings defaults;
  for (const auto& bad : damaged) {
    // The good layout is loaded first, so defaults found after the damaged load come from the
    // fallback and are not left over.
    profile_->WriteBinary("Settings", "traw", blob.data(), blob.size());
    LoadRawTypeList(*profile_);
    profile_->WriteBinary("Settings", "traw", bad.data(), bad.size());
    LoadRawTypeList(*profile_);
    EXPECT_EQ(std::memcmp(g_rawFileSettings.fields, defaults.fields, sizeof defaults.fields), 0);
  }
  // An unknown kind name reads as Width.
  EXPECT_EQ(ParseRawLayoutBlob(withText("[{\"e\": \"Colour\", \"b\": 4}]")).at(0).kind, 0);
}

TEST_F(RawLayout, EngineValuesReadAsOneUnlessTheyAreDwords) {
  // The value is missing at this point and reads as 1; this read is also what makes the key
  // checked below.
  EXPECT_EQ(ReadEngineRegistryValue("SerByteOrder"), 1u);
  const std::string key = profile_->RegistryKey() + "\\trelvo";
  EXPECT_TRUE(profile_.store->KeyExists(reg::Scope::User, key)) << "the key is made when missing";
  ASSERT_TRUE(WriteEngineRegistryValue("SerByteOrder", 0));
  EXPECT_EQ(ReadEngineRegistryValue("SerByteOrder"), 0u);
  profile_.store->Set(reg::Scope::User, key, "SerStretch", reg::Value::String("0"));
  EXPECT_EQ(ReadEngineRegistryValue("SerStretch"), 1u);
  Env().profile = nullptr;
  // The stored value is 0, but without a profile it cannot be reached and 1 comes back.
  EXPECT_EQ(ReadEngineRegistryValue("SerByteOrder"), 1u);
}

TEST_F(RawLayout, RawFilesHoldExactlyTheBytesOfTheLayout) {
  // A 3 x 2 raw frame of 12-bit samples in 16-bit words, rows padded to 4 bytes.
  const int w = 3, h = 2;
  // Three 2-byte samples take 6 bytes, rounded up to 8.
  const size_t stride = 8;
  PackedDib* dib = PackedDib::Allocate(sizeof(BITMAPINFOHEADER) + stride * h);
  dib->biSize = sizeof(BITMAPINFOHEADER);
  // The bit count is three times the sample depth: 36 for 12 bits, and further down 48 for 16 and
  // 24 for 8. The code's bytes, lowest first, are 47 52 42 47, which spell GRBG.
  dib->biWidth = w, dib->biHeight = h, dib->biBitCount = 36, dib->biCompression = 0x47425247;  // "GRBG"
  const uint16_t samples[2][3] = {{0x001, 0x123, 0xFFF}, {0x800, 0x000, 0x0AB}};
  // With a positive height the first row in memory is the bottom row of the image.
  for (int y = 0; y < h; ++y) std::memcpy(dib->Bits() + stride * y, samples[y], 6);
  QTemporaryDir dir;
  const QString path = dir.filePath("f.raw");
  auto write = [&](const RawFileSettings& s) {
    FILE* f = std::fopen(path.toUtf8().constData(), "wb");
    const bool ok = WriteRawFrameFile(dib, s, 0x01020304, 0x0A0B, f);
    std::fclose(f);
    QFile in(path);
    EXPECT_TRUE(ok && in.open(QIODevice::ReadOnly));
    return in.readAll();
  };
  auto bytes = [](std::initializer_list<int> b) {
    QByteArray a;
    for (int v : b) a.append(char(v));
    return a;
  };
  RawFileSettings s;
  // The widths add up to 4 + 2 + 4 + 1 + 4 + 2 = 17 header bytes, the offset at which the pixels
  // start in the checks below.
  const RawHeaderField fields[6] = {{0, 4}, {1, 2}, {2, 4}, {3, 1}, {4, 4}, {5, 2}};
  std::memcpy(s.fields, fields, sizeof fields);
  struct Case {
    uint32_t order, padding;
    QByteArray header, firstRow;
  };
  // The rows go out top-down: the image's second row first, and the Bayer code of the rows in
  // that order (two rows: GRBG stored bottom-up reads RGGB from the top).
  const Case cases[] = {
      {0, 0, bytes({3, 0, 0, 0, 2, 0, 'R', 'G', 'G', 'B', 12, 4, 3, 2, 1, 0x0B, 0x0A}),
       bytes({0x00, 0x08, 0x00, 0x00, 0xAB, 0x00})},
      {0, 1, bytes({3, 0, 0, 0, 2, 0, 'R', 'G', 'G', 'B', 12, 4, 3, 2, 1, 0x0B, 0x0A}),
       bytes({0x00, 0x80, 0x00, 0x00, 0xB0, 0x0A})},
      // Big-endian: every number of the header; the Bayer code is four characters.
      {1, 0, bytes({0, 0, 0, 3, 0, 2, 'R', 'G', 'G', 'B', 12, 1, 2, 3, 4, 0x0A, 0x0B}),
       bytes({0x08, 0x00, 0x00, 0x00, 0x00, 0xAB})},
      {1, 1, bytes({0, 0, 0, 3, 0, 2, 'R', 'G', 'G', 'B', 12, 1, 2, 3, 4, 0x0A, 0x0B}),
       bytes({0x80, 0x00, 0x00, 0x00, 0x0A, 0xB0})},
  };
  for (const Case& c : cases) {
    // With padding on, 12-bit samples move up by 4 bits: 0x800 becomes 0x8000 and 0x0AB becomes
    // 0x0AB0. The byte order is applied to the shifted value.
    s.byteOrder = c.order, s.zeroPadding = c.padding;
    const QByteArray got = write(s);
    // 17 header bytes plus two rows of 6; the 2 padding bytes of each stored row are not written.
    ASSERT_EQ(got.size(), 17 + 12) << c.order << c.padding;
    EXPECT_EQ(got.left(17), c.header);
    EXPECT_EQ(got.mid(17, 6), c.firstRow);
  }
  // The stored first row is the file's last; an odd number of rows keeps the Bayer phase.
  s.byteOrder = 0, s.zeroPadding = 0;
  // The second row written starts at 17 + 6 = 23.
  EXPECT_EQ(write(s).mid(23, 6), bytes({0x01, 0x00, 0x23, 0x01, 0xFF, 0x0F}));
  dib->biHeight = 1;
  // The Bayer code follows 4 bytes of width and 2 of height. With a single row, top and bottom are
  // the same, so it stays GRBG.
  EXPECT_EQ(write(s).mid(6, 4), QByteArray("GRBG"));
  dib->biHeight = h;
  // 16-bit samples are never shifted; 8-bit rows are written without their padding.
  dib->biBitCount = 48;
  s.byteOrder = 0, s.zeroPadding = 1;
  EXPECT_EQ(write(s).mid(17, 2), bytes({0x00, 0x08}));
  dib->biBitCount = 24;
  const RawFileSettings none;
  // The default settings write no header, which leaves 3 one-byte samples in each of 2 rows.
  EXPECT_EQ(write(none).size(), 3 * 2);
  // Widths a kind cannot have are not written.
  RawFileSettings odd;
  odd.fields[0] = {kRawWidth, 1};
  odd.fields[2] = {kRawBayer, 2};
  // Only the 6 pixel bytes remain: a 1-byte width and a 2-byte Bayer code are both left out.
  EXPECT_EQ(write(odd).size(), 6);
  // A full disk fails the write.
  if (FILE* full = std::fopen("/dev/full", "wb")) {
    EXPECT_FALSE(WriteRawFrameFile(dib, s, 0, 0, full));
    std::fclose(full);
  }
  PackedDib::Free(dib);
}

}  // namespace
