// The camera pane's reaction to camera changes, parameter reports, activities and requests
// of the live view.
#include "app/camera/CameraPane.h"

#include "app/camera/CameraSections.h"
#include "app/camera/FormatTables.h"
#include "app/camera/FrameRateSections.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TaskGroupPane.h"
#include "app/frame/CameraList.h"
#include "app/frame/Globals.h"
#include "app/shell/LibraryBinding.h"
#include "app/core/Profile.h"
#include "app/view/CaptureEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "app/engine/UvcControls.h"
#include "app/core/CommandIds.h"
#include "sdk/include/ICam.h"
#include "sdk/include/nembra.h"

#include <QComboBox>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr UINT kSetCaptureFormat = 1153;
// Both boxes are looked up by control id inside a section. 1129 is read in the exposure and
// trigger sections, 1463 in the white-balance sections, where it decides whether overlay type 1
// shows.
constexpr int kAutoExposureBox = 1129, kRoiBox = 1463;

template <class T>
T* As(CCameraBaseDlg* s) {
  // Yields null for a missing section, one without a window, or one whose class does not implement
  // T, so callers need a single null test before using the interface.
  return s && s->HasWindow() ? dynamic_cast<T*>(s) : nullptr;
}

// Passes no result pointer and looks at one code: E_NOTIMPL means the option is absent, while
// another failure still counts as supported. Use Readable when the value itself must be
// obtainable.
bool Supported(ICam* cam, unsigned option) { return cam->get_Option(option, nullptr) != E_NOTIMPL; }
// Stricter than Supported: the option counts when reading its current value succeeds, so an option
// that exists but fails to read is not offered.
bool Readable(ICam* cam, unsigned option) {
  int v = 0;
  return cam->get_Option(option, &v) >= 0;
}

}  // namespace

// A window set in the environment wins over the global capture frame. The result can still be
// null, so callers test it before sending.
QObject* CCameraPane::ActiveCaptureWindow() const {
  return env_.activeCaptureWindow ? env_.activeCaptureWindow : g_activeCaptureFrame.data();
}

// The callers in this file use type 0 for auto exposure, 1 for white balance, 2 for the ROI group,
// 3 for the colour or mono abb group and 6 for focus.
void CCameraPane::PostOverlay(bool show, int type) {
  if (env_.mainFrame) ui::Post(env_.mainFrame, kMsgShowOverlay, show ? 1 : 0, type);
}

// ---- probes -------------------------------------------------------------------------------

void CCameraPane::ProbeSdk() {
  // Reads the camera through state_, so OnCameraChanged must have stored the new handle there
  // first. The probe raises capability flags without lowering them; it relies on the caller having
  // cleared cap_.
  ICam* cam = static_cast<ICam*>(state_.camera);
  // Set before the null test, so a missing camera ends with layout 0 and keeps the former output
  // format.
  layoutType_ = 0;
  if (!cam) return;
  const uint32_t lo = state_.model.Lo(), hi = state_.model.Hi();
  // Output-format section.
  uint8_t format;
  // The output format is settled by the first source that answers: the model's high flag bits,
  // then the "isepf" value, then the pixel formats the device reports, then the formats in the
  // model flags.
  if (hi & 2) {
    format = 1;
  } else if (hi & 1) {
    format = 0;
  } else if (cam->query_Value("isepf") == 1) {
    format = 3;
  } else {
    unsigned n = 0;
    // A failed count is treated as zero, which sends the choice to the model's own format count k
    // below.
    if (cam->get_DevicePixelFormat(-1, &n) < 0) n = 0;
    const uint8_t k = CountModelFormats(lo, hi);
    if (int(n) > 1) {
      format = 3;
    } else if (n == 1) {
      // With a single device format, result 2 needs four things together: a code from 14 to 18,
      // the top bit of lo, exactly two model formats, and both of them raw. Code 15 with the rest
      // met gives 2; code 13 gives 3.
      unsigned code = 0;
      const bool hdr = cam->get_DevicePixelFormat(0, &code) >= 0 && code >= 14 && code <= 18;
      format = hdr && (lo & 0x80000000u) && k == 2 && AllModelFormatsRaw(lo, hi) ? 2 : 3;
    } else {
      // The device named no format, so the model decides: k of 0 or 1 gives 0, two raw formats
      // give 1, and two mixed formats or three give 3.
      format = k <= 1 ? 0 : k == 2 && AllModelFormatsRaw(lo, hi) ? 1 : 3;
    }
  }
  state_.formatType = format;
  cam->put_VignetEnable(0);
  // OnCameraChanged presets the colour mode to 1 when there is an engine, so the probe has to
  // handle just the change to 0. It must happen before the rebuild test, which compares the mode.
  if (lo & 0x10) state_.colorMode = 0;
  if (lo & 0x10080) cap_[CapIsCool] = 1;
  if (lo & 0x20) cap_[CapIsSampling] = 1;
  if (Supported(cam, 105)) cap_[CapReadout] = 1;
  if (lo & 0x400000) cap_[CapIsBlackLevel] = 1;
  if (hi & 0x80) cap_[CapIsHeat] = 1;
  if ((lo & 0x800000) || (hi & 0x20)) {
    // The same model bits lead to one of two focus features: option 37 answering E_NOTIMPL means
    // motor, and another answer means auto focus, so this step sets one of the two flags and not
    // both.
    if (!Supported(cam, 37)) cap_[CapSupportMotor] = 1;
    else cap_[CapSupportAF] = 1;
  }
  // This capability is a variant from 1 to 3 rather than a yes or no, and bit 8 of hi takes
  // precedence over the lo bit. SaveCapabilitiesAndRebuild therefore compares its exact value.
  if (hi & 8) cap_[CapSupportCG] = 2;
  else if (lo & 0x4000000) cap_[CapSupportCG] = (hi & 0x1000000) ? 3 : 1;
  if (hi & 0x40) {
    cap_[CapPrecise] = 1;
    if (Supported(cam, 46)) cap_[CapSupportBandwidth] = 1;
  }
  if (Readable(cam, 53)) cap_[CapSupportNR] = 1;
  if (Readable(cam, 110)) cap_[CapSupportCDS] = 1;
  if (Readable(cam, 87)) cap_[CapSupportHDR] = 1;
  if (Readable(cam, 92)) cap_[CapSupportOverclock] = 1;
  if (Supported(cam, 118) || Supported(cam, 75) || Supported(cam, 58)) cap_[CapSupportShutter] = 1;
  if (Supported(cam, 126)) cap_[CapSupportLane] = 1;
  if (Supported(cam, 127)) cap_[CapSupportVoltageBias] = 1;
  if (cam->get_BinningNumber() > 1) cap_[CapSupportHardwareBin] = 1;
  if (env_.kestrix && env_.kestrix->enumV2) {
    std::vector<NembraDeviceEntry> list(NEMBRA_MAX_DEVICES);
    // The reported count is capped at the size of the list, so the loop cannot run past the
    // entries allocated above.
    const unsigned n = std::min<unsigned>(env_.kestrix->enumV2(list.data()), NEMBRA_MAX_DEVICES);
    // The flag is raised if at least one listed device has bit 44 of its model flag (0x1000 in the
    // upper half); the device need not be the camera being opened.
    for (unsigned i = 0; i < n; ++i)
      if (list[i].model && (uint32_t(list[i].model->flag >> 32) & 0x1000)) cap_[CapFw] = 1;
  }
  // Either of two model bits selects a trigger layout. A nonzero "issupportgain" gives 13 when the
  // model has still sizes and 8 when it has none; a zero value gives 15.
  if (lo & 0x180000) {
    if (cam->query_Value("issupportgain")) layoutType_ = state_.model.StillCount() ? 13 : 8;
    else layoutType_ = 15;
  }
  if (hi & 0x800) cap_[CapSupportLightSource] = 1;
}

