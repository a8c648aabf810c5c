/*
 * Shows and changes the mirroring and rotation of the live image. The flip section picks its route
 * by backend, and for the engine by camera family too; reading and clicking make the same choice,
 * so a change to one route must be made in both. After most flips it notifies the capture frame.
 * The rotation section serves only SDK cameras: it reads the angle itself but hands changes to
 * OnActiveCameraRotationChanged, and it limits the choice of angles while certain activities run.
 */
#include "app/camera/FlipRotateSections.h"

#include "app/camera/CameraPane.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TriggerState.h"
#include "app/camera/HarvexEntries.h"
#include "app/camera/SectionControls.h"
#include "app/frame/Globals.h"
#include "app/core/CaptureSizes.h"
#include "app/view/SourceLifeCycle.h"
#include "app/core/CameraOptions.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "sdk/include/ICam.h"

#include <QCheckBox>

namespace {
constexpr int kHorizontal = 1396, kVertical = 1398;
constexpr int kHarvexVFlip = 36, kHarvexHFlip = 37;
constexpr uint32_t kRotationEvents = 0xe97, kRotationLocks = 0xe15;

struct Angle {
  int degrees, id;
};
// Drives the building, captions, enabling and ticking of the radio buttons; the degrees are also
// compared directly with the angle the camera reports.
constexpr Angle kAngles[] = {{0, 1197}, {90, 1207}, {180, 1206}, {270, 1029}};

// Family properties of the two axes, in the order the families are tested.
struct FamilyFlip {
  uint32_t family;
  int (*get)(TrelvoSource*, int, int32_t*);
  int (*put)(TrelvoSource*, int, int32_t);
  int horizontal, vertical;
};
// The first family whose bit is set wins. Each row holds its own property numbers, which differ
// between families: horizontal is 3, 2 or 22.
const FamilyFlip kFamilies[] = {{kFamilyFbs, trelvo_get_fbs, trelvo_put_fbs, 3, 4},
                                {kFamilyHis, trelvo_get_his, trelvo_put_his, 2, 3},
                                {kFamilySam, trelvo_get_sam, trelvo_put_sam, 22, 21}};

const FamilyFlip* FamilyOf(uint32_t flags) {
  for (const FamilyFlip& f : kFamilies)
    if (flags & f.family) return &f;
  // Null sends the caller to the engine's own flip word instead of a family property.
  return nullptr;
}

QCheckBox* AddCheck(CCameraBaseDlg* s, int id, const char* text, int y) {
  auto* b = new QCheckBox(QString::fromUtf8(text), s);
  b->setObjectName(QString::number(id));
  b->setGeometry(s->DialogUnits(7, y, 160, 10));
  return b;
}

int ReadRotation(CameraControlState* state) {
  // Stays 0 without an SDK camera, so that case reads as unrotated.
  int angle = 0;
  if (ICam* cam = SectionSdkCamera(state)) cam->get_Option(kOptionRotate, &angle);
  return angle;
}
}  // namespace

// ---- flip ---------------------------------------------------------------------------------

bool CCameraFlipDlg::BuildTemplate(int) {
  // Uses clicked, which Qt sends for a user's click but not for setChecked(), so ticking a box
  // from code does not come back as a command to the camera.
  QObject::connect(AddCheck(this, kHorizontal, "Horizontal", 6), &QCheckBox::clicked, this, [this] { Clicked(true); });
  QObject::connect(AddCheck(this, kVertical, "Vertical", 20), &QCheckBox::clicked, this, [this] { Clicked(false); });
  SizeSection(this, 180, 38);
  return true;
}

