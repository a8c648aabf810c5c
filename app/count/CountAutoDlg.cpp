/*
 * Runs the list of count classes of a document and the small dialog for its watershed and Otsu
 * classes. The table only mirrors State().classes, row for row. Adding or editing hands a class
 * and its index (-1 for a new one) to a method dialog, which reports back when it ends; the class
 * is then stored or the output restored. Changes to the list post a message that segments again
 * with the whole list, except a deletion, which the run handles by itself. Rows kept across a
 * dialog or popup are checked against the list again before use.
 */
#include "app/count/CountAutoDlg.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/CountRun.h"
#include "app/core/Dpi.h"
#include "app/core/ImageDocument.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/Profile.h"
#include "app/count/CountColorCubeDlg.h"
#include "app/count/CountHistogramDlg.h"
#include "app/count/CountOptionDlg.h"
#include "app/count/CountViewExtension.h"
#include "app/count/SegmentationEngine.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/win/Utf.h"

namespace count {

namespace {

QString ToQ(const std::u16string& s) { return QString::fromStdU16String(s); }

// The red byte is the lowest: 0x0000FF is pure red, and 0xF0CAA6 gives red 0xA6, green 0xCA and
// blue 0xF0.
QColor ColourOf(uint32_t colourRef) {
  return QColor(int(colourRef & 0xFF), int((colourRef >> 8) & 0xFF), int((colourRef >> 16) & 0xFF));
}

QPushButton* Button(QWidget* parent, const char* name, const char* key) {
  auto* b = new QPushButton(LoText(key), parent);
  b->setObjectName(QString::fromLatin1(name));
  // Enter closes the dialog; no button takes it.
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

// The in-place name editor: control 3.
class CategoryDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor) editor->setObjectName(QStringLiteral("3"));
    return editor;
  }
};

}  // namespace

