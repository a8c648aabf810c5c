// The profile values read at start-up, checked against their ranges, and the values written
// back at shut-down.
#pragma once

#include <QString>

#include <functional>

class Profile;

struct StartupSettings {
  int splashWnd = 1;
  QString external;
  int ctrlZoom = 1;
  int imageInterp = -1;
  int videoInterp = -1;
  int cameraSidebarButton = 0;
  int quickSaveShowRename = 0;
  int endPoint = 0;
  int dblclickFolders = 1;
  int autoMeasurePane = 1;
  int autoFoldersPane = 1;
  int startupCameraPane = 1;
  int frontEnd = 4;
  int backEnd = 3;
  int centigrade = 1;
  int rgbGain = 0;
  int greyCalibration = 0;
  int uiStyle = 0;
  QString openclDev;
  int opencl = 0;
};

struct SequenceSettings {
  int triggerSeqNew = 0;
  int seqMode = 0;
  int seqStart = 1;
  int seqEnable = 0;
};

struct RecordSettings {
  int recordShowRename = 0;
  int format = 4;
  int ext = 0;
  QString title;
  int limitFrame = 1000;
  int limitTime = 60;
  int bLimitTime = 0;
  int bLimitFrame = 0;
  int recordSubdir = 6;
  int autoastroAll = 0;
  int bAutoastroTimes = 1;
  int autoastroTimes = 100;
  int autoastroInterval = 6;
  int autoastroSubdir = 6;
  int quickRecord = 0;
  int dbDecimal = 2;
  QString dbDecimalFormat = "%.2f";
};

struct CountSettings {
  int scene = 0, label = 0, labeltype = 0, os = 1, withholes = 0, border = 0;
};

struct ViewSettings {
  int clrGrid = 255;
  int gridStyle = 0;
  int gridPixel = 0;
  int mouseMode = -1;
  int clrReticule = 255;
  int stitchScrollMode = 1;
  int stitchBackground = 0;
  int stitchThreshold = 2;
  int stitchPrecision = 2;
};

struct FileNameSettings {
  QString title;
  QString ext;
  QString raw = "dng";
  int rawByteOrder = 0;
  int rawStretch = 1;
  int filenameFormat = 4;
  int autoSubdir = 0;
};

struct OtherSettings {
  int maxRecentFiles = 4;
  int previewPages = 0;
  QString target = "NA";
};

// Clamps shared by the readers (and by pages that edit the values).
int ClampRange(int v, int lo, int hi);
int ClampFlag(int v);
// lo..hi where a negative value counts as very large (becomes hi).
int ClampUnsigned(int v, int lo, int hi);

// Whether this user's locale is the one whose calibration texts use end points by default.
bool DefaultEndPoint();

StartupSettings ReadStartupSettings(const Profile& p, bool astronomy, int oemStyle, int oemQuickSave);
SequenceSettings ReadSequenceSettings(const Profile& p);
RecordSettings ReadRecordSettings(const Profile& p, bool astronomy);
CountSettings ReadCountSettings(const Profile& p);
ViewSettings ReadViewSettings(const Profile& p);
// A title-extension value ("titleext"\key): trimmed, cut at an inner space, lower case; the
// default when that leaves nothing.
QString ReadTitleExtSetting(const Profile& p, const char* key, const QString& def);
// savable: whether the image file library can write an extension.
FileNameSettings ReadFileNameSettings(const Profile& p, bool astronomy, const std::function<bool(const QString&)>& savable);
OtherSettings ReadOtherSettings(const Profile& p);
void WriteFileNameSettings(Profile& p, const FileNameSettings& s);

// Largest display buffer an image view may build, from the physical memory in bytes.
uint64_t DisplayMemoryBudget(uint64_t physicalBytes);
