// Items read through a driver that cannot tell their length (SQL_NO_TOTAL), the test's own driver
// of tests/sim/odbc registered in the test's odbcinst.ini, over the program's connection code.
#include "app/db/Db.h"
#include "platform/ui/Prompter.h"
#include "tests/app/db/DbTestServer.h"

#include <gtest/gtest.h>

using namespace db;

namespace {

// The driver's item of n bytes.
QByteArray DriverItem(int64_t n) {
  QByteArray a(qsizetype(n), Qt::Uninitialized);
  for (int64_t i = 0; i < n; ++i) a[qsizetype(i)] = char(uint8_t((i * 131) ^ (i >> 8) ^ (i >> 17)));
  return a;
}

class ItemChunks : public ::testing::Test {
 protected:
  // The driver's way of serving the item is the connection's database name.
  bool Open(CDb& db, const QString& way) { return DbOpenConnection(db, dbtest::kItemDriver, "local", "", "", way, true); }
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope{prompter};
};

constexpr int64_t kMiB = int64_t(1) << 20;

// The reader asks for one byte, then for pieces of 1 MiB: the sizes put the end inside the probe,
// inside a piece, exactly at a piece's end (answered at once, or only by the next call) and past
// several pieces.
TEST_F(ItemChunks, ItemsOfUntoldLengthComeBackWhole) {
  const struct {
    const char* way;
    int64_t size;
  } cases[] = {
      {"exact", 0},           {"exact", 1},           {"exact", 2},       {"exact", 1 + kMiB},
      {"exact", 2 + kMiB},    {"exact", 3 * kMiB + 5}, {"late", 1},        {"late", 1 + kMiB},
      {"late", 1 + 2 * kMiB}, {"late", 3 * kMiB + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.way) + " " + std::to_string(c.size));
    CDb db;
    ASSERT_TRUE(Open(db, c.way)) << (prompter.shown.empty() ? "" : prompter.shown[0].text.toStdString());
    ASSERT_EQ(db.Kind(), 0);
    DbBlob blob;
    blob.identifier = QString::number(c.size);
    blob.bytes = "left from an earlier item";
    ASSERT_TRUE(DbReadBlob(db, blob));
    EXPECT_EQ(blob.fileName, "item.bin");
    ASSERT_EQ(blob.bytes.size(), c.size);
    EXPECT_TRUE(blob.bytes == DriverItem(c.size));
  }
  EXPECT_TRUE(prompter.shown.empty());
}

// A failure on the probe, on the first piece or between pieces: the read answers false, keeps
// nothing of the item and shows the driver's message with its state; the connection stays.
TEST_F(ItemChunks, AFailureMidwayKeepsNothingAndIsShown) {
  for (const char* way : {"fail:1", "fail:2", "fail:3"}) {
    SCOPED_TRACE(way);
    prompter.shown.clear();
    CDb db;
    ASSERT_TRUE(Open(db, way));
    DbBlob blob;
    blob.identifier = QString::number(3 * kMiB + 5);
    blob.bytes = "left from an earlier item";
    EXPECT_FALSE(DbReadBlob(db, blob));
    EXPECT_TRUE(blob.bytes.isEmpty()) << blob.bytes.size() << " bytes kept";
    ASSERT_EQ(prompter.shown.size(), 1u);
    const QString text = prompter.shown[0].text;
    EXPECT_TRUE(text.contains("Communication link failure while reading the item")) << text.toStdString();
    EXPECT_TRUE(text.contains("State:08S01")) << text.toStdString();
    EXPECT_TRUE(db.IsOpen());
  }
}

}  // namespace
