// Helpers of the database tests: a profile in the test's folder, a keyring kept in memory, and
// answering the next modal dialog.
#pragma once

#include "app/core/Profile.h"
#include "app/db/DbDialogs.h"
#include "app/db/DbProfile.h"
#include "tests/app/db/DbTestServer.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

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

// Runs the action on the next modal dialog once it shows; the action closes it. A dialog the
// action leaves open fails the test and is closed, so a refused answer cannot hang the program,
// and a hook whose dialog never came stops with its test instead of answering a later test's.
inline void OnNextModal(std::function<void(QWidget*)> action) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  QObject::connect(timer, &QTimer::timeout, [timer, action, test] {
    const bool ended = ::testing::UnitTest::GetInstance()->current_test_info() != test;
    QPointer<QWidget> modal = ended ? nullptr : QApplication::activeModalWidget();
    if (!ended && !modal) return;
    timer->stop();
    timer->deleteLater();
    if (ended) return;
    action(modal);
    if (modal && modal->isVisible()) {
      ADD_FAILURE() << "the dialog " << modal->objectName().toStdString() << " stayed open after the test's answer";
      if (auto* dialog = qobject_cast<QDialog*>(modal.data())) dialog->reject();
      else modal->close();
    }
  });
  timer->start();
}

}  // namespace dbtest
