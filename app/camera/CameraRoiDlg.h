// The region-of-interest section: applies the region drawn on the live view to the camera,
// returns to the full frame, shows and types the region's size, and keeps named region presets
// per model, resolution and binning (Save, Load, Defaults and the manager).
#pragma once

#include "app/camera/CameraSections.h"
#include "app/camera/RoiPresets.h"
#include "app/widgets/NameDlg.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>

class QLineEdit;
class QMenu;
class QTableWidget;

// The frame-size text: flat, the caption centred on one line, at most 15 characters.
class CRoiButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// Typed region: X and Y offsets, width and height, all even, within W x H.
class CRoiDlg : public QDialog {
 public:
  CRoiDlg(int maxWidth, int maxHeight, int x, int y, int width, int height, QWidget* parent = nullptr);
  void accept() override;
  QLineEdit* Edit(int id) const;
  int x = 0, y = 0, width = 0, height = 0;

 private:
  bool ValidateField(int id, int minimum, int maximum, int& out);
  int maxWidth_, maxHeight_;
};
// The open typed-region dialog, if any (a new source closes it).
QPointer<CRoiDlg>& OpenRoiDialog();

// A preset name: not empty, at most 64 characters, not the name of another preset of the list.
class CRoiPresetNameDlg : public CNameDlg {
 public:
  CRoiPresetNameDlg(const QString& initial, QStringList names, QWidget* parent = nullptr);
  void accept() override;

 private:
  QString initial_;
  QStringList names_;
};

// The preset manager: defaults, remove, rename, import and export of one list.
class CRoimanDlg : public QDialog {
 public:
  CRoimanDlg(RoiPresetList list, RoiPresetKey key, int width, int height, QWidget* parent = nullptr);
  const RoiPresetList& List() const { return list_; }
  QTableWidget* Table() const { return table_; }
  void FillRows();
  void OnRemove();
  void OnRename();
  void OnImport();
  void OnExport();

 private:
  void UpdateButtons();
  RoiPresetList list_;
  RoiPresetKey key_;
  int width_, height_;
  QTableWidget* table_ = nullptr;
  bool filling_ = false;
};

class CCameraRoiDlg : public CCameraBaseDlg, public IRefreshSection {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAROI"; }
  void RefreshFromCamera() override;
  void OnActivityChanged(int on, uint32_t bits) override;
  void OnSettingsReloaded(bool full) override;
  void Relayout() override;
  void UpdateState() override;

  void ShowFrameSize();
  // The size of the region the camera has, after Apply or Maximum.
  void ShowAppliedSize();
  // The preset menu as the Preset button shows it, and its commands.
  void FillPresetMenu(QMenu* menu);
  void OnPresetCommand(int command);
  const RoiPresetList& Presets() const { return presets_; }

  static constexpr int kMaxPresets = 29;

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  void EnableControls(bool checkBusy);
  void ReloadPresets();
  void ApplyOrMaximum(bool apply);
  void OnSizeClicked();
  void ApplyPreset(const RoiPreset& p);
  Profile* Settings() const;
  RoiPresetList presets_;
};
