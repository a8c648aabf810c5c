/*
 * Combines several images, or channels captured from a live camera, into one colour picture and
 * lets the user tint, shift and adjust them. The dialog object holds the state, and the window it
 * creates forwards clicks to it; most commands change that state and then call Changed, which
 * refreshes the controls and requests a compose. Without a camera the compose runs at once on the
 * calling thread. Live, a worker thread composes: frameLock guards the shared state and wakeLock_
 * the wake flags and incoming frame, taken in that order when both are needed. The owner hears of
 * results through Notify.
 */
#include "app/multi/ColorCompositeDlg.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "app/core/AppContext.h"
#include "app/core/CommandIds.h"
#include "app/core/ExposureTimeText.h"
#include "app/core/PresetError.h"
#include "app/core/Profile.h"
#include "app/engine/Trelvo.h"
#include "app/core/PackedDib.h"
#include "app/multi/CompositePresetDlgs.h"
#include "app/multi/DyeTable.h"
#include "app/multi/DyeTint.h"
#include "app/multi/SelectColorDlg.h"
#include "app/widgets/DragImage.h"
#include "platform/lokyra/Lokyra.h"

using namespace composite_ids;

namespace {

// The worker calls this right after a compose while it still holds frameLock, so a probe must not
// try to take that lock. Null means no probe.
ComposeProbe g_composeProbe = nullptr;

// Red sits in the lowest byte, then green, then blue, so 0xFF8000 comes out as red 0, green 128,
// blue 255.
QColor CompositeQColour(uint32_t c) { return QColor(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF)); }

// The source-image defaults of an item (Reset, Delete, the source list dialog).
void CompositeToSource(CompositeItem& item) {
  item.brightness = item.contrast = item.gamma = 50;
  // With isChannel false the item leaves the channel list and shows up in the source combo at the
  // next FillLists. Its image stays.
  item.isChannel = false;
  item.background = false;
  item.offsetX = item.offsetY = 0;
  item.colour = 0xFFFFFF;
  item.enabled = true;
}

// A live channel that has no picture yet. It counts as a channel from the start, so FillLists
// gives it a row. FreeCaptured brings a captured item back to this kind.
CompositeItem CompositePendingItem() {
  CompositeItem item;
  item.kind = CompositeItem::Image::kPending;
  item.isChannel = true;
  item.enabled = true;
  item.colour = 0;
  return item;
}

QPushButton* CompositeButton(QWidget* parent, int id, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::number(id));
  // A push button in a dialog is auto-default unless told otherwise, and Enter could then press
  // one of these.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

void SetComposeProbe(ComposeProbe probe) { g_composeProbe = probe; }

// ---- the channel list ---------------------------------------------------------------------------

class CompositeChannelModel : public QAbstractTableModel {
 public:
  // The model keeps no rows of its own and reads them through dlg_.RowItem. Code that changes the
  // row mapping has to call Refill; code that changes just an item's contents calls Redraw.
  explicit CompositeChannelModel(CDialogColorComposite& dlg, QObject* parent) : QAbstractTableModel(parent), dlg_(dlg) {}
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : dlg_.RowCount(); }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == 0) return LoText("ids_en");
    if (section == 1) return LoText("ids_dye");
    return LoText(dlg_.IsLive() ? "ids_imag" : "ids_name");
  }
  Qt::ItemFlags flags(const QModelIndex& i) const override {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (i.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
  }
  QVariant data(const QModelIndex& i, int role) const override {
    const CompositeItem* item = dlg_.RowItem(i.row());
    if (!item) return {};
    if (role == Qt::ToolTipRole) return dlg_.GetTipText(i.row());
    switch (i.column()) {
      case 0: return role == Qt::CheckStateRole ? QVariant(item->enabled ? Qt::Checked : Qt::Unchecked) : QVariant();
      case 1:
        if (role == Qt::DisplayRole && item->background) return LoText("ids_background");
        // UserRole carries the swatch colour to CompositeSwatchDelegate. A background row gives
        // none, so the delegate leaves its text alone.
        if (role == Qt::UserRole && !item->background) return CompositeQColour(item->colour);
        if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
        return {};
      default:
        if (role != Qt::DisplayRole) return {};
        if (!dlg_.IsLive()) return item->name;
        if (item->kind == CompositeItem::Image::kCaptured) return LoText("ids_yes");
        if (item->kind == CompositeItem::Image::kPending) {
          // Just the first pending row gets the star, because OnCaptureChannel fills the first
          // pending item. With rows captured, pending, pending the star is on row 1.
          for (int r = 0; r < i.row(); ++r)
            if (const CompositeItem* before = dlg_.RowItem(r); before && before->kind == CompositeItem::Image::kPending)
              return QString();
          return QStringLiteral("*");
        }
        return QString();
    }
  }
  bool setData(const QModelIndex& i, const QVariant&, int role) override {
    if (role != Qt::CheckStateRole || i.column() != 0) return false;
    // The value passed in is ignored: ToggleEnabled flips the stored flag, which is the one the
    // check box shows. It also redraws the list and requests a compose.
    dlg_.ToggleEnabled(i.row());
    return true;
  }
  // A model reset makes the view read the row count again, but it also drops the selection. Use
  // Redraw where the rows stay the same.
  void Refill() {
    beginResetModel();
    endResetModel();
  }
  void Redraw() {
    if (rowCount({}) > 0) emit dataChanged(index(0, 0), index(rowCount({}) - 1, 2));
  }

 private:
  CDialogColorComposite& dlg_;
};

// The colour column: a swatch no higher than a text line, or the background's text.
class CompositeSwatchDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& i) const override {
    QStyledItemDelegate::paint(p, option, i);
    const QVariant c = i.data(Qt::UserRole);
    if (!c.isValid()) return;
    // With a row 30 high and a font height of 16 the swatch is 16 high; in a row of 18 it is 14.
    const int h = std::min(option.rect.height() - 4, option.fontMetrics.height());
    const QRect r(option.rect.left() + 4, option.rect.center().y() - h / 2, option.rect.width() - 8, h);
    p->fillRect(r, c.value<QColor>());
    p->setPen(option.palette.color(QPalette::Text));
    // drawRect with a one-pixel pen reaches one pixel beyond the rectangle's width and height, so
    // the frame is shrunk to lie on the edge of the filled area.
    p->drawRect(r.adjusted(0, 0, -1, -1));
  }
};

// ---- the window ---------------------------------------------------------------------------------

