// The camera pane's nosepiece section: one position button per objective, the reported
// position marked, moves sent on the serial port.
#pragma once

#include "app/camera/CameraSections.h"
#include "app/camera/NoseSerialPort.h"

#include <QIcon>
#include <QPushButton>

#include <array>
#include <functional>

// A position button of the nosepiece and filter wheel sections.
class CMarkButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
};

// Shows position buttons 1..n of the section (at most nine) sharing its width, hides the rest.
// The first button's anchor record gives the margin, top and height.
void ArrangePositionButtons(CCameraBaseDlg* section, int n);
// The nine position button ids in position order.
extern const std::array<int, 9> kPositionButtonIds;

// The nine position buttons of a section and the marker of the reported position, shared by
// the nosepiece and filter wheel sections.
class PositionButtons {
 public:
  // Makes the buttons "1" to "9" of the section; a click runs onClick with the position.
  void Build(CCameraBaseDlg* section, std::function<void(int)> onClick);
  // The marker images, as wide as 8 pixels and 4 less high than the first button.
  void LoadIcons();
  // The button of the position shows the marker, every other one loses it (-1: none).
  void Mark(int index);
  int Marked() const;

 private:
  CCameraBaseDlg* section_ = nullptr;
  std::array<bool, 9> marked_{};
  QIcon marker_, markerDisabled_;
};

// The pane's nosepiece section refreshes its "Calibrate..." button (the active capture frame or
// the set-up dialog changed); nothing without the section.
void RefreshNoseButtonState();
// Offers the registry that refresh as the listener of the active capture window, for the start-up
// list.
void RegisterNoseSectionListener(core::ModuleRegistry& registry);

class CCameraNoseDlg : public CCameraBaseDlg {
 public:
  explicit CCameraNoseDlg(CameraControlState* state);
  ~CCameraNoseDlg() override;
  const char* GetTemplateName() const override { return "IDD_CAMERANOSE"; }
  void InitControls() override;
  void Relayout() override;

  void OpenPort(bool quiet);
  void ClosePort();
  bool PortOpen() const { return port_.IsOpen(); }
  void SendMoveCommand(int index);
  void SendPositionQuery();
  void SetCurrentPosition(int index);
  void LayoutPositionButtons();
  void UpdatePositionButtons();
  void UpdateButtonState();
  void OnTimer(int id);
  // A device arrived (the main frame's 1164 with 1168): the port opens quietly once ready.
  void OnDeviceArrival();
  bool Ready() const { return ready_; }
  // The position whose button shows the marker, or -1.
  int MarkedPosition() const;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void OnPortData();
  void OnPortError(int code);
  void StartTimer(int id, int ms);
  void KillTimer(int id);
  void timerEvent(QTimerEvent* e) override;

  PositionButtons buttons_;
  nose::SerialPort port_;
  bool ready_ = false;
  std::array<int, 4> timers_{};  // Qt timer ids by our timer number
};
