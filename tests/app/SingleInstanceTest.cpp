/*
 * Checks how a second start hands its files to the instance already running: the byte records the
 * paths travel in, the lock and listener behind them, and the cases that must be refused. The
 * record tests work on plain buffers. The process tests hold the first instance here and start
 * this same binary with "--child-handover", the server path and the files, then judge it by its
 * exit code, its standard error and the callbacks that ran. An instance takes the lock with
 * TryBecomeFirst before it calls Listen, and its callbacks arrive through this process's event
 * loop, so waits for them have to spin that loop.
 */
#include "app/shell/SingleInstance.h"
#include "platform/lokyra/Lokyra.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

// The length is given apart from the body, so that a header can lie about what follows, such as
// 0x7FFFFFF0 in front of 16 bytes.
QByteArray InstanceRecord(uint32_t magic, uint32_t len, const QByteArray& body) {
  QByteArray r(8, '\0');
  qToLittleEndian(magic, r.data());
  qToLittleEndian(len, r.data() + 4);
  return r + body;
}

// Counts UTF-16 units, not bytes, and takes the count from the caller, so an embedded or final NUL
// is kept: Utf16(u"/\0", 2) gives 4 bytes.
QByteArray Utf16(const char16_t* s, size_t units) { return QByteArray(reinterpret_cast<const char*>(s), units * 2); }

// Runs the event loop until done() or a deadline.
template <class F>
bool SpinUntil(F done, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked once more after the loop, so a condition met in the last pass counts even when the
  // deadline has gone by.
  return done();
}

// The random part keeps tests, parallel runs and a program in use from meeting on one lock.
QString UniqueKey() { return "test\\" + QUuid::createUuid().toString(); }

}  // namespace

TEST(HandOverRecords, CompleteRecordsAreTakenInOrder) {
  QByteArray buf = MakeOpenRecord("/tmp/a.png") + MakeOpenRecord(QString::fromUtf8("/tmp/\u00e9.tif"));
  const QByteArray third = MakeOpenRecord("/x");
  // Five bytes are less than the 8-byte header, so not even the length of the third record is
  // known yet.
  buf += third.left(5);  // a record cut short waits for its rest
  // Starts as true, so the check below also proves that a good buffer clears the flag.
  bool bad = true;
  auto paths = TakeOpenRecords(buf, &bad);
  EXPECT_FALSE(bad);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/tmp/a.png");
  EXPECT_EQ(paths[1], QString::fromUtf8("/tmp/\u00e9.tif"));
  // Taken records leave the front of the buffer and the cut tail stays, ready for the next bytes
  // to be appended.
  EXPECT_EQ(buf.size(), 5);
  buf += third.mid(5);
  paths = TakeOpenRecords(buf, &bad);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_TRUE(buf.isEmpty());
}

TEST(HandOverRecords, MalformedRecordsAreRefused) {
  // Eight units without the literal's own terminator make the 16-byte body below; the next text
  // has its NUL after two of six units, in a 12-byte body.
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
  // The oversized case must fail on its header alone: taken as a record cut short, it would wait
  // for some 2 GB that never come.
  for (auto& c : cases) {
    QByteArray buf = c.bytes;
    bool bad = false;
    EXPECT_TRUE(TakeOpenRecords(buf, &bad).empty()) << c.what;
    EXPECT_TRUE(bad) << c.what;
  }
  EXPECT_TRUE(IsLocalAbsolutePath("/home/u/a.png"));
  EXPECT_FALSE(IsLocalAbsolutePath("a.png"));
  EXPECT_FALSE(IsLocalAbsolutePath("file:///etc/passwd"));
  // A scheme is refused inside a path too, although this one begins with a slash.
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
  // The relative names are resolved against the child's folder, not this process's. The files are
  // never created: being openable is judged by the name, where "notes.txt" drops out and the
  // upper-case ".TIF" passes.
  child.setWorkingDirectory(work.path());
  child.start(QCoreApplication::applicationFilePath(),
              {"--child-handover", first.ServerPath(), "b.png", "notes.txt", "sub/a.TIF"});
  // The child's end and the arrival of its message are separate events, so both are awaited before
  // the results are read.
  ASSERT_TRUE(SpinUntil([&] { return child.state() == QProcess::NotRunning && activations > 0; }));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0);
  // The start says where its files went, in a message box as well as on standard error.
  const QByteArray said = child.readAllStandardError();
  EXPECT_TRUE(said.contains("already running for this user: 2 file(s) handed over")) << said.toStdString();
  EXPECT_TRUE(said.contains("message box: " + LoText("ids_handedover").replace("%d", "2").toUtf8()))
      << said.toStdString();
  // The temporary folder may be reached through a symbolic link, while the child reports its
  // working directory resolved.
  const QString base = QDir(work.path()).canonicalPath();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], base + "/b.png");
  EXPECT_EQ(opened[1], base + "/sub/a.TIF");
}

