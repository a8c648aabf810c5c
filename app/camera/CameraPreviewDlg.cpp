/*
 * Offers the live size, still size and capture format of the open camera and starts snaps and
 * recordings. RefreshFromCamera fills the boxes according to the backend and notes in stillFlags_
 * whether still sizes are the camera's own, fixed, or tied to the preview sizes; the later
 * handlers build on those flags. A chosen size goes as kMsgSetSize to the active capture window,
 * not straight to the camera, while a chosen format is kept in the profile. refreshing_ is set
 * while the lists are refilled, so that the box handlers ignore those changes. OnActivityChanged
 * then adjusts buttons and boxes as the source starts and activities come and go.
 */
#include "app/camera/CameraPreviewDlg.h"

#include "app/camera/CameraPane.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TriggerState.h"
#include "app/core/Profile.h"
#include "app/core/CaptureSizes.h"
#include "app/view/CaptureEnv.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "sdk/include/ICam.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace {
constexpr int kLiveBox = 1143, kSnapBox = 1147, kPreviewFormat = 1152;

const AnchorPair kPreviewAnchors[] = {{kIdSnap, AnchorLeftHalf},
                                      {kIdRecord, AnchorRightHalf},
                                      {kLiveBox, AnchorStretch},
                                      {kSnapBox, AnchorStretch},
                                      {kPreviewFormat, AnchorStretch}};

// The first letter lands in the lowest byte: RGGB gives 0x42474752. The casts to uint8_t keep a
// negative char from spilling into the other bytes.
constexpr uint32_t FourCc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// The four Bayer orders and YYYY count as raw. With any other code OfferCaptureFormats leaves out
// RAW and RGB48.
bool IsRawFourCc(uint32_t code) {
  for (uint32_t raw : {FourCc('R', 'G', 'G', 'B'), FourCc('G', 'R', 'B', 'G'), FourCc('G', 'B', 'R', 'G'),
                       FourCc('B', 'G', 'G', 'R'), FourCc('Y', 'Y', 'Y', 'Y')})
    if (code == raw) return true;
  return false;
}

// The caller receives a reference and must Release it. Null means no camera or no still interface.
IStillImage* StillOf(ICam* cam) {
  IStillImage* still = nullptr;
  if (!cam || FAILED(cam->QueryInterface(&IID_IStillImage, reinterpret_cast<void**>(&still)))) return nullptr;
  return still;
}

// Prefers the section's own pane and falls back to the global one. The result may be null while no
// pane exists, so callers test it.
Profile* PaneProfile(const CCameraBaseDlg* s) {
  CCameraPane* p = s->pane ? s->pane : TheCameraPaneObject();
  return p ? p->Env().profile : nullptr;
}

// Width sits in the low 16 bits and height in the high ones: 1920 x 1080 gives 0x04380780.
uint32_t PackedSize(uint32_t w, uint32_t h) { return (w & 0xFFFF) | (h & 0xFFFF) << 16; }

// Adds every size of the engine's capability records not yet in the box, with its packed size.
void AddCapabilities(QComboBox* box, TrelvoCapability* records, int count) {
  for (int i = 0; i < count; ++i) {
    const QString text = ResolutionText(int(records[i].width), int(records[i].height));
    // Capability records may repeat a size, so the text serves as the key and each size is listed
    // once.
    if (box->findText(text) < 0) box->addItem(text, int(PackedSize(records[i].width, records[i].height)));
  }
}

void SelectText(QComboBox* box, int w, int h) {
  const int i = box->findText(ResolutionText(w, h));
  // A size that is not listed leaves the present selection standing.
  if (i >= 0) box->setCurrentIndex(i);
}
}  // namespace

QString ResolutionText(int width, int height) {
  // Looked up on the first call and kept from then on. AddCapabilities and SelectText find entries
  // by this text, so a size must be formatted here to be found again.
  static const QString separator = LoText("ids_mul");
  return QString("%1 %2 %3").arg(width).arg(separator).arg(height);
}

