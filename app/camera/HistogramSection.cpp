/*
 * Shows the live histogram of the open camera and edits its level range, for an SDK camera (ICam)
 * or a sam device of the engine. Histogram arrays come in on another thread, travel to this
 * section's window as HistogramPost messages and end in the graph. The stored low and high arrays
 * are the shared state: typing, spinning, the graph and the camera change them, WriteLevels sends
 * levels to the camera and ShowLevels puts them in the edit fields. RefreshFromCamera sets the
 * section up for a new camera, then has OnGroupToggled install the histogram hook and
 * OnSettingsReloaded bring the levels up to date.
 */
#include "app/camera/HistogramSection.h"

#include "app/camera/CameraPane.h"
#include "app/camera/HistogramPost.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TaskGroupPane.h"
#include "app/widgets/EditWithReturn.h"
#include "app/core/Profile.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "sdk/include/ICam.h"

#include <QComboBox>
#include <QIntValidator>
#include <QScrollBar>

#include <algorithm>

namespace {
constexpr int kGraph = 1060, kMode = 1053, kChannel = 1106, kScale = 1072, kLowEdit = 1039, kHighEdit = 1041,
              kLowSpin = 1149, kHighSpin = 1167, kLeft = 1141, kRight = 1177;
constexpr UINT kHistogramReady = 1127, kLowReturn = 1139, kHighReturn = 1140;
constexpr int kSamAuto = 25, kSamLow = 26, kSamHigh = 27;
// A mode of the V2 level range that means off. The other modes used below are 0 for levels set by
// hand, 1 for one automatic pass and 2 for continuous setting.
constexpr unsigned short kLevelsOff = 0xfffe;
constexpr int kHookOn = 3, kHookOff = 0;
constexpr size_t kBins = HistogramPost::kBins;

const AnchorPair kHistogramAnchors[] = {{1060, 1}, {1106, 32}, {1072, 32}, {1053, 32}, {1039, 2},
                               {1041, 2}, {1141, 128}, {1177, 128}, {1149, 2}, {1167, 2}};

// Runs on the camera's thread; the context is the section's window handle, never the section.
void CameraHook(const float* y, const float* r, const float* g, const float* b, void* ctx) {
  HistogramPost::Send(static_cast<HWND>(ctx), kHistogramReady, y, r, g, b);
}

// The engine's family hook (engine thread) hands the four arrays one after the other.
void SamHook(const void* raw, const void*, unsigned, void* ctx) {
  const auto* f = static_cast<const float*>(raw);
  if (f) HistogramPost::Send(static_cast<HWND>(ctx), kHistogramReady, f, f + kBins, f + 2 * kBins, f + 3 * kBins);
}

// The camera's colour mode changed: told to the section's window while it still is one.
void ChromeChanged(void* ctx) { ui::PostToHandle(static_cast<HWND>(ctx), kMsgColourModeChanged, 0, 0, nullptr); }

// One byte per channel with channel 0 lowest, so {1, 2, 3, 4} becomes 0x04030201. Bits above the
// low eight of a level are cut off, which keeps a channel from spilling into the next.
uint32_t PackLevels(const uint16_t v[4]) {
  uint32_t w = 0;
  for (int c = 0; c < 4; ++c) w |= uint32_t(v[c] & 0xFF) << (8 * c);
  return w;
}
// Reverses PackLevels: 0x04030201 gives {1, 2, 3, 4}.
void Unpack(uint32_t w, uint16_t v[4]) {
  for (int c = 0; c < 4; ++c) v[c] = uint16_t((w >> (8 * c)) & 0xFF);
}

QScrollBar* AddSpin(CCameraBaseDlg* s, int id, int x, int y) {
  auto* b = new QScrollBar(Qt::Vertical, s);
  b->setObjectName(QString::number(id));
  b->setGeometry(s->DialogUnits(x, y, 9, 12));
  b->setRange(0, 255);
  b->setInvertedControls(true);
  // A vertical scroll bar has its minimum at the top; inverted, it has 255 there and 0 at the
  // bottom.
  b->setInvertedAppearance(true);
  return b;
}
}  // namespace

