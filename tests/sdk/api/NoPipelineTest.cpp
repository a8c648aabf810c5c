// A camera object without an image pipeline (one whose open-time initialisation never ran)
// writes no image: the exported calls that hand out images answer an error for it instead of
// success with a buffer nobody filled.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "sdk/api/ExportsChecked.h"
#include "tests/sdk/api/BaseImplFixture.h"

namespace {

class NoPipeline : public BaseImplTest {
 protected:
  void MakeBare() {
    Make();
    impl->buildsPipeline = false;
    impl->SetIdleAfterScript(true);
    impl->Script(std::vector<sim::GrabStep>(3, sim::GrabStep{2, 0}));
  }
};

TEST_F(NoPipeline, PullsAnswerAnErrorInsteadOfAnUnwrittenImage) {
  MakeBare();
  ASSERT_EQ(Nembra_StartPullModeWithCallback(cam, &Recorder::EventCb, &r), S_OK);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtImage) == 3; }));
  std::vector<uint8_t> buf(64 * 48 * 3, 0xEE);
  FrameInfo info{};
  EXPECT_EQ(Nembra_PullImageV4(cam, buf.data(), 0, 24, 0, &info), E_UNEXPECTED);
  EXPECT_EQ(Nembra_WaitImageV4(cam, 0, buf.data(), 0, 24, 0, &info), E_UNEXPECTED);
  int w = 0, h = 0;
  EXPECT_EQ(Nembra_PullImage(cam, buf.data(), 24, &w, &h), E_UNEXPECTED);
  EXPECT_EQ(buf, std::vector<uint8_t>(64 * 48 * 3, 0xEE));
  // A snap served from the stream is no better.
  ASSERT_EQ(Nembra_Snap(cam, 0), S_OK);
  impl->Script({sim::GrabStep{2, 0}});
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtStill) == 1; }));
  EXPECT_EQ(Nembra_PullImageV4(cam, buf.data(), 1, 24, 0, &info), E_UNEXPECTED);
  EXPECT_EQ(buf, std::vector<uint8_t>(64 * 48 * 3, 0xEE));
}

}  // namespace
