/*
 * Keeps the kind, operation, passes, strength and one selected index per kernel list, and moves
 * them between the stored settings, the controls and the page's fields. Clicking a kind reads the
 * controls again, then switches the visible fields and refills the list for that kind. New, Edit
 * and Delete run in KernelLists on the index of the kind shown, and the list is filled again when
 * they report a change. The settings have to be loaded before the controls are built, because
 * filling the list depends on kind_ and the stored indices.
 */
#include "app/imaging/KerPage.h"
#include "app/imaging/FilterSheet.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/lokyra/Lokyra.h"

namespace {

constexpr const char* kKernel = "Kernel_Page";

}  // namespace

CKerPage::CKerPage(CFilterSheet* sheet) : CFilterPage(sheet, 3, "IDD_KERPAGE", "ids_filterkern", "ids_pdkernel") {}

void CKerPage::LoadSettings() {
  kind_ = filter_settings::Read(kKernel, "FilterType", 0);
  // Only an edited registry holds another kind.
  if (kind_ != kConvolutionKernels && kind_ != kStructuringElements) kind_ = kConvolutionKernels;
  operation_ = filter_settings::Read(kKernel, "KerFilterType", 0);
  convIndex_ = filter_settings::Read(kKernel, "ConvoluteStruct", 0);
  morIndex_ = filter_settings::Read(kKernel, "MorphologicalStruct", 0);
  LoadShared(passes_, strength_);
}

void CKerPage::SaveSettings() {
  filter_settings::Write(kKernel, "FilterType", kind_);
  filter_settings::Write(kKernel, "KerFilterType", operation_);
  filter_settings::Write(kKernel, "ConvoluteStruct", convIndex_);
  filter_settings::Write(kKernel, "MorphologicalStruct", morIndex_);
  SaveShared(passes_, strength_);
}

void CKerPage::OnInitDialog() {
  auto* kindBox = new QGroupBox("Kind", this);
  kinds_ = MakeFilterRadios(this, kindBox, {{1224, "Convolution"}, {1133, "Morphological"}}, 1,
                            [this](int) { OnKindClicked(); });
  list_ = new QListWidget(this);
  list_->setObjectName("1136");
  list_->setSortingEnabled(false);  // the lists keep the order themselves
  // Stored() looks at kind_ at the moment of the signal, so a selection goes to the index of the
  // kind then shown.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { Stored() = row; });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OnEditKernel(); });
  auto button = [this](int id, const char* text, void (CKerPage::*handler)()) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::number(id));
    // Without this, Enter in a field of a surrounding dialog could press one of these buttons.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, handler] {
      Changed();
      (this->*handler)();
    });
    return b;
  };
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(button(1412, "Edit...", &CKerPage::OnEditKernel));
  buttons->addWidget(button(1413, "New...", &CKerPage::OnNewKernel));
  buttons->addWidget(button(1148, "Delete", &CKerPage::OnDeleteKernel));
  auto* operationBox = new QGroupBox("Operation", this);
  operations_ = MakeFilterRadios(this, operationBox, {{1197, "Erode"}, {1207, "Dilate"}, {1206, "Open"}, {1029, "Close"}},
                                 2, [this](int) { Changed(); });
  auto* fields = new QGridLayout;
  passesField_ = MakeFilterField(this, fields, 0, "Passes", 1287, 1278, 1, 10, [this] { Changed(); });
  strengthField_ = MakeFilterField(this, fields, 1, "Strength", 1528, 1179, 1, 10, [this] { Changed(); });
  fields->setRowStretch(2, 1);

  auto* leftColumn = new QVBoxLayout;
  leftColumn->addWidget(kindBox);
  leftColumn->addWidget(list_, 1);
  leftColumn->addLayout(buttons);
  auto* rightColumn = new QVBoxLayout;
  rightColumn->addWidget(operationBox);
  rightColumn->addLayout(fields);
  rightColumn->addStretch(1);
  auto* root = new QHBoxLayout(this);
  root->addLayout(leftColumn, 1);
  root->addLayout(rightColumn);

  UpdateControls();
  lists_.InitialiseForPage();
  // The kind shown starts with a selection when none was stored.
  if (Stored() == -1) Stored() = 0;
  FillList();
}

void CKerPage::FillList() {
  // clear() moves the current row to -1, and with signals on, the handler from OnInitDialog would
  // write that over the stored index.
  const QSignalBlocker quiet(list_);
  list_->clear();
  list_->addItems(lists_.Names(kind_));
  const int stored = StoredIndex();
  // An index outside the list shows no selection but stays stored.
  list_->setCurrentRow(stored >= 0 && stored < list_->count() ? stored : -1);
}

void CKerPage::ReadControls() {
  const int kind = kinds_.Checked();
  // A negative result leaves kind_ as it was, since the visible fields and the choice of stored
  // index depend on it.
  if (kind >= 0) kind_ = kind;
  operation_ = operations_.Checked();
  passesField_.Read(passes_);
  strengthField_.Read(strength_);
}

void CKerPage::WriteControls() {
  kinds_.Check(kind_);
  operations_.Check(operation_);
  passesField_.Write(passes_);
  strengthField_.Write(strength_);
}

void CKerPage::UpdateControls() {
  const bool morphological = kind_ == kStructuringElements;
  // ReadControls reads the hidden fields too, so what is shown here does not decide what is saved.
  operations_.SetVisible(morphological);
  strengthField_.SetVisible(!morphological);
  passesField_.SetVisible(true);
}

void CKerPage::OnKindClicked() {
  Changed();
  ReadControls();
  // The kind is written at once; the other settings wait for SaveSettings.
  filter_settings::Write(kKernel, "FilterType", kind_);
  UpdateControls();
  FillList();
}

const ConvolutionKernel* CKerPage::SelectedKernel() const { return lists_.At(kind_, StoredIndex()); }

void CKerPage::AfterCommand(bool changed) {
  if (changed) FillList();
}

// Stored() passes the index of the kind shown, and the result decides whether FillList rebuilds
// the list.
void CKerPage::OnNewKernel() { AfterCommand(lists_.OnNewKernel(this, kind_, Stored())); }

void CKerPage::OnEditKernel() { AfterCommand(lists_.OnEditKernel(this, kind_, Stored())); }

void CKerPage::OnDeleteKernel() { AfterCommand(lists_.OnDeleteKernel(this, kind_, Stored())); }