CCameraHistogramDlg::CCameraHistogramDlg(CameraControlState* s) : CCameraBaseDlg(s) {
  OnMessage(kHistogramReady, [this](ui::MessageEvent& m) -> LRESULT {
    // A message without a HistogramPost payload fails the cast and is ignored.
    const auto* post = dynamic_cast<const HistogramPost*>(m.payload.get());
    if (graph && post) graph->SetHistogramData(post->Data());
    return 0;
  });
  OnMessage(kMsgColourModeChanged, [this](ui::MessageEvent&) -> LRESULT {
    ColourModeChanged();
    return 0;
  });
  OnMessage(kLowReturn, [this](ui::MessageEvent&) -> LRESULT {
    ApplyLevelEdit(true);
    return 0;
  });
  OnMessage(kHighReturn, [this](ui::MessageEvent&) -> LRESULT {
    ApplyLevelEdit(false);
    return 0;
  });
}

// The pane outlives every camera: the hook is removed at each camera change, not here.
CCameraHistogramDlg::~CCameraHistogramDlg() = default;

bool CCameraHistogramDlg::BuildTemplate(int) {
  graph = new CHistogramGraph(8, this, this);
  graph->setObjectName(QString::number(kGraph));
  graph->setGeometry(DialogUnits(7, 5, 166, 80));
  AddSectionCombo(this, kChannel, 7, 90, 80, 12,
                  [this] { ChannelSelected(SectionCombo(this, kChannel)->currentIndex()); });
  AddSectionCombo(this, kScale, 93, 90, 80, 12, [this] {
    const int item = SectionCombo(this, kScale)->currentIndex();
    if (pane && pane->Env().profile) pane->Env().profile->WriteInt("CameraHistogram", "Type", item);
    graph->linear = item == 0;
    Repaint();
  });
  // Choosing "ids_once" runs when the list closes: the choice is made again on every pick.
  AddSectionCombo(this, kMode, 7, 106, 80, 12, [this] {
    LevelModeSelected(SectionCombo(this, kMode)->currentIndex());
    // LevelModeSelected does nothing for item 2, so the single automatic pass starts here alone.
    if (SectionCombo(this, kMode)->currentIndex() == 2) OnceSelected();
  });
  AddSectionLabel(this, kLeft, "Left:", 93, 108, 30, 10, Qt::AlignRight);
  AddSectionLabel(this, kRight, "Right:", 93, 124, 30, 10, Qt::AlignRight);
  const std::pair<int, int> edits[] = {{kLowEdit, 106}, {kHighEdit, 122}};
  for (const auto& [id, y] : edits) {
    auto* e = new CMFCEditWithReturn(id == kLowEdit ? kLowReturn : kHighReturn, this);
    e->setObjectName(QString::number(id));
    e->setGeometry(DialogUnits(126, y, 38, 12));
    // Three digits let 256 to 999 be typed; ApplyLevelEdit brings those down to 255.
    e->setValidator(new QIntValidator(0, 999, e));
  }
  for (const auto& [id, edit, y] : {std::tuple{kLowSpin, kLowEdit, 106}, std::tuple{kHighSpin, kHighEdit, 122}}) {
    QScrollBar* spin = AddSpin(this, id, 164, y);
    const bool isLow = edit == kLowEdit;
    // The spin value goes through the edit field, so it gets the same limiting and swapping as a
    // typed one.
    QObject::connect(spin, &QScrollBar::valueChanged, this, [this, editId = edit, isLow](int v) {
      SetSectionText(this, editId, QString::number(v));
      ApplyLevelEdit(isLow);
    });
  }
  AddAnchors(kHistogramAnchors, std::size(kHistogramAnchors));
  SizeSection(this, 180, 144);
  return true;
}

