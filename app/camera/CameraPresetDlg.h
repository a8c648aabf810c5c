// The camera preset section: stores the current camera settings under a name, loads a stored set
// or the factory settings, overwrites one, and opens the manager (rename, reorder, remove, import,
// export). SDK cameras keep their presets in the camera's own table (IPreset); the newer his
// devices of the capture engine get a preset store file of the application.
#pragma once

#include "app/camera/CameraPresetFile.h"
#include "app/camera/CameraSections.h"
#include "app/camera/EnginePresets.h"
#include "app/widgets/NameDlg.h"

#include <QDialog>

#include <filesystem>
#include <optional>
#include <vector>

struct ICam;
struct IPreset;
class QTreeWidget;
class QPushButton;

// The camera table's interface of an SDK camera, released when the holder goes.
class PresetInterface {
 public:
  explicit PresetInterface(ICam* cam);
  ~PresetInterface();
  PresetInterface(const PresetInterface&) = delete;
  PresetInterface& operator=(const PresetInterface&) = delete;
  IPreset* operator->() const { return p_; }
  IPreset* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  IPreset* p_ = nullptr;
};

// The name of a camera preset record (its start).
QString CameraPresetName(const CameraPresetRecord& record);
void SetCameraPresetName(CameraPresetRecord& record, const QString& name);

// The name of a new preset: at most 127 characters, not empty, neither the factory entry's text
// nor a name the list already holds (a warning, the dialog stays).
class CCameraPresetNameDlg : public CNameDlg {
 public:
  CCameraPresetNameDlg(QStringList taken, QWidget* parent = nullptr);
  void accept() override;

 private:
  QStringList taken_;
};

// A new name for a listed preset: unchanged, or not the name of another entry.
class CCameraPresetRenameDlg : public CNameDlg {
 public:
  CCameraPresetRenameDlg(const QString& current, QStringList others, QWidget* parent = nullptr);
  void accept() override;

 private:
  QString current_;
  QStringList others_;
};

// The manager works on a copy: the camera's records (camera mode, with its IPreset) or the
// application's presets (store mode, without).
class CPresetManDlg : public QDialog {
 public:
  CPresetManDlg(IPreset* preset, EnginePresetList engineList, QWidget* parent = nullptr);

  const std::vector<CameraPresetRecord>& Records() const { return records_; }
  const EnginePresetList& EngineList() const { return engineList_; }
  QTreeWidget* List() const { return list_; }
  QPushButton* Button(int id) const;

  void FillList(int select);
  void OnRename();
  void OnRemove();
  void OnMove(bool up);
  void OnImport();
  void OnExport();
  void accept() override;

 private:
  bool CameraMode() const { return preset_ != nullptr; }
  int Count() const;
  QString NameAt(int i) const;
  int SelectedRow() const;
  void UpdateButtons();

  IPreset* preset_;
  std::vector<CameraPresetRecord> records_;
  char16_t model_[64] = {};
  EnginePresetList engineList_;
  QTreeWidget* list_ = nullptr;
};

class CCameraPresetDlg : public CCameraBaseDlg {
 public:
  using CCameraBaseDlg::CCameraBaseDlg;
  const char* GetTemplateName() const override { return "IDD_CAMERAPRESET"; }
  void RefreshFromCamera() override { ResetControls(0); }
  void OnActivityChanged(int on, uint32_t bits) override;
  void Relayout() override;

  void ResetControls(int selection);
  void OnSave();
  void OnLoad();
  void OnOverwrite();
  void OnManagement();
  void OnSelChange();

  const EnginePresetList& EngineList() const { return engineList_; }
  // The store file of the open engine device, when it has a name record and a preset folder.
  std::optional<std::filesystem::path> EngineStorePath() const;

  // The device's current settings as a preset; its defaults; a stored preset sent to it.
  static EnginePreset CaptureEnginePreset(TrelvoSource* source);
  static void ApplyEnginePreset(TrelvoSource* source, const EnginePreset& preset);
  static void ApplyEngineDefaults(TrelvoSource* source);

 protected:
  bool BuildTemplate(int templateId) override;

 private:
  enum class Mode { None, Camera, Store };
  Mode StorageMode() const;
  void FillPresetList(int selection);
  void SaveEnginePresets();
  int Selection() const;
  void LoadCamera(int selection);

  EnginePresetList engineList_;
};
