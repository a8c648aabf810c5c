// The small dialogs of the colour composite: the preset name prompt, the preset manager
// (rename, remove, import and export ".ccp" files) and the source image list (remove, up, down).
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

#include "app/widgets/NameDlg.h"
#include "app/multi/CompositeArithmetic.h"
#include "app/multi/CompositePreset.h"

class Profile;
class QPushButton;
class QTableWidget;

// A preset name no other preset has (exact comparison); renaming to the same name is allowed.
class CCompositeNameDlg : public CNameDlg {
 public:
  CCompositeNameDlg(const std::vector<CompositePreset>& presets, const QString& initial, QWidget* parent = nullptr);

 protected:
  void accept() override;

 private:
  const std::vector<CompositePreset>& presets_;
  QString initial_;
};

class CCompositeManDlg : public QDialog {
 public:
  CCompositeManDlg(std::vector<CompositePreset> presets, Profile* profile, QWidget* parent = nullptr);
  const std::vector<CompositePreset>& Presets() const { return presets_; }
  // A ".ccp" file replaces the list when it holds at least one preset; false otherwise.
  bool Import(const QString& path);
  // Writes the list to a file; false when it cannot be written.
  bool Export(const QString& path) const;
  // Stores the list in the profile, then closes.
  void accept() override;

 private:
  void Fill();
  void OnSelection();
  int SelectedRow() const;

  std::vector<CompositePreset> presets_;
  Profile* profile_;
  QTableWidget* list_;
  QPushButton *rename_, *remove_, *export_;
};

class CCompositeAvaDlg : public QDialog {
 public:
  CCompositeAvaDlg(std::vector<CompositeItem> items, QWidget* parent = nullptr);
  const std::vector<CompositeItem>& Items() const { return items_; }
  void OnRemove();
  void OnUp();
  void OnDown();

 private:
  void Fill(const std::vector<int>& selected);
  std::vector<int> SelectedRows() const;
  void OnSelection();

  std::vector<CompositeItem> items_;
  QTableWidget* list_;
  QPushButton *remove_, *up_, *down_;
};