void CCameraHistogramDlg::OnCreated() {
  for (int id : {kLowEdit, kHighEdit})
    if (auto* e = qobject_cast<QLineEdit*>(Control(id))) e->setMaxLength(3);
  QComboBox* scale = SectionCombo(this, kScale);
  scale->clear();
  scale->addItem(LoText("ids_linear"));
  scale->addItem(LoText("ids_log"));
  // A stored type of 0 means linear and any other value logarithmic; without a profile the graph
  // is linear.
  const int type = pane && pane->Env().profile ? pane->Env().profile->GetInt("CameraHistogram", "Type", 0) : 0;
  graph->linear = type == 0;
  Repaint();
  scale->setCurrentIndex(type == 0 ? 0 : 1);
}

bool CCameraHistogramDlg::Sdk() const { return SectionSdkCamera(state) != nullptr; }
// Bit 41 of the model flags marks a camera that can set its levels itself. It decides between the
// V2 level-range calls and the plain ones throughout the section.
bool CCameraHistogramDlg::SelfLevels() const { return Sdk() && ((state->model.Flags() >> 41) & 1); }

// Finds the section's own group by comparing windows. Without a task pane, or when no group holds
// this section, it counts as collapsed, and OnGroupToggled then leaves the histogram hook off.
bool CCameraHistogramDlg::Expanded() const {
  CTaskGroupPane* tasks = pane ? pane->Tasks() : nullptr;
  if (!tasks) return false;
  for (int g = 0; g < tasks->GroupCount(); ++g)
    if (tasks->GroupWindow(g) == this) return !tasks->IsCollapsed(g);
  return false;
}

void CCameraHistogramDlg::Repaint() {
  if (graph) graph->update();
}

void CCameraHistogramDlg::ReleaseCameraHooks() {
  // Only from a camera that is still the open one: a camera that went may be freed already,
  // and a callback left on an open one posts by handle, which is safe.
  if (chromeCamera_ && chromeCamera_ == SectionSdkCamera(state)) chromeCamera_->put_ChromeCallback(nullptr, nullptr);
  chromeCamera_ = nullptr;
}

void CCameraHistogramDlg::RefreshFromCamera() {
  const bool usable = Sdk() || Sam();
  for (int id : {kLowEdit, kHighEdit, kLowSpin, kHighSpin, kChannel, kScale, kMode}) EnableSectionControl(this, id, usable);
  // A single pass still awaited from the previous camera must not unlock the controls of this one.
  waiting = false;
  QComboBox* mode = SectionCombo(this, kMode);
  if (ICam* cam = SectionSdkCamera(state)) {
    mode->clear();
    for (const char* key : {"ids_dis", "ids_mau", "ids_once"}) mode->addItem(LoText(key));
    // The continuous item exists only here, at index 3; OnSettingsReloaded and LevelModeSelected
    // rely on that index.
    if (SelfLevels()) mode->addItem(LoText("ids_cont"));
    cam->put_ChromeCallback(&ChromeChanged, ui::HandleOf(this));
    // Remembered so that ReleaseCameraHooks can tell whether the camera holding the callback is
    // still the open one.
    chromeCamera_ = cam;
  } else if (Sam()) {
    mode->clear();
    for (const char* key : {"ids_dis", "ids_mau", "ids_once"}) mode->addItem(LoText(key));
    mode->setCurrentIndex(1);
    // The colour mode of a sam device is set here, because the sam branch of OnSettingsReloaded
    // resets nothing but the levels.
    graph->SetColorMode(trelvo_get_chrome(state->engineHandle) != 0);
    graph->showCurves = true;
    EnableLevelControls(true);
    FillChannelList();
  } else {
    // With neither kind of camera open the markers cannot be dragged, and no hook is installed or
    // level read.
    graph->interactive = false;
    Repaint();
    return;
  }
  OnGroupToggled();
  OnSettingsReloaded(false);
}

