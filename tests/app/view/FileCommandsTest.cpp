// The view's file commands in real image windows: temporary names, Copy Full Path, the file
// manager calls through a recording launcher (and the session-bus launcher against a file
// manager of the test on a private bus), the external program reached as a real script,
// Rename's refusals, the replace question of SaveImageToFile, the database insert with a fake
// database, and the records other windows take.
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QUrl>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "app/frame/FoldersPane.h"
#include "app/shell/AppCommands.h"
#include "app/shell/ImageOpening.h"
#include "app/view/ExportRendering.h"
#include "app/view/FileCommands.h"
#include "app/widgets/FileManagerLauncher.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "app/core/ImageDatabase.h"
#include "tests/app/ScopedService.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/FakeLayerSet.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

PackedDib* FileRgb24(int w, int h) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) d->Row(y)[3 * x] = uint8_t(x * 10 + y);
  return d;
}

// Records what the commands asked of the file manager; answers as told.
class RecordingLauncher : public FileManagerLauncher {
 public:
  bool Call(const QString& method, const QStringList& uris) override {
    calls.push_back(method + " " + uris.join(','));
    return answer;
  }
  bool OpenUrl(const QString& url) override {
    calls.push_back("open " + url);
    return true;
  }
  std::vector<QString> calls;
  bool answer = true;
};

// A file manager on the bus: records each call (interface and method, the URIs, the start-up
// id) and answers it.
class FileManagerOfTest : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(m.interface() + "." + m.member() + " " + m.arguments().value(0).toStringList().join(',') + " |" +
                       m.arguments().value(1).toString());
    }
    c.send(m.createReply());
    return true;
  }
  std::vector<QString> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<QString> calls_;
};

class FileCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(frame_);
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
    SetFileManagerLauncher(&launcher_);
    SetTempFolder(temp_.path());
  }
  void TearDown() override {
    CloseAllFrames(frame_.get());
    PumpEvents();
    SetFileManagerLauncher(nullptr);
    SetTempFolder(QString());
    layerSet_.Uninstall();
    prompter_.reset();
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
  }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  CScopeView* Untitled(bool captured = false) {
    CScopeView* v = OpenImageWindow(FileRgb24(8, 6), nullptr, nullptr, captured, 0, true, 1, 1, QString());
    PumpEvents();
    return v;
  }
  CScopeView* FromFile(const QString& name) {
    PackedDib* image = FileRgb24(8, 6);
    FlorixOptions o{};
    EXPECT_EQ(Florix_Save(Path(name).toStdU16String().c_str(), image, &o), S_OK);
    PackedDib::Free(image);
    CScopeFrame* f = OpenImageFile(Path(name));
    PumpEvents();
    return f ? f->View() : nullptr;
  }
  static bool Enabled(const CScopeView* v, uint32_t id) {
    bool enabled = false;
    EXPECT_TRUE(UpdateFileCommand(v, id, enabled)) << id;
    return enabled;
  }
  // A layer set with one layer whose serialised form is `size` bytes.
  void LayerSetOfSize(uint64_t size) {
    layerSet_.layers = 1;
    layerSet_.size = size;
    layerSet_.fill = 0x33;
    layerSet_.Install();
  }

  TempProfile profile_;
  QTemporaryDir dir_, temp_;
  std::unique_ptr<CMainFrame> frame_;
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  FakeLayerSet layerSet_;
  RecordingLauncher launcher_;
};

TEST_F(FileCommandsTest, TemporaryPathsAreFreshUuidsWithoutExtensionInTheProcessFolder) {
  QString a, b;
  ASSERT_TRUE(MakeTempFilePath(a));
  ASSERT_TRUE(MakeTempFilePath(b));
  EXPECT_NE(a, b);
  for (const QString& p : {a, b}) {
    const QFileInfo info(p);
    EXPECT_EQ(info.absolutePath(), QFileInfo(temp_.path()).absoluteFilePath());
    EXPECT_EQ(info.fileName().size(), 36) << qPrintable(p);
    EXPECT_TRUE(info.suffix().isEmpty()) << qPrintable(p);
    EXPECT_FALSE(p.contains('{'));
  }
  // A removed folder is made again; without a folder there is no path.
  QDir(temp_.path()).removeRecursively();
  ASSERT_TRUE(MakeTempFilePath(a));
  EXPECT_TRUE(QFileInfo(QFileInfo(a).absolutePath()).isDir());
  SetTempFolder(QString());
  EXPECT_FALSE(MakeTempFilePath(a));
}

