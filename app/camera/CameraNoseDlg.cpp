/*
 * Runs the nosepiece section over a serial port and holds the position buttons it shares with the
 * filter wheel section. A click only sends a move; the marker follows when a reply has been
 * parsed, so it shows what the device reported. A reported position also sets the global objective
 * index and passes it on to the toolbar and the active capture window. Timer 1 makes the first
 * attempt to open the port, timer 2 retries after a device arrives too early, and timer 3 polls
 * under the "dalvek" protocol. While ready_ is false, at start or behind an error box, device
 * arrivals do not open the port at once.
 */
#include "app/camera/CameraNoseDlg.h"

#include "app/camera/CameraPane.h"
#include "app/camera/NosepieceInfo.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/core/CaptureWindows.h"
#include "app/core/ErrorReport.h"
#include "app/core/ModuleRegistry.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameMessages.h"
#include "app/frame/ToolbarBoxes.h"
#include "app/shell/CompareSetup.h"
#include "app/core/Dpi.h"
#include "app/shell/Magnification.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QTimerEvent>

#include <algorithm>
#include <cerrno>

// The ids are not consecutive, so a position is found by its index here and not by arithmetic on
// ids. Code that uses the table counts from 0, while the button labels start at 1.
const std::array<int, 9> kPositionButtonIds = {1092, 1101, 1131, 1063, 1097, 1111, 1095, 1234, 1636};

namespace {

enum : int { kNoseOptions = 1065 };
const AnchorPair kNoseAnchors[] = {{1092, 0}, {1065, AnchorLeftHalf}, {1758, AnchorRightHalf}};

// Buttons and marked positions never reach past the nine buttons, whatever the description holds.
int ShownCount() { return std::min<int>(int(TheNosepieceInfo().objectives.size()), 9); }

}  // namespace

void ArrangePositionButtons(CCameraBaseDlg* section, int n) {
  n = std::clamp(n, 0, 9);
  const AnchorRecord first = section->FindAnchor(kPositionButtonIds[0]);
  const int L = first.rect.left, T = first.rect.top, H = first.rect.bottom - first.rect.top;
  // The margin stands before, between and after the buttons, so n + 1 margins come off the width.
  // With width 200, margin 8 and three buttons, each is 56 wide, at 8, 72 and 136. Zero buttons
  // skip the division.
  const int W = n > 0 ? (section->width() - (n + 1) * L) / n : 0;
  for (int i = 0; i < 9; ++i) {
    QWidget* b = section->Control(kPositionButtonIds[size_t(i)]);
    if (!b) continue;
    if (i < n) b->setGeometry(L * (i + 1) + W * i, T, W, H);
    b->setVisible(i < n);
  }
}

void PositionButtons::Build(CCameraBaseDlg* section, std::function<void(int)> onClick) {
  // LoadIcons and Mark find the buttons through this pointer, so Build has to run before them.
  section_ = section;
  for (int i = 0; i < 9; ++i) {
    auto* b = PlaceControl(section, new CMarkButton(QString::number(i + 1), section), kPositionButtonIds[size_t(i)],
                           4 + 19 * i, 4, 16, 16);
    QObject::connect(b, &QPushButton::clicked, section, [onClick, i] { onClick(i); });
  }
}

void PositionButtons::LoadIcons() {
  marker_ = QIcon(":/camera/icon328.svg");
  markerDisabled_ = QIcon(":/camera/icon329.svg");
  QWidget* first = section_ ? section_->Control(kPositionButtonIds[0]) : nullptr;
  if (!first) return;
  // The size follows the first button's height, so the buttons must exist by now; the height is
  // kept at 1 or more for a very low button.
  const QSize size(ScaleDpi(8), std::max(1, first->height() - 4));
  for (int id : kPositionButtonIds)
    if (auto* b = qobject_cast<QPushButton*>(section_->Control(id))) b->setIconSize(size);
}

void PositionButtons::Mark(int index) {
  for (int i = 0; i < 9 && section_; ++i) {
    auto* b = qobject_cast<QPushButton*>(section_->Control(kPositionButtonIds[size_t(i)]));
    const bool mark = i == index;
    // Only buttons whose mark changes are touched, so repeating the same position repaints
    // nothing. An index outside 0 to 8 clears the marker.
    if (!b || mark == marked_[size_t(i)]) continue;
    marked_[size_t(i)] = mark;
    b->setIcon(mark ? (b->isEnabled() ? marker_ : markerDisabled_) : QIcon());
    b->update();
  }
}

int PositionButtons::Marked() const {
  for (int i = 0; i < 9; ++i)
    if (marked_[size_t(i)]) return i;
  return -1;
}

void RefreshNoseButtonState() {
  if (CCameraPane* pane = TheCameraPaneObject())
    if (auto* nose = dynamic_cast<CCameraNoseDlg*>(pane->Section("CCameraNoseDlg"))) nose->UpdateButtonState();
}

