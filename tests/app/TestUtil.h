// Shared helpers of the application tests.
#pragma once

#include "app/shell/Profile.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTemporaryDir>

#include <memory>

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

#include <functional>

// Runs `act` on the next modal dialog once it is up (call before the code that opens it).
inline void OnModal(std::function<void(QDialog*)> act) {
  QTimer::singleShot(0, [act] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) act(d);
    else OnModal(act);
  });
}
