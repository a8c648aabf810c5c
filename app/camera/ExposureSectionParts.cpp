/*
 * Gives the exposure sections their shared widgets, slider wiring, UVC access and activity rule.
 * The functions keep no state of their own: the dialog, the section's fields and its handlers come
 * in with each call. A UVC call fetches its interface anew and the holder releases it on return.
 * The controls have to be built before OnSlider can connect them, because it looks the slider up
 * by id.
 */
#include "app/camera/ExposureSectionParts.h"

#include "app/camera/ExposureButton.h"
#include "app/core/Profile.h"

#include <QCheckBox>

namespace expo {

// Stitching is tested first, so with both bits set (0xC00) only the "Stitch" entry counts. A null
// profile acts like the default 1, and bits with neither activity give false.
bool IsAutoExposureDisabledByMode(const Profile* profile, uint32_t bits) {
  const char* section = (bits & kActivityLiveStitching) ? "Stitch" : (bits & kActivityFocusStacking) ? "Edf" : nullptr;
  if (!section) return false;
  return (profile ? profile->GetInt(section, "DisableAutoExpo", 1) : 1) != 0;
}

void ApplyActivityAutoExposure(CCameraBaseDlg* s, uint32_t bits, bool& offByActivity,
                               const std::function<void()>& toggled) {
  const Profile* profile = ProfileOf(s);
  if (!IsAutoExposureDisabledByMode(profile, bits)) return;
  // The bits passed in say which activity changed, activityFlags what runs now. A stitching bit
  // still in the flags means a start; once no disabling activity is left in them, it means the
  // end.
  if (IsAutoExposureDisabledByMode(profile, s->state->activityFlags)) {
    if (Checked(s, 1129)) {
      Check(s, 1129, false);
      toggled();
      // Set after toggled(), because the section's handler clears it. Set earlier, the mark would
      // be lost and automatic exposure would stay off when the activity ends.
      offByActivity = true;
    }
  } else if (offByActivity && !Checked(s, 1129)) {
    Check(s, 1129, true);
    toggled();
  }
}

bool ReadUvcExposure(TrelvoSource* source, long& value, long& flags) {
  Interface<ICameraControl> cc(source, IID_ICameraControl);
  // A typed interface that fails gives false at once; the numbered one is tried only when the
  // typed one is absent.
  if (cc) return SUCCEEDED(cc->get_Exposure(&value, &flags));
  Interface<IAMCameraControl> am(source, IID_IAMCameraControl);
  return am && SUCCEEDED(am->Get(CameraControl_Exposure, &value, &flags));
}

void WriteUvcExposure(TrelvoSource* source, long value, long flags) {
  Interface<ICameraControl> cc(source, IID_ICameraControl);
  if (cc) {
    cc->put_Exposure(value, flags);
    return;
  }
  Interface<IAMCameraControl> am(source, IID_IAMCameraControl);
  if (am) am->Set(CameraControl_Exposure, value, flags);
}

bool ReadUvcGain(TrelvoSource* source, int32_t& value) {
  long v = 0, f = 0;
  Interface<IVideoProcAmp> vp(source, IID_IVideoProcAmp);
  if (vp) {
    if (FAILED(vp->get_Gain(&v, &f))) return false;
  } else {
    Interface<IAMVideoProcAmp> am(source, IID_IAMVideoProcAmp);
    if (!am || FAILED(am->Get(VideoProcAmp_Gain, &v, &f))) return false;
  }
  // Reached only after a good read, so a failure leaves the caller's value as it was.
  value = int32_t(v);
  return true;
}

void WriteUvcGain(TrelvoSource* source, long value, long flags) {
  Interface<IVideoProcAmp> vp(source, IID_IVideoProcAmp);
  if (vp) {
    vp->put_Gain(value, flags);
    return;
  }
  Interface<IAMVideoProcAmp> am(source, IID_IAMVideoProcAmp);
  if (am) am->Set(VideoProcAmp_Gain, value, flags);
}

bool UvcGainRange(TrelvoSource* source, int32_t& lo, int32_t& hi, int32_t& def) {
  long mn = 0, mx = 0, step = 0, d = 0, caps = 0;
  Interface<IVideoProcAmp> vp(source, IID_IVideoProcAmp);
  if (vp) {
    if (FAILED(vp->getRange_Gain(&mn, &mx, &step, &d, &caps))) return false;
  } else {
    Interface<IAMVideoProcAmp> am(source, IID_IAMVideoProcAmp);
    if (!am || FAILED(am->GetRange(VideoProcAmp_Gain, &mn, &mx, &step, &d, &caps))) return false;
  }
  lo = int32_t(mn), hi = int32_t(mx), def = int32_t(d);
  return true;
}

// Returns the pointer it was given, so callers can cast it back to the type they created. The
// dialog becomes the widget's parent and so deletes it.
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

void BuildExposureControls(CCameraBaseDlg* s, CExposureButton*& timeButton, CExposureButton*& gainButton) {
  Place(s, new QCheckBox("Auto Exposure"), 1129, 7, 5, 100, 10);
  Place(s, new QLabel("Exposure Target:"), 1141, 7, 19, 120, 8);
  AddSlider(s, 1132, 4, 29, 140, 14);
  auto* targetText = static_cast<QLabel*>(Place(s, new QLabel("0"), 1139, 146, 32, 27, 8));
  targetText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  AddSlider(s, 1137, 4, 49, 120, 14);
  timeButton = static_cast<CExposureButton*>(Place(s, new CExposureButton, 1144, 126, 49, 47, 14));
  timeButton->setText("0");
  AddSlider(s, 1142, 4, 69, 120, 14);
  gainButton = static_cast<CExposureButton*>(Place(s, new CExposureButton, 1157, 126, 69, 47, 14));
  gainButton->setText("0");
}

// Qt sends actionTriggered before value() changes, when only sliderPosition() holds the new place.
// setValue() does not send it, so positions set by code do not reach moved.
void OnSlider(CCameraBaseDlg* s, int id, std::function<void(int)> moved, std::function<void()> released) {
  QSlider* sl = Slider(s, id);
  if (!sl) return;
  // A user action (drag, key, click on the track): the position it leads to.
  QObject::connect(sl, &QAbstractSlider::actionTriggered, s, [sl, moved](int) { moved(sl->sliderPosition()); });
  // An empty released is left unconnected, since calling an empty std::function throws.
  if (released) QObject::connect(sl, &QAbstractSlider::sliderReleased, s, released);
}

}  // namespace expo