void CCameraFlipDlg::RefreshFromCamera() {
  // The engine backend works through engineHandle, so it counts as available even when
  // state->camera is null.
  const bool on = state->camera || state->backendKind == kBackendEngine;
  EnableSectionControl(this, kHorizontal, on);
  EnableSectionControl(this, kVertical, on);
  if (state->camera && state->backendKind == kBackendSdk) {
    auto* cam = static_cast<ICam*>(state->camera);
    int v = 0;
    // A failed read leaves the box as it was.
    if (SUCCEEDED(cam->get_VFlip(&v))) SetSectionCheck(this, kVertical, v != 0);
    if (SUCCEEDED(cam->get_HFlip(&v))) SetSectionCheck(this, kHorizontal, v != 0);
  } else if (state->camera && state->backendKind == kBackendHarvex) {
    const HarvexEntries* h = SectionHarvex(this);
    auto read = [&](int id, int parameter, HarvexEntries::GetFlag own) {
      int32_t v = 0;
      // Starts as a failure, so a missing entry point leaves the box untouched.
      int r = -1;
      if (!h) return;
      // A parameter marked read-only goes through its dedicated function, any other through the
      // general one. Clicked() splits its writes the same way.
      if (state->harvexDevice.params[parameter].readOnly) r = own ? own(state->camera, &v) : -1;
      else if (h->getPara) r = h->getPara(state->camera, parameter, &v);
      if (r >= 0) SetSectionCheck(this, id, v != 0);
    };
    read(kVertical, kHarvexVFlip, h ? h->getVFlip : nullptr);
    read(kHorizontal, kHarvexHFlip, h ? h->getHFlip : nullptr);
  } else if (state->backendKind == kBackendEngine) {
    ReadEngine();
  }
}

void CCameraFlipDlg::ReadEngine() {
  int32_t hv = 0, vv = 0;
  if (const FamilyFlip* f = FamilyOf(state->familyFlags)) {
    // A property that cannot be read counts as not mirrored, so the box is cleared, unlike on the
    // SDK path.
    if (f->get(state->engineHandle, f->horizontal, &hv) < 0) hv = 0;
    if (f->get(state->engineHandle, f->vertical, &vv) < 0) vv = 0;
  } else {
    // Negative results become 0 first: -1 has all bits set and would tick both boxes.
    const int word = std::max(0, trelvo_get_flip(state->engineHandle));
    // Bit 0 is horizontal and bit 1 vertical. A word of 2 gives hv 0 and vv 2, which is why the
    // values are compared with 0 below.
    hv = word & 1, vv = word & 2;
  }
  SetSectionCheck(this, kHorizontal, hv != 0);
  SetSectionCheck(this, kVertical, vv != 0);
}

void CCameraFlipDlg::OnActivityChanged(int, uint32_t bits) {
  // Reads the engine again when a source has started, so the boxes follow the values it reports
  // then.
  if (state->backendKind == kBackendEngine && (bits & kEventSourceStarted)) ReadEngine();
}

void CCameraFlipDlg::OnSettingsReloaded(bool) {
  RefreshFromCamera();
  // Axis 0 names neither direction, since a reload may have changed both; a click sends 1 or 2.
  TellFrame(0);
}

void CCameraFlipDlg::TellFrame(WPARAM axis) {
  // The pane's own capture window comes first and the global active frame is the fallback; with
  // neither, no message is sent.
  QObject* frame = pane && pane->Env().activeCaptureWindow ? pane->Env().activeCaptureWindow
                                                           : static_cast<QObject*>(g_activeCaptureFrame.data());
  if (frame) ui::Send(frame, kMsgFlipChanged, axis, 0);
}

void CCameraFlipDlg::Clicked(bool horizontal) {
  // Qt has already switched the box when clicked arrives, so its state is the wanted new value.
  const int value = SectionChecked(this, horizontal ? kHorizontal : kVertical) ? 1 : 0;
  // These numbers match the bits of the engine's flip word. Ticking vertical sends value 2 with
  // axis 2, clearing it sends 0 with axis 2, so the axis is still named when the value is 0.
  const WPARAM axis = horizontal ? 1 : 2;
  if (state->camera && state->backendKind == kBackendSdk) {
    auto* cam = static_cast<ICam*>(state->camera);
    horizontal ? cam->put_HFlip(value) : cam->put_VFlip(value);
    TellFrame(axis);
  } else if (state->camera && state->backendKind == kBackendHarvex) {
    if (const HarvexEntries* h = SectionHarvex(this)) {
      const int parameter = horizontal ? kHarvexHFlip : kHarvexVFlip;
      HarvexEntries::PutFlag own = horizontal ? h->putHFlip : h->putVFlip;
      if (state->harvexDevice.params[parameter].readOnly) {
        if (own) own(state->camera, value);
      } else if (h->putPara) {
        h->putPara(state->camera, parameter, value);
      }
    }
    TellFrame(axis);
  } else if (state->backendKind == kBackendEngine) {
    if (const FamilyFlip* f = FamilyOf(state->familyFlags)) {
      f->put(state->engineHandle, horizontal ? f->horizontal : f->vertical, value);
      TellFrame(axis);
    } else {
      // The engine mirrors its own frames: the frame's overlays stay as they are.
      trelvo_put_flip(state->engineHandle, horizontal ? value : value * 2, int(axis));
    }
  }
}

