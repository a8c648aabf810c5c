// Shared set-up of the measurement tests: a per-user data folder and a registry store of their
// own, the module's state as before start-up, and a scripted prompter.
#pragma once

#include "app/measure/settings/Definitions.h"
#include "app/core/LengthUnits.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/core/Profile.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Prompter.h"
#include "platform/win/Utf.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

// Every test gets a fresh temporary folder that holds both its data files and the registry store's
// user.ini. The module's state is global and outlives a test, so it is put back before and after
// each one. Start is a separate step, which lets a test first place values with SetValue or files
// with WriteDataFile.
class MeasureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // On Linux Qt builds the per-user data path from this variable followed by the organization
    // and application names, which is the path DataFolder puts together by hand.
    qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
    QCoreApplication::setOrganizationName("TestCompany");
    QCoreApplication::setApplicationName("TestProduct");
    ResetMeasureModuleForTest();
    ResetLengthUnitsForTest();
    ResetDefinitionListsForTest();
    SetFactoryMeasureDefaults();
    store_ = std::make_unique<reg::Registry>("", dir_.filePath("user.ini").toStdString());
    profile_ = std::make_unique<Profile>(*store_, "TestCompany", "TestProduct");
  }
  void TearDown() override {
    ResetMeasureModuleForTest();
    ResetLengthUnitsForTest();
    ResetDefinitionListsForTest();
    SetFactoryMeasureDefaults();
  }

  std::filesystem::path DataFolder() const {
    return std::filesystem::path(dir_.filePath("data").toStdString()) / "TestCompany" / "TestProduct";
  }
  // The per-user file of an extension, named after this test program.
  std::filesystem::path DataFile(const std::string& extension) const {
    return DataFolder() / (QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString() + extension);
  }
  void WriteDataFile(const std::string& extension, const std::string& bytes) const {
    std::filesystem::create_directories(DataFolder());
    // The temporary stream closes at the end of the statement, so the bytes can be read back at
    // once.
    std::ofstream(DataFile(extension), std::ios::binary) << bytes;
  }
  std::string ReadDataFile(const std::string& extension) const { return ReadFile(DataFile(extension)); }
  static std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened gives an empty string, the same as an empty file.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string KeyPath() const { return profile_->RegistryKey() + "\\layerdll"; }
  void SetValue(const char* name, const reg::Value& v) { ASSERT_EQ(store_->Set(reg::Scope::User, KeyPath(), name, v), 0); }
  std::optional<reg::Value> GetValue(const char* name) const { return store_->Get(reg::Scope::User, KeyPath(), name); }
  // Start-up of the module on this test's store.
  void Start() { InitMeasureModule(profile_.get()); }

  QTemporaryDir dir_;
  // The profile is built on this store, so the store is declared first and destroyed after it.
  std::unique_ptr<reg::Registry> store_;
  std::unique_ptr<Profile> profile_;
  ui::ScriptedPrompter prompter_;
  // Declared after prompter_, which it refers to, so it goes first on destruction.
  ui::ScopedPrompter scoped_{prompter_};
};