void CCameraPane::ProbeHarvex() {
  const HarvexEntries& hx = env_.harvex;
  // A reference, so after the assignment below it shows the record just fetched. If nothing is
  // fetched, it shows the zeroes that OnCameraChanged wrote.
  const HarvexDeviceRecord& d = state_.harvexDevice;
  if (hx.getDevice && state_.camera) state_.harvexDevice = hx.getDevice(state_.camera);
  // A feature whose entries the library lacks is not offered: without a record nothing is
  // known, and a parameter needs both get_Para and put_Para.
  const bool record = hx.getDevice != nullptr, parameters = record && hx.getPara && hx.putPara;
  const uint32_t f = d.flags;
  // A zeroed record has readOnly equal to 0 and would look writable, so the test of the library
  // entries has to come before the test of the parameter.
  if (parameters && !d.params[kHarvexParaBandwidth].readOnly) cap_[CapSupportBps] = 1;
  if (record && hx.getCodec && !d.params[kHarvexParaCodec].readOnly) cap_[CapSupportCodec] = 1;
  // The focus bits are ranked and at most one focus capability results: flags 0x8100 give AFDM,
  // not AF. OnParameterChanged and GetViewOverlayValue look at these flags again.
  if (f & 0x10000) cap_[CapSupportEfl] = 1;
  else if (f & 0x8000) cap_[CapSupportAFDM] = 1;
  else if (f & 0x100) cap_[CapSupportAF] = 1;
  // Bit 0x20 overrides the others, then 0x10, then 0x800; 0x40 picks the gain variant where there
  // is one. For example 0x50 gives layout 7, 0x10 gives 3, 0x40 gives 6 and no bit gives 2.
  if (f & 0x20) layoutType_ = 4;
  else if (f & 0x10) layoutType_ = (f & 0x40) ? 7 : 3;
  else if (f & 0x800) layoutType_ = 11;
  else layoutType_ = (f & 0x40) ? 6 : 2;
  if (parameters && !d.params[kHarvexParaLightSource].readOnly) cap_[CapSupportLightSource] = 1;
}

namespace {
// A UVC camera's white balance has automatic or manual control.
bool UvcWhiteBalanceControl(TrelvoSource* s) {
  // Two interfaces are tried in turn. The first one obtained gives the final answer, even when its
  // range call fails, and it is released before the result is used because the flags are already
  // in locals.
  long min = 0, max = 0, step = 0, def = 0, flags = 0;
  if (auto* amp = static_cast<IVideoProcAmp*>(trelvo_get_interface(s, &IID_IVideoProcAmp))) {
    const HRESULT hr = amp->getRange_WhiteBalance(&min, &max, &step, &def, &flags);
    amp->Release();
    return hr >= 0 && (flags & (kUvcAuto | kUvcManual));
  }
  if (auto* amp = static_cast<IAMVideoProcAmp*>(trelvo_get_interface(s, &IID_IAMVideoProcAmp))) {
    const HRESULT hr = amp->GetRange(VideoProcAmp_WhiteBalance, &min, &max, &step, &def, &flags);
    amp->Release();
    return hr >= 0 && (flags & (kUvcAuto | kUvcManual));
  }
  return false;
}

// A feature is worth offering when its range can be read and has more than one value: 0 to 100
// passes, 1 to 1 does not, and neither does a failed call.
bool RangeGrows(int (*range)(TrelvoSource*, int, int32_t*, int32_t*, int32_t*), TrelvoSource* s, int property) {
  int32_t lo = 0, hi = 0, def = 0;
  return range(s, property, &lo, &hi, &def) >= 0 && hi > lo;
}
}  // namespace

