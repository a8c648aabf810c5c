// The update check: once per start a worker fetches the manifest over HTTPS, decides whether a
// newer setup is offered, downloads it into the per-user folder, checks its digest and records
// it. A verified setup that is still the newest offer is marked ready for the About box; it is
// handed to the desktop's opener, never run as a program.
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace reg {
class Registry;
}

struct PelUpdateRecord {
  char16_t version[32];
  char16_t setup[260];
};

// Where the module keeps and finds its things; start-up fills it, tests replace parts.
struct PelUpdateEnv {
  reg::Registry* store = nullptr;           // the user scope holds the record
  std::filesystem::path downloadFolder;     // empty: $XDG_DATA_HOME/pelupdate/<product>
  std::filesystem::path logFolder;          // empty: the documents folder's <product> subfolder
  std::string caFile;                       // extra trusted certificates (PEM); empty: the system's
  std::function<int64_t()> unixNow;         // seconds since 1970 (UTC); null: the system time
  std::function<bool(const QString& path)> openFile;  // the desktop's opener; null: QDesktopServices
};
PelUpdateEnv& ThePelUpdateEnv();

void pelupdate_init(const char16_t* product, const char* version);
// A null address or one starting with "0" switches the check off.
void pelupdate_update(const char16_t* address);
void pelupdate_query(PelUpdateRecord* record);
void pelupdate_execute();
// Aborts a running transfer, waits for the worker and frees the module's state.
void ReleaseUpdateCheckState();
// Waits until the worker has ended on its own.
void WaitForUpdateCheck();

// The algorithms, for the shell's own use and tests.
bool VersionOlder(const QString& a, const QString& b);  // a is older than b
bool VersionPatternMatches(const QString& pattern, const QString& version);
bool ParseDigestText(const QString& text, uint8_t out[16]);
// A setup name the manifest may give: a plain base name, nothing that leaves the folder.
bool IsPlainSetupName(const QString& name);
