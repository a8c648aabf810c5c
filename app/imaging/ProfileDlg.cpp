/*
 * Charts the intensity profile of the bound view and exports or records it. BindToView chooses the
 * view, and Refresh pulls its samples from the provider into the chart. The exports and the
 * recording read them back from the chart through Samples, so they write what is charted. While a
 * recording file is open, each refresh with data from the recorded view appends a line.
 * OnUpdateToolbar derives the button states from the chart, the bound view and the open file, so
 * it has to run after these change.
 */
#include "app/imaging/ProfileDlg.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QFileDialog>
#include <QMimeData>
#include <QPixmap>
#include <QSaveFile>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "app/browse/Graph.h"
#include "app/core/AppContext.h"
#include "app/core/CommandIds.h"
#include "app/imaging/AnalysisToolbar.h"
#include "app/imaging/ChannelDlg.h"
#include "app/core/PackedDib.h"
#include "app/widgets/ColorButton.h"
#include "app/widgets/EditBrowse.h"
#include "app/view/DibFunctions.h"
#include "app/core/PddllKey.h"
#include "app/widgets/Styles.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/widgets/WindowPicture.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/SpreadsheetLauncher.h"
#include "platform/office/Workbook.h"
#include "platform/ui/Prompter.h"

namespace {

CProfileDlg* g_profile = nullptr;

CProfileDlg::Provider& TheProvider() {
  // One provider serves all dialogs; it is created on first use and replaced in place by
  // SetProvider.
  static CProfileDlg::Provider provider = GetProfileSamples;
  return provider;
}

// One sample with unequal channels makes the whole profile a colour one; an empty list counts as
// grey.
bool IsColourProfile(const std::vector<GraphSample>& samples) {
  return std::any_of(samples.begin(), samples.end(),
                     [](const GraphSample& s) { return s.red != s.green || s.green != s.blue; });
}

QByteArray Crlf(const QByteArray& line) { return line + "\r\n"; }

void ShowProfileFileError(const QString& path, QWidget* parent) {
  ui::MessageBox(LoText("ids_erropenfile") + "\n" + QDir::toNativeSeparators(path), ui::Icon::Error, ui::Buttons::Ok,
                 parent);
}

}  // namespace

// The result is truncated, not rounded: red 50, green 100, blue 200 gives 58.7 + 14.95 + 22.8 =
// 96.45, hence 96.
int ProfileLuminance(const GraphSample& s, int maximum) {
  const double v = 0.587 * s.green + 0.299 * s.red + 0.114 * s.blue;
  return std::min(maximum, int(v));
}

