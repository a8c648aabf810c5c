// A temporary profile and folders, a fixed local time and scripted boxes for the capture
// naming tests; everything it replaces is restored afterwards.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/shell/CaptureFiles.h"
#include "app/view/ViewEnv.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"

// Fixes the clock at kNow and replaces the Documents folder, the write check and the rename dialog
// with hooks that read fixture members, so a test steers them through docs_, writable_ and
// renameTo_. SetUp saves three globals before changing them, and TearDown puts them back.
// Astronomy is on at the start, so a test of the other mode has to switch it off.
inline const QDateTime kNow(QDate(2026, 3, 7), QTime(21, 5, 9, 42));

class CaptureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    savedEnv_ = TheCaptureFilesEnv();
    savedSettings_ = TheCaptureFileSettings();
    savedViewEnv_ = Env();
    Env().profile = profile_.profile.get();
    Env().astronomy = true;
    TheCaptureFileSettings() = CaptureFileSettings{};
    CaptureFilesEnv& e = TheCaptureFilesEnv();
    e.now = [] { return kNow; };
    e.documentsFolder = [this] { return docs_; };
    e.canWrite = [this](const QString&) { return writable_; };
    e.renameRecord = [this](QString& name) {
      proposed_ << name;
      // The offered name is recorded before the answer; an empty renameTo_ plays a cancelled
      // dialog.
      if (renameTo_.isEmpty()) return false;
      name = renameTo_;
      return true;
    };
    docs_ = dir_.filePath("Documents");
  }
  void TearDown() override {
    TheCaptureFilesEnv() = savedEnv_;
    TheCaptureFileSettings() = savedSettings_;
    Env() = savedViewEnv_;
  }
  QString Touch(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return path;
  }
  QString NextRecord(bool allowRename = true) {
    QString path;
    int t = -1, f = -1;
    if (!MakeRecordFileName(allowRename, path, t, f)) return "cancelled";
    return path;
  }

  TempProfile profile_;
  QTemporaryDir dir_;
  QString docs_;
  bool writable_ = true;
  QString renameTo_;
  QStringList proposed_;
  ui::ScriptedPrompter script_;
  // Declared after script_, which it refers to, so it is destroyed first.
  ui::ScopedPrompter scoped_{script_};

 private:
  CaptureFilesEnv savedEnv_;
  CaptureFileSettings savedSettings_;
  ViewEnv savedViewEnv_;
};