namespace {

// The section's calibrate button needs a live window to calibrate in.
struct NoseSectionListener : core::CaptureWindowListener {
  void ActiveCaptureWindowChanged() override { RefreshNoseButtonState(); }
};

}  // namespace

void RegisterNoseSectionListener(core::ModuleRegistry& registry) {
  registry.Provide<core::CaptureWindowListener>(std::make_shared<NoseSectionListener>());
}

CCameraNoseDlg::CCameraNoseDlg(CameraControlState* s) : CCameraBaseDlg(s) {
  // OpenPort gives the port this window's handle, and the port reports back through these two
  // messages.
  OnMessage(nose::kPortError, [this](ui::MessageEvent& m) -> LRESULT {
    OnPortError(int(m.wParam));
    return 0;
  });
  OnMessage(nose::kPortData, [this](ui::MessageEvent&) -> LRESULT {
    OnPortData();
    return 0;
  });
}

// Closed while the window that receives the port's messages still exists.
CCameraNoseDlg::~CCameraNoseDlg() { port_.Close(); }

bool CCameraNoseDlg::BuildTemplate(int) {
  buttons_.Build(this, [this](int i) { SendMoveCommand(i); });
  auto* options = PlaceControl(this, new QPushButton("Options...", this), kNoseOptions, 4, 24, 84, 14);
  auto* calibrate = PlaceControl(this, new QPushButton("Calibrate...", this), kIdCalibrate, 92, 24, 84, 14);
  connect(options, &QPushButton::clicked, this, [] {
    // Posts the WM_COMMAND message, so the click handler has returned before the main frame acts
    // on it.
    if (g_mainFrame) ui::Post(g_mainFrame, 0x0111, 31631, 0);
  });
  connect(calibrate, &QPushButton::clicked, this, [] {
    if (g_activeCaptureFrame && IsNoseObjectiveSelected() && NoseCalibrationSeam())
      NoseCalibrationSeam()(CurrentObjectiveIndex(), TheNosepieceInfo());
  });
  resize(DialogUnits(0, 0, 180, 42).size());
  AddAnchors(kNoseAnchors, std::size(kNoseAnchors));
  return true;
}

void CCameraNoseDlg::InitControls() {
  buttons_.LoadIcons();
  LayoutPositionButtons();
  UpdatePositionButtons();
  // The port is opened from this timer and not here; until then it is closed and the position
  // buttons stay disabled.
  StartTimer(1, 1000);
}

void CCameraNoseDlg::Relayout() {
  CCameraBaseDlg::Relayout();
  LayoutPositionButtons();
}

void CCameraNoseDlg::LayoutPositionButtons() {
  const int n = ShownCount();
  ArrangePositionButtons(this, n);
  for (int i = 0; i < n; ++i)
    if (auto* b = qobject_cast<QPushButton*>(Control(kPositionButtonIds[size_t(i)])))
      b->setText(TheNosepieceInfo().objectives[size_t(i)].name);
  update();
}

void CCameraNoseDlg::UpdatePositionButtons() {
  UpdateButtonState();
  // A closed port counts as no positions, which disables all nine buttons.
  const int n = port_.IsOpen() ? ShownCount() : 0;
  for (int i = 0; i < 9; ++i)
    if (QWidget* b = Control(kPositionButtonIds[size_t(i)])) b->setEnabled(i < n);
}

void CCameraNoseDlg::UpdateButtonState() {
  if (QWidget* c = Control(kIdCalibrate))
    c->setEnabled(port_.IsOpen() && g_activeCaptureFrame && !NosepieceSetupWindow());
}

void CCameraNoseDlg::OpenPort(bool quiet) {
  // Qt timers repeat, so without this the first-open timer would fire again every second.
  KillTimer(1);
  const QString name = TheNosepieceInfo().com;
  if (!port_.Open(name, !IsNoseProtocol("dalvek"), ui::HandleOf(this))) {
    if (quiet) return;
    // Read at once, before the calls below can change errno.
    const int code = errno;
    // The message box runs its own event loop. With ready_ false, a device arriving meanwhile
    // starts timer 2 and does not open the port under the box.
    ready_ = false;
    ui::MessageBox(LoText("ids_noseerr") + "\n" +
                       QString::asprintf(LoText("ids_opencom").toUtf8().constData(), name.toUtf8().constData()) + "\n" +
                       FormatSystemMessage(Win32FromErrno(code)).trimmed(),
                   ui::Icon::Warning, ui::Buttons::Ok, this);
    ready_ = true;
    return;
  }
  // The buttons are enabled only once the port is open; the query then brings in the position, so
  // the marker can appear without a move.
  UpdatePositionButtons();
  SendPositionQuery();
  if (IsNoseProtocol("dalvek")) StartTimer(3, 500);
}

