// Orientation of the live image at its source: horizontal and vertical mirroring on every
// backend that can, and the SDK camera's rotation by quarter turns (option 24).
#pragma once

#include "app/camera/CameraSections.h"

class CCameraFlipDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAFLIP"; }
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void OnSettingsReloaded(bool defaultsRestored) override;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void ReadEngine();
  void Clicked(bool horizontal);
  void TellFrame(WPARAM axis);
};

class CCameraRotateDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAROTATE"; }
  void OnCreated() override;
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void OnSettingsReloaded(bool defaultsRestored) override;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void Clicked(int angle);
};
