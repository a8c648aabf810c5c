// The whole start-up in this process, against a program folder made for the test: signed
// vendor file and key, the camera libraries linked in, profile and runtime folders of its own.
#include "TestPaths.h"
#include "app/core/ColourComposites.h"
#include "app/core/ModuleRegistry.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/core/PackedDib.h"
#include "app/multi/LibraryCalls.h"
#include "app/shell/App.h"
#include "app/core/PddllKey.h"
#include "app/shell/AutoCaptureNames.h"
#include "app/shell/CaptureFiles.h"
#include "app/shell/SingleInstance.h"
#include "app/view/ViewEnv.h"
#include "platform/graventa/TarskMulti.h"
#include "platform/ui/Prompter.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// SetUp makes just the folders and the key pair. A test adds the vendor file with WriteOem and the
// libraries with LinkLibraries, so leaving one out gives a start that fails. Profile values are
// written before Run and read back after it from the same ini files. The environment and the
// prompter are process-wide, so TearDown takes them back for the next test.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<QTemporaryDir>();
    QDir d(root_->path());
    d.mkpath("bin");
    d.mkpath("reg");
    d.mkpath("run");
    // The XDG rules want a runtime folder that its owner alone can use.
    QFile::setPermissions(Path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // key.pem stays outside "bin" for WriteOem to sign with; the other file lies beside the
    // program, where the start looks for it.
    ASSERT_EQ(QProcess::execute(OEMSIGN_PATH, {"genkey", Path("key.pem"), Path("bin/quarvel.oemkey")}), 0);
    qputenv("QUARVEL_REGISTRY_DIR", Path("reg").toUtf8());
    qputenv("XDG_RUNTIME_DIR", Path("run").toUtf8());
    qputenv("XDG_DATA_HOME", Path("data").toUtf8());  // the program's per-user data files
    // Message boxes are recorded in prompter_.shown instead of blocking the run, so a test can
    // tell which ones a start showed.
    ui::SetPrompter(&prompter_);
  }
  void TearDown() override {
    // The prompter is a member of the fixture and dies with it, so the global pointer must go
    // first.
    ui::SetPrompter(nullptr);
    qunsetenv("QUARVEL_REGISTRY_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_DATA_HOME");
  }

  QString Path(const QString& rel) const { return root_->filePath(rel); }
  std::filesystem::path Program() const { return Path("bin/quarvel").toStdString(); }

  // May be called again in one test: opening for writing empties the old text, and the new one is
  // signed afresh.
  void WriteOem(const QByteArray& xml) {
    QFile f(Path("oem.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xml);
    // Closed before the signing process starts, as text still in the buffer would be absent from
    // what it reads.
    f.close();
    ASSERT_EQ(QProcess::execute(OEMSIGN_PATH, {"sign", Path("key.pem"), Path("oem.xml"), Path("bin/quarvel.exml")}), 0);
  }
  // Once per test folder: QFile::link fails where the name exists already.
  void LinkLibraries() {
    for (const char* lib : {"libkestrix.so", "libharvex.so"})
      ASSERT_TRUE(QFile::link(QString(QUARVEL_BIN_DIR) + "/" + lib, Path(QString("bin/") + lib)));
  }
  // Profile of the identity, written before the start.
  void SetProfile(const QString& product, const char* section, const char* entry, uint32_t v) {
    // The product stands twice in the key: "Scope" with "Settings" gives
    // Software\QuarvelImaging\Scope\Scope\Settings. The company is fixed, so a vendor file naming
    // another company would need another key.
    reg::Registry r(Path("reg/machine.ini").toStdString(), Path("reg/user.ini").toStdString());
    const std::string key = ("Software\\QuarvelImaging\\" + product + "\\" + product + "\\" + section).toStdString();
    ASSERT_EQ(r.Set(reg::Scope::User, key, entry, reg::Value::Dword(v)), 0);
  }
  std::optional<uint32_t> GetProfile(const QString& product, const char* section, const char* entry) {
    reg::Registry r(Path("reg/machine.ini").toStdString(), Path("reg/user.ini").toStdString());
    const std::string key = ("Software\\QuarvelImaging\\" + product + "\\" + product + "\\" + section).toStdString();
    auto v = r.Get(reg::Scope::User, key, entry);
    // A value that is not there gives nullopt, so a comparison with a number simply fails.
    return v ? v->AsDword() : std::nullopt;
  }

  // Made in SetUp and deleted with the fixture after TearDown, which removes the folder and its
  // contents.
  std::unique_ptr<QTemporaryDir> root_;
  ui::ScriptedPrompter prompter_;
};

}  // namespace