TEST_F(FileCommandsTest, CopyFullPathCopiesTheFileAndIsOffForALiveCamera) {
  CScopeView* v = FromFile("slide one.png");
  ASSERT_TRUE(v);
  ASSERT_TRUE(Enabled(v, kCopyFullPathCommand));
  EXPECT_TRUE(OnFileCommand(v, kCopyFullPathCommand));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), Path("slide one.png"));

  CScopeFrame* live = CreateChildFrame(kLive);
  ASSERT_NE(live, nullptr);
  live->sourceKind = 1;  // a camera, not a video file
  for (uint32_t id : {kCopyFullPathCommand, kOpenContainingFolderCommand, kFilePropertiesCommand, kRenameCommand})
    EXPECT_FALSE(Enabled(live->View(), id)) << id;
}

// Folder and properties go to the file manager's interface; a folder it cannot show goes to
// the URL handler, a file's properties have no fallback. An unsaved image has neither.
TEST_F(FileCommandsTest, TheFileManagerIsAskedThroughTheLauncher) {
  CScopeView* v = FromFile("a b.png");
  ASSERT_TRUE(v);
  const QString folder = QUrl::fromLocalFile(dir_.path()).toString(QUrl::FullyEncoded);
  const QString file = QUrl::fromLocalFile(Path("a b.png")).toString(QUrl::FullyEncoded);
  EXPECT_TRUE(OnFileCommand(v, kOpenContainingFolderCommand));
  EXPECT_TRUE(OnFileCommand(v, kFilePropertiesCommand));
  launcher_.answer = false;
  EXPECT_TRUE(OnFileCommand(v, kOpenContainingFolderCommand));
  EXPECT_TRUE(OnFileCommand(v, kFilePropertiesCommand));
  EXPECT_EQ(launcher_.calls, (std::vector<QString>{"ShowFolders " + folder, "ShowItemProperties " + file,
                                                   "ShowFolders " + folder, "open " + folder,
                                                   "ShowItemProperties " + file}));

  CScopeView* untitled = Untitled();
  ASSERT_TRUE(untitled);
  EXPECT_FALSE(Enabled(untitled, kFilePropertiesCommand));
  EXPECT_FALSE(Enabled(untitled, kOpenContainingFolderCommand));
  EXPECT_FALSE(Enabled(untitled, kBrowseContainingFolderCommand));
}

// Browse Containing Folder selects the file's folder in the folders pane, shows the pane and
// opens the browse window.
TEST_F(FileCommandsTest, BrowseContainingFolderShowsTheFolderInTheBrowseWindow) {
  InstallFoldersPane(frame_.get());
  ASSERT_TRUE(TheFoldersPane());
  auto* dock = qobject_cast<QDockWidget*>(TheFoldersPane()->parentWidget());
  ASSERT_TRUE(dock);
  dock->hide();
  CScopeView* v = FromFile("b.png");
  ASSERT_TRUE(v);
  ASSERT_TRUE(Enabled(v, kBrowseContainingFolderCommand));
  EXPECT_TRUE(OnFileCommand(v, kBrowseContainingFolderCommand));
  PumpEvents();
  QString folder;
  ASSERT_TRUE(TheFoldersPane()->GetSelectedFolder(folder));
  EXPECT_EQ(QDir(folder).canonicalPath(), QDir(dir_.path()).canonicalPath());
  EXPECT_FALSE(dock->isHidden());
  ASSERT_TRUE(TheBrowseFrame());
  // The browse window goes before the main window.
  ui::Send(TheBrowseFrame(), msg::kCommand, 31101);
  PumpEvents();
}

