// The folders pane over a temporary folder tree: the stored folder, the back and forward
// histories, the go-to and open commands and the browse window it opens.
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMdiArea>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeView>

#include <QToolButton>
#include <QFileSystemModel>
#include <set>
#include <gtest/gtest.h>

#include "app/frame/FoldersPane.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/CaptureFiles.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// Runs the pane over a temporary tree of five folders with a main frame shown. Hooks set in
// NewPane replace what would leave the program: folders to be opened are noted in explored_, and
// the capture and record folders come from the test.
class FoldersPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(main_);
    for (const char* d : {"A", "B", "C", "D", "capture"}) ASSERT_TRUE(QDir(root_.path()).mkpath(d));
  }
  void TearDown() override {
    // The pane goes first, and events are pumped while the main frame still exists, so that work
    // left in the queue does not meet a destroyed frame.
    pane_.reset();
    PumpEvents();
    main_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
  }
  // The new pane is constructed before the one held so far is destroyed, so whatever it restores
  // must have been stored when a folder was selected, not when the old pane closed. The hooks are
  // set after construction and play no part in it.
  CFoldersPane* NewPane() {
    pane_ = std::make_unique<CFoldersPane>();
    pane_->explore = [this](const QString& f) {
      explored_ << f;
      return true;
    };
    pane_->captureFolder = [this](bool) { return root_.filePath("capture"); };
    // record_ is read at each call, so a test can name the record folder after the pane was made.
    pane_->recordFolder = [this] { return record_; };
    return pane_.get();
  }
  QString Dir(const char* name) const { return root_.filePath(name); }
  // Gives an empty string when the pane has no folder to report. A reported folder ends in "/",
  // which is why the tests append one to the expected path.
  QString Selected() const {
    QString f;
    return pane_->GetSelectedFolder(f) ? f : QString();
  }

  TempProfile profile_;
  std::unique_ptr<CMainFrame> main_;
  QTemporaryDir root_;
  std::unique_ptr<CFoldersPane> pane_;
  QStringList explored_;
  QString record_;
};

TEST_F(FoldersPaneTest, BackAndForwardHistories) {
  CFoldersPane* p = NewPane();
  for (const char* d : {"A", "B", "C"}) ASSERT_TRUE(p->SelectPath(Dir(d)));
  EXPECT_EQ(Selected(), Dir("C") + "/");
  EXPECT_TRUE(p->Action(30204)->isEnabled());
  EXPECT_FALSE(p->Action(30205)->isEnabled());
  // Command 30204 steps back and 30205 forward. Going back from C and then from B puts C and then
  // B on the forward list, so its last item is the next one to return to.
  p->RunCommand(30204);
  p->RunCommand(30204);
  EXPECT_EQ(Selected(), Dir("A") + "/");
  EXPECT_EQ(p->ForwardHistory(), QStringList({Dir("C"), Dir("B")}));
  EXPECT_FALSE(p->Action(30204)->isEnabled());
  p->RunCommand(30205);
  EXPECT_EQ(Selected(), Dir("B") + "/");
  // A new choice keeps what lies ahead.
  p->SelectPath(Dir("D"));
  // At B the forward list held just C. Choosing D does not empty it, unlike the usual browser
  // behaviour.
  EXPECT_EQ(p->ForwardHistory(), QStringList({Dir("C")}));
  // The newest item of the back history is the folder now selected, not the one before it.
  EXPECT_EQ(p->BackHistory().back(), Dir("D"));
}

TEST_F(FoldersPaneTest, StoredFolderFollowsSaveCurrentDirectory) {
  NewPane()->SelectPath(Dir("B"));
  const auto stored = profile_->GetBinary("titleext", "bdir");
  ASSERT_TRUE(stored);
  // The value is binary UTF-16. No length is passed to fromUtf16, so it reads up to a zero unit,
  // which must be part of what was stored.
  EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(stored->data())), Dir("B"));
  NewPane();
  EXPECT_EQ(Selected(), Dir("B") + "/");

  // With this setting at 0 the folder is neither restored nor saved: the next pane starts at home,
  // and selecting C leaves B in the profile.
  profile_->WriteInt("Settings", "SaveCurrentDirectory", 0);
  NewPane();
  // Not restored: the pane starts at the home folder.
  EXPECT_EQ(QDir(Selected()).canonicalPath(), QDir::home().canonicalPath());
  pane_->SelectPath(Dir("C"));
  const auto after = profile_->GetBinary("titleext", "bdir");
  EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(after->data())), Dir("B"));
}

TEST_F(FoldersPaneTest, CaptureAndRecordFoldersWithTheirTips) {
  CFoldersPane* p = NewPane();
  // 30206 selects the capture folder inside the pane, while 31569 hands it to explore. 31570 does
  // the same as 31569 for the record folder.
  p->RunCommand(30206);
  EXPECT_EQ(Selected(), Dir("capture") + "/");
  p->RunCommand(31569);
  EXPECT_EQ(explored_, QStringList{Dir("capture")});
  EXPECT_EQ(p->TipText(31569), LoText("ids_open") + " " + Dir("capture"));
  // record_ is still empty, so the command has no tip and running it must not reach explore; the
  // list stays at one item.
  EXPECT_TRUE(p->TipText(31570).isEmpty());
  p->RunCommand(31570);
  EXPECT_EQ(explored_.size(), 1);
  record_ = Dir("D");
  p->RunCommand(31570);
  EXPECT_EQ(explored_.back(), Dir("D"));
  EXPECT_EQ(p->TipText(31570), LoText("ids_open") + " " + Dir("D"));
}

