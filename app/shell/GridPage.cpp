/*
 * Shows the ruler's grid settings in combo boxes and colour buttons and writes them back on Apply.
 * The constructor loads the stored values, bringing the style and width into range, and only then
 * starts to watch the two combo boxes for changes. OnApply stores the values first and then tells
 * the windows below repaintRoot_ to repaint. Without a profile the page shows defaults and stores
 * nothing.
 */
#include "app/shell/GridPage.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "app/widgets/ColorButton.h"
#include "app/shell/GridManDlg.h"
#include "app/core/Profile.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"

namespace {

// COLORREF keeps red in its low byte, so this is pure red.
constexpr COLORREF kAutomaticGridColour = 0x0000FF;

}  // namespace

CGridPage::CGridPage(Profile* profile, bool astronomy, QWidget* repaintRoot, QWidget* parent)
    : CPropertyPage(parent), profile_(profile), astronomy_(astronomy), repaintRoot_(repaintRoot) {
  setObjectName("IDD_GRID");
  setWindowTitle(LoText("ids_grids"));
  auto* layout = new QGridLayout(this);
  auto* gridBox = new QGroupBox(LoText("ids_grids"), this);
  gridBox->setObjectName("1141");
  auto* g = new QGridLayout(gridBox);
  style_ = new QComboBox(gridBox);
  style_->setObjectName("1143");
  for (const char* key : {"ids_linestylesolid", "ids_linestyledash", "ids_linestyledot", "ids_linestyledashdot"})
    style_->addItem(LoText(key));
  width_ = new QComboBox(gridBox);
  width_->setObjectName("1147");
  width_->addItems({"1", "2", "3"});
  grid_ = new CColorButton(kAutomaticGridColour, gridBox);
  grid_->setObjectName("1092");
  g->addWidget(style_, 0, 0);
  g->addWidget(width_, 0, 1);
  g->addWidget(grid_, 0, 2);
  auto* manage = new QPushButton(LoText("ids_presetmanagement"), gridBox);
  manage->setObjectName("1131");
  g->addWidget(manage, 1, 0, 1, 3);
  // The preset manager saves its own list after OK, independently of this page's Apply.
  connect(manage, &QPushButton::clicked, this, [this] { RunGridPresetManager(this); });
  layout->addWidget(gridBox, 0, 0);
  auto* reticuleBox = new QGroupBox(this);
  reticuleBox->setObjectName("1177");
  auto* r = new QGridLayout(reticuleBox);
  auto* label = new QLabel(LoText("ids_linecolor"), reticuleBox);
  label->setObjectName("1182");
  reticule_ = new CColorButton(kAutomaticGridColour, reticuleBox);
  reticule_->setObjectName("1101");
  r->addWidget(label, 0, 0);
  r->addWidget(reticule_, 0, 1);
  layout->addWidget(reticuleBox, 1, 0);
  // The group is hidden, not left out, so reticule_ is valid in both editions.
  if (!astronomy_) reticuleBox->hide();

  const int styleIndex = profile_ ? profile_->GetInt("Ruler", "GridStyle", 0) : 0;
  // An out-of-range value falls to the nearest entry: 7 selects the fourth style, -1 the first.
  style_->setCurrentIndex(std::clamp(styleIndex, 0, 3));
  const int pixel = profile_ ? profile_->GetInt("Ruler", "GridPixel", 0) : 0;
  // Stored 0 and 1 both select the first entry, 2 the second, and 3 or more the third.
  width_->setCurrentIndex(pixel <= 0 ? 0 : std::clamp(pixel - 1, 0, 2));
  grid_->SetColor(COLORREF(profile_ ? profile_->GetInt("Ruler", "clrGrid", int(kAutomaticGridColour)) : kAutomaticGridColour));
  reticule_->SetColor(
      COLORREF(profile_ ? profile_->GetInt("Ruler", "clrReticule", int(kAutomaticGridColour)) : kAutomaticGridColour));
  // Connected after the stored values are set, so loading them does not mark the page as modified.
  connect(style_, &QComboBox::currentIndexChanged, this, [this] { SetModified(); });
  connect(width_, &QComboBox::currentIndexChanged, this, [this] { SetModified(); });
}

bool CGridPage::OnApply() {
  if (profile_) {
    profile_->WriteInt("Ruler", "clrGrid", int(grid_->Color()));
    profile_->WriteInt("Ruler", "GridStyle", style_->currentIndex());
    const int entry = width_->currentIndex();
    // The first entry is stored as 0, the others as their width: entry 1 gives 2 and entry 2 gives
    // 3. The constructor's mapping reverses this, so both must change together.
    profile_->WriteInt("Ruler", "GridPixel", entry <= 0 ? 0 : entry + 1);
    if (astronomy_) profile_->WriteInt("Ruler", "clrReticule", int(reticule_->Color()));
  }
  // Sent after the writes, so a handler that reads the profile finds the new values.
  if (repaintRoot_) ui::Broadcast(repaintRoot_, msg::kSettingsRepaint);
  return CPropertyPage::OnApply();
}
