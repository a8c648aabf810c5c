// The magnification table (microscopy) and the target list (astronomy): their per-user files,
// and the calibration of the current set-up that captures and measurements use.
// Calibrations are image pixels per metre; 0 means uncalibrated.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>

#include "app/core/MagnificationTable.h"

using MagnificationEntry = core::MagnificationEntry;
using MagnificationTable = core::MagnificationTable;
MagnificationTable& TheMagnificationTable();

// Current form first, then the older ones; any failure leaves an empty table and index -1.
bool LoadMagnificationFile(MagnificationTable& table, const std::filesystem::path& path);
bool SaveMagnificationFile(const MagnificationTable& table, const std::filesystem::path& path);
// The per-user ".magn" file.
void LoadDefaultMagnificationFile();
void SaveDefaultMagnificationFile();

// The ten bodies the astronomy edition starts with.
QStringList DefaultTargets();
// True when magic, records and digest are right; `list` is replaced only then.
bool LoadTargetFile(const std::filesystem::path& path, QStringList& list);
bool SaveTargetFile(const std::filesystem::path& path, const QStringList& list);
// The per-user ".tgt" file into `list`; false (list unchanged) when it does not load.
bool LoadDefaultTargets(QStringList& list);

// The current objective of the nosepiece; false (none) until a configured nosepiece with
// objectives and a valid current objective is there.
struct NoseObjective {
  QString name;
  double calibration = 0;  // image pixels per metre
};
bool CurrentNoseObjective(NoseObjective& objective);

bool MagnificationNameExists(const QString& name);
bool IsNoseObjectiveSelected();
// Name of the current objective or magnification entry; empty for none.
QString GetCurrentMagnificationEntry();
// True when the current magnification entry is unusable (index out of range or empty name).
bool MagnificationStateTest();

// Full and current image size of a capture; the calibration scales by current / full when
// both are non-zero.
struct CalibrationSizes {
  int64_t full = 0, current = 0;
};
double GetCurrentCalibration(CalibrationSizes sizes);
// Without the size scaling; false (and 0 stored) when uncalibrated.
bool GetCurrentCalibrationValue(double& out);

// Command 30881: the measurement module's magnification dialog (core::MeasurementPanes) on a
// copy of the table, index clamp, save, and the toolbar's list refilled (1138 with wParam 1).
// Without the module the table stays as it is.
void OnMagnificationCommand();
// The toolbar boxes read these lists; called whenever the table or the targets change.
void PublishMagnificationLists();
void PublishTargets(const QStringList& targets, const QString& current);

namespace core {
class ModuleRegistry;
}
// Offers the table's current entry to the live calibration pane.
void RegisterCurrentMagnification(core::ModuleRegistry& registry);
