// Dyeing (still images and every live frame), white balance from the selection, and the start
// of the colour composite, with their enable rules.
#include <algorithm>

#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/imaging/PackedDib.h"
#include "app/multi/CompositeSource.h"
#include "app/multi/DyeTint.h"
#include "app/shell/AppContext.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/LibraryBinding.h"
#include "app/shell/Profile.h"
#include "app/view/CaptureSizes.h"
#include "app/view/ImageCommands.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewColour.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/trelvo/Trelvo.h"

namespace {

constexpr uint32_t kDyeing = 31663, kWhiteBalance = 31577, kColorComposite = 31409;

bool IsStillKind(int kind) { return kind == kStill || kind == kSer || kind == kStitchResult || kind == kEdfResult; }
bool IsCompositeImageType(int kind) { return IsStillKind(kind); }

bool Ask(const std::function<bool()>& f) { return f && f(); }
bool AnyCompositeOpen() {
  return Ask(TheColourCommandLink().stillCompositeOpen) || Ask(TheColourCommandLink().liveCompositeOpen);
}

TrelvoSource* SourceOf(const CScopeView* v) { return v->Frame() ? v->Frame()->EngineSource() : nullptr; }
bool SourceRuns(const CScopeView* v) { return trelvo_fsource(SourceOf(v)) != 0; }

// The images the tint handles: palette images and 24-bit or deep colour; 16 and 32 bits are left alone.
bool DyeableImage(const PackedDib* d) {
  return d && (d->biBitCount <= 8 || d->biBitCount == 24 || CScopeView::IsHighBitColorImage(d));
}
bool BalanceableImage(const PackedDib* d) { return d && (d->biBitCount == 24 || CScopeView::IsHighBitColorImage(d)); }

bool CanWhiteBalance(const CScopeView* v) {
  return CanEditViewImage(v) && BalanceableImage(v->Image()) && (v->Flags() & CScopeView::kHasSelection) &&
         CameraLibraryAwbOnce() != nullptr;
}

// Asks for a dye with the last one offered; -1 on cancel. The choice is kept in the profile.
int32_t ChooseDye(CScopeView* view) {
  const auto& select = TheColourCommandLink().selectDyeColor;
  if (!select) return -1;
  Profile* p = Env().profile;
  QString name = p ? p->GetString("Settings", "DyeName", QString()) : QString();
  const uint32_t last = uint32_t(p ? p->GetInt("Settings", "DyeColor", 255) : 255);
  const int32_t colour = select(view, last, name);
  if (colour < 0) return -1;
  if (p) {
    p->WriteInt("Settings", "DyeColor", colour);
    p->WriteString("Settings", "DyeName", name);
  }
  return colour;
}

void DyeStill(CScopeView* view) {
  if (!view->HasImage() || view->CompositeMember() || !DyeableImage(view->Image())) return;
  const int32_t colour = ChooseDye(view);
  if (colour < 0) return;
  RunImageOperation(
      view,
      [&](QString& caption) {
        PackedDib* d = *view->ImageSlot();
        const uint32_t c = uint32_t(colour);
        if (d->biBitCount <= 8) {
          ApplyDyeToColourTable(reinterpret_cast<uint8_t*>(d->Table()), PackedDib::PaletteEntryCount(d), c);
        } else if (!ApplyDyeColor(d->Bits(), d->biWidth, d->biHeight, d->biBitCount / 3, c)) {
          return false;
        }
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
        if (awb(d->Bits(), d->biWidth, d->biHeight, r.left(), r.top(), r.right() + 1, r.bottom() + 1,
                int(d->biBitCount / 3)) != 0)
          return false;
        caption = LoText("ids_whitebalance");
        return true;
      },
      0);
}

bool CompositeCapable(const CScopeView* v) { return v->HasImage() && CheckCompositeSource(v->Image()); }

void StartComposite(CScopeView* view) {
  ColourCommandLink& link = TheColourCommandLink();
  if (IsLiveKind(view->Kind())) {
    CScopeFrame* frame = view->Frame();
    if (!frame || !SourceRuns(view) || !link.startLiveComposite) return;
    view->StopLiveDyeing();
    const int colourSource = frame->SourceKind() == 3 ? (frame->IsHisFamilyOrSubKind1Or3() ? 1 : 0) : 1;
    link.startLiveComposite(frame, colourSource, GetLiveImageWidth(), GetLiveImageHeight());
    return;
  }
  if (!IsStillKind(view->Kind()) || !CompositeCapable(view) || !link.loadStillComposite) return;
  const PackedDib* own = view->Image();
  std::vector<CompositeImageEntry> images;
  std::vector<CScopeView*> members;
  for (CScopeView* v : OpenImageViews()) {
    if (!IsCompositeImageType(v->Kind()) || !CompositeCapable(v)) continue;
    if (v->Image()->biWidth != own->biWidth || v->Image()->biHeight != own->biHeight) continue;
    images.push_back({v->Path(), v->Image(), v->Calibration()});
    members.push_back(v);
  }
  for (CScopeView* v : members) v->SetCompositeMember(true);
  images.push_back({});  // the list ends with an empty entry
  link.loadStillComposite(images);
}

}  // namespace