CProfileDlg::CProfileDlg(bool showStatistics, QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_PROFILE");
  setWindowTitle("Profile");
  setSizeGripEnabled(true);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("59392");
  toolbar_->setIconSize(QSize(16, 16));
  const QString zoomIn = LoText("ids_zoomin"), zoomOut = LoText("ids_zoomout");
  FillAnalysisToolbar(toolbar_, {{kResetZoom, LoText("ids_pb11")},
                                 {kZoomInX, "X " + zoomIn},
                                 {kZoomOutX, "X " + zoomOut},
                                 {kZoomInY, "Y " + zoomIn},
                                 {kZoomOutY, "Y " + zoomOut},
                                 {0, {}},
                                 {kCopy, LoText("ids_copy")},
                                 {kCapture, LoText("ids_capture")},
                                 {kSaveAs, LoText("ids_saveas")},
                                 {0, {}},
                                 {kExportExcel, LoText("ids_exportexcel")},
                                 {kExport, LoText("ids_export")},
                                 {kRecord, LoText("ids_mexport"), true},
                                 {0, {}},
                                 {kBackground, LoText("ids_background")},
                                 {kStat, LoText("ids_stat"), true}});
  connect(toolbar_, &QToolBar::actionTriggered, this, [this](QAction* a) { OnCommand(a->data().toUInt()); });
  box->addWidget(toolbar_);
  auto* place = new QWidget(this);
  place->setObjectName("1418");
  place->setMinimumSize(300, 160);
  box->addWidget(place, 1);
  lokyra_dialog(this, "IDD_PROFILE");
  chart_ = new CGraphImpl(showStatistics);
  chart_->Attach(place);
  resize(520, 320);
  // Handles the update that OnCommand and BindToView post instead of calling OnUpdateToolbar
  // directly.
  OnMessage(kMsgUpdateToolbar, [this](ui::MessageEvent&) -> LRESULT {
    OnUpdateToolbar();
    return 0;
  });
  OnMessage(kMsgTip, [this](ui::MessageEvent&) -> LRESULT {
    ui::MessageBox(LoText("ids_lptips"), ui::Icon::Information, ui::Buttons::Ok, this);
    return 0;
  });
  // An empty string stands for a cancelled dialog, and the callers then stop without a message.
  chooseTextFile = [this] {
    QFileDialog dialog(this, QString(), QString(), "Text Files (*.txt)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("txt");
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                    : QString();
  };
  chooseChannels = [this](int& r, int& g, int& b, int& l) {
    CChannelDlg dialog(this);
    if (dialog.exec() != QDialog::Accepted) return false;
    r = dialog.red, g = dialog.green, b = dialog.blue, l = dialog.brightness;
    return true;
  };
  // No view is bound yet, so Refresh returns at once; OnUpdateToolbar sets the initial button
  // states and needs both the chart and the filled toolbar.
  Refresh();
  OnUpdateToolbar();
}

// Closes a recording still open, and clears the global pointer only if it names this dialog, so a
// separately constructed one leaves the program's window registered.
CProfileDlg::~CProfileDlg() {
  StopRecording();
  if (g_profile == this) g_profile = nullptr;
}

CProfileDlg* CProfileDlg::Instance() { return g_profile; }

// A null provider restores the default, GetProfileSamples.
void CProfileDlg::SetProvider(Provider provider) { TheProvider() = provider ? std::move(provider) : GetProfileSamples; }

bool CProfileDlg::event(QEvent* e) { return HandleMessageEvent(e) || QDialog::event(e); }

QAction* CProfileDlg::Action(uint32_t id) const { return FindToolbarAction(toolbar_, id); }

// The object survives with its view still bound, so a later RunProfileCommand shows the same
// window. The toolbar update comes after StopRecording because the record button follows file_.
void CProfileDlg::reject() {
  tipPending_ = true;
  hide();
  StopRecording();
  OnUpdateToolbar();
}

// A hidden window ignores the call and keeps its old binding. Binding another view does not end a
// running recording: recordingView_ stays, and lines resume when that view is bound again.
void CProfileDlg::BindToView(CScopeView* view, bool isLive) {
  if (!isVisible() || view_ == view) return;
  view_ = view;
  live_ = isLive;
  ui::Post(this, kMsgUpdateToolbar);
}

void CProfileDlg::RefreshIfBoundTo(CScopeView* view) {
  if (view && view_ == view && isVisible()) Refresh();
}

void CProfileDlg::ViewDestroyed(CScopeView* view) {
  if (!view) return;
  // Checked before the bound view, because the recorded view may be a different one from the view
  // now shown; its recording must end in either case.
  if (recordingView_ == view) StopRecording();
  if (view_ != view) return;
  view_ = nullptr;
  live_ = false;
  OnUpdateToolbar();
  Refresh();
}

void CProfileDlg::Refresh() {
  if (!view_ || !TheProvider()) return;
  std::vector<COLORREF16> samples;
  uint64_t frame = 0;
  const int result = TheProvider()(view_, samples, frame);
  // A negative result leaves the chart as it is and shows the tip at most once until it is
  // re-armed by a refresh of the tip flag in reject. Posting the tip keeps its message box out of
  // this call.
  if (result < 0) {
    if (tipPending_) {
      tipPending_ = false;
      ui::Post(this, kMsgTip);
    }
    return;
  }
  // Also guards the access to samples[0] further down.
  if (result == 0 || samples.empty()) {
    ClearGraph(chart_);
    chart_->Invalidate();
    OnUpdateToolbar();
    return;
  }
  tipPending_ = false;
  const int count = int(std::min<size_t>(samples.size(), IGraph::kMaxSamples));
  // The 64-bit frame value travels through the chart as two 32-bit halves, low half first; Samples
  // joins them again.
  if (SetGraphRgb16(chart_, &samples[0].red, count, result, int(uint32_t(frame)), int(uint32_t(frame >> 32))))
    OnUpdateToolbar();
  chart_->Invalidate();
  WriteRecordLine();
}

void CProfileDlg::OnUpdateToolbar() {
  const bool data = chart_->HasData();
  const struct {
    uint32_t id;
    bool on;
  } rules[] = {{kZoomInX, chart_->CanZoomIn(true)},   {kZoomInY, chart_->CanZoomIn(false)},
               {kZoomOutX, chart_->CanZoomOut(true)}, {kZoomOutY, chart_->CanZoomOut(false)},
               {kResetZoom, data},                    {kExport, data},
               {kExportExcel, data}};
  for (const auto& r : rules)
    if (QAction* a = Action(r.id)) a->setEnabled(r.on);
  // The record button mirrors the recording state. Without a file it needs data and a live bound
  // view; with one it is enabled and checked only while the recorded view is bound, so another
  // view can neither stop that recording nor start a second.
  if (QAction* a = Action(kRecord)) {
    if (!file_) {
      a->setChecked(false);
      a->setEnabled(data && view_ && live_);
    } else {
      const bool mine = view_ == recordingView_;
      a->setEnabled(mine);
      a->setChecked(mine);
    }
  }
  if (QAction* a = Action(kStat)) a->setChecked(chart_->IsStatisticsShown());
}

bool CProfileDlg::Samples(std::vector<GraphSample>& samples, int& maximum, uint64_t& frame) const {
  samples.clear();
  QPoint positions;
  maximum = 0;
  chart_->GetSamples(samples, maximum, positions);
  // The casts to uint32_t prevent sign extension: a low half of 0xFFFFFFFF is held as -1 and would
  // otherwise fill the high half with ones. Halves 2 and 1 give 0x100000002.
  frame = uint64_t(uint32_t(positions.x())) | (uint64_t(uint32_t(positions.y())) << 32);
  return !samples.empty();
}

// Zoom and statistics commands post the toolbar update, the others run it directly. That also
// corrects a checkable button which the click has already toggled, for example after a cancelled
// file dialog.
void CProfileDlg::OnCommand(uint32_t id) {
  bool notify = false;
  switch (id) {
    case kResetZoom: chart_->ResetZoom(), notify = true; break;
    case kZoomInX: chart_->ZoomIn(true), notify = true; break;
    case kZoomOutX: chart_->ZoomOut(true), notify = true; break;
    case kZoomInY: chart_->ZoomIn(false), notify = true; break;
    case kZoomOutY: chart_->ZoomOut(false), notify = true; break;
    case kCopy: {
      // The bitmap is freed here once both clipboard forms have been made from it, while the
      // clipboard takes ownership of the mime object.
      PackedDib* dib = DibFromWindowClient(chart_);
      if (dib) {
        auto* mime = new QMimeData;
        mime->setData(kDibMime, DibToGlobalMemory(dib));
        mime->setImageData(DibToQImage(dib));
        QGuiApplication::clipboard()->setMimeData(mime);
        PackedDib::Free(dib);
      }
      break;
    }
    // Unlike kCopy this does not free the bitmap, which goes along in the posted message.
    case kCapture:
      // The chart as a new untitled image window, which the main window opens.
      if (PackedDib* dib = DibFromWindowClient(chart_))
        ui::Post(Env().app ? Env().app->mainWindow.data() : nullptr, msg::kOpenDibWindow, 0, 0,
                 std::make_unique<ui::Boxed<DibMessage>>(DibMessage(dib)));
      break;
    case kSaveAs: SaveGraphImage(chart_, this); break;
    case kExportExcel: ExportExcel(); break;
    case kExport: ExportText(); break;
    case kRecord: ToggleRecording(); break;
    case kBackground: {
      CMFCColorDialogEx dialog(ToColorRef(chart_->GetBackColor()), this);
      if (dialog.exec() == QDialog::Accepted) {
        chart_->SetBackColor(dialog.selectedColor());
        chart_->Invalidate();
      }
      break;
    }
    case kStat: {
      const bool on = !chart_->IsStatisticsShown();
      chart_->ShowStatistics(on);
      // RunProfileCommand reads this value when it creates the window.
      if (PddllKey* key = PddllKey::Current()) key->SetDword("Profile", "Stat", on ? 1 : 0);
      notify = true;
      break;
    }
    default: break;
  }
  if (notify) ui::Post(this, kMsgUpdateToolbar);
  else OnUpdateToolbar();
}

// Writes one CRLF-terminated line per sample. A grey profile ignores the channel flags and gives
// one luminance; a colour one gives the chosen channels separated by tabs. Red 50, green 100, blue
// 200 with only red and brightness chosen gives 50, a tab and 96, if the maximum is at least 96.
bool CProfileDlg::ExportTextTo(const QString& path, int red, int green, int blue, int brightness) {
  std::vector<GraphSample> samples;
  int maximum = 0;
  uint64_t frame = 0;
  if (!Samples(samples, maximum, frame)) return false;
  const bool colour = IsColourProfile(samples);
  QByteArray out;
  for (const GraphSample& s : samples) {
    if (!colour) {
      out += Crlf(QByteArray::number(ProfileLuminance(s, maximum)));
      continue;
    }
    QByteArrayList cells;
    if (red) cells << QByteArray::number(s.red);
    if (green) cells << QByteArray::number(s.green);
    if (blue) cells << QByteArray::number(s.blue);
    if (brightness) cells << QByteArray::number(ProfileLuminance(s, maximum));
    out += Crlf(cells.join('\t'));
  }
  // QSaveFile replaces the target only on commit, so a failed write leaves an existing file
  // untouched.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.flush() || !file.commit()) {
    ShowProfileFileError(path, this);
    return false;
  }
  return true;
}

