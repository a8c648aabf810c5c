/*
 * Lets the user pick open images for a job and set its options. A list pair keeps row numbers of
 * Available in Selected's order and tells its listener after each Add, Remove or Clear; the image
 * pair turns those rows into entries and passes the news on, so that a wizard page or dialog can
 * enable its button. The stitch pages load their values from the profile, show them in widgets and
 * write both fields and profile when a page is left. The sheet reads the fields, not the widgets,
 * so a page has to be stored before the parameters are taken.
 */
#include "app/multi/ImageLists.h"

#include "app/core/Profile.h"
#include "app/core/PackedDib.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

// The entry keeps the slot and the plain image pointer side by side; Current() prefers the slot.
// The index is the position in the caller's list, by which a chosen row is later traced back to
// its descriptor.
ImageListEntry ImageListEntry::From(const ImageSourceDesc& desc, int index) {
  ImageListEntry e;
  // The part after the last slash: "/scans/a.tif" gives "a.tif", and a title without a slash is
  // taken whole.
  const qsizetype cut = desc.path.lastIndexOf('/');
  const QString part = cut >= 0 ? desc.path.mid(cut + 1) : desc.path;
  // At most 259 of the 260 units are filled, so the last one stays zero and Name() finds its end.
  qsizetype n = std::min<qsizetype>(part.size(), 259);
  // Never keep half of a surrogate pair.
  if (n < part.size() && n > 0 && part.at(n - 1).isHighSurrogate()) --n;
  for (qsizetype i = 0; i < n; ++i) e.name[i] = part.at(i).unicode();
  e.imageSlot = desc.slot;
  e.image = desc.image;
  e.pixelSize = desc.calibration;
  e.source = index;
  return e;
}

namespace {

QPushButton* ListButton(const char* id, const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(id);
  return b;
}

// A missing image equals nothing, not even another missing one. Heights are compared without sign
// because a negative height in a DIB header only marks top-down rows.
bool ListSameSize(const PackedDib* a, const PackedDib* b) {
  return a && b && a->biWidth == b->biWidth && std::abs(a->biHeight) == std::abs(b->biHeight);
}

}  // namespace

// The listener is only stored here, not called, so a derived class may pass itself while its own
// members do not exist yet. The closing Refresh puts the buttons in the state for two empty lists.
ListPair::ListPair(const ListPairLook& look, const ListPairRules& rules, ListPairListener* listener, QWidget* parent)
    : QWidget(parent), rules_(rules), listener_(listener) {
  availableList_ = new QListWidget(this), selectedList_ = new QListWidget(this);
  availableList_->setObjectName(look.availableId), selectedList_->setObjectName(look.selectedId);
  for (QListWidget* l : {availableList_, selectedList_}) l->setSelectionMode(look.selection);
  add_ = ListButton(look.addId, look.addText, this), addAll_ = ListButton(look.addAllId, look.addAllText, this);
  remove_ = ListButton(look.removeId, look.removeText, this), clear_ = ListButton(look.clearId, look.clearText, this);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(new QLabel(look.availableCaption, this), 0, 0);
  grid->addWidget(new QLabel(look.selectedCaption, this), 0, 2);
  grid->addWidget(availableList_, 1, 0);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {add_, addAll_, remove_, clear_}) buttons->addWidget(b);
  buttons->addStretch();
  grid->addLayout(buttons, 1, 1);
  grid->addWidget(selectedList_, 1, 2);
  connect(add_, &QPushButton::clicked, this, [this] { Add(false); });
  connect(addAll_, &QPushButton::clicked, this, [this] { Add(true); });
  connect(remove_, &QPushButton::clicked, this, [this] { Remove(); });
  connect(clear_, &QPushButton::clicked, this, [this] { Clear(); });
  connect(availableList_, &QListWidget::itemSelectionChanged, this, [this] { Refresh(); });
  connect(selectedList_, &QListWidget::itemSelectionChanged, this, [this] { Refresh(); });
  Refresh();
}

// The old row numbers lose their meaning with the new names, so the selection goes too. The
// listener is not told; an owner with its own copy of the selection has to reset it itself.
void ListPair::SetAvailable(const QStringList& names) {
  selectedList_->clear();
  selected_.clear();
  availableList_->clear();
  availableList_->addItems(names);
  Refresh();
}

