/*
 * Lets the user set an SDK camera's black levels by slider, have the camera measure them, or reset
 * them to zero. One base class serves both layouts: rgb_ selects three sliders, or the green one
 * alone standing for all channels. RefreshFromCamera fits the slider range to the current bit
 * depth before showing the levels, and a format change message runs it again. A measurement ends
 * in a callback on an SDK thread, which posts kOnceDone so that the levels are read and shown on
 * the section's own thread.
 */
#include "app/camera/BlackBalanceSections.h"

#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "platform/ui/Message.h"
#include "sdk/include/ICam.h"

namespace {
constexpr int kBlackOnce = 1566, kBlackDefaults = 1568;
constexpr UINT kOnceDone = 1027;

const AnchorPair kRgbAnchors[] = {{kIdGainRed, AnchorStretch},     {kIdGainGreen, AnchorStretch},
                                  {kIdGainBlue, AnchorStretch},    {kIdGainRedText, AnchorRight},
                                  {kIdGainGreenText, AnchorRight}, {kIdGainBlueText, AnchorRight},
                                  {kBlackOnce, AnchorLeftHalf},    {kBlackDefaults, AnchorRightHalf}};
// Leaves out red and blue because BuildTemplate creates neither of them in the mono layout.
const AnchorPair kMonoAnchors[] = {{kIdGainGreen, AnchorStretch},
                                   {kIdGainGreenText, AnchorRight},
                                   {kBlackOnce, AnchorLeftHalf},
                                   {kBlackDefaults, AnchorRightHalf}};
}  // namespace

int BlackBalanceMaximum(ICam* cam) {
  int high = 0;
  // A missing camera, a failed query and an 8-bit format all give 255, as does a depth the switch
  // doesn't list. A 12-bit camera gives 4095 while its high-bit format is active.
  if (!cam || FAILED(cam->get_HighBitDepth(&high)) || !high) return 255;
  switch (cam->get_MaxBitDepth()) {
    case 10: return 1023;
    case 12: return 4095;
    case 14: return 16383;
    case 16: return 65535;
    default: return 255;
  }
}

CCameraAbbBaseDlg::CCameraAbbBaseDlg(CameraControlState* s, bool rgb) : CCameraBaseDlg(s), rgb_(rgb) {
  OnMessage(kOnceDone, [this](ui::MessageEvent&) -> LRESULT {
    unsigned short level[3] = {0, 0, 0};
    if (ICam* cam = SectionSdkCamera(state); cam && SUCCEEDED(cam->get_BlackBalance(level))) Show(level);
    return 0;
  });
  OnMessage(kMsgFormatChanged, [this](ui::MessageEvent&) -> LRESULT {
    if (Matches()) RefreshFromCamera();
    return 0;
  });
}

bool CCameraAbbBaseDlg::BuildTemplate(int) {
  int y = 5;
  const char* labels[3] = {"Red:", "Green:", "Blue:"};
  // With rgb_ false the loop runs once, for i = 1, so the mono section uses the green slider and
  // text under the label "Value:". Show() walks the same indices.
  for (int i = rgb_ ? 0 : 1; i < (rgb_ ? 3 : 2); ++i) {
    AddSectionLabel(this, 0, rgb_ ? labels[i] : "Value:", 7, y + 2, 30, 10);
    AddSectionSlider(this, kIdGainSliders[i], 38, y, 105, 14, [this, i](int p) { Moved(i, p); });
    AddSectionLabel(this, kIdGainTexts[i], "0", 145, y + 2, 28, 10, Qt::AlignRight);
    y += 16;
  }
  AddSectionButton(this, kBlackOnce, "Black Balance", 7, y + 2, 80, 14, [this] { Once(); });
  AddSectionButton(this, kBlackDefaults, "Defaults", 93, y + 2, 80, 14, [this] { Defaults(); });
  if (rgb_) AddAnchors(kRgbAnchors, std::size(kRgbAnchors));
  else AddAnchors(kMonoAnchors, std::size(kMonoAnchors));
  SizeSection(this, 180, y + 20);
  return true;
}

bool CCameraAbbBaseDlg::Matches() const {
  // The RGB section matches colour mode 1 and the mono section any other mode; without an SDK
  // camera neither matches.
  return SectionSdkCamera(state) && (state->colorMode == 1) == rgb_;
}

void CCameraAbbBaseDlg::InitControls() {
  for (int id : kIdGainSliders) SetSliderRange(this, id, 0, 255);
}

void CCameraAbbBaseDlg::Show(const unsigned short level[3]) {
  for (int i = rgb_ ? 0 : 1; i < (rgb_ ? 3 : 2); ++i) {
    SetSliderPosition(this, kIdGainSliders[i], level[i]);
    SetSectionText(this, kIdGainTexts[i], QString::number(level[i]));
  }
}

void CCameraAbbBaseDlg::RefreshFromCamera() {
  ICam* cam = SectionSdkCamera(state);
  const int maximum = BlackBalanceMaximum(cam);
  // The range has to be set before Show(): a slider clamps its value, so a level of 1000 would
  // stop at 255 under the old range.
  for (int id : kIdGainSliders) SetSliderRange(this, id, 0, maximum);
  const bool on = Matches();
  for (int id : {kIdGainRed, kIdGainGreen, kIdGainBlue, kBlackOnce, kBlackDefaults}) EnableSectionControl(this, id, on);
  unsigned short level[3] = {0, 0, 0};
  if (cam && SUCCEEDED(cam->get_BlackBalance(level))) Show(level);
}

void CCameraAbbBaseDlg::Moved(int slider, int position) {
  ICam* cam = SectionSdkCamera(state);
  if (!cam) return;
  SetSectionText(this, kIdGainTexts[slider], QString::number(position));
  unsigned short level[3];
  // One call carries all three levels, so moving one colour slider also sends the current
  // positions of the other two.
  if (state->colorMode == 1 && rgb_) {
    for (int i = 0; i < 3; ++i) level[i] = static_cast<unsigned short>(SliderPosition(this, kIdGainSliders[i]));
  } else {
    // Mono cameras take three equal values only.
    const auto v = static_cast<unsigned short>(SliderPosition(this, kIdGainGreen));
    level[0] = level[1] = level[2] = v;
  }
  cam->put_BlackBalance(level);
}

void CCameraAbbBaseDlg::OnceDone(const unsigned short*, void* context) {
  // An SDK thread: only the handle crosses over; a section that has gone gets nothing.
  ui::PostToHandle(static_cast<HWND>(context), kOnceDone, 0, 0, nullptr);
}

void CCameraAbbBaseDlg::Once() {
  // The section's handle travels as the callback context and comes back in OnceDone as the target
  // of the posted message.
  if (ICam* cam = SectionSdkCamera(state)) cam->AbbOnce(&OnceDone, ui::HandleOf(this));
}

void CCameraAbbBaseDlg::Defaults() {
  ICam* cam = SectionSdkCamera(state);
  if (!cam) return;
  const unsigned short zero[3] = {0, 0, 0};
  // Zeros are written and shown directly, without reading the camera back.
  cam->put_BlackBalance(zero);
  for (int i = 0; i < 3; ++i) {
    SetSliderPosition(this, kIdGainSliders[i], 0);
    SetSectionText(this, kIdGainTexts[i], "0");
  }
}

void RegisterBlackBalanceSections(CameraSectionTable& table) {
  table.Add("CCameraAbbRgbDlg", [](CameraControlState* s, int, int) { return new CCameraAbbRgbDlg(s); });
  table.Add("CCameraAbbMonoDlg", [](CameraControlState* s, int, int) { return new CCameraAbbMonoDlg(s); });
}