// The session-bus launcher against a file manager of the test on a bus of its own.
TEST_F(FileCommandsTest, TheBusLauncherCallsTheFileManagerInterface) {
  const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
  ASSERT_FALSE(daemon.isEmpty()) << "dbus-daemon is not installed (scripts/setup installs it)";
  QTemporaryDir busDir;
  const QString config = busDir.filePath("bus.conf");
  {
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                    "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                .arg(busDir.filePath("socket"))
                .toUtf8());
  }
  QProcess bus;
  bus.start(daemon, {"--config-file=" + config, "--nofork", "--print-address"});
  ASSERT_TRUE(bus.waitForStarted(5000));
  ASSERT_TRUE(bus.waitForReadyRead(5000));
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();

  QDBusConnection server = QDBusConnection::connectToBus(address, "t54c-server");
  QDBusConnection client = QDBusConnection::connectToBus(address, "t54c-client");
  ASSERT_TRUE(server.isConnected() && client.isConnected());
  {
    DBusFileManagerLauncher launcher("t54c-client");
    // Nobody owns the name yet: no file manager answers.
    EXPECT_FALSE(launcher.Call("ShowFolders", {"file:///tmp"}));

    // The file manager, answering on a thread of its own while the launcher waits.
    QThread thread;
    auto* manager = new FileManagerOfTest;
    manager->moveToThread(&thread);
    thread.start();
    ASSERT_TRUE(server.registerVirtualObject("/org/freedesktop/FileManager1", manager));
    ASSERT_TRUE(server.registerService("org.freedesktop.FileManager1"));
    EXPECT_TRUE(launcher.Call("ShowFolders", {"file:///tmp/a%20b"}));
    EXPECT_TRUE(launcher.Call("ShowItemProperties", {"file:///tmp/a%20b/c.png"}));
    server.unregisterObject("/org/freedesktop/FileManager1");
    thread.quit();
    thread.wait();
    EXPECT_EQ(manager->Calls(), (std::vector<QString>{
                                    "org.freedesktop.FileManager1.ShowFolders file:///tmp/a%20b |",
                                    "org.freedesktop.FileManager1.ShowItemProperties file:///tmp/a%20b/c.png |"}));
    delete manager;
  }
  bus.kill();
  bus.waitForFinished(5000);
  QDBusConnection::disconnectFromBus("t54c-server");
  QDBusConnection::disconnectFromBus("t54c-client");
}

// The program gets the path as exactly one argument, blanks and a leading "-" included.
TEST_F(FileCommandsTest, ExternalApplicationGetsThePathAsOneArgument) {
  CScopeView* v = FromFile("-x slide 2.png");
  ASSERT_TRUE(v);
  EXPECT_FALSE(Enabled(v, kExternalApplicationCommand));  // no program set
  const QString script = Path("external.sh"), out = Path("args.txt");
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '%1.part'\nmv '%1.part' '%1'\n")
                .arg(out)
                .toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
  }
  profile_->WriteString("Settings", "External", script);
  ASSERT_TRUE(Enabled(v, kExternalApplicationCommand));
  EXPECT_TRUE(OnFileCommand(v, kExternalApplicationCommand));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(out); }, 10000));
  QFile result(out);
  ASSERT_TRUE(result.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(result.readAll()), "1\n" + Path("-x slide 2.png") + "\n");
}

