// The general options page of the preferences sheet: one options tree of check boxes, radio
// groups and fields. Leaving the page stores the values it exchanges; Apply stores the rest.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "app/widgets/PropertyPage.h"
#include "platform/graventa/GraventaOpencl.h"
#include "platform/lokyra/Lokyra.h"

class COptionsTree;
class QTreeWidgetItem;

// What the page reaches in other modules. Unset members fall back to the defaults noted.
struct MiscPageEnv {
  // Camera pane: whether a section n shows (default: CameraSidebar\n, 1), and its rebuild.
  std::function<bool(int n)> isSidebarSectionEnabled;
  std::function<void()> rebuildCameraPane;
  // The open camera's temperature texts after a unit change.
  std::function<void()> refreshTemperature;
  // The image library's OpenCL (default: the library's own answers).
  std::function<bool()> hasOpencl;
  std::function<std::vector<GraventaOpenclDevice>()> openclDevices;
  std::function<bool()> openclInUse;
  // The languages (default: the localisation library's list).
  std::function<const LokyraLanguage*()> languages;
  // Whether a motorised nosepiece is configured.
  std::function<bool()> hasNosepiece;
};
MiscPageEnv& TheMiscPageEnv();

// Installs a UI style (clamped 0..10) in the program, stores it in the profile and recolours the
// main window; the style in force (app/shell/App.cpp).
int ApplyAppUiStyle(int style);

class CMiscPage : public CPropertyPage {
 public:
  explicit CMiscPage(bool astronomy, QWidget* parent = nullptr);

  bool OnKillActive() override;
  bool OnApply() override;
  COptionsTree* Tree() const { return tree_; }

  // Items by caption key under a parent chain ("ids_interp/ids_video"); null when not built.
  QTreeWidgetItem* Item(const QString& path) const;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void BuildTree();
  // The save direction; false when a field is out of range (the page stays).
  bool SaveValues();
  int ProfileInt(const char* section, const char* entry, int def) const;
  void WriteInt(const char* section, const char* entry, int value);

  bool astronomy_;
  bool built_ = false;
  bool splashOffered_ = true;
  COptionsTree* tree_;
  // Values the page holds until Apply.
  int fousOrRemind_ = 1, splash_ = 1, screenSaver_ = 1, fsToolbar_ = 1, fsFit_ = 0, triggerSeq_ = 0;
  int clearRecent_ = 0, saveDir_ = 1;
  int autoMeasurePane_ = 1, autoFoldersPane_ = 1, dblclickFolders_ = 1, startupCameraPane_ = 1;
  QString external_;
  QString languageName_ = "auto";
  std::vector<GraventaOpenclDevice> devices_;
  bool hasDevices_ = false;

  struct Items;
  std::shared_ptr<Items> items_;
};
