// The exposure sections' controls as their tests drive them: the real section classes, the
// control ids and a user's clicks and drags.
#pragma once

#include "app/camera/CameraBaseDlg.h"

#include <QAbstractButton>
#include <QSlider>

#include <string>
#include <vector>

namespace expotest {

// Every other section of the pane is a test section: an engine handle here is only a token.
inline const std::vector<std::string> kExposureClasses = {"CCameraExposureDlg",          "CCameraExposureHarvexDlg",
                                                          "CCameraExposureUvcDlg",       "CCameraExposureFbsHisSamDlg",
                                                          "CCameraLsDlg",                "CCameraLsUvcDlg"};

inline constexpr int kAuto = 1129, kTarget = 1132, kTime = 1137, kGain = 1142;

inline QSlider* ExposureSlider(CCameraBaseDlg* s, int id) { return static_cast<QSlider*>(s->Control(id)); }
inline void Click(CCameraBaseDlg* s, int id) { static_cast<QAbstractButton*>(s->Control(id))->click(); }
// A user drag of a slider to a position, released or still held.
inline void Drag(CCameraBaseDlg* s, int id, int position, bool release = true) {
  QSlider* sl = ExposureSlider(s, id);
  sl->setSliderDown(true);
  sl->setSliderPosition(position);
  if (release) sl->setSliderDown(false);
}

}  // namespace expotest