// Rename: a name with one of the nine characters is refused with "ids_filenr" and the dialog
// stays; the same name changes nothing; a new name becomes the title. Images with a file
// cannot be renamed.
TEST_F(FileCommandsTest, RenameRefusesInvalidNamesAndKeepsTheSameName) {
  CScopeView* v = Untitled(true);
  ASSERT_TRUE(v);
  const QString title = v->Path();
  ASSERT_TRUE(v->IsTemporary());
  ASSERT_TRUE(Enabled(v, kRenameCommand));
  OnModal([](QDialog* d) { d->accept(); });  // the same text
  EXPECT_TRUE(OnFileCommand(v, kRenameCommand));
  EXPECT_EQ(v->Path(), title);
  EXPECT_TRUE(v->IsTemporary());

  bool stayedOpen = false;
  OnModal([&](QDialog* d) {
    auto* dlg = dynamic_cast<CFileNameDlg*>(d);
    if (!dlg) return d->reject();
    dlg->Edit()->setText("a:b");
    dlg->OkButton()->click();
    stayedOpen = dlg->isVisible() && dlg->result() != QDialog::Accepted;
    dlg->Edit()->setText("  slide 7 ");
    dlg->OkButton()->click();
  });
  EXPECT_TRUE(OnFileCommand(v, kRenameCommand));
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_filenr"));
  EXPECT_EQ(v->Path(), "slide 7");
  EXPECT_FALSE(v->IsTemporary());
  EXPECT_TRUE(v->Frame()->windowTitle().startsWith("slide 7"));

  CScopeView* saved = FromFile("c.png");
  ASSERT_TRUE(saved);
  EXPECT_FALSE(Enabled(saved, kRenameCommand));
}

// Saving to the view's own file asks before a measurement block replaces an existing file;
// No leaves file and flags; without a block the file is overwritten without asking. A given
// path becomes the view's file.
TEST_F(FileCommandsTest, SavingMeasurementsOverAnExistingFileAsksFirst) {
  CScopeView* v = FromFile("m.png");
  ASSERT_TRUE(v);
  v->SetModified(true);
  const qint64 size = QFileInfo(Path("m.png")).size();
  LayerSetOfSize(200);
  script_.answers = {ui::IDNO};
  EXPECT_FALSE(v->SaveImageToFile(nullptr, nullptr));
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_savedlgreplace").replace("%s", Path("m.png")));
  EXPECT_EQ(QFileInfo(Path("m.png")).size(), size);
  EXPECT_TRUE(v->Flags() & CScopeView::kImageModified);

  script_.answers = {ui::IDYES};
  EXPECT_TRUE(v->SaveImageToFile(nullptr, nullptr));
  EXPECT_EQ(script_.shown.size(), 2u);
  EXPECT_FALSE(v->Flags() & (CScopeView::kImageModified | CScopeView::kMeasurementsModified));
  EXPECT_GT(QFileInfo(Path("m.png")).size(), size);

  layerSet_.Uninstall();
  v->SetModified(true);
  EXPECT_TRUE(v->SaveImageToFile(nullptr, nullptr));
  EXPECT_EQ(script_.shown.size(), 2u);
  EXPECT_FALSE(v->Flags() & CScopeView::kImageModified);

  const QString other = Path("copy.png");
  EXPECT_TRUE(v->SaveImageToFile(&other, nullptr));
  EXPECT_EQ(v->Path(), other);
  EXPECT_TRUE(QFileInfo::exists(other));
}

// The insert reads the image written to a temporary file (removed again) into the blob with
// the view's file name; both modified flags clear, and the record id is kept, only when the
// database stored it.
TEST_F(FileCommandsTest, DatabaseInsertClearsTheFlagsOnlyWhenStored) {
  struct Database : core::ImageDatabase {
    bool connected = true, store = false;
    std::vector<DbBlob> received;
    bool Connected() override { return connected; }
    bool InsertImages(std::vector<DbBlob>& blobs) override {
      received = blobs;
      if (store) blobs[0].identifier = "rec-17";
      return store;
    }
    bool UpdateImage(const DbBlob&) override { return false; }
    void AutoConnect() override {}
  } database;
  ScopedService<core::ImageDatabase> connection(database);
  std::vector<DbBlob>& received = database.received;
  bool& store = database.store;
  LayerSetOfSize(64);
  CScopeView* v = FromFile("db.png");
  ASSERT_TRUE(v);
  for (bool stored : {false, true}) {
    store = stored;
    v->SetModified(true);
    v->SetMeasurementsModified(true);
    ASSERT_TRUE(Enabled(v, kInsertIntoDatabaseCommand));
    EXPECT_TRUE(OnFileCommand(v, kInsertIntoDatabaseCommand));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].bytes.startsWith("\x89PNG")) << stored;
    EXPECT_EQ(received[0].fileName, "db.png");
    EXPECT_TRUE(QDir(temp_.path()).isEmpty(QDir::Files)) << "temporary file left";
    const bool cleared = !(v->Flags() & (CScopeView::kImageModified | CScopeView::kMeasurementsModified));
    EXPECT_EQ(cleared, stored);
    EXPECT_EQ(v->DatabaseId(), stored ? "rec-17" : "");
    received.clear();
  }
  database.connected = false;
  EXPECT_FALSE(Enabled(v, kInsertIntoDatabaseCommand));
}

