// The camera pane's filter wheel section: the SDK's filter wheel accessory found beside the
// open camera, one button per slot with the user's slot names, the reported slot marked; and
// the slot-name dialog.
#pragma once

#include "app/camera/CameraNoseDlg.h"

#include <QDialog>

class Profile;
class QComboBox;
class QTimer;
class QTreeWidget;
struct ICam;

class CCameraFwDlg : public CCameraBaseDlg, public IRefreshSection {
 public:
  explicit CCameraFwDlg(CameraControlState* state);
  ~CCameraFwDlg() override;
  const char* GetTemplateName() const override { return "IDD_FW"; }
  void InitControls() override;
  void RefreshFromCamera() override;
  void Relayout() override;
  void UpdateState() override;

  void MoveWheel(int index);
  void OnCalibrate();
  void OnDefine();
  void OnTimer(int id);
  ICam* Wheel() const { return wheel_; }
  int SlotCount() const { return slotCount_; }
  int MarkedSlot() const;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void ConnectWheel();
  bool CheckDisconnect(HRESULT hr);
  void DropWheel();
  void UpdateButtons();
  void LoadSlotNames();
  void Arrange();
  Profile* Settings() const;

  ICam* wheel_ = nullptr;
  int slotCount_ = 7;
  PositionButtons buttons_;
  QTimer* timer_ = nullptr;
};

// The slot names: the slot count (5, 7 or 8) and one name per slot, kept in the profile.
class CFwDlg : public QDialog {
 public:
  CFwDlg(Profile* profile, int slotCount, QWidget* parent = nullptr);
  int SlotCount() const { return slotCount_; }
  void OnSlotCountChange();
  void OnRename();
  void OnOK();

 private:
  Profile* profile_;
  int slotCount_;
  QComboBox* slots_;
  QTreeWidget* list_;
};

// 5, 7 or 8; anything else reads as 7.
int ValidSlotCount(int n);
