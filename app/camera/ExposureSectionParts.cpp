#include "app/camera/ExposureSectionParts.h"

#include "app/shell/Profile.h"

namespace expo {

bool IsAutoExposureDisabledByMode(const Profile* profile, uint32_t bits) {
  const char* section = (bits & kActivityLiveStitching) ? "Stitch" : (bits & kActivityFocusStacking) ? "Edf" : nullptr;
  if (!section) return false;
  return (profile ? profile->GetInt(section, "DisableAutoExpo", 1) : 1) != 0;
}

void ApplyActivityAutoExposure(CCameraBaseDlg* s, uint32_t bits, bool& offByActivity,
                               const std::function<void()>& toggled) {
  const Profile* profile = ProfileOf(s);
  if (!IsAutoExposureDisabledByMode(profile, bits)) return;
  if (IsAutoExposureDisabledByMode(profile, s->state->activityFlags)) {
    if (Checked(s, 1129)) {
      Check(s, 1129, false);
      toggled();
      offByActivity = true;
    }
  } else if (offByActivity && !Checked(s, 1129)) {
    Check(s, 1129, true);
    toggled();
  }
}

QWidget* Place(CCameraBaseDlg* s, QWidget* w, int id, int x, int y, int cx, int cy) {
  w->setParent(s);
  w->setObjectName(QString::number(id));
  w->setGeometry(s->DialogUnits(x, y, cx, cy));
  return w;
}

QSlider* AddSlider(CCameraBaseDlg* s, int id, int x, int y, int cx, int cy) {
  auto* sl = new QSlider(Qt::Horizontal);
  sl->setTickPosition(QSlider::NoTicks);
  Place(s, sl, id, x, y, cx, cy);
  return sl;
}

void OnSlider(CCameraBaseDlg* s, int id, std::function<void(int)> moved, std::function<void()> released) {
  QSlider* sl = Slider(s, id);
  if (!sl) return;
  // A user action (drag, key, click on the track): the position it leads to.
  QObject::connect(sl, &QAbstractSlider::actionTriggered, s, [sl, moved](int) { moved(sl->sliderPosition()); });
  if (released) QObject::connect(sl, &QAbstractSlider::sliderReleased, s, released);
}

}  // namespace expo
