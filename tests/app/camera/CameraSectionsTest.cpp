// The section classes the camera pane gets from the program's start-up list.
#include "tests/app/camera/PaneHarness.h"

#include "app/core/AppContext.h"
#include "app/shell/Modules.h"

#include <gtest/gtest.h>

using namespace panetest;

namespace {

// Every class the pane knows has its real section from the start-up list (the trigger section
// three times, with its three flag pairs); a pane without modules has none and still builds.
TEST(CameraSections, TheStartupListGivesThePaneEverySection) {
  core::ModuleRegistry registry;
  core::AppContext context(registry);
  RegisterModules(context);
  TempProfile profile;
  OemConfig oem;
  CameraPaneEnv env;
  env.registry = &registry;
  env.profile = profile.profile.get();
  env.oem = &oem;
  {
    CCameraPane pane(env);
    for (const std::string& cls : CameraSectionClassNames()) {
      if (cls == "CCameraTriggerDlg") continue;
      CCameraBaseDlg* s = pane.Section(cls);
      EXPECT_NE(s, nullptr) << cls;
      EXPECT_EQ(dynamic_cast<TestSection*>(s), nullptr) << cls;
    }
    for (const auto& [a, b] : {std::pair{1, 1}, std::pair{0, 1}, std::pair{1, 0}}) {
      EXPECT_NE(pane.TriggerSection(a, b), nullptr) << a << b;
      EXPECT_EQ(dynamic_cast<TestSection*>(pane.TriggerSection(a, b)), nullptr) << a << b;
    }
  }
  env.registry = nullptr;
  CCameraPane bare(env);
  for (const std::string& cls : CameraSectionClassNames()) EXPECT_EQ(bare.Section(cls), nullptr) << cls;
  EXPECT_EQ(bare.TriggerSection(1, 1), nullptr);
}

}  // namespace
