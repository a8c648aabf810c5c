/*
 * Builds the three filter pages and runs their filters from the settings store. Each page keeps
 * its choices in members: LoadSettings fills them from the store, WriteControls and ReadControls
 * move them to and from the widgets, UpdateControls fits the visible controls to the chosen
 * filter, and SaveSettings writes them back. The RunStored functions read only the store, so a
 * handler has to save before it repaints the preview, or the preview would use the previous
 * values. Passes and Strength sit in one section shared by the three pages.
 */
#include "app/imaging/FilterPages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <utility>

#include "app/widgets/UpDownField.h"
#include "app/imaging/FilterSheet.h"
#include "app/imaging/Morphology.h"
#include "app/imaging/NeighbourhoodFilters.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// The pages and the stored workers meet only through these section names, so a name changed in one
// place would leave earlier saved values unread.
constexpr const char* kEnhance = "Enhance_Page";
constexpr const char* kEdge = "Edge_Page";
constexpr const char* kMor = "Morphological_Page";

}  // namespace

// ---- stored workers -------------------------------------------------------------------------

bool RunStoredEnhanceFilter(PackedDib* image) {
  // The arguments are plain numbers passed by position, so the compiler would not notice two of
  // them swapped.
  return DibEnhanceFilter(
      image, filter_settings::Read(kEnhance, "StructType", 0), filter_settings::Read(kFilterShareSection, "Passes", 1),
      filter_settings::Read(kFilterShareSection, "Strength", 10), filter_settings::Read(kEnhance, "WindowSize", 56),
      filter_settings::Read(kEnhance, "MedianRank", 50), filter_settings::Read(kEnhance, "FilterType", 0),
      filter_settings::Read(kEnhance, "LocalEqualizeOrNot", 0),
      filter_settings::Read(kEnhance, "LocalEqualizeSelection", 0));
}

// Size and filter come from the edge section, Passes and Strength from the shared one, so changing
// those two on another page changes this filter as well.
bool RunStoredEdgeFilter(PackedDib* image) {
  return DibEdgeFilter(
      image, filter_settings::Read(kEdge, "StructType", 0), filter_settings::Read(kFilterShareSection, "Passes", 1),
      filter_settings::Read(kFilterShareSection, "Strength", 10), filter_settings::Read(kEdge, "FilterType", 0));
}

bool RunStoredMorphologyFilter(PackedDib* image, int bitCount) {
  // StructTypeOne is the structuring element and StructTypeTwo the window size, matching element_
  // and sizeIndex_ as CMorPage saves them.
  return DibMorphologyFilter(
      image, bitCount, filter_settings::Read(kFilterShareSection, "Passes", 1),
      filter_settings::Read(kFilterShareSection, "Strength", 10), filter_settings::Read(kMor, "StructTypeOne", 0),
      filter_settings::Read(kMor, "StructTypeTwo", 0), filter_settings::Read(kMor, "FilterType", 0),
      filter_settings::Read(kMor, "Threshold", 50));
}

// ---- enhancement ----------------------------------------------------------------------------

namespace {

// The "Option" box places the run-time buttons itself whenever its size changes.
class COptionBox : public QGroupBox {
 public:
  // The page is passed twice by its caller: once as the target of the layout call and once as the
  // Qt parent that owns the box.
  COptionBox(CEnhancePage* page, QWidget* parent) : QGroupBox("Option", parent), page_(page) {
    setObjectName("1523");
    setMinimumSize(220, 110);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QGroupBox::resizeEvent(e);
    // No layout object manages the run-time buttons, so without this call they would keep their
    // old geometry after a resize.
    page_->LayoutRuntimeButtons();
  }

 private:
  CEnhancePage* page_;
};

}  // namespace

CEnhancePage::CEnhancePage(CFilterSheet* sheet)
    : CPreviewPage(sheet, 0, "IDD_ENHANCE", "ids_filterenhance", "ids_pdenhancement") {}