// The casts pick the CountAutoSave overloads of ToJson and FromJson. The body fills the menu and
// the list last, once the presets are loaded and the signals and the message handler are in place.
CCountAutoDlg::CCountAutoDlg(core::ImageDocument& document, CountWindowsImpl& windows, QWidget* parent)
    : QDialog(parent),
      document_(document),
      windows_(windows),
      presets_(kAutoPresets, static_cast<void (*)(nlohmann::json&, const CountAutoSave&)>(&ToJson),
               static_cast<void (*)(const nlohmann::json&, CountAutoSave&)>(&FromJson)) {
  setObjectName(QStringLiteral("IDD_COUNT_AUTO"));
  // The dialog deletes itself when it closes, so it must live on the heap, and whoever keeps a
  // pointer to it must expect it to go.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(LoText("IDD_COUNT_AUTO"));

  list_ = new QTableWidget(0, 4, this);
  list_->setObjectName(QStringLiteral("1136"));
  list_->setHorizontalHeaderLabels({LoText("ids_en"), LoText("ids_cate"), LoText("ids_color"), LoText("ids_llcolor")});
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::SelectedClicked);
  list_->setItemDelegateForColumn(1, new CategoryDelegate(list_));
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  // Each column at least as wide as its heading and a margin, so no heading is cut.
  const QFontMetrics headings(list_->horizontalHeader()->font());
  int fixed = 0;
  // Column 1 is left out because it stretches. Its heading's width is added to the minimum width
  // below instead, so that narrowing the dialog cannot squeeze it away.
  for (int c : {0, 2, 3}) {
    const int width = std::max(ScaleDpi(24), headings.horizontalAdvance(list_->horizontalHeaderItem(c)->text()) + ScaleDpi(16));
    list_->setColumnWidth(c, width);
    fixed += width;
  }
  const int category = headings.horizontalAdvance(list_->horizontalHeaderItem(1)->text()) + ScaleDpi(16);
  list_->setMinimumWidth(fixed + category + ScaleDpi(4) + 2 * list_->frameWidth());

  add_ = Button(this, "1092", "IDD_COUNT_AUTO.1092");
  delete_ = Button(this, "1101", "IDD_COUNT_AUTO.1101");
  edit_ = Button(this, "1131", "IDD_COUNT_AUTO.1131");
  options_ = Button(this, "1063", "IDD_COUNT_AUTO.1063");
  preset_ = MakePresetButton(this, LoText("IDD_COUNT_AUTO.1542"));

  auto* menu = new QMenu(add_);
  menu->setObjectName(QStringLiteral("IDR_COUNT_AUTO"));
  struct Item {
    int id;
    const char* key;
    int method;
  } items[] = {{30255, "idm_30255", kMethodRgb}, {30254, "idm_30254", kMethodHsv}, {30262, "idm_30262", kMethodColorCube}, {0, nullptr, 0},
               {30256, "idm_30256", kMethodWatershed}, {30257, "idm_30257", kMethodOtsuDark},
               {30258, "idm_30258", kMethodOtsuBright}};
  for (const Item& it : items) {
    // The entry with a null key stands for the separator between the two groups of methods.
    if (!it.key) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(LoText(it.key));
    a->setObjectName(QString::number(it.id));
    a->setProperty("lokyraKey", QString::fromLatin1(it.key));
    // The lambda takes a copy of the number, since `it` refers to a local array that is gone by
    // the time the user picks an item.
    const int method = it.method;
    connect(a, &QAction::triggered, this, [this, method] { OnAdd(method); });
  }
  add_->setMenu(menu);

  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {add_, delete_, edit_, options_}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(preset_);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  resize(520, 240);

  connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(edit_, &QPushButton::clicked, this, [this] { OnEdit(); });
  connect(options_, &QPushButton::clicked, this, [this] { OnOptions(); });
  connect(list_, &QTableWidget::cellClicked, this, [this](int row, int column) {
    if (column == 2 || column == 3) OnColourCell(row, column);
  });
  QMenu* presetMenu = preset_->menu();
  const auto fillPresets = [this, presetMenu] {
    // Presets of the image's bit count only; they keep their list positions.
    std::vector<bool> shown;
    // One flag for each record, in the same order, hidden presets included. That keeps a menu
    // command's offset equal to the index into `records`, which OnPresetMenu relies on.
    for (const CountAutoSave& p : presets_.records) shown.push_back(p.bits == Bits());
    FillPresetMenu(presetMenu, PresetMenuItems(presets_.Names(), shown));
    lokyra_menu(presetMenu);
  };
  connect(presetMenu, &QMenu::aboutToShow, this, fillPresets);
  connect(presetMenu, &QMenu::triggered, this, [this](QAction* a) { OnPresetMenu(a->data().toInt()); });
  connect(list_, &QTableWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(list_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { OnItemChanged(item); });
  // The receiving end of PostRun: the segmentation starts from the event loop and not from inside
  // the signal that changed the list.
  OnMessage(kRunSegmentation, [this](ui::MessageEvent&) {
    RunSegmentation();
    return LRESULT(0);
  });

  lokyra_dialog(this, "IDD_COUNT_AUTO");
  lokyra_menu(menu);
  // Loading comes before the first fill, because the menu is built from the loaded records.
  presets_.Load(windows_.ProfileOf());
  fillPresets();
  FillList();
}

CCountAutoDlg::~CCountAutoDlg() {
  // Set before the method dialogs are closed: their reports then only clear the pointers and do
  // not redraw the output for a dialog that is going away.
  destroying_ = true;
  if (popup_) {
    // The bar's pointer to this dialog is cleared before the popup is deleted, so nothing in the
    // popup's teardown can reach the dialog through it.
    popup_->Bar()->owner = nullptr;
    delete popup_.data();
  }
  CloseMethodDialogs();
}

bool CCountAutoDlg::event(QEvent* e) {
  if (HandleMessageEvent(e)) return true;
  return QDialog::event(e);
}

void CCountAutoDlg::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // The in-place editor takes its own Enter before it gets here.
    close();
    return;
  }
  QDialog::keyPressEvent(e);
}

