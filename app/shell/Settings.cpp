/*
 * Turns profile entries into settings structs and corrects bad values instead of rejecting them.
 * The Read functions do not depend on one another: each asks the profile with a default, and most
 * numbers then pass through the clamp that decides what an out-of-range value becomes. Numbers
 * read without a clamp are handed on as stored. WriteFileNameSettings puts back part of what
 * ReadFileNameSettings reads.
 */
#include "app/shell/Settings.h"

#include "app/widgets/NameDlg.h"
#include "app/core/Profile.h"

#include <QLocale>

int ClampRange(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Negative numbers count as set too: -5 gives 1.
int ClampFlag(int v) { return v != 0 ? 1 : 0; }
// For the range 0 to 7, -1 gives 7 here, where ClampRange would give 0.
int ClampUnsigned(int v, int lo, int hi) {
  if (v < 0) return hi;
  return ClampRange(v, lo, hi);
}

bool DefaultEndPoint() { return QLocale::system().territory() == QLocale::China; }

StartupSettings ReadStartupSettings(const Profile& p, bool astronomy, int oemStyle, int oemQuickSave) {
  StartupSettings s;
  s.splashWnd = ClampFlag(p.GetInt("Settings", "SplashWnd", 1));
  s.external = p.GetString("Settings", "External", "");
  s.ctrlZoom = ClampFlag(p.GetInt("Settings", "CtrlZoom", 1));
  s.imageInterp = ClampRange(p.GetInt("Settings", "imageInterp", -1), -1, 4);
  s.videoInterp = ClampRange(p.GetInt("Settings", "videoInterp", -1), -1, 4);
  s.cameraSidebarButton = ClampRange(p.GetInt("CameraSidebar", "button", oemQuickSave), 0, 2);
  s.quickSaveShowRename = ClampFlag(p.GetInt("QuickSave", "ShowRenameDlg", 0));
  s.endPoint = ClampUnsigned(p.GetInt("Settings", "EndPoint", DefaultEndPoint() ? 1 : 0), 0, 1);
  // This value and the three pane values below are taken as stored, not reduced to 0 or 1.
  s.dblclickFolders = p.GetInt("Settings", "DblclickFolders", 1);
  s.autoMeasurePane = p.GetInt("Settings", "AutoMeasurePane", 1);
  s.autoFoldersPane = p.GetInt("Settings", "AutoFoldersPane", 1);
  s.startupCameraPane = p.GetInt("Settings", "StartupCameraPane", 1);
  s.frontEnd = ClampRange(p.GetInt("Settings", "FrontEnd", 4), 2, 1024);
  s.backEnd = ClampRange(p.GetInt("Settings", "BackEnd", 3), 2, 1024);
  s.centigrade = ClampFlag(p.GetInt("Settings", "Centigrade", 1));
  // Astronomy mode fixes this at 1 and does not read the key.
  s.rgbGain = astronomy ? 1 : ClampFlag(p.GetInt("Settings", "RGBGain", 0));
  s.greyCalibration = p.GetInt("Settings", "GreyCalibration", 0);
  s.uiStyle = ClampRange(p.GetInt("Settings", "UIStyle", astronomy ? 4 : oemStyle), 0, 10);
  s.openclDev = p.GetString("Settings", "OpenclDev", "");
  s.opencl = ClampFlag(p.GetInt("Settings", "Opencl", 0));
  return s;
}

SequenceSettings ReadSequenceSettings(const Profile& p) {
  SequenceSettings s;
  s.triggerSeqNew = ClampFlag(p.GetInt("Settings", "TriggerSeqNew", 0));
  // Keeping the low byte turns -1 into 255, which then becomes 2, while 256 becomes 0. Mode 1
  // needs triggerSeqNew, so that flag is read first; without it mode 1 falls back to 0.
  int mode = p.GetInt("Auto", "seqmode", 0) & 0xFF;
  if (mode >= 3) mode = 2;
  if (s.triggerSeqNew == 0 && mode == 1) mode = 0;
  s.seqMode = mode;
  s.seqStart = p.GetInt("Sequence", "SeqStart", 1);
  s.seqEnable = ClampFlag(p.GetInt("Sequence", "SeqEnable", 0));
  return s;
}

namespace {

// 0 becomes 1; above hi, and negative values, become the cap.
int ClampCount(int v, int hi, int cap) {
  if (v == 0) return 1;
  if (v < 0 || v > hi) return cap;
  return v;
}

// lo..hi, negative values 0.
int ClampLimit(int v, int lo, int hi) {
  // Must precede the clamp, which would raise a negative value to lo. With a range of 1 to
  // 1000000, -3 gives 0 but 0 gives 1.
  if (v < 0) return 0;
  return ClampRange(v, lo, hi);
}

}  // namespace

RecordSettings ReadRecordSettings(const Profile& p, bool astronomy) {
  RecordSettings s;
  s.recordShowRename = ClampFlag(p.GetInt("Record", "ShowRenameDlg", 0));
  // Each branch fills its own fields, and those of the other mode keep the struct's defaults.
  if (astronomy) {
    s.format = ClampRange(p.GetInt("Record", "Format", 4), 0, 4);
    s.ext = ClampRange(p.GetInt("Record", "Ext", 0), 0, 2);
    s.title = StripFileNameChars(p.GetString("Record", "Title", ""));
    s.limitFrame = ClampLimit(p.GetInt("Record", "LimitFrame", 1000), 1, 1000000);
    s.limitTime = ClampLimit(p.GetInt("Record", "LimitTime", 60), 1, 36000);
    s.bLimitTime = ClampFlag(p.GetInt("Record", "bLimitTime", 0));
    s.bLimitFrame = ClampFlag(p.GetInt("Record", "bLimitFrame", 0));
    s.recordSubdir = ClampUnsigned(p.GetInt("Record", "Subdir", 6), 0, 7);
    s.autoastroAll = ClampFlag(p.GetInt("Autoastro", "AutoastroAll", 0));
    s.bAutoastroTimes = ClampFlag(p.GetInt("Autoastro", "bAutoastroTimes", 1));
    s.autoastroTimes = ClampCount(p.GetInt("Autoastro", "AutoastroTimes", 100), 99999, 99999);
    s.autoastroInterval = ClampCount(p.GetInt("Autoastro", "AutoastroInteval", 6), 86400, 86400);
    s.autoastroSubdir = ClampUnsigned(p.GetInt("Autoastro", "Subdir", 6), 0, 7);
  } else {
    s.quickRecord = ClampFlag(p.GetInt("Record", "QuickRecord", 0));
    s.dbDecimal = ClampRange(p.GetInt("Db", "Decimal", 2), 0, 6);
    // arg replaces %1 and leaves "%." as it is, so 2 gives "%.2f". The clamp above keeps the
    // precision to one digit.
    s.dbDecimalFormat = QString("%.%1f").arg(s.dbDecimal);
  }
  return s;
}

CountSettings ReadCountSettings(const Profile& p) {
  CountSettings s;
  s.scene = ClampRange(p.GetInt("CountGlobal", "scene", 0), 0, 2);
  s.label = ClampRange(p.GetInt("CountGlobal", "label", 0), 0, 2);
  s.labeltype = ClampRange(p.GetInt("CountGlobal", "labeltype", 0), 0, 2);
  s.os = ClampRange(p.GetInt("CountGlobal", "os", 1), 0, 2);
  s.withholes = p.GetInt("CountGlobal", "withholes", 0);
  s.border = p.GetInt("CountGlobal", "border", 0);
  return s;
}

ViewSettings ReadViewSettings(const Profile& p) {
  ViewSettings s;
  s.clrGrid = p.GetInt("Ruler", "clrGrid", 255);
  s.gridStyle = ClampRange(p.GetInt("Ruler", "GridStyle", 0), 0, 3);
  s.gridPixel = ClampRange(p.GetInt("Ruler", "GridPixel", 0), 0, 3);
  // The lower bound -1 is also the default, so a missing key and a value below -1 give the same
  // result.
  s.mouseMode = ClampRange(p.GetInt("imgMouse", "hv", -1), -1, 5);
  s.clrReticule = p.GetInt("Ruler", "clrReticule", 255);
  s.stitchScrollMode = ClampFlag(p.GetInt("Stitch", "ScrollMode", 1));
  s.stitchBackground = ClampRange(p.GetInt("Stitch", "Background", 0), 0, 2);
  s.stitchThreshold = ClampRange(p.GetInt("Stitch", "Threshold", 2), 0, 4);
  s.stitchPrecision = ClampRange(p.GetInt("Stitch", "Precision", 2), 0, 4);
  return s;
}

QString ReadTitleExtSetting(const Profile& p, const char* key, const QString& def) {
  // Trimming first ensures that the space found next is an inner one, so " fit (FITS)" still gives
  // fit.
  QString text = p.GetString("titleext", key, def).trimmed();
  // "fit (FITS)" names the extension fit.
  if (const qsizetype space = text.indexOf(' '); space > 0) text.truncate(space);
  text = text.toLower();
  // def comes back as given, without lower-casing. CSaveDlg passes an empty one, so its result can
  // be empty.
  return text.isEmpty() ? def : text;
}

FileNameSettings ReadFileNameSettings(const Profile& p, bool astronomy,
                                      const std::function<bool(const QString&)>& savable) {
  FileNameSettings s;
  const QString defExt = astronomy ? "png" : "tif";
  s.title = StripFileNameChars(p.GetString("titleext", "title", ""));
  s.ext = ReadTitleExtSetting(p, "ext", defExt);
  // An empty function is tested first, since calling one throws. The default extension is used
  // without asking savable.
  if (!savable || !savable(s.ext)) s.ext = defExt;
  if (!astronomy) {
    s.raw = ReadTitleExtSetting(p, "raw", "dng");
    if (s.raw.compare("dng", Qt::CaseInsensitive) != 0 && s.raw.compare("raw", Qt::CaseInsensitive) != 0) s.raw = "dng";
    s.rawByteOrder = ClampRange(p.GetInt("Settings", "RawByteOrder", 0), 0, 1);
    s.rawStretch = ClampRange(p.GetInt("Settings", "RawStretch", 1), 0, 1);
  }
  s.filenameFormat = ClampRange(p.GetInt("Auto", "filenameFormat", astronomy ? 0 : 4), 0, 6);
  s.autoSubdir = ClampUnsigned(p.GetInt("Auto", "Subdir", 0), 0, 2);
  return s;
}

OtherSettings ReadOtherSettings(const Profile& p) {
  OtherSettings s;
  // The limit of 16 exceeds the eight entries CRecentFileListEx holds; maxima from 8 up trim
  // nothing there.
  s.maxRecentFiles = ClampRange(p.GetInt("Settings", "MaxRecentFiles", 4), 0, 16);
  s.previewPages = p.GetInt("Settings", "PreviewPages", 0);
  s.target = p.GetString("Settings", "Target", "NA");
  if (s.target.isEmpty()) s.target = "NA";
  return s;
}

void WriteFileNameSettings(Profile& p, const FileNameSettings& s) {
  p.WriteString("titleext", "title", s.title);
  // An empty ext or raw leaves the stored value alone, while an empty title is written and so
  // clears the old one. filenameFormat is written as given, and its range is checked at the next
  // read.
  if (!s.ext.isEmpty()) p.WriteString("titleext", "ext", s.ext);
  if (!s.raw.isEmpty()) p.WriteString("titleext", "raw", s.raw);
  p.WriteInt("Auto", "filenameFormat", s.filenameFormat);
}

uint64_t DisplayMemoryBudget(uint64_t physicalBytes) {
  const uint64_t mb = physicalBytes >> 20;
  // Each step grants half of its threshold: 2048 MB allows 1 GiB, 1024 MB allows 512 MiB and 512
  // MB allows 256 MiB; less memory gets 128 MiB. The shift rounds down, so a machine reporting
  // slightly under 2048 MB falls to the 512 MiB step.
  if (mb >= 2048) return 0x40000000ull;
  if (mb >= 1024) return 0x20000000ull;
  if (mb >= 512) return 0x10000000ull;
  return 0x08000000ull;
}