// Rows are gathered from top to bottom before anything changes, so Selected grows in Available's
// order and not in the order of clicking. With rows 0 to 3, of which 3 and then 1 were picked, it
// gains 1 and then 3.
void ListPair::Add(bool all) {
  std::vector<int> rows;
  for (int r = 0; r < availableList_->count(); ++r)
    if (all || availableList_->item(r)->isSelected()) rows.push_back(r);
  if (rows.empty()) return;
  for (int row : rows) {
    // A row already chosen is passed over without a message, so "Add all" after a single Add
    // brings in just the rest.
    if (rules_.once && std::find(selected_.begin(), selected_.end(), row) != selected_.end()) continue;
    // The reference is the image behind the first selected row as it is now.
    if (rules_.sizeRule && !selected_.empty() && listener_ &&
        !ListSameSize(listener_->RowImage(row), listener_->RowImage(selected_.front()))) {
      // The first row of another size ends the whole Add: rows taken before it stay, and those
      // after it are not tried. With sizes A, A, B, A and an empty selection, "Add all" leaves the
      // first two.
      const QString name = availableList_->item(row)->text();
      availableList_->clearSelection();
      Refresh();
      // The listener hears of the rows already taken before the message box opens, so its copy of
      // the selection is in step while the box is up.
      listener_->SelectedChanged(ListPairListener::Change::kAdded);
      ui::MessageBox(LoText("ids_imagesizenotsame").replace("%s", name), all ? ui::Icon::None : ui::Icon::Information,
                     ui::Buttons::Ok, this);
      return;
    }
    // selected_ and the items of selectedList_ run in parallel: item i shows the name of row
    // selected_[i]. Every change has to touch both.
    selected_.push_back(row);
    selectedList_->addItem(availableList_->item(row)->text());
  }
  if (!rules_.keepPicked) availableList_->clearSelection();
  Refresh();
  if (listener_) listener_->SelectedChanged(ListPairListener::Change::kAdded);
}

void ListPair::Remove() {
  std::vector<int> rows;
  for (const QModelIndex& i : selectedList_->selectionModel()->selectedRows()) rows.push_back(i.row());
  if (rows.empty()) return;
  // Sorted from high to low, so that taking out one row does not shift those still to go: for rows
  // 1 and 3, 3 goes first and 1 keeps its place.
  std::sort(rows.rbegin(), rows.rend());
  for (int r : rows) {
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete selectedList_->takeItem(r);
    selected_.erase(selected_.begin() + r);
  }
  Refresh();
  if (listener_) listener_->SelectedChanged(ListPairListener::Change::kRemoved);
}

void ListPair::Clear() {
  selectedList_->clear();
  selected_.clear();
  Refresh();
  if (listener_) listener_->SelectedChanged(ListPairListener::Change::kCleared);
}

// The button states are worked out anew from the lists alone, so this may be called at any time
// and as often as wanted. Both selection signals and every change of the rows lead here.
void ListPair::Refresh() {
  add_->setEnabled(!availableList_->selectedItems().isEmpty());
  addAll_->setEnabled(availableList_->count() > 0);
  remove_->setEnabled(!selectedList_->selectedItems().isEmpty());
  clear_->setEnabled(selectedList_->count() > 0);
}

namespace {

const ListPairLook kImageListLook = {"1441", "Available", "1440", "Selected", "1437", "Add>>", "1445", "Add all>>",
                                     "1438", "Remove",    "1439", "Clear",    QAbstractItemView::ExtendedSelection};

}  // namespace

// ListPairListener comes before ListPair among the bases, so it already exists when `this` is
// passed on as the listener. The rules given: each image once, the size rule as asked, and the
// picks dropped after Add.
ImageListPair::ImageListPair(const std::vector<ImageSourceDesc>& sources, bool sizeRule, ImageListListener* listener,
                             QWidget* parent)
    : ListPair(kImageListLook, ListPairRules{true, sizeRule, false}, this, parent), owner_(listener) {
  QStringList names;
  // Sources without a title are left out, so row and source numbers can differ: with titles "a",
  // "" and "b" the rows 0 and 1 have the sources 0 and 2. offered_ and the names grow together,
  // which makes a row number an index into offered_.
  for (size_t i = 0; i < sources.size(); ++i)
    if (!sources[i].path.isEmpty()) {
      offered_.push_back(ImageListEntry::From(sources[i], int(i)));
      names << offered_.back().Name();
    }
  SetAvailable(names);
}