// Three starts in one folder, each failing at another point. The last lacks the libraries as well
// as the key and still names the key, so the key is looked for before the libraries; the first
// shows the same for the vendor file.
TEST_F(StartupTest, FatalFailuresShowTheirMessageAndEndWithAnErrorCode) {
  {
    CApp app(Program());
    EXPECT_NE(app.Run({"quarvel"}), 0);
  }
  WriteOem("<quarvel version='2'/>");
  {
    CApp app(Program());
    EXPECT_NE(app.Run({"quarvel"}), 0);
  }
  QFile::remove(Path("bin/quarvel.oemkey"));
  {
    CApp app(Program());
    EXPECT_NE(app.Run({"quarvel"}), 0);
  }
  // One message for each start, so a failure is not reported twice.
  ASSERT_EQ(prompter_.shown.size(), 3u);
  EXPECT_EQ(prompter_.shown[0].text, "The exml file is missing.");
  EXPECT_EQ(prompter_.shown[0].icon, ui::Icon::Error);
  EXPECT_EQ(prompter_.shown[1].text, "libkestrix.so is missing.");
  EXPECT_EQ(prompter_.shown[2].text, "The exml key file is missing.");
  EXPECT_EQ(g_mainFrame, nullptr);
}

TEST_F(StartupTest, CompleteStartShowsTheMainWindowAndWritesItsProfileValues) {
  WriteOem("<quarvel version='2'><oem app='Scope'/></quarvel>");
  LinkLibraries();
  // Does not survive the run: the value read back below is 10.
  SetProfile("Scope", "Settings", "UIStyle", 25);
  QString title, temp;
  bool visible = false;
  std::vector<uint32_t> panes;
  CApp app(Program());
  // Queued before Run, this fires once Run's event loop turns and the window is up. What the
  // checks need is copied out here, as the window does not outlast the program.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(g_mainFrame);
    title = g_mainFrame->windowTitle();
    visible = g_mainFrame->isVisible();
    temp = app.TempFolder();
    panes = g_mainFrame->StatusBarEx()->PaneIds();
    QCoreApplication::quit();
  });
  EXPECT_EQ(app.Run({"quarvel"}), 0);
  EXPECT_EQ(title, "Scope");
  EXPECT_TRUE(visible);
  EXPECT_EQ(panes, std::vector<uint32_t>{122});
  EXPECT_TRUE(prompter_.shown.empty());
  ASSERT_FALSE(temp.isEmpty());
  EXPECT_FALSE(QDir(temp).exists());  // the per-process folder goes at exit
  EXPECT_EQ(GetProfile("Scope", "Settings", "UIStyle"), 10u);
  EXPECT_EQ(GetProfile("Scope", "Ui", "UiVersion"), 24u);
  EXPECT_EQ(app.Context().binding->DefaultAeGain(), 500);
  // The microscopy exit keeps the length units and the measurement defaults.
  QStringList units;
  // Searched for through the whole data folder, so the test does not depend on the subfolder the
  // program picks.
  QDirIterator it(Path("data"), {"*.unit"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) units << it.next();
  ASSERT_EQ(units.size(), 1);
  EXPECT_EQ(QFileInfo(units[0]).size(), 5262);
  reg::Registry r(Path("reg/machine.ini").toStdString(), Path("reg/user.ini").toStdString());
  // This key holds the product once, with "layerdll" straight below it, so GetProfile cannot reach
  // it.
  const auto decimal = r.Get(reg::Scope::User, "Software\\QuarvelImaging\\Scope\\layerdll", "Decimal");
  ASSERT_TRUE(decimal);
  EXPECT_EQ(decimal->AsDword(), 2u);
}