void CCountAutoDlg::done(int r) {
  closing_ = true;
  QDialog::done(r);  // deletes the dialog (WA_DeleteOnClose)
}

void CCountAutoDlg::closeEvent(QCloseEvent* e) {
  closing_ = true;
  // Closing them here, while `destroying_` is still false, lets each report restore the document's
  // output. The same call in the destructor skips that.
  CloseMethodDialogs();
  QDialog::closeEvent(e);
}

void CCountAutoDlg::CloseMethodDialogs() {
  if (otsu_) {
    // Abandon reports to OnOtsuDialogClosed, which clears `otsu_` while the call is still running;
    // the local keeps the dialog at hand. The other two dialogs are treated the same way.
    CCountOtsuDlg* d = otsu_;
    d->Abandon();
  }
  if (cube_) {
    CCountColorCubeDlg* d = cube_;
    d->Abandon();
  }
  if (histogram_) {
    CCountHistogramDlg* d = histogram_;
    d->Abandon();
  }
}

void CCountAutoDlg::FillList() {
  // While this is set, OnItemChanged ignores the table's signals. Otherwise the program's own
  // filling could be taken for edits by the user and start runs.
  filling_ = true;
  const std::vector<CountClass>& classes = State().classes;
  list_->setRowCount(int(classes.size()));
  for (int row = 0; row < int(classes.size()); ++row) {
    const CountClass& c = classes[size_t(row)];
    auto* check = new QTableWidgetItem;
    check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    check->setCheckState(c.params.enable ? Qt::Checked : Qt::Unchecked);
    list_->setItem(row, 0, check);
    auto* name = new QTableWidgetItem(ToQ(c.category));
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    name->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    list_->setItem(row, 1, name);
    for (int col : {2, 3}) {
      auto* cell = new QTableWidgetItem;
      cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      // Column 2 shows the class colour and column 3 the label colour; OnColourCell and
      // OnColorChosen use the same split.
      cell->setBackground(ColourOf(col == 2 ? c.colour : c.options.labelcolor));
      list_->setItem(row, col, cell);
    }
  }
  filling_ = false;
  UpdateButtons();
}

int CCountAutoDlg::CurrentRow() const {
  const QList<QTableWidgetSelectionRange> ranges = list_->selectedRanges();
  // Nothing selected gives -1, which callers treat as no class.
  if (ranges.size() != 1 || ranges[0].rowCount() != 1) return -1;
  return ranges[0].topRow();
}

void CCountAutoDlg::UpdateButtons() {
  const int row = CurrentRow();
  const bool one = row >= 0 && row < int(State().classes.size());
  delete_->setEnabled(one);
  edit_->setEnabled(one);
  options_->setEnabled(one);
}

void CCountAutoDlg::OnItemChanged(QTableWidgetItem* item) {
  if (filling_ || !item) return;
  std::vector<CountClass>& classes = State().classes;
  const int row = item->row();
  if (row < 0 || row >= int(classes.size())) return;
  CountClass& c = classes[size_t(row)];
  if (item->column() == 0) {
    const int on = item->checkState() == Qt::Checked ? 1 : 0;
    // The signal does not say what changed in the cell, so the tick is compared with the stored
    // flag and only a real change starts a run.
    if (on == c.params.enable) return;
    c.params.enable = on;
    PostRun();
  } else if (item->column() == 1) {
    // A blank or unchanged name keeps the old one.
    const std::u16string text = TrimBlanks(item->text().toStdU16String());
    // Typing "cells " over "cells" trims to the stored name: the cell gets its old text back and
    // nothing runs. Setting the text signals again, hence `filling_` around it.
    if (text.empty() || text == c.category) {
      filling_ = true;
      item->setText(ToQ(c.category));
      filling_ = false;
      return;
    }
    c.category = text;
    filling_ = true;
    item->setText(ToQ(text));
    filling_ = false;
    PostRun();
  }
}

// Posted, so that the caller finishes first. The list is read when the message arrives, so edits
// made up to then are all in that run.
void CCountAutoDlg::PostRun() { ui::Post(this, kRunSegmentation); }