// Asks for channels only when the profile has colour, then for the file; cancelling either writes
// nothing. ExportTextTo reads the chart again, so the file can hold newer samples than those
// tested here.
void CProfileDlg::ExportText() {
  std::vector<GraphSample> samples;
  int maximum = 0;
  uint64_t frame = 0;
  if (!Samples(samples, maximum, frame)) return;
  int r = 1, g = 1, b = 1, l = 1;
  if (IsColourProfile(samples) && !(chooseChannels && chooseChannels(r, g, b, l))) return;
  const QString path = chooseTextFile ? chooseTextFile() : QString();
  if (!path.isEmpty()) ExportTextTo(path, r, g, b, l);
}

bool CProfileDlg::WriteWorkbook(const QString& path) const {
  std::vector<GraphSample> samples;
  int maximum = 0;
  uint64_t frame = 0;
  if (!Samples(samples, maximum, frame)) return false;
  office::Workbook book;
  office::Sheet& sheet = book.AddSheet("Sheet1");
  const bool colour = IsColourProfile(samples);
  for (size_t i = 0; i < samples.size(); ++i) {
    const GraphSample& s = samples[i];
    // Rows count from 1 and there is no heading row, so samples[0] lands in row 1.
    const uint32_t row = uint32_t(i + 1);
    if (colour) {
      sheet.SetNumber(row, 1, s.red);
      sheet.SetNumber(row, 2, s.green);
      sheet.SetNumber(row, 3, s.blue);
      sheet.SetNumber(row, 4, ProfileLuminance(s, maximum));
    } else {
      sheet.SetNumber(row, 1, ProfileLuminance(s, maximum));
    }
  }
  return book.Save(path.toStdString());
}