void CCameraPane::ProbeEngine() {
  TrelvoSource* s = state_.engineHandle;
  const uint32_t fam = state_.familyFlags;
  // The order of these tests matters because a source may carry several family bits: Fbs wins,
  // then His with its Gen10 bit, then plain His, then Sam. With none of them it is a plain UVC
  // source, split by its white-balance control.
  if (fam & kFamilyFbs) {
    layoutType_ = 5;
  } else if ((fam & kFamilyHis) && (fam & kFamilyHisGen10)) {
    layoutType_ = 14;
    if (RangeGrows(trelvo_range_his, s, 50)) cap_[CapSupportBps] = 1;
    // Ranked like the focus bits of the other library: 0x200 before 0x80 before 0x40, with at most
    // one focus capability set.
    if (fam & 0x200) cap_[CapSupportEfl] = 1;
    else if (fam & 0x80) cap_[CapSupportAFDM] = 1;
    else if (fam & 0x40) cap_[CapSupportAF] = 1;
  } else if (fam & kFamilyHis) {
    layoutType_ = 10;
  } else if (fam & kFamilySam) {
    layoutType_ = 12;
  } else {
    layoutType_ = UvcWhiteBalanceControl(s) ? 1 : 9;
  }
  // This second chain is independent of the layout just chosen and tests Sam before His. A source
  // with both bits gets a His layout but the capabilities of the Sam branch.
  if (fam & kFamilySam) {
    int32_t lo = 0, hi = 0, def = 0;
    if (trelvo_range_sam(s, 39, &lo, &hi, &def) >= 0) cap_[CapSupportLightSource] = 1;
    // A choice of codec makes sense with two or more, so a single listed codec does not bring up
    // the section.
    if (ActiveCaptureWindow() && env_.activeCodecCount && env_.activeCodecCount() >= 2) cap_[CapSupportCodec] = 1;
  } else if (fam & kFamilyHis) {
    if (RangeGrows(trelvo_range_his, s, 51)) cap_[CapSupportLightSource] = 1;
    const QString path = env_.activeDevicePath ? env_.activeDevicePath() : QString();
    // The vendor id is written as four hex digits with leading zeros, as device paths have it: an
    // id of 0x4b4 is searched for as "vid_04b4", in either letter case.
    if (path.contains(QString("vid_%1").arg(kMakerUsbVendorId, 4, 16, QChar('0')), Qt::CaseInsensitive)) {
      // Added to the stored flags, not to the local copy taken at the top, so the sections built
      // afterwards can see it.
      state_.familyFlags |= kFamilyMakerUsb;
      cap_[CapSupportCodec] = 1;
    }
  }
}

// ---- camera changes -----------------------------------------------------------------------

void CCameraPane::OnCameraChanged(TrelvoSource* engine, void* camera, int kind, uint32_t familyFlags,
                                  const void* model) {
  // -1 means that no zone has been read for this camera yet; CachedHisZone then asks the device on
  // its next call.
  focusZoneCache_ = -1;
  // Cleared for each kind of camera, so flags of a previous camera cannot steer the probes or the
  // parameter routing of the next one.
  std::memset(&state_.harvexDevice, 0, sizeof state_.harvexDevice);
  temperatureLog_.clear();
  // The model is copied, so the caller's pointer has to stay valid for this call alone, but it
  // must point at kSize readable bytes.
  if (model) std::memcpy(state_.model.bytes, model, CameraModelCopy::kSize);
  else std::memset(state_.model.bytes, 0, CameraModelCopy::kSize);
  // The old layout, format, colour mode and capabilities must be kept before the probes overwrite
  // them, because SaveCapabilitiesAndRebuild compares the two sets.
  previousLayoutType_ = layoutType_;
  state_.previousFormatType = state_.formatType;
  previousColorMode_ = state_.colorMode;
  prevCap_ = cap_;
  // Without an engine the last colour mode and capabilities stay, so closing a camera does not by
  // itself strip the groups from the pane.
  if (engine) {
    state_.colorMode = 1;
    cap_.fill(0);
  }
  state_.familyFlags = familyFlags;
  state_.activityFlags = 0;
  bool rebuilt = false;
  // Another kind means no camera to probe: the layout stays as it is and the shown sections are
  // merely refreshed further down.
  if (kind == kBackendSdk || kind == kBackendHarvex || kind == kBackendEngine) {
    // The probes read the new camera through the state.
    state_.engineHandle = engine;
    void* const oldCamera = state_.camera;
    state_.camera = camera;
    const int oldKind = state_.backendKind;
    state_.backendKind = kind;
    if (kind == kBackendSdk) ProbeSdk();
    else if (kind == kBackendHarvex) ProbeHarvex();
    else ProbeEngine();
    // Sections created by a rebuild run their first refresh with the state before this change.
    state_.backendKind = oldKind;
    state_.camera = oldCamera;
    rebuilt = SaveCapabilitiesAndRebuild();
  }
  // From here on the state describes the new camera. This has to come before CheckGroupStates and
  // the refresh, as both read the kind, the handle and the camera.
  state_.backendKind = kind;
  state_.engineHandle = engine;
  state_.camera = camera;
  // After a rebuild the groups may have new positions and collapse states, so the cached states
  // are compared again with what is now on screen.
  if (rebuilt) CheckGroupStates();
  std::vector<CCameraBaseDlg*> shown;
  // Counting starts at 1 because group 0 is the camera list, which holds no section. The
  // broadcasts in this file start there for the same reason.
  for (int g = 1; g < tasks_->GroupCount(); ++g)
    if (auto* s = dynamic_cast<CCameraBaseDlg*>(tasks_->GroupWindow(g))) shown.push_back(s);
  // The hooks of the shown sections are released in a pass of their own, so no section refreshes
  // against the new camera while another still holds hooks from before.
  for (CCameraBaseDlg* s : shown) s->ReleaseCameraHooks();
  for (CCameraBaseDlg* s : shown) s->RefreshFromCamera();
  // The capture section, and so the capture format, may be another one now.
  NoteCaptureFormat();

  // Overlays.
  if (kind == kBackendSdk) {
    if (cap_[CapSupportAF] && groups_.efl >= 0) PostOverlay(Expanded(groups_.efl), 6);
    if (groups_.whiteBalance >= 0) PostOverlay(Expanded(groups_.whiteBalance) && state_.colorMode == 1, 1);
    if (groups_.roi >= 0) PostOverlay(Expanded(groups_.roi), 2);
    // Colour and mono cameras have separate groups for overlay 3, so the colour mode decides whose
    // state counts. The group may be missing, hence the test for -1.
    const int abb = state_.colorMode == 1 ? groups_.abbColor : groups_.abbMono;
    if (abb >= 0) PostOverlay(Expanded(abb), 3);
    NotifyAutoExposureOverlay();
  } else if (kind == kBackendEngine && (familyFlags & (kFamilyFbs | kFamilyHis | kFamilySam))) {
    CCameraBaseDlg* wb = FamilyWhiteBalanceSection();
    PostOverlay(Expanded(groups_.whiteBalance) && SectionChecked(wb, kRoiBox), 1);
    if (familyFlags & kFamilySam) NotifyFamilyAutoExposureOverlay();
    if (familyFlags & (kFamilyHis | kFamilySam)) PostOverlay(Expanded(groups_.roi), 2);
  } else if (kind == kBackendHarvex && (state_.harvexDevice.flags & kHarvex4k)) {
    PostOverlay(Expanded(groups_.whiteBalance) && SectionChecked(Section("CCameraNetHisWBDlg"), kRoiBox), 1);
  }
}

