// Black balance of SDK cameras: three offsets per colour channel set by sliders or measured
// once by the camera; the mono variant holds one value for all three.
#pragma once

#include "app/camera/CameraSections.h"

// Slider maximum for an SDK camera: 255, or by the maximum bit depth while the current pixel
// format has more than 8 bits.
int BlackBalanceMaximum(struct ICam* cam);

class CCameraAbbBaseDlg : public CCameraBaseDlg {
 public:
  CCameraAbbBaseDlg(CameraControlState* s, bool rgb);
  const char* GetTemplateName() const override { return "IDD_CAMERAABB"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override { RefreshFromCamera(); }

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool Matches() const;
  void Show(const unsigned short level[3]);
  void Moved(int slider, int position);
  void Once();
  void Defaults();
  static void OnceDone(const unsigned short level[3], void* context);
  bool rgb_;
};

class CCameraAbbRgbDlg : public CCameraAbbBaseDlg {
 public:
  explicit CCameraAbbRgbDlg(CameraControlState* s) : CCameraAbbBaseDlg(s, true) {}
};
class CCameraAbbMonoDlg : public CCameraAbbBaseDlg {
 public:
  explicit CCameraAbbMonoDlg(CameraControlState* s) : CCameraAbbBaseDlg(s, false) {}
};
