/*
 * Runs a live stacker on the frames of the pane's SDK camera and shows its progress. Ticking the
 * enable box creates a stacker from the chosen settings, puts it in the link shared with the frame
 * hook, and attaches the hook last. From then on each frame goes through the hook into the
 * stacker, whose reports come back inside that same call and update atomic counters. The user
 * interface reads these from a one-second timer and a posted message. Stopping empties the link
 * first, then detaches the hook, then deletes the stacker.
 */
#include "app/camera/LiveStackSection.h"

#include "app/camera/CameraPane.h"
#include "app/camera/CameraSections.h"
#include "app/camera/SectionControls.h"
#include "app/shell/CheckCombo.h"
#include "app/core/Profile.h"
#include "app/widgets/UpDownField.h"
#include "platform/graventa/LiveStack.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The status texts by the stacker's report kind.
constexpr const char* kStatusKeys[] = {"ids_livestacknormal", "ids_livestackvalfail", "ids_livestacknostars",
                                       "ids_livestacknomatches"};

void Check(CCameraBaseDlg* s, int id, bool on) {
  if (auto* b = qobject_cast<QAbstractButton*>(s->Control(id))) b->setChecked(on);
}

}  // namespace

CCameraLiveStackDlg::CCameraLiveStackDlg(CameraControlState* s) : CCameraBaseDlg(s) {
  OnMessage(kFocusEditDone, [this](ui::MessageEvent&) -> LRESULT {
    ApplyNumber();
    return 0;
  });
  // Posted by StatusReport, which cannot do this itself: it runs with the link's lock held, and
  // Running takes that lock. Stacking may have ended before the message arrives, in which case the
  // text is cleared.
  OnMessage(kShowStatus, [this](ui::MessageEvent&) -> LRESULT {
    const char* key = StatusKey();
    if (auto* l = qobject_cast<QLabel*>(Control(kStatus))) l->setText(key && Running() ? LoText(key) : QString());
    return 0;
  });
}

CCameraLiveStackDlg::~CCameraLiveStackDlg() {
  // The pane is going too: its activity word needs no update.
  pane = nullptr;
  Stop();
  // After Stop no hook holds the current link.
  delete link_;
}

bool CCameraLiveStackDlg::BuildTemplate(int) {
  AddSectionCheck(this, kEnable, "Enable", 7, 4, 80, 10, [this] { OnEnable(); });
  AddSectionCheck(this, kAlign, "Align Frames", 90, 4, 83, 10, [this] {
    const bool on = SectionChecked(this, kAlign);
    WriteInt("Align", on ? 1 : 0);
    // Alignment may be switched during a run, so the lock keeps the change from falling in the
    // middle of a frame being added.
    std::lock_guard lock(link_->mu);
    if (link_->stacker) graventa_livestack_setalign(link_->stacker, on ? 1 : 0);
  });
  AddSectionLabel(this, 0, "Number:", 7, 19, 40, 10);
  auto* edit = PlaceControl(this, new CFocusEdit(this), kNumber, 50, 17, 30, 12);
  edit->setMaxLength(2);
  auto* upDown = PlaceControl(this, new CUpDownCtrl(edit, true, this), kUpDown, 80, 17, 10, 12);
  upDown->SetRange(1, 99);
  upDown->onScroll = [this](int) { ApplyNumber(); };
  AddSectionRadio(this, kAdditive, "Additive", 7, 33, 80, 10, [this] { WriteInt("Mode", 0); });
  AddSectionRadio(this, kAverage, "Average", 90, 33, 80, 10, [this] { WriteInt("Mode", 1); });
  // The type radios are a group of their own.
  auto type = [this](int id, int value) {
    Check(this, kPlanet, id == kPlanet);
    Check(this, kDeepSky, id == kDeepSky);
    WriteInt("Type", value);
  };
  PlaceControl(this, new QRadioButton("Planet", this), kPlanet, 7, 46, 80, 10);
  PlaceControl(this, new QRadioButton("DeepSky", this), kDeepSky, 90, 46, 80, 10);
  for (int id : {kPlanet, kDeepSky}) {
    auto* r = qobject_cast<QRadioButton*>(Control(id));
    // Qt groups auto-exclusive radio buttons by parent, so without this, choosing Planet would
    // clear Additive or Average. The type lambda therefore sets both buttons of this pair by hand.
    r->setAutoExclusive(false);
    connect(r, &QRadioButton::clicked, this, [type, id] { type(id, id == kPlanet ? 0 : 1); });
  }
  AddSectionLabel(this, 0, "Input:", 7, 60, 40, 10);
  AddSectionLabel(this, kInput, "", 50, 60, 40, 10);
  AddSectionLabel(this, 0, "Output:", 90, 60, 40, 10);
  AddSectionLabel(this, kOutput, "", 130, 60, 43, 10);
  AddSectionLabel(this, 0, "Status:", 7, 73, 40, 10);
  AddSectionLabel(this, kStatus, "", 50, 73, 123, 10);
  SizeSection(this, 180, 87);
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { OnTimer(); });
  // The link does not exist before this point, which is why Running and Stop test it for null.
  link_ = new Link;
  link_->section = this;
  return true;
}