void CCameraHistogramDlg::OnSettingsReloaded(bool) {
  QComboBox* mode = SectionCombo(this, kMode);
  if (ICam* cam = SectionSdkCamera(state)) {
    if (SelfLevels()) {
      unsigned short m = 0;
      RECT roi{};
      uint16_t lo[4], hi[4];
      cam->get_LevelRangeV2(&m, &roi, lo, hi);
      // Mode 2 selects item 3, off selects item 0 and the rest select item 1. The edits are open
      // in mode 0 alone, so a camera found in mode 1 shows item 1 with the edits locked.
      mode->setCurrentIndex(m == 2 ? 3 : m == kLevelsOff ? 0 : 1);
      EnableLevelControls(m == 0);
    } else {
      mode->setCurrentIndex(1);
      EnableLevelControls(true);
    }
    graph->showCurves = true;
    // The camera is asked for its chrome setting only when colorMode is 1; otherwise the histogram
    // is treated as monochrome.
    bool mono = true;
    if (state->colorMode == 1) {
      int v = 0;
      cam->get_Chrome(&v);
      mono = v != 0;
    }
    graph->SetColorMode(mono);
    FillChannelList();
    // The stored levels are read after the channel list is set up, and the edits change only when
    // the read succeeded.
    if (ReadLevels(low, high)) ShowLevels(low, high);
  } else if (Sam()) {
    std::fill(std::begin(low), std::end(low), uint16_t(0));
    std::fill(std::begin(high), std::end(high), uint16_t(255));
    ShowLevels(low, high);
  }
}

void CCameraHistogramDlg::OnActivityChanged(int, uint32_t bits) {
  if ((Sdk() || Sam()) && (bits & (kActivityRecording | kEventSourceStarted))) OnGroupToggled();
}

// The hook is installed only while the group is expanded, so a collapsed section causes no
// histogram traffic. The context is the window handle, which lets a late delivery go nowhere if
// the window is gone.
void CCameraHistogramDlg::OnGroupToggled() {
  const bool on = Expanded();
  if (ICam* cam = SectionSdkCamera(state)) {
    IInternal* in = nullptr;
    if (SUCCEEDED(cam->QueryInterface(&IID_IInternal, reinterpret_cast<void**>(&in))) && in) {
      in->put_HistogramHook(on ? &CameraHook : nullptr, on ? ui::HandleOf(this) : nullptr, on ? kHookOn : kHookOff);
      // QueryInterface hands out a counted reference that has to be given back; the hook itself
      // stays in place.
      in->Release();
    }
  } else if (Sam()) {
    trelvo_hist_sam(state->engineHandle, on ? &SamHook : nullptr, on ? ui::HandleOf(this) : nullptr);
  }
}

// The graph gets the stored levels, so drawing the markers needs no camera call.
void CCameraHistogramDlg::GetLevels(uint16_t lo[4], uint16_t hi[4]) {
  std::copy(std::begin(low), std::end(low), lo);
  std::copy(std::begin(high), std::end(high), hi);
}

void CCameraHistogramDlg::SetLevels(const uint16_t lo[4], const uint16_t hi[4]) {
  std::copy(lo, lo + 4, low);
  std::copy(hi, hi + 4, high);
  ShowLevels(low, high);
  WriteLevels(low, high, false);
}

bool CCameraHistogramDlg::ReadLevels() { return ReadLevels(low, high); }
void CCameraHistogramDlg::ShowLevels() { ShowLevels(low, high); }

bool CCameraHistogramDlg::ReadLevels(uint16_t lo[4], uint16_t hi[4]) {
  if (ICam* cam = SectionSdkCamera(state)) {
    if (SelfLevels()) {
      unsigned short mode = 0;
      // The V2 call returns mode and region along with the levels; both are needed as arguments
      // and then dropped.
      RECT roi{};
      return SUCCEEDED(cam->get_LevelRangeV2(&mode, &roi, lo, hi));
    }
    return SUCCEEDED(cam->get_LevelRange(lo, hi));
  }
  if (Sam()) {
    int32_t l = 0, h = 0;
    trelvo_get_sam(state->engineHandle, kSamLow, &l);
    trelvo_get_sam(state->engineHandle, kSamHigh, &h);
    // A sam device keeps all four channels of one limit in a single number, one byte each.
    Unpack(uint32_t(l), lo);
    Unpack(uint32_t(h), hi);
    return true;
  }
  return false;
}