TEST_F(FileCommandsTest, DatabaseIdsOnlyGoToImagesWithoutAFile) {
  CScopeView* withFile = FromFile("f.png");
  CScopeView* untitled = Untitled();
  ASSERT_TRUE(withFile && untitled);
  withFile->SetModified(true);
  withFile->SetDatabaseIdAndClearModified("7");
  EXPECT_TRUE(withFile->DatabaseId().isEmpty());
  EXPECT_TRUE(withFile->Flags() & CScopeView::kImageModified);
  untitled->SetMeasurementsModified(true);
  untitled->SetDatabaseIdAndClearModified("8");
  EXPECT_EQ(untitled->DatabaseId(), "8");
  EXPECT_FALSE(untitled->Flags() & (CScopeView::kImageModified | CScopeView::kMeasurementsModified));
}

TEST_F(FileCommandsTest, MultiImageJobsTakeImagesOfTheAgreedBitCount) {
  struct Case {
    unsigned bits;
    int given;
    bool ok;
    int after;
  };
  const Case cases[] = {{8, 0, true, 8},   {24, 0, true, 24}, {48, 0, true, 48},
                        {16, 0, false, 0}, {24, 8, false, 8}, {8, 8, true, 8}};
  for (const Case& c : cases) {
    CScopeView* v = OpenImageWindow(PackedDib::Create(4, 4, c.bits), nullptr, nullptr, false, 2.5e5, true, 1, 1, QString());
    ASSERT_TRUE(v) << c.bits;
    MultiImageEntry e{};
    int bits = c.given;
    EXPECT_EQ(v->GetImageForMultiImageJob(e, bits), c.ok) << c.bits << " " << c.given;
    EXPECT_EQ(bits, c.after);
    if (c.ok) {
      EXPECT_EQ(e.view, v);
      EXPECT_EQ(e.slot, v->ImageSlot());
      EXPECT_EQ(e.calibration, 2.5e5);
    }
    ImageSource s;
    EXPECT_TRUE(v->GetImageSource(s));
    EXPECT_EQ(s.slot, v->ImageSlot());
    EXPECT_FALSE(s.live);
  }
}

// The image window tab's menu (314) shows the file commands as the view allows them, and its
// commands reach the view through the main frame.
TEST_F(FileCommandsTest, TheTabMenuOffersTheFileCommandsOfTheActiveWindow) {
  CScopeView* v = Untitled();
  ASSERT_TRUE(v);
  std::unique_ptr<QMenu> menu(frame_->BuildTabContextMenu());
  ASSERT_TRUE(menu);
  std::map<uint32_t, bool> state;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) state[a->data().toUInt()] = a->isEnabled();
  EXPECT_TRUE(state.at(kRenameCommand));
  EXPECT_TRUE(state.at(kCopyFullPathCommand));
  EXPECT_FALSE(state.at(kFilePropertiesCommand));
  EXPECT_FALSE(state.at(kOpenContainingFolderCommand));

  QGuiApplication::clipboard()->clear();
  ui::Post(frame_.get(), msg::kCommand, kCopyFullPathCommand, 0);
  PumpEvents();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), v->Path());
}

}  // namespace