bool CCameraPane::SaveCapabilitiesAndRebuild() {
  // Must follow OnCameraChanged's snapshot of the previous values. It returns true when the groups
  // were rebuilt, which tells the caller to check the group states again.
  bool same = layoutType_ == previousLayoutType_ && state_.formatType == state_.previousFormatType &&
              state_.colorMode == previousColorMode_;
  // Flags are compared as zero or nonzero, except CapSupportCG, where a change from 1 to 3 also
  // needs a rebuild. The loop ends at the first difference.
  for (int c = 0; c < kCapCount && same; ++c)
    same = c == CapSupportCG ? cap_[size_t(c)] == prevCap_[size_t(c)] : (cap_[size_t(c)] != 0) == (prevCap_[size_t(c)] != 0);
  // A pending request forces the rebuild even for an identical camera.
  if (!rebuildRequested_ && same) return false;
  // Written before the rebuild, so code that reads these profile values while the groups are made
  // finds the new ones.
  if (Profile* p = env_.profile) {
    p->WriteInt("CameraPane", "DeviceType", layoutType_);
    p->WriteInt("CameraPane", "FormatType", state_.formatType);
    p->WriteInt("CameraPane", "ColorMode", state_.colorMode);
    static const CameraCap order[] = {CapIsCool, CapIsSampling, CapReadout, CapIsHeat, CapSupportBps,
                                      CapSupportLightSource, CapSupportAF, CapSupportAFDM, CapSupportEfl,
                                      CapSupportMotor, CapSupportCG, CapPrecise, CapSupportNR, CapSupportCDS,
                                      CapSupportShutter, CapSupportLane, CapSupportVoltageBias, CapSupportHDR,
                                      CapSupportCodec, CapIsBlackLevel, CapSupportOverclock, CapSupportBandwidth,
                                      CapSupportHardwareBin, CapFw};
    for (CameraCap c : order) p->WriteInt("CameraPane", CameraCapName(c), cap_[size_t(c)]);
  }
  // Cleared ahead of the rebuild rather than after it, so this line does not wipe out a request
  // raised while the sections are being made.
  rebuildRequested_ = false;
  RebuildSections();
  return true;
}

CCameraBaseDlg* CCameraPane::FamilyWhiteBalanceSection() const {
  // The first match wins, so the backend and layout outrank the family bits. A source with both
  // Sam and HisGen10 bits gets the Sam section.
  if (state_.backendKind == kBackendHarvex || layoutType_ == 11) return Section("CCameraNetHisWBDlg");
  if (layoutType_ == 12 || (state_.familyFlags & kFamilySam)) return Section("CCameraWBSamDlg");
  if (state_.familyFlags & kFamilyHisGen10) return Section("CCameraWBHisDlg");
  return Section("CCameraWBFamilyDlg");
}

