/*
 * Finds the open images that match a view in width and height, lets the user tick some of them and
 * hands the documents to the compare window. The enabled test and the command both build the
 * candidate list afresh, so it follows the windows that are open at that moment. The dialog copies
 * the ticked candidates to a public field on OK, and RunCompare reads them once exec returns. The
 * shell commands at the end open extra documents by their index and keep one nosepiece window.
 */
#include "app/shell/CompareSetup.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

#include "app/core/CompareWindow.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/measure/objects/Formatting.h"
#include "app/view/OpenImageViews.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"

namespace {

constexpr uint32_t kExtraCount = 10;

// The QPointer turns null when the window is destroyed, so the next command creates a new one.
QPointer<QWidget>& NoseWindow() {
  static QPointer<QWidget> w;
  return w;
}

// The size a view offers to compare: the live capture size of a camera or playback view, else
// the size of its image.
bool ViewSize(CScopeView* v, int& w, int& h) {
  if (!v) return false;
  if (IsLiveKind(v->Kind())) {
    w = g_captureSizes.previewWidth, h = g_captureSizes.previewHeight;
    // Without a capture size yet, a live view has nothing to compare.
    return w > 0 && h > 0;
  }
  if (!v->Image()) return false;
  // A DIB stored top-down has a negative height; the absolute value lets it match a bottom-up
  // image of the same size.
  w = v->Image()->biWidth, h = std::abs(v->Image()->biHeight);
  return true;
}

bool CompareShowsLive() {
  core::CompareWindow* compare = EnvService<core::CompareWindow>();
  return compare && compare->ShowsLiveSource();
}

}  // namespace

std::vector<CompareCandidate> CompareCandidates(CScopeView* view) {
  std::vector<CompareCandidate> list;
  int w = 0, h = 0;
  if (!ViewSize(view, w, h)) return list;
  // The live view is left out when it is the asking view itself, or when the compare window
  // already shows a live source.
  auto* camera = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  if (camera && camera->View() && camera->View() != view && !CompareShowsLive() &&
      g_captureSizes.previewWidth == w && g_captureSizes.previewHeight == h)
    list.push_back({camera->View(), camera->View()->Path(), w, h});
  for (CScopeView* v : OpenImageViews()) {
    // Live views are skipped because the capture view was dealt with above; otherwise it could be
    // listed twice.
    if (v == view || !v || !v->Image() || IsLiveKind(v->Kind())) continue;
    if (v->Image()->biWidth == w && std::abs(v->Image()->biHeight) == h) list.push_back({v, v->Path(), w, h});
  }
  return list;
}

bool CompareEnabled(CScopeView* view) {
  if (!view) return false;
  // A still image stays enabled here if other stills match it; a live one would bring in a second
  // live source.
  if (IsLiveKind(view->Kind()) && CompareShowsLive()) return false;
  return !CompareCandidates(view).empty();
}

void RunCompare(CScopeView* view) {
  std::vector<CompareCandidate> candidates = CompareCandidates(view);
  if (candidates.empty()) return;
  CCompareDlg dlg(std::move(candidates), view->Path(), g_mainFrame);
  if (dlg.exec() != QDialog::Accepted || dlg.chosen.empty()) return;
  core::CompareWindow* compare = EnvService<core::CompareWindow>();
  if (!compare) return;
  // The asking view comes first and the chosen ones follow in list order, which gives two or four
  // images.
  std::vector<core::ImageDocument*> images{&view->Document()};
  for (const CompareCandidate& c : dlg.chosen) images.push_back(&c.view->Document());
  compare->Open(images);
}

// ---- Dialog -------------------------------------------------------------------------------------

CCompareDlg::CCompareDlg(std::vector<CompareCandidate> candidates, const QString& path, QWidget* parent)
    : QDialog(parent), candidates_(std::move(candidates)) {
  setObjectName("IDD_COMPARE");
  setWindowTitle("Compare");
  auto* box = new QVBoxLayout(this);
  tip_ = new QLabel(LoText("ids_cmptip").replace("%s", QFileInfo(path).fileName()), this);
  tip_->setObjectName("1141");
  tip_->setWordWrap(true);
  box->addWidget(tip_);
  list_ = new QListWidget(this);
  list_->setObjectName("1136");
  box->addWidget(list_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  buttons->setCenterButtons(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  box->addWidget(buttons);
  lokyra_dialog(this, "IDD_COMPARE");

  for (const CompareCandidate& c : candidates_) {
    auto* item = new QListWidgetItem(QFileInfo(c.path).fileName(), list_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // A lone candidate starts ticked, so OK is available at once.
    item->setCheckState(candidates_.size() == 1 ? Qt::Checked : Qt::Unchecked);
  }
  // Connected after the rows are filled, so that filling does not run UpdateOk for every row; the
  // call below sets the first state.
  connect(list_, &QListWidget::itemChanged, this, [this] { UpdateOk(); });
  UpdateOk();
  baseListHeight = listHeight = list_->sizeHint().height();
  const int n = int(candidates_.size());
  if (n > 12) {
    // The list grows in proportion to the rows beyond 12, up to 1.3 times its height. With a base
    // of 192, 13 candidates give 208, and from 16 on it stays at 249.
    listHeight = std::min(baseListHeight * 13 / 10, baseListHeight * n / 12);
    list_->setMinimumHeight(listHeight);
    resize(sizeHint().width(), sizeHint().height() + listHeight - baseListHeight);
  }
}

void CCompareDlg::UpdateOk() {
  int checked = 0;
  for (int i = 0; i < list_->count(); ++i) checked += list_->item(i)->checkState() == Qt::Checked;
  // With the asking view, one or three ticks make two or four images; two ticks disable OK.
  ok_->setEnabled(checked == 1 || checked == 3);
}

void CCompareDlg::accept() {
  chosen.clear();
  // Row i stands for candidates_[i], so the list must keep the order in which it was filled.
  for (int i = 0; i < list_->count() && i < int(candidates_.size()); ++i)
    if (list_->item(i)->checkState() == Qt::Checked) chosen.push_back(candidates_[size_t(i)]);
  QDialog::accept();
}

// ---- Commands -----------------------------------------------------------------------------------

bool RunShellCommand(uint32_t id) {
  if (id >= cmd::kFirstExtraTool && id < cmd::kFirstExtraTool + kExtraCount) {
    // An id in this range counts as handled even when there is nothing to open, so the caller does
    // not look for another handler.
    if (!g_mainFrame) return true;
    const StartupContext& ctx = g_mainFrame->Context();
    const size_t i = id - cmd::kFirstExtraTool;
    if (i >= ctx.oem.extras.size()) return true;
    // This build is 64-bit: the entry's 64-bit path, below the folder above the program's.
    const std::filesystem::path path = ctx.exeDir.parent_path() / ctx.oem.extras[i].x64.toStdString();
    const QString file = QString::fromStdString(path.string());
    QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    return true;
  }
  if (id == cmd::kNosepieces) {
    if (!NoseWindow()) NoseWindow() = OpenNosepieceSetup(g_mainFrame);
    return true;
  }
  return false;
}

QWidget* NosepieceSetupWindow() { return NoseWindow(); }

QString FormatNoseEntryResolution(double calibration) {
  return calibration > 0 ? FormatDecimal(calibration) : QString();
}