std::vector<int> ImageListPair::SelectedSources() const {
  std::vector<int> out;
  for (const ImageListEntry& e : chosen_) out.push_back(e.source);
  return out;
}

// The chosen entries are rebuilt from the row numbers after every kind of change, which keeps
// their order equal to the list's. The qualified call is needed because this class has a
// Selected() of its own that returns the entries. The owner is told last, when they are up to
// date.
void ImageListPair::SelectedChanged(Change) {
  chosen_.clear();
  for (int row : ListPair::Selected()) chosen_.push_back(offered_[size_t(row)]);
  if (owner_) owner_->ListsChanged();
}

// ---- stitch wizard ----

namespace {

const char* const kStitchSection = "Stitch";

// A stored value outside the range is pulled to its nearer end, so it is a valid combo index or
// slider position: a stored 9 with the range 0 to 2 gives 2. Without a profile the default is
// used.
int StitchStoredInt(Profile* p, const char* key, int def, int lo, int hi) {
  return std::clamp(p ? p->GetInt(kStitchSection, key, def) : def, lo, hi);
}
void StitchStoreInt(Profile* p, const char* key, int v) {
  if (p) p->WriteInt(kStitchSection, key, v);
}

// The order of the keys fixes the meaning of the stored numbers, since the pages save the current
// index. Reordering them would change what existing profiles select.
QComboBox* StitchCombo(const char* id, std::initializer_list<const char*> keys, QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(id);
  for (const char* k : keys) c->addItem(LoText(k));
  return c;
}

}  // namespace

CStitchImagePage::CStitchImagePage(const std::vector<ImageSourceDesc>& sources, QWidget* parent)
    : QWizardPage(parent) {
  setObjectName("IDD_STITCHIMAGE");
  setTitle(LoText("ids_stitch"));
  auto* v = new QVBoxLayout(this);
  // The size rule is off: images of different sizes may be stitched together.
  lists_ = new ImageListPair(sources, false, this, this);
  v->addWidget(lists_);
}

// Stitching needs two images. Each change of the lists emits completeChanged, which makes the
// wizard ask again and set its Next button.
bool CStitchImagePage::isComplete() const { return lists_ && lists_->Selected().size() >= 2; }

CStitchOption1Page::CStitchOption1Page(bool firstPage, Profile* profile, QWidget* parent)
    : QWizardPage(parent), firstPage(firstPage), profile(profile) {
  setObjectName("IDD_STITCHOPTION1");
  setTitle(LoText("ids_stitch"));
  // Finish is offered on this page although another one follows. The second option page then keeps
  // the values its constructor read from the profile.
  setFinalPage(true);
  // Each upper limit is the last index of the combo box filled below, for example 6 for the seven
  // projections. Adding an entry there means raising the limit here.
  direction = StitchStoredInt(profile, "Direction", 0, 0, 2);
  projection = StitchStoredInt(profile, "Wraptype", 1, 0, 6);
  seamFinder = StitchStoredInt(profile, "SeamFinder", 2, 0, 3);
  exposure = StitchStoredInt(profile, "ExposureCompensation", 2, 0, 2);
  bundleAdjust = StitchStoredInt(profile, "BundleAdjust", 0, 0, 1);
  direction_ = StitchCombo("1143", {"ids_horz", "ids_vert", "ids_none"}, this);
  projection_ = StitchCombo("1147",
                            {"ids_stitchplane", "ids_stitchcylindrical", "ids_stitchspherical", "ids_stitchfisheye",
                             "ids_stitchstereographic", "ids_stitchmercator", "ids_stitchtransversemercator"},
                            this);
  seamFinder_ = StitchCombo("1152",
                            {"ids_none", "ids_stitchseamfindervoronoi", "ids_stitchseamfindergraphcutcolor",
                             "ids_stitchseamfindergraphcutcolorgrad"},
                            this);
  exposure_ = StitchCombo("1156", {"ids_none", "ids_stitchecgain", "ids_stitchecbg"}, this);
  bundleAdjust_ = StitchCombo("1160", {"ids_stitchbaray", "ids_stitchbareproj"}, this);
  auto* grid = new QGridLayout(this);
  const char* labels[5] = {"Panorama Straighten:", "Projection Type:", "Seam Finder:", "Exposure Compensation:",
                           "Bundle Adjust:"};
  QComboBox* combos[5] = {direction_, projection_, seamFinder_, exposure_, bundleAdjust_};
  for (int i = 0; i < 5; ++i) {
    grid->addWidget(new QLabel(labels[i], this), i, 0);
    grid->addWidget(combos[i], i, 1);
  }
  auto* defaults = ListButton("1092", "Defaults", this);
  grid->addWidget(defaults, 5, 1);
  // The same numbers as the fallbacks above. They reach the fields and the boxes at once, but the
  // profile only when the page is stored.
  connect(defaults, &QPushButton::clicked, this, [this] {
    direction = 0, projection = 1, seamFinder = 2, exposure = 2, bundleAdjust = 0;
    initializePage();
  });
  initializePage();
}