void SelectComboItemByData(QComboBox* box, int& value) {
  const int i = box->findData(value);
  if (i >= 0) {
    box->setCurrentIndex(i);
    return;
  }
  // `value` is also an output: if no entry carries it, the caller's variable becomes 0 and the
  // first entry is selected.
  value = 0;
  box->setCurrentIndex(box->count() ? 0 : -1);
}

CCameraPreviewDlg::CCameraPreviewDlg(CameraControlState* s) : CCameraBaseDlg(s) {
  // The pane may not exist yet while sections are being made; InitControls then reads the value.
  // Anything outside 0 to 2 becomes 0, RGB24.
  if (Profile* p = TheCameraPaneObject() ? TheCameraPaneObject()->Env().profile : nullptr) {
    format_ = p->GetInt("CameraPreview", "eCapture", 0);
    if (format_ < 0 || format_ > 2) format_ = 0;
  }
}

QComboBox* CCameraPreviewDlg::Box(int id) const { return qobject_cast<QComboBox*>(Control(id)); }

bool CCameraPreviewDlg::BuildTemplate(int) {
  AddSectionButton(this, kIdSnap, "Snap", 7, 5, 80, 16, [this] { OnSnap(); });
  AddSectionButton(this, kIdRecord, "Record", 93, 5, 80, 16, [this] { OnRecord(); });
  AddSectionLabel(this, 0, "Live:", 7, 26, 30, 12);
  AddSectionCombo(this, kLiveBox, 40, 25, 133, 12, [this] { OnLiveChosen(); });
  AddSectionLabel(this, 0, "Snap:", 7, 42, 30, 12);
  AddSectionCombo(this, kSnapBox, 40, 41, 133, 12, [this] { OnSnapChosen(); });
  AddSectionLabel(this, 0, "Format:", 7, 58, 30, 12);
  AddSectionCombo(this, kPreviewFormat, 40, 57, 133, 12, [this] { OnFormatChosen(); });
  AddAnchors(kPreviewAnchors, std::size(kPreviewAnchors));
  SizeSection(this, 180, 74);
  return true;
}

void CCameraPreviewDlg::InitControls() {
  // The pane exists now: the stored format is read once.
  if (Profile* p = PaneProfile(this)) {
    // The present format is the default, so a missing profile entry changes nothing.
    format_ = p->GetInt("CameraPreview", "eCapture", format_);
    if (format_ < 0 || format_ > 2) format_ = 0;
    NoteCaptureFormat();
  }
  // Mode 1 turns the Record button into a quick save, mode 2 the Snap button. OnSnap, OnRecord and
  // the icons follow the same numbers.
  const int mode = TheTriggerState().captureButtonMode;
  if (mode == 1) SetSectionText(this, kIdRecord, LoText("ids_quicksave"));
  if (mode == 2) SetSectionText(this, kIdSnap, LoText("ids_quicksave"));
}

void CCameraPreviewDlg::SetButtonIcon(int id, const char* role) { SetCaptureButtonImage(Control(id), role); }

void SetCaptureButtonImage(QWidget* button, const char* role) {
  auto* b = qobject_cast<QPushButton*>(button);
  if (!b) return;
  const QByteArray r(role);
  // Any role not named below, "snap" among them, gets this icon. The role is also kept as a
  // property, so the button's state can be told without comparing images.
  QStyle::StandardPixmap icon = QStyle::SP_DialogApplyButton;
  if (r == "record") icon = QStyle::SP_MediaPlay;
  else if (r == "stop") icon = QStyle::SP_MediaStop;
  else if (r == "quicksave") icon = QStyle::SP_DialogSaveButton;
  b->setIcon(QApplication::style()->standardIcon(icon));
  b->setProperty("iconRole", QString::fromLatin1(role));
}