TEST_F(FoldersPaneTest, BrowseWindowIsOpenedOnceAndLearnsTheFolder) {
  CFoldersPane* p = NewPane();
  p->SelectPath(Dir("A"));
  p->RunCommand(30207);
  CBrowseFrame* f = TheBrowseFrame();
  ASSERT_NE(f, nullptr);
  p->RunCommand(30207);
  EXPECT_EQ(TheBrowseFrame(), f);
  // The folder is checked after queued events have run, both for the first one and for the later
  // change to B.
  PumpEvents();
  EXPECT_EQ(f->View()->Folder(), Dir("A") + "/");
  p->SelectPath(Dir("B"));
  PumpEvents();
  EXPECT_EQ(f->View()->Folder(), Dir("B") + "/");
  int windows = 0;
  // Each comparison adds 0 or 1, so the sum is the number of subwindows that hold this frame.
  for (QMdiSubWindow* s : main_->MdiArea()->subWindowList()) windows += s->widget() == f;
  EXPECT_EQ(windows, 1);
  // This command closes the browse window. The global pointer is checked after the events have
  // run, when it must be null.
  ui::Send(f, msg::kCommand, 31101);
  PumpEvents();
  EXPECT_EQ(TheBrowseFrame(), nullptr);
}


// A first start: the tree is open down to the home folder and Browse shows that folder, not an
// empty page; the buttons are told apart by their pictures and tips, not by a repeated text.
TEST_F(FoldersPaneTest, AFirstBrowseShowsTheHomeFolderAndTheButtonsDiffer) {
  CFoldersPane* p = NewPane();
  p->show();
  PumpEvents();
  QTreeView* tree = p->findChild<QTreeView*>("1");
  ASSERT_TRUE(tree);
  const auto* model = qobject_cast<const QFileSystemModel*>(tree->model());
  ASSERT_TRUE(model);
  EXPECT_TRUE(tree->isExpanded(model->index(QDir::rootPath())));
  p->RunCommand(30207);
  CBrowseFrame* f = TheBrowseFrame();
  ASSERT_TRUE(f);
  PumpEvents();
  EXPECT_EQ(QDir(f->View()->Folder()).canonicalPath(), QDir::home().canonicalPath());
  QToolBar* bar = p->findChild<QToolBar*>("292");
  ASSERT_TRUE(bar);
  std::set<QByteArray> pictures;
  std::set<QString> tips;
  // Without a record folder the tip text for opening it is empty, so one is named before the tips
  // are gathered.
  record_ = Dir("D");
  p->SelectPath(Dir("A"));  // the tips follow the current state
  for (QAction* a : bar->actions()) {
    if (a->isSeparator()) continue;
    auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly) << a->text().toStdString();
    ASSERT_FALSE(a->icon().isNull()) << a->text().toStdString();
    // Rendering at one size and in one pixel format makes equal pictures equal byte for byte, so
    // the set below can drop repeats.
    const QImage picture = a->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    pictures.insert(QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes()));
    tips.insert(a->toolTip());
  }
  // A set keeps one copy of equal items, so if two of six buttons looked alike the count would be
  // 5.
  EXPECT_EQ(pictures.size(), 6u) << "each button has a picture of its own";
  EXPECT_EQ(tips.size(), 6u) << "each button has a tip of its own";
  ui::Send(f, msg::kCommand, 31101);
  PumpEvents();
}

// The pane's own capture folder is the automatic output folder: its Path, made only when asked.
TEST_F(FoldersPaneTest, CaptureFolderIsTheAutomaticOutputFolder) {
  // Made directly and not through NewPane, which would replace the captureFolder hook under test.
  CFoldersPane pane;
  ASSERT_TRUE(Env().profile);
  const QString folder = Dir("new captures");
  Env().profile->WriteString("Auto", "Path", folder);
  // With false the hook merely looks: a missing folder gives an empty string and is not created.
  // With true the same folder is created and returned.
  EXPECT_EQ(pane.captureFolder(false), QString());
  EXPECT_FALSE(QDir(folder).exists());
  EXPECT_EQ(pane.captureFolder(true), folder);
  EXPECT_TRUE(QDir(folder).exists());
  // Without a Path: the product's folder in Documents.
  Env().profile->WriteString("Auto", "Path", "");
  const CaptureFilesEnv saved = TheCaptureFilesEnv();
  TheCaptureFilesEnv().documentsFolder = [this] { return Dir("Documents"); };
  const QString product = Dir("Documents") + "/" + QCoreApplication::applicationName();
  EXPECT_EQ(pane.captureFolder(true), product);
  // The replaced function captures this fixture, so the saved copy has to be back before the
  // fixture is destroyed.
  TheCaptureFilesEnv() = saved;
  EXPECT_TRUE(QDir(product).exists());
}

}  // namespace