// The disable flag matters only to the V2 call, where it turns the range off. On the other paths
// lo and hi are written as they are, so a caller that wants no levelling has to pass 0 and 255, as
// LevelModeSelected does.
bool CCameraHistogramDlg::WriteLevels(const uint16_t lo[4], const uint16_t hi[4], bool disable) {
  if (ICam* cam = SectionSdkCamera(state)) {
    if (SelfLevels()) return SUCCEEDED(cam->put_LevelRangeV2(disable ? kLevelsOff : 0, nullptr, lo, hi));
    return SUCCEEDED(cam->put_LevelRange(lo, hi));
  }
  if (Sam()) {
    // Both limits are written before the results are combined, so a failed low write does not keep
    // the high one from being sent.
    const bool a = trelvo_put_sam(state->engineHandle, kSamLow, int32_t(PackLevels(lo))) >= 0;
    const bool b = trelvo_put_sam(state->engineHandle, kSamHigh, int32_t(PackLevels(hi))) >= 0;
    return a && b;
  }
  return false;
}

void CCameraHistogramDlg::ShowLevels(const uint16_t lo[4], const uint16_t hi[4]) {
  const int c = graph ? graph->channel : 4;
  unsigned l, h;
  // Channel 4 stands for all colours together and shows the widest span: lows {10, 5, 20} and
  // highs {200, 240, 220} give 5 and 240. Index 3 is the grey channel and stays out of it.
  if (c >= 4) {
    l = std::min({lo[0], lo[1], lo[2]});
    h = std::max({hi[0], hi[1], hi[2]});
  } else {
    l = lo[c], h = hi[c];
  }
  SetDlgItemUIntIfChanged(this, kLowEdit, l);
  SetDlgItemUIntIfChanged(this, kHighEdit, h);
}

void CCameraHistogramDlg::OnLevelEvent(intptr_t) {
  if (!SelfLevels()) return;
  uint16_t lo[4], hi[4];
  // Reads into local arrays first, so the fields and the graph are touched only when a level
  // really differs from the stored one.
  if (ReadLevels(lo, hi) && (!std::equal(lo, lo + 4, low) || !std::equal(hi, hi + 4, high))) {
    std::copy(lo, lo + 4, low);
    std::copy(hi, hi + 4, high);
    ShowLevels(low, high);
    Repaint();
  }
  // Any level event ends the wait begun by OnceSelected, even when the levels came out unchanged;
  // otherwise the edits would stay locked.
  if (waiting) {
    waiting = false;
    EnableLevelControls(true);
  }
}

void CCameraHistogramDlg::EnableLevelControls(bool on) {
  for (int id : {kLowEdit, kHighEdit, kLowSpin, kHighSpin}) EnableSectionControl(this, id, on);
  if (graph) graph->interactive = on;
}

void CCameraHistogramDlg::FillChannelList() {
  QComboBox* c = SectionCombo(this, kChannel);
  c->clear();
  if (graph->Monochrome()) {
    c->addItem(LoText("ids_gray"));
    c->setCurrentIndex(0);
  } else {
    // The order makes the item index equal to the channel number for blue, green and red (0 to 2).
    // The combined channel 4 is limited to item 3, the last one.
    for (const char* key : {"ids_blue", "ids_green", "ids_red", "ids_rgb"}) c->addItem(LoText(key));
    c->setCurrentIndex(std::min<int>(graph->channel, 3));
  }
}

