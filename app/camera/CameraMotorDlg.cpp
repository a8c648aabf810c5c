/*
 * Drives a camera's focus motor with three pairs of step buttons and a vertical slider.
 * RefreshFromCamera reads the motor's range and position; from then on the slider's value stands
 * for the position, and steps, slider releases and wheel turns are written from it through option
 * 36. Each handler asks Camera() again, so a camera without the motor bit gets no writes.
 */
#include "app/camera/CameraMotorDlg.h"

#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/core/CommandIds.h"
#include "sdk/include/ICam.h"

#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>

namespace {

const AnchorPair kMotorAnchors[] = {{1585, 2}};
// Button, step added to the position: "+" moves the slider up, toward smaller positions.
const std::pair<int, int> kSteps[] = {{1092, -10}, {1101, 10}, {1131, -3}, {1063, 3}, {1097, -1}, {1111, 1}};

}  // namespace

CCameraMotorDlg::CCameraMotorDlg(CameraControlState* s) : CCameraBaseDlg(s) {
  OnMessage(msg::kSliderWheel, [this](ui::MessageEvent& m) -> LRESULT {
    auto* slider = qobject_cast<QSlider*>(Control(kIdFocusSlider));
    // The message names the slider in wParam and carries a value in lParam; when the slider still
    // has that value, nothing is sent.
    if (slider && ui::FromHandle(reinterpret_cast<HWND>(m.wParam)) == slider && slider->value() != int(m.lParam))
      if (ICam* cam = Camera()) cam->put_Option(36, slider->value());
    return 0;
  });
}

ICam* CCameraMotorDlg::Camera() const {
  ICam* cam = SectionSdkCamera(state);
  return cam && (state->model.Hi() & 0x20) ? cam : nullptr;  // model bit 37: focus motor
}

bool CCameraMotorDlg::BuildTemplate(int) {
  const char* rows[] = {"Coarse:", "Medium:", "Fine:"};
  for (int r = 0; r < 3; ++r) {
    PlaceControl(this, new QLabel(rows[r], this), 0, 8, 10 + 24 * r, 40, 8);
    for (int k = 0; k < 2; ++k) {
      // The table runs row by row with "+" first: the second button of row 1 is entry 3, id 1063
      // with step 3.
      const auto [id, step] = kSteps[2 * r + k];
      auto* b = PlaceControl(this, new CRepeatButton(k == 0 ? "+" : "-", this), id, 52 + 30 * k, 7 + 24 * r, 26, 14);
      connect(b, &QPushButton::clicked, this, [this, b, step = step] { StepFocus(step, b); });
    }
  }
  auto* slider = PlaceControl(this, new QSlider(Qt::Vertical, this), kIdFocusSlider, 156, 4, 16, 79);
  slider->setInvertedAppearance(true);  // the minimum position at the top
  // Written on release, so a drag sends one position and not every one it passes.
  connect(slider, &QSlider::sliderReleased, this, [this, slider] {
    if (ICam* cam = Camera()) cam->put_Option(36, slider->value());
  });
  resize(DialogUnits(0, 0, 180, 87).size());
  AddAnchors(kMotorAnchors, std::size(kMotorAnchors));
  return true;
}

void CCameraMotorDlg::InitControls() {
  for (const auto& [id, step] : kSteps) static_cast<CRepeatButton*>(Control(id))->SetInitialDelay(1000);
}

void CCameraMotorDlg::RefreshFromCamera() {
  // Cleared first, so the limits of an earlier camera do not survive when this one has no motor.
  motor_ = {};
  ICam* cam = Camera();
  auto* slider = qobject_cast<QSlider*>(Control(kIdFocusSlider));
  slider->setEnabled(cam != nullptr);
  for (const auto& [id, step] : kSteps) Control(id)->setEnabled(cam != nullptr);
  if (!cam) return;
  // The record is passed as the SDK's struct, so the two must keep the same layout.
  cam->get_FocusMotor(reinterpret_cast<FocusMotor*>(&motor_));
  int position = -1;
  cam->get_Option(36, &position);
  // Set before the range as well, because setRange can itself change the value.
  const QSignalBlocker block(slider);
  slider->setRange(motor_.minPosition, motor_.maxPosition);
  slider->setValue(position);
}

void CCameraMotorDlg::StepFocus(int step, CRepeatButton* button) {
  if (button) button->RearmRepeat();
  ICam* cam = Camera();
  if (!cam) return;
  auto* slider = qobject_cast<QSlider*>(Control(kIdFocusSlider));
  const int p = slider->value();
  // The upper bound is never below the lower one, as std::clamp requires. With a range of 0 to
  // 100, a step of 10 from 95 stops at 100, and another one returns without a write.
  const int n = std::clamp(p + step, motor_.minPosition, std::max(motor_.minPosition, motor_.maxPosition));
  if (n == p) return;
  {
    const QSignalBlocker block(slider);
    slider->setValue(n);
  }
  cam->put_Option(36, n);
}

void RegisterMotorSection(CameraSectionTable& table) {
  table.Add("CCameraMotorDlg", [](CameraControlState* s, int, int) { return new CCameraMotorDlg(s); });
}