void CEnhancePage::LoadSettings() {
  filter_ = filter_settings::Read(kEnhance, "FilterType", 0);
  // The range 0 to 2 matches the three size radios, as 0 to 3 below matches the four mapping
  // radios, so that UpdateControls finds one to check.
  sizeIndex_ = filter_settings::ReadClamped(kEnhance, "StructType", 0, 0, 2);
  window_ = filter_settings::ReadClamped(kEnhance, "WindowSize", 128, 1, 256);
  rank_ = filter_settings::ReadClamped(kEnhance, "MedianRank", 50, 1, 100);
  local_ = filter_settings::Read(kEnhance, "LocalEqualizeOrNot", 0);
  method_ = filter_settings::ReadClamped(kEnhance, "LocalEqualizeSelection", 0, 0, 3);
  LoadShared(passes_, strength_);
}

void CEnhancePage::SaveSettings() {
  filter_settings::Write(kEnhance, "FilterType", filter_);
  filter_settings::Write(kEnhance, "StructType", sizeIndex_);
  SaveShared(passes_, strength_);
  filter_settings::Write(kEnhance, "WindowSize", window_);
  filter_settings::Write(kEnhance, "LocalEqualizeSelection", method_);
  filter_settings::Write(kEnhance, "LocalEqualizeOrNot", local_);
  filter_settings::Write(kEnhance, "MedianRank", rank_);
}

void CEnhancePage::OnInitDialog() {
  auto* filterBox = new QGroupBox("Filter", this);
  // The position in this list is the filter number that is stored, handed to the worker and tested
  // in UpdateControls: 4 is Equalization, 7 Median, 8 Rank. Reordering the entries would change
  // the meaning of saved settings.
  filters_ = MakeFilterRadios(this, filterBox,
                    {{1497, "Low Pass"},
                     {1500, "High Pass"},
                     {1517, "Gauss"},
                     {1519, "High Gauss"},
                     {1042, "Equalization"},
                     {1400, "Sharpness"},
                     {1402, "Flatten"},
                     {1404, "Median"},
                     {1521, "Rank"}},
                    3, [this](int i) { OnFilterClicked(i); });
  auto* fields = new QGridLayout;
  auto left = [this] { OnEditLeft(); };
  passesField_ = MakeFilterField(this, fields, 0, "Passes", 1417, 1278, 1, 10, left);
  strengthField_ = MakeFilterField(this, fields, 1, "Strength", 1419, 1420, 1, 10, left);
  windowField_ = MakeFilterField(this, fields, 2, "Windows", 1422, 1290, 1, 256, left);
  rankField_ = MakeFilterField(this, fields, 3, "Rank", 1424, 1315, 1, 100, left);
  fields->setRowStretch(4, 1);
  // The run-time buttons become children of this box, so it has to exist before UpdateControls
  // runs.
  option_ = new COptionBox(this, this);

  auto* leftColumn = new QVBoxLayout;
  leftColumn->addWidget(filterBox);
  leftColumn->addWidget(option_, 1);
  auto* rightColumn = new QVBoxLayout;
  rightColumn->addLayout(fields);
  rightColumn->addWidget(MakePreviewBox(), 0, Qt::AlignHCenter);
  auto* root = new QHBoxLayout(this);
  root->addLayout(leftColumn, 1);
  root->addLayout(rightColumn);
}

// Leaves out size, mapping and local equalization: those come from the run-time buttons, and
// OnRuntimeClicked takes them over at the click.
void CEnhancePage::ReadControls() {
  filter_ = filters_.Checked();
  passesField_.Read(passes_);
  strengthField_.Read(strength_);
  windowField_.Read(window_);
  rankField_.Read(rank_);
}

// The run-time buttons are not written here; UpdateControls creates them already checked according
// to the members.
void CEnhancePage::WriteControls() {
  filters_.Check(filter_);
  passesField_.Write(passes_);
  strengthField_.Write(strength_);
  windowField_.Write(window_);
  rankField_.Write(rank_);
}

