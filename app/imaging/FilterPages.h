// The three preview pages of the filter sheet: enhancement, edge detection and morphology with
// fixed structuring elements. Controls carry their template ids as object names.
#pragma once

#include <vector>

#include "app/imaging/FilterSheet.h"

class QAbstractButton;
class QGroupBox;

// Has fixed controls, which ReadControls and WriteControls handle, and the buttons of the "Option"
// box, which UpdateControls recreates for the chosen filter.
class CEnhancePage : public CPreviewPage {
 public:
  explicit CEnhancePage(CFilterSheet* sheet);

  void LoadSettings() override;
  void SaveSettings() override;
  void UpdateControls() override;
  void ReadControls() override;
  void WriteControls() override;
  bool RunStoredFilter(PackedDib* image) const override;

  // The run-time buttons of the "Option" box (five for Equalization, three otherwise).
  const std::vector<QAbstractButton*>& RuntimeButtons() const { return runtime_; }
  // Public because the "Option" box calls it from its resize event.
  void LayoutRuntimeButtons();

 protected:
  void OnInitDialog() override;
  // Passes and Strength are common to the three pages, so only these two can have been changed by
  // another page.
  void ReloadShared() override { LoadShared(passes_, strength_); }

 private:
  void OnFilterClicked(int index);
  void OnEditLeft();
  void OnRuntimeClicked();

  // filter_, method_ and sizeIndex_ are radio positions counted from 0; local_ is a flag of 0 or
  // 1.
  int32_t local_ = 0, method_ = 0, sizeIndex_ = 0, passes_ = 1, strength_ = 1, filter_ = 0, window_ = 128,
          rank_ = 50;
  FilterRadioSet filters_;
  FilterNumField passesField_, strengthField_, windowField_, rankField_;
  QGroupBox* option_ = nullptr;
  // The buttons belong to option_ as Qt children. The pointers last only until the next
  // UpdateControls, so do not keep copies.
  std::vector<QAbstractButton*> runtime_;
};

// All controls are fixed here; a change of filter only shows or hides them.
class CEdgePage : public CPreviewPage {
 public:
  explicit CEdgePage(CFilterSheet* sheet);

  void LoadSettings() override;
  void SaveSettings() override;
  void UpdateControls() override;
  void ReadControls() override;
  void WriteControls() override;
  bool RunStoredFilter(PackedDib* image) const override;

 protected:
  void OnInitDialog() override;
  void ReloadShared() override { LoadShared(passes_, strength_); }

 private:
  int32_t passes_ = 1, strength_ = 1, filter_ = 0, sizeIndex_ = 0;
  FilterRadioSet filters_, sizes_;
  FilterNumField passesField_, strengthField_;
};

// One handler serves all controls, and UpdateControls may itself change the filter when the image
// is 24-bit.
class CMorPage : public CPreviewPage {
 public:
  explicit CMorPage(CFilterSheet* sheet);

  void LoadSettings() override;
  void SaveSettings() override;
  void UpdateControls() override;
  void ReadControls() override;
  void WriteControls() override;
  bool RunStoredFilter(PackedDib* image) const override;

 protected:
  void OnInitDialog() override;
  void ReloadShared() override { LoadShared(passes_, strength_); }

 private:
  void OnControlChanged();

  // element_ is stored as StructTypeOne and sizeIndex_ as StructTypeTwo.
  int32_t filter_ = 0, threshold_ = 50, element_ = 0, passes_ = 1, sizeIndex_ = 0, strength_ = 1;
  FilterRadioSet filters_, elements_, sizes_;
  FilterNumField thresholdField_, passesField_, strengthField_;
};

// The workers with the values as stored (previews and Apply).
bool RunStoredEnhanceFilter(PackedDib* image);
bool RunStoredEdgeFilter(PackedDib* image);
bool RunStoredMorphologyFilter(PackedDib* image, int bitCount);
