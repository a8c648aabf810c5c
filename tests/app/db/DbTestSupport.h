// Helpers of the database tests: a profile in the test's folder, a keyring kept in memory, and
// answering the next modal dialog.
#pragma once

#include "app/core/Profile.h"
#include "app/db/DbDialogs.h"
#include "app/db/DbProfile.h"
#include "tests/app/db/DbTestServer.h"

#include <QApplication>
#include <QLineEdit>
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

// Fills the wizard's connection page for the test server, moves to the columns page, adds the
// user columns and finishes.
inline void FinishNewWizard(QWidget* wizard, const QString& user, const QString& password, const QString& database,
                            const std::vector<db::DbColumn>& userColumns) {
  auto* sheet = dynamic_cast<db::CDbSheet*>(wizard);
  if (!sheet) return;
  sheet->findChild<QLineEdit*>("server")->setText(Postgres().Server());
  sheet->findChild<QLineEdit*>("user")->setText(user);
  sheet->findChild<QLineEdit*>("password")->setText(password);
  sheet->findChild<QLineEdit*>("database")->setText(database);
  sheet->next();
  for (const db::DbColumn& c : userColumns) sheet->columns.push_back(c);
  sheet->page2->Refill();
  sheet->accept();
}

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
