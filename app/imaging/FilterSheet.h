// The filter sheet of Process > Filter...: four tabbed pages of neighbourhood filters (enhancement,
// edge, morphology, named kernels), previews of a box-sized rectangle, Apply and an Undo that takes
// back only the steps applied while the sheet is open. The pages talk to their previews and to the
// apply routine only through the pddll settings, so what a preview shows is what Apply runs.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "app/core/PackedDib.h"

// The settings section the filter pages share (passes and strength).
inline constexpr const char* kFilterShareSection = "Share_Data";

class CScopeView;
class CFilterSheet;
class CEnhancePage;
class CEdgePage;
class CMorPage;
class CKerPage;
class CUpDownCtrl;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QRadioButton;
class QTabWidget;

// The values of the settings key; reads give `def` for a missing value or a closed key, writes to
// a closed key are skipped.
namespace filter_settings {
std::optional<int32_t> Read(const char* subkey, const char* name);
int32_t Read(const char* subkey, const char* name, int32_t def);
void Write(const char* subkey, const char* name, int32_t value);
// A value moved into [low, high].
int32_t ReadClamped(const char* subkey, const char* name, int32_t def, int32_t low, int32_t high);
}  // namespace filter_settings

// A numeric edit with its label and up-down; the range is the up-down's.
struct FilterNumField {
  QLabel* label = nullptr;
  QLineEdit* edit = nullptr;
  CUpDownCtrl* spin = nullptr;
  int low = 0, high = 0;

  void SetVisible(bool on) const;
  void SetEnabled(bool on) const;
  // The edit into the field; outside the range (or not a number) the warning and the field keeps
  // its value.
  void Read(int32_t& field) const;
  void Write(int32_t field) const;
};

// Radio buttons of one choice; index -1 when none is checked.
struct FilterRadioSet {
  QButtonGroup* group = nullptr;
  std::vector<QRadioButton*> buttons;
  QWidget* box = nullptr;  // shown and hidden with the buttons

  int Checked() const;
  void Check(int index) const;
  void SetVisible(bool on) const;
};

class QGridLayout;
class QGroupBox;

struct FilterRadioItem {
  int id;
  const char* text;
};
// Radios of one choice in a group box, `rows` to a column; a click calls onClick(index).
FilterRadioSet MakeFilterRadios(QWidget* page, QGroupBox* box, std::initializer_list<FilterRadioItem> items, int rows,
                                std::function<void(int)> onClick);
// A label, an edit and its up-down in a row of the grid; leaving the edit calls onLeft.
FilterNumField MakeFilterField(QWidget* page, QGridLayout* grid, int row, const char* label, int editId, int spinId,
                               int low, int high, std::function<void()> onLeft);

class CFilterPage : public QWidget {
 public:
  CFilterPage(CFilterSheet* sheet, int number, const char* templateName, const char* titleKey, const char* undoKey);

  int Number() const { return number_; }
  const char* UndoCaptionKey() const { return undoKey_; }
  const char* TitleKey() const { return titleKey_; }
  bool Initialised() const { return initialised_; }
  bool IsModified() const { return modified_; }
  void SetModified(bool on = true) { modified_ = on; }

  // The page window comes up the first time it is shown.
  void Initialise();
  virtual void OnSetActive();
  virtual void OnKillActive();
  // Runs the sheet's filter when this page is the current one; always true.
  virtual bool OnApply();
  // The window goes: its values are kept.
  void OnDestroyWindow();

  virtual void LoadSettings() = 0;
  virtual void SaveSettings() = 0;
  virtual void UpdateControls() = 0;
  // Controls into the fields (range checks) and back.
  virtual void ReadControls() = 0;
  virtual void WriteControls() = 0;

 protected:
  virtual void OnInitDialog() {}
  // Passes and strength again from Share_Data, so that the page shows what its preview uses.
  virtual void ReloadShared() = 0;
  // Passes and strength of Share_Data with the page's defaults and ranges.
  void LoadShared(int32_t& passes, int32_t& strength) const;
  void SaveShared(int32_t passes, int32_t strength) const;
  // Any command of the page marks it modified.
  void Changed() { modified_ = true; }

  CFilterSheet* sheet_;

 private:
  int number_;
  const char* templateName_;
  const char* titleKey_;
  const char* undoKey_;
  bool initialised_ = false;
  bool modified_ = false;
};

class CFilterPreviewBox;

// A page with a preview box that pans over the image.
class CPreviewPage : public CFilterPage {
 public:
  using CFilterPage::CFilterPage;
  QWidget* PreviewBox() const;
  QPoint PreviewOffset() const { return {offsetX_, offsetY_}; }
  void OnSetActive() override;

  // The box's paint: a fresh copy of the rectangle, filtered with the stored values.
  void DrawPreview(QPainter& painter);
  // The worker with the values of the settings key (preview defaults).
  virtual bool RunStoredFilter(PackedDib* image) const = 0;

  void OnPreviewButtonDown(const QPoint& screen);
  void OnPreviewButtonUp(const QPoint& screen);

 protected:
  QWidget* MakePreviewBox();
  void RepaintPreview();

  int offsetX_ = 0, offsetY_ = 0;
  QPoint down_;
  bool captured_ = false;
  CFilterPreviewBox* box_ = nullptr;
};

class CFilterSheet : public QDialog {
 public:
  static constexpr int kUndoCommand = 8192;

  explicit CFilterSheet(const QString& caption, QWidget* parent = nullptr);
  ~CFilterSheet() override;

  // Set by the opener.
  PackedDibSlot imageSlot = nullptr;
  void (*refresh)(CScopeView* view) = nullptr;
  CScopeView* view = nullptr;

  // The modal loop; the applied-step counter is kept as the count at close.
  int DoModal();
  int CountAtClose() const { return countAtClose_; }

  // Before the sheet is shown: the page it opens with.
  void SetActivePage(int index);
  int ActiveIndex() const;
  CFilterPage* ActivePage() const;
  CFilterPage* Page(int index) const;  // tab order
  CEnhancePage* Enhance() const { return enhance_; }
  CEdgePage* Edge() const { return edge_; }
  CMorPage* Morphological() const { return mor_; }
  CKerPage* Kernel() const { return ker_; }
  QPushButton* UndoButton() const { return undo_; }
  QPushButton* ApplyButton() const { return apply_; }
  QTabWidget* Tabs() const { return tabs_; }

  PackedDib* Image() const { return imageSlot ? *imageSlot : nullptr; }
  void Refresh() const {
    if (refresh) refresh(view);
  }

  // 1 when the active page's filter changed the view's image.
  int ApplyCurrentPage();
  void OnUndo();
  // A page recorded a step.
  void StepApplied();
  void EnableUndo(bool on);

  // The one open sheet (null when none) and the steps applied while it is open.
  static CFilterSheet* OpenSheet();
  static int AppliedSteps();

  void accept() override;
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void OnTabChanged(int index);
  void ApplyAll();
  bool RunKernelWorker(PackedDib* image);

  QTabWidget* tabs_;
  CEnhancePage* enhance_;
  CEdgePage* edge_;
  CKerPage* ker_;
  CMorPage* mor_;
  std::array<CFilterPage*, 4> pages_;
  QPushButton* ok_;
  QPushButton* apply_;
  QPushButton* undo_;
  int countAtClose_ = 0;
  int startPage_ = 0;
  int current_ = -1;
  bool closed_ = false;
};