void CProfileDlg::ExportExcel() {
  if (!chart_->HasData()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The program's one workbook folder: only the user may enter it, under a name no one else can
  // guess or claim first; kept, as the spreadsheet program may still read the file.
  const QString path = NewWorkbookPath(QStringLiteral("profile"));
  const bool written = !path.isEmpty() && WriteWorkbook(path);
  // Restored before any error box opens, so the user does not face a wait cursor there.
  QApplication::restoreOverrideCursor();
  // Without a spreadsheet program the workbook cannot be shown either.
  if (!written || !OpenSpreadsheet(path)) ShowProfileFileError(path, this);
}

// Harmless when nothing is being recorded, so closing, destruction and ViewDestroyed can call it
// freely.
void CProfileDlg::StopRecording() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  recordingView_ = nullptr;
}

bool CProfileDlg::StartRecordingTo(const QString& path) {
  if (file_ || !view_ || !live_) return false;
  // Binary mode keeps the CRLF written by WriteRecordLine as it is; an existing file is emptied.
  file_ = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!file_) {
    ShowProfileFileError(path, this);
    OnUpdateToolbar();
    return false;
  }
  // Must be set before the next two calls, which both compare it with the bound view. The first
  // line is written at once from the samples already charted.
  recordingView_ = view_;
  OnUpdateToolbar();
  WriteRecordLine();
  return true;
}

