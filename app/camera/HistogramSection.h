// The level histogram of the camera pane: the live histogram of SDK cameras and sam devices,
// and the camera's level range set by typing, spinning, dragging the graph's markers, or by the
// camera once or continuously.
#pragma once

#include "app/camera/CameraSections.h"
#include "app/widgets/HistogramGraph.h"

struct ICam;


class CCameraHistogramDlg : public CCameraBaseDlg, public IHistogramGraph, public ILevelSection {
 public:
  explicit CCameraHistogramDlg(CameraControlState* s);
  ~CCameraHistogramDlg() override;
  const char* GetTemplateName() const override { return "IDD_CAMERAHISTOGRAM"; }
  void OnCreated() override;
  void ReleaseCameraHooks() override;
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void OnSettingsReloaded(bool defaultsRestored) override;
  void OnGroupToggled() override;

  // The graph's listener.
  void GetLevels(uint16_t low[4], uint16_t high[4]) override;
  void SetLevels(const uint16_t low[4], const uint16_t high[4]) override;

  // Reads the camera's levels into the stored ones; false when they cannot be read.
  bool ReadLevels() override;
  void ShowLevels() override;
  // The camera's level-range event (SDK cameras that set their levels themselves).
  void OnLevelEvent(intptr_t data) override;
  bool ReadLevels(uint16_t low[4], uint16_t high[4]);
  bool WriteLevels(const uint16_t low[4], const uint16_t high[4], bool disable);
  void ShowLevels(const uint16_t low[4], const uint16_t high[4]);
  void EnableLevelControls(bool on);
  void FillChannelList();
  void ApplyLevelEdit(bool low);

  CHistogramGraph* graph = nullptr;
  uint16_t low[4] = {0, 0, 0, 0};
  uint16_t high[4] = {255, 255, 255, 255};
  bool waiting = false;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool Sdk() const;
  bool SelfLevels() const;
  bool Expanded() const;
  void ColourModeChanged();
  void LevelModeSelected(int item);
  void OnceSelected();
  void ChannelSelected(int item);
  void Repaint();

  ICam* chromeCamera_ = nullptr;  // the camera that has the colour-mode callback
};
