// Shared helpers of the application tests.
#pragma once

#include "app/core/Profile.h"

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>

#include <memory>

#include <unistd.h>

// A profile in a temporary folder; the machine scope is writable for the test's set-up.
struct TempProfile {
  QTemporaryDir dir;
  std::unique_ptr<reg::Registry> store;
  std::unique_ptr<Profile> profile;
  TempProfile() {
    store = std::make_unique<reg::Registry>(dir.filePath("machine.ini").toStdString(),
                                            dir.filePath("user.ini").toStdString(), true);
    profile = std::make_unique<Profile>(*store, "TestCompany", "TestProduct");
  }
  Profile& operator*() { return *profile; }
  Profile* operator->() { return profile.get(); }
};

// Runs this test program again on a virtual screen (xvfb-run) with the given arguments and waits
// up to timeoutMs (-1: until it ends): the child's exit code, or -1 when it could not start or did not end normally.
inline int RunSelfUnderXvfb(const QStringList& args, int timeoutMs) {
  const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
  if (xvfbRun.isEmpty()) {
    std::fprintf(stderr, "xvfb-run is not installed (scripts/setup)\n");
    return -1;
  }
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");  // the X libraries keep caches until exit
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  // xvfb-run, its server and the program in a group of their own: a child that did not end
  // is ended with all of them, rather than left to load the machine for the tests after it.
  child.setChildProcessModifier([] { ::setsid(); });
  child.start(xvfbRun, QStringList{"-a", "-s", "-screen 0 1280x800x24 -nolisten tcp",
                                   QCoreApplication::applicationFilePath()} + args);
  if (!child.waitForFinished(timeoutMs)) {
    if (child.processId() > 0) ::kill(-pid_t(child.processId()), SIGKILL);
    child.waitForFinished(-1);
    std::fprintf(stderr, "the child under xvfb-run did not end in time\n");
    return -1;
  }
  if (child.exitStatus() != QProcess::NormalExit) return -1;
  return child.exitCode();
}

// Runs this test program again on the offscreen platform with the given arguments and waits up to
// timeoutMs: the child's exit code, -1 when it did not end in time, -2 when it crashed.
inline int RunSelfOffscreen(const QStringList& args, int timeoutMs) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(), args);
  if (!child.waitForFinished(timeoutMs)) return -1;
  if (child.exitStatus() != QProcess::NormalExit) {
    std::fprintf(stderr, "the child session crashed\n");
    return -2;
  }
  return child.exitCode();
}

// Delivers posted events, pending work and deferred deletions, a few rounds deep.
inline void PumpEvents() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <atomic>
#include <functional>

// Counts finished tests (the test program's listener bumps it): a handler armed by a test whose
// dialog never came stops with that test instead of answering a later test's dialog.
inline std::atomic<unsigned>& ModalGeneration() {
  static std::atomic<unsigned> generation{0};
  return generation;
}

inline void OnModalOf(unsigned generation, std::function<void(QDialog*)> act) {
  QTimer::singleShot(0, [generation, act] {
    if (generation != ModalGeneration().load()) return;
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) act(d);
    else OnModalOf(generation, act);
  });
}

// Runs `act` on the next modal dialog once it is up (call before the code that opens it).
inline void OnModal(std::function<void(QDialog*)> act) { OnModalOf(ModalGeneration().load(), std::move(act)); }

#include <QComboBox>

// Chooses the entry with the given item data as the user does: the list's activation.
inline void ChooseCode(QComboBox* box, int code) {
  const int i = box->findData(code);
  box->setCurrentIndex(i);
  emit box->activated(i);
  PumpEvents();
}
