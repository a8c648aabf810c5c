// The CSV log of deleted measurements on real files: byte-order marks, rows without index and
// name, and files it must leave alone.
#include "TableFixture.h"

#include "app/measure/list/MeasureLog.h"

#include "tests/FileSizeLimit.h"

#include <QFile>

#include <optional>

namespace {

class MeasureLogTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    Start();
    SetFactoryListLayout(measureListLayout);
    ResolveListLayoutHeaders();
    a_ = AddLine({0, 0}, {10, 0});
    b_ = AddLine({0, 0}, {20, 0});
  }
  void TearDown() override {
    StopMeasureLog();
    TableTest::TearDown();
  }
  QString Path(const char* name) const { return dir_.filePath(name); }
  static QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  void Log(const QString& path) {
    StartMeasureLog(path);
    AppendObjectsToMeasureLog({a_, b_});
  }
  Rect* a_ = nullptr;
  Rect* b_ = nullptr;
};

TEST_F(MeasureLogTest, ByteOrderMarkOnlyStartsNewFiles) {
  // Visible: index, name, centre, diameter, area, length, angle, ... (the factory's 0..12).
  const QByteArray rows = "\"(5.00, 0.00)\",,,10.00,0.00,\"(10.00, 0.00)\",\"(0.00, 0.00)\",,,,\r\n"
                          "\"(10.00, 0.00)\",,,20.00,0.00,\"(20.00, 0.00)\",\"(0.00, 0.00)\",,,,\r\n";
  struct Case {
    const char* name;
    bool csvUtf8;
    QByteArray before, after;
  };
  const Case cases[] = {
      {"new-plain.csv", false, {}, rows},
      {"new-utf8.csv", true, {}, "\xEF\xBB\xBF" + rows},
      {"old-plain.csv", true, "x\r\n", "x\r\n" + rows},
      {"old-utf8.csv", false, "\xEF\xBB\xBFx\r\n", "\xEF\xBB\xBFx\r\n" + rows},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(store_->Set(reg::Scope::User, profile_->RegistryKey() + "\\Settings", "CSVUTF8", reg::Value::Dword(c.csvUtf8)), 0);
    if (!c.before.isEmpty()) Write(Path(c.name), c.before);
    Log(Path(c.name));
    EXPECT_EQ(Read(Path(c.name)), c.after) << c.name;
    EXPECT_TRUE(MeasureLoggingOn());
  }
  EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(MeasureLogTest, FilesItCannotUseStopTheLogAndStayAsTheyWere) {
  QDir(dir_.path()).mkdir("folder.csv");
  Write(Path("binary.csv"), QByteArray("\x7f" "ELF\x02\x01\x01\x00\x00", 9));
  Write(Path("notes.txt"), "notes");
  Write(Path("full.csv"), "kept\r\n");
  Write(Path("locked.csv"), "kept\r\n");
  QFile::setPermissions(Path("locked.csv"), QFile::ReadOwner);
  struct Case {
    const char* name;
    const char* untouched;  // the file that must stay as it was
    long room;              // bytes the disk still takes after the file; -1: no limit
  };
  const Case cases[] = {
      {"folder.csv", "folder.csv", -1},
      {"binary.csv", "binary.csv", -1},
      {"notes.txt/log.csv", "notes.txt", -1}, // a file where a folder should be
      {"full.csv", "full.csv", 20},           // the disk fills in the middle of the first row
      {"new.csv", "new.csv", 0},              // made on a full disk: nothing stays behind
      {"/proc/version", "/proc/version", -1}, // read-only for the superuser as well
      {"locked.csv", "locked.csv", -1},       // read-only by its mode: binds all but the superuser
  };
  const auto at = [this](const char* name) { return name[0] == '/' ? QString::fromLatin1(name) : Path(name); };
  const bool rootCanWrite = QFile(Path("locked.csv")).open(QIODevice::Append);
  for (const Case& c : cases) {
    if (std::string(c.name) == "locked.csv" && rootCanWrite) continue;
    const QByteArray before = Read(at(c.untouched));
    const size_t shown = prompter_.shown.size();
    {
      std::optional<testutil::FileSizeLimit> limit;
      if (c.room >= 0) limit.emplace(rlim_t(before.size() + c.room));
      Log(at(c.name));
    }
    EXPECT_FALSE(MeasureLoggingOn()) << c.name;
    EXPECT_EQ(prompter_.shown.size(), shown + 1) << c.name;
    EXPECT_EQ(Read(at(c.untouched)), before) << c.name;
  }
  EXPECT_FALSE(QFileInfo::exists(Path("new.csv")));
  // The objects are untouched by a log that failed.
  EXPECT_EQ(layer_->Objects().size(), 2u);
}

}  // namespace