void CCameraPane::CheckGroupStates() {
  // Compares a group with its cached state (1 is collapsed), stores the new state and reports
  // whether it changed, so an overlay message goes out once per toggle. The caches start at 1,
  // which makes a group that is open at the first check count as changed.
  auto changed = [this](int group, int& cache) {
    const int now = tasks_->IsCollapsed(group) ? 1 : 0;
    if (now == cache) return false;
    cache = now;
    return true;
  };
  const int t = layoutType_;
  if (t == 0 || IsTriggerLayout(t)) {
    // The white-balance and focus groups are optional here, so their index is tested first. By the
    // time PostOverlay's arguments are evaluated the cache already holds the new state, and !cache
    // means expanded.
    if (groups_.whiteBalance >= 0 && changed(groups_.whiteBalance, cache_.whiteBalance))
      PostOverlay(!cache_.whiteBalance && state_.colorMode == 1, 1);
    if (groups_.efl >= 0 && changed(groups_.efl, cache_.focus)) PostOverlay(!cache_.focus, 6);
    if (changed(groups_.exposure, cache_.exposure)) NotifyAutoExposureOverlay();
    if (changed(groups_.histogram, cache_.histogram))
      if (CCameraBaseDlg* h = Section("CCameraHistogramDlg")) h->OnGroupToggled();
    if (changed(groups_.roi, cache_.roi)) PostOverlay(!cache_.roi, 2);
    if (state_.colorMode == 1) {
      if (changed(groups_.abbColor, cache_.abbColor)) PostOverlay(!cache_.abbColor, 3);
    } else if (changed(groups_.abbMono, cache_.abbMono)) {
      PostOverlay(!cache_.abbMono, 3);
    }
  } else if (t == 5 || t == 10 || t == 11 || t == 12 || t == 14) {
    // The focus zone is refreshed on each check for these families, not just after a toggle;
    // RefreshFocusZone decides for itself whether to ask the device.
    if (state_.familyFlags & (kFamilyHis | kFamilySam)) {
      if (changed(groups_.roi, cache_.roi)) PostOverlay(!cache_.roi, 2);
      RefreshFocusZone();
    }
    if (changed(groups_.whiteBalance, cache_.whiteBalance))
      PostOverlay(!cache_.whiteBalance && SectionChecked(FamilyWhiteBalanceSection(), kRoiBox), 1);
    if (t == 12) {
      if (changed(groups_.exposure, cache_.exposure)) NotifyFamilyAutoExposureOverlay();
      if (changed(groups_.histogram, cache_.histogram))
        if (CCameraBaseDlg* h = Section("CCameraHistogramDlg")) h->OnGroupToggled();
    }
  }
  for (int g = 1; g < tasks_->GroupCount(); ++g)
    if (auto* s = dynamic_cast<CCameraBaseDlg*>(tasks_->GroupWindow(g))) s->OnGroupToggled();
}

void CCameraPane::NotifyAutoExposureOverlay() {
  // The message is posted in either case: a collapsed group, a cleared box or a layout not handled
  // here hides the overlay instead of leaving its last state.
  bool show = false;
  if (Expanded(groups_.exposure)) {
    const int t = layoutType_;
    if (IsTriggerLayout(t)) {
      // In a trigger layout the box counts only while the saved trigger mode is 0. Without a
      // profile the mode is taken as 0.
      const int mode = env_.profile ? env_.profile->GetInt("CameraTrigger", "Trigger", 0) : 0;
      show = mode == 0 && SectionChecked(tasks_->GroupWindow(groups_.exposure) ? static_cast<CCameraBaseDlg*>(
                                                                                      tasks_->GroupWindow(groups_.exposure))
                                                                                : nullptr,
                                         kAutoExposureBox);
    } else if (t == 0) {
      show = SectionChecked(Section("CCameraExposureDlg"), kAutoExposureBox);
    }
  }
  PostOverlay(show, 0);
}

void CCameraPane::NotifyFamilyAutoExposureOverlay() {
  PostOverlay(Expanded(groups_.exposure) && SectionChecked(Section("CCameraExposureFbsHisSamDlg"), kAutoExposureBox), 0);
}

void CCameraPane::NotifyRoiOverlay() {
  // Posts overlay type 1, taken from the white-balance group and its box 1463. Cameras outside
  // these families and the 4K flag cause no message, so their overlay state stays.
  const bool family = state_.backendKind == kBackendEngine && (state_.familyFlags & (kFamilyFbs | kFamilyHis | kFamilySam));
  const bool harvex4k = state_.backendKind == kBackendHarvex && (state_.harvexDevice.flags & kHarvex4k);
  if (!family && !harvex4k) return;
  CCameraBaseDlg* wb = harvex4k ? Section("CCameraNetHisWBDlg") : FamilyWhiteBalanceSection();
  PostOverlay(Expanded(groups_.whiteBalance) && SectionChecked(wb, kRoiBox), 1);
}

void CCameraPane::SetActivityFlags(int on, uint32_t bits) {
  // The mask changes before the sections are told, so a section that reads the state in its
  // handler sees the result. With 0x5 set, turning 0x4 off leaves 0x1.
  state_.activityFlags = on ? state_.activityFlags | bits : state_.activityFlags & ~bits;
  for (int g = 1; g < tasks_->GroupCount(); ++g)
    if (auto* s = dynamic_cast<CCameraBaseDlg*>(tasks_->GroupWindow(g))) s->OnActivityChanged(on, bits);
}

void CCameraPane::BroadcastSettingsReloaded(int defaultsRestored) {
  // Just the low byte of the argument counts as the flag: 1 is passed on as true, 0x100 as false.
  for (int g = 1; g < tasks_->GroupCount(); ++g)
    if (auto* s = dynamic_cast<CCameraBaseDlg*>(tasks_->GroupWindow(g))) s->OnSettingsReloaded((defaultsRestored & 0xFF) != 0);
}

// ---- parameter reports --------------------------------------------------------------------