// Start-up hands the image library the program's image allocator and takes its live feeds: an
// image the library returns is then made as the program makes its images (the program's
// allocation switch makes it fail) and is freed as one of them.
TEST_F(StartupTest, StartUpHandsTheImageLibraryTheProgramsAllocator) {
  WriteOem("<quarvel version='2'><oem app='Scope'/></quarvel>");
  LinkLibraries();
  tarsk_init(nullptr, nullptr);  // the library's own allocator, as before any start
  PackedDib* a = PackedDib::Create(16, 8, 24);
  PackedDib* b = PackedDib::Create(16, 8, 24);
  ASSERT_TRUE(a && b);
  // Two flat grey pictures, one dark and one bright, are enough input for the merge.
  std::memset(a->Bits(), 60, a->PixelBytes());
  std::memset(b->Bits(), 180, b->PixelBytes());
  const BITMAPINFOHEADER* pair[] = {a, b};
  bool failedWithTheProgram = false, madeAfter = false, feeds = false;
  CApp app(Program());
  QTimer::singleShot(0, [&] {
    feeds = multi::LiveFeeds().liveEdf && multi::LiveFeeds().liveStitch;
    // Makes the next allocation through PackedDib fail. The merge returns null only if the library
    // now allocates there; with its own allocator it would succeed.
    PackedDib::FailNthAllocation(1);
    BITMAPINFOHEADER* refused = tarsk_hdr(pair, 2);
    // Switched off at once, so the second merge and the rest of the run get their memory.
    PackedDib::FailNthAllocation(0);
    failedWithTheProgram = refused == nullptr;
    // Null when all goes well; if the merge succeeded after all, its image is freed here.
    PackedDib::Free(static_cast<PackedDib*>(refused));
    auto* merged = static_cast<PackedDib*>(tarsk_hdr(pair, 2));
    madeAfter = merged && merged->biWidth == 16 && PackedDib::BlockSize(merged) > 0;
    PackedDib::Free(merged);
    QCoreApplication::quit();
  });
  EXPECT_EQ(app.Run({"quarvel"}), 0);
  EXPECT_TRUE(feeds);
  EXPECT_TRUE(failedWithTheProgram);
  EXPECT_TRUE(madeAfter);
  PackedDib::Free(a);
  PackedDib::Free(b);
}

TEST_F(StartupTest, LayoutResetRequestIsOneShot) {
  WriteOem("<quarvel version='2'/>");
  LinkLibraries();
  // The version a start writes itself, so the profile looks current and the reset request is the
  // one thing under test.
  SetProfile("Quarvel", "Ui", "UiVersion", 24);
  SetProfile("Quarvel", "Ui", "ResetLayout", 0x12345678);
  CApp app(Program());
  QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  EXPECT_EQ(app.Run({"quarvel"}), 0);
  // The start uses the request up, so the next one would keep the user's layout.
  EXPECT_EQ(GetProfile("Quarvel", "Ui", "ResetLayout"), 0u);
}