// Stops only when the recorded view is bound; with another view bound, the click leaves the
// recording running.
void CProfileDlg::ToggleRecording() {
  if (file_) {
    if (view_ == recordingView_) StopRecording();
    return;
  }
  if (!view_ || !live_) return;
  const QString path = chooseTextFile ? chooseTextFile() : QString();
  if (!path.isEmpty()) StartRecordingTo(path);
}

// Appends a time stamp, the frame number unless it is 0, and the luminances. Frame 17 with
// luminances 96 and 97 gives ", 17: 96,97" after the time stamp.
void CProfileDlg::WriteRecordLine() {
  if (!file_ || view_ != recordingView_) return;
  std::vector<GraphSample> samples;
  int maximum = 0;
  uint64_t frame = 0;
  if (!Samples(samples, maximum, frame)) return;
  const win::WallTime t = wallClock();
  char cell[64];
  std::snprintf(cell, sizeof cell, "%04d%02d%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  std::string line = cell;
  if (frame) {
    std::snprintf(cell, sizeof cell, ", %llu", static_cast<unsigned long long>(frame));
    line += cell;
  }
  line += ": " + std::to_string(ProfileLuminance(samples[0], maximum));
  for (size_t i = 1; i < samples.size(); ++i) line += "," + std::to_string(ProfileLuminance(samples[i], maximum));
  line += "\r\n";
  std::fwrite(line.data(), 1, line.size(), file_);
  // Flushing after every line hands it to the system at once, so it does not wait in the buffer
  // until the recording stops.
  std::fflush(file_);
}

// The destructor clears g_profile, so a window deleted with its parent is created anew by the next
// command. Without a settings key the statistics line is on.
CProfileDlg* RunProfileCommand(QWidget* parent) {
  if (!g_profile) {
    const PddllKey* key = PddllKey::Current();
    const bool stat = !key || key->GetDword("Profile", "Stat", 1) != 0;
    g_profile = new CProfileDlg(stat, parent);
    g_profile->hide();
  }
  // A plain show would leave a minimized window minimized.
  if (g_profile->isMinimized()) g_profile->showNormal();
  else g_profile->show();
  g_profile->raise();
  return g_profile;
}

bool CopyImageRectToClipboard(const PackedDib* image, QWidget*, int left, int top, int width, int height) {
  if (!image) return false;
  PackedDib* part = DibCopyRect(image, left, top, width, height);
  if (!part) return false;
  auto* mime = new QMimeData;
  mime->setData(kDibMime, DibToGlobalMemory(part));
  mime->setImageData(DibToQImage(part));
  PackedDib::Free(part);
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    // The mime object passes to the clipboard only through setMimeData, so on this path it is
    // still owned here.
    delete mime;
    return false;
  }
  clipboard->setMimeData(mime);
  return true;
}
