// Report runs end to end on files: template choice, installation of the shipped templates,
// damaged templates, the working copy and the hand-over to the desktop's program.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <zip.h>

#include "app/report/ReportRun.h"
#include "app/report/ReportTemplates.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/report/ReportFixtures.h"

namespace {

using namespace reportfix;

// Runs ReportRun::Generate on real files inside a temporary folder. TestRun replaces what depends
// on the machine: the clock, the read check, the unit texts and the launcher, which only notes the
// path. The fixture points the run at its own report, shipped and temporary folders and gathers
// messages in a scripted prompter. A typical test writes a template, calls Generate, then compares
// the result, the messages, the launched paths and the files on disk. Messages and launches pile
// up within a test, so a second call must reckon with them.
class TestRun : public report::ReportRun {
 public:
  // A fixed moment makes date placeholders predictable: {{YY}} becomes "5".
  QDateTime Now() const override { return QDateTime(QDate(2005, 3, 7), QTime(9, 4, 2)); }
  // The flag imitates a refused read without changing file modes, which would not stop a test
  // running as root. Otherwise the real check decides.
  bool CanRead(const std::filesystem::path& p) const override { return !denied && ReportRun::CanRead(p); }
  bool Launch(const QString& path) override {
    // Noted before the answer is given, so a refused launch is in the list as well.
    launched.push_back(path);
    return launcherTakes;
  }
  report::UnitTexts Units(bool) const override { return {"pixel", "px", "²", "degrees", "°"}; }
  bool denied = false, launcherTakes = true;
  std::vector<QString> launched;
};

class ReportRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.filePath("reports");
    shipped_ = dir_.filePath("mso");
    QDir().mkpath(folder_);
    QDir().mkpath(shipped_);
    run_.reportFolder = folder_.toStdString();
    run_.shippedFolder = shipped_;
    run_.product = "Quarvel";
    // This folder is not created here, so a run has to make it when it needs it.
    run_.tempRoot = dir_.filePath("tmp").toStdString();
    run_.locale = QLocale::c();
  }
  // A failed ASSERT in a helper leaves only the helper; the test itself goes on, marked as failed.
  void Put(const QString& path, const office::Package& p) { ASSERT_TRUE(p.Write(path.toStdString())); }
  void PutBytes(const QString& path, const std::string& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes.data(), qint64(bytes.size()));
  }
  std::vector<std::string> TempFiles() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code given, a root that does not exist makes an empty walk instead of an
    // exception, and the result is an empty list.
    for (auto& e : std::filesystem::recursive_directory_iterator(run_.tempRoot, ec))
      if (e.is_regular_file()) out.push_back(e.path().string());
    return out;
  }

  QTemporaryDir dir_;
  QString folder_, shipped_;
  TestRun run_;
  ui::ScriptedPrompter prompter_;
  // Built from prompter_, so it must be declared after it; members are destroyed in reverse order,
  // which ends this one first.
  ui::ScopedPrompter scoped_{prompter_};
};

