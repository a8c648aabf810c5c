// The focus-motor section: SDK cameras with a focus motor and no focus modes; coarse, medium
// and fine steps over the motor's position range.
#pragma once

#include "app/camera/CameraAfDlg.h"

struct ICam;

class CCameraMotorDlg : public CCameraBaseDlg {
 public:
  explicit CCameraMotorDlg(CameraControlState* state);
  const char* GetTemplateName() const override { return "IDD_CAMERAMOTOR"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void StepFocus(int step, CRepeatButton* button);

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  ICam* Camera() const;
  FocusMotorRecord motor_{};
};