// The shipped report templates are copied into the user's report folder when it holds none,
// and a folder with a template of its own is left as it is.
TEST_F(StartupTest, ReportTemplatesInstallAtStartOnlyIntoAnEmptyFolder) {
  WriteOem("<quarvel version='2'/>");
  LinkLibraries();
  ASSERT_TRUE(QDir(root_->path()).mkpath("mso"));
  for (const char* name : {"Quarvel.docx", "Quarvel.xlsx"})
    ASSERT_TRUE(QFile::copy(QString(NEMBRA_SOURCE_DIR) + "/res/mso/" + name, Path("mso/") + name));
  auto templates = [&] {
    QStringList found;
    QDirIterator it(Path("data"), {"*.docx", "*.xlsx"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    // The iterator promises no order; sorted, the .docx comes before the .xlsx, which the indexes
    // below rely on.
    found.sort();
    return found;
  };
  // Each call is a whole program life, from construction to exit, on the same data folder.
  auto start = [&] {
    CApp app(Program());
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    EXPECT_EQ(app.Run({"quarvel"}), 0);
  };
  start();
  QStringList installed = templates();
  ASSERT_EQ(installed.size(), 2);
  EXPECT_TRUE(installed[0].endsWith("/Quarvel.docx"));
  EXPECT_TRUE(installed[1].endsWith("/Quarvel.xlsx"));
  QFile shipped(Path("mso/Quarvel.docx")), copy(installed[0]);
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(shipped.readAll(), copy.readAll());

  // One template is left, so the folder is not empty and the second start must not bring back the
  // missing one.
  ASSERT_TRUE(QFile::remove(installed[1]));
  start();
  EXPECT_EQ(templates(), QStringList{installed[0]});
  EXPECT_TRUE(prompter_.shown.empty());
}

// The capture naming values are read once at start, serve the automatic names, and what the
// pages changed is written back at exit.
TEST_F(StartupTest, CaptureNamingValuesLiveFromStartToExit) {
  WriteOem("<quarvel version='2'/>");
  LinkLibraries();
  {
    // These two are strings, which SetProfile cannot write.
    reg::Registry r(Path("reg/machine.ini").toStdString(), Path("reg/user.ini").toStdString());
    const std::string key = "Software\\QuarvelImaging\\Quarvel\\Quarvel\\titleext";
    ASSERT_EQ(r.Set(reg::Scope::User, key, "ext", reg::Value::String("png")), 0);
    ASSERT_EQ(r.Set(reg::Scope::User, key, "title", reg::Value::String("lab-")), 0);
  }
  SetProfile("Quarvel", "Auto", "filenameFormat", 6);
  // Out of range on purpose: 7 is to arrive as 2.
  SetProfile("Quarvel", "Auto", "Subdir", 7);
  // The settings are global to the process, so they are put back after the run for the tests that
  // follow.
  const CaptureFileSettings saved = TheCaptureFileSettings();
  CaptureFileSettings seen;
  QString extension;
  CApp app(Program());
  QTimer::singleShot(0, [&] {
    // A copy, taken before the call below changes the settings, so it shows what the start read.
    seen = TheCaptureFileSettings();
    extension = GetAutoSaveExtension(0);
    const QString prefix = "run-";
    ApplyCaptureFileSettings(3, 2, "jpg", &prefix);  // what a naming page hands over
    QCoreApplication::quit();
  });
  EXPECT_EQ(app.Run({"quarvel"}), 0);
  TheCaptureFileSettings() = saved;
  EXPECT_EQ(seen.fileType, "png");
  EXPECT_EQ(seen.prefix, "lab-");
  EXPECT_EQ(seen.nameFormat, 6);
  EXPECT_EQ(seen.autoSubdir, 2) << "clamped";
  // Nothing was stored for this one, so it is the program's default.
  EXPECT_EQ(seen.rawFileType, "dng");
  EXPECT_EQ(extension, ".png");
  // The CApp still exists here, so the write-back is complete when Run returns and does not wait
  // for the destructor.
  EXPECT_EQ(GetProfile("Quarvel", "Auto", "filenameFormat"), 2u);
  reg::Registry r(Path("reg/machine.ini").toStdString(), Path("reg/user.ini").toStdString());
  const std::string key = "Software\\QuarvelImaging\\Quarvel\\Quarvel\\titleext";
  const auto ext = r.Get(reg::Scope::User, key, "ext");
  const auto title = r.Get(reg::Scope::User, key, "title");
  ASSERT_TRUE(ext && title);
  EXPECT_EQ(ext->AsString(), "jpg");
  EXPECT_EQ(title->AsString(), "run-");
}

// The two colour composite objects come with the program and go at its exit: a composite open
// when the user closes the main window closes with it, and nothing of it outlives the program.
TEST_F(StartupTest, ColourCompositesAreMadeAtStartAndGoAtExit) {
  WriteOem("<quarvel version='2'/>");
  LinkLibraries();
  // The test keeps ownership of both pictures and frees them at the end, when the program and its
  // composites are gone.
  PackedDib* a = PackedDib::Create(8, 6, 24);
  PackedDib* b = PackedDib::Create(8, 6, 24);
  // The flags start at the failing values, so a timer that never ran cannot pass for success.
  bool opened = false, shownAtClose = true;
  // Clears itself when the dialog is deleted, so it can be tested after the window has gone.
  QPointer<QDialog> window;
  std::weak_ptr<core::ColourComposites> module;
  {
    CApp app(Program());
    auto* composites = app.Modules().registry.Service<core::ColourComposites>();
    ASSERT_TRUE(composites);
    {
      // A weak hold on the module's own object (handed back at once) sees when it goes.
      auto& registry = app.Modules().registry;
      // Take empties the registry's slot and Provide fills it again. The pointer is moved back,
      // since a strong copy left here would keep the module alive and the weak one from expiring.
      std::shared_ptr<core::ColourComposites> own = registry.Take<core::ColourComposites>();
      ASSERT_EQ(own.get(), composites);
      module = own;
      ASSERT_TRUE(registry.Provide(std::move(own)));
    }
    EXPECT_FALSE(composites->StillCompositeOpen());
    EXPECT_FALSE(composites->LiveCompositeOpen());
    QTimer::singleShot(0, [&] {
      opened = EnvService<core::ColourComposites>() == composites &&
               composites->LoadStillComposite({{"/d/a.bmp", a, 0}, {"/d/b.bmp", b, 0}, {}});
      window = g_mainFrame ? g_mainFrame->findChild<QDialog*>("IDD_COLOR_COMPOSITE") : nullptr;
      // Closing the main window is what is tested; quitting is the way out if there is no window
      // or it refuses to close, so that Run still returns.
      if (!g_mainFrame || !g_mainFrame->close()) QCoreApplication::quit();
      shownAtClose = window || composites->StillCompositeOpen();
      QCoreApplication::quit();
    });
    EXPECT_EQ(app.Run({"quarvel"}), 0);
    // The modules outlive Run and go with the CApp at the end of this block, which the check after
    // it confirms.
    EXPECT_FALSE(module.expired());
  }
  // Both composite objects (and the live one's worker) go with the program's modules.
  EXPECT_TRUE(module.expired());
  EXPECT_TRUE(opened);
  EXPECT_FALSE(shownAtClose);
  EXPECT_FALSE(window);
  EXPECT_TRUE(prompter_.shown.empty());
  PackedDib::Free(a);
  PackedDib::Free(b);
}

TEST_F(StartupTest, SecondStartHandsItsFilesToTheRunningInstance) {
  WriteOem("<quarvel version='2'/>");
  LinkLibraries();
  // Must equal the key the start builds from its company and product, or the two would not meet on
  // one lock.
  SingleInstance running("QuarvelImaging\\Quarvel");
  ASSERT_TRUE(running.TryBecomeFirst());
  ASSERT_TRUE(running.Listen());
  std::vector<QString> opened;
  running.onOpen = [&](const QString& p) { opened.push_back(p); };
  {
    CApp app(Program());
    EXPECT_EQ(app.Run({"quarvel", "/data/one.png", "/data/two.txt", "/data/three.tif"}), 0);
    EXPECT_EQ(g_mainFrame, nullptr);
  }
  // The second start has ended, but its records may still wait in the socket. Up to 50 passes of
  // about 20 ms let them in, stopping once two paths have come.
  for (int i = 0; i < 50 && opened.size() < 2; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(opened, (std::vector<QString>{"/data/one.png", "/data/three.tif"}));
}

TEST_F(StartupTest, AstronomyEditionAndTheExemptCompanyNeverCheckForAnotherInstance) {
  for (const QByteArray& xml : {QByteArray("<quarvel version='2' ascom='1'/>"),
                                QByteArray("<quarvel version='2'><oem company='Calverin'/></quarvel>")}) {
    WriteOem(xml);
    // Both turns share one folder, and the links of the first are still there.
    if (!QFile::exists(Path("bin/libkestrix.so"))) LinkLibraries();
    const bool astronomy = xml.contains("ascom");
    // Holds the very lock such a start would ask for, without listening. A start that checked
    // would find it taken, get no answer and end without a main window.
    SingleInstance running(astronomy ? "QuarvelImaging\\QuarvelSky" : "Calverin\\Quarvel");
    ASSERT_TRUE(running.TryBecomeFirst());
    bool started = false;
    CApp app(Program());
    QTimer::singleShot(0, [&] {
      started = g_mainFrame != nullptr;
      QCoreApplication::quit();
    });
    EXPECT_EQ(app.Run({"quarvel"}), 0);
    EXPECT_TRUE(started) << xml.constData();
    if (astronomy) {
      EXPECT_TRUE(app.Context().astronomy);
      EXPECT_FALSE(app.Context().oem.gige || app.Context().oem.uvc || app.Context().oem.harvex);
    }
    // Looked at while the CApp of this turn still exists; it is destroyed at the end of the loop
    // body.
    EXPECT_NE(PddllKey::Current(), nullptr);
  }
  // The image-operation settings key goes with the program's profile.
  EXPECT_EQ(PddllKey::Current(), nullptr);
}
