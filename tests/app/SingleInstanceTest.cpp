#include "app/shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

QByteArray InstanceRecord(uint32_t magic, uint32_t len, const QByteArray& body) {
  QByteArray r(8, '\0');
  qToLittleEndian(magic, r.data());
  qToLittleEndian(len, r.data() + 4);
  return r + body;
}

QByteArray Utf16(const char16_t* s, size_t units) { return QByteArray(reinterpret_cast<const char*>(s), units * 2); }

// Runs the event loop until done() or a deadline.
template <class F>
bool SpinUntil(F done, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

QString UniqueKey() { return "test\\" + QUuid::createUuid().toString(); }

}  // namespace

TEST(HandOverRecords, CompleteRecordsAreTakenInOrder) {
  QByteArray buf = MakeOpenRecord("/tmp/a.png") + MakeOpenRecord(QString::fromUtf8("/tmp/\u00e9.tif"));
  const QByteArray third = MakeOpenRecord("/x");
  buf += third.left(5);  // a record cut short waits for its rest
  bool bad = true;
  auto paths = TakeOpenRecords(buf, &bad);
  EXPECT_FALSE(bad);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/tmp/a.png");
  EXPECT_EQ(paths[1], QString::fromUtf8("/tmp/\u00e9.tif"));
  EXPECT_EQ(buf.size(), 5);
  buf += third.mid(5);
  paths = TakeOpenRecords(buf, &bad);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_TRUE(buf.isEmpty());
}

TEST(HandOverRecords, MalformedRecordsAreRefused) {
  const char16_t noTerm[] = u"/tmp/abc";
  const char16_t early[] = u"/a\0/b";
  struct Case {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"other magic", InstanceRecord(0x12345678, 4, Utf16(u"/\0", 2))},
      {"odd length", InstanceRecord(kOpenRecordMagic, 3, QByteArray(3, '\0'))},
      {"empty", InstanceRecord(kOpenRecordMagic, 0, {})},
      {"no terminator inside", InstanceRecord(kOpenRecordMagic, 16, Utf16(noTerm, 8))},
      {"text after terminator", InstanceRecord(kOpenRecordMagic, 12, Utf16(early, 6))},
      {"oversized", InstanceRecord(kOpenRecordMagic, 0x7FFFFFF0, QByteArray(16, 'a'))},
  };
  for (auto& c : cases) {
    QByteArray buf = c.bytes;
    bool bad = false;
    EXPECT_TRUE(TakeOpenRecords(buf, &bad).empty()) << c.what;
    EXPECT_TRUE(bad) << c.what;
  }
  EXPECT_TRUE(IsLocalAbsolutePath("/home/u/a.png"));
  EXPECT_FALSE(IsLocalAbsolutePath("a.png"));
  EXPECT_FALSE(IsLocalAbsolutePath("file:///etc/passwd"));
  EXPECT_FALSE(IsLocalAbsolutePath("/x/http://host/a.png"));
}

TEST(SingleInstanceProcess, SecondStartHandsOverOpenableFilesInOrderAndEnds) {
  QTemporaryDir work;
  SingleInstance first(UniqueKey());
  ASSERT_TRUE(first.TryBecomeFirst());
  ASSERT_TRUE(first.Listen());
  std::vector<QString> opened;
  int activations = 0;
  first.onOpen = [&](const QString& p) { opened.push_back(p); };
  first.onActivate = [&] { ++activations; };

  QProcess child;
  child.setWorkingDirectory(work.path());
  child.start(QCoreApplication::applicationFilePath(),
              {"--child-handover", first.ServerPath(), "b.png", "notes.txt", "sub/a.TIF"});
  ASSERT_TRUE(SpinUntil([&] { return child.state() == QProcess::NotRunning && activations > 0; }));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0);
  const QString base = QDir(work.path()).canonicalPath();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], base + "/b.png");
  EXPECT_EQ(opened[1], base + "/sub/a.TIF");
}

TEST(SingleInstanceProcess, LockIsHeldOncePerKeyAndNoListenerFailsTheHandOver) {
  const QString key = UniqueKey();
  SingleInstance a(key), b(key);
  ASSERT_TRUE(a.TryBecomeFirst());
  EXPECT_FALSE(b.TryBecomeFirst());
  // Nobody listens yet: a second start cannot hand over and ends with an error code.
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(), {"--child-handover", a.ServerPath(), "/tmp/x.png"});
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_NE(child.exitCode(), 0);
}

TEST(SingleInstanceProcess, MalformedStreamIsCutAndOpensNothing) {
  SingleInstance first(UniqueKey());
  ASSERT_TRUE(first.TryBecomeFirst());
  ASSERT_TRUE(first.Listen());
  std::vector<QString> opened;
  first.onOpen = [&](const QString& p) { opened.push_back(p); };
  QLocalSocket s;
  s.connectToServer(first.ServerPath());
  ASSERT_TRUE(s.waitForConnected(2000));
  s.write(MakeOpenRecord("relative.png"));  // not absolute: skipped
  s.write(InstanceRecord(kOpenRecordMagic, 0x10000, QByteArray(64, 'a')));
  s.write(MakeOpenRecord("/tmp/after.png"));
  s.flush();
  ASSERT_TRUE(SpinUntil([&] { return s.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_TRUE(opened.empty());
}