void CStitchOption1Page::initializePage() {
  direction_->setCurrentIndex(direction);
  projection_->setCurrentIndex(projection);
  seamFinder_->setCurrentIndex(seamFinder);
  exposure_->setCurrentIndex(exposure);
  bundleAdjust_->setCurrentIndex(bundleAdjust);
}

namespace {

// A page outside any wizard, or in another kind of wizard, counts as not closing.
bool StitchSheetClosing(const QWizard* w) {
  const auto* sheet = dynamic_cast<const CStitchPropertySheet*>(w);
  return sheet && sheet->closing;
}

}  // namespace

// Going Back keeps what was set on the page. While the sheet closes nothing is stored, so
// cancelling does not write the boxes' current state to the profile.
void CStitchOption1Page::cleanupPage() {
  if (!StitchSheetClosing(wizard())) Store();
}

// The fields are set even without a profile, because Parameters() reads them and not the boxes.
void CStitchOption1Page::Store() {
  direction = direction_->currentIndex(), projection = projection_->currentIndex();
  seamFinder = seamFinder_->currentIndex(), exposure = exposure_->currentIndex();
  bundleAdjust = bundleAdjust_->currentIndex();
  StitchStoreInt(profile, "Direction", direction);
  StitchStoreInt(profile, "Wraptype", projection);
  StitchStoreInt(profile, "SeamFinder", seamFinder);
  StitchStoreInt(profile, "ExposureCompensation", exposure);
  StitchStoreInt(profile, "BundleAdjust", bundleAdjust);
}

CStitchOption2Page::CStitchOption2Page(CStitchOption1Page*, Profile* profile, QWidget* parent)
    : QWizardPage(parent), profile(profile) {
  setObjectName("IDD_STITCHOPTION2");
  setTitle(LoText("ids_stitch"));
  setFinalPage(true);
  // The limits repeat the slider ranges in the table below: the two confidences start at 1, the
  // two strengths at 0.
  matchConf = StitchStoredInt(profile, "matchconf", 65, 1, 100);
  confThresh = StitchStoredInt(profile, "confthresh", 100, 1, 100);
  matchStrength = StitchStoredInt(profile, "matchstrength", 25, 0, 100);
  blendStrength = StitchStoredInt(profile, "blendstrength", 5, 0, 100);
  auto* grid = new QGridLayout(this);
  // Each row holds the address of a slider member, so the loop can create the slider and store it
  // in that member in one step.
  struct Row {
    QSlider** slider;
    const char *id, *label, *text;
    int lo;
  } rows[4] = {{&matchConf_, "1421", "1141", "Match Confidence:", 1},
               {&confThresh_, "1423", "1177", "Panorama Confidence:", 1},
               {&matchStrength_, "1425", "1182", "Match Strength:", 0},
               {&blendStrength_, "1426", "1145", "Blend Strength:", 0}};
  for (int i = 0; i < 4; ++i) {
    QSlider* s = *rows[i].slider = new QSlider(Qt::Horizontal, this);
    s->setObjectName(rows[i].id);
    s->setRange(rows[i].lo, 100);
    labels_[i] = new QLabel(this);
    labels_[i]->setObjectName(rows[i].label);
    grid->addWidget(new QLabel(rows[i].text, this), i, 0);
    grid->addWidget(s, i, 1);
    grid->addWidget(labels_[i], i, 2);
    // Connected after setRange, which may already move the value from 0 to 1; initializePage fills
    // the labels at the end. The index is captured by value because the loop variable is gone when
    // the slider moves.
    connect(s, &QSlider::valueChanged, this, [this, i](int v) { labels_[i]->setText(QString::number(v)); });
  }
  auto* defaults = ListButton("1092", "Defaults", this);
  grid->addWidget(defaults, 4, 2);
  connect(defaults, &QPushButton::clicked, this, [this] {
    matchConf = 65, confThresh = 100, matchStrength = 25, blendStrength = 5;
    initializePage();
  });
  initializePage();
}