// Gives the default when there is no pane or no profile; without a pane of its own the section
// uses the global one.
int CCameraLiveStackDlg::ReadInt(const char* entry, int def) const {
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  return p && p->Env().profile ? p->Env().profile->GetInt("LiveStack", entry, def) : def;
}

void CCameraLiveStackDlg::WriteInt(const char* entry, int value) {
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  if (p && p->Env().profile) p->Env().profile->WriteInt("LiveStack", entry, value);
}

void CCameraLiveStackDlg::InitControls() {
  // A stored number outside the range is pulled in, so 250 shows as 99 and 0 as 1.
  const int number = std::clamp(ReadInt("Number", 10), 1, 99);
  SetDlgItemUIntIfChanged(this, kNumber, unsigned(number));
  if (auto* u = dynamic_cast<CUpDownCtrl*>(Control(kUpDown))) u->SetPos(number);
  const bool average = ReadInt("Mode", 0) == 1;
  Check(this, kAdditive, !average);
  Check(this, kAverage, average);
  const bool deepSky = ReadInt("Type", 0) == 1;
  Check(this, kPlanet, !deepSky);
  Check(this, kDeepSky, deepSky);
  Check(this, kAlign, ReadInt("Align", 1) != 0);
  UpdateEnables();
  timer_->start();
}

// Takes the link's lock, which is not recursive: calling this with the lock held would deadlock.
bool CCameraLiveStackDlg::Running() const {
  if (!link_) return false;
  std::lock_guard lock(link_->mu);
  return link_->stacker != nullptr;
}

const char* CCameraLiveStackDlg::StatusKey() const {
  const int i = statusIndex_.load();
  return i >= 0 && i < int(std::size(kStatusKeys)) ? kStatusKeys[i] : nullptr;
}

void CCameraLiveStackDlg::FrameHook(void* context, void* pixels, int width, int height, int bitsPerSample) {
  auto* link = static_cast<Link*>(context);
  // The lock is held through the whole add. Stop needs it to take the stacker out, so it cannot
  // delete a stacker that is still working on a frame.
  std::lock_guard lock(link->mu);
  if (!link->stacker || !link->section) return;
  ++link->section->input_;
  graventa_livestack_add(link->stacker, pixels, width, height, bitsPerSample);
}

// Runs inside FrameHook (the stacker reports from its add), with the link's lock held.
void CCameraLiveStackDlg::StatusReport(void* context, int, int, int, int kind, int stackedFrame) {
  CCameraLiveStackDlg* s = static_cast<Link*>(context)->section;
  if (!s || kind < 0 || kind >= int(std::size(kStatusKeys))) return;
  // Input counts each frame handed over; output counts only reports of kind 0 with a nonzero
  // stackedFrame.
  if (kind == 0 && stackedFrame) ++s->output_;
  // Posts only on a change: starting from -1, the kinds 0, 0, 2 post two messages, not three.
  if (s->statusIndex_.exchange(kind) != kind) ui::Post(s, kShowStatus);
}

// The order matters. ApplyNumber does nothing until the link holds the stacker, so it follows the
// publishing, and the hook is attached after the stacker has started, so the first frame finds it
// ready.
void CCameraLiveStackDlg::Start() {
  ICam* cam = SectionSdkCamera(state);
  if (!cam || !state->engineHandle || Running()) return;
  if (pane) pane->SetActivityFlags(1, kActivityLiveStacking);
  void* stacker = graventa_livestack_new(SectionChecked(this, kAverage) ? GRAVENTA_STACK_AVERAGE : GRAVENTA_STACK_ADDITIVE,
                                         SectionChecked(this, kDeepSky) ? GRAVENTA_STACK_DEEPSKY : GRAVENTA_STACK_PLANET,
                                         &StatusReport, link_);
  if (!stacker) return;
  graventa_livestack_setalign(stacker, SectionChecked(this, kAlign) ? 1 : 0);
  {
    std::lock_guard lock(link_->mu);
    link_->stacker = stacker;
  }
  ApplyNumber();
  graventa_livestack_start(stacker);
  hookSource_ = state->engineHandle;
  trelvo_frame_inout(hookSource_, &FrameHook, link_, nullptr);
}

