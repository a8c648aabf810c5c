// The per-user data folder of the measurement settings' fuzz targets and seed writer: a fresh
// temporary folder (removed at exit) under an application object, and a prompter that answers
// the boxes a damaged or unwritable file shows.
#pragma once

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/Prompter.h"

inline std::filesystem::path& MeasureFuzzFolder() {
  static std::filesystem::path folder;
  return folder;
}

inline void StartMeasureFuzzFolder(int* argc, char*** argv) {
  char pattern[] = "/tmp/measure-fuzz.XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  MeasureFuzzFolder() = pattern;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(MeasureFuzzFolder(), ec);
  });
  setenv("XDG_DATA_HOME", pattern, 1);
  static QCoreApplication app(*argc, *argv);
  QCoreApplication::setOrganizationName("fuzz");
  QCoreApplication::setApplicationName("measure");
  static ui::ScriptedPrompter prompter;
  ui::SetPrompter(&prompter);
}

// Empties the folder between inputs (files set aside, boxes recorded) so no input sees another's.
inline void ClearMeasureFuzzFolder() {
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(MeasureFuzzFolder(), ec))
    if (e.is_regular_file(ec)) std::filesystem::remove(e.path(), ec);
  if (auto* p = dynamic_cast<ui::ScriptedPrompter*>(&ui::CurrentPrompter())) p->shown.clear();
}