void CCountAutoDlg::RunSegmentation() {
  const std::vector<CountClass>& classes = State().classes;
  PackedDib* image = document_.Image();
  if (!image) return;
  const int step = GetSampleStep(int(reinterpret_cast<const BITMAPINFOHEADER*>(image)->biBitCount));
  // Both vectors get an entry for every class, ticked or not, so index i in each is also the row
  // in the list. Skipping a class here would shift the ones after it.
  std::vector<SegmClassParams> params;
  std::vector<SegmClassOptions> options;
  for (const CountClass& c : classes) {
    params.push_back(CountClassToRenderParams(c));
    options.push_back(CountClassToRenderOptions(c.colour, c.options, step));
  }
  CountViewExtension* views = CountViewsOf(windows_.Registry());
  if (!views) return;
  views->BeginObjectCount(document_);
  // Asked for only after BeginObjectCount, since there may be no run before it. The cast gives
  // null for a missing run and for one of another kind, and then nothing is drawn.
  auto* run = dynamic_cast<SegmentationRun*>(document_.Count());
  if (!run) return;
  // An empty list is still processed, with a count of 0 and null arrays, so removing the last
  // class by a preset also reaches the output.
  run->Process(document_.Image(), int(params.size()), params.empty() ? nullptr : params.data(),
               options.empty() ? nullptr : options.data());
  views->CountOutputChanged(document_);
}

void CCountAutoDlg::OnAdd(int method) {
  // The range check leans on the order of the method numbers, with kMethodRgb the lowest and
  // kMethodOtsuBright the highest. An open method dialog blocks a second one.
  if (MethodDialogOpen() || method < kMethodRgb || method > kMethodOtsuBright) return;
  const NewClassDefaults d = ReadNewClassDefaults(windows_.ProfileOf());
  CountClass c;
  c.colour = d.colour;
  c.options = d.options;
  // The new class lives only in the method dialog until that is accepted. Its index of -1 later
  // makes StoreClass append it; a cancelled dialog leaves the list untouched.
  c.params.method = method;
  if (method == kMethodRgb || method == kMethodHsv) {
    OpenHistogramDialog(method == kMethodRgb, -1, c);
    return;
  }
  QDialog* opened = nullptr;
  if (method == kMethodColorCube) opened = cube_ = new CCountColorCubeDlg(this, -1, c);
  else opened = otsu_ = new CCountOtsuDlg(this, method, -1, c);
  opened->show();
}

void CCountAutoDlg::OnEdit() {
  const int row = CurrentRow();
  const std::vector<CountClass>& classes = State().classes;
  if (MethodDialogOpen() || row < 0 || row >= int(classes.size())) return;
  const CountClass& c = classes[size_t(row)];
  if (c.params.method == kMethodColorCube) {
    cube_ = new CCountColorCubeDlg(this, row, c);
    cube_->show();
    return;
  }
  if (c.params.method == kMethodRgb || c.params.method == kMethodHsv) {
    OpenHistogramDialog(c.params.method == kMethodRgb, row, c);
    return;
  }
  // What is left here are the watershed and the two Otsu methods, which share one dialog. A class
  // with any other method number opens nothing.
  if (c.params.method < kMethodWatershed || c.params.method > kMethodOtsuBright) return;
  otsu_ = new CCountOtsuDlg(this, c.params.method, row, c);
  otsu_->show();
}

void CCountAutoDlg::OpenHistogramDialog(bool rgb, int classIndex, const CountClass& cls) {
  histogram_ = new CCountHistogramDlg(this, rgb, classIndex, cls);
  if (QWidget* parent = parentWidget()) {
    const QPoint centre = parent->mapToGlobal(parent->rect().center());
    // Centred on this dialog's parent, not on the dialog itself: with the parent's centre at (800,
    // 500), a window of 400 by 300 gets its corner at (600, 350). Without a parent the position is
    // left to the window system.
    histogram_->move(centre - QPoint(histogram_->width() / 2, histogram_->height() / 2));
  }
  histogram_->show();
}