void CCameraPane::OnParameterChanged(int parameter, int value) {
  // Passes the report to a section if it exists, has a window and takes parameters; otherwise the
  // report is dropped without effect.
  auto handler = [&](const char* cls) {
    if (auto* p = As<IParameterSection>(Section(cls))) p->OnParameter(parameter, value);
  };
  auto focus = [&](const char* cls, int code, bool zoom) {
    if (auto* f = As<IFocusSection>(Section(cls))) zoom ? f->OnZoomNotify(value) : f->OnFocusNotify(code, value);
  };
  if (state_.backendKind == kBackendSdk) {
    if (parameter == 132) focus("CCameraAfDlg", 132, false);
    return;
  }
  // The range test must come before the record is read, because the parameter number is used
  // directly as an index into params.
  if (state_.backendKind != kBackendHarvex || parameter < 0 || parameter >= 64) return;
  const HarvexDeviceRecord& d = state_.harvexDevice;
  if (d.params[parameter].readOnly) return;
  const uint32_t f = d.flags;
  const bool micro = !env_.astronomy;
  switch (parameter) {
    // Flag 0x20 marks the cameras that use the UVC sections; the same split applies to the colour
    // parameters 6 to 10 below.
    case 1: case 2: case 3: case 11: case 17:
      handler((f & 0x20) ? "CCameraExposureUvcDlg" : "CCameraExposureHarvexDlg");
      break;
    case 4: case 5:
      if (f & 0x20) {
        CCameraBaseDlg* wb = Section("CCameraWBUvcDlg");
        // A slider the user is dragging is left alone, so a report from the camera does not pull
        // it away from the hand. Parameter 5 has no effect on this branch.
        if (parameter == 4 && wb && wb->HasWindow() && !SectionSliderDragged(wb, 1170)) {
          SetSectionSlider(wb, 1170, value);
          SetSectionText(wb, 1180, QString::number(value));
        }
      } else if (!(f & 0x40)) {
        handler((f & 0x10) ? "CCameraNetCheckWBDlg" : "CCameraNetOnceWBDlg");
      }
      break;
    case 6: case 7: case 8: case 9: case 10:
      handler((f & 0x20) ? "CCameraHSBUvcDlg" : "CCameraHSBDlg");
      break;
    case 13:
      if (CCameraBaseDlg* s = Section("CCameraSampleDlg"); s && s->HasWindow()) {
        SetSectionCheck(s, 1394, value == 0);
        SetSectionCheck(s, 1395, value != 0);
      }
      break;
    case 14:
      if (CCameraBaseDlg* s = Section("CCameraLsUvcDlg"); micro && s && s->HasWindow()) {
        SetSectionCheck(s, 1124, value == 1);
        SetSectionCheck(s, 1127, value == 0);
        SetSectionCheck(s, 1121, value == 2);
      }
      break;
    case 15: case 40: {
      CCameraBaseDlg* s = Section(parameter == 15 ? "CCameraBpsDlg" : "CCameraLightSourceDlg");
      // Drag protection covers the whole update: during a drag neither the light-source handler,
      // the slider nor the text is touched.
      if (s && s->HasWindow() && !SectionSliderDragged(s, 1409)) {
        if (parameter == 40) handler("CCameraLightSourceDlg");
        SetSectionSlider(s, 1409, value);
        // The bandwidth shows as the section shows it (2560 is "2.5").
        if (auto* bps = dynamic_cast<CCameraBpsDlg*>(s)) bps->SetBandwidthText(1576, value);
        else SetSectionText(s, 1576, QString::number(value));
      }
      break;
    }
    case 18:
      if (micro) handler("CCameraMiscUvcNetDlg");
      break;
    case 19: case 20: case 21:
      if (f & 0x40)
        handler((f & 0x10) ? "CCameraNetCheckGainWBDlg" : (f & 0x800) ? "CCameraNetHisWBDlg" : "CCameraNetOnceGainWBDlg");
      break;
    case 24:
      if (CCameraBaseDlg* s = Section("CCameraCodecDlg"); s && s->HasWindow())
        if (auto* combo = qobject_cast<QComboBox*>(s->Control(1143)); combo && combo->currentIndex() != value) {
          combo->setCurrentIndex(value);
          if (env_.setActiveCodec) env_.setActiveCodec(value);
        }
      break;
    case 25:
      // Follows the ranking of the probe: with 0x10000 the report is ignored, with 0x8000 it goes
      // to the AFDM section, and otherwise to the AF section.
      if (f & 0x10000) break;
      if (!(f & 0x8000)) focus("CCameraAfDlg", 25, false);
      else focus("CCameraAfdmDlg", 25, false);
      break;
    case 36: case 37:
      if (CCameraBaseDlg* s = Section("CCameraFlipDlg"); s && s->HasWindow()) {
        SetSectionCheck(s, parameter == 36 ? 1398 : 1396, value != 0);
        if (!d.params[36].readOnly)
          if (QObject* w = ActiveCaptureWindow()) ui::Send(w, kMsgFlipChanged, 2, 0);
      }
      break;
    case 38:
      if (CCameraBaseDlg* s = Section("CCameraModeDlg"); s && s->HasWindow()) {
        SetSectionCheck(s, 1016, value == 0);
        SetSectionCheck(s, 1018, value != 0);
      }
      break;
    case 39:
      // The window gets the new format only if the section showed a different one, which keeps
      // repeated reports from switching the capture format again.
      if (auto* c = As<ICaptureSection>(Section("CCameraPreviewDlg")); c && c->CaptureFormat() != value) {
        c->SelectCaptureFormat(value);
        if (QObject* w = ActiveCaptureWindow()) ui::Send(w, kSetCaptureFormat, WPARAM(value), 0);
      }
      break;
    case 41:
      if (f & 0x8000) focus("CCameraAfdmDlg", 41, true);
      break;
    default: break;
  }
}