TEST_F(ReportRunTest, FillsAWorkingCopyAndLeavesTheTemplate) {
  const QString path = QDir(folder_).filePath("Results.docx");
  Put(path, Docx(Para(TextRun("{{YY}} {{MT.1.1.1}}"))));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The template's bytes before the run, compared with the file again at the end.
  const QByteArray before = f.readAll();
  f.close();
  // The call below passes an empty name, so the stored choice decides, and it gets its ".docx"
  // added.
  run_.storedChoice = "Results";
  ASSERT_EQ(run_.Generate(Data(1, 1, 1), ""), report::RunResult::opened);
  ASSERT_EQ(run_.launched.size(), 1u);
  EXPECT_TRUE(run_.launched[0].endsWith(".docx"));
  // The copy lies under the temporary root in a folder named after the product, away from the
  // templates.
  EXPECT_TRUE(run_.launched[0].startsWith(QDir(dir_.filePath("tmp")).filePath("Quarvel/TMP")));
  office::Package filled;
  ASSERT_TRUE(filled.Load(run_.launched[0].toStdString()));
  // Data sets no field texts, so the "5" shows that Generate made them itself from Now().
  EXPECT_EQ(Paragraphs(Parse(filled, "word/document.xml")), (std::vector<std::string>{"5 1.1.1"}));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
  EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(ReportRunTest, ChosenTemplateNames) {
  struct Case {
    std::optional<QString> stored;
    const char* expected;
  } cases[] = {
      {std::nullopt, "Quarvel.docx"}, {QString(""), "Quarvel.docx"}, {QString("Results"), "Results.docx"},
      {QString("Results."), "Results.docx"}, {QString("Book.XLSX"), "Book.XLSX"}, {QString("../x"), "Quarvel.docx"},
  };
  // No choice or an empty one gives the product's own template, and so does a name with a path in
  // it. A bare name or one ending in a dot gets ".docx", while a known extension stays as typed,
  // capitals included.
  for (const Case& c : cases) EXPECT_EQ(report::ChosenTemplateName(c.stored, "Quarvel"), c.expected);
}

TEST_F(ReportRunTest, ShippedNamesInstall) {
  struct Case {
    const char* shipped;
    const char* installed;  // null: not installed
  } cases[] = {
      {"@48006900.docx", "Hi.docx"}, {"@4.docx", nullptr},     {"@4G00.docx", nullptr},
      {"@0000.docx", nullptr},       {"@4100", nullptr},       {"Plain.docx", "Plain.docx"},
      // "../x" and "a/b" decode to names that would leave the folder.
      {"@2E002E002F007800.docx", nullptr}, {"@61002F006200.docx", nullptr},
      {"@48006900.docx.xlsx", nullptr},  // does not match the pattern it is listed under
  };
  // Does two jobs: it checks the decoding of each name and puts a file of that name into the
  // shipped folder for the installation below.
  for (const Case& c : cases) {
    const std::optional<QString> name = report::DecodeShippedName(c.shipped);
    if (c.installed && QString(c.shipped).endsWith(".docx")) EXPECT_EQ(name.value_or("-"), c.installed) << c.shipped;
    // The name with two extensions is left out here; that it is not installed shows in the list of
    // names further down.
    if (!c.installed && std::string(c.shipped).rfind("@48", 0) != 0) EXPECT_FALSE(name) << c.shipped;
    PutBytes(QDir(shipped_).filePath(c.shipped), "new");
  }
  // Must be there before the installation, or the replacement could not be seen.
  PutBytes(QDir(folder_).filePath("Hi.docx"), "old");
  report::InstallDefaultReportTemplates(shipped_, folder_);
  QStringList names = report::ListTemplateNames(folder_);
  // Sorted because the comparison should not depend on the order in which the folder is listed.
  names.sort();
  EXPECT_EQ(names, (QStringList{"Hi.docx", "Plain.docx"}));
  QFile hi(QDir(folder_).filePath("Hi.docx"));
  ASSERT_TRUE(hi.open(QIODevice::ReadOnly));
  EXPECT_EQ(hi.readAll(), "new");  // an existing target is replaced
  // A name of "../x" would put its file one level above the report folder, which is this one.
  EXPECT_TRUE(QDir(dir_.path()).entryList({"x*"}).isEmpty());
}

TEST_F(ReportRunTest, MissingTemplateInstallsTheDefaults) {
  // Only the shipped folder has the template, so the run can succeed only by installing it first.
  Put(QDir(shipped_).filePath("Quarvel.docx"), Docx(Para(TextRun("{{D}}"))));
  ASSERT_EQ(run_.Generate(Data(1, 0, 0), ""), report::RunResult::opened);
  EXPECT_TRUE(QFile::exists(QDir(folder_).filePath("Quarvel.docx")));
  // Still missing after installing: the copy fails with the system's text.
  QFile::remove(QDir(shipped_).filePath("Quarvel.docx"));
  // Gone.docx is in neither folder, so installing the defaults cannot supply it.
  ASSERT_EQ(run_.Generate(Data(1, 0, 0), "Gone.docx"), report::RunResult::missing);
  // A single message after two runs also shows that the first one was silent.
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_TRUE(prompter_.shown[0].text.contains("Gone.docx"));
}

TEST_F(ReportRunTest, UnreadableTemplateIsDenied) {
  Put(QDir(folder_).filePath("A.docx"), Docx(Para(TextRun("x"))));
  run_.denied = true;
  ASSERT_EQ(run_.Generate(Data(1, 0, 0), "A.docx"), report::RunResult::denied);
  ASSERT_EQ(prompter_.shown.size(), 1u);
  // The whole message is compared: the text, a line break and the full path of the template.
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_reportdenied") + "\n" + QDir(folder_).filePath("A.docx"));
  EXPECT_TRUE(run_.launched.empty());
}

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& parts) {
  office::Package p;
  // Names are passed on as given, including those with "../" or a leading slash that the damaged
  // cases need.
  for (const auto& [n, d] : parts) p.Set(n, d);
  QTemporaryDir dir;
  const std::string path = dir.filePath("z").toStdString();
  EXPECT_TRUE(p.Write(path));
  std::ifstream in(path, std::ios::binary);
  // The bytes are copied out before the temporary folder goes away on return.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A ZIP whose one entry declares `declared` bytes (patched in both headers).
std::string WithDeclaredSize(std::string zip, uint32_t declared) {
  for (const char* sig : {"PK\x03\x04", "PK\x01\x02"}) {
    // Finds the first header of each kind, so the ZIP must contain both and have a single entry.
    const size_t at = zip.find(sig, 0, 4);
    // The uncompressed size stands at byte 22 of a local header and at byte 24 of a central
    // directory header; the third signature byte tells them apart.
    const size_t field = at + (sig[2] == 3 ? 22 : 24);
    // Lowest byte first, as ZIP stores numbers: 0x7ffffff0 is written as f0 ff ff 7f.
    for (int k = 0; k < 4; ++k) zip[field + size_t(k)] = char(declared >> (8 * k));
  }
  return zip;
}

TEST_F(ReportRunTest, DamagedTemplatesAreReportedAndNothingIsWritten) {
  // A sound document part, so the cases with a bad entry name can fail only for that name. It is
  // copied because the package ends with this statement.
  const std::string doc = *Docx(Para(TextRun("x"))).Find("word/document.xml");
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty.docx", ""},
      {"text.docx", "this is not a zip file at all, only text that is long enough"},
      {"nodoc.docx", ZipOf({{"[Content_Types].xml", "<Types/>"}, {"word/other.xml", "<a/>"}})},
      {"renamed-odt.docx", ZipOf({{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", "<a/>"}})},
      {"badxml.docx", ZipOf({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w:document><w:body>"}})},
      {"dotdot.docx", ZipOf({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", doc}, {"../evil.xml", "<a/>"}})},
      {"rooted.docx", ZipOf({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", doc}, {"/evil.xml", "<a/>"}})},
      {"bomb.docx", WithDeclaredSize(ZipOf({{"word/document.xml", std::string(1000, 'a')}}), 0x7ffffff0u)},
      {"nosheet.xlsx", ZipOf({{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook><sheets/></workbook>"},
                              {"xl/_rels/workbook.xml.rels", "<Relationships/>"}})},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the count of one below belongs to this case alone.
    prompter_.shown.clear();
    PutBytes(QDir(folder_).filePath(c.name), c.bytes);
    EXPECT_EQ(run_.Generate(Data(1, 1, 1), c.name), report::RunResult::badTemplate) << c.name;
    ASSERT_EQ(prompter_.shown.size(), 1u) << c.name;
    EXPECT_TRUE(prompter_.shown[0].text.contains(c.name)) << c.name;
    // Nothing may remain under the temporary root, not even an unfinished copy.
    EXPECT_TRUE(TempFiles().empty()) << c.name;
    // This list is not cleared between cases, so it must stay empty throughout.
    EXPECT_TRUE(run_.launched.empty()) << c.name;
    QFile f(QDir(folder_).filePath(c.name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), c.bytes) << c.name;
  }
}

TEST_F(ReportRunTest, WorkingCopyThatCannotBeWrittenIsReported) {
  Put(QDir(folder_).filePath("A.docx"), Docx(Para(TextRun("x"))));
  // A file where the temporary folder should be.
  PutBytes(dir_.filePath("blocked"), "x");
  // No folder can be made beneath a plain file, so the working copy has nowhere to go although the
  // template is sound.
  run_.tempRoot = dir_.filePath("blocked").toStdString();
  EXPECT_EQ(run_.Generate(Data(1, 0, 0), "A.docx"), report::RunResult::copyFailed);
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_TRUE(prompter_.shown[0].text.contains("A.docx"));
  EXPECT_TRUE(run_.launched.empty());
}

TEST_F(ReportRunTest, NoProgramForTheKindKeepsTheCopy) {
  Put(QDir(folder_).filePath("B.xlsx"), Xlsx({{"S", "<row r=\"1\">" + SharedCell("A1", 0) + "</row>"}}, {"{{D}}"}));
  // Everything up to the launch succeeds; only the desktop's program is refused.
  run_.launcherTakes = false;
  EXPECT_EQ(run_.Generate(Data(1, 0, 0), "B.xlsx"), report::RunResult::notOpened);
  ASSERT_EQ(prompter_.shown.size(), 1u);
  // The message depends on the kind of file; this is the one for workbooks.
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_noexcel"));
  ASSERT_EQ(run_.launched.size(), 1u);
  // The filled copy stays on disk, so the user can still open it another way.
  EXPECT_TRUE(QFile::exists(run_.launched[0]));
}

}  // namespace