class CCompositeWnd : public QDialog, public ui::MessageTarget {
 public:
  CCompositeWnd(CDialogColorComposite& dlg, QWidget* parent) : QDialog(parent), dlg_(dlg) {
    setObjectName(QStringLiteral("IDD_COLOR_COMPOSITE"));
    setWindowTitle(LoText("IDD_COLOR_COMPOSITE"));
    // Closing the window deletes it, and its destructor tells dlg_, which then lets go of images,
    // worker and camera. dlg_ must therefore outlive the window.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    const bool live = dlg.IsLive();

    auto* left = new QVBoxLayout;
    // combo and more are made just for still images. Live they stay null, so code that touches
    // them has to test live_ or the pointer.
    if (!live) {
      auto* sources = new QHBoxLayout;
      combo = new QComboBox(this);
      combo->setObjectName(QStringLiteral("1178"));
      more = CompositeButton(this, 1101, QStringLiteral("..."));
      sources->addWidget(combo, 1);
      sources->addWidget(more);
      left->addLayout(sources);
      // An empty combo reports -1, which is stored as 0 so that sourceIndex stays in range once
      // entries come back.
      connect(combo, &QComboBox::currentIndexChanged, this, [this](int i) { dlg_.sourceIndex = std::max(0, i); });
      connect(more, &QPushButton::clicked, this, [this] { dlg_.OnSourceImages(); });
    }
    auto* row = new QHBoxLayout;
    add = CompositeButton(this, 1175, LoText("IDD_COLOR_COMPOSITE.1175"));
    item = new QToolButton(this);
    item->setObjectName(QStringLiteral("1181"));
    item->setText(LoText("IDD_COLOR_COMPOSITE.1181"));
    item->setPopupMode(QToolButton::InstantPopup);
    itemMenu = new QMenu(item);
    itemMenu->setObjectName(live ? QStringLiteral("IDR_COMPOSITE_ITEM_VIDEO") : QStringLiteral("IDR_COMPOSITE_ITEM"));
    item->setMenu(itemMenu);
    // Filled anew each time it opens, so that the enabled states fit the current selection and
    // items.
    connect(itemMenu, &QMenu::aboutToShow, this, [this] { dlg_.BuildItemMenu(itemMenu); });
    dye = CompositeButton(this, 1255, LoText("IDD_COLOR_COMPOSITE.1255"));
    preset = new QToolButton(this);
    preset->setObjectName(QStringLiteral("1092"));
    preset->setText(LoText("IDD_COLOR_COMPOSITE.1092"));
    preset->setPopupMode(QToolButton::InstantPopup);
    presetMenu = new QMenu(preset);
    presetMenu->setObjectName(QStringLiteral("IDR_COMPOSITE_PRESET"));
    preset->setMenu(presetMenu);
    connect(presetMenu, &QMenu::aboutToShow, this, [this] { dlg_.BuildPresetMenu(presetMenu); });
    for (QWidget* w : {static_cast<QWidget*>(add), static_cast<QWidget*>(item), static_cast<QWidget*>(dye),
                       static_cast<QWidget*>(preset)})
      row->addWidget(w);
    left->addLayout(row);
    connect(add, &QPushButton::clicked, this, [this] { dlg_.OnAdd(); });
    connect(dye, &QPushButton::clicked, this, [this] { dlg_.OnDye(); });

    list = new QTableView(this);
    list->setObjectName(QStringLiteral("1185"));
    model = new CompositeChannelModel(dlg, list);
    list->setModel(model);
    list->setItemDelegateForColumn(1, new CompositeSwatchDelegate(list));
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setStretchLastSection(true);
    list->setColumnWidth(0, std::max(24, fontMetrics().horizontalAdvance(LoText("ids_en")) + 16));
    list->setColumnWidth(1, std::max({24, fontMetrics().horizontalAdvance(LoText("ids_dye")) + 16,
                                      fontMetrics().horizontalAdvance(LoText("ids_background")) + 16}));
    list->setMinimumSize(260, 160);
    left->addWidget(list, 1);
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { dlg_.UpdateControls(); });
    if (live) list->viewport()->installEventFilter(this);

    auto* right = new QVBoxLayout;
    modes = new QButtonGroup(this);
    auto* all = new QRadioButton(LoText("IDD_COLOR_COMPOSITE.1195"), this);
    all->setObjectName(QStringLiteral("1195"));
    auto* selected = new QRadioButton(LoText("IDD_COLOR_COMPOSITE.1200"), this);
    selected->setObjectName(QStringLiteral("1200"));
    // The button ids are the values of mode: 0 adjusts the whole composite, 1 the selected
    // channel. UpdateControls looks the buttons up by them.
    modes->addButton(all, 0);
    modes->addButton(selected, 1);
    selected->setChecked(true);
    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(all);
    modeRow->addWidget(selected);
    right->addLayout(modeRow);
    connect(modes, &QButtonGroup::idClicked, this, [this](int id) { dlg_.OnModeChanged(id); });

    auto* arrows = new QGridLayout;
    // dx and dy go to OnOffset; row and column place the button in the grid. The up arrow adds 1
    // to y, so offsetY counts upward.
    struct Arrow {
      int id;
      QStyle::StandardPixmap icon;
      int dx, dy, row, column;
    } arrowTable[] = {{1346, QStyle::SP_ArrowUp, 0, 1, 0, 1},
                      {1350, QStyle::SP_ArrowDown, 0, -1, 2, 1},
                      {1225, QStyle::SP_ArrowLeft, -1, 0, 1, 0},
                      {1213, QStyle::SP_ArrowRight, 1, 0, 1, 2}};
    for (const Arrow& a : arrowTable) {
      QPushButton* b = CompositeButton(this, a.id, QString());
      b->setIcon(style()->standardIcon(a.icon));
      // Repeats while held; the platform gives no keyboard repeat speed here.
      b->setAutoRepeat(true);
      // Each repeat emits clicked again, so a held arrow moves the offset by one step every 250 ms
      // and requests a compose each time.
      b->setAutoRepeatDelay(250);
      b->setAutoRepeatInterval(250);
      const int dx = a.dx, dy = a.dy;
      connect(b, &QPushButton::clicked, this, [this, dx, dy] { dlg_.OnOffset(dx, dy); });
      arrows->addWidget(b, a.row, a.column);
      offsetButtons.push_back(b);
    }
    zero = CompositeButton(this, 1205, QStringLiteral("0,0"));
    arrows->addWidget(zero, 1, 1);
    connect(zero, &QPushButton::clicked, this, [this] { dlg_.OnZeroOffsets(); });
    right->addLayout(arrows);
    auto* xy = new QHBoxLayout;
    for (auto [edit, id] : {std::pair{&offsetX, 1228}, std::pair{&offsetY, 1230}}) {
      *edit = new QLineEdit(this);
      (*edit)->setObjectName(QString::number(id));
      (*edit)->setReadOnly(true);
      xy->addWidget(*edit);
    }
    right->addLayout(xy);

    auto* sliderRow = new QHBoxLayout;
    const struct {
      int slider, edit;
      const char* label;
    } sliderTable[] = {{1232, 1237, "B"}, {1240, 1245, "C"}, {1242, 1308, "G"}};
    for (int k = 0; k < 3; ++k) {
      auto* column = new QVBoxLayout;
      column->addWidget(new QLabel(QString::fromLatin1(sliderTable[k].label), this), 0, Qt::AlignHCenter);
      sliders[k] = new QSlider(Qt::Vertical, this);
      sliders[k]->setObjectName(QString::number(sliderTable[k].slider));
      sliders[k]->setRange(0, 100);
      // Inverting puts position 0 at the top, and both OnSlider and UpdateControls convert with
      // 100 minus the position, so the top means a value of 100 and position 30 means 70. The
      // inversion and the two conversions have to change together.
      sliders[k]->setInvertedAppearance(true);
      sliders[k]->setInvertedControls(true);
      values[k] = new QLineEdit(this);
      values[k]->setObjectName(QString::number(sliderTable[k].edit));
      values[k]->setReadOnly(true);
      values[k]->setMaximumWidth(48);
      column->addWidget(sliders[k], 1, Qt::AlignHCenter);
      column->addWidget(values[k]);
      sliderRow->addLayout(column);
      // k is also the index OnSlider expects: 0 brightness, 1 contrast, 2 gamma, the order in
      // which AdjustTarget hands out its pointers.
      connect(sliders[k], &QSlider::valueChanged, this, [this, k](int position) { dlg_.OnSlider(k, position); });
    }
    right->addLayout(sliderRow, 1);
    bestFit = CompositeButton(this, 1247, LoText("IDD_COLOR_COMPOSITE.1247"));
    reset = CompositeButton(this, 1251, LoText("IDD_COLOR_COMPOSITE.1251"));
    right->addWidget(bestFit);
    right->addWidget(reset);
    connect(bestFit, &QPushButton::clicked, this, [this] { dlg_.OnBestFit(); });
    connect(reset, &QPushButton::clicked, this, [this] { dlg_.OnResetAdjustment(); });