void CCameraPane::OnSamEvent(uint32_t bits) {
  // The bits are independent and may arrive together, so each is tested on its own: 0x3 refreshes
  // both white balance and the FFC section.
  if (bits & 0x1)
    if (auto* r = As<IRefreshSection>(Section("CCameraWBSamDlg"))) r->UpdateState();
  if (bits & 0x2)
    if (auto* r = As<IRefreshSection>(Section("CCameraFfcDlg"))) r->UpdateState();
  if (bits & 0x4)
    if (auto* h = As<ILevelSection>(Section("CCameraHistogramDlg"));
        h && state_.backendKind == kBackendEngine && (state_.familyFlags & kFamilySam))
      if (h->ReadLevels()) h->ShowLevels();
  if ((bits & 0x10) && env_.mainFrame) ui::Send(env_.mainFrame, msg::kCommand, 30835, 0);
  if (bits & 0x20)
    if (CCameraBaseDlg* s = Section("CCameraFlipDlg");
        s && s->HasWindow() && state_.backendKind == kBackendEngine && (state_.familyFlags & kFamilySam)) {
      int32_t h = 0, v = 0;
      // The two reads stand alone: if one fails, its box keeps the state it had.
      if (trelvo_get_sam(state_.engineHandle, 22, &h) >= 0) SetSectionCheck(s, 1396, h != 0);
      if (trelvo_get_sam(state_.engineHandle, 21, &v) >= 0) SetSectionCheck(s, 1398, v != 0);
    }
  // A recording request starts if the section is not in mode 1 and no request is pending, so
  // repeated events do not stack up requests.
  if (bits & 0x400)
    if (auto* c = As<ICaptureSection>(Section("CCameraPreviewDlg")); c && c->CaptureMode() != 1 && !c->RecordRequestPending())
      c->StartRecordRequest();
}

// ---- polls and requests -------------------------------------------------------------------

int CCameraPane::HarvexParam(int parameter) {
  int32_t v = 0;
  // A missing library entry, a missing camera and a failed read all give 0, which callers cannot
  // tell from a real value of 0.
  if (!env_.harvex.getPara || !state_.camera || env_.harvex.getPara(state_.camera, parameter, &v) < 0) return 0;
  return v;
}

int CCameraPane::CachedHisZone() {
  // The device is asked only while the cache is -1. A failed read leaves it at -1, so this call
  // returns 0 and the next one tries again; a 0 from ClearFocusZone is kept.
  if (focusZoneCache_ == -1) {
    int32_t v = 0;
    if (trelvo_get_his(state_.engineHandle, 36, &v) >= 0) focusZoneCache_ = v;
  }
  return focusZoneCache_ < 0 ? 0 : focusZoneCache_;
}

void CCameraPane::RefreshFocusZone() {
  const uint32_t fam = state_.familyFlags;
  if (state_.backendKind == kBackendEngine && (fam & (0x40 | 0x80 | 0x200))) {
    // The first focus group that exists decides: if it is collapsed the device is not asked, and
    // if there is none the zone is read anyway.
    int first = -1;
    for (int g : {groups_.afdm, groups_.efl, groups_.af})
      if (g >= 0) {
        first = g;
        break;
      }
    if (first < 0 || Expanded(first)) {
      // The old value stays in the cache when the read fails, so the overlay does not jump on a
      // single missed poll.
      int32_t v = focusZoneCache_;
      if (trelvo_get_his(state_.engineHandle, 36, &v) >= 0) focusZoneCache_ = v;
    }
  } else if (state_.backendKind == kBackendHarvex && (fam & 0x200)) {
    int32_t v = focusZoneCache_;
    if (env_.harvex.getPara && state_.camera && env_.harvex.getPara(state_.camera, 28, &v) >= 0) focusZoneCache_ = v;
  }
}

void CCameraPane::OnTimer(int id) {
  if (id == 1) RefreshFocusZone();
}

int CCameraPane::GetViewOverlayValue() {
  const int kind = state_.backendKind;
  const uint32_t fam = state_.familyFlags;
  // The first expanded focus group settles the answer, even if that is 0 because the camera does
  // not match. Harvex values are read live, while the His zone comes from the cache.
  if (Expanded(groups_.efl)) {
    if (kind == kBackendHarvex && (fam & 0x200)) return HarvexParam(28);
    if (kind == kBackendEngine && (fam & 2) && (fam & 0x200)) return CachedHisZone();
    return 0;
  }
  if (Expanded(groups_.afdm)) {
    if (kind == kBackendEngine && (fam & 2) && (fam & 0x80)) return CachedHisZone();
    if (kind == kBackendHarvex && (state_.harvexDevice.flags & 0x8000)) return HarvexParam(28);
    return 0;
  }
  if (Expanded(groups_.af)) {
    if (kind == kBackendHarvex) return HarvexParam(28);
    if (kind == kBackendSdk && state_.camera) {
      int v = 0;
      return static_cast<ICam*>(state_.camera)->get_Option(39, &v) >= 0 ? v : 0;
    }
    if (kind == kBackendEngine && (fam & 2) && (fam & 0x40)) return CachedHisZone();
  }
  return 0;
}

