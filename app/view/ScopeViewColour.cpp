// Dyeing (still images and every live frame), white balance from the selection, and the start
// of the colour composite, with their enable rules.
#include <algorithm>
#include <atomic>

#include "app/camera/CameraPane.h"
#include "app/core/AppContext.h"
#include "app/core/CameraExposure.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/core/PackedDib.h"
#include "app/core/CompositeSource.h"
#include "app/multi/DyeTint.h"
#include "app/shell/StartupContext.h"
#include "app/view/OpenImageViews.h"
#include "app/shell/LibraryBinding.h"
#include "app/core/CommandIds.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/Profile.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ImageCommands.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewColour.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewModules.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"

namespace {

// The view's dye colour and composite member flag; the dye colour is read by the engine's
// thread while live dyeing is on (it is the hook's context).
class ViewColourState : public QObject {
 public:
  // The name is what StateOf and MakeState search for among the view's direct children, so it must
  // match theirs. As a child object the state is deleted with the view.
  explicit ViewColourState(QObject* view) : QObject(view) { setObjectName("ViewColourState"); }
  // -1 means no dye. Every value from 0 up is a colour, so 0 counts as dyeing too.
  LiveDyeColour dye{-1};
  bool compositeMember = false;
};

// Null until something has been written for this view; readers take that as no dye and no
// composite member. Looking a state up therefore never creates one.
const ViewColourState* StateOf(const CScopeView* v) {
  return v->findChild<ViewColourState*>("ViewColourState", Qt::FindDirectChildrenOnly);
}
ViewColourState* MakeState(CScopeView* v) {
  if (auto* s = v->findChild<ViewColourState*>("ViewColourState", Qt::FindDirectChildrenOnly)) return s;
  return new ViewColourState(v);
}


bool IsCompositeImageType(int kind) { return IsStillViewKind(kind); }

core::ColourComposites* Composites() { return EnvService<core::ColourComposites>(); }
bool LiveCompositeOpen() { return Composites() && Composites()->LiveCompositeOpen(); }
bool AnyCompositeOpen() { return Composites() && (Composites()->StillCompositeOpen() || LiveCompositeOpen()); }

TrelvoSource* SourceOf(const CScopeView* v) { return v->Frame() ? v->Frame()->EngineSource() : nullptr; }
bool SourceRuns(const CScopeView* v) { return trelvo_fsource(SourceOf(v)) != 0; }

// The images the tint handles: palette images and 24-bit or deep colour; 16 and 32 bits are left alone.
bool DyeableImage(const PackedDib* d) {
  return d && (d->biBitCount <= 8 || d->biBitCount == 24 || CScopeView::IsHighBitColorImage(d));
}
// Narrower than DyeableImage: palette images can be dyed through their table but are not offered
// for white balance.
bool BalanceableImage(const PackedDib* d) { return d && (d->biBitCount == 24 || CScopeView::IsHighBitColorImage(d)); }

// The enable rule and WhiteBalance share this test, so the command cannot run on a view where it
// would show as disabled.
bool CanWhiteBalance(const CScopeView* v) {
  return CanEditViewImage(v) && BalanceableImage(v->Image()) && (v->Flags() & CScopeView::kHasSelection) &&
         CameraLibraryAwbOnce() != nullptr;
}

// Asks for a dye with the last one offered; -1 on cancel. The choice is kept in the profile.
int32_t ChooseDye(CScopeView* view) {
  core::ColourComposites* composites = Composites();
  if (!composites) return -1;
  Profile* p = Env().profile;
  QString name = p ? p->GetString("Settings", "DyeName", QString()) : QString();
  // The colour is packed with the first component of the caption in the low byte, so the default
  // 255 reads as 255, 0, 0.
  const uint32_t last = uint32_t(p ? p->GetInt("Settings", "DyeColor", 255) : 255);
  const int32_t colour = composites->SelectDyeColor(view, last, name);
  // Leaving before the writes keeps the previous choice in the profile after a cancel.
  if (colour < 0) return -1;
  if (p) {
    p->WriteInt("Settings", "DyeColor", colour);
    p->WriteString("Settings", "DyeName", name);
  }
  return colour;
}

void DyeStill(CScopeView* view) {
  if (!view->HasImage() || IsCompositeMember(view) || !DyeableImage(view->Image())) return;
  // The choice is made before RunImageOperation, so a cancel never starts an operation on the
  // image.
  const int32_t colour = ChooseDye(view);
  if (colour < 0) return;
  RunImageOperation(
      view,
      [&](QString& caption) {
        PackedDib* d = *view->ImageSlot();
        const uint32_t c = uint32_t(colour);
        // Up to 8 bits only the colour table is tinted and the pixel indexes stay as they are.
        // Deeper images are tinted pixel by pixel, with the bits per channel passed on: 24 / 3 =
        // 8, 48 / 3 = 16.
        if (d->biBitCount <= 8) {
          ApplyDyeToColourTable(reinterpret_cast<uint8_t*>(d->Table()), PackedDib::PaletteEntryCount(d), c);
        } else if (!ApplyDyeColor(d->Bits(), d->biWidth, d->biHeight, d->biBitCount / 3, c)) {
          return false;
        }
        // The low byte is printed first: 0x102030 gives 48, 32, 16.
        caption = QString::asprintf("%s: %hhu, %hhu, %hhu", qUtf8Printable(LoText("ids_dyv")), uint8_t(c),
                                    uint8_t(c >> 8), uint8_t(c >> 16));
        return true;
      },
      0);
}

void WhiteBalance(CScopeView* view) {
  if (!CanWhiteBalance(view)) return;
  // Whole pixels; right and bottom exclusive as the library takes them.
  const QRect r = view->GetSelectionRect();
  if (r.isEmpty()) return;
  const DllAwbOnceFn awb = CameraLibraryAwbOnce();
  RunImageOperation(
      view,
      [&](QString& caption) {
        PackedDib* d = *view->ImageSlot();
        caption = LoText("ids_whitebalance");
        // QRect's right and bottom are the last pixel inside, hence the + 1: a selection from 10
        // with width 5 has right() 14 and is passed as 15. A result of 0 is the library's success
        // and becomes true.
        return awb(d->Bits(), d->biWidth, d->biHeight, r.left(), r.top(), r.right() + 1, r.bottom() + 1,
                   int(d->biBitCount / 3)) == 0;
      },
      0);
}

bool CompositeCapable(const CScopeView* v) { return v->HasImage() && CheckCompositeSource(v->Image()); }

void StartComposite(CScopeView* view) {
  core::ColourComposites* composites = Composites();
  if (IsLiveKind(view->Kind())) {
    CScopeFrame* frame = view->Frame();
    if (!frame || !SourceRuns(view) || !composites) return;
    // Dyeing ends before the composite takes the source. It comes after the checks, so a start
    // that is turned down leaves the dye running.
    StopLiveDyeing(view);
    // The value is 0 only for source kind 3 when IsHisFamilyOrSubKind1Or3 is false; other kinds
    // give 1.
    const int colourSource = frame->SourceKind() == 3 ? (frame->IsHisFamilyOrSubKind1Or3() ? 1 : 0) : 1;
    composites->StartLiveComposite(frame->EngineSource(), colourSource, GetLiveImageWidth(), GetLiveImageHeight());
    return;
  }
  // The service is checked before any view is marked, so without it no view is left flagged as a
  // member.
  if (!IsStillViewKind(view->Kind()) || !CompositeCapable(view) || !composites) return;
  const PackedDib* own = view->Image();
  std::vector<CompositeImageEntry> images;
  std::vector<CScopeView*> members;
  for (CScopeView* v : OpenImageViews()) {
    if (!IsCompositeImageType(v->Kind()) || !CompositeCapable(v)) continue;
    // Only images of exactly this view's size join: next to a 1920 by 1080 image, one of 1280 by
    // 720 is left out.
    if (v->Image()->biWidth != own->biWidth || v->Image()->biHeight != own->biHeight) continue;
    images.push_back({v->Path(), v->Image(), v->Calibration()});
    members.push_back(v);
  }
  // Views are marked once the whole list is built. The mark blocks dyeing of a still image, both
  // in DyeStill and in the command's state.
  for (CScopeView* v : members) SetCompositeMember(v, true);
  images.push_back({});  // the list ends with an empty entry
  composites->LoadStillComposite(images);
}

}  // namespace