// ---- rotation -----------------------------------------------------------------------------

bool CCameraRotateDlg::BuildTemplate(int) {
  int y = 6;
  for (const Angle& a : kAngles) {
    const int degrees = a.degrees;
    // The caption is only the bare number here; OnCreated replaces it with the number and the
    // localised degree sign.
    AddSectionRadio(this, a.id, std::to_string(a.degrees).c_str(), 7, y, 160, 10, [this, degrees] { Clicked(degrees); });
    y += 14;
  }
  SizeSection(this, 180, 70);
  return true;
}

void CCameraRotateDlg::OnCreated() {
  const QString degree = LoText("ids_anglesym1");
  for (const Angle& a : kAngles) SetSectionText(this, a.id, QString::number(a.degrees) + degree);
}

void CCameraRotateDlg::RefreshFromCamera() {
  const bool sdk = SectionSdkCamera(state) != nullptr;
  for (const Angle& a : kAngles) EnableSectionControl(this, a.id, sdk);
  if (!sdk) return;
  const int angle = ReadRotation(state);
  for (const Angle& a : kAngles) SetSectionCheck(this, a.id, a.degrees == angle);
}

void CCameraRotateDlg::OnSettingsReloaded(bool) {
  RefreshFromCamera();
  // Passes true for a reload, where Clicked() passes false for a user's choice.
  if (SectionSdkCamera(state)) OnActiveCameraRotationChanged(ReadRotation(state), true);
}

void CCameraRotateDlg::OnActivityChanged(int, uint32_t bits) {
  // Other events leave the buttons as the last relevant one set them.
  if (!SectionSdkCamera(state) || !(bits & kRotationEvents)) return;
  auto enable = [this](bool quarter, bool half) {
    // The remainder by 180 is nonzero for 90 and 270, so those follow quarter, while 0 and 180
    // follow half.
    for (const Angle& a : kAngles) EnableSectionControl(this, a.id, a.degrees % 180 ? quarter : half);
  };
  // Any triggered run locks the rotation.
  if (TheTriggerState().runState != 0) {
    enable(false, false);
  } else if (state->activityFlags & kRotationLocks) {
    // No turn that swaps width and height while something records or composes frames.
    const int angle = ReadRotation(state);
    const bool upright = angle == 0 || angle == 180;
    // Leaves only angles with the current width and height. At 90 degrees, upright is false, so 90
    // and 270 stay enabled and 0 and 180 are locked.
    enable(!upright, upright);
  } else {
    // With no triggered run and no locking activity left, all four angles are open again.
    enable(true, true);
  }
}

void CCameraRotateDlg::Clicked(int angle) {
  // The button only passes the angle on; without an SDK camera the click does nothing.
  if (SectionSdkCamera(state)) OnActiveCameraRotationChanged(angle, false);
}

// The keys are plain strings, so they must be kept in step with the names the layouts ask for.
void RegisterFlipRotateSections(CameraSectionTable& table) {
  table.Add("CCameraFlipDlg", [](CameraControlState* s, int, int) { return new CCameraFlipDlg(s); });
  table.Add("CCameraRotateDlg", [](CameraControlState* s, int, int) { return new CCameraRotateDlg(s); });
}
