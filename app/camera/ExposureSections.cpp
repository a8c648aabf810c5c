// The exposure and anti-flicker sections under the class names the pane builds its layouts with.
#include "app/camera/CameraExposureDlg.h"
#include "app/camera/CameraExposureFamilyDlg.h"
#include "app/camera/CameraExposureUvcDlg.h"
#include "app/camera/CameraLsDlg.h"
#include "app/camera/ExposureSectionParts.h"

// Pairs each name with a function that creates a new section for the given state; the two int
// arguments are ignored. The name is a plain string, not derived from the class, so renaming a
// class does not change its key, and a changed key no longer matches the layouts.
void RegisterExposureSections(CameraSectionTable& table) {
  table.Add("CCameraExposureDlg", [](CameraControlState* s, int, int) { return new CCameraExposureDlg(s); });
  table.Add("CCameraExposureHarvexDlg",
            [](CameraControlState* s, int, int) { return new CCameraExposureHarvexDlg(s); });
  table.Add("CCameraExposureUvcDlg", [](CameraControlState* s, int, int) { return new CCameraExposureUvcDlg(s); });
  table.Add("CCameraExposureFbsHisSamDlg",
            [](CameraControlState* s, int, int) { return new CCameraExposureFbsHisSamDlg(s); });
  table.Add("CCameraLsDlg", [](CameraControlState* s, int, int) { return new CCameraLsDlg(s); });
  table.Add("CCameraLsUvcDlg", [](CameraControlState* s, int, int) { return new CCameraLsUvcDlg(s); });
}
