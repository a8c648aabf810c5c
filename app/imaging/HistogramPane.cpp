/*
 * Ties the histogram drawing control to its toolbar, its saved options and its two sources of
 * counts. Still-image counts arrive in OnLiveHistogramData and are pushed straight to the control.
 * Camera frames come in on the camera's thread through LiveHistogramCallback, which reaches the
 * control only while the shared link points at it. The camera holds that callback only while it is
 * attached and the pane is both visible and not paused, so attaching, showing, hiding and pausing
 * each register or withdraw it. Code that changes the format, the zoom or the pause state must end
 * in UpdateToolbar, because the buttons are not derived from the control on their own.
 */
#include "app/imaging/HistogramPane.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QPixmap>
#include <QToolBar>
#include <QVBoxLayout>

#include <memory>
#include <mutex>

#include "app/imaging/AnalysisToolbar.h"
#include "app/imaging/HistogramCtrl.h"
#include "app/widgets/EditBrowse.h"
#include "app/core/Profile.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"

// The camera's callback reaches the control only through this link: the pane empties it under
// its lock before the control goes, so a frame that is being delivered finishes first and a
// late one finds nothing. Links outlive their panes (the camera may call after removal).
struct LiveLink {
  // Held for the whole of a frame's delivery, not just while ctrl is read; that is what makes
  // Link(false) wait until a running PushLiveFrame has returned.
  std::mutex mutex;
  CHistogramCtrl* ctrl = nullptr;
};

namespace {

CHistogramPane* g_histogramPane = nullptr;

// Entries are added and not removed, and each link is its own heap object, so growth of the vector
// does not move the address already given to a camera. The static mutex guards only the list, not
// the links.
LiveLink* NewLink() {
  static std::mutex m;
  static std::vector<std::unique_ptr<LiveLink>> links;
  std::lock_guard<std::mutex> lock(m);
  links.push_back(std::make_unique<LiveLink>());
  return links.back().get();
}

}  // namespace

void LiveHistogramCallback(const unsigned* samples, unsigned format, void* ctx) {
  auto* link = static_cast<LiveLink*>(ctx);
  if (!link) return;
  std::lock_guard<std::mutex> lock(link->mutex);
  // Runs under the link's lock, so nothing reached from PushLiveFrame may call Link on the same
  // pane: the mutex is not recursive and would deadlock.
  if (link->ctrl) link->ctrl->PushLiveFrame(samples, format);
}

CHistogramPane::CHistogramPane(QWidget* parent) : QWidget(parent), link_(NewLink()) {
  setObjectName("CHistogramPane");
  g_histogramPane = this;
  ctrl_ = new CHistogramCtrl(this);
  // Without a stored value both settings start as 0, which means a logarithmic axis and no
  // statistics line. The option dialog writes the same two keys.
  if (Profile* profile = Env().profile) {
    ctrl_->linear = profile->GetInt("Histogram", "Linear", 0) != 0;
    ctrl_->showStatistics = profile->GetInt("Histogram", "Var", 0) != 0;
  }
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("2");
  toolbar_->setOrientation(Qt::Vertical);
  toolbar_->setIconSize(QSize(16, 16));
  const QString zoomIn = LoText("ids_zoomin"), zoomOut = LoText("ids_zoomout");
  FillAnalysisToolbar(toolbar_, {{kPause, LoText("ids_pause"), true},
                                 {0, {}},
                                 {kOptions, LoText("ids_options")},
                                 {0, {}},
                                 {kResetZoom, LoText("ids_pb11")},
                                 {kZoomInX, "X " + zoomIn},
                                 {kZoomOutX, "X " + zoomOut},
                                 {kZoomInY, "Y " + zoomIn},
                                 {kZoomOutY, "Y " + zoomOut},
                                 {0, {}},
                                 {kExport, LoText("ids_export")}});
  // Each action carries its command id as data, so one connection serves the whole toolbar and
  // OnCommand sees the same ids as the enum.
  connect(toolbar_, &QToolBar::actionTriggered, this, [this](QAction* a) { OnCommand(a->data().toUInt()); });
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 1, 1);
  box->setSpacing(1);
  box->addWidget(toolbar_);
  auto* inner = new QVBoxLayout;
  inner->setContentsMargins(0, 1, 0, 0);
  inner->addWidget(ctrl_);
  box->addLayout(inner, 1);
  OnMessage(kMsgUpdateToolbar, [this](ui::MessageEvent&) -> LRESULT {
    UpdateToolbar();
    return 0;
  });
  UpdateToolbar();
}

