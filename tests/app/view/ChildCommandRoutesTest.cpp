// The image window's two command routes over the registry's rows: the main window's route to
// the active window asks every row of the view, then the frame's; a command posted to the frame
// itself (the hot keys, the engine's source dialog) leaves out the view's tool and save commands.
#include "app/core/CommandIds.h"
#include "app/view/ScopeFrame.h"
#include "platform/ui/Message.h"
#include "tests/app/view/ImageCommandsFixture.h"

namespace image_commands_test {
namespace {

TEST_F(ImageCommandsTest, ToolAndSaveCommandsComeOnlyThroughTheMainWindow) {
  CScopeView* v = Window(Patterned(24));
  ASSERT_TRUE(v && v->Frame());
  CScopeFrame* f = v->Frame();
  v->SetGridMode(0);

  ui::Send(f, msg::kCommand, cmd::kGridAuto);
  EXPECT_EQ(v->GridMode(), 0);
  EXPECT_FALSE(f->OnCommand(cmd::kGridAuto));
  EXPECT_FALSE(f->OnCommand(cmd::kFileSave));

  ui::Send(frame_.get(), msg::kCommand, cmd::kGridAuto);
  EXPECT_EQ(v->GridMode(), 1);
  EXPECT_TRUE(f->OnChildCommand(cmd::kFileSave));  // nothing to save: taken, nothing asked

  // The view's other commands reach it either way.
  const std::vector<uint8_t> before = Bytes(v->Image());
  ui::Send(f, msg::kCommand, cmd::kImageInvert);
  EXPECT_NE(Bytes(v->Image()), before);
}

}  // namespace
}  // namespace image_commands_test