ColourCommandLink& TheColourCommandLink() {
  static ColourCommandLink link;
  return link;
}

DllAwbOnceFn CameraLibraryAwbOnce() {
  const LibraryBinding* b = g_mainFrame ? g_mainFrame->Context().binding : nullptr;
  return b ? b->Kestrix().awbOnce : nullptr;
}

void CScopeView::ApplyDyeToLiveFrame(void* view, void* pixels, int width, int height, int bitsPerSample) {
  // Engine thread: only the colour is read, atomically.
  const int32_t colour = static_cast<const CScopeView*>(view)->dyeColor_.load(std::memory_order_relaxed);
  if (colour >= 0) ApplyDyeColor(pixels, width, height, bitsPerSample, uint32_t(colour));
}

void CScopeView::StopLiveDyeing() {
  if (!IsLiveKind(kind_) || dyeColor_.load() < 0) return;
  dyeColor_.store(-1);
  // No call of the hook starts after the detach returns.
  if (TrelvoSource* s = SourceOf(this)) trelvo_frame_pre(s, 0, &CScopeView::ApplyDyeToLiveFrame, this);
}

bool CScopeView::OnColourCommand(uint32_t id) {
  switch (id) {
    case kDyeing:
      if (IsStillKind(kind_)) {
        DyeStill(this);
      } else if (IsLiveKind(kind_)) {
        if (dyeColor_.load() >= 0) {
          StopLiveDyeing();
        } else if (!Ask(TheColourCommandLink().liveCompositeOpen) && SourceRuns(this)) {
          const int32_t colour = ChooseDye(this);
          TrelvoSource* s = SourceOf(this);
          if (colour < 0 || !s) return true;
          dyeColor_.store(colour);
          if (trelvo_frame_pre(s, 1, &CScopeView::ApplyDyeToLiveFrame, this) != 0) dyeColor_.store(-1);
        }
      }
      return true;
    case kWhiteBalance: WhiteBalance(this); return true;
    case kColorComposite:
      if (!AnyCompositeOpen()) StartComposite(this);
      return true;
    default: return false;
  }
}

CScopeView::CommandState CScopeView::ColourCommandState(uint32_t id) const {
  switch (id) {
    case kDyeing:
      if (IsStillKind(kind_))
        return {CanEditViewImage(this) && !compositeMember_ && DyeableImage(image_), false};
      if (IsLiveKind(kind_)) {
        if (Ask(TheColourCommandLink().liveCompositeOpen)) return {false, false};
        const bool on = dyeColor_.load() >= 0;
        return {on || SourceRuns(this), on};
      }
      return {false, false};
    case kWhiteBalance: return {CanWhiteBalance(this), false};
    case kColorComposite:
      if (AnyCompositeOpen()) return {false, false};
      if (IsLiveKind(kind_)) return {SourceRuns(this), false};
      return {IsStillKind(kind_) && !compositeMember_ && CompositeCapable(this), false};
    default: return {false, false, false};
  }
}