    auto* top = new QHBoxLayout(this);
    top->addLayout(left, 1);
    top->addLayout(right);

    OnMessage(msg::kCommand, [this](ui::MessageEvent& m) -> LRESULT {
      if (m.wParam == kCapture) dlg_.OnAdd();
      return 0;
    });
  }
  // Runs however the window goes away, whether it is closed, deleted with its parent or deleted by
  // CloseWindow, so the clean-up has one place.
  ~CCompositeWnd() override { dlg_.OnWindowDestroyed(); }

  bool event(QEvent* e) override { return HandleMessageEvent(e) || QDialog::event(e); }

  // Live: a captured channel dragged out of the list as image data.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched != list->viewport()) return false;
    if (e->type() == QEvent::MouseButtonPress) {
      // The press is remembered and passed on, so selecting rows keeps working.
      dragFrom = static_cast<QMouseEvent*>(e)->position().toPoint();
    } else if (e->type() == QEvent::MouseMove && (static_cast<QMouseEvent*>(e)->buttons() & Qt::LeftButton) &&
               (static_cast<QMouseEvent*>(e)->position().toPoint() - dragFrom).manhattanLength() >=
                   QApplication::startDragDistance()) {
      // The row is the one that was pressed, not the one now under the pointer. Off the rows
      // indexAt gives row -1, for which RowItem returns null.
      const CompositeItem* it = dlg_.RowItem(list->indexAt(dragFrom).row());
      if (it && it->kind == CompositeItem::Image::kCaptured && it->image) {
        StartImageDrag(list, it->image);
        // Consuming the move keeps the table from extending its selection during the same drag.
        return true;
      }
    }
    return false;
  }

  CDialogColorComposite& dlg_;
  QComboBox* combo = nullptr;
  QPushButton *more = nullptr, *add = nullptr, *dye = nullptr, *zero = nullptr, *bestFit = nullptr, *reset = nullptr;
  QToolButton *item = nullptr, *preset = nullptr;
  QMenu *itemMenu = nullptr, *presetMenu = nullptr;
  QTableView* list = nullptr;
  CompositeChannelModel* model = nullptr;
  QButtonGroup* modes = nullptr;
  std::vector<QPushButton*> offsetButtons;
  QLineEdit *offsetX = nullptr, *offsetY = nullptr;
  QSlider* sliders[3] = {};
  QLineEdit* values[3] = {};
  QPoint dragFrom;
};

// ---- the dialog object --------------------------------------------------------------------------

CDialogColorComposite::CDialogColorComposite(const core::AppContext& context, bool live)
    : context_(context), live_(live) {
  OnMessage(kComposeDone, [this](ui::MessageEvent& m) { return OnComposeDone(m); });
}

CDialogColorComposite::~CDialogColorComposite() {
  // The window goes first, because its destructor calls OnWindowDestroyed on this object and needs
  // the members alive. That call already stops the worker and frees the images; the lines below
  // cover an object without a window.
  delete window_.data();
  StopWorker();
  PackedDib::Free(state.result);
  PackedDib::Free(liveFrame_);
  PackedDib::Free(incomingFrame_);
  FreeSourceCopies();
}

bool CDialogColorComposite::event(QEvent* e) { return HandleMessageEvent(e) || QObject::event(e); }

QWidget* CDialogColorComposite::Window() const { return window_.data(); }

void CDialogColorComposite::CloseWindow() { delete window_.data(); }

// Live, the worker reads and writes state under frameLock, so command handlers hold it while they
// change state. Without a camera there is no worker and the returned lock is empty. The mutex is
// not recursive: don't call Changed, UpdateControls, Notify or UpdatePendingCapture while holding
// it, as they lock it themselves.
std::unique_lock<std::mutex> CDialogColorComposite::LiveLock() {
  return live_ ? std::unique_lock<std::mutex>(frameLock) : std::unique_lock<std::mutex>();
}

// LoadImages and StartLive call this before they fill in size, depth and items. Captured pictures
// are freed before the items are cleared, since the item holds the pointer to its own copy.
void CDialogColorComposite::Reset(QObject* owner) {
  for (CompositeItem& item : state.items) FreeCaptured(item);
  state.items.clear();
  FreeSourceCopies();
  ReloadPresets();
  DyeTable table;
  // Names by colour, for GetTipText. If the table can't be read the map stays empty, and a tip
  // names a dye just when the item carries its own dyeName.
  dyes.clear();
  if (ReadDyeTable(table, DyeRangeCheck::kWavelengths)) dyes = DyeNamesByColour(table);
  PackedDib::Free(state.result);
  state.result = nullptr;
  record = ImageResultRecord{};
  owner_ = owner;
  state.offsetX = state.offsetY = 0;
  sourceIndex = 0;
  mode = 1;
  state.brightness = state.contrast = state.gamma = 50;
  state.bestFitPending = false;
  pendingColour = -1;
}

// The first entry sets the size and depth the others must match, even if it is skipped itself for
// want of a path. The list ends at the first entry without an image. Entries that don't fit are
// left out without a message, and the window is created even if none remains.
bool CDialogColorComposite::LoadImages(QObject* owner, const std::vector<core::CompositeImageEntry>& entries) {
  Reset(owner);
  state.bitsPerChannel = 8;
  state.resultBits = 24;
  int referenceBits = 0;
  const auto deepCount = [](int bits) { return bits == 30 || bits == 33 || bits == 36 || bits == 42 || bits == 48; };
  for (size_t i = 0; i < entries.size() && entries[i].image; ++i) {
    const PackedDib* image = entries[i].image;
    if (i == 0) {
      state.width = image->biWidth;
      state.height = image->biHeight;
      referenceBits = image->biBitCount;
      if (deepCount(referenceBits)) {
        // The deep counts hold three equal channels: 48 bits give 16 per channel and 36 give 12,
        // and both compose into a 48-bit result. Other depths keep 8 bits per channel and a 24-bit
        // result.
        state.bitsPerChannel = referenceBits / 3;
        state.resultBits = 48;
      }
    }
    if (entries[i].path.isEmpty()) continue;
    if (image->biWidth != state.width || image->biHeight != state.height) continue;
    const int bits = image->biBitCount;
    // A different depth passes if neither side is deep: an 8-bit image goes with a 24-bit
    // reference, but a 48-bit one goes with neither 24 nor 36.
    if (bits != referenceBits && (deepCount(bits) || deepCount(referenceBits))) continue;
    CompositeItem item;
    // Cuts after the last separator of either kind. Without one both searches give -1, and mid(0)
    // keeps the whole text.
    item.name = entries[i].path.mid(std::max(entries[i].path.lastIndexOf('\\'), entries[i].path.lastIndexOf('/')) + 1);
    // A copy: the source's window may close, or change its image, while the composite is open.
    PackedDib* copy = PackedDib::Copy(image);
    if (!copy) continue;
    // sourceCopies_ owns the copy and the item just points at it, so items can be replaced or
    // dropped without freeing pixels.
    sourceCopies_.push_back(copy);
    item.kind = CompositeItem::Image::kSource;
    item.image = copy;
    item.pixelSize = entries[i].calibration;
    item.colour = 0xFFFFFF;
    state.items.push_back(item);
  }
  if (!state.items.empty()) state.result = CreateCompositeResult(state);
  CreateWindow();
  return window_ != nullptr;
}