// Rebuilds the "Option" box for the current filter_ and shows only the fields that filter uses.
// The old buttons are deleted at once, so this must not be called from a run-time button's own
// click handler.
void CEnhancePage::UpdateControls() {
  for (QAbstractButton* b : runtime_) delete b;
  runtime_.clear();
  // The box owns the radio and runtime_ only refers to it. Sharing one parent also makes the
  // radios exclude each other. The connection is to clicked, which setChecked does not emit, so
  // the initial check does not run the handler.
  auto radio = [this](int id, const QString& text) {
    auto* r = new QRadioButton(text, option_);
    r->setObjectName(QString::number(id));
    connect(r, &QRadioButton::clicked, this, [this] { OnRuntimeClicked(); });
    runtime_.push_back(r);
    return r;
  };
  if (filter_ == 4) {
    strengthField_.SetVisible(false);
    passesField_.SetVisible(false);
    // The logarithmic mapping (1) carries the logarithmic label, the exponential one (2) its own.
    const char* keys[4] = {"ids_linear", "ids_log", "ids_exp", "ids_pdbestfit"};
    // The ids run from 12288 to 12291 here and the check box follows with 12292; the size radios
    // of the other filters reuse the first three.
    for (int i = 0; i < 4; ++i) radio(12288 + i, LoText(keys[i]))->setChecked(i == method_);
    auto* check = new QCheckBox(LoText("ids_pdequalize"), option_);
    check->setObjectName("12292");
    check->setChecked(local_ != 0);
    connect(check, &QCheckBox::clicked, this, [this] { OnRuntimeClicked(); });
    runtime_.push_back(check);
    // The window size matters only for local equalization, so the field stays visible but is
    // disabled until the check box is set.
    windowField_.SetEnabled(local_ != 0);
    windowField_.SetVisible(true);
    rankField_.SetVisible(false);
  } else {
    windowField_.SetVisible(false);
    passesField_.SetVisible(true);
    // Median and Rank hide the strength field, and Rank alone shows the rank field. Index 6 meets
    // neither strength condition, so that field keeps its former visibility.
    if (filter_ == 7 || filter_ == 8) strengthField_.SetVisible(false);
    rankField_.SetVisible(filter_ == 8);
    if ((filter_ >= 0 && filter_ <= 3) || filter_ == 5) strengthField_.SetVisible(true);
    // High Gauss starts one size larger, so the same stored index means another window: index 0 is
    // 5 x 5 here and 3 x 3 for the other filters.
    const bool higauss = filter_ == 3;
    const char* sizes[3] = {"3 x 3", "5 x 5", "7 x 7"};
    const char* higaussSizes[3] = {"5 x 5", "7 x 7", "9 x 9"};
    for (int i = 0; i < 3; ++i) radio(12288 + i, higauss ? higaussSizes[i] : sizes[i])->setChecked(i == sizeIndex_);
  }
  for (QAbstractButton* b : runtime_) b->setFont(font());
  LayoutRuntimeButtons();
  // Qt keeps a child hidden when it is added to a parent already on screen, so each new button
  // needs an explicit show.
  for (QAbstractButton* b : runtime_) b->show();
}

void CEnhancePage::LayoutRuntimeButtons() {
  // A resize can arrive before the box is assigned or before UpdateControls has created any
  // buttons.
  if (!option_ || runtime_.empty()) return;
  const int W = option_->width(), H = option_->height();
  // Five buttons are the Equalization set, in the order UpdateControls pushed them: four radios,
  // then the check box.
  if (runtime_.size() == 5) {
    // Three radios in a column, the fourth beside the first, the check box below the fourth.
    const int h = std::max(H / 6, runtime_[0]->sizeHint().height());
    const int column = 12, second = W / 2;
    // In a box of 220 by 120 with h at 20, the column's radios start at y 20, 60 and 100 and are
    // 94 wide; the fourth radio lands at x 110, y 20 and the check box at x 110, y 80.
    for (int i = 0; i < 3; ++i) runtime_[size_t(i)]->setGeometry(column, H / 6 + i * (H / 3) - h / 2 + H / 12, second - column - 4, h);
    runtime_[3]->setGeometry(second, H / 6 - h / 2 + H / 12, W - second - 4, h);
    runtime_[4]->setGeometry(second, H / 6 + H / 2 - h / 2 + H / 12, W - second - 4, h);
    return;
  }
  // Three radios of one size stacked with equal gaps.
  const QSize size = filters_.buttons.empty() ? runtime_[0]->sizeHint() : filters_.buttons[0]->sizeHint();
  const int h = size.height();
  // Four gaps: above, twice between, and below. A height of 120 with h at 20 gives 15, so the
  // radios start at 15, 50 and 85. In a box too low for three radios the gap stays at 0 instead of
  // turning negative.
  const int gap = std::max(0, (H - 3 * h) / 4);
  const int x = std::max(8, W / 5);
  for (int i = 0; i < 3; ++i)
    runtime_[size_t(i)]->setGeometry(x, gap + i * (h + gap), std::max(size.width(), W - x - 4), h);
}

