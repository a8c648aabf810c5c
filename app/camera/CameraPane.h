// The camera side pane (pane 407): the camera list, then one collapsible group per camera
// feature for the camera of the active live window. It owns the CameraControlState and every
// camera section for its whole life, chooses the groups by a layout type and the capability
// flags of the camera last seen, probes each camera that opens, and routes the camera's
// reports and the program's requests to the sections.
#pragma once

#include "app/camera/CameraBaseDlg.h"
#include "app/camera/CameraControlState.h"
#include "app/camera/HarvexEntries.h"
#include "platform/ui/Message.h"
#include "sdk/usb/ModelTable.h"  // kMakerUsbVendorId, as device paths carry it

#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CTaskGroupPane;
class QMenu;
class Profile;
struct OemConfig;
struct KestrixApi;
struct DeviceEntry;
class ICaptureSection;
namespace core {
class ModuleRegistry;
}

// What the pane takes from the program (set by the main frame, or by tests).
struct CameraPaneEnv {
  // The modules the pane takes its section classes from (null: it has no sections).
  core::ModuleRegistry* registry = nullptr;
  Profile* profile = nullptr;
  bool astronomy = false;
  const OemConfig* oem = nullptr;
  QObject* mainFrame = nullptr;   // receiver of 1152 and the capture command
  HarvexEntries harvex;           // second library entries (null when absent)
  const KestrixApi* kestrix = nullptr;  // EnumV2 of the camera library
  std::function<bool()> nosepieceConfigured;
  // The active live window: its device path, the number of codecs the engine lists for its
  // device, and the active source's video codec.
  std::function<QString()> activeDevicePath;
  std::function<int()> activeCodecCount;
  std::function<void(int codec)> setActiveCodec;
  QObject* activeCaptureWindow = nullptr;  // receiver of 1153 and 1154 (null: g_activeCaptureFrame)
  std::function<void(int command)> onCameraCommand;  // camera list commands 31201-31230
  // A save-file dialog: (default extension, filter) -> the chosen path, empty when cancelled.
  std::function<QString(const QString& extension, const QString& filter)> askSavePath;
  // The device id of the active live window (for the network-address calls).
  std::function<std::u16string()> activeDeviceId;
  // The preferences sheet at a page with the capture format (command 30242).
  std::function<void(int page, int captureFormat)> openPreferences;
  // The application's camera list; null (or no function): there is none.
  std::function<const std::vector<DeviceEntry>*()> cameraList;
};


struct TemperatureSample {
  int64_t time;         // seconds since 1970 (UTC)
  int16_t temperature;  // tenths of a degree Celsius
};

// Capability flags of the pane, in the order of their profile values.
enum CameraCap : int {
  CapIsSampling, CapReadout, CapIsBlackLevel, CapIsCool, CapIsHeat, CapSupportBps, CapSupportLightSource,
  CapSupportAF, CapSupportAFDM, CapSupportEfl, CapSupportMotor, CapSupportCG, CapPrecise, CapSupportBandwidth,
  CapSupportOverclock, CapSupportNR, CapSupportCDS, CapSupportShutter, CapSupportLane, CapSupportVoltageBias,
  CapSupportHDR, CapSupportCodec, CapSupportHardwareBin, CapFw, kCapCount
};
const char* CameraCapName(int cap);

class CCameraPane : public QWidget, public ui::MessageTarget {
 public:
  explicit CCameraPane(CameraPaneEnv env, QWidget* parent = nullptr);
  ~CCameraPane() override;

  // Builds the groups (the first build); false when the pane cannot be made.
  bool OnCreate();

  // Sections.
  int AddSection(CCameraBaseDlg* section, int templateId, const char* captionKey, int icon, int number);
  bool IsSidebarSectionEnabled(unsigned number) const;
  void SaveState();
  void RestoreCollapseState();
  void RebuildSections();
  void RecalcAndRepaint();
  int GetWhiteBalanceTemplate() const;
  // The section object of a class (the trigger section by its flags), or null when the class
  // is not built.
  CCameraBaseDlg* Section(const std::string& className) const;
  CCameraBaseDlg* TriggerSection(int flagA, int flagB) const;
  CCameraBaseDlg* FrameRateSectionInUse() const;

