// Anti-flicker: the mains frequency of the lighting ("AC (50 Hz)", "AC (60 Hz)", "DC"). One
// section for cameras of the camera library, one for the engine's devices and second-library
// cameras. After a change the exposure (or trigger) section of the layout refreshes, because
// the camera's exposure limits follow this setting.
#pragma once

#include "app/camera/CameraSections.h"

class CCameraLsBase : public CCameraBaseDlg, public ILinkedSection {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERALS"; }
  // The pane links the section that gets the refresh (or none).
  void SetLinks(const std::vector<CCameraBaseDlg*>& links) override {
    exposureSection = links.empty() ? nullptr : links.front();
  }
  CCameraBaseDlg* exposureSection = nullptr;

 protected:
  // The three radio buttons; clicked(choice) gets 1124, 1127 or 1121.
  void BuildRadios(int height, bool description);
  virtual void OnChoice(int id) = 0;
  void ShowState(int state);  // 1 = 50 Hz, 0 = 60 Hz, 2 = DC; others check none
  void EnableRadios(bool on);
};

class CCameraLsDlg : public CCameraLsBase {
 public:
  explicit CCameraLsDlg(CameraControlState* state);
  void OnCreated() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override { RefreshFromCamera(); }

 protected:
  bool BuildTemplate(int templateId) override;
  void OnChoice(int id) override;
};

class CCameraLsUvcDlg : public CCameraLsBase {
 public:
  using CCameraLsBase::CCameraLsBase;
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void OnSettingsReloaded(bool defaultsRestored) override;

 protected:
  bool BuildTemplate(int templateId) override;
  void OnChoice(int id) override;

 private:
  enum class Source { None, Harvex, Fbs, His10, Uvc };
  Source Kind() const;
  // The device's value as a state; false when it cannot be read.
  bool ReadState(int& state);
};