void CEnhancePage::OnFilterClicked(int index) {
  Changed();
  // Leaving before ReadControls keeps filter_, the stored values and the Option buttons as they
  // were.
  if (index == 6) return;  // Flatten has no handler
  // The order matters: UpdateControls works from the filter_ just read, and the preview runs from
  // the store, so saving comes before repainting.
  ReadControls();
  UpdateControls();
  SaveSettings();
  RepaintPreview();
}

// A number changes neither the set of buttons nor the visible fields, so UpdateControls is not
// needed.
void CEnhancePage::OnEditLeft() {
  ReadControls();
  SaveSettings();
  RepaintPreview();
}

// Takes over the run-time choice without calling UpdateControls, which would delete the button
// whose signal is still being handled.
void CEnhancePage::OnRuntimeClicked() {
  Changed();
  // Gives the position of the first checked button among the first n, or -1 when none is checked.
  auto firstChecked = [this](int n) {
    for (int i = 0; i < n && i < int(runtime_.size()); ++i)
      if (runtime_[size_t(i)]->isChecked()) return i;
    return -1;
  };
  // Tested before ReadControls overwrites filter_, because the meaning of the buttons depends on
  // the filter they were built for.
  if (filter_ == 4) {
    // Looks at the four radios only; the check box at position 4 would otherwise count as a fifth
    // mapping.
    method_ = firstChecked(4);
    local_ = runtime_.size() == 5 && runtime_[4]->isChecked() ? 1 : 0;
    windowField_.SetEnabled(local_ != 0);
  } else {
    sizeIndex_ = firstChecked(3);
  }
  ReadControls();
  SaveSettings();
  RepaintPreview();
}

// Ignores the members and works from the store, so unsaved changes have no effect on the result.
bool CEnhancePage::RunStoredFilter(PackedDib* image) const { return RunStoredEnhanceFilter(image); }

// ---- edge -----------------------------------------------------------------------------------

CEdgePage::CEdgePage(CFilterSheet* sheet) : CPreviewPage(sheet, 1, "IDD_EDGE", "ids_filteredge", "ids_pdedge") {}

void CEdgePage::LoadSettings() {
  filter_ = filter_settings::Read(kEdge, "FilterType", 0);
  sizeIndex_ = filter_settings::Read(kEdge, "StructType", 0);
  LoadShared(passes_, strength_);
}

void CEdgePage::SaveSettings() {
  filter_settings::Write(kEdge, "FilterType", filter_);
  SaveShared(passes_, strength_);
  filter_settings::Write(kEdge, "StructType", sizeIndex_);
}

void CEdgePage::OnInitDialog() {
  auto* filterBox = new QGroupBox("Filter", this);
  // As on the enhancement page, the list position is the stored filter number and the case label
  // in UpdateControls.
  filters_ = MakeFilterRadios(this, filterBox,
                    {{1406, "Sobel"},
                     {1524, "Roberts"},
                     {1531, "Sculpt"},
                     {1525, "Laplace"},
                     {1526, "Variance"},
                     {1040, "Horizontal"},
                     {1049, "Vertical"}},
                    4, [this](int) {
                      // Only a change of filter can alter which controls are visible, so this
                      // handler calls UpdateControls and the one for sizes and numbers does not.
                      Changed();
                      ReadControls();
                      UpdateControls();
                      SaveSettings();
                      RepaintPreview();
                    });
  auto* sizeBox = new QGroupBox("Size", this);
  auto other = [this] {
    Changed();
    ReadControls();
    SaveSettings();
    RepaintPreview();
  };
  sizes_ = MakeFilterRadios(this, sizeBox, {{1527, "3 x 3"}, {1056, "5 x 5"}, {1062, "7 x 7"}}, 1, [other](int) { other(); });
  auto* fields = new QGridLayout;
  passesField_ = MakeFilterField(this, fields, 0, "Passes", 1287, 1278, 1, 10, other);
  strengthField_ = MakeFilterField(this, fields, 1, "Strength", 1528, 1179, 1, 10, other);
  fields->setRowStretch(2, 1);

  auto* leftColumn = new QVBoxLayout;
  leftColumn->addWidget(filterBox);
  leftColumn->addWidget(sizeBox);
  leftColumn->addStretch(1);
  auto* rightColumn = new QVBoxLayout;
  rightColumn->addLayout(fields);
  rightColumn->addWidget(MakePreviewBox(), 0, Qt::AlignHCenter);
  auto* root = new QHBoxLayout(this);
  root->addLayout(leftColumn, 1);
  root->addLayout(rightColumn);
}

