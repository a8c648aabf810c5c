// Dark-field, flat-field and fixed-pattern noise correction: capture by averaging a number of
// live frames, switch on and off, import and export. The camera or the capture engine keeps the
// correction; the sections command it and show its state word.
#pragma once

#include "app/camera/CameraSections.h"

class CCameraCorrectionBase : public CCameraBaseDlg, public IRefreshSection {
 public:
  enum Kind { Dfc, Ffc, Fpnc };
  CCameraCorrectionBase(CameraControlState* s, Kind kind);
  const char* GetTemplateName() const override;
  void InitControls() override;
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void OnSettingsReloaded(bool defaultsRestored) override;
  // Reads the state word and shows it.
  void UpdateState() override;
  // What differs between the three corrections.
  struct Member;

 protected:
  bool BuildTemplate(int templateId) override;
  Kind kind_;

 private:
  const Member& M() const;
  bool SamDevice() const;
  bool His10Device() const;
  bool FfcUsable() const;
  int ReadCount();
  void ShowEngineState();
  void Capture();
  void Enable();
  void Import();
  void Export();
  void SetShutter(int value);
  virtual CCameraBaseDlg* ShutterSection() const { return nullptr; }

 protected:
  // The dark-field section closed the mechanical shutter for a capture and opens it again at
  // the first refresh that finds no capture running; a "closed" the user chose stays.
  bool shutterClosedForCapture_ = false;
};

class CCameraDfcDlg : public CCameraCorrectionBase, public ILinkedSection {
 public:
  explicit CCameraDfcDlg(CameraControlState* s) : CCameraCorrectionBase(s, Dfc) {}
  void SetLinks(const std::vector<CCameraBaseDlg*>& links) override {
    shutterSection = links.empty() ? nullptr : links[0];
  }
  CCameraBaseDlg* shutterSection = nullptr;

 private:
  CCameraBaseDlg* ShutterSection() const override { return shutterSection; }
};

class CCameraFfcDlg : public CCameraCorrectionBase {
 public:
  explicit CCameraFfcDlg(CameraControlState* s) : CCameraCorrectionBase(s, Ffc) {}
};

class CCameraFpncDlg : public CCameraCorrectionBase {
 public:
  explicit CCameraFpncDlg(CameraControlState* s) : CCameraCorrectionBase(s, Fpnc) {}
};
