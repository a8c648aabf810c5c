// Pseudo-colour output of SDK cameras: off, a custom two-colour gradient or one of the built-in
// colour maps (options 99, 100 and 101), previewed in a gradient bar.
#pragma once

#include "app/camera/CameraSections.h"

class CColorButton;
class CPddllGradient;
class QComboBox;

class CCameraPseudoDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_PSEUDOCOLOR"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool defaultsRestored) override;

  CPddllGradient* gradient = nullptr;
  CColorButton* firstColor = nullptr;   // 1349: option 99, the bar's left end
  CColorButton* secondColor = nullptr;  // 1397: option 100, the bar's right end
  QComboBox* tableList = nullptr;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool Usable() const;
  void ColourChosen(bool first);
  void TableSelected();
  void ShowGradient();
};