  // Camera changes and notifications.
  void OnCameraChanged(TrelvoSource* engine, void* camera, int kind, uint32_t familyFlags, const void* model);
  bool SaveCapabilitiesAndRebuild();
  void CheckGroupStates();
  void NotifyAutoExposureOverlay();
  void NotifyFamilyAutoExposureOverlay();
  void NotifyRoiOverlay();
  void SetActivityFlags(int on, uint32_t bits);
  void BroadcastSettingsReloaded(int defaultsRestored);
  void OnParameterChanged(int parameter, int value);
  void OnSamEvent(uint32_t bits);
  void RefreshFocusZone();
  void OnTimer(int id);
  int GetViewOverlayValue();
  void SetExposureFromView(uint32_t timeUs, int gain, bool automatic);
  void FillCameraList();
  bool IsStillCaptureNeeded();
  void RefreshCaptureFormats(bool changed);
  int GetCaptureFormat();
  // The capture section of the current layout (preview or trigger section), or null.
  ICaptureSection* CaptureSection() const;
  bool IsFirstToolSectionCollapsed() const;
  void RefreshCoolingSection();
  void ApplyDisplayPreferences();
  void RefreshFrameSize();
  // The receiver of 1153 and 1184: the active capture frame, or null.
  QObject* ActiveCaptureWindow() const;
  void AppendTemperature(int64_t time, int16_t tenths) { temperatureLog_.push_back({time, tenths}); }
  // The context menu: the pane's items after the dock's own; the picked command.
  void OnFillContextMenu(QMenu* menu);
  bool OnContextMenuCommand(int id);
  // A style change: every section and its controls take the new colours.
  void OnStyleChanged();

  // Read-only views for the program and tests.
  const CameraControlState& State() const { return state_; }
  CameraControlState& MutableState() { return state_; }
  int LayoutType() const { return layoutType_; }
  int Capability(int cap) const { return cap_[size_t(cap)]; }
  CTaskGroupPane* Tasks() const { return tasks_; }
  // Section numbers of the groups in order (group 0, the camera list, gives -1).
  std::vector<int> GroupNumbers() const;
  int GroupOf(int number) const;
  struct Remembered {
    int whiteBalance = -1, exposure = -1, histogram = -1, roi = -1, abbColor = -1, abbMono = -1, cool = -1,
        lightSource = -1, efl = -1, af = -1, afdm = -1;
  };
  const Remembered& RememberedGroups() const { return groups_; }
  const std::vector<TemperatureSample>& TemperatureLog() const { return temperatureLog_; }
  int FocusZoneCache() const { return focusZoneCache_; }
  // No search runs any more: the live view shows no focus zone.
  void ClearFocusZone() { focusZoneCache_ = 0; }
  const CameraPaneEnv& Env() const { return env_; }
  CameraPaneEnv& MutableEnv() { return env_; }

 protected:
  bool event(QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  struct Caches {
    int whiteBalance = 1, focus = 1, exposure = 1, histogram = 1, roi = 1, abbColor = 1, abbMono = 1;
  };
  void ConstructSections();
  void LinkSiblings();
  void ReadProfile();
  void BuildGroups();
  void BuildLayout0();
  void BuildUvcLayouts();
  void BuildFamilyLayouts();
  void BuildHarvexLayouts();
  void AddFocusRow();
  void AddFormatRow();
  void SetAntiFlickerLink();
  void ProbeSdk();
  void ProbeHarvex();
  void ProbeEngine();
  void PostOverlay(bool show, int type);
  bool Expanded(int group) const;
  CCameraBaseDlg* FamilyWhiteBalanceSection() const;
  CCameraBaseDlg* LayoutExposureSection() const;
  int HarvexParam(int parameter);
  int CachedHisZone();
  int Add(const char* cls, int templateId, const char* caption, int icon, int number) {
    return AddSection(Section(cls), templateId, caption, icon, number);
  }

  CameraPaneEnv env_;
  CameraControlState state_;
  CTaskGroupPane* tasks_ = nullptr;
  int layoutType_ = 0, previousLayoutType_ = 0;
  std::array<int, kCapCount> cap_{}, prevCap_{};
  int previousColorMode_ = 1;
  std::map<std::string, std::unique_ptr<CCameraBaseDlg>> sections_;
  std::array<std::unique_ptr<CCameraBaseDlg>, 3> triggers_;
  Remembered groups_;
  Caches cache_;
  bool rebuildRequested_ = false;
  bool nosepieceGroup_ = false;
  int overlayCache_ = -1;
  int focusZoneCache_ = -1;
  std::vector<TemperatureSample> temperatureLog_;
  std::vector<QString> cameraNames_;
};

// The temperature log as the export writes it: one line per sample, the local time quoted
// ("%04d%02d%02dT%02d:%02d:%02d"), then ", %.1f" degrees Celsius.
std::string FormatTemperatureLog(const std::vector<TemperatureSample>& log);

// The one pane of the process, or null.
CCameraPane* TheCameraPaneObject();
// The layouts of the trigger section (trigger1, trigger2, gh).
inline bool IsTriggerLayout(int type) { return type == 8 || type == 13 || type == 15; }
// Every section class the pane constructs (the trigger section is "CCameraTriggerDlg").
std::vector<std::string> CameraSectionClassNames();