void CCameraLiveStackDlg::Stop() {
  if (!link_) return;
  void* stacker = nullptr;
  {
    // The pointer is taken under the lock, but the lock is released before the detach: that call
    // waits for a running hook, and the hook may itself be waiting for this lock.
    std::lock_guard lock(link_->mu);
    stacker = link_->stacker;
    link_->stacker = nullptr;
  }
  if (hookSource_ && hookSource_ == state->engineHandle) {
    // The engine's detach waits for a running hook: none runs after this.
    trelvo_frame_inout(hookSource_, nullptr, link_, nullptr);
  } else if (hookSource_) {
    // The source is no longer the pane's (it may be gone): the hook, if it still runs, finds no
    // stacker; the link is left to it for the life of the program.
    {
      std::lock_guard lock(link_->mu);
      link_->section = nullptr;
    }
    static std::vector<std::unique_ptr<Link>> abandoned;
    abandoned.emplace_back(link_);
    // The next Start needs a link of its own, because the old one must keep its null stacker for
    // the old hook.
    link_ = new Link;
    link_->section = this;
  }
  // The counters are cleared after the link was emptied, so no late frame can raise them again.
  hookSource_ = nullptr;
  input_ = 0;
  output_ = 0;
  statusIndex_ = -1;
  if (stacker) {
    graventa_livestack_stop(stacker);
    graventa_livestack_delete(stacker);
    if (pane) pane->SetActivityFlags(0, kActivityLiveStacking);
  }
}

void CCameraLiveStackDlg::OnEnable() {
  if (Running()) Stop();
  else Start();
  // The box follows the real state rather than the click, since Start can return without a
  // stacker.
  Check(this, kEnable, Running());
  UpdateEnables();
}

// Does nothing while stacking is off, so a number typed then is neither stored nor checked until
// Start calls this. Text that is not a number, 0 or 100 brings the message and returns the focus
// to the edit, and the stacker keeps its earlier number.
void CCameraLiveStackDlg::ApplyNumber() {
  if (!Running()) return;
  bool ok = false;
  const unsigned n = Control(kNumber)->property("text").toString().trimmed().toUInt(&ok);
  if (!ok || n < 1 || n > 99) {
    Control(kNumber)->setFocus();
    ui::MessageBox(QString::asprintf(LoText("ids_intminmax").toUtf8().constData(), 1, 99), ui::Icon::Warning,
                   ui::Buttons::Ok, this);
    return;
  }
  WriteInt("Number", int(n));
  std::lock_guard lock(link_->mu);
  if (link_->stacker) graventa_livestack_setnum(link_->stacker, int(n));
}

void CCameraLiveStackDlg::UpdateEnables() {
  const bool open = SectionSdkCamera(state) != nullptr;
  const bool running = Running();
  // Mode, type and number are locked during a run; alignment stays open because its handler passes
  // the change to the running stacker.
  for (int id : {kAdditive, kAverage, kPlanet, kDeepSky, kNumber, kUpDown}) EnableSectionControl(this, id, open && !running);
  EnableSectionControl(this, kAlign, open);
  if (!running) {
    for (int id : {kInput, kOutput, kStatus})
      if (auto* l = qobject_cast<QLabel*>(Control(id))) l->clear();
    statusIndex_ = -1;
  }
}

void CCameraLiveStackDlg::OnTimer() {
  if (!Running()) return;
  SetDlgItemUIntIfChanged(this, kInput, input_.load());
  SetDlgItemUIntIfChanged(this, kOutput, output_.load());
}

void CCameraLiveStackDlg::RefreshFromCamera() {
  const bool open = SectionSdkCamera(state) != nullptr;
  // Without a camera, or with another source than the one whose frames it stacks, it stops.
  if (!open || (Running() && state->engineHandle != hookSource_)) {
    Stop();
    Check(this, kEnable, false);
  }
  EnableSectionControl(this, kEnable, open);
  UpdateEnables();
}

void RegisterLiveStackSection(CameraSectionTable& table) {
  table.Add("CCameraLiveStackDlg", [](CameraControlState* s, int, int) { return new CCameraLiveStackDlg(s); });
}