void CEdgePage::ReadControls() {
  filter_ = filters_.Checked();
  sizeIndex_ = sizes_.Checked();
  passesField_.Read(passes_);
  strengthField_.Read(strength_);
}

void CEdgePage::WriteControls() {
  filters_.Check(filter_);
  sizes_.Check(sizeIndex_);
  passesField_.Write(passes_);
  strengthField_.Write(strength_);
}

// Sobel and Roberts show no parameters, Sculpt shows passes and strength, Variance only the size,
// and the remaining three show everything. A number outside 0 to 6 leaves the visibility as it is.
// Hidden controls are still read and saved.
void CEdgePage::UpdateControls() {
  switch (filter_) {
    case 0:
    case 1:
      sizes_.SetVisible(false);
      passesField_.SetVisible(false);
      strengthField_.SetVisible(false);
      break;
    case 2:
      sizes_.SetVisible(false);
      passesField_.SetVisible(true);
      strengthField_.SetVisible(true);
      break;
    case 4:
      sizes_.SetVisible(true);
      passesField_.SetVisible(false);
      strengthField_.SetVisible(false);
      break;
    case 3:
    case 5:
    case 6:
      sizes_.SetVisible(true);
      passesField_.SetVisible(true);
      strengthField_.SetVisible(true);
      break;
    default: break;
  }
}

bool CEdgePage::RunStoredFilter(PackedDib* image) const { return RunStoredEdgeFilter(image); }

// ---- morphology -----------------------------------------------------------------------------

CMorPage::CMorPage(CFilterSheet* sheet)
    : CPreviewPage(sheet, 2, "IDD_MORPAGE", "ids_filtermorp", "ids_pdmorphologic") {}

void CMorPage::LoadSettings() {
  filter_ = filter_settings::Read(kMor, "FilterType", 0);
  element_ = filter_settings::Read(kMor, "StructTypeOne", 0);
  sizeIndex_ = filter_settings::Read(kMor, "StructTypeTwo", 0);
  threshold_ = filter_settings::ReadClamped(kMor, "Threshold", 50, 1, 100);
  LoadShared(passes_, strength_);
}

void CMorPage::SaveSettings() {
  filter_settings::Write(kMor, "FilterType", filter_);
  filter_settings::Write(kMor, "StructTypeOne", element_);
  filter_settings::Write(kMor, "StructTypeTwo", sizeIndex_);
  filter_settings::Write(kMor, "Threshold", threshold_);
  SaveShared(passes_, strength_);
}

