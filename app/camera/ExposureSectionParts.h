// Pieces the exposure and anti-flicker sections share: the second library's parameters of the
// open camera, the UVC control interfaces of the engine's device (released when the holder
// goes), control lookups by id, and the stitching/focus-stacking rule for automatic exposure.
#pragma once

#include "app/camera/CameraBaseDlg.h"
#include "app/camera/CameraPane.h"
#include "app/camera/SectionControls.h"
#include "app/engine/Trelvo.h"
#include "app/engine/UvcControls.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSlider>

#include <functional>
#include <initializer_list>

class Profile;
class CExposureButton;

namespace expo {

inline const HarvexEntries* Harvex(const CCameraBaseDlg* s) { return s->pane ? &s->pane->Env().harvex : nullptr; }

// A second-library parameter of the open camera; false when it cannot be read.
inline bool GetPara(const CCameraBaseDlg* s, int parameter, int32_t& value) {
  const HarvexEntries* h = Harvex(s);
  if (!h || !h->getPara || !s->state->camera) return false;
  int32_t v = 0;
  if (h->getPara(s->state->camera, parameter, &v) != 0) return false;
  value = v;
  return true;
}
inline void PutPara(const CCameraBaseDlg* s, int parameter, int32_t value) {
  const HarvexEntries* h = Harvex(s);
  if (h && h->putPara && s->state->camera) h->putPara(s->state->camera, parameter, value);
}

inline Profile* ProfileOf(const CCameraBaseDlg* s) { return s->pane ? s->pane->Env().profile : nullptr; }

// An interface of the engine's device, released when the holder goes.
template <class T>
class Interface {
 public:
  Interface(TrelvoSource* source, const IID& iid)
      : p_(source ? static_cast<T*>(trelvo_get_interface(source, &iid)) : nullptr) {}
  ~Interface() {
    if (p_) p_->Release();
  }
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_;
};

// Exposure and gain of a UVC device: the typed interface when the device has it, else the
// numbered one; false when neither answers.
bool ReadUvcExposure(TrelvoSource* source, long& value, long& flags);
void WriteUvcExposure(TrelvoSource* source, long value, long flags);
bool ReadUvcGain(TrelvoSource* source, int32_t& value);
void WriteUvcGain(TrelvoSource* source, long value, long flags);
bool UvcGainRange(TrelvoSource* source, int32_t& lo, int32_t& hi, int32_t& def);

inline QSlider* Slider(const CCameraBaseDlg* s, int id) { return SectionSlider(s, id); }
inline QAbstractButton* Button(const CCameraBaseDlg* s, int id) { return qobject_cast<QAbstractButton*>(s->Control(id)); }
inline bool Checked(const CCameraBaseDlg* s, int id) {
  QAbstractButton* b = Button(s, id);
  return b && b->isChecked();
}
inline void Check(const CCameraBaseDlg* s, int id, bool on) {
  if (QAbstractButton* b = Button(s, id)) b->setChecked(on);
}
inline void Enable(const CCameraBaseDlg* s, std::initializer_list<int> ids, bool on) {
  for (int id : ids)
    if (QWidget* w = s->Control(id)) w->setEnabled(on);
}
inline void SetText(const CCameraBaseDlg* s, int id, const QString& text) {
  QWidget* w = s->Control(id);
  if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
}
inline QString Text(const CCameraBaseDlg* s, int id) {
  QWidget* w = s->Control(id);
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  return {};
}
// Range and position without a user action (no scroll handler runs).
inline void SetRange(const CCameraBaseDlg* s, int id, int lo, int hi) {
  if (QSlider* sl = Slider(s, id)) {
    const QSignalBlocker block(sl);
    sl->setRange(lo, hi);
  }
}
inline void SetPos(const CCameraBaseDlg* s, int id, int pos) {
  if (QSlider* sl = Slider(s, id)) {
    const QSignalBlocker block(sl);
    sl->setValue(pos);
  }
}
inline int Pos(const CCameraBaseDlg* s, int id) {
  QSlider* sl = Slider(s, id);
  return sl ? sl->sliderPosition() : 0;
}

// Live stitching (0x400) or focus stacking (0x800) in the bits with the profile's
// "DisableAutoExpo" of "Stitch" or "Edf" (default 1) on.
bool IsAutoExposureDisabledByMode(const Profile* profile, uint32_t bits);

// The rule every exposure section applies on an activity change: switch automatic exposure
// off when such an activity starts, and on again at its end when the section switched it off.
// toggled runs the section's automatic-exposure handler (which clears offByActivity).
void ApplyActivityAutoExposure(CCameraBaseDlg* s, uint32_t bits, bool& offByActivity,
                               const std::function<void()>& toggled);

// Control placement in dialog units: makes the widget a child named by its id.
QWidget* Place(CCameraBaseDlg* s, QWidget* w, int id, int x, int y, int cx, int cy);
QSlider* AddSlider(CCameraBaseDlg* s, int id, int x, int y, int cx, int cy);
// The controls the exposure sections with value buttons share: automatic exposure 1129, the
// target label 1141, slider 1132 and value 1139, the time slider 1137 and button 1144, the gain
// slider 1142 and button 1157.
void BuildExposureControls(CCameraBaseDlg* s, CExposureButton*& timeButton, CExposureButton*& gainButton);
// Connects the slider's user moves and its release to the section's handlers.
void OnSlider(CCameraBaseDlg* s, int id, std::function<void(int)> moved, std::function<void()> released);

}  // namespace expo

