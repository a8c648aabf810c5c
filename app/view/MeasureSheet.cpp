/*
 * Builds the modal options dialog, with a caption list on the left that picks a page from a stack
 * on the right. The stack starts with empty placeholders, and Page swaps in the real page on first
 * request, so pages_ also records which pages exist. OK and Apply both run ApplyPages over the
 * built pages, and the layer sets are redrawn after it succeeds.
 */
#include "app/view/MeasureSheet.h"

#include "app/measure/layers/Layers.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/measure/ui/UnitPage.h"
#include "app/view/MeasureListPage.h"
#include "app/view/ObjectsPage.h"
#include "platform/lokyra/Lokyra.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

// The upper limit and the margin scale with the DPI, while the lower limit of 64 does not. At 144
// DPI a caption of 500 is held to 384 and gives 384 + 12 + 20 = 416. The inner max keeps the
// clamp's bounds in order at very low DPI values.
int SheetNavigationWidth(int widestCaption, int dpi) {
  const int widest = std::clamp(widestCaption, 64, std::max(64, 256 * dpi / 96));
  return widest + 8 * dpi / 96 + 20;
}

QString ObjectsPageCaption() {
  // Lengths are compared in characters, not pixels, and the long caption must exceed both unit
  // captions to be replaced.
  const qsizetype longCaption = LoText("ids_cobject").size();
  const bool tooLong = longCaption > LoText("ids_lengthunit").size() && longCaption > LoText("ids_angleunit").size();
  return LoText(tooLong ? "ids_object" : "ids_cobject");
}

CDefOptionSheet::CDefOptionSheet(int startPage, QWidget* parent) : QDialog(parent) {
  setObjectName("CDefOptionSheet");
  setWindowTitle(LoText("ids_measurement"));
  auto* box = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  captions_ = new QListWidget(this);
  captions_->setObjectName("navigation");
  stack_ = new QStackedWidget(this);
  // The order must match the switch in Page, because a caption's row is used as the page index.
  const QString captions[kPageCount] = {LoText("ids_general"), LoText("ids_lengthunit"), LoText("ids_angleunit"),
                                        LoText("ids_measurelist"), ObjectsPageCaption()};
  int widest = 0;
  const QFontMetrics metrics(captions_->font());
  for (const QString& caption : captions) {
    captions_->addItem(caption);
    widest = std::max(widest, metrics.horizontalAdvance(caption));
    stack_->addWidget(new QWidget(stack_));  // the page comes when first shown
  }
  captions_->setFixedWidth(SheetNavigationWidth(widest, logicalDpiX()));
  row->addWidget(captions_);
  row->addWidget(stack_, 1);
  box->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  buttons->button(QDialogButtonBox::Apply)->setObjectName("12321");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] {
    if (ApplyPages()) InvalidateAllLayerSets();
  });
  box->addWidget(buttons);
  connect(captions_, &QListWidget::currentRowChanged, this, [this](int index) {
    if (index >= 0) ShowPage(index);
  });
  ShowPage(std::clamp(startPage, 0, kPageCount - 1));
}

// An index out of range gives null.
CMeasureOptionsPage* CDefOptionSheet::Page(int index) {
  if (index < 0 || index >= kPageCount) return nullptr;
  CMeasureOptionsPage*& page = pages_[size_t(index)];
  if (!page) {
    switch (index) {
      case 0: page = new CGeneralPage(stack_); break;
      case 1: page = new CUnitPage(stack_); break;
      case 2: page = new CAunitPage(stack_); break;
      case 3: page = new CMeasureListPage(this, stack_); break;
      default: page = new CPropPage(stack_); break;
    }
    QWidget* placeholder = stack_->widget(index);
    // Inserting first moves the placeholder to index + 1, so removing it afterwards leaves the
    // other pages at their indexes. removeWidget does not delete the widget, hence the explicit
    // delete.
    stack_->insertWidget(index, page);
    stack_->removeWidget(placeholder);
    delete placeholder;
  }
  return page;
}

int CDefOptionSheet::CurrentPage() const { return stack_->currentIndex(); }

void CDefOptionSheet::ShowPage(int index) {
  CMeasureOptionsPage* page = Page(index);
  if (!page) return;
  stack_->setCurrentWidget(page);
  // Without the blocker, setting the row would emit currentRowChanged and call ShowPage again.
  const QSignalBlocker block(captions_);
  captions_->setCurrentRow(index);
}

// Pages are applied in index order up to the first refusal, and those before it stay applied.
bool CDefOptionSheet::ApplyPages() {
  for (int i = 0; i < kPageCount; ++i)
    if (CMeasureOptionsPage* page = pages_[size_t(i)]; page && !page->Apply()) {
      ShowPage(i);
      return false;
    }
  return true;
}

void CDefOptionSheet::DefinitionsChanged() {
  for (CMeasureOptionsPage* page : pages_)
    if (page) page->OnDefinitionsChanged();
}

// When a page refuses, the dialog stays open on it.
void CDefOptionSheet::accept() {
  if (ApplyPages()) QDialog::accept();
}

void OpenMeasurementSettings(int startPage, QWidget* parent) {
  CDefOptionSheet sheet(startPage, parent);
  if (sheet.exec() == QDialog::Accepted) InvalidateAllLayerSets();
}
