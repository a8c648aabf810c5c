// The pane's "misc" group: sharpness, denoise and negative image of UVC cameras, family devices
// and harvex cameras; sharpness and denoise of fbs devices; and the image options of SDK cameras
// in the microscopy and astronomy editions.
#pragma once

#include "app/camera/CameraSections.h"

class CCameraMiscUvcNetDlg : public CCameraBaseDlg, public IParameterSection {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAMISC"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void OnSettingsReloaded(bool defaultsRestored) override;
  // A harvex camera reported a parameter.
  void OnParameter(int parameter, int value) override { SetParameterFromCamera(parameter, value); }
  void SetParameterFromCamera(int parameter, int value);

  bool sharpnessDragging = false, denoiseDragging = false;
  bool sharpnessAvailable = false, denoiseAvailable = false;
  int32_t sharpnessDefault = 0, denoiseDefault = 0, denoiseValue = 0;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  enum Source { None, Uvc, Family, Fbs, Harvex };
  Source Kind() const;
  void ReadUvc();
  void ReadFamily();
  void ReadHarvex();
  void ShowSharpness(bool available, int low, int high, int value);
  void ShowDenoise(bool available, int low, int high, int value);
  void Moved(bool sharpness, int value);
  void Released(bool sharpness);
  void Defaults();
};

class CCameraMiscFbsDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAMISC"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void Read();
  void Show(int sharpness, int denoise);
};

// Image options of SDK cameras; the astronomy variant has high full-well capacity in place of
// tone mapping.
class CCameraMiscSdkBase : public CCameraBaseDlg {
 public:
  CCameraMiscSdkBase(CameraControlState* s, bool astro) : CCameraBaseDlg(s), astro_(astro) {}
  const char* GetTemplateName() const override { return "IDD_CAMERAMISC"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool defaultsRestored) override;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool ColourSdk() const;
  void FillDemosaic();
  void ReadDemosaic();
  void ReadCheck(int id, unsigned option);
  void Defaults();
  bool astro_;
};

class CCameraMiscMicroDlg : public CCameraMiscSdkBase {
 public:
  explicit CCameraMiscMicroDlg(CameraControlState* s) : CCameraMiscSdkBase(s, false) {}
};
class CCameraMiscAstroDlg : public CCameraMiscSdkBase {
 public:
  explicit CCameraMiscAstroDlg(CameraControlState* s) : CCameraMiscSdkBase(s, true) {}
};