void CCameraPreviewDlg::FillPreviewResolutions(QComboBox* box) {
  ICam* cam = SectionSdkCamera(state);
  if (!cam) return;
  const int n = cam->get_ResolutionNumber();
  for (int i = 0; i < n; ++i) {
    int w = 0, h = 0;
    // The entry's data is the camera's resolution index, not the row. If one size cannot be read,
    // the rows close up but the data still names the right resolution.
    if (SUCCEEDED(cam->get_Resolution(unsigned(i), &w, &h))) box->addItem(ResolutionText(w, h), i);
  }
}

void CCameraPreviewDlg::RefreshFromCamera() {
  duplicateSizes_ = false;
  refreshing_ = true;
  const int mode = TheTriggerState().captureButtonMode;
  SetButtonIcon(kIdSnap, mode == 2 ? "quicksave" : "snap");
  SetButtonIcon(kIdRecord, mode == 1 ? "quicksave" : "record");
  const bool engine = state->engineHandle != nullptr;
  EnableSectionControl(this, kIdSnap, engine);
  // A file source cannot be recorded, yet the button stays usable there when it serves as quick
  // save.
  EnableSectionControl(this, kIdRecord, engine && (mode == 1 || state->backendKind != kBackendFile));

  // Cleared before FillStillResolutions runs, so that a choice remembered from another camera is
  // not selected again.
  stillFlags_ = 0;
  rememberedSnap_ = -1;
  snapListFilled_ = false;
  QComboBox* live = Box(kLiveBox);
  QComboBox* snap = Box(kSnapBox);
  ICam* cam = SectionSdkCamera(state);
  if (cam) {
    if (IStillImage* still = StillOf(cam)) {
      const int stills = still->get_StillResolutionNumber();
      if (stills != 0) stillFlags_ |= kStillReal;
      // A single still size beside several preview sizes marks a camera whose snap list may be
      // drawn from the preview sizes.
      if (stills == 1 && cam->get_ResolutionNumber() > 1) stillFlags_ |= kStillFromPreview;
      const uint32_t n = std::min<uint32_t>(state->model.PreviewCount(), 16);
      for (uint32_t i = 0; (stillFlags_ & kStillReal) && i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
          if (state->model.Word(44 + 8 * i) == state->model.Word(44 + 8 * j) &&
              state->model.Word(48 + 8 * i) == state->model.Word(48 + 8 * j))
            duplicateSizes_ = true;
      still->Release();
    }
  }
  FillStillResolutions();

  live->clear();
  if (cam) {
    // Without still sizes of its own the camera snaps at the live size, so the Snap box mirrors
    // the Live box.
    const bool both = !(stillFlags_ & (kStillReal | kStillFixed));
    FillPreviewResolutions(live);
    if (both) {
      snap->clear();
      FillPreviewResolutions(snap);
    }
    unsigned index = 0;
    if (SUCCEEDED(cam->get_eSize(&index))) {
      int v = int(index);
      if (live->findData(v) >= 0) live->setCurrentIndex(live->findData(v));
      if (both && snap->findData(v) >= 0) snap->setCurrentIndex(snap->findData(v));
    }
  } else if (state->backendKind == kBackendHarvex && state->camera) {
    const HarvexEntries* hx = SectionHarvex(this);
    int32_t w = 0, h = 0;
    // A capture size reported by the camera is the only one there is: the Snap box gets this
    // single entry and no longer follows the Live box.
    if (hx && hx->getCapSize && hx->getCapSize(state->camera, &w, &h) >= 0 && w && h) {
      stillFlags_ |= kStillFixed;
      snap->clear();
      snap->addItem(ResolutionText(w, h), 0);
      snap->setCurrentIndex(0);
    }
    int32_t cw = 0, ch = 0;
    if (hx && hx->getSize) hx->getSize(state->camera, &cw, &ch);
    if (!(stillFlags_ & kStillFixed)) snap->clear();
    int selected = -1;
    // The first index that is refused ends the list; 256 only bounds the loop.
    for (int32_t i = 0; hx && hx->getSizeById && i < 256; ++i) {
      if (hx->getSizeById(&state->harvexDevice, i, &w, &h) < 0) break;
      live->addItem(ResolutionText(w, h), i);
      if (!(stillFlags_ & kStillFixed)) snap->addItem(ResolutionText(w, h), i);
      // The current size is matched by width and height, and the first match wins if a size occurs
      // twice.
      if (selected < 0 && w == cw && h == ch) selected = live->count() - 1;
    }
    if (live->count()) live->setCurrentIndex(selected < 0 ? 0 : selected);
    // Both boxes were filled in step, so the same row means the same size.
    if (!(stillFlags_ & kStillFixed) && snap->count()) snap->setCurrentIndex(live->currentIndex());
  } else if (state->backendKind == kBackendEngine && state->engineHandle) {
    TrelvoSource* e = state->engineHandle;
    snap->clear();
    TrelvoCapability* records = nullptr;
    if (trelvo_has_still(e)) {
      stillFlags_ |= kStillReal;
      const int n = trelvo_get_still_capability(e, &records);
      AddCapabilities(snap, records, n);
      trelvo_free_capability(records);
      int w = 0, h = 0;
      if (trelvo_still_size(e, &w, &h)) SelectText(snap, w, h);
    }
    // Cleared because the earlier still records have been freed. This second set may feed both
    // boxes, so it is freed only after the Snap box has been served.
    records = nullptr;
    const int n = trelvo_get_capability(e, &records);
    AddCapabilities(live, records, n);
    if (!(stillFlags_ & kStillReal)) AddCapabilities(snap, records, n);
    trelvo_free_capability(records);
    int w = 0, h = 0;
    if (trelvo_video_size(e, &w, &h)) {
      SelectText(live, w, h);
      if (!(stillFlags_ & kStillReal)) SelectText(snap, w, h);
    }
  } else if (!(stillFlags_ & kStillReal)) {
    snap->clear();
  }
  live->setEnabled(live->count() > 0);
  // A mirrored Snap box is only for show and stays disabled; the user picks the size in the Live
  // box.
  snap->setEnabled(stillFlags_ & (kStillReal | kStillFixed));
  FillCaptureFormats();
  refreshing_ = false;
}

void CCameraPreviewDlg::FillStillResolutions() {
  ICam* cam = SectionSdkCamera(state);
  if (!cam) return;
  QComboBox* snap = Box(kSnapBox);
  // The former value is restored at the end instead of false, because RefreshFromCamera calls this
  // in the middle of its own refill and would otherwise lose its guard.
  const bool wasRefreshing = refreshing_;
  refreshing_ = true;
  snap->clear();
  IStillImage* still = StillOf(cam);
  const int stills = still ? still->get_StillResolutionNumber() : 0;
  if (still && stills != 0) {
    stillFlags_ |= kStillReal;
    if (stills == 1 && cam->get_ResolutionNumber() > 1) stillFlags_ |= kStillFromPreview;
    auto selectRemembered = [&] {
      // A remembered row counts only after an earlier fill and if it still lies within the new
      // list.
      if (snapListFilled_ && rememberedSnap_ >= 0 && rememberedSnap_ < snap->count()) {
        snap->setCurrentIndex(rememberedSnap_);
        return true;
      }
      return false;
    };
    int pw = 0, ph = 0, sw = 0, sh = 0;
    // With one still size of 4000 x 3000 and the stream at 2000 x 1500, the box lists the preview
    // sizes; with the stream at 4000 x 3000 too, it lists just the still size. If either size
    // cannot be read, the still list is used.
    const bool previewFill = (stillFlags_ & kStillFromPreview) && SUCCEEDED(cam->get_Size(&pw, &ph)) &&
                             SUCCEEDED(still->get_StillSize(&sw, &sh)) && (pw != sw || ph != sh);
    if (previewFill) {
      FillPreviewResolutions(snap);
      if (!selectRemembered() && snap->count()) snap->setCurrentIndex(0);
    } else {
      for (int i = 0; i < stills; ++i) {
        int w = 0, h = 0;
        if (SUCCEEDED(still->get_StillResolution(unsigned(i), &w, &h))) snap->addItem(ResolutionText(w, h), i);
      }
      unsigned index = 0;
      if (!selectRemembered() && SUCCEEDED(still->get_eStillSize(&index)) && snap->findData(int(index)) >= 0)
        snap->setCurrentIndex(snap->findData(int(index)));
    }
    rememberedSnap_ = snap->currentIndex();
    snapListFilled_ = true;
  }
  if (still) still->Release();
  refreshing_ = wasRefreshing;
}

void CCameraPreviewDlg::FillCaptureFormats() {
  QComboBox* box = Box(kPreviewFormat);
  const bool wasRefreshing = refreshing_;
  refreshing_ = true;
  box->clear();
  if (!state->engineHandle) {
    box->setEnabled(false);
    refreshing_ = wasRefreshing;
    return;
  }
  box->setEnabled(true);
  // The stored format may not suit this camera, so the corrected one is taken back and sent to the
  // engine, which keeps box, field and engine in agreement.
  format_ = OfferCaptureFormats(box, SectionSdkCamera(state), format_, PaneProfile(this), false);
  trelvo_put_capture(state->engineHandle, format_);
  NoteCaptureFormat();
  refreshing_ = wasRefreshing;
}

// Fills the box with what the camera can deliver and returns the format to use, which the caller
// must keep. RGB24 is listed for every camera, RAW needs a raw pixel code, and RGB48 needs more
// than 8 bits on top of that.
int OfferCaptureFormats(QComboBox* box, ICam* cam, int format, const Profile* profile, bool deepUnlessRaw) {
  box->addItem("RGB24", 0);
  bool raw = false, deep = false;
  unsigned fourcc = 0, bits = 0;
  if (cam && SUCCEEDED(cam->get_RawFormat(&fourcc, &bits)) && IsRawFourCc(fourcc)) {
    raw = true;
    box->addItem("RAW", 1);
    if (bits > 8) {
      deep = true;
      box->addItem("RGB48", 2);
      const bool wanted = !profile || profile->GetInt("Settings", "CaptureRGB48", 1) != 0;
      // Unless the profile turns it off, RGB24 is raised to RGB48 on a deep camera: 0 becomes 2,
      // while RAW, 1, is kept. With deepUnlessRaw a value outside 0 to 2 is raised as well.
      if (wanted && (deepUnlessRaw ? format != 1 && format != 2 : format == 0)) format = 2;
    }
  }
  // A format saved with another camera may not exist here: RGB48 on an 8-bit camera and RAW on one
  // without raw data both fall back to RGB24.
  if (!deep && format == 2) format = 0;
  if (!raw) format = 0;
  SelectComboItemByData(box, format);
  return format;
}

// Takes over a format set elsewhere. It neither writes the profile nor calls the engine here, and
// the guard keeps OnFormatChosen from doing so.
void CCameraPreviewDlg::SelectCaptureFormat(int format) {
  format_ = format;
  NoteCaptureFormat();
  if (QComboBox* box = Box(kPreviewFormat)) {
    const bool wasRefreshing = refreshing_;
    refreshing_ = true;
    SelectComboItemByData(box, format_);
    refreshing_ = wasRefreshing;
  }
}

void CCameraPreviewDlg::WriteFormat() {
  if (Profile* p = PaneProfile(this)) p->WriteInt("CameraPreview", "eCapture", format_);
}

void CCameraPreviewDlg::OnFormatChosen() {
  if (refreshing_) return;
  const int v = Box(kPreviewFormat)->currentData().toInt();
  if (v < 0 || v > 2) {
    format_ = 0;
    NoteCaptureFormat();
    return;
  }
  format_ = v;
  NoteCaptureFormat();
  if (state->backendKind == kBackendSdk) trelvo_put_capture(state->engineHandle, format_);
  WriteFormat();
  // The format has a part in IsStillCaptureNeeded, so the Snap button may have to change with it.
  UpdateSnapEnable();
}

// `still` is 1 for the still size and 0 for the live size. `value` is a resolution index for SDK
// and Harvex cameras but a packed width and height for the engine backend. Without an active
// window nothing is sent.
void CCameraPreviewDlg::SendSize(WPARAM value, LPARAM still) {
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  if (QObject* w = p ? p->ActiveCaptureWindow() : nullptr) ui::Send(w, kMsgSetSize, value, still);
}

void CCameraPreviewDlg::OnLiveChosen() {
  if (refreshing_) return;
  QComboBox* live = Box(kLiveBox);
  QComboBox* snap = Box(kSnapBox);
  const int sel = live->currentIndex();
  if (sel < 0) return;
  const int data = live->currentData().toInt();
  if (ICam* cam = SectionSdkCamera(state)) {
    unsigned current = 0;
    if (FAILED(cam->get_eSize(&current))) return;
    // The size already in use is not sent again, which would disturb the stream for nothing.
    if (int(current) != data) {
      SendSize(WPARAM(data), 0);
      // The region went with the old size: the region section's text follows.
      if (CCameraPane* p = pane ? pane : TheCameraPaneObject()) p->RefreshFrameSize();
    }
    if (!(stillFlags_ & kStillReal) && sel < snap->count()) snap->setCurrentIndex(sel);
  } else if (state->backendKind == kBackendHarvex && state->camera) {
    const HarvexEntries* hx = SectionHarvex(this);
    int32_t w = 0, h = 0, cw = 0, ch = 0;
    if (!hx || !hx->getSizeById || !hx->getSize || hx->getSizeById(&state->harvexDevice, data, &w, &h) < 0) return;
    hx->getSize(state->camera, &cw, &ch);
    // The index in use is not known here, so the sizes themselves are compared.
    if (w != cw || h != ch) SendSize(WPARAM(data), 0);
    if (!(stillFlags_ & kStillFixed) && sel < snap->count()) snap->setCurrentIndex(sel);
  } else if (state->backendKind == kBackendEngine) {
    // Passing through uint32_t keeps a packed height of 32768 or more from being sign-extended in
    // a wider WPARAM.
    SendSize(WPARAM(uint32_t(data)), 0);
  }
}

void CCameraPreviewDlg::OnSnapChosen() {
  if (refreshing_) return;
  QComboBox* snap = Box(kSnapBox);
  const int sel = snap->currentIndex();
  ICam* cam = SectionSdkCamera(state);
  if (cam && (stillFlags_ & kStillFromPreview)) {
    // Only steers IsStillCaptureNeeded: a smaller preview size comes from the stream.
    rememberedSnap_ = sel;
    // Lets FillStillResolutions select this row again when the source restarts and the list is
    // rebuilt.
    snapListFilled_ = true;
  } else if (cam) {
    if (IStillImage* still = StillOf(cam)) {
      unsigned current = 0;
      if (SUCCEEDED(still->get_eStillSize(&current)) && sel >= 0 && int(current) != snap->currentData().toInt())
        SendSize(WPARAM(snap->currentData().toInt()), 1);
      still->Release();
    }
  } else if (state->backendKind == kBackendEngine && state->engineHandle) {
    if (trelvo_has_still(state->engineHandle) && sel >= 0) SendSize(WPARAM(uint32_t(snap->currentData().toInt())), 1);
  }
  // A camera of the second library sends nothing: its handle is not an SDK camera.
  UpdateSnapEnable();
}

void CCameraPreviewDlg::OnSnap() {
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  auto* frame = dynamic_cast<CScopeFrame*>(p ? p->ActiveCaptureWindow() : nullptr);
  if (!frame) return;
  if (TheTriggerState().captureButtonMode == 2) {
    if (frame->View()) frame->View()->QuickSave();
  } else if (frame->usesLibraryStill || (p && p->IsStillCaptureNeeded())) {
    frame->SnapStill(0);
  } else {
    frame->CaptureImage(false);
  }
}

void CCameraPreviewDlg::OnRecord() {
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  QObject* window = p ? p->ActiveCaptureWindow() : nullptr;
  if (!window) return;
  if (TheTriggerState().captureButtonMode == 1) {
    if (auto* frame = dynamic_cast<CScopeFrame*>(window); frame && frame->View()) frame->View()->QuickSave();
    return;
  }
  // Clicks are ignored until OnActivityChanged reports the recording. The flag is set before the
  // command is sent, because that report may arrive during the call and must find it set.
  if (recordPending_) return;
  recordPending_ = true;
  if (p->Env().mainFrame) ui::Send(p->Env().mainFrame, msg::kCommand, kRecordCommand, 0);
}

// Tells whether a snap needs a separate still instead of a frame from the stream. RAW with the
// engine's ISP running always needs one.
bool CCameraPreviewDlg::IsStillCaptureNeeded() {
  ICam* cam = SectionSdkCamera(state);
  if (cam && format_ == 1 && (state->model.Flags() & kModelFlagIsp) && cam->query_Value("supportenisp") &&
      trelvo_en_isp(state->engineHandle))
    return true;
  QComboBox* snap = Box(kSnapBox);
  QComboBox* live = Box(kLiveBox);
  if (stillFlags_ & kStillFromPreview) {
    // A row below the first means a preview size was chosen, which the stream can supply.
    if (snap && snap->currentIndex() > 0) return false;
  } else if (duplicateSizes_ && live && snap && live->currentIndex() != snap->currentIndex()) {
    return true;
  }
  const CaptureSizeRecord& r = g_captureSizes;
  // A still of 4000 x 3000 against a preview of 2000 x 1500 gives true; a still size of zero
  // counts as unknown and gives false.
  return r.stillWidth && r.stillHeight && (r.stillWidth != r.previewWidth || r.stillHeight != r.previewHeight);
}

void CCameraPreviewDlg::UpdateSnapEnable() {
  const uint32_t a = state->activityFlags;
  bool on = state->backendKind != kBackendNone && state->engineHandle && !(a & kActivityStillCapture);
  // During a busy activity a frame can still be taken from the stream, but a separate still
  // cannot.
  if (on && (a & kBusyActivities) && IsStillCaptureNeeded()) on = false;
  EnableSectionControl(this, kIdSnap, on);
  // In mode 1 Record is a quick save and follows the same conditions as Snap.
  if (TheTriggerState().captureButtonMode == 1) EnableSectionControl(this, kIdRecord, on);
}

void CCameraPreviewDlg::EnableBoxesByState() {
  const uint32_t a = state->activityFlags;
  QComboBox* live = Box(kLiveBox);
  QComboBox* snap = Box(kSnapBox);
  QComboBox* format = Box(kPreviewFormat);
  // A running still locks all three boxes. Other busy activities lock the live size, while the
  // format and an SDK camera's own still sizes remain open.
  if (a & kActivityStillCapture) {
    live->setEnabled(false);
    snap->setEnabled(false);
    format->setEnabled(false);
  } else if (a & kBusyActivities) {
    live->setEnabled(false);
    snap->setEnabled(state->backendKind == kBackendSdk && (stillFlags_ & kStillReal));
    format->setEnabled(true);
  } else {
    live->setEnabled(live->count() > 0);
    snap->setEnabled(stillFlags_ & (kStillReal | kStillFixed));
    format->setEnabled(true);
  }
}

void CCameraPreviewDlg::OnActivityChanged(int, uint32_t bits) {
  if (!Created()) return;
  if (bits & kEventSourceStarted) {
    // Which list belongs in the Snap box depends on the stream's size, so it is rebuilt once the
    // source has started.
    if (stillFlags_ & kStillFromPreview) {
      FillStillResolutions();
    } else if (state->backendKind == kBackendEngine && state->engineHandle) {
      const bool wasRefreshing = refreshing_;
      refreshing_ = true;
      int w = 0, h = 0;
      // The engine's actual size is shown, which may not be the one that was asked for.
      if (trelvo_video_size(state->engineHandle, &w, &h)) {
        SelectText(Box(kLiveBox), w, h);
        if (!(stillFlags_ & kStillReal)) SelectText(Box(kSnapBox), w, h);
      }
      if ((stillFlags_ & kStillReal) && trelvo_still_size(state->engineHandle, &w, &h)) SelectText(Box(kSnapBox), w, h);
      refreshing_ = wasRefreshing;
    }
  }
  if ((bits & 0xe1d) && state->engineHandle) EnableBoxesByState();
  const int mode = TheTriggerState().captureButtonMode;
  if (bits & kActivityRecording) {
    if (mode == 1) {
      UpdateSnapEnable();
      return;
    }
    // Cleared at the start and at the end of a recording, so the button can be used again for
    // stopping and for the next start.
    recordPending_ = false;
    SetButtonIcon(kIdRecord, (state->activityFlags & kActivityRecording) ? "stop" : "record");
  }
  if (mode != 1) {
    const int k = state->backendKind;
    // Recording itself is not among the blocking activities, as the same button must stay enabled
    // to stop it.
    EnableSectionControl(this, kIdRecord,
                         k != kBackendNone && k != kBackendFile && k != 5 && state->engineHandle &&
                             !(state->activityFlags & (kActivityStillCapture | kActivityTimeLapse | kActivityBroadcasting)));
  }
  UpdateSnapEnable();
}

void CCameraPreviewDlg::OnSettingsReloaded(bool full) {
  ICam* cam = SectionSdkCamera(state);
  // Only a full reload, such as the factory settings, resets the sizes and the format; a stored
  // preset leaves them alone here.
  if (!full || !cam || !Created()) return;
  const bool wasRefreshing = refreshing_;
  refreshing_ = true;
  QComboBox* live = Box(kLiveBox);
  QComboBox* snap = Box(kSnapBox);
  unsigned liveIndex = 0;
  const bool liveKnown = SUCCEEDED(cam->get_eSize(&liveIndex));
  if (liveKnown && live->findData(int(liveIndex)) >= 0) live->setCurrentIndex(live->findData(int(liveIndex)));
  // Starts from the live index for a camera that mirrors its sizes; the still index replaces it
  // when the camera has still sizes.
  int selectIndex = liveKnown ? int(liveIndex) : -1;
  if (IStillImage* still = StillOf(cam)) {
    const int stills = still->get_StillResolutionNumber();
    if (stills != 0) {
      unsigned stillIndex = 0;
      if (SUCCEEDED(still->get_eStillSize(&stillIndex))) selectIndex = int(stillIndex);
      // With fewer still than preview sizes the Snap list may have been drawn from the preview
      // sizes, so flags and memory are cleared and the list is built anew.
      if (stills < cam->get_ResolutionNumber()) {
        stillFlags_ = 0;
        rememberedSnap_ = -1;
        snapListFilled_ = false;
        FillStillResolutions();
      }
    }
    still->Release();
  }
  if (selectIndex >= 0 && snap->findData(selectIndex) >= 0) snap->setCurrentIndex(snap->findData(selectIndex));
  // The format returns to RGB24 in the field, the box, the engine and the profile together, so
  // that a saved RAW does not come back at the next start.
  format_ = 0;
  NoteCaptureFormat();
  Box(kPreviewFormat)->setCurrentIndex(Box(kPreviewFormat)->count() ? 0 : -1);
  trelvo_put_capture(state->engineHandle, 0);
  WriteFormat();
  refreshing_ = wasRefreshing;
}

void RegisterPreviewSection(CameraSectionTable& table) {
  table.Add("CCameraPreviewDlg", [](CameraControlState* s, int, int) { return new CCameraPreviewDlg(s); });
}