TEST(SingleInstanceProcess, LockIsHeldOncePerKeyAndNoListenerFailsTheHandOver) {
  const QString key = UniqueKey();
  // Both objects live in one process, so the lock has to exclude a second holder there as well as
  // across processes.
  SingleInstance a(key), b(key);
  ASSERT_TRUE(a.TryBecomeFirst());
  EXPECT_FALSE(b.TryBecomeFirst());
  // Nobody listens yet: a second start cannot hand over and ends with an error code.
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(), {"--child-handover", a.ServerPath(), "/tmp/x.png"});
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_NE(child.exitCode(), 0);
  EXPECT_TRUE(child.readAllStandardError().contains("message box: " + LoText("ids_handovernoanswer").toUtf8()));
}

// One instance per user and display: starts on two displays of the user run side by side, also
// when there is no XDG_RUNTIME_DIR and the runtime folder is the fallback one.
TEST(SingleInstanceProcess, EachDisplayOfTheUserHasItsOwnInstance) {
  const QString key = UniqueKey();
  // An unset variable comes back as a null array, which lets restore unset it again instead of
  // leaving it empty.
  const QByteArray display = qgetenv("DISPLAY"), wayland = qgetenv("WAYLAND_DISPLAY"), runtime = qgetenv("XDG_RUNTIME_DIR");
  // Without these two, DISPLAY is the one thing that differs between the instances, and the
  // fallback folder is used.
  qunsetenv("WAYLAND_DISPLAY");
  qunsetenv("XDG_RUNTIME_DIR");
  // The environment is put back before the paths are compared, so an instance must settle its path
  // when it is constructed.
  const auto made = [&](const char* name) {
    qputenv("DISPLAY", name);
    return std::make_unique<SingleInstance>(key);
  };
  std::unique_ptr<SingleInstance> first = made(":1"), second = made(":2"), again = made(":1");
  const auto restore = [](const char* name, const QByteArray& value) {
    if (value.isNull()) qunsetenv(name);
    else qputenv(name, value);
  };
  // Done before the first ASSERT, which would leave the test with the changed environment still in
  // place for later ones.
  restore("DISPLAY", display);
  restore("WAYLAND_DISPLAY", wayland);
  restore("XDG_RUNTIME_DIR", runtime);
  ASSERT_FALSE(first->ServerPath().isEmpty());
  EXPECT_NE(first->ServerPath(), second->ServerPath());
  EXPECT_EQ(first->ServerPath(), again->ServerPath());
  EXPECT_TRUE(first->TryBecomeFirst());
  EXPECT_TRUE(second->TryBecomeFirst()) << "the other display's start runs on its own";
  EXPECT_FALSE(again->TryBecomeFirst()) << "a second start on the same display hands over";
  // The fallback folder is the user's own.
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(QFileInfo(first->ServerPath()).path()).constData(), &st), 0);
  EXPECT_EQ(st.st_uid, getuid());
  // No bit for group or others may be set: 0700 passes, while 0750 would leave 050.
  EXPECT_EQ(st.st_mode & 077, 0u);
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
  // Announces 65536 bytes. The connection must be cut at this record, so the good one written
  // after it is not opened either.
  s.write(InstanceRecord(kOpenRecordMagic, 0x10000, QByteArray(64, 'a')));
  s.write(MakeOpenRecord("/tmp/after.png"));
  s.flush();
  // The listener lives in this process, so it can read and cut the connection only while the loop
  // is spun.
  ASSERT_TRUE(SpinUntil([&] { return s.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_TRUE(opened.empty());
}

// A listener another user made at the name gets nothing and the start says so: a process of
// another user (root drops to "nobody" in a child) listens where the hand-over would go.
TEST(SingleInstanceProcess, AnotherUsersListenerGetsNothing) {
  // Dropping a child to another user needs root: the suite runs as root (README).
  ASSERT_EQ(geteuid(), 0u) << "run the tests as root: this one needs a listener of another user";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The temporary folder is private to its owner, and the "nobody" child has to create its socket
  // in it.
  ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
  const QByteArray path = QFile::encodeName(dir.filePath("quarvel-foreign"));
  // The child reports on the first pipe that it listens, and on the second whether any bytes
  // reached it.
  int ready[2], got[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(got), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only system calls here: the parent has threads.
    char byte = 0;
    // The group goes first: once the user is dropped, the process may no longer change its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int l = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.constData(), size_t(path.size()));
    if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0) _exit(3);
    if (write(ready[1], &byte, 1) != 1) _exit(4);
    const int c = accept(l, nullptr, nullptr);
    char buf[64];
    const ssize_t n = c < 0 ? -1 : read(c, buf, sizeof buf);  // 0 once the other end closed
    byte = char(n == 0 ? 'n' : 'y');
    if (write(got[1], &byte, 1) != 1) _exit(5);
    _exit(0);
  }
  // With the parent's write ends closed, a child that dies early ends the reads below with 0
  // instead of blocking them.
  close(ready[1]);
  close(got[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the listener did not start";
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(),
              {"--child-handover", QFile::decodeName(path), "/tmp/x.png", "/tmp/y.png"});
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 2);
  EXPECT_TRUE(child.readAllStandardError().contains("belongs to another user: nothing handed over"));
  ASSERT_EQ(read(got[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'n') << "a path reached another user's listener";
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(got[0]);
}
