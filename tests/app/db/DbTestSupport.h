// Helpers of the database tests: a profile in the test's folder, a keyring kept in memory, and
// answering the next modal dialog.
#pragma once

#include "app/core/Profile.h"
#include "app/db/DbProfile.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace dbtest {

// The keyring of the tests: the program's keyring is the user's, never touched by a test.
class MemoryKeyring : public db::Keyring {
 public:
  bool Store(const db::DbSettings& key, const QString& password) override {
    for (auto& e : entries)
      if (Same(e.first, key)) {
        e.second = password;
        return true;
      }
    entries.push_back({key, password});
    return true;
  }
  std::optional<QString> Lookup(const db::DbSettings& key) override {
    for (auto& e : entries)
      if (Same(e.first, key) && !e.second.isEmpty()) return e.second;
    return std::nullopt;
  }
  std::vector<std::pair<db::DbSettings, QString>> entries;

 private:
  static bool Same(const db::DbSettings& a, const db::DbSettings& b) {
    return a.driver == b.driver && a.server == b.server && a.user == b.user;
  }
};

// A profile of its own section root, emptied of "Db" and "DbDef" first.
struct TestProfile {
  TestProfile() : store(Profile::OpenApplicationStore()), profile(*store, "DbTest", "DbTest") {
    profile.DeleteSection("Db");
    profile.DeleteSection("DbDef");
  }
  std::unique_ptr<reg::Registry> store;
  Profile profile;
};

// Runs the action on the next modal dialog once it shows (then the dialog must be closed by it).
inline void OnNextModal(std::function<void(QWidget*)> action) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      action(modal);
    }
  });
  timer->start();
}

}  // namespace dbtest