// Null when the main window, its binding or the function itself is missing; CanWhiteBalance then
// disables the command.
DllAwbOnceFn CameraLibraryAwbOnce() {
  const LibraryBinding* b = g_mainFrame ? g_mainFrame->Context().binding : nullptr;
  return b ? b->Kestrix().awbOnce : nullptr;
}

int32_t ViewDyeColor(const CScopeView* view) {
  const ViewColourState* s = StateOf(view);
  return s ? s->dye.load() : -1;
}

bool IsCompositeMember(const CScopeView* view) {
  const ViewColourState* s = StateOf(view);
  return s && s->compositeMember;
}

void SetCompositeMember(CScopeView* view, bool on) { MakeState(view)->compositeMember = on; }

// Does nothing unless a live view is being dyed, so callers need not check first.
void StopLiveDyeing(CScopeView* view) {
  auto* state = const_cast<ViewColourState*>(StateOf(view));
  if (!IsLiveKind(view->Kind()) || !state || state->dye.load() < 0) return;
  // The colour is cleared before the detach, so a frame processed in between reads -1 and not the
  // old dye.
  state->dye.store(-1);
  // No call of the hook starts after the detach returns.
  if (TrelvoSource* s = SourceOf(view)) trelvo_frame_pre(s, 0, &ApplyDyeToLiveFrame, &state->dye);
}