bool CDialogColorComposite::StartLive(QObject* owner, TrelvoSource* source, std::unique_ptr<CompositeCamera> camera,
                                      bool exposure, int32_t width, int32_t height) {
  // Checked before Reset, so bad arguments leave the present state as it is.
  if (!source || width <= 0 || height <= 0) return false;
  Reset(owner);
  source_ = source;
  camera_ = std::move(camera);
  supportsExposure = exposure;
  state.width = width;
  state.height = height;
  state.bitsPerChannel = 8;
  state.resultBits = 24;
  state.result = CreateCompositeResult(state);
  if (!state.result) return false;
  {
    std::lock_guard<std::mutex> hold(frameLock);
    state.bestFitPending = false;
  }
  {
    std::lock_guard<std::mutex> wake(wakeLock_);
    frameReady_ = frameFresh_ = false;
    run_ = true;
  }
  composeCount = 0;
  // The worker sleeps until frameReady_ is set, so the window and the frame buffers can still be
  // made after it has started.
  worker_ = std::thread([this] { ComposeWorker(); });
  CreateWindow();
  // The window's start: the exposure choice, the frame copy and the frame hook.
  if (supportsExposure && context_.profile) applyExposure = context_.profile->GetInt("ColorComposite", "expo", 1) != 0;
  PackedDib::Free(liveFrame_);
  PackedDib::Free(incomingFrame_);
  // Two buffers of one size: the camera fills incomingFrame_ while the worker composes from
  // liveFrame_, and TakeIncomingFrame swaps them. Both must exist before the hook is attached.
  liveFrame_ = PackedDib::Create(width, height, 24);
  incomingFrame_ = PackedDib::Create(width, height, 24);
  state.liveFrame = liveFrame_;
  windowExists_ = true;
  if (!liveFrame_ || !incomingFrame_ || trelvo_frame_pre(source_, 1, &CDialogColorComposite::OnCameraFrame, this) != 0) {
    // The hook isn't attached at this point, and with source_ null OnWindowDestroyed doesn't try
    // to detach it. It still stops the worker and frees the buffers.
    source_ = nullptr;
    CloseWindow();
    return false;
  }
  if (QWidget* w = Window()) {
    if (QWidget* parent = w->parentWidget()) w->move(parent->geometry().center() - w->rect().center());
    w->show();
  }
  return true;
}

void CDialogColorComposite::CreateWindow() {
  delete window_.data();
  auto* owner = qobject_cast<QWidget*>(owner_.data());
  window_ = new CCompositeWnd(*this, owner);
  window_->setWindowFlag(Qt::Window);
  // Fills the row mapping, through which UpdateControls looks up the selected item, so the order
  // matters.
  FillLists();
  UpdateControls();
  if (!live_ && window_->more) window_->more->setEnabled(state.items.size() != 1);
}

// Takes things down in the order their users allow: the camera hook, then the worker, then the
// buffers both of them use. The owner gets code 3 after the result is gone, so its record has a
// null image.
void CDialogColorComposite::OnWindowDestroyed() {
  windowExists_ = false;
  if (live_) {
    // No hook call starts after the detach returns.
    if (source_) trelvo_frame_pre(source_, 0, &CDialogColorComposite::OnCameraFrame, nullptr);
    source_ = nullptr;
    StopWorker();
  }
  window_ = nullptr;
  PackedDib::Free(state.result);
  state.result = nullptr;
  PackedDib::Free(liveFrame_);
  PackedDib::Free(incomingFrame_);
  liveFrame_ = incomingFrame_ = nullptr;
  state.liveFrame = nullptr;
  for (CompositeItem& item : state.items) FreeCaptured(item);
  state.items.clear();
  FreeSourceCopies();
  rowItems_.clear();
  pendingColour = -1;
  record.image = nullptr;
  Notify(3);
  camera_.reset();
}

void CDialogColorComposite::FreeSourceCopies() {
  for (PackedDib* copy : sourceCopies_) PackedDib::Free(copy);
  sourceCopies_.clear();
}

// Frees the picture of a captured item, which the item owns, and makes the item pending again. A
// source image is left alone because it belongs to sourceCopies_. Colour and adjustments stay, so
// the channel can be captured anew. Live callers hold frameLock.
void CDialogColorComposite::FreeCaptured(CompositeItem& item) {
  if (item.kind == CompositeItem::Image::kCaptured) PackedDib::Free(const_cast<PackedDib*>(item.image));
  if (item.kind == CompositeItem::Image::kCaptured || item.kind == CompositeItem::Image::kPending) {
    item.kind = CompositeItem::Image::kPending;
    item.image = nullptr;
  }
}

// ---- lists and controls -------------------------------------------------------------------------

void CDialogColorComposite::FillLists() {
  // Maps table rows to indexes in state.items: a source followed by two channels gives {1, 2}. It
  // must be rebuilt whenever items are added or removed or isChannel changes, because RowItem
  // indexes state.items through it without a further check.
  rowItems_.clear();
  for (size_t i = 0; i < state.items.size(); ++i)
    if (state.items[i].isChannel) rowItems_.push_back(int(i));
  if (!window_) return;
  if (window_->combo) {
    // Without the blocker clear() would report -1 to the combo's handler, and sourceIndex would be
    // 0 before it is used below.
    const QSignalBlocker hold(window_->combo);
    window_->combo->clear();
    for (const CompositeItem& item : state.items)
      if (!item.isChannel) window_->combo->addItem(item.name);
    window_->combo->setCurrentIndex(window_->combo->count() > 0 ? std::min(sourceIndex, window_->combo->count() - 1) : -1);
  }
  window_->model->Refill();
}

int CDialogColorComposite::RowCount() const { return int(rowItems_.size()); }

const CompositeItem* CDialogColorComposite::RowItem(int row) const {
  if (row < 0 || row >= int(rowItems_.size())) return nullptr;
  return &state.items[size_t(rowItems_[size_t(row)])];
}

// With several rows selected the topmost counts, whatever the order of clicking. The result is an
// index into state.items, not a row, or -1 for no selection.
int CDialogColorComposite::SelectedItem() const {
  if (!window_) return -1;
  QModelIndexList rows = window_->list->selectionModel()->selectedRows();
  if (rows.isEmpty()) return -1;
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  const int row = rows.front().row();
  return row < int(rowItems_.size()) ? rowItems_[size_t(row)] : -1;
}

// The pointer leads into state.items, so it goes stale as soon as an item is added or removed.
CompositeItem* CDialogColorComposite::Selected() {
  const int i = SelectedItem();
  return i >= 0 ? &state.items[size_t(i)] : nullptr;
}

