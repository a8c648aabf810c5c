// The camera sections the pane knows by class name, and the small interfaces through which
// the pane and the rest of the program reach a section. The start-up list fills a table of
// factories (a service of the module registry); the pane constructs every class of the table
// once for its whole life, and a class without a factory has no object (its groups are missing
// and count as collapsed).
#pragma once

#include "app/camera/CameraBaseDlg.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace core {
class ModuleRegistry;
}

// Makes a section object; flagA/flagB are the trigger section's constructor flags (0 elsewhere).
using CameraSectionFactory = std::function<CCameraBaseDlg*(CameraControlState* state, int flagA, int flagB)>;

// The section factories by class name.
class CameraSectionTable {
 public:
  // Replaces the factory a class had.
  void Add(const std::string& className, CameraSectionFactory factory);
  void Remove(const std::string& className);
  // Null when the class has no factory.
  const CameraSectionFactory* Find(const std::string& className) const;

 private:
  std::map<std::string, CameraSectionFactory> factories_;
};

// The camera pane's sections for the start-up list: provides the table (unless the registry
// has one) and fills it by the section files' registrations below, in this order.
void RegisterCameraSections(core::ModuleRegistry& registry);
void RegisterCameraSections(CameraSectionTable& table);

// Each section file's classes.
void RegisterExposureSections(CameraSectionTable& table);
void RegisterColourModeSections(CameraSectionTable& table);
void RegisterFlipRotateSections(CameraSectionTable& table);
void RegisterHistogramSection(CameraSectionTable& table);
void RegisterCorrectionSections(CameraSectionTable& table);
void RegisterBitDepthSections(CameraSectionTable& table);
void RegisterLensSection(CameraSectionTable& table);
void RegisterFocusSections(CameraSectionTable& table);
void RegisterMotorSection(CameraSectionTable& table);
void RegisterCoolingSections(CameraSectionTable& table);
void RegisterSensorOptionSections(CameraSectionTable& table);
void RegisterPseudoColourSection(CameraSectionTable& table);
void RegisterNosepieceSection(CameraSectionTable& table);
void RegisterMiscSections(CameraSectionTable& table);
void RegisterFilterWheelSection(CameraSectionTable& table);
void RegisterPreviewSection(CameraSectionTable& table);
void RegisterColourSections(CameraSectionTable& table);
void RegisterWhiteBalanceSections(CameraSectionTable& table);
void RegisterWhiteBalanceDeviceSections(CameraSectionTable& table);
void RegisterBlackBalanceSections(CameraSectionTable& table);
void RegisterFrameRateSections(CameraSectionTable& table);
void RegisterRoiSection(CameraSectionTable& table);
void RegisterImageOptionSections(CameraSectionTable& table);
void RegisterLiveStackSection(CameraSectionTable& table);
void RegisterPresetSection(CameraSectionTable& table);
void RegisterTriggerSection(CameraSectionTable& table);

// A section that notifies siblings: the pane hands it their objects (any may be null).
class ILinkedSection {
 public:
  virtual ~ILinkedSection() = default;
  virtual void SetLinks(const std::vector<CCameraBaseDlg*>& links) = 0;
};

// A section with a parameter handler: a changed camera parameter (harvex number or the SDK's
// focus event) is shown.
class IParameterSection {
 public:
  virtual ~IParameterSection() = default;
  virtual void OnParameter(int parameter, int value) = 0;
};

// Focus sections: focus and zoom reports of the camera.
class IFocusSection {
 public:
  virtual ~IFocusSection() = default;
  virtual void OnFocusNotify(int code, int value) = 0;
  virtual void OnZoomNotify(int /*value*/) {}
};

// Exposure sections of the layouts: the "Auto Exposure" box (1129) is a control of the
// section; these run its handler and apply values given from outside.
class IExposureSection {
 public:
  virtual ~IExposureSection() = default;
  virtual void OnAutoExposureClicked() = 0;
  virtual void ApplyExposure(uint32_t timeUs, int gain) = 0;
  // Shows the gain again in the current display mode.
  virtual void ReshowGain() {}
};

// The capture section (preview or trigger): capture format and still capture.
class ICaptureSection {
 public:
  virtual ~ICaptureSection() = default;
  virtual bool IsStillCaptureNeeded() = 0;
  virtual int CaptureFormat() = 0;  // 0 RGB24, 1 raw, 2 RGB48
  virtual void RefillCaptureFormats() = 0;
  virtual void SelectCaptureFormat(int /*format*/) {}
  virtual int CaptureMode() { return 0; }
  virtual bool RecordRequestPending() { return false; }
  virtual void StartRecordRequest() {}
  // Trigger sections: exposure values from the colour-composite dialog.
  virtual void SetExposureFromView(uint32_t /*timeUs*/, int /*gain*/, bool /*automatic*/) {}
  virtual bool HasGainControls() { return false; }
  virtual void ReshowGain() {}
};

// Sections that re-read or re-show one thing on request: correction state (flat-field,
// dark-field, fixed-pattern), white balance of a sam device, cooling temperatures, the region's
// frame size.
class IRefreshSection {
 public:
  virtual ~IRefreshSection() = default;
  virtual void UpdateState() = 0;
};

// The level histogram section.
class ILevelSection {
 public:
  virtual ~ILevelSection() = default;
  virtual bool ReadLevels() = 0;
  virtual void ShowLevels() = 0;
  // Raw-frame and colour-mode events of the view (code 12 of the engine).
  virtual void OnLevelEvent(intptr_t /*data*/) {}
};

// Checks or unchecks a button control of a section; sets a slider's value unless the user
// drags it. Nothing when the control is missing.
void SetSectionCheck(CCameraBaseDlg* section, int id, bool checked);
bool SectionChecked(const CCameraBaseDlg* section, int id);
bool SectionSliderDragged(const CCameraBaseDlg* section, int id);
void SetSectionSlider(CCameraBaseDlg* section, int id, int value);
void SetSectionText(CCameraBaseDlg* section, int id, const QString& text);
