// The description of the microscope's objective turret (nosepiece): its serial port, vendor
// (which selects the serial protocol), motorised or manual, and its objectives with their
// calibrations. One global description, loaded from the per-user ".jnose" file at start-up;
// the index of the current objective is kept beside it.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class Profile;

namespace nosepiece {

struct NoseObjective {
  double calibration = 0;  // pixels per metre; 0 or less: uncalibrated
  QString name;
  QString unit;
  bool operator==(const NoseObjective& o) const {
    return name == o.name && unit == o.unit && calibration == o.calibration;
  }
};

}  // namespace nosepiece

struct NosepieceInfo {
  QString com;         // serial port
  std::string vendor;  // key of the vendor table; empty: none
  bool electric = true;
  std::vector<nosepiece::NoseObjective> objectives;

  bool Configured() const { return !com.isEmpty() && !vendor.empty() && !objectives.empty(); }
  bool operator==(const NosepieceInfo& o) const = default;
};

// The global description and the current objective (-1: none).
NosepieceInfo& TheNosepieceInfo();
int& CurrentObjectiveIndex();
// The protocol of the configured vendor ("quenmaris", "dalvek"), empty for none.
std::string& CurrentNoseProtocol();

bool IsNosepieceConfigured();
std::optional<std::string> GetNoseProtocolForVendor(const std::string& key);
bool IsNoseProtocol(const char* name);

// The ".jnose" bytes of a description: the file's GUID, then the JSON text.
std::string NosepieceFileBytes(const NosepieceInfo& info);
// Reads a ".jnose" image into the global description; a short, foreign or malformed image
// leaves it as it was. True when it was replaced.
bool ParseNosepieceFile(const std::string& image);

// Start-up: the description from the per-user file, then the current objective from the
// profile ("Settings" "CurNose"). Exit: the current objective back to the profile.
void LoadCurrentNosepiece(const Profile* profile);
void SaveCurrentObjectiveIndex(Profile* profile);
// Writes the global description to the per-user file.
bool SaveCurrentNosepiece();

// The vendor list of the set-up dialog: (key, display name) in the language in use. A company
// name that owns a row gives that row alone.
struct NoseVendorItem {
  std::string key;
  QString name;
};
std::vector<NoseVendorItem> BuildNoseVendorList(const QString& companyName);

// Starts the calibration of an objective of a description in the active capture frame's view;
// unset until the view offers it.
std::function<void(int objective, NosepieceInfo& info)>& NoseCalibrationSeam();