void CDialogColorComposite::UpdateControls() {
  if (!window_) return;
  CCompositeWnd& w = *window_;
  const bool rows = RowCount() > 0;
  const CompositeItem* sel = Selected();
  if (live_) {
    w.add->setEnabled(pendingColour >= 0);
  } else {
    const bool sources = w.combo->count() > 0;
    w.combo->setEnabled(sources);
    w.add->setEnabled(sources);
    w.dye->setEnabled(sel && !sel->background);
  }
  w.item->setEnabled(rows);
  // Mode 0 needs just some channel, mode 1 a selected one. This also ensures that sel isn't null
  // where its values are read below.
  const bool adjust = rows && (mode == 0 || sel);
  for (QPushButton* b : w.offsetButtons) b->setEnabled(adjust);
  w.zero->setEnabled(adjust);
  for (QSlider* s : w.sliders) s->setEnabled(adjust);
  w.reset->setEnabled(adjust);
  if (live_) {
    const auto captured = [](const CompositeItem& it) { return it.kind == CompositeItem::Image::kCaptured; };
    // Live, Best Fit needs a picture to measure: the selected channel must be captured, or in mode
    // 0 at least one enabled channel.
    w.bestFit->setEnabled(mode == 1 ? sel && captured(*sel)
                                    : std::any_of(state.items.begin(), state.items.end(), [&](const CompositeItem& it) {
                                        return it.enabled && captured(it);
                                      }));
  } else {
    w.bestFit->setEnabled(adjust);
  }
  {
    const QSignalBlocker hold(w.modes);
    w.modes->button(mode)->setChecked(true);
  }
  // Shown when nothing can be adjusted: sliders in the middle, with empty number fields beside
  // them.
  int32_t values[5] = {50, 50, 50, 0, 0};
  const bool show = adjust;
  if (show) {
    // Best Fit of the live worker writes the overall values.
    auto lock = LiveLock();
    if (mode == 1) values[0] = sel->brightness, values[1] = sel->contrast, values[2] = sel->gamma,
                   values[3] = sel->offsetX, values[4] = sel->offsetY;
    else values[0] = state.brightness, values[1] = state.contrast, values[2] = state.gamma,
         values[3] = state.offsetX, values[4] = state.offsetY;
  }
  w.offsetX->setText(show ? QString::asprintf("X:%3d", values[3]) : QStringLiteral("X:"));
  w.offsetY->setText(show ? QString::asprintf("Y:%3d", values[4]) : QStringLiteral("Y:"));
  for (int k = 0; k < 3; ++k) {
    // setValue would otherwise reach OnSlider, which calls Changed and so comes back here.
    const QSignalBlocker hold(w.sliders[k]);
    w.sliders[k]->setValue(100 - values[k]);
    w.values[k]->setText(show ? QString::asprintf("%d", values[k]) : QString());
  }
}

// The item's own dye name wins; failing that, the name is looked up by colour. Colour 0x00FF00
// reads 0, 255, 0 after its label. Exposure and gain are added for a live camera that supports
// them, if the stored values are valid.
QString CDialogColorComposite::GetTipText(int row) const {
  const CompositeItem* item = RowItem(row);
  if (!item) return {};
  QString dye = item->dyeName;
  if (dye.isEmpty())
    if (auto it = dyes.find(item->colour); it != dyes.end()) dye = it->second;
  const uint32_t c = item->colour;
  QString text = QString::asprintf("%s: %hhu, %hhu, %hhu", qUtf8Printable(LoText("ids_color")), uint8_t(c),
                                   uint8_t(c >> 8), uint8_t(c >> 16));
  if (!dye.isEmpty()) text += QString::asprintf("; %s: %s", qUtf8Printable(LoText("ids_dye")), qUtf8Printable(dye));
  if (live_ && supportsExposure && ExposureSettingsValid(item->autoExposure, item->exposureTime, item->gain)) {
    if (item->autoExposure)
      text += QString::asprintf("; %s", qUtf8Printable(LoText("ids_autoe")));
    else
      text += QString::asprintf("; %s: %s; %s: %u", qUtf8Printable(LoText("ids_expti")),
                                qUtf8Printable(FormatExposureTime(item->exposureTime)), qUtf8Printable(LoText("ids_gain")),
                                item->gain);
  }
  return text;
}

// ---- composing and notifications ---------------------------------------------------------------

