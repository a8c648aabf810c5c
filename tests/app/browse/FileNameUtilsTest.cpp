// The file-name and dialog-field helpers.
#include <QLineEdit>

#include <gtest/gtest.h>

#include <memory>

#include "app/widgets/FileNameUtils.h"
#include "app/view/ResumeViewInput.h"
#include "app/shell/ImageFiles.h"
#include "app/shell/ImageOpening.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// The 65000 and 65001 rows pin the JPEG limit as inclusive; TIFF and PNG rows pass above it. The
// name may be a file name, a bare extension or an extension with its dot, in either case. The two
// functions part only on tft, which passes as a file name but not as a format.
TEST(FileNameUtils, SavableFormatsFollowTheSaveListAndTheJpegBlockLimit) {
  const struct {
    const char* name;
    uint64_t dataSize;
    bool savable, fileName;
  } rows[] = {
      {"photo.jpg", 65000, true, true},     {"photo.jpg", 65001, false, false}, {"JPEG", 0, true, true},
      {"scan.png", 1000000, true, true},    {".tif", 65001, true, true},        {"bmp", 0, true, true},
      {"frame.tft", 0, false, true},        {"frame.TFT", 99999999, false, true}, {"notes.txt", 0, false, false},
      {"", 0, false, false},                {"archive.fits", 0, false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(IsSavableImageFormat(r.name, r.dataSize), r.savable) << r.name << " " << r.dataSize;
    EXPECT_EQ(IsSavableImageFileName(r.name, r.dataSize), r.fileName) << r.name << " " << r.dataSize;
  }
  // The capture settings' extension test agrees (no measurement block there).
  EXPECT_TRUE(IsSavableExtension("jpg"));
  EXPECT_FALSE(IsSavableExtension("ser"));
}

// The path is changed in place. The extension may come with or without its dot, a dot already
// ending the path is not doubled, and an existing extension matches in either case. Only the last
// suffix counts, so a.docx.bak still gains .docx.
TEST(FileNameUtils, EnsureExtensionAppendsOnlyWhatIsMissing) {
  const struct {
    const char *path, *extension, *result;
  } rows[] = {
      {"report", "docx", "report.docx"},          {"report.", ".docx", "report.docx"},
      {"report.", "docx", "report.docx"},         {"Report.DOCX", ".docx", "Report.DOCX"},
      {"a.docx.bak", "docx", "a.docx.bak.docx"},  {"a.docx", "", "a.docx"},
      {"dir.v2/notes", ".txt", "dir.v2/notes.txt"}, {"", "png", ".png"},
  };
  for (const auto& r : rows) {
    QString path = r.path;
    EnsureExtension(path, r.extension);
    EXPECT_EQ(path, QString(r.result)) << r.path << " + " << r.extension;
  }
}

TEST(FileNameUtils, RangeValidatorsWarnKeepFocusAndStoreOnlyGoodValues) {
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scoped(script);
  QWidget dialog;
  auto* field = new QLineEdit(&dialog);
  auto* other = new QLineEdit(&dialog);
  dialog.show();
  // Focus starts on the other field, so finding it on the checked field later shows that the
  // validator moved it.
  other->setFocus();
  PumpEvents();
  int32_t target = 5;
  EXPECT_FALSE(DDV_IntRangeMsg(true, field, target, 0, 1, 10));
  EXPECT_EQ(target, 5);
  // Fatal on failure, because the next lines index the first message.
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].text, QString::asprintf(LoText("ids_intminmax").toUtf8().constData(), 1, 10));
  EXPECT_EQ(script.shown[0].icon, ui::Icon::Warning);
  PumpEvents();
  EXPECT_EQ(dialog.focusWidget(), field);
  // 10 is accepted with a maximum of 10, so the upper bound is inclusive.
  EXPECT_TRUE(DDV_IntRangeMsg(true, field, target, 10, 1, 10));
  EXPECT_EQ(target, 10);
  EXPECT_FALSE(DDV_IntRangeMsg(false, field, target, 3, 1, 10));  // loading the dialog: no check, no store
  EXPECT_EQ(target, 10);
  EXPECT_TRUE(DDV_IntRangeMsg(true, field, target, -7, -10, -5));
  EXPECT_EQ(target, -7);
  uint32_t u = 1;
  EXPECT_FALSE(DDV_UIntRangeMsg(true, field, u, 4294967295u, 0, 100));  // unsigned comparison
  EXPECT_EQ(u, 1u);
  ASSERT_EQ(script.shown.size(), 2u);
  EXPECT_TRUE(script.shown[1].text.contains("100"));
  // Read as signed, 4000000000 would be -294967296 and fall below the minimum of 0, so this passes
  // only with unsigned bounds.
  EXPECT_TRUE(DDV_UIntRangeMsg(true, field, u, 4000000000u, 0, 4294967295u));
  EXPECT_EQ(u, 4000000000u);
  // Still two messages: accepted values and the loading call show nothing.
  EXPECT_EQ(script.shown.size(), 2u);
}

TEST(FileNameUtils, ResumeViewInputGivesTheFlagBackHoweverTheScopeEnds) {
  TempProfile profile;
  auto frame = MakeShownMainFrame(profile);
  ASSERT_TRUE(frame);
  CScopeView* view = OpenImageWindow(PackedDib::Create(4, 4, 24), nullptr, nullptr, false, 0, true, 1, 1, "*t");
  ASSERT_TRUE(view);
  {
    ResumeViewInput guard(view);
    EXPECT_FALSE(view->InputEnabled());
  }
  EXPECT_TRUE(view->InputEnabled());
  // Unwinding must run the guard's destructor just as a normal scope end does.
  try {
    ResumeViewInput guard(view);
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(view->InputEnabled());
  { ResumeViewInput none(nullptr); }  // a null view is left alone
  // A view closed while the dialog ran is not touched.
  auto guard = std::make_unique<ResumeViewInput>(view);
  CloseAllFrames(frame.get());
  // Lets any deletion queued by the closing run first, so the guard is released after the view has
  // gone.
  PumpEvents();
  guard.reset();
  frame.reset();
  // These globals outlive the test, while the frame and the profile do not, so no pointer to
  // either may stay behind.
  g_mainFrame = nullptr;
  Env().profile = nullptr;
}

}  // namespace
