// Where captures, quick saves, recordings and time lapses go and what they are called: the
// capture naming settings of the application, output folders, record file names, date and
// target subfolders, the save-format list, folder-field checks and file dialog filters.
// User-interface thread only.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

#include "app/widgets/FileDialogs.h"
#include "app/shell/CaptureFileSettings.h"

class Profile;
class QWidget;
class QLineEdit;

CaptureFileSettings LoadCaptureFileSettings(const Profile& p, bool astronomy);
// Exit: file type and raw type (when not empty), prefix, name format.
void SaveCaptureFileSettings(Profile& p, const CaptureFileSettings& s);

// What the naming functions take from outside; tests replace these.
struct CaptureFilesEnv {
  // Local time: the time stamps, date folders and automatic names of every capture kind.
  std::function<QDateTime()> now;
  std::function<QString()> documentsFolder;     // empty when there is none
  std::function<bool(const QString&)> canWrite; // write access to a folder
  // The record rename dialog: false when cancelled, else the edited name.
  std::function<bool(QString& name)> renameRecord;
};
CaptureFilesEnv& TheCaptureFilesEnv();
// A folder joined with a name part (an empty part adds nothing).
QString JoinPath(const QString& folder, const QString& part);

// Name formats 0..5 as time stamps of `when` (null: now, from the clock above); any other value
// gives format 5. Numbered names (6) are made by the callers.
QString FormatTimeStampName(int nameFormat, const QDateTime* when = nullptr);

// The base folder of a capture kind ("Auto", "Autoastro", "QuickSave", "Record"); `path` is
// filled even when the result is false.
bool GetOutputFolder(QWidget* owner, QString& path, const char* section, bool create);
QString GetRecordFolder();
// The next record path and its limits (0: none); false only when the rename was cancelled.
bool MakeRecordFileName(bool allowRename, QString& path, int& timeLimit, int& frameLimit);
struct AutoastroSettings {
  QString folder, prefix, fileType;
  int nameFormat = 0;
  bool everyFrame = false, countLimitOn = false;
  int imageCount = 0, interval = 0, subfolderMode = 0;
};
AutoastroSettings GetAutoastroSettings();
void SetAutoastroFolder(const QString& folder, int subfolderMode);
// Base plus the subfolder of a date-list mode (0 none, 1 yyyymmdd, else yyyy/mm/dd).
QString AppendDateFolder(const QString& base, int mode);
// Base plus the subfolder of a target-list mode 0..7, for the current target.
QString MakeSubfolderPath(const QString& base, int mode);
// The same for the target given ("NA" or empty: none); any thread.
QString MakeSubfolderPath(const QString& base, int mode, const QString& target);
// A target name that may become one folder level.
bool IsUsableTargetName(const QString& name);

// "ext (description)" of every savable format, then "fit (FITS)" or "bmp (BMP)".
void FillSaveFormatList(QStringList& list);
void StripFormatDescription(QString& text);
inline QString StrippedFormatDescription(QString text) {
  StripFormatDescription(text);
  return text;
}

// The folder field's text as a full path (relative ones below the automatic output folder);
// on failure the focus goes to the field and `message` is shown.
bool ValidateFolderField(QLineEdit* field, QString& path, QWidget* dialog, const QString& message);
// Creates the folder when missing and checks it can be written.
bool EnsureWritableFolder(const QString& path, QWidget* dialog, QWidget* field);
bool ValidateAndCreateFolder(QLineEdit* field, QString& path, QWidget* dialog);

// The naming pages' hand-over: prefix (when given), name format, then the file type of the
// format (raw types for formats 17 and 66).
void ApplyCaptureFileSettings(uint32_t formatId, int nameFormat, const QString& fileType, const QString* prefix);

// Type lists of the callers of BuildFileDialogFilter (app/widgets/FileDialogs.h).
namespace filetypes {
inline constexpr const char* kLua = "Lua Files|*.lua";
inline constexpr const char* kChartImage = "PNG Files|*.png|Bitmap Files|*.bmp";
inline constexpr const char* kCsv = "CSV Files|*.csv";
inline constexpr const char* kMeasurementExport = "Measurement File|*.msm";
inline constexpr const char* kMeasurementImport = "Measurement Files|*.msm";
inline constexpr const char* kMeasureTableExport = "Measure Table Files|*.jmt";
inline constexpr const char* kMeasureTableImport = "Measure Table File|*.jmt";
inline constexpr const char* kText = "Text Files|*.txt";
inline constexpr const char* kTxt = "TXT Files|*.txt";
inline constexpr const char* kAvi = "Avi Files|*.avi";
inline constexpr const char* kDfc = "DFC Files|*.dfc";
inline constexpr const char* kFpnc = "FPNC Files|*.fpnc";
inline constexpr const char* kFfc = "FFC Files|*.ffc";
inline constexpr const char* kBitmap = "Bitmap Files|*.bmp";
inline constexpr const char* kCameraConfig = "Ini Files|*.ini|JSON Files|*.json";
inline constexpr const char* kCameraConfigCsv = "Csv Files|*.csv";
inline constexpr const char* kPreset = "Preset Files|*.pgt";
inline constexpr const char* kRoiPreset = "ROI Preset Files|*.roi";
inline constexpr const char* kColorComposite = "Color Composite Preset Files|*.ccp";
inline constexpr const char* kMagnification = "Magn Files|*.magn";
inline constexpr const char* kGrid = "Grid Files|*.grid";
inline constexpr const char* kTarget = "Target Files|*.tgt";
}  // namespace filetypes
