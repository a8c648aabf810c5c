// The SER options the application's dialog writes reach the capture engine's recordings: the
// main frame gives the engine the profile's store, and the engine reads its own key there.
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/OemConfig.h"
#include "app/shell/RawLayout.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"
#include "tests/app/TestUtil.h"
#include "tests/sim/trelvo/FakeEngine.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

int32_t SerField(const std::vector<uint8_t>& b, size_t at) {
  int32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace

TEST(EngineSerOptions, RecordingsFollowTheByteOrderAndPaddingTheDialogWrites) {
  TempProfile profile;
  Env().profile = profile.profile.get();
  StartupContext ctx;
  ctx.identity = MakeIdentity({});
  // The engine's key sits under the profile's company and product, as in the program.
  ctx.identity.company = "TestCompany";
  ctx.identity.product = "TestProduct";
  ctx.profile = profile.profile.get();
  ctx.exeDir = "/nonexistent/bin";
  auto frame = std::make_unique<CMainFrame>(ctx);
  ASSERT_TRUE(frame->Create());

  trelvo::FakeEngine::Options o;
  o.rawFourcc = uint32_t('R') | uint32_t('G') << 8 | uint32_t('G') << 16 | uint32_t('B') << 24;
  o.rawBits = 12;
  trelvo::FakeEngine fake(o);
  QTemporaryDir dir;
  struct Case {
    bool write;
    uint32_t order, padding;
    int32_t littleEndianField, depth;
  } cases[] = {
      // Nothing written yet: the recording is what the dialog shows for missing values (1, 1).
      {false, 0, 0, 1, 16},
      {true, 0, 0, 0, 12},  // low byte first, samples as the camera gives them
      {true, 1, 1, 1, 16},  // high byte first, samples shifted up to 16 bits
      {true, 0, 1, 0, 16},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    if (c.write) {
      ASSERT_TRUE(WriteEngineRegistryValue("SerByteOrder", c.order));
      ASSERT_TRUE(WriteEngineRegistryValue("SerStretch", c.padding));
    } else {
      EXPECT_EQ(ReadEngineRegistryValue("SerByteOrder"), 1u);
      EXPECT_EQ(ReadEngineRegistryValue("SerStretch"), 1u);
    }
    TrelvoSourceRecord rec{u"fake", u"fake", 1, 0, nullptr};
    TrelvoSource* s = trelvo_device(nullptr, nullptr, 0, &rec);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
    const std::u16string path = dir.filePath(QString("r%1.ser").arg(n++)).toStdU16String();
    ASSERT_EQ(trelvo_record_astro(s, path.c_str(), 0, 1), 0);
    fake.PushPattern(false);
    trelvo_stop_record(s);
    trelvo_free(s);
    std::ifstream in(QString::fromStdU16String(path).toStdString(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 178u + 64 * 48 * 2);
    EXPECT_EQ(SerField(bytes, 22), c.littleEndianField);
    EXPECT_EQ(SerField(bytes, 34), c.depth);
    EXPECT_EQ(SerField(bytes, 38), 1);
    // The first sample of the first frame as the options say.
    const uint16_t want = uint16_t(trelvo::FakeEngine::RawSample(0, 0, 1, 12) << (c.depth - 12));
    const uint16_t got = c.littleEndianField ? uint16_t(bytes[178] << 8 | bytes[179]) : uint16_t(bytes[178] | bytes[179] << 8);
    EXPECT_EQ(got, want);
  }
  frame.reset();
  g_mainFrame = nullptr;
  Env().profile = nullptr;
}