void CStitchOption2Page::initializePage() {
  const std::pair<QSlider*, int> values[4] = {
      {matchConf_, matchConf}, {confThresh_, confThresh}, {matchStrength_, matchStrength}, {blendStrength_, blendStrength}};
  for (int i = 0; i < 4; ++i) {
    values[i].first->setValue(values[i].second);
    // Written directly as well, because valueChanged is not emitted when the value stays the same:
    // a new slider set to 0 would leave its label empty.
    labels_[i]->setText(QString::number(values[i].first->value()));
  }
}

void CStitchOption2Page::cleanupPage() {
  if (!StitchSheetClosing(wizard())) Store();
}

void CStitchOption2Page::Store() {
  matchConf = matchConf_->value(), confThresh = confThresh_->value();
  matchStrength = matchStrength_->value(), blendStrength = blendStrength_->value();
  StitchStoreInt(profile, "matchconf", matchConf);
  StitchStoreInt(profile, "confthresh", confThresh);
  StitchStoreInt(profile, "matchstrength", matchStrength);
  StitchStoreInt(profile, "blendstrength", blendStrength);
}

CStitchPropertySheet::CStitchPropertySheet(Profile* profile, const std::vector<ImageSourceDesc>* sources,
                                           QWidget* parent)
    : QWizard(parent) {
  setObjectName("ids_stitch");
  setWindowTitle(LoText("ids_stitch"));
  setWizardStyle(QWizard::ClassicStyle);
  // Nothing lies before the first page: no Back button there.
  setOption(QWizard::NoBackButtonOnStartPage);
  // Without sources imagePage stays null, which marks the two-page form for Chosen(), and the
  // wizard starts at the first option page.
  if (sources) setPage(kImagePage, imagePage = new CStitchImagePage(*sources, this));
  option1 = new CStitchOption1Page(!sources, profile, this);
  option2 = new CStitchOption2Page(option1, profile, this);
  setPage(kOption1Page, option1);
  setPage(kOption2Page, option2);
  setStartId(sources ? kImagePage : kOption1Page);
}

// The flag is up just while the base class closes the wizard, so clean-up calls from there do not
// store the pages. It is lowered again so that a sheet shown once more stores on Back as before.
void CStitchPropertySheet::done(int result) {
  closing = true;
  QWizard::done(result);
  closing = false;
}

// The order differs from that of the pages and fields, with the blend strength before the match
// strength. The default settings give 0, 65, 100, 5, 25, 1, 0, 2, 2, 0.
void CStitchPropertySheet::Parameters(int out[10]) const {
  const int values[10] = {option1->direction,     option2->matchConf,   option2->confThresh,
                          option2->blendStrength, option2->matchStrength, option1->projection,
                          option1->reserved,      option1->seamFinder,  option1->exposure,
                          option1->bundleAdjust};
  std::copy(values, values + 10, out);
}

std::vector<int> CStitchPropertySheet::Chosen() const {
  return imagePage ? imagePage->Lists()->SelectedSources() : std::vector<int>{};
}

// ---- HDR ----

CHdrDlg::CHdrDlg(const std::vector<ImageSourceDesc>& sources, QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_HDR");
  setWindowTitle("High Dynamic Range (HDR)");
  ok_ = ListButton("1", "OK", this);
  auto* cancel = ListButton("2", "Cancel", this);
  auto* v = new QVBoxLayout(this);
  // The size rule is on, since exposure fusion takes images of one size.
  lists_ = new ImageListPair(sources, true, this, this);
  v->addWidget(lists_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok_);
  row->addWidget(cancel);
  v->addLayout(row);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Filling the lists sends no notice, so the state of OK is set here once; it starts disabled.
  ListsChanged();
}

// The pointer checks cover a call that comes before the button or the lists are assigned.
void CHdrDlg::ListsChanged() {
  if (ok_) ok_->setEnabled(lists_ && lists_->Selected().size() > 1);
}