CHistogramPane::~CHistogramPane() {
  // No frame may reach the control once it is gone.
  if (camera_) camera_->GetHistogramV2(nullptr, nullptr);
  // The control is a child widget, destroyed by the QWidget base after this body has run. Clearing
  // the link here therefore happens while the control still exists.
  Link(false);
  if (Env().histogram == this) Env().histogram = nullptr;
  // A pane created later has already replaced the pointer, so only the pane it still names may
  // clear it.
  if (g_histogramPane == this) g_histogramPane = nullptr;
}

CHistogramPane* CHistogramPane::Instance() { return g_histogramPane; }

bool CHistogramPane::event(QEvent* e) { return HandleMessageEvent(e) || QWidget::event(e); }

QAction* CHistogramPane::Action(uint32_t id) const { return FindToolbarAction(toolbar_, id); }

void CHistogramPane::OnLiveHistogramData(int bitsPerChannel, bool grey, const std::vector<uint32_t>& bins) {
  // Number of counters the format calls for: 8 bits need 256 when grey and 768 in colour. A depth
  // outside 1 to 16 gives 0, and that or too short a vector blanks the control instead of reading
  // past the end of bins.
  const size_t need = bitsPerChannel > 0 && bitsPerChannel <= 16 ? (size_t(1) << bitsPerChannel) * (grey ? 1 : 3) : 0;
  if (need == 0 || bins.size() < need) {
    ctrl_->SetFormat(0, false, false);
  } else {
    // The format comes first because it sizes the block that PushData then copies into.
    ctrl_->SetFormat(bitsPerChannel, grey, false);
    ctrl_->PushData(bins.data());
  }
  ctrl_->update();
  UpdateToolbar();
}

void CHistogramPane::Link(bool on) {
  std::lock_guard<std::mutex> lock(link_->mutex);
  link_->ctrl = on ? ctrl_ : nullptr;
}

void CHistogramPane::Register(bool on) {
  if (!camera_) return;
  if (on) camera_->GetHistogramV2(LiveHistogramCallback, link_);
  else camera_->GetHistogramV2(nullptr, nullptr);
}

void CHistogramPane::CameraClosing(void* camera) {
  // Still open: its callback is taken back before it goes.
  if (camera && camera_ == static_cast<ICam*>(camera)) AttachCamera(camera, 0);
}

// Kind 1 attaches the camera, and kind 0 with a pointer detaches one that is still open, leaving
// the control's format alone. Any other combination drops the stored pointer without calling
// through it and blanks the control.
void CHistogramPane::AttachCamera(void* camera, int sourceKind) {
  ICam* cam = static_cast<ICam*>(camera);
  if (sourceKind == 1 && cam) {
    // Both cameras would feed the same link, so the former one loses its callback before the new
    // one is taken on.
    if (camera_ && camera_ != cam) camera_->GetHistogramV2(nullptr, nullptr);
    camera_ = cam;
    Link(true);
    int deep = 0;
    if (SUCCEEDED(cam->get_Option(6, &deep))) {
      // Compared with S_OK because S_FALSE also counts as success and would pass SUCCEEDED. A
      // colour camera with its chrome option set is treated as monochrome too, giving one curve
      // instead of three.
      bool mono = cam->get_MonoMode() == S_OK;
      if (!mono) {
        int chrome = 0;
        mono = SUCCEEDED(cam->get_Chrome(&chrome)) && chrome != 0;
      }
      // Option 6 only says whether samples are wider than 8 bits.
      const int bits = deep == 0 ? 8 : cam->get_MaxBitDepth();
      ctrl_->SetFormat(bits, mono, true);
    }
    // Comes last, when the link and the format are in place, so that the first frame finds the
    // control ready for it. A hidden or paused pane withdraws the callback here instead.
    Register(visible_ && !paused_);
  } else if (sourceKind == 0 && cam) {
    if (camera_) {
      camera_ = nullptr;
      Link(false);
      cam->GetHistogramV2(nullptr, nullptr);
    }
  } else if (camera_) {
    // The camera may be closed already: only forget it.
    camera_ = nullptr;
    Link(false);
    ctrl_->SetFormat(0, false, false);
  }
  UpdateToolbar();
}

// Qt can send show events for a widget already counted as shown, so repeats are dropped. Without a
// camera there is no next frame to fill the pane, and showing it has to ask the active image
// window for fresh counts.
void CHistogramPane::VisibilityChanged(bool shown) {
  if (visible_ == shown) return;
  visible_ = shown;
  if (camera_) Register(shown && !paused_);
  else if (shown && refreshActiveView) refreshActiveView();
}

void CHistogramPane::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  VisibilityChanged(true);
}

void CHistogramPane::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  VisibilityChanged(false);
}

void CHistogramPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::Dark));
  // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle, so this
  // outline lies just outside the control on all four sides. The layout's one-pixel margins and
  // spacing leave the room for it.
  p.drawRect(ctrl_->geometry().adjusted(-1, -1, 0, 0));
}

// Zooming needs only a block and stops at 100 and kMaxZoom, while reset, export and pause also
// need a non-zero depth. The pause button's check mark is set from paused_, which stays the one
// source of that state.
void CHistogramPane::UpdateToolbar() {
  const bool block = ctrl_->HasBlock();
  const bool data = block && ctrl_->Bits() != 0;
  const int h = ctrl_->HorizontalZoom(), v = ctrl_->VerticalZoom();
  const struct {
    uint32_t id;
    bool on;
  } rules[] = {{kZoomInX, block && h < CHistogramCtrl::kMaxZoom},
               {kZoomOutX, block && h > 100},
               {kZoomInY, block && v < CHistogramCtrl::kMaxZoom},
               {kZoomOutY, block && v > 100},
               {kResetZoom, data},
               {kExport, data},
               {kPause, data},
               {kOptions, true}};
  for (const auto& r : rules)
    if (QAction* a = Action(r.id)) a->setEnabled(r.on);
  if (QAction* a = Action(kPause)) a->setChecked(paused_);
}

bool CHistogramPane::ExportTo(const QString& path) {
  if (ctrl_->ExportTo(path)) return true;
  ui::MessageBox(LoText("ids_erropenfile") + "\n" + path, ui::Icon::Error, ui::Buttons::Ok, this);
  return false;
}

void CHistogramPane::OnCommand(uint32_t id) {
  switch (id) {
    case kPause: {
      // The value before the toggle: if the pane was paused, this command resumes it, and the
      // callback is registered again only if the pane is also visible.
      const bool resuming = paused_;
      paused_ = !paused_;
      if (camera_) Register(visible_ && resuming);
      break;
    }
    case kOptions: {
      CHistogramOptionDlg dlg(ctrl_, this);
      dlg.exec();
      break;
    }
    case kResetZoom: ctrl_->ResetZoom(); break;
    case kZoomInX: ctrl_->ZoomIn(true); break;
    case kZoomOutX: ctrl_->ZoomOut(true); break;
    case kZoomInY: ctrl_->ZoomIn(false); break;
    case kZoomOutY: ctrl_->ZoomOut(false); break;
    case kExport: {
      // Repeats the toolbar's rule because OnCommand is public and can be called without going
      // through the disabled button.
      if (!ctrl_->HasBlock() || !ctrl_->Bits()) break;
      QFileDialog dialog(this, QString(), QString(), "TXT Files (*.txt)");
      dialog.setObjectName("ExportHistogram");
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setDefaultSuffix("txt");
      if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) ExportTo(dialog.selectedFiles().first());
      break;
    }
    default: break;
  }
  UpdateToolbar();
}

CHistogramOptionDlg::CHistogramOptionDlg(CHistogramCtrl* ctrl, QWidget* parent) : QDialog(parent), ctrl_(ctrl) {
  setObjectName("IDD_HISTOGRAM_OPTION");
  setWindowTitle("Options");
  auto* form = new QFormLayout(this);
  axis_ = new QComboBox(this);
  axis_->setObjectName("1143");
  auto* axisLabel = new QLabel("Y axis:", this);
  axisLabel->setObjectName("static_yaxis");
  form->addRow(axisLabel, axis_);
  statistics_ = new QCheckBox("Show Avg and Std, etc", this);
  statistics_->setObjectName("1059");
  form->addRow(statistics_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  lokyra_dialog(this, "IDD_HISTOGRAM_OPTION");
  // The order matters: index 0 is linear and 1 logarithmic, both when the current choice is set
  // below and when accept() reads it back.
  axis_->addItem(LoText("ids_linear"));
  axis_->addItem(LoText("ids_log"));
  axis_->setCurrentIndex(ctrl_->linear ? 0 : 1);
  statistics_->setChecked(ctrl_->showStatistics);
}

// Nothing is changed until OK, so cancelling needs no undo. Without a profile the choice still
// applies to the control but is not stored.
void CHistogramOptionDlg::accept() {
  ctrl_->linear = axis_->currentIndex() == 0;
  ctrl_->showStatistics = statistics_->isChecked();
  if (Profile* profile = Env().profile) {
    profile->WriteInt("Histogram", "Linear", ctrl_->linear ? 1 : 0);
    profile->WriteInt("Histogram", "Var", ctrl_->showStatistics ? 1 : 0);
  }
  ctrl_->update();
  QDialog::accept();
}