CCountHistogramDlg* CCountAutoDlg::HistogramDialog() const { return histogram_.data(); }

void CCountAutoDlg::BeginCount() {
  if (CountViewExtension* views = CountViewsOf(windows_.Registry())) views->BeginObjectCount(document_);
}

void CCountAutoDlg::OnOptions() {
  const int row = CurrentRow();
  if (row < 0 || row >= int(State().classes.size())) return;
  const CountClass& c = State().classes[size_t(row)];
  CCountOptionDlg dlg(c.colour, c.options, windows_.ProfileOf(), this, this);
  if (RunModal(&dlg) != QDialog::Accepted) return;
  // The list may have changed while the dialog ran.
  std::vector<CountClass>& classes = State().classes;
  if (row >= int(classes.size())) return;
  classes[size_t(row)].colour = dlg.ClassColour();
  classes[size_t(row)].options = dlg.Options();
  FillList();
  // The edited row is selected again after the rebuild, so the Delete, Edit and Options buttons go
  // on acting on it.
  list_->selectRow(row);
  PostRun();
}

void CCountAutoDlg::OnColourCell(int row, int column) {
  // A click on a colour cell while the popup is open only closes it; another click is needed to
  // open it for the new cell.
  if (popup_) {
    popup_->close();
    return;
  }
  const std::vector<CountClass>& classes = State().classes;
  if (row < 0 || row >= int(classes.size())) return;
  static const std::vector<COLORREF> kColours = {
      0x0000FF, 0x00FF00, 0xFF0000, 0x000080, 0xFFFF00, 0x008000, 0xFF00FF, 0x008080, 0x800000, 0x00FFFF,
      0x800080, 0x808000, 0xC0DCC0, 0xF0CAA6, 0x8080C0, 0x0080C0, 0x8000C0, 0x80C000, 0xFFC000, 0x00C0A8};
  // The choice arrives later through OnColorChosen, which gets only the colour, so the cell it
  // belongs to is remembered here.
  colourRow_ = row;
  colourColumn_ = column;
  const CountClass& c = classes[size_t(row)];
  CMFCColorBarEx::Setup setup;
  setup.colors = kColours;
  // The 20 colours fall into 4 rows of 5. Their bytes run blue, green, red, so 0xFFFF00 is cyan;
  // the automatic colour below is red for the class and green for the label.
  setup.columns = 5;
  setup.automaticText = LoText("ids_default");
  setup.automatic = column == 2 ? 0x0000FF : 0x00FF00;
  setup.otherText = LoText("ids_colorbuttonother");
  setup.current = column == 2 ? c.colour : c.options.labelcolor;
  popup_ = new CMFCColorPopupMenuEx(setup, this);
  popup_->Bar()->owner = this;
  const QRect cell = list_->visualRect(list_->model()->index(row, column));
  // visualRect counts from the viewport, so the viewport and not the table maps the point to the
  // screen. The popup opens right under the cell.
  popup_->move(list_->viewport()->mapToGlobal(cell.bottomLeft()));
  popup_->show();
  popup_->Bar()->setFocus();
}

void CCountAutoDlg::OnColorChosen(COLORREF color) {
  std::vector<CountClass>& classes = State().classes;
  // The list may have become shorter while the popup was open; the choice is then dropped.
  if (colourRow_ < 0 || colourRow_ >= int(classes.size())) return;
  CountClass& c = classes[size_t(colourRow_)];
  // A reference to the field itself, so the one assignment below writes whichever colour the
  // clicked column shows.
  uint32_t& stored = colourColumn_ == 2 ? c.colour : c.options.labelcolor;
  // The same colour again does not rerun.
  if (stored == color) return;
  stored = color;
  FillList();
  PostRun();
}

void CCountAutoDlg::OnBarDestroyed() { popup_ = nullptr; }

void CCountAutoDlg::OnColorDialog(bool opening) {
  if (CountViewExtension* views = CountViewsOf(windows_.Registry()))
    views->HoldCountWindows(document_, opening);
}