void CMorPage::OnInitDialog() {
  auto changed = [this](int) { OnControlChanged(); };
  auto* filterBox = new QGroupBox("Filter", this);
  // UpdateControls works on ranges of these positions: 0 to 3 use a structuring element, 4 to 6 a
  // window size, 7 to 9 a threshold. A new entry has to keep each range together.
  filters_ = MakeFilterRadios(this, filterBox,
                    {{1085, "Erode"},
                     {1093, "Dilate"},
                     {1102, "Open"},
                     {1110, "Close"},
                     {1045, "Top hat"},
                     {1052, "Well"},
                     {1058, "Gradient"},
                     {1116, "Distance"},
                     {1079, "Thinning"},
                     {1122, "Watershed"}},
                    5, changed);
  auto* elementBox = new QGroupBox("Structure", this);
  elements_ = MakeFilterRadios(this, elementBox,
                     {{1197, "2 x 2 Square"},
                      {1207, "3 x 1 Row"},
                      {1206, "1 x 3 Colomn"},
                      {1029, "3 x 3 Cross"},
                      {1218, "5 x 5 Circle"},
                      {1224, "7 x 7 Circle"},
                      {1133, "11 x 11 Circle"}},
                     4, changed);
  auto* sizeBox = new QGroupBox("Size", this);
  sizes_ = MakeFilterRadios(this, sizeBox, {{1140, "3 x 3"}, {1150, "5 x 5"}, {1162, "7 x 7"}}, 3, changed);
  auto* fields = new QGridLayout;
  // Radios pass an index and number fields pass nothing, hence two lambdas for the same handler.
  auto left = [this] { OnControlChanged(); };
  thresholdField_ = MakeFilterField(this, fields, 0, "Threshold", 1258, 1252, 1, 100, left);
  passesField_ = MakeFilterField(this, fields, 1, "Passes", 1287, 1278, 1, 10, left);
  strengthField_ = MakeFilterField(this, fields, 2, "Strength", 1528, 1179, 1, 10, left);
  fields->setRowStretch(3, 1);

  auto* leftColumn = new QVBoxLayout;
  leftColumn->addWidget(filterBox);
  leftColumn->addWidget(elementBox);
  leftColumn->addWidget(sizeBox);
  leftColumn->addStretch(1);
  auto* rightColumn = new QVBoxLayout;
  rightColumn->addLayout(fields);
  rightColumn->addWidget(MakePreviewBox(), 0, Qt::AlignHCenter);
  auto* root = new QHBoxLayout(this);
  root->addLayout(leftColumn, 1);
  root->addLayout(rightColumn);
}

void CMorPage::ReadControls() {
  filter_ = filters_.Checked();
  element_ = elements_.Checked();
  sizeIndex_ = sizes_.Checked();
  thresholdField_.Read(threshold_);
  passesField_.Read(passes_);
  strengthField_.Read(strength_);
}

void CMorPage::WriteControls() {
  filters_.Check(filter_);
  elements_.Check(element_);
  sizes_.Check(sizeIndex_);
  thresholdField_.Write(threshold_);
  passesField_.Write(passes_);
  strengthField_.Write(strength_);
}

// Needs the radios from OnInitDialog, since it indexes buttons 6 to 9 directly. It may also
// replace filter_, so callers save after it, not before.
void CMorPage::UpdateControls() {
  // The morphology worker has no 24-bit form of the last four.
  const PackedDib* image = sheet_->Image();
  // With no image loaded, all ten filters stay available.
  const bool colour = image && image->biBitCount == 24;
  for (int i = 6; i <= 9; ++i) filters_.buttons[size_t(i)]->setEnabled(!colour);
  // A filter chosen for another image may not exist for a 24-bit one, so the choice falls back to
  // Erode. WriteControls rewrites all controls from the members, which is why OnControlChanged
  // reads them first.
  if (colour && filter_ >= 6 && filter_ <= 9) {
    filter_ = 0;
    WriteControls();
  }
  const bool structured = filter_ >= 0 && filter_ <= 3;
  const bool windowed = filter_ >= 4 && filter_ <= 6;
  const bool levelled = filter_ >= 7 && filter_ <= 9;
  // A filter number outside 0 to 9 falls in none of the groups and leaves these controls as they
  // are.
  if (structured || windowed || levelled) {
    elements_.SetVisible(structured);
    sizes_.SetVisible(windowed);
    passesField_.SetVisible(!levelled);
    thresholdField_.SetVisible(levelled);
  }
  // Top hat and Well alone show strength; Gradient shares their window sizes but not this field.
  strengthField_.SetVisible(filter_ == 4 || filter_ == 5);
}

// Serves every radio and number field of the page. Saving follows UpdateControls so that a
// fallback to Erode reaches the store, and precedes the repaint so that the preview sees it.
void CMorPage::OnControlChanged() {
  Changed();
  ReadControls();
  UpdateControls();
  SaveSettings();
  RepaintPreview();
}

// The bit depth is taken from the image passed in, which must not be null.
bool CMorPage::RunStoredFilter(PackedDib* image) const { return RunStoredMorphologyFilter(image, image->biBitCount); }