CCameraBaseDlg* CCameraPane::LayoutExposureSection() const {
  // Layouts 1, 4, 7 and 9 and the trigger layouts give null; SetExposureFromView handles the
  // trigger layouts before it gets here and does nothing for the other four.
  switch (layoutType_) {
    case 0: case 3: return Section("CCameraExposureDlg");
    case 2: case 6: case 11: return Section("CCameraExposureHarvexDlg");
    case 5: case 10: case 12: case 14: return Section("CCameraExposureFbsHisSamDlg");
    default: return nullptr;
  }
}

void CCameraPane::SetExposureFromView(uint32_t timeUs, int gain, bool automatic) {
  // In a trigger layout the section in the exposure group takes over the whole request, including
  // the switch between automatic and manual.
  if (IsTriggerLayout(layoutType_)) {
    if (auto* c = As<ICaptureSection>(tasks_->GroupWindow(groups_.exposure) ? static_cast<CCameraBaseDlg*>(
                                                                                  tasks_->GroupWindow(groups_.exposure))
                                                                            : nullptr))
      c->SetExposureFromView(timeUs, gain, automatic);
    return;
  }
  CCameraBaseDlg* s = LayoutExposureSection();
  auto* e = As<IExposureSection>(s);
  if (!e) return;
  const bool checked = SectionChecked(s, kAutoExposureBox);
  // Auto exposure is already running, so there is nothing to switch and the given time and gain
  // are not applied.
  if (checked && automatic) return;
  // Auto exposure must be switched off before the values are applied. With the box set, a manual
  // request for 10000 µs clears the box, runs the click handler and then applies 10000.
  if (checked) {
    SetSectionCheck(s, kAutoExposureBox, false);
    e->OnAutoExposureClicked();
    e->ApplyExposure(timeUs, gain);
  } else if (automatic) {
    SetSectionCheck(s, kAutoExposureBox, true);
    e->OnAutoExposureClicked();
  } else {
    e->ApplyExposure(timeUs, gain);
  }
}

void CCameraPane::FillCameraList() {
  tasks_->RemoveAllTasks(0);
  cameraNames_.clear();
  // A missing function and a null list both mean no camera list, shown as the "no device" line. An
  // empty list shows no such line.
  const std::vector<DeviceEntry>* list = env_.cameraList ? env_.cameraList() : nullptr;
  if (!list) {
    tasks_->AddTextTask(0, QString(), QIcon(), 0);
    tasks_->AddTextTask(0, LoText("ids_nodevice"), QIcon(), 0);
  } else {
    // The index becomes part of the command id, so the list stops where the ids run out: with
    // commands 31201 to 31230 the entry at index 29 is the last.
    for (size_t i = 0; i < list->size() && i <= size_t(kLastCameraCommand - kFirstCameraCommand); ++i) {
      const DeviceEntry& d = (*list)[i];
      // An entry without an id ends the list instead of being skipped, so positions in
      // cameraNames_ and command ids stay in step with the source list.
      if (d.id.isEmpty()) break;
      tasks_->AddTextTask(0, QString(), QIcon(), 0);
      tasks_->AddTextTask(0, d.name, QIcon(":/camera/icon407.svg"), int(kFirstCameraCommand + i));
      cameraNames_.push_back(d.name);
    }
  }
  tasks_->AddTextTask(0, QString(), QIcon(), 0);
  RecalcAndRepaint();
}

ICaptureSection* CCameraPane::CaptureSection() const {
  CCameraBaseDlg* s = nullptr;
  // Layout 0 captures through the preview section and a trigger layout through whatever section
  // sits in its exposure group. Other layouts give null, for which GetCaptureFormat returns 0 and
  // IsStillCaptureNeeded returns false.
  if (layoutType_ == 0) s = Section("CCameraPreviewDlg");
  else if (IsTriggerLayout(layoutType_) && groups_.exposure >= 0)
    s = static_cast<CCameraBaseDlg*>(tasks_->GroupWindow(groups_.exposure));
  return As<ICaptureSection>(s);
}

bool CCameraPane::IsStillCaptureNeeded() {
  ICaptureSection* c = CaptureSection();
  return c && c->IsStillCaptureNeeded();
}

void CCameraPane::RefreshCaptureFormats(bool changed) {
  if (!changed) return;
  if (ICaptureSection* c = CaptureSection()) c->RefillCaptureFormats();
}

int CCameraPane::GetCaptureFormat() {
  ICaptureSection* c = CaptureSection();
  return c ? c->CaptureFormat() : 0;
}

bool CCameraPane::IsFirstToolSectionCollapsed() const {
  // Takes the first of the three focus groups that exists, in the same order as RefreshFocusZone,
  // and returns false when there is none.
  for (int g : {groups_.afdm, groups_.efl, groups_.af})
    if (g >= 0) return tasks_->IsCollapsed(g);
  return false;
}

void CCameraPane::RefreshCoolingSection() {
  if (auto* r = As<IRefreshSection>(Section("CCameraCoolDlg"))) r->UpdateState();
}

void CCameraPane::ApplyDisplayPreferences() {
  // Visits two of the trigger section's variants, whether or not their layout is the current one.
  // Those without a window or gain controls are passed over, and without an open camera there is
  // no gain to show.
  for (auto flags : {std::pair{1, 1}, std::pair{0, 1}})
    if (auto* c = As<ICaptureSection>(TriggerSection(flags.first, flags.second)); c && state_.camera && c->HasGainControls())
      c->ReshowGain();
  if (auto* e = As<IExposureSection>(Section("CCameraExposureDlg")); e && state_.camera) e->ReshowGain();
}

void CCameraPane::RefreshFrameSize() {
  if (auto* r = As<IRefreshSection>(Section("CCameraRoiDlg"))) r->UpdateState();
}