int CCountAutoDlg::RunModal(QDialog* dialog) {
  CountViewExtension* views = CountViewsOf(windows_.Registry());
  // Without the view extension the dialog still runs modally, just without the views taking part.
  return views ? views->RunModal(document_, dialog) : dialog->exec();
}

int CCountAutoDlg::Bits() const {
  const PackedDib* image = document_.Image();
  // With no image loaded the answer is 24. The value both filters the preset menu and is stored
  // with a new preset, so the two must come from the same place.
  return image ? int(reinterpret_cast<const BITMAPINFOHEADER*>(image)->biBitCount) : 24;
}

void CCountAutoDlg::ShowPixelColor(const int* rgb) {
  if (cube_) cube_->ShowPixelColor(rgb);
  if (histogram_) histogram_->ShowPixelValue(rgb);
}

void CCountAutoDlg::SetColourPick(bool on) { State().colourPick = on; }

void CCountAutoDlg::SetSampleSize(int index) { State().sampleSize = index; }

void CCountAutoDlg::RenderPreview(const core::CountRenderClass& cls) {
  if (CountViewExtension* views = CountViewsOf(windows_.Registry()))
    views->RenderSegmentation(document_, cls);
}

void CCountAutoDlg::OnPresetMenu(int command) {
  if (command == kPresetSaveCommand) {
    SaveAsPreset();
  } else if (command == kPresetManageCommand) {
    ManagePresets(this, this, windows_.ProfileOf(), presets_);
  } else if (command >= kPresetFirstCommand && command < kPresetFirstCommand + int(kMaxPresets) &&
             size_t(command - kPresetFirstCommand) < presets_.Size()) {
    // The offset from kPresetFirstCommand is the record's index: kPresetFirstCommand + 2 applies
    // the third preset. The size check above drops a command whose record no longer exists.
    ApplyPreset(size_t(command - kPresetFirstCommand));
  }
}

void CCountAutoDlg::SaveAsPreset() {
  std::u16string name;
  if (!AskPresetName(this, this, presets_, QString(), name)) return;
  // The preset takes a copy of the whole class list, so later edits to the list do not change it.
  presets_.records.push_back({name, Bits(), State().classes});
  presets_.Store(windows_.ProfileOf());
}

void CCountAutoDlg::ApplyPreset(size_t index) {
  // A method dialog holds a class index: the list stays while one is open.
  if (MethodDialogOpen() || index >= presets_.Size()) return;
  // The preset replaces the list, it does not add to it.
  State().classes = presets_.records[index].classes;
  FillList();
  PostRun();
}

void CCountAutoDlg::OnDelete() {
  const int row = CurrentRow();
  std::vector<CountClass>& classes = State().classes;
  // A method dialog holds its class's index: nothing moves while one is open.
  if (MethodDialogOpen() || row < 0 || row >= int(classes.size())) return;
  classes.erase(classes.begin() + row);
  FillList();
  auto* run = dynamic_cast<SegmentationRun*>(document_.Count());
  if (!run || !document_.Image()) return;
  // The run is given the row the class had and removes it by itself, so no new segmentation is
  // posted. Without a run or an image, only the list changes.
  run->DeleteClass(document_.Image(), row);
  if (CountViewExtension* views = CountViewsOf(windows_.Registry())) views->CountOutputChanged(document_);
}

void CCountAutoDlg::OnOtsuDialogClosed(CCountOtsuDlg* dialog, bool accepted) {
  // A report from a dialog other than the one held is ignored, so a late one cannot clear the
  // pointer to its successor.
  if (!otsu_ || otsu_ != dialog) return;
  otsu_ = nullptr;
  if (destroying_) return;
  if (accepted) {
    CountClass c = dialog->Class();
    // These parameters come with `enable` set, so accepting the dialog for an unticked class ticks
    // it again.
    c.params = dialog->GetMethodParams();
    if (StoreClass(std::move(c), dialog->ClassIndex())) return;
  }
  RestoreOutput();
}

