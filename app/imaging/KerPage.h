// The kernel page of the filter sheet: convolution or morphology with a named kernel chosen from
// the two user kernel lists, with New, Edit and Delete. It has no preview; Apply uses its fields.
#pragma once

#include "app/imaging/FilterSheet.h"
#include "app/imaging/KernelLists.h"

class QListWidget;
class QPushButton;

class CKerPage : public CFilterPage {
 public:
  explicit CKerPage(CFilterSheet* sheet);

  void LoadSettings() override;
  void SaveSettings() override;
  void UpdateControls() override;
  void ReadControls() override;
  void WriteControls() override;

  int Kind() const { return kind_; }
  int Operation() const { return operation_; }
  int Passes() const { return passes_; }
  int Strength() const { return strength_; }
  // The stored index of the kind shown (ConvoluteStruct or MorphologicalStruct).
  int StoredIndex() const { return kind_ == kStructuringElements ? morIndex_ : convIndex_; }
  // The kernel the stored index names in the list shown; null when it names none.
  const ConvolutionKernel* SelectedKernel() const;
  KernelLists& Lists() { return lists_; }
  QListWidget* List() const { return list_; }

  void OnNewKernel();
  void OnEditKernel();
  void OnDeleteKernel();

 protected:
  void OnInitDialog() override;
  void ReloadShared() override { LoadShared(passes_, strength_); }

 private:
  int& Stored() { return kind_ == kStructuringElements ? morIndex_ : convIndex_; }
  void OnKindClicked();
  // The names of the shown kind into the list, the stored index selected.
  void FillList();
  void AfterCommand(bool changed);

  KernelLists lists_;
  int32_t morIndex_ = 0, convIndex_ = 0;
  QListWidget* list_ = nullptr;
  int32_t operation_ = -1, passes_ = 1, kind_ = -1, strength_ = 1;
  FilterRadioSet kinds_, operations_;
  FilterNumField passesField_, strengthField_;
};
