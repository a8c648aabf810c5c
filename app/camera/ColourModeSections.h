// Colour or grey output (and negative for fbs devices), and the conversion gain of SDK cameras:
// small sections of radio buttons.
#pragma once

#include "app/camera/CameraSections.h"

// "Color" / "Gray" for SDK cameras, harvex cameras and engine devices other than fbs.
class CCameraModeDlg : public CCameraBaseDlg, public ILinkedSection {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAMODE"; }
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void OnSettingsReloaded(bool) override { RefreshFromCamera(); }
  void SetLinks(const std::vector<CCameraBaseDlg*>& links) override {
    histogramSection = links.empty() ? nullptr : links[0];
  }

  CCameraBaseDlg* histogramSection = nullptr;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void Show(int mono);
  void Write(int mono);
  int ReadEngine();
};

// "Color" / "Gray" / "Negative" of fbs devices (fbs property 1).
class CCameraModeFbsDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAMODE"; }
  void RefreshFromCamera() override;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void Write(int value);
};

// Conversion gain (option 25). The three variants differ in their third button and in the
// model bits that qualify a camera.
class CCameraCGBase : public CCameraBaseDlg {
 public:
  enum Kind { Plain, Hdr, Hml };
  CCameraCGBase(CameraControlState* s, Kind kind);
  const char* GetTemplateName() const override { return "IDD_CAMERACG"; }
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override { RefreshFromCamera(); }
  // Fixes the gain while the pixel format is an HDR one (plain and medium variants).
  void UpdateCgLock();
  bool Usable() const;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  std::vector<int> Buttons() const;
  Kind kind_;
};

class CCameraCGDlg : public CCameraCGBase {
 public:
  explicit CCameraCGDlg(CameraControlState* s) : CCameraCGBase(s, Plain) {}
};
class CCameraCGHDRDlg : public CCameraCGBase {
 public:
  explicit CCameraCGHDRDlg(CameraControlState* s) : CCameraCGBase(s, Hdr) {}
};
class CCameraCGHMLDlg : public CCameraCGBase {
 public:
  explicit CCameraCGHMLDlg(CameraControlState* s) : CCameraCGBase(s, Hml) {}
};

// True for the HDR pixel format codes (14-18).
bool IsHdrPixelFormat(int code);