bool CCountAutoDlg::StoreClass(CountClass c, int index) {
  // Without a run (it could not start: the view said why) the list stays as it was.
  BeginCount();
  // True tells the caller that nothing is left to do: without a run there is no output to restore
  // either.
  if (!document_.Count()) return true;
  std::vector<CountClass>& classes = State().classes;
  if (index == -1) {
    classes.push_back(std::move(c));
  } else if (index >= 0 && index < int(classes.size())) {
    classes[size_t(index)] = std::move(c);
  } else {
    // For example index 2 when only two classes remain. The caller then restores the output as
    // after a cancel.
    return false;  // the list moved meanwhile: nothing to write
  }
  FillList();
  PostRun();
  return true;
}

void CCountAutoDlg::RestoreOutput() {
  // The dialog's preview (if any) goes; the output comes back from the last result.
  if (core::CountRun* run = document_.Count(); run && document_.Image()) {
    run->OutImage(document_.Image());
    if (CountViewExtension* views = CountViewsOf(windows_.Registry()))
      views->CountOutputChanged(document_);
  }
}

void CCountAutoDlg::OnColorCubeDialogClosed(CCountColorCubeDlg* dialog, bool accepted) {
  if (!cube_ || cube_ != dialog) return;
  cube_ = nullptr;
  if (destroying_) return;
  if (accepted) {
    CountClass c;
    c.category = dialog->Category();
    c.colour = dialog->ClassColour();
    c.params = dialog->GetMethodParams();
    c.options = dialog->Options();
    if (StoreClass(std::move(c), dialog->ClassIndex())) return;
  }
  RestoreOutput();
}

void CCountAutoDlg::OnHistogramDialogClosed(CCountHistogramDlg* dialog, bool accepted) {
  if (!histogram_ || histogram_ != dialog) return;
  histogram_ = nullptr;
  if (destroying_) return;
  if (accepted) {
    CountClass c;
    c.category = dialog->Category();
    c.colour = dialog->ClassColour();
    c.params = dialog->GetClassParams();
    c.options = dialog->Options();
    // A stored class is drawn by the posted run. The output is restored only after a cancel or
    // when the class's place in the list is gone.
    if (StoreClass(std::move(c), dialog->ClassIndex())) return;
  }
  RestoreOutput();
}

// ---- the Otsu and watershed method dialog ------------------------------------------------------

