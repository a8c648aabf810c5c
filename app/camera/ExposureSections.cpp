// The exposure and anti-flicker sections under the class names the pane builds its layouts with.
#include "app/camera/CameraExposureDlg.h"
#include "app/camera/CameraExposureFamilyDlg.h"
#include "app/camera/CameraExposureUvcDlg.h"
#include "app/camera/CameraLsDlg.h"
#include "app/camera/ExposureSectionParts.h"

void RegisterExposureSections() {
  RegisterCameraSection("CCameraExposureDlg", [](CameraControlState* s, int, int) { return new CCameraExposureDlg(s); });
  RegisterCameraSection("CCameraExposureHarvexDlg",
                        [](CameraControlState* s, int, int) { return new CCameraExposureHarvexDlg(s); });
  RegisterCameraSection("CCameraExposureUvcDlg", [](CameraControlState* s, int, int) { return new CCameraExposureUvcDlg(s); });
  RegisterCameraSection("CCameraExposureFbsHisSamDlg",
                        [](CameraControlState* s, int, int) { return new CCameraExposureFbsHisSamDlg(s); });
  RegisterCameraSection("CCameraLsDlg", [](CameraControlState* s, int, int) { return new CCameraLsDlg(s); });
  RegisterCameraSection("CCameraLsUvcDlg", [](CameraControlState* s, int, int) { return new CCameraLsUvcDlg(s); });
}