void CCameraNoseDlg::ClosePort() {
  const bool wasOpen = port_.IsOpen();
  port_.Close();
  if (wasOpen) UpdatePositionButtons();
}

void CCameraNoseDlg::SendMoveCommand(int index) {
  if (!TheNosepieceInfo().electric || !port_.IsOpen() || index < 0 || index > 8) return;
  // Positions are counted from 0 here and from 1 in the command: the first button sends 1. No
  // bytes means there is nothing to send for this protocol.
  const std::string bytes = nose::MoveCommand(CurrentNoseProtocol(), index + 1);
  if (!bytes.empty()) port_.SendReplacing(bytes);
}

void CCameraNoseDlg::SendPositionQuery() {
  if (!port_.IsOpen()) return;
  const std::string bytes = nose::PositionQuery(CurrentNoseProtocol());
  if (!bytes.empty()) port_.SendIfIdle(bytes);
}

void CCameraNoseDlg::OnPortData() {
  // Parsed under the buffer lock; what the replies ask for runs after it is released, as it
  // reaches the main frame and may come back to send a move.
  const nose::Replies r =
      port_.WithReceived([](std::string& received) { return nose::ParseReplies(CurrentNoseProtocol(), received); });
  // Several replies may have arrived together; they are applied in order, so the last valid one
  // decides the marker.
  for (int p : r.positions) SetCurrentPosition(p);
  if (r.queryWanted) SendPositionQuery();
}

void CCameraNoseDlg::SetCurrentPosition(int index) {
  if (index < 0 || index >= int(TheNosepieceInfo().objectives.size())) return;
  if (index != CurrentObjectiveIndex()) {
    // Set before the toolbar and the window are told, so that they find the new index when they
    // look it up.
    CurrentObjectiveIndex() = index;
    if (ToolbarBoxes* b = TheToolbarBoxes()) {
      b->SelectMagnificationInCombo();
      b->SelectCalibrationUnit();
    }
    if (g_activeCaptureFrame) ui::Send(g_activeCaptureFrame, msg::kMagnificationChanged, 0, 1);
  }
  // Runs even when the index has not changed, because the first report may match the stored
  // objective while no button is marked yet.
  buttons_.Mark(index);
}

int CCameraNoseDlg::MarkedPosition() const { return buttons_.Marked(); }

void CCameraNoseDlg::OnPortError(int code) {
  ready_ = false;
  ClosePort();
  // ClosePort updates the buttons only if the port was still open; this covers a port that had
  // already closed.
  UpdatePositionButtons();
  const QString system = code ? FormatSystemMessage(Win32FromErrno(code)).trimmed() : QString();
  ui::MessageBox(system.isEmpty() ? LoText("ids_noseerr") : LoText("ids_noseerr") + "\n" + system, ui::Icon::Warning,
                 ui::Buttons::Ok, this);
  ready_ = true;
}

void CCameraNoseDlg::OnTimer(int id) {
  switch (id) {
    case 1:
      ready_ = true;
      // OpenPort stops this timer. With no nosepiece configured it keeps running, so one set up
      // later is opened at the next tick.
      if (IsNosepieceConfigured()) OpenPort(false);
      break;
    case 2:
      // The timer is left running until ready_ is set, so the attempt is put off and not lost.
      if (!ready_) return;
      KillTimer(2);
      if (IsNosepieceConfigured() && !port_.IsOpen()) OpenPort(true);
      break;
    case 3:
      if (IsNoseProtocol("dalvek")) SendPositionQuery();
      break;
  }
}

void CCameraNoseDlg::OnDeviceArrival() {
  if (!ready_) StartTimer(2, 1000);
  else if (IsNosepieceConfigured() && !port_.IsOpen()) OpenPort(true);
}

void CCameraNoseDlg::StartTimer(int id, int ms) {
  // An old timer of the same number is stopped first; its Qt id would be overwritten and it could
  // no longer be stopped. Numbers 1 to 3 are used, and slot 0 stays empty.
  KillTimer(id);
  timers_[size_t(id)] = startTimer(ms);
}

void CCameraNoseDlg::KillTimer(int id) {
  if (timers_[size_t(id)]) killTimer(timers_[size_t(id)]);
  timers_[size_t(id)] = 0;
}

void CCameraNoseDlg::timerEvent(QTimerEvent* e) {
  // Turns the Qt id back into our number; a timer that is not ours goes to the base class.
  for (int id = 1; id < 4; ++id)
    if (timers_[size_t(id)] == e->timerId()) return OnTimer(id);
  CCameraBaseDlg::timerEvent(e);
}

void RegisterNosepieceSection(CameraSectionTable& table) {
  table.Add("CCameraNoseDlg", [](CameraControlState* s, int, int) { return new CCameraNoseDlg(s); });
}