CCountOtsuDlg::CCountOtsuDlg(CCountAutoDlg* owner, int method, int classIndex, const CountClass& cls)
    : QDialog(owner),
      owner_(owner),
      presets_(kOtsuPresets, &CountOtsuSaveToJson, &CountOtsuSaveFromJson),
      method_(method),
      classIndex_(classIndex),
      class_(cls) {
  setObjectName(QStringLiteral("IDD_COUNT_COLORCUBE"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* label = new QLabel(LoText("IDD_COUNT_COLORCUBE.1058"), this);
  label->setObjectName(QStringLiteral("1058"));
  auto* edit = category_ = new QLineEdit(ToQ(cls.category), this);
  edit->setObjectName(QStringLiteral("1057"));
  auto* options = new QPushButton(LoText("IDD_COUNT_COLORCUBE.1103"), this);
  options->setObjectName(QStringLiteral("1103"));
  options->setAutoDefault(false);
  QPushButton* preset = MakePresetButton(this, LoText("IDD_COUNT_COLORCUBE.1542"));
  auto* cancel = new QPushButton(LoText("ids_cancel"), this);
  cancel->setObjectName(QStringLiteral("2"));
  auto* ok = new QPushButton(LoText("ids_ok"), this);
  ok->setObjectName(QStringLiteral("1"));
  // Enter accepts here, unlike in the class list, so the options button is kept from becoming the
  // default.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(edit, 1);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {options, preset}) buttons->addWidget(b);
  buttons->addStretch(1);
  for (QPushButton* b : {cancel, ok}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addLayout(buttons);
  lokyra_dialog(this, "IDD_COUNT_COLORCUBE");
  // Every method other than the two Otsu ones gets the watershed caption.
  const char* caption = method == kMethodOtsuDark ? "ids_ocsd" : method == kMethodOtsuBright ? "ids_ocsb" : "ids_ocws";
  setWindowTitle(LoText(caption));
  presets_.Load(owner ? owner->ProfileOf() : nullptr);
  connect(options, &QPushButton::clicked, this, [this] { OnOptions(); });
  QMenu* menu = preset->menu();
  const auto fill = [this, menu] {
    // Every preset is offered, whatever the image.
    FillPresetMenu(menu, PresetMenuItems(presets_.Names()));
    lokyra_menu(menu);
  };
  connect(menu, &QMenu::aboutToShow, this, fill);
  connect(menu, &QMenu::triggered, this, [this](QAction* a) { OnPresetMenu(a->data().toInt()); });
  fill();
}

void CCountOtsuDlg::OnOptions() {
  CCountOptionDlg dlg(class_.colour, class_.options, owner_ ? owner_->ProfileOf() : nullptr, owner_, this);
  if (RunModalWith(owner_, &dlg) != QDialog::Accepted) return;
  // Only the dialog's own copy changes; the list sees the new colour and options when the dialog
  // is accepted.
  class_.colour = dlg.ClassColour();
  class_.options = dlg.Options();
}

void CCountOtsuDlg::SaveAsPreset() {
  if (presets_.Size() >= kMaxPresets) return;
  const std::u16string category = TrimBlanks(category_->text().toStdU16String());
  std::u16string name;
  if (!AskPresetName(this, owner_, presets_, ToQ(category), name)) return;
  // No method is put into the record, so a preset saved from the watershed dialog can be used for
  // an Otsu class as well.
  presets_.records.push_back({name, category, class_.colour, class_.options});
  presets_.Store(owner_ ? owner_->ProfileOf() : nullptr);
}

void CCountOtsuDlg::OnPresetMenu(int command) {
  Profile* profile = owner_ ? owner_->ProfileOf() : nullptr;
  if (command == kPresetSaveCommand) {
    SaveAsPreset();
  } else if (command == kPresetManageCommand) {
    ManagePresets(this, owner_, profile, presets_);
  } else if (command >= kPresetFirstCommand && command < kPresetFirstCommand + int(kMaxPresets) &&
             size_t(command - kPresetFirstCommand) < presets_.Size()) {
    const CountOtsuSave& p = presets_.records[size_t(command - kPresetFirstCommand)];
    class_.category = p.category;
    // The field must follow the preset, because accept reads the name back from it and would
    // otherwise restore the old one.
    category_->setText(ToQ(p.category));
    class_.colour = p.color;
    class_.options = p.extra;
  }
}

// Covers a dialog destroyed without an answer. After an earlier report this does nothing.
CCountOtsuDlg::~CCountOtsuDlg() { Finish(false); }

CountMethodParams CCountOtsuDlg::GetMethodParams() const {
  CountMethodParams p;
  p.enable = 1;
  p.method = method_;
  return p;
}

void CCountOtsuDlg::accept() {
  class_.category = TrimBlanks(category_->text().toStdU16String());
  if (Profile* profile = owner_ ? owner_->ProfileOf() : nullptr)
    profile->WriteInt("CountOtsuDlg", "zcolor", int(class_.colour));
  // The owner reads the class out of this dialog during the call, so it comes before
  // QDialog::accept, after which the dialog is deleted.
  Finish(true);
  QDialog::accept();
}

void CCountOtsuDlg::reject() {
  Finish(false);
  QDialog::reject();
}

void CCountOtsuDlg::Abandon() {
  Finish(false);
  // Closing a visible QDialog goes through reject, which calls Finish once more; that second call
  // has no effect.
  close();
}

void CCountOtsuDlg::Finish(bool accepted) {
  if (reported_) return;
  // Set before the owner is called, so the owner hears exactly one result even if its handling
  // leads back here.
  reported_ = true;
  if (owner_) owner_->OnOtsuDialogClosed(this, accepted);
}

}  // namespace count
