// How the sensor is read out and how fast frames come: sampling, readout, speed, frame-rate
// limit, precise frame rate with bandwidth, overclock, bandwidth and video codec.
#pragma once

#include "app/camera/CameraSections.h"

#include <cstdint>
#include <vector>

struct TrelvoSource;

// A 32-bit field of the second library's device record at a byte offset.
int32_t HarvexRecordField(const CameraControlState* s, size_t offset);

class CCameraSampleDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERASAMPLE"; }
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override { RefreshFromCamera(); }

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void Choose(int mode);
};

class CCameraReadoutDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAREADOUT"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override { RefreshFromCamera(); }

 protected:
  bool BuildTemplate(int templateId) override;
};

class CCameraSpeedDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERASPEED"; }
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override;

 protected:
  bool BuildTemplate(int templateId) override;
};

// The frame-rate limit; with bandwidth the precise section.
class CCameraFramerateDlg : public CCameraBaseDlg {
 public:
  explicit CCameraFramerateDlg(CameraControlState* s, bool bandwidth = false);
  const char* GetTemplateName() const override { return "IDD_CAMERASPEED"; }
  void InitControls() override;
  void RefreshFromCamera() override { Read(); }
  void OnSettingsReloaded(bool) override { Read(); }
  void OnActivityChanged(int on, uint32_t bits) override;
  void Read();

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool bandwidth_;
};

class CCameraPreciseDlg : public CCameraFramerateDlg {
 public:
  explicit CCameraPreciseDlg(CameraControlState* s) : CCameraFramerateDlg(s, true) {}
};

class CCameraOverclockDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAOVERCLOCK"; }
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override;

 protected:
  bool BuildTemplate(int templateId) override;
};

class CCameraBpsDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERASPEED"; }
  void RefreshFromCamera() override;
  void OnSettingsReloaded(bool) override;
  void SetBandwidthText(int control, int value);
  bool Dragging() const { return dragging_; }

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool Harvex() const;
  // A his device of generation 10 on that offers a bandwidth.
  bool HisBandwidth() const;
  void Moved(int position);
  void Released();
  void Defaults();
  bool dragging_ = false;
};

// The distinct codec codes of the engine's capability list, in first-seen order.
std::vector<uint32_t> GetCodecList(TrelvoSource* engine);
// "RGB" for 0, else the code's four bytes from the lowest up.
QString EngineCodecText(uint32_t code);

class CCameraCodecDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERACODEC"; }
  void RefreshFromCamera() override;
  void SelectEngineCodec(int index);

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  bool Harvex() const;
  bool Engine() const;
  void Chosen();
  void Defaults();
  void SetCodec(unsigned codec);
};
