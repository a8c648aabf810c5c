// The output sample format of SDK cameras: eight or high bits (option 6), RAW8 / high raw /
// HDR (option 26), or a list of every pixel format the camera offers at its resolution.
// A change is announced to the sections whose values depend on it.
#pragma once

#include "app/camera/CameraSections.h"

#include <QString>

class QComboBox;

// The label of the high-bit-depth choice from the model flags. The bit-depth section also
// counts bit 33 as twelve bits.
QString FormatBitsLabel(uint64_t modelFlags, bool bitDepthSection);

class CCameraFormatSectionBase : public CCameraBaseDlg, public ILinkedSection {
 public:
  CCameraFormatSectionBase(CameraControlState* s, int formatType) : CCameraBaseDlg(s), formatType_(formatType) {}
  void SetLinks(const std::vector<CCameraBaseDlg*>& links) override { links_ = links; }
  void OnSettingsReloaded(bool) override { RefreshFromCamera(); }
  bool Usable() const;
  void NotifyBitDepthChanged();
  void NotifyPixelFormatChanged(int oldCode, int newCode);

 protected:
  void InitBitsTexts();
  std::vector<CCameraBaseDlg*> links_;

 private:
  void NotifyDependents();
  int formatType_;
};

class CCameraBitDepthDlg : public CCameraFormatSectionBase {
 public:
  explicit CCameraBitDepthDlg(CameraControlState* s) : CCameraFormatSectionBase(s, 1) {}
  const char* GetTemplateName() const override { return "IDD_CAMERABITDEPTH"; }
  void InitControls() override { InitBitsTexts(); }
  void RefreshFromCamera() override;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void Choose(int value);
};

class CCameraPixelFormat3Dlg : public CCameraFormatSectionBase {
 public:
  explicit CCameraPixelFormat3Dlg(CameraControlState* s) : CCameraFormatSectionBase(s, 2) {}
  const char* GetTemplateName() const override { return "IDD_CAMERAPIXELFORMAT"; }
  void InitControls() override { InitBitsTexts(); }
  void RefreshFromCamera() override;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void Choose(int button);
};

class CCameraPixelFormatDlg : public CCameraFormatSectionBase {
 public:
  explicit CCameraPixelFormatDlg(CameraControlState* s) : CCameraFormatSectionBase(s, 3) {}
  const char* GetTemplateName() const override { return "IDD_CAMERAPIXELFORMAT"; }
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void FillFormatList();

  QComboBox* formatList = nullptr;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void OnSelChange();
};
