// The manual count dialog: categories (name, colour, mark size and shape) with their counts and
// shares, the current category that clicks on the image add marks to, erase mode, numbering,
// presets of categories and the exports (spreadsheet, clipboard, image). Modeless; it serves one
// document at a time and moves to the active view's document.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>

#include "app/widgets/ColorButton.h"
#include "app/core/CountRun.h"
#include "app/count/CountPresetDlg.h"
#include "app/count/ManualCount.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableView;

namespace core {
class ImageDocument;
}

namespace count {

class CountWindowsImpl;
class ManualListModel;

// ".cmpst", CountManual\save.
extern const PresetMember kManualPresets;

// The manual count's presets for the preset framework's dialogs (binary bytes, not JSON).
class ManualPresetList : public PresetListBase {
 public:
  ManualPresetList() : PresetListBase(kManualPresets) {}
  size_t Size() const override { return records.size(); }
  std::u16string Name(size_t i) const override { return i < records.size() ? records[i].name : std::u16string(); }
  void Rename(size_t i, const std::u16string& name) override {
    if (i < records.size()) records[i].name = name;
  }
  void Remove(size_t i) override {
    if (i < records.size()) records.erase(records.begin() + std::ptrdiff_t(i));
  }
  void Clear() override { records.clear(); }
  Bytes Serialize() const override { return SerializeCountManualPresets(records); }
  int Import(const QString& path) override;
  bool Load(const Profile* profile) override { return LoadCountManualPresets(profile, records); }

  std::vector<CountManualSave> records;
};

// The add dialog ("IDD_COUNT_MANUAL_ADD"): name, colour, size and shape of a new category.
class CCountManualAddDlg : public QDialog {
 public:
  CCountManualAddDlg(uint32_t defaultColour, Profile* profile, QWidget* parent);
  core::CountManualCategory Category() const { return category_; }

 protected:
  void accept() override;

 private:
  Profile* profile_;
  core::CountManualCategory category_;
  QLineEdit* name_;
  CColorButton* colour_;
  QComboBox* size_;
  QComboBox* shape_;
};

class CCountManualDlg : public QDialog, public IColorBarOwner {
 public:
  CCountManualDlg(CountWindowsImpl& windows, core::ImageDocument& document, QWidget* parent);
  ~CCountManualDlg() override;

  core::ImageDocument* Document() const { return document_; }
  core::ManualCountState& State() { return state_; }
  bool ShowSequence() const { return showSeq_; }
  // Hands the categories back to the document and the dialog to `to`.
  void MoveTo(core::ImageDocument& to);
  // Gives the categories back to the document (the dialog goes or moves).
  void RememberCategories();
  // The list follows the marks or categories.
  void FillCategoryList();
  void DrawMarks(QPainter& painter, int num, int den, int weight, int sizePercent);

  void OnAdd();
  void OnDelete();
  void OnReset();
  void SetEraseMode(bool on);
  void OnListClicked(const QModelIndex& index);
  void OnPresetMenu(int command);
  void OnExportMenu(int command);
  const std::vector<CountManualSave>& Presets() const { return presets_.records; }
  QTableView* List() const { return list_; }

  // IColorBarOwner: the list's colour popup.
  void OnColorChosen(COLORREF color) override;
  void OnBarDestroyed() override;
  void OnColorDialog(bool opening) override;

 protected:
  void reject() override;

 private:
  void Repaint();
  void EnableButtons();
  int RunChild(QDialog* dialog);
  bool ExportSheet();

  CountWindowsImpl& windows_;
  core::ImageDocument* document_;
  core::ManualCountState state_;
  bool showSeq_ = false;
  ManualPresetList presets_;
  ManualListModel* model_;
  QTableView* list_;
  QPushButton* delete_;
  QPushButton* reset_;
  QPushButton* erase_;
  QPushButton* preset_;
  QPushButton* export_;
  QCheckBox* sequence_;
  QPointer<CMFCColorPopupMenuEx> popup_;
  int colourRow_ = -1;
  int renameRow_ = -1;
};

}  // namespace count