bool OnColourCommand(CScopeView* view, uint32_t id) {
  switch (id) {
    case cmd::kDyeing:
      if (IsStillViewKind(view->Kind())) {
        DyeStill(view);
      } else if (IsLiveKind(view->Kind())) {
        // On a live view the command is a toggle: a dye that is on is removed without asking for a
        // colour.
        if (ViewDyeColor(view) >= 0) {
          StopLiveDyeing(view);
        } else if (!LiveCompositeOpen() && SourceRuns(view)) {
          const int32_t colour = ChooseDye(view);
          // The source is fetched after the dialog returns, so one that went away meanwhile is
          // noticed and nothing is attached.
          TrelvoSource* s = SourceOf(view);
          if (colour < 0 || !s) return true;
          ViewColourState* state = MakeState(view);
          // The colour is stored before the hook is attached, so the first frame already finds it.
          // The engine keeps the address of this field, so the state must live until the detach. A
          // failed attach puts -1 back, and the command does not show as checked.
          state->dye.store(colour);
          if (trelvo_frame_pre(s, 1, &ApplyDyeToLiveFrame, &state->dye) != 0) state->dye.store(-1);
        }
      }
      return true;
    case cmd::kWhiteBalance: WhiteBalance(view); return true;
    case cmd::kColorComposite:
      if (!AnyCompositeOpen()) StartComposite(view);
      return true;
    default: return false;
  }
}

bool UpdateColourCommand(const CScopeView* view, uint32_t id, bool& enabled, bool& checked) {
  checked = false;
  switch (id) {
    case cmd::kDyeing:
      if (IsStillViewKind(view->Kind())) {
        enabled = CanEditViewImage(view) && !IsCompositeMember(view) && DyeableImage(view->Image());
      } else if (IsLiveKind(view->Kind()) && !LiveCompositeOpen()) {
        checked = ViewDyeColor(view) >= 0;
        // A running dye keeps the command enabled even if the source has stopped, so it can still
        // be switched off.
        enabled = checked || SourceRuns(view);
      } else {
        enabled = false;
      }
      return true;
    case cmd::kWhiteBalance: enabled = CanWhiteBalance(view); return true;
    case cmd::kColorComposite:
      if (AnyCompositeOpen()) enabled = false;
      else if (IsLiveKind(view->Kind())) enabled = SourceRuns(view);
      else enabled = IsStillViewKind(view->Kind()) && !IsCompositeMember(view) && CompositeCapable(view);
      return true;
    default: return false;
  }
}

// ---- command rows ------------------------------------------------------------------------------

namespace {

bool UpdateColourRow(CScopeView& view, uint32_t id, core::CommandState& state) {
  return UpdateColourCommand(&view, id, state.enabled, state.checked);
}

bool RunColourRow(CScopeView& view, uint32_t id) { return OnColourCommand(&view, id); }

constexpr core::CommandRow<CScopeView> kColourCommands[] = {
    {cmd::kDyeing, nullptr, UpdateColourRow, RunColourRow},
    {cmd::kWhiteBalance, nullptr, UpdateColourRow, RunColourRow},
    {cmd::kColorComposite, nullptr, UpdateColourRow, RunColourRow},
};

}  // namespace

void RegisterColourCommands(core::ModuleRegistry& registry) { registry.AddCommands(kColourCommands); }

namespace {

// Reading goes through the frame that shows the given source, while applying goes to the camera
// pane and names no source. The main window is looked up at each read, so this object may be
// registered before that window exists.
class CameraWindowExposure : public core::CameraExposure {
 public:
  explicit CameraWindowExposure(core::AppContext& context) : context_(context) {}

  // False when no frame shows the source or the frame reports a negative result.
  bool Read(TrelvoSource* source, int& exposureTime, int& gain, bool& automatic) const override {
    const CScopeFrame* frame = FrameOf(source);
    return frame && frame->GetExposureAndGain(exposureTime, gain, automatic) >= 0;
  }

  void Apply(uint32_t exposureTime, int gain, bool automatic) override {
    if (CCameraPane* pane = TheCameraPaneObject()) pane->SetExposureFromView(exposureTime, gain, automatic);
  }

 private:
  // The main window's camera window over the source.
  const CScopeFrame* FrameOf(TrelvoSource* source) const {
    QObject* main = context_.mainWindow.data();
    // A null source must stop here, or it would match the first frame that has no engine source.
    if (!main || !source) return nullptr;
    for (QWidget* w : main->findChildren<QWidget*>())
      if (auto* f = dynamic_cast<CScopeFrame*>(w); f && f->EngineSource() == source) return f;
    return nullptr;
  }

  core::AppContext& context_;
};

}  // namespace

void RegisterCameraWindowExposure(core::AppContext& context) {
  context.registry.Provide<core::CameraExposure>(std::make_shared<CameraWindowExposure>(context));
}