void CCameraHistogramDlg::ApplyLevelEdit(bool isLow) {
  if (!Sdk() && !Sam()) return;
  const QWidget* edit = Control(isLow ? kLowEdit : kHighEdit);
  bool ok = false;
  const long long typed = edit ? edit->property("text").toString().trimmed().toLongLong(&ok) : 0;
  // An empty or unreadable field leaves stored levels and camera as they were.
  if (!ok) return;
  const uint16_t v = uint16_t(std::clamp<long long>(typed, 0, 255));
  uint16_t oldLow[4], oldHigh[4];
  std::copy(std::begin(low), std::end(low), oldLow);
  std::copy(std::begin(high), std::end(high), oldHigh);
  const int c = graph->channel;
  if (c < 4) {
    (isLow ? low : high)[c] = v;
    // Crossed limits are swapped instead of refused: with 50 to 200 stored, typing 220 as low
    // gives 200 to 220.
    if (low[c] > high[c]) std::swap(low[c], high[c]);
  } else {
    // In the combined view one edit evens out all three colours. With lows {10, 20, 30} and highs
    // {200, 210, 220}, typing 15 as low sets each of them to 15 and 220; the grey entry at index 3
    // is left alone.
    uint16_t l = isLow ? v : std::min({low[0], low[1], low[2]});
    uint16_t h = isLow ? std::max({high[0], high[1], high[2]}) : v;
    if (l > h) std::swap(l, h);
    for (int i = 0; i < 3; ++i) low[i] = l, high[i] = h;
  }
  WriteLevels(low, high, false);
  ShowLevels(low, high);
  if (!std::equal(oldLow, oldLow + 4, low) || !std::equal(oldHigh, oldHigh + 4, high)) Repaint();
}

void CCameraHistogramDlg::LevelModeSelected(int item) {
  switch (item) {
    case 0: {
      EnableLevelControls(false);
      // Local full-range arrays are written here, so the stored levels survive and are sent again
      // when item 1 is chosen.
      const uint16_t lo[4] = {0, 0, 0, 0}, hi[4] = {255, 255, 255, 255};
      WriteLevels(lo, hi, true);
      break;
    }
    case 1:
      EnableLevelControls(true);
      WriteLevels(low, high, false);
      break;
    case 3:
      EnableLevelControls(false);
      if (SelfLevels()) SectionSdkCamera(state)->put_LevelRangeV2(2, nullptr, nullptr, nullptr);
      break;
    default: break;
  }
}

// A camera that sets its own levels works on after the call, so the edits stay locked until
// OnLevelEvent reports. In the other cases the new levels are read back at once and the edits
// opened.
void CCameraHistogramDlg::OnceSelected() {
  if (ICam* cam = SectionSdkCamera(state)) {
    if (SelfLevels()) {
      cam->put_LevelRangeV2(1, nullptr, nullptr, nullptr);
      waiting = true;
      EnableLevelControls(false);
      return;
    }
    cam->LevelRangeAuto();
  } else if (Sam()) {
    trelvo_put_sam(state->engineHandle, kSamAuto, 0);
  } else {
    return;
  }
  if (ReadLevels(low, high)) ShowLevels(low, high);
  Repaint();
  EnableLevelControls(true);
}

void CCameraHistogramDlg::ChannelSelected(int item) {
  if (!Sdk() && !Sam()) return;
  if (item >= 0) {
    // Display value 3 is the grey channel, so in colour the combined item 3 has to become 4, while
    // items 0 to 2 pass through.
    if (graph->Monochrome()) graph->SetDisplayValue(3);
    else graph->SetDisplayValue(item >= 3 ? 4 : item);
    ShowLevels(low, high);
  }
  Repaint();
}

// Runs when the message posted by ChromeChanged is handled, not inside the camera's callback. If
// the chrome setting cannot be read, the graph keeps the mode it had; the channel list is refilled
// because its items depend on that mode.
void CCameraHistogramDlg::ColourModeChanged() {
  bool mono = graph->Monochrome();
  if (ICam* cam = SectionSdkCamera(state)) {
    if (state->colorMode == 1) {
      int v = 0;
      if (SUCCEEDED(cam->get_Chrome(&v))) mono = v != 0;
    } else {
      mono = true;
    }
  } else if (Sam()) {
    mono = trelvo_get_chrome(state->engineHandle) != 0;
  } else {
    return;
  }
  graph->SetColorMode(mono);
  FillChannelList();
  ShowLevels(low, high);
}

void RegisterHistogramSection(CameraSectionTable& table) {
  table.Add("CCameraHistogramDlg", [](CameraControlState* s, int, int) { return new CCameraHistogramDlg(s); });
}