void CDialogColorComposite::RequestCompose() {
  // Live, this sets the flag and wakes the worker, and several requests made during one compose
  // collapse into a single further one. Otherwise the compose is finished when the method returns.
  if (live_) {
    {
      std::lock_guard<std::mutex> wake(wakeLock_);
      frameReady_ = true;
    }
    wake_.notify_one();
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  Compose(state);
  QApplication::restoreOverrideCursor();
}

// The codes sent through here are 0 for a changed composite, 1 for a reset of all channels and 3
// for the closed window. ExportSelected sends 2 with a record of its own.
void CDialogColorComposite::Notify(int code) {
  if (!owner_) return;
  {
    // The live worker writes the pixel size with every compose.
    auto lock = LiveLock();
    record.image = state.result;
    record.calibration = state.pixelSize;
  }
  // The lock taken above is released by now, so the owner can take frameLock through the record
  // while it reads the image. Null means that no worker is running.
  record.lock = live_ ? &frameLock : nullptr;
  ui::Send(owner_.data(), kNotifyMessage, WPARAM(&record), LPARAM(code));
}

// The usual end of a command, called after any lock is released. Live, the owner isn't told here
// because the compose is still to come; OnComposeDone tells it.
void CDialogColorComposite::Changed() {
  UpdateControls();
  if (window_) window_->model->Redraw();
  RequestCompose();
  if (!live_) Notify(0);
}

// Message 1 says that Best Fit has written new overall values, which the controls must show. For
// message 0 the counter is emptied in one step: if three composes finish before the first message
// is handled, the owner is told once and the other two messages find 0.
LRESULT CDialogColorComposite::OnComposeDone(ui::MessageEvent& m) {
  if (m.wParam == 1) {
    UpdateControls();
  } else if (composeCount.exchange(0) > 0 && window_) {
    Notify(0);
  }
  return 0;
}

void CDialogColorComposite::ComposeWorker() {
  for (;;) {
    {
      // A request made while the worker composes is seen here; so is a stop.
      std::unique_lock<std::mutex> wake(wakeLock_);
      wake_.wait(wake, [this] { return frameReady_ || !run_; });
      if (!run_) break;
      // Cleared before the compose, so a request or frame that arrives meanwhile sets it again and
      // causes another round.
      frameReady_ = false;
    }
    // The camera's frames never wait for a compose: they go to the incoming buffer, which
    // changes places with the composed one here.
    std::lock_guard<std::mutex> lock(frameLock);
    TakeIncomingFrame();
    Compose(state);
    if (g_composeProbe) g_composeProbe();
    if (state.bestFitPending) {
      // Best Fit measures the composite just made, stores the overall values and composes again
      // with them. The flag is cleared so that the next round doesn't repeat this.
      ComputeBestFit(state.result, state.brightness, state.contrast, state.gamma);
      state.bestFitPending = false;
      Compose(state);
      ui::Post(this, kComposeDone, 1);
    }
    ++composeCount;
    ui::Post(this, kComposeDone, 0);
  }
}

// The caller must hold frameLock, which guards liveFrame_ and state; wakeLock_ is taken inside it.
// Code that holds wakeLock_ must not ask for frameLock, or two threads could wait for each other.
// Swapping pointers keeps the camera's wait short, and state.liveFrame has to follow the swap.
void CDialogColorComposite::TakeIncomingFrame() {
  std::lock_guard<std::mutex> wake(wakeLock_);
  if (!frameFresh_) return;
  std::swap(liveFrame_, incomingFrame_);
  state.liveFrame = liveFrame_;
  frameFresh_ = false;
}

// Call this without frameLock: the worker may need it to finish its round, and join would then
// wait forever. After the first call joinable is false, so a second one doesn't join again.
void CDialogColorComposite::StopWorker() {
  {
    std::lock_guard<std::mutex> wake(wakeLock_);
    run_ = false;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// Takes a frame just when a next channel is defined and size and depth are those of the composite.
// The copy length comes from incomingFrame_, so the frame has to match it. With no channel pending
// the camera picture is left untinted and the last frame taken stays in use.
void CDialogColorComposite::OnCameraFrame(void* context, void* pixels, int width, int height, int bitsPerSample) {
  auto* self = static_cast<CDialogColorComposite*>(context);
  const int64_t colour = self->pendingColour.load();
  if (!self->windowExists_ || colour < 0 || width != self->state.width || height != self->state.height ||
      bitsPerSample != self->state.bitsPerChannel)
    return;
  {
    std::lock_guard<std::mutex> wake(self->wakeLock_);
    if (!self->incomingFrame_) return;
    std::memcpy(self->incomingFrame_->Bits(), pixels, self->incomingFrame_->PixelBytes());
    // frameFresh_ says that incomingFrame_ holds a new picture, frameReady_ that a compose is
    // wanted. RequestCompose sets just the second, and the worker then composes the frame it
    // already has.
    self->frameFresh_ = self->frameReady_ = true;
  }
  self->wake_.notify_one();
  // The camera window shows the channel in its colour; the copy stays untinted.
  ApplyDyeColor(pixels, width, height, 8, uint32_t(colour));
}

// ---- commands -----------------------------------------------------------------------------------

void CDialogColorComposite::AdjustTarget(int32_t*& b, int32_t*& c, int32_t*& g, int32_t*& x, int32_t*& y) {
  // Mode 1 points at the selected channel, mode 0 at the overall values. The pointers are either
  // all null or all set, so callers test one of them. They hold while the caller keeps LiveLock
  // and leaves the item list alone.
  if (mode == 1) {
    CompositeItem* sel = Selected();
    if (!sel) {
      b = c = g = x = y = nullptr;
      return;
    }
    b = &sel->brightness, c = &sel->contrast, g = &sel->gamma, x = &sel->offsetX, y = &sel->offsetY;
  } else {
    b = &state.brightness, c = &state.contrast, g = &state.gamma, x = &state.offsetX, y = &state.offsetY;
  }
}

void CDialogColorComposite::OnModeChanged(int m) {
  mode = m == 0 ? 0 : 1;
  UpdateControls();
}

void CDialogColorComposite::OnOffset(int dx, int dy) {
  {
    auto lock = LiveLock();
    int32_t *b, *c, *g, *x, *y;
    AdjustTarget(b, c, g, x, y);
    if (!x) return;
    *x += dx;
    *y += dy;
  }
  Changed();
}

void CDialogColorComposite::OnZeroOffsets() {
  {
    auto lock = LiveLock();
    int32_t *b, *c, *g, *x, *y;
    AdjustTarget(b, c, g, x, y);
    if (!x) return;
    *x = *y = 0;
  }
  Changed();
}

void CDialogColorComposite::OnSlider(int which, int position) {
  {
    auto lock = LiveLock();
    int32_t* v[5];
    AdjustTarget(v[0], v[1], v[2], v[3], v[4]);
    // v[3] and v[4] are the offsets, so an index above 2 would shift the image instead of
    // adjusting it. Position 100 stores 0 and position 0 stores 100.
    if (!v[0] || which < 0 || which > 2) return;
    *v[which] = 100 - std::clamp(position, 0, 100);
  }
  Changed();
}

void CDialogColorComposite::OnResetAdjustment() {
  {
    auto lock = LiveLock();
    int32_t *b, *c, *g, *x, *y;
    AdjustTarget(b, c, g, x, y);
    if (!b) return;
    *b = *c = *g = 50;
  }
  Changed();
}

// A selected channel is measured on its own image. For the whole composite a fresh result is
// needed first: live, the worker does both steps; otherwise they happen here, and Changed composes
// once more with the new values.
void CDialogColorComposite::OnBestFit() {
  if (mode == 1) {
    auto lock = LiveLock();
    CompositeItem* sel = Selected();
    if (!sel || !sel->HasImage()) return;
    ComputeBestFit(sel->image, sel->brightness, sel->contrast, sel->gamma);
  } else if (live_) {
    {
      std::lock_guard<std::mutex> hold(frameLock);
      state.bestFitPending = true;
    }
    RequestCompose();
    // Changed isn't called, because the new values don't exist yet; the worker's message 1 updates
    // the controls later.
    return;
  } else {
    state.bestFitPending = true;
    Compose(state);
    ComputeBestFit(state.result, state.brightness, state.contrast, state.gamma);
    state.bestFitPending = false;
  }
  Changed();
}

void CDialogColorComposite::OnAdd() {
  if (live_) return OnCaptureChannel();
  if (!window_ || window_->combo->count() == 0) return;
  // The combo's entries are the non-channel items in order.
  const int entry = std::max(0, window_->combo->currentIndex());
  int at = -1;
  // Counts the non-channel items until the combo's entry is reached. For channel, source, channel,
  // source, entry 1 gives index 3.
  for (size_t i = 0, n = 0; i < state.items.size(); ++i)
    if (!state.items[i].isChannel && int(n++) == entry) at = int(i);
  if (at < 0) return;
  // The background choice is allowed as long as no channel has it yet.
  const bool backgroundAllowed =
      std::none_of(state.items.begin(), state.items.end(), [](const CompositeItem& it) { return it.isChannel && it.background; });
  CompositeItem& item = state.items[size_t(at)];
  CDialogAddImage ask(item.colour, item.dyeName, backgroundAllowed, false, window_);
  // exec runs its own event loop, in which the window can be closed. OnWindowDestroyed has then
  // emptied state.items, so window_ is tested before item is touched again.
  if (ask.exec() != QDialog::Accepted || !window_) return;
  item.isChannel = true;
  item.background = ask.background;
  item.enabled = true;
  item.colour = ask.background ? 0xFFFFFF : ask.chosen;
  item.offsetX = item.offsetY = 0;
  item.brightness = item.contrast = item.gamma = 50;
  item.dyeName = ask.dyeName;
  // The combo still holds the entry just used, so after the refill its last index will be count -
  // 2. With three entries and sourceIndex 2, the new index is 1.
  sourceIndex = std::max(0, std::min(window_->combo->count() - 2, sourceIndex));
  FillLists();
  Changed();
}

void CDialogColorComposite::OnDye() {
  if (!window_) return;
  if (!live_) {
    CompositeItem* sel = Selected();
    if (!sel || sel->background) return;
    const int index = SelectedItem();
    CDialogSelectColor ask(sel->colour, sel->dyeName, window_);
    if (ask.exec() != QDialog::Accepted || !window_) return;
    state.items[size_t(index)].colour = ask.chosen;
    Changed();
    return;
  }
  // Live: define the next channel to capture.
  auto placeholder = std::find_if(state.items.begin(), state.items.end(),
                                  [](const CompositeItem& it) { return it.kind == CompositeItem::Image::kPending; });
  const bool has = placeholder != state.items.end();
  const int index = has ? int(placeholder - state.items.begin()) : -1;
  const bool anyBackground =
      std::any_of(state.items.begin(), state.items.end(), [](const CompositeItem& it) { return it.background; });
  // The choice is also open when the pending channel is the background itself, as redefining it
  // adds no second one.
  const bool allowed = (has && placeholder->background) || !anyBackground;
  const int64_t pending = pendingColour.load();
  CDialogAddImage ask(pending >= 0 ? uint32_t(pending) : 0xFFFFFF, has ? placeholder->dyeName : QString(), allowed,
                      has && placeholder->background, window_);
  if (ask.exec() != QDialog::Accepted || !window_) return;
  const uint32_t colour = ask.background ? 0xFFFFFF : ask.chosen;
  {
    std::lock_guard<std::mutex> hold(frameLock);
    // Without a pending channel a new one is appended; otherwise the first pending one is
    // redefined. Appending may move the vector's storage, which the worker reads, hence the lock.
    if (index < 0) {
      CompositeItem item = CompositePendingItem();
      item.background = ask.background;
      item.colour = colour;
      item.dyeName = ask.dyeName;
      state.items.push_back(item);
    } else {
      CompositeItem& item = state.items[size_t(index)];
      item.background = ask.background;
      item.colour = colour;
      item.dyeName = ask.dyeName;
    }
    pendingColour = colour;
  }
  // A new item needs a new row mapping; a changed one needs just a redraw, which keeps the
  // selection.
  if (index < 0) FillLists();
  else window_->model->Redraw();
  UpdateControls();
  RequestCompose();
}

void CDialogColorComposite::OnCaptureChannel() {
  if (!live_ || pendingColour < 0 || !window_) return;
  int32_t autoExposure = 0;
  uint32_t exposureTime = 0, gain = 0;
  // Read before frameLock is taken. If reading fails, zeros are stored with the channel.
  if (supportsExposure && camera_ && !camera_->ReadExposure(autoExposure, exposureTime, gain))
    autoExposure = 0, exposureTime = 0, gain = 0;
  {
    std::lock_guard<std::mutex> hold(frameLock);
    auto it = std::find_if(state.items.begin(), state.items.end(),
                           [](const CompositeItem& i) { return i.kind == CompositeItem::Image::kPending; });
    if (it == state.items.end()) return;
    // The newest frame, which the worker may not have taken yet.
    TakeIncomingFrame();
    PackedDib* copy = liveFrame_ ? PackedDib::Copy(liveFrame_) : nullptr;
    // Without a copy the item stays pending, so the capture can be tried again.
    if (!copy) return;
    it->colour = uint32_t(pendingColour.load());
    if (supportsExposure) it->autoExposure = autoExposure, it->exposureTime = exposureTime, it->gain = gain;
    it->kind = CompositeItem::Image::kCaptured;
    // From here on the item owns the copy, and FreeCaptured is what frees it.
    it->image = copy;
  }
  UpdatePendingCapture();
  UpdateControls();
  window_->model->Redraw();
  RequestCompose();
}

// Makes the first pending item the next to capture: its colour goes to pendingColour, which tints
// the camera picture, and its stored exposure goes to the camera if it is valid and wanted. With
// nothing pending the colour becomes -1, which disables capturing.
void CDialogColorComposite::UpdatePendingCapture() {
  bool apply = false;
  CompositeItem next;
  {
    std::lock_guard<std::mutex> hold(frameLock);
    auto it = std::find_if(state.items.begin(), state.items.end(),
                           [](const CompositeItem& i) { return i.kind == CompositeItem::Image::kPending; });
    if (it == state.items.end()) {
      pendingColour = -1;
      return;
    }
    pendingColour = it->colour;
    next = *it;
    apply = applyExposure && supportsExposure && ExposureSettingsValid(it->autoExposure, it->exposureTime, it->gain);
  }
  // The camera is set outside the frame lock: its frames take that lock.
  if (apply && camera_) camera_->ApplyExposure(next.exposureTime, next.gain, next.autoExposure != 0);
}

void CDialogColorComposite::ToggleEnabled(int row) {
  if (row < 0 || row >= RowCount()) return;
  {
    auto lock = LiveLock();
    CompositeItem& item = state.items[size_t(rowItems_[size_t(row)])];
    item.enabled = !item.enabled;
  }
  Changed();
}

void CDialogColorComposite::ExportSelected() {
  const int index = SelectedItem();
  if (index < 0) return;
  PackedDib* copy = nullptr;
  {
    auto lock = LiveLock();
    copy = AdjustedChannelCopy(state, state.items[size_t(index)]);
  }
  if (!copy) return;
  ImageResultRecord exported;
  exported.image = copy;
  exported.calibration = state.items[size_t(index)].pixelSize;
  // The record is local, so the owner has to finish with it during the send. An owner that keeps
  // the image must clear the field, because whatever is left there is freed next.
  if (owner_) ui::Send(owner_.data(), kNotifyMessage, WPARAM(&exported), 2);
  PackedDib::Free(exported.image);  // not taken over
}

void CDialogColorComposite::OnItemCommand(uint32_t id) {
  if (!window_) return;
  const int index = SelectedItem();
  switch (id) {
    case kExport: return ExportSelected();
    case kDelete: {
      if (live_ || index < 0) return;
      // Takes the channel out of the composite but keeps its image, which returns to the source
      // combo.
      CompositeToSource(state.items[size_t(index)]);
      const int sources = int(std::count_if(state.items.begin(), state.items.end(),
                                             [](const CompositeItem& it) { return !it.isChannel; }));
      sourceIndex = std::min(sourceIndex, sources);
      FillLists();
      return Changed();
    }
    case kResetAll: {
      if (live_) return;
      for (CompositeItem& item : state.items) CompositeToSource(item);
      state.offsetX = state.offsetY = 0;
      sourceIndex = 0;
      mode = 1;
      state.brightness = state.contrast = state.gamma = 50;
      state.bestFitPending = false;
      // No compose follows, so the result is blanked by hand, and the owner gets code 1 instead of
      // 0.
      if (state.result) std::memset(state.result->Bits(), 0, state.result->PixelBytes());
      FillLists();
      UpdateControls();
      return Notify(1);
    }
    case kDeleteImage:
    case kDeleteItem:
    case kDeleteAllImages:
    case kDeleteAllItems: {
      if (!live_) return;
      {
        std::lock_guard<std::mutex> hold(frameLock);
        if (id == kDeleteImage || id == kDeleteItem) {
          if (index < 0) return;
          // Freed before the erase, as the item holds the pointer to its picture. Deleting just
          // the picture leaves a pending item that may precede the current one: with items 0 and 1
          // captured and 2 pending, deleting the picture of 0 makes 0 the next capture.
          FreeCaptured(state.items[size_t(index)]);
          if (id == kDeleteItem) state.items.erase(state.items.begin() + index);
        } else {
          for (CompositeItem& item : state.items) FreeCaptured(item);
          if (id == kDeleteAllItems) state.items.clear();
        }
      }
      if (id == kDeleteAllItems) pendingColour = -1;
      else UpdatePendingCapture();
      if (id == kDeleteItem || id == kDeleteAllItems) FillLists();
      else window_->model->Redraw();
      UpdateControls();
      return RequestCompose();
    }
    default: return;
  }
}

void CDialogColorComposite::BuildItemMenu(QMenu* menu) {
  menu->clear();
  const int selected = window_ ? int(window_->list->selectionModel()->selectedRows().size()) : 0;
  const CompositeItem* sel = Selected();
  const auto add = [this, menu](QMenu* to, uint32_t id, const char* key) {
    QAction* a = to->addAction(LoText(key));
    a->setObjectName(QString::number(id));
    connect(a, &QAction::triggered, this, [this, id] { OnItemCommand(id); });
    (void)menu;
    return a;
  };
  if (!live_) {
    QAction* del = add(menu, kDelete, "idm_31676");
    QAction* exp = add(menu, kExport, "idm_31675");
    menu->addSeparator();
    QAction* reset = add(menu, kResetAll, "idm_31677");
    // OnItemCommand works on the topmost selected row, so these are offered for a selection of
    // exactly one.
    del->setEnabled(selected == 1);
    exp->setEnabled(selected == 1);
    reset->setEnabled(RowCount() > 0);
    return;
  }
  QMenu* del = menu->addMenu(LoText("idm_31676"));
  QAction* item = add(del, kDeleteItem, "idm_31665");
  QAction* image = add(del, kDeleteImage, "idm_31664");
  del->addSeparator();
  add(del, kDeleteAllItems, "idm_31667");
  QAction* allImages = add(del, kDeleteAllImages, "idm_31666");
  QAction* exp = add(menu, kExport, "idm_31675");
  const auto captured = [](const CompositeItem& it) { return it.kind == CompositeItem::Image::kCaptured; };
  allImages->setEnabled(std::any_of(state.items.begin(), state.items.end(), captured));
  if (selected == 1) {
    exp->setEnabled(sel && captured(*sel));
  } else {
    for (QAction* a : {image, item, exp}) a->setEnabled(false);
  }
}

// ---- presets ------------------------------------------------------------------------------------

void CDialogColorComposite::BuildPresetMenu(QMenu* menu) {
  menu->clear();
  const auto add = [this, menu](uint32_t id, const QString& text) {
    QAction* a = menu->addAction(text);
    a->setObjectName(QString::number(id));
    connect(a, &QAction::triggered, this, [this, id] { OnPresetCommand(id); });
    return a;
  };
  if (live_ && supportsExposure) {
    QAction* expo = add(kExposureAndGain, LoText("idm_31668"));
    expo->setCheckable(true);
    expo->setChecked(applyExposure);
    menu->addSeparator();
  }
  const auto enabledChannel = [](const CompositeItem& it) { return it.isChannel && it.enabled; };
  bool canSave = int(presets.size()) < kMaxCompositePresets &&
                 std::any_of(state.items.begin(), state.items.end(), enabledChannel);
  // A channel's exposure is read from the camera at capture, so with exposure support no enabled
  // channel may still be pending when the set is saved.
  if (live_ && supportsExposure)
    canSave = canSave && std::none_of(state.items.begin(), state.items.end(), [&](const CompositeItem& it) {
                return enabledChannel(it) && it.kind == CompositeItem::Image::kPending;
              });
  add(kSavePreset, LoText("idm_31479"))->setEnabled(canSave);
  add(kManagePresets, LoText("idm_31470"));
  menu->addSeparator();
  for (size_t n = 0; n < presets.size() && n < size_t(kMaxCompositePresets); ++n) {
    // A single & in a menu text marks the shortcut letter, so "A & B" is passed as "A && B".
    QAction* a = add(kFirstPreset + uint32_t(n), QString(presets[n].name).replace('&', QStringLiteral("&&")));
    // Still images get the preset's channels one by one in item order, so the counts have to
    // agree. Live, the items are made to fit the preset.
    if (!live_) a->setEnabled(presets[n].channels.size() == state.items.size());
  }
}

void CDialogColorComposite::OnPresetCommand(uint32_t id) {
  if (id == kExposureAndGain) {
    applyExposure = !applyExposure;
    if (context_.profile) context_.profile->WriteInt("ColorComposite", "expo", applyExposure ? 1 : 0);
  } else if (id == kSavePreset) {
    SavePreset();
  } else if (id == kManagePresets) {
    std::vector<CompositePreset> stored;
    if (LoadStoredPresets(context_.profile, stored) == StoredPresets::kDamaged) {
      ShowPresetError(-5);
      stored = presets;  // what OK stores over the damaged list is the list in use
    }
    CCompositeManDlg manager(stored, context_.profile, window_);
    // The list is read back from the store, not taken from the manager.
    if (manager.exec() == QDialog::Accepted) ReloadPresets();
  } else if (id >= kFirstPreset && id < kFirstPreset + uint32_t(kMaxCompositePresets)) {
    // The distance from kFirstPreset is the index: kFirstPreset + 2 applies presets[2].
    ApplyPreset(int(id - kFirstPreset));
  }
}

void CDialogColorComposite::ReloadPresets() {
  // A damaged stored list is reported and leaves the list in memory as it was; its bytes stay
  // until the user saves a preset or confirms the manager.
  std::vector<CompositePreset> stored;
  if (LoadStoredPresets(context_.profile, stored) == StoredPresets::kDamaged) ShowPresetError(-5);
  else presets = std::move(stored);
}

void CDialogColorComposite::SavePreset() {
  if (int(presets.size()) >= kMaxCompositePresets) return;
  CompositePreset preset;
  {
    auto lock = LiveLock();
    for (const CompositeItem& it : state.items) {
      // Sources and switched-off channels are left out, so three channels with one switched off
      // make a preset of two.
      if (!it.isChannel || !it.enabled) continue;
      CompositePresetChannel c;
      c.colour = it.colour;
      c.brightness = it.brightness, c.contrast = it.contrast, c.gamma = it.gamma;
      c.offsetX = it.offsetX, c.offsetY = it.offsetY;
      c.background = it.background ? 1 : 0;
      c.autoExposure = it.autoExposure, c.exposureTime = it.exposureTime, c.gain = it.gain;
      c.dyeName = it.dyeName;
      preset.channels.push_back(c);
    }
    preset.brightness = state.brightness, preset.contrast = state.contrast, preset.gamma = state.gamma;
    preset.offsetX = state.offsetX, preset.offsetY = state.offsetY;
  }
  // The lock is released before the name dialog opens; otherwise the worker would stand still for
  // as long as it is up.
  if (preset.channels.empty()) return;
  CCompositeNameDlg ask(presets, QString(), window_);
  if (ask.exec() != QDialog::Accepted) return;
  preset.name = ask.name;
  presets.push_back(preset);
  StorePresets(context_.profile, presets);
}

void CDialogColorComposite::ApplyPreset(int n) {
  if (n < 0 || size_t(n) >= presets.size()) return;
  const CompositePreset& preset = presets[size_t(n)];
  {
    auto lock = LiveLock();
    // Live, captured pictures are dropped and the list is cut or filled up with pending items to
    // the preset's length. Going from five items to a preset of three, the last two go and the
    // first three wait for capture. Freeing comes first, while the items still hold their
    // pointers.
    if (live_) {
      for (CompositeItem& item : state.items) FreeCaptured(item);
      state.items.resize(preset.channels.size(), CompositePendingItem());
    }
    // Live, the sizes agree by now. Without a camera, a preset of another length leaves items and
    // overall values as they are.
    if (state.items.size() == preset.channels.size()) {
      sourceIndex = 0;
      state.brightness = preset.brightness, state.contrast = preset.contrast, state.gamma = preset.gamma;
      state.offsetX = preset.offsetX, state.offsetY = preset.offsetY;
      for (size_t i = 0; i < state.items.size(); ++i) {
        CompositeItem& it = state.items[i];
        const CompositePresetChannel& c = preset.channels[i];
        it.background = c.background != 0;
        it.colour = it.background ? 0xFFFFFF : c.colour;
        it.brightness = c.brightness, it.contrast = c.contrast, it.gamma = c.gamma;
        it.offsetX = c.offsetX, it.offsetY = c.offsetY;
        it.autoExposure = c.autoExposure, it.exposureTime = c.exposureTime, it.gain = c.gain;
        it.dyeName = c.dyeName;
        // Source images become channels too, so the combo is empty after FillLists.
        it.isChannel = true;
        it.enabled = true;
      }
    }
  }
  // Called after the block, since it takes frameLock itself. It picks the first channel as the
  // next capture and may set the camera's exposure.
  if (live_) UpdatePendingCapture();
  FillLists();
  Changed();
}

void CDialogColorComposite::OnSourceImages() {
  if (live_ || state.items.size() == 1 || !window_) return;
  CCompositeAvaDlg ask(state.items, window_);
  if (ask.exec() != QDialog::Accepted || !window_) return;
  const std::vector<CompositeItem>& edited = ask.Items();
  bool same = edited.size() == state.items.size();
  // Images are compared by pointer and in order, so a reordered list counts as changed, while an
  // untouched one keeps its channels and adjustments.
  for (size_t i = 0; same && i < edited.size(); ++i) same = edited[i].image == state.items[i].image;
  if (same) return;
  state.items = edited;
  // Channel settings don't survive a changed list: the items start again as sources. Copies that
  // are no longer listed stay in sourceCopies_ until FreeSourceCopies runs.
  for (CompositeItem& item : state.items) CompositeToSource(item);
  sourceIndex = 0;
  FillLists();
  Changed();
}
