// The live stacking section of the camera pane (astronomy edition, SDK cameras): hands the
// engine's live frames to the image library's live stacker, which writes its stack back into
// each frame, so the live window and a recording show it.
#pragma once

#include "app/camera/CameraBaseDlg.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QTimer;
struct TrelvoSource;

class CCameraLiveStackDlg : public CCameraBaseDlg {
 public:
  enum : int {
    kEnable = 1059, kAlign = 1066, kNumber = 1039, kUpDown = 1149, kAdditive = 1197, kAverage = 1207,
    kPlanet = 1206, kDeepSky = 1029, kInput = 1138, kOutput = 1336, kStatus = 1141,
  };
  static constexpr UINT kShowStatus = 1175;

  explicit CCameraLiveStackDlg(CameraControlState* s);
  ~CCameraLiveStackDlg() override;
  const char* GetTemplateName() const override { return "IDD_CAMERALIVESTACK"; }
  void InitControls() override;
  void RefreshFromCamera() override;

  bool Running() const;
  uint32_t InputCount() const { return input_.load(); }
  uint32_t OutputCount() const { return output_.load(); }
  // The current status text key, or null.
  const char* StatusKey() const;

  void OnEnable();
  // The number typed into the edit, while running.
  void ApplyNumber();
  void UpdateEnables();
  void OnTimer();

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  // What the engine's frame hook and the stacker's reports reach: it lives until the hook is
  // surely gone, so a hook still running on a source that is no longer the pane's finds it.
  struct Link {
    std::mutex mu;
    CCameraLiveStackDlg* section = nullptr;
    void* stacker = nullptr;
  };
  static void FrameHook(void* link, void* pixels, int width, int height, int bitsPerSample);
  static void StatusReport(void* link, int stacked, int added, int skipped, int kind, int stackedFrame);
  void Start();
  void Stop();
  void WriteInt(const char* entry, int value);
  int ReadInt(const char* entry, int def) const;

  Link* link_ = nullptr;
  TrelvoSource* hookSource_ = nullptr;
  std::atomic<uint32_t> input_{0}, output_{0};
  std::atomic<int> statusIndex_{-1};
  QTimer* timer_ = nullptr;
};
