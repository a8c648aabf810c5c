/*
 * Holds the camera sections and decides which of them appear, and in what order, for the current
 * layout type and capabilities. The constructor makes the sections through factories from the
 * registry, links those that notify each other and reads the profile; OnCreate then builds the
 * groups, and a section gets its window when a layout first adds it. A rebuild removes the groups
 * and runs the same layout code again over the same section objects. Group indices change with the
 * layout, so stored settings go by each section's fixed number, kept as the group's user data.
 */
#include "app/camera/CameraPane.h"

#include "app/camera/CameraSections.h"
#include "app/camera/FormatTables.h"
#include "app/camera/TaskGroupPane.h"
#include "app/core/Dpi.h"
#include "app/shell/LibraryBinding.h"
#include "app/shell/OemConfig.h"
#include "app/core/Profile.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "app/engine/UvcControls.h"
#include "app/core/CommandIds.h"
#include "app/core/ModuleRegistry.h"
#include "sdk/include/ICam.h"
#include "sdk/include/nembra.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

// Set at the end of the constructor and cleared by the destructor, so it is null while a pane is
// still being built.
CCameraPane* g_cameraPane = nullptr;

constexpr UINT kRebuildRequest = 1524;

// Indexed by capability number and also used as value names in the profile. The order must match
// the Cap constants, and renaming an entry loses its stored value.
const char* const kCapNames[kCapCount] = {
    "IsSampling", "Readout", "IsBlackLevel", "IsCool", "IsHeat", "SupportBps", "SupportLightSource", "SupportAF",
    "SupportAFDM", "SupportEfl", "SupportMotor", "SupportCG", "Precise", "SupportBandwidth", "SupportOverclock",
    "SupportNR", "SupportCDS", "SupportShutter", "SupportLane", "SupportVoltageBias", "SupportHDR", "SupportCodec",
    "SupportHardwareBin", "Fw"};

// Every section class the pane constructs (the trigger section separately, three times).
const char* const kSectionClasses[] = {
    // This subsystem's sections.
    "CCameraExposureDlg", "CCameraExposureHarvexDlg", "CCameraExposureUvcDlg", "CCameraExposureFbsHisSamDlg",
    "CCameraLsDlg", "CCameraLsUvcDlg", "CCameraModeDlg", "CCameraModeFbsDlg", "CCameraFlipDlg", "CCameraRotateDlg",
    "CCameraHistogramDlg", "CCameraDfcDlg", "CCameraFfcDlg", "CCameraFpncDlg", "CCameraBitDepthDlg",
    "CCameraPixelFormatDlg", "CCameraPixelFormat3Dlg", "CCameraCGDlg", "CCameraCGHDRDlg", "CCameraCGHMLDlg",
    "CCameraEflDlg", "CCameraAfDlg", "CCameraAfdmDlg", "CCameraMotorDlg", "CCameraCoolDlg", "CCameraHeatDlg",
    "CCameraCdsDlg", "CCameraHdrDlg", "CCameraVoltageBiasDlg", "CCameraPseudoDlg", "CCameraNoseDlg",
    "CCameraMiscMicroDlg", "CCameraMiscAstroDlg", "CCameraMiscUvcNetDlg", "CCameraMiscFbsDlg", "CCameraShutterDlg",
    "CCameraFormatDlg", "CCameraDynamicDefectDlg", "CCameraLaneDlg", "CCameraFwDlg",
    // The capture, colour and other sections of the side panels.
    "CCameraPreviewDlg", "CCameraHSBDlg", "CCameraHSBUvcDlg", "CCameraHSBFbsDlg", "CCameraWBTemptintDlg",
    "CCameraWBRgbgainDlg", "CCameraWBUvcDlg", "CCameraWBFamilyDlg", "CCameraWBHisDlg", "CCameraWBSamDlg",
    "CCameraNetOnceWBDlg", "CCameraNetCheckWBDlg", "CCameraNetOnceGainWBDlg", "CCameraNetCheckGainWBDlg",
    "CCameraNetHisWBDlg", "CCameraAbbRgbDlg", "CCameraAbbMonoDlg", "CCameraSpeedDlg", "CCameraFramerateDlg",
    "CCameraPreciseDlg", "CCameraBpsDlg", "CCameraOverclockDlg", "CCameraSampleDlg", "CCameraReadoutDlg",
    "CCameraRoiDlg", "CCameraDigitalBinDlg", "CCameraHardwareBinDlg", "CCameraBlackLevelDlg",
    "CCameraLiveStackDlg", "CCameraUsmDlg", "CCameraNrDlg", "CCameraCodecDlg", "CCameraLightSourceDlg",
    "CCameraPresetDlg"};

// Each row is the flag pair given to the factory and later matched by TriggerSection; the row
// number is also the index into triggers_.
constexpr int kTriggerFlags[3][2] = {{1, 1}, {0, 1}, {1, 0}};

// OEM camera-sidebar names and their layouts (compared exactly).
const std::pair<const char*, int> kOemLayouts[] = {
    {"uvc", 1},  {"uvcwithoutwb", 9}, {"fbs", 5},  {"sam", 12},     {"nxp", 10},     {"harvex", 2},
    {"harvexcheck", 3}, {"netuvc", 4}, {"harvexgain", 6}, {"harvexcheckgain", 7}, {"trigger1", 8},
    {"trigger2", 13}, {"gh", 15},     {"4k", 11},  {"his", 14}};

QIcon PaneIcon(int resource) {
  const QString path = QString(":/camera/icon%1.svg").arg(resource);
  return QIcon(path);
}

}  // namespace

// A number out of range gives an empty string and not null, so the result can be used as text
// without a test.
const char* CameraCapName(int cap) { return cap >= 0 && cap < kCapCount ? kCapNames[cap] : ""; }

CCameraPane* TheCameraPaneObject() { return g_cameraPane; }

std::vector<std::string> CameraSectionClassNames() {
  std::vector<std::string> out(std::begin(kSectionClasses), std::end(kSectionClasses));
  // Listed once, although the pane makes three objects of this class.
  out.push_back("CCameraTriggerDlg");
  return out;
}

// ---- section controls -------------------------------------------------------------------

namespace {
QAbstractButton* PaneButton(const CCameraBaseDlg* s, int id) {
  // A missing section, a missing control or one that is not a button all give null, which lets the
  // helpers below do nothing or answer false.
  return s ? qobject_cast<QAbstractButton*>(s->Control(id)) : nullptr;
}
}  // namespace

void SetSectionCheck(CCameraBaseDlg* section, int id, bool checked) {
  // In Qt, setChecked emits toggled but not clicked, so handlers connected to clicked do not run
  // for a state set from here.
  if (QAbstractButton* b = PaneButton(section, id)) b->setChecked(checked);
}
bool SectionChecked(const CCameraBaseDlg* section, int id) {
  QAbstractButton* b = PaneButton(section, id);
  return b && b->isChecked();
}
bool SectionSliderDragged(const CCameraBaseDlg* section, int id) {
  auto* s = section ? qobject_cast<QAbstractSlider*>(section->Control(id)) : nullptr;
  return s && s->isSliderDown();
}
void SetSectionSlider(CCameraBaseDlg* section, int id, int value) {
  auto* s = section ? qobject_cast<QAbstractSlider*>(section->Control(id)) : nullptr;
  // A slider the user is holding keeps its place; a reported value would otherwise pull it away
  // during the drag.
  if (!s || s->isSliderDown()) return;
  // A value the camera reported: the slider's handler would send it straight back.
  const QSignalBlocker quiet(s);
  s->setValue(value);
}
void SetSectionText(CCameraBaseDlg* section, int id, const QString& text) {
  QWidget* w = section ? section->Control(id) : nullptr;
  if (!w) return;
  // setProperty returns false when the widget's class declares no such property. Labels and
  // buttons take "text"; a plain text edit falls through to "plainText".
  if (!w->setProperty("text", text)) w->setProperty("plainText", text);
}

// ---- construction -----------------------------------------------------------------------

CCameraPane::CCameraPane(CameraPaneEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  setObjectName("CCameraPane");
  // Sections have to exist before they can be linked, and neither step needs the profile.
  ConstructSections();
  LinkSiblings();
  cap_.fill(0);
  // These four are on unless the profile says otherwise. They must be set before ReadProfile,
  // which passes the current values as its defaults.
  cap_[CapIsSampling] = cap_[CapIsBlackLevel] = cap_[CapIsCool] = cap_[CapIsHeat] = 1;
  ReadProfile();
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  tasks_ = new CTaskGroupPane(this);
  v->addWidget(tasks_);
  tasks_->onGroupClicked = [this](int) {
    CheckGroupStates();
    RecalcAndRepaint();
  };
  tasks_->onScrolled = [this] { RecalcAndRepaint(); };
  tasks_->onTaskCommand = [this](int command) {
    if (env_.onCameraCommand) env_.onCameraCommand(command);
  };
  OnMessage(kRebuildRequest, [this](ui::MessageEvent&) -> LRESULT {
    // Only a flag is raised; the groups are not rebuilt inside the message handler.
    rebuildRequested_ = true;
    return 0;
  });
  g_cameraPane = this;
}

CCameraPane::~CCameraPane() {
  // Cleared only if it still points to this pane, so deleting an older pane cannot drop a newer
  // one.
  if (g_cameraPane == this) g_cameraPane = nullptr;
  // Sections go before the groups that show them, in reverse order of construction.
  for (auto& t : triggers_) t.reset();
  sections_.clear();
}

void CCameraPane::ConstructSections() {
  const CameraSectionTable* table = env_.registry ? env_.registry->Service<CameraSectionTable>() : nullptr;
  auto find = [table](const char* cls) { return table ? table->Find(cls) : nullptr; };
  for (const char* cls : kSectionClasses) {
    std::unique_ptr<CCameraBaseDlg> s;
    // The factory gets the address of state_, so the sections share one camera state with the
    // pane. The two numbers are the trigger flags, zero for an ordinary section.
    if (const CameraSectionFactory* f = find(cls)) s.reset((*f)(&state_, 0, 0));
    if (s) s->pane = this;
    // A class without a factory is stored as null; AddSection later skips it, so its group is
    // simply absent.
    sections_[cls] = std::move(s);
  }
  if (const CameraSectionFactory* f = find("CCameraTriggerDlg"))
    for (int i = 0; i < 3; ++i) {
      triggers_[size_t(i)].reset((*f)(&state_, kTriggerFlags[i][0], kTriggerFlags[i][1]));
      if (triggers_[size_t(i)]) triggers_[size_t(i)]->pane = this;
    }
}

void CCameraPane::LinkSiblings() {
  auto link = [](CCameraBaseDlg* s, std::vector<CCameraBaseDlg*> to) {
    // The cast gives null for a missing section and for one that takes no links. The lists
    // themselves may hold null entries, for classes without a factory.
    if (auto* l = dynamic_cast<ILinkedSection*>(s)) l->SetLinks(to);
  };
  std::vector<CCameraBaseDlg*> six = {Section("CCameraBlackLevelDlg"), Section("CCameraAbbRgbDlg"),
                                      Section("CCameraAbbMonoDlg"),    Section("CCameraFfcDlg"),
                                      Section("CCameraDfcDlg"),        Section("CCameraFpncDlg")};
  link(Section("CCameraBitDepthDlg"), six);
  // The pixel format sections get the same six in the same order, with two more added at the end.
  std::vector<CCameraBaseDlg*> eight = six;
  eight.push_back(Section("CCameraCGDlg"));
  eight.push_back(Section("CCameraCGHMLDlg"));
  link(Section("CCameraPixelFormatDlg"), eight);
  link(Section("CCameraPixelFormat3Dlg"), eight);
  link(Section("CCameraModeDlg"), {Section("CCameraHistogramDlg")});
  link(Section("CCameraDfcDlg"), {Section("CCameraShutterDlg")});
}

void CCameraPane::ReadProfile() {
  // Layout type from the vendor configuration, then the profile's when valid for the edition.
  layoutType_ = 0;
  if (env_.oem && env_.oem->cameraSidebar) {
    // A name that is not in the table leaves layout 0.
    const QString name = *env_.oem->cameraSidebar;
    for (const auto& [n, t] : kOemLayouts)
      if (name == QLatin1String(n)) {
        layoutType_ = t;
        break;
      }
  }
  Profile* p = env_.profile;
  if (p) {
    // The vendor's layout is the default, so it stays when the profile has no entry. A stored
    // value that is not valid, such as 16 outside the astronomy edition, is ignored and the
    // vendor's layout is kept.
    const int stored = p->GetInt("CameraPane", "DeviceType", layoutType_);
    const bool valid = env_.astronomy ? (stored == 0 || IsTriggerLayout(stored)) : (stored >= 0 && stored <= 15);
    if (valid) layoutType_ = stored;
  }
  previousLayoutType_ = layoutType_;
  uint8_t format = p ? uint8_t(p->GetInt("CameraPane", "FormatType", 1)) : 1;
  // Types above 3 are cut to 3: a stored 9 reads as 3.
  state_.formatType = state_.previousFormatType = std::min<uint8_t>(format, 3);
  if (p) {
    state_.colorMode = p->GetInt("CameraPane", "ColorMode", state_.colorMode) ? 1 : 0;
    for (int c = 0; c < kCapCount; ++c) {
      const int v = p->GetInt("CameraPane", kCapNames[c], cap_[size_t(c)]);
      // The hardware bin value is kept as stored; plain flags are reduced to 0 or 1, so a stored 5
      // reads as 1.
      cap_[size_t(c)] = c == CapSupportCG ? std::clamp(v, 0, 2) : c == CapSupportHardwareBin ? v : (v ? 1 : 0);
    }
  }
  previousColorMode_ = state_.colorMode;
  // The previous values start equal to the current ones, so what was just loaded does not look
  // like a change.
  prevCap_ = cap_;
}

bool CCameraPane::OnCreate() {
  // Painting is off while the groups are added, so the half-built pane is not drawn.
  setUpdatesEnabled(false);
  // The camera list must be added first: as group 0 it is left out by the loops over sections and
  // survives a rebuild.
  tasks_->AddGroup(LoText("ids_cameralist"), PaneIcon(407));
  BuildGroups();
  FillCameraList();
  setUpdatesEnabled(true);
  update();
  // Needs the finished groups, since it collapses them by index and then records their state.
  RestoreCollapseState();
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this] { OnTimer(1); });
  timer->start(1000);
  return true;
}

// An unknown name and a class without a factory both give null.
CCameraBaseDlg* CCameraPane::Section(const std::string& className) const {
  auto it = sections_.find(className);
  return it == sections_.end() ? nullptr : it->second.get();
}

CCameraBaseDlg* CCameraPane::TriggerSection(int flagA, int flagB) const {
  // Only three of the four flag pairs exist; (0, 0) gives null.
  for (int i = 0; i < 3; ++i)
    if (kTriggerFlags[i][0] == flagA && kTriggerFlags[i][1] == flagB) return triggers_[size_t(i)].get();
  return nullptr;
}

CCameraBaseDlg* CCameraPane::FrameRateSectionInUse() const {
  if (!cap_[CapPrecise]) return nullptr;
  // Makes the same choice as the frame rate row of BuildLayout0, so the two must be changed
  // together. The window test leaves out a section that no layout has created yet.
  CCameraBaseDlg* s = Section(cap_[CapSupportBandwidth] ? "CCameraPreciseDlg" : "CCameraFramerateDlg");
  return s && s->HasWindow() ? s : nullptr;
}

bool CCameraPane::IsSidebarSectionEnabled(unsigned number) const {
  int def = 1;
  // The vendor's hidden list only sets the default. A profile entry under the section's number
  // overrides it both ways, so a hidden section 14 is shown if the profile stores 1 for it.
  if (env_.oem && std::count(env_.oem->hiddenSections.begin(), env_.oem->hiddenSections.end(), int(number)))
    def = 0;
  if (!env_.profile) return def != 0;
  return env_.profile->GetInt("CameraSidebar", std::to_string(number).c_str(), def) != 0;
}

int CCameraPane::AddSection(CCameraBaseDlg* section, int templateId, const char* captionKey, int icon, int number) {
  // Section 1, the exposure section, cannot be hidden by settings. Every reason for leaving a
  // section out returns -1, which Expanded takes as not expanded.
  if (number != 1 && !IsSidebarSectionEnabled(unsigned(number))) return -1;
  if (!section) return -1;
  // The window is made on first use and kept for later rebuilds, so the template id counts only
  // that first time. It comes before AddGroup so that a failure leaves no empty group behind.
  if (!section->Created() && !section->CreateSection(templateId, tasks_)) return -1;
  const int group = tasks_->AddGroup(LoText(captionKey), PaneIcon(icon));
  // The height comes from the section's initial rectangle, and the number becomes the group's user
  // data that GroupOf, SaveState and RestoreCollapseState go by.
  tasks_->AddWindowTask(group, section, section->InitialRect().bottom - section->InitialRect().top, number);
  return group;
}

// Three language codes have a template of their own; other languages, and no language at all, use
// 124.
int CCameraPane::GetWhiteBalanceTemplate() const {
  const LokyraLanguage* l = lokyra_current();
  const QString code = l && l->code ? QString::fromUtf16(l->code) : QString();
  if (code == "pl") return 1358;
  if (code == "hans" || code == "hant") return 1359;
  return 124;
}

// ---- layouts ----------------------------------------------------------------------------

void CCameraPane::BuildGroups() {
  // Rebuilt with the groups, because RebuildSections needs it to know how many groups at the top
  // stay open.
  nosepieceGroup_ = false;
  if (env_.nosepieceConfigured && env_.nosepieceConfigured())
    nosepieceGroup_ = AddSection(Section("CCameraNoseDlg"), 545, "ids_nosep", 522, 38) >= 0;
  const int t = layoutType_;
  // A trigger layout puts its trigger section where the preview would be and records it as the
  // exposure group, since BuildLayout0 adds a separate exposure section for layout 0 only.
  if (t == 8) groups_.exposure = AddSection(TriggerSection(1, 1), 1381, "ids_capres", 453, 0);
  else if (t == 13) groups_.exposure = AddSection(TriggerSection(0, 1), 1689, "ids_capres", 453, 0);
  else if (t == 15) groups_.exposure = AddSection(TriggerSection(1, 0), 1743, "ids_capres", 453, 0);
  else Add("CCameraPreviewDlg", 449, "ids_capres", 453, 0);
  switch (t) {
    case 0: case 8: case 13: case 15: BuildLayout0(); break;
    case 1: case 9: case 4: case 5: BuildUvcLayouts(); break;
    case 10: case 12: case 14: BuildFamilyLayouts(); break;
    // Takes the remaining layouts: 2, 3, 6, 7 and 11.
    default: BuildHarvexLayouts(); break;
  }
  // Comes with every build because the link depends on the layout type, and the section objects
  // keep their old links through a rebuild.
  SetAntiFlickerLink();
}

void CCameraPane::AddFormatRow() {
  // Type 0 adds no row. Both pixel format sections use number 24, so they share one visibility
  // setting and one collapse setting.
  switch (state_.formatType) {
    case 1: Add("CCameraBitDepthDlg", 1370, "ids_bitdepth", 494, 2); break;
    case 3: Add("CCameraPixelFormatDlg", 1563, "ids_pxf", 494, 24); break;
    case 2: Add("CCameraPixelFormat3Dlg", 1739, "ids_pxf", 494, 24); break;
    default: break;
  }
}

void CCameraPane::AddFocusRow() {
  // At most one focus section is added, in this order of preference. All three use number 27, so
  // the stored settings carry over from one to another.
  if (cap_[CapSupportEfl]) groups_.efl = Add("CCameraEflDlg", 1763, "ids_af", 551, 27);
  else if (cap_[CapSupportAFDM]) groups_.afdm = Add("CCameraAfdmDlg", 1721, "ids_af", 551, 27);
  else if (cap_[CapSupportAF]) groups_.af = Add("CCameraAfDlg", 1580, "ids_af", 551, 27);
}

void CCameraPane::BuildLayout0() {
  const bool micro = !env_.astronomy;
  if (layoutType_ == 0) groups_.exposure = Add("CCameraExposureDlg", 125, "ids_expandgain", 439, 1);
  if (cap_[CapSupportMotor]) Add("CCameraMotorDlg", 1592, "ids_focus", 551, 27);
  else if (cap_[CapSupportAF]) groups_.efl = Add("CCameraEflDlg", 1763, "ids_af", 551, 27);
  // Groups appear in the order of the calls. The astronomy edition has the format row before white
  // balance, the other one after the colour adjustment.
  if (!micro) AddFormatRow();
  if (state_.colorMode == 1) {
    // The astronomy edition uses RGB gains whatever the profile says; otherwise the profile's
    // RGBGain value decides, and without one the temperature and tint section is used.
    const bool rgbGain = !micro || (env_.profile && env_.profile->GetInt("Settings", "RGBGain", 0));
    if (rgbGain) groups_.whiteBalance = Add("CCameraWBRgbgainDlg", 1357, "ids_whitebalance", 438, 3);
    else groups_.whiteBalance = Add("CCameraWBTemptintDlg", GetWhiteBalanceTemplate(), "ids_whitebalance", 438, 3);
    groups_.abbColor = Add("CCameraAbbRgbDlg", 549, "ids_blackbalance", 120, 23);
  } else {
    groups_.abbMono = Add("CCameraAbbMonoDlg", 550, "ids_blackbalance", 120, 23);
  }
  Add("CCameraHSBDlg", 441, "ids_coloradjust", 435, 4);
  if (micro) AddFormatRow();
  Add("CCameraLsDlg", 443, "ids_power", 450, 5);
  // The three variants share number 6. Only the first two are known to FrameRateSectionInUse,
  // which returns null when the speed section is shown.
  if (cap_[CapPrecise] && cap_[CapSupportBandwidth]) Add("CCameraPreciseDlg", 1645, "ids_framerate", 451, 6);
  else if (cap_[CapPrecise]) Add("CCameraFramerateDlg", 1767, "ids_framerate", 451, 6);
  else Add("CCameraSpeedDlg", 126, "ids_framerate", 451, 6);
  if (cap_[CapSupportOverclock]) Add("CCameraOverclockDlg", 570, "ids_oclock", 305, 34);
  if (state_.colorMode == 1) Add("CCameraModeDlg", 445, "ids_colorgray", 403, 7);
  Add("CCameraFlipDlg", 444, "ids_flip", 211, 8);
  Add("CCameraRotateDlg", 1560, "ids_rotate", 102, 9);
  if (cap_[CapIsSampling]) Add("CCameraSampleDlg", 446, "ids_sampling", 432, 10);
  if (cap_[CapReadout]) Add("CCameraReadoutDlg", 1754, "ids_exporm", 433, 41);
  groups_.roi = Add("CCameraRoiDlg", 1371, "ids_roi", 108, 11);
  if (cap_[CapSupportHardwareBin]) Add("CCameraHardwareBinDlg", 104, "ids_hwbin", 280, 42);
  // Uses the same template as the hardware binning section; class, caption and number tell the two
  // apart.
  Add("CCameraDigitalBinDlg", 104, "ids_digbin", 103, 12);
  groups_.histogram = Add("CCameraHistogramDlg", 127, "ids_histogram", 436, 13);
  if (cap_[CapIsBlackLevel]) Add("CCameraBlackLevelDlg", 1553, "ids_bl", 113, 15);
  if (!micro) Add("CCameraLiveStackDlg", 1550, "ids_livestack", 354, 16);
  switch (cap_[CapSupportCG]) {
    case 1: Add("CCameraCGDlg", 115, "ids_cvtgain", 114, 22); break;
    case 2: Add("CCameraCGHDRDlg", 1741, "ids_cvtgain", 114, 22); break;
    case 3: Add("CCameraCGHMLDlg", 1742, "ids_cvtgain", 114, 22); break;
    default: break;
  }
  if (cap_[CapSupportHDR]) Add("CCameraHdrDlg", 1728, "ids_hdr", 568, 33);
  Add("CCameraDfcDlg", 1348, "ids_dfc", 497, 14);
  Add("CCameraFfcDlg", 1565, "ids_ffc", 121, 25);
  Add("CCameraFpncDlg", 1744, "ids_fpnc", 202, 37);
  Add("CCameraDynamicDefectDlg", 1727, "ids_dynamicdefect", 567, 32);
  if (cap_[CapIsCool]) groups_.cool = Add("CCameraCoolDlg", 1380, "ids_cool", 199, 17);
  if (cap_[CapIsHeat]) Add("CCameraHeatDlg", 282, "ids_heat", 233, 29);
  Add("CCameraUsmDlg", 1579, "ids_sharpen", 281, 26);
  if (cap_[CapSupportNR]) Add("CCameraNrDlg", 1695, "ids_den", 562, 28);
  if (cap_[CapSupportCDS]) Add("CCameraCdsDlg", 1765, "ids_cds", 571, 39);
  if (cap_[CapSupportShutter]) Add("CCameraShutterDlg", 1766, "ids_shtt", 572, 40);
  if (cap_[CapSupportLane]) Add("CCameraLaneDlg", 1768, "ids_lane", 573, 43);
  if (cap_[CapSupportVoltageBias]) Add("CCameraVoltageBiasDlg", 1769, "ids_vbias", 195, 44);
  if (cap_[CapSupportLightSource]) groups_.lightSource = Add("CCameraLightSourceDlg", 1717, "ids_lightsource", 410, 31);
  if (micro) Add("CCameraPseudoDlg", 1740, "ids_pdpseudocolor", 411, 36);
  // Both editions use number 18 here, so the stored settings apply to whichever section is shown.
  if (micro) Add("CCameraMiscMicroDlg", 1578, "ids_misc", 478, 18);
  else Add("CCameraMiscAstroDlg", 1292, "ids_misc", 478, 18);
  if (cap_[CapFw]) Add("CCameraFwDlg", 1737, "ids_fw", 351, 35);
  Add("CCameraPresetDlg", 1250, "ids_preset", 472, 19);
}

void CCameraPane::BuildUvcLayouts() {
  const int t = layoutType_;
  // Layout 5 is complete in this block and returns; the code after it serves 1, 4 and 9.
  if (t == 5) {
    groups_.exposure = Add("CCameraExposureFbsHisSamDlg", 501, "ids_expandgain", 439, 1);
    groups_.whiteBalance = Add("CCameraWBFamilyDlg", 1373, "ids_whitebalance", 438, 3);
    Add("CCameraHSBFbsDlg", 502, "ids_coloradjust", 435, 4);
    Add("CCameraLsUvcDlg", 1281, "ids_power", 450, 5);
    Add("CCameraModeFbsDlg", 499, "ids_colorgray", 403, 7);
    Add("CCameraFlipDlg", 444, "ids_flip", 211, 8);
    Add("CCameraDfcDlg", 1348, "ids_dfc", 497, 14);
    Add("CCameraMiscFbsDlg", 503, "ids_misc", 478, 18);
    return;
  }
  Add("CCameraExposureUvcDlg", 1283, "ids_expandgain", 439, 1);
  const int wb = Add("CCameraWBUvcDlg", 1277, "ids_whitebalance", 438, 3);
  // Only layout 4 records its white balance group; for 1 and 9 the section is shown but its index
  // is not kept.
  if (t == 4) groups_.whiteBalance = wb;
  Add("CCameraHSBUvcDlg", 1286, "ids_coloradjust", 435, 4);
  Add("CCameraLsUvcDlg", 1281, "ids_power", 450, 5);
  // Layout 4 gets neither this section nor the format section at the end.
  if (t != 4) Add("CCameraModeDlg", 445, "ids_colorgray", 403, 7);
  Add("CCameraFlipDlg", 444, "ids_flip", 211, 8);
  Add("CCameraDfcDlg", 1348, "ids_dfc", 497, 14);
  Add("CCameraMiscUvcNetDlg", 1289, "ids_misc", 478, 18);
  if (t != 4) Add("CCameraFormatDlg", 1549, "ids_propfmt", 498, 21);
}

void CCameraPane::BuildFamilyLayouts() {
  // The three layouts share one frame. Layout 12 adds the ROI and histogram, 14 adds the presets
  // and, when supported, the bps section, and 10 goes without codec, ffc and light source.
  const int t = layoutType_;
  groups_.exposure = Add("CCameraExposureFbsHisSamDlg", 501, "ids_expandgain", 439, 1);
  AddFocusRow();
  if (t == 12) groups_.whiteBalance = Add("CCameraWBSamDlg", 1647, "ids_whitebalance", 438, 3);
  else if (t == 14) groups_.whiteBalance = Add("CCameraWBHisDlg", 1607, "ids_whitebalance", 438, 3);
  else groups_.whiteBalance = Add("CCameraWBFamilyDlg", 1373, "ids_whitebalance", 438, 3);
  Add("CCameraHSBUvcDlg", 1286, "ids_coloradjust", 435, 4);
  Add("CCameraLsUvcDlg", 1281, "ids_power", 450, 5);
  Add("CCameraModeDlg", 445, "ids_colorgray", 403, 7);
  if (t != 10 && cap_[CapSupportCodec]) Add("CCameraCodecDlg", 1591, "ids_codec", 402, 30);
  Add("CCameraFlipDlg", 444, "ids_flip", 211, 8);
  if (t == 12) {
    groups_.roi = Add("CCameraRoiDlg", 1371, "ids_roi", 108, 11);
    groups_.histogram = Add("CCameraHistogramDlg", 127, "ids_histogram", 436, 13);
  }
  Add("CCameraDfcDlg", 1348, "ids_dfc", 497, 14);
  if (t != 10) Add("CCameraFfcDlg", 1565, "ids_ffc", 121, 25);
  if (t == 14 && cap_[CapSupportBps]) Add("CCameraBpsDlg", 1269, "ids_bpsmb", 245, 20);
  if (t != 10 && cap_[CapSupportLightSource])
    groups_.lightSource = Add("CCameraLightSourceDlg", 1717, "ids_lightsource", 410, 31);
  Add("CCameraMiscUvcNetDlg", 1289, "ids_misc", 478, 18);
  if (t == 14) Add("CCameraPresetDlg", 1250, "ids_preset", 472, 19);
}

void CCameraPane::BuildHarvexLayouts() {
  const int t = layoutType_;
  // Layouts 3 and 7 take the exposure and miscellaneous sections of layout 0 and no codec; 2, 6
  // and 11 use the harvex exposure section.
  const bool check = t == 3 || t == 7;
  Add(check ? "CCameraExposureDlg" : "CCameraExposureHarvexDlg", check ? 125 : 1736, "ids_expandgain", 439, 1);
  AddFocusRow();
  // Each of the five layouts has its own white balance class, and the group is recorded in the
  // same place for all of them.
  switch (t) {
    case 2: groups_.whiteBalance = Add("CCameraNetOnceWBDlg", 1295, "ids_whitebalance", 438, 3); break;
    case 6: groups_.whiteBalance = Add("CCameraNetOnceGainWBDlg", 1375, "ids_whitebalance", 438, 3); break;
    case 11: groups_.whiteBalance = Add("CCameraNetHisWBDlg", 1607, "ids_whitebalance", 438, 3); break;
    case 3: groups_.whiteBalance = Add("CCameraNetCheckWBDlg", 1299, "ids_whitebalance", 438, 3); break;
    case 7: groups_.whiteBalance = Add("CCameraNetCheckGainWBDlg", 1376, "ids_whitebalance", 438, 3); break;
    default: break;
  }
  Add("CCameraHSBDlg", 441, "ids_coloradjust", 435, 4);
  Add("CCameraLsUvcDlg", 1281, "ids_power", 450, 5);
  if (!check && cap_[CapSupportCodec]) Add("CCameraCodecDlg", 1591, "ids_codec", 402, 30);
  if (cap_[CapSupportBps]) Add("CCameraBpsDlg", 1269, "ids_bpsmb", 245, 20);
  Add("CCameraModeDlg", 445, "ids_colorgray", 403, 7);
  Add("CCameraFlipDlg", 444, "ids_flip", 211, 8);
  Add("CCameraDfcDlg", 1348, "ids_dfc", 497, 14);
  if (cap_[CapSupportLightSource]) groups_.lightSource = Add("CCameraLightSourceDlg", 1717, "ids_lightsource", 410, 31);
  if (!check) Add("CCameraMiscUvcNetDlg", 1289, "ids_misc", 478, 18);
  else if (!env_.astronomy) Add("CCameraMiscMicroDlg", 1578, "ids_misc", 478, 18);
  else Add("CCameraMiscAstroDlg", 1292, "ids_misc", 478, 18);
}

void CCameraPane::SetAntiFlickerLink() {
  auto link = [](CCameraBaseDlg* s, CCameraBaseDlg* to) {
    // Without a target an empty list is passed, which the anti-flicker section turns into a null
    // link.
    if (auto* l = dynamic_cast<ILinkedSection*>(s)) l->SetLinks(to ? std::vector<CCameraBaseDlg*>{to} : std::vector<CCameraBaseDlg*>{});
  };
  CCameraBaseDlg* ls = Section("CCameraLsDlg");
  CCameraBaseDlg* lsUvc = Section("CCameraLsUvcDlg");
  // Both links are cleared first; otherwise a section used by the previous layout would go on
  // notifying an exposure section that may no longer be shown.
  link(ls, nullptr);
  link(lsUvc, nullptr);
  switch (layoutType_) {
    case 0: link(ls, Section("CCameraExposureDlg")); break;
    case 8: link(ls, TriggerSection(1, 1)); break;
    case 13: link(ls, TriggerSection(0, 1)); break;
    case 15: link(ls, TriggerSection(1, 0)); break;
    // The targets follow the exposure section that the build functions add, so a layout that
    // changes its exposure class needs the same change here.
    case 5: case 10: case 12: case 14: link(lsUvc, Section("CCameraExposureFbsHisSamDlg")); break;
    case 2: case 6: case 11: link(lsUvc, Section("CCameraExposureHarvexDlg")); break;
    case 3: case 7: link(lsUvc, Section("CCameraExposureDlg")); break;
    // Layouts 1, 4 and 9 stay without a link.
    default: break;
  }
}

void CCameraPane::RebuildSections() {
  // The remembered indices mean nothing once the groups are removed, so they are reset before
  // BuildGroups fills them again.
  groups_ = Remembered{};
  setUpdatesEnabled(false);
  // Goes from the last group down, so a removal does not shift the ones still to come; group 0,
  // the camera list, stays.
  for (int g = tasks_->GroupCount() - 1; g >= 1; --g) tasks_->RemoveGroup(g);
  BuildGroups();
  // Leaves the camera list, the nosepiece group if there is one and the capture group open:
  // collapsing starts at 3 with a nosepiece and at 2 without.
  for (int g = nosepieceGroup_ ? 3 : 2; g < tasks_->GroupCount(); ++g) tasks_->CollapseGroup(g, true);
  cache_ = Caches{};
  // In a trigger layout the exposure group is the capture group, which the loop above left open,
  // so its collapsed state is recorded as 0.
  if (IsTriggerLayout(layoutType_)) cache_.exposure = 0;
  setUpdatesEnabled(true);
  update();
  // The height has to be worked out again after the collapsing above.
  RecalcAndRepaint();
}

void CCameraPane::RestoreCollapseState() {
  for (int g = 2; g < tasks_->GroupCount(); ++g) {
    // Groups whose window is not a camera section have no stored state and are skipped.
    if (!dynamic_cast<CCameraBaseDlg*>(tasks_->GroupWindow(g))) continue;
    // Named by section number, not by group index, so the state survives a change of layout:
    // section 27 is kept as "Collapse27" wherever it stands.
    const std::string name = "Collapse" + std::to_string(unsigned(tasks_->GroupUserData(g)));
    // A section without a stored state starts collapsed.
    const int v = env_.profile ? env_.profile->GetInt("CameraPane", name.c_str(), 1) : 1;
    if (v) tasks_->CollapseGroup(g, true);
  }
  // Recorded after the loop, so the cache holds the state the user sees and not the one before
  // restoring.
  cache_.whiteBalance = tasks_->IsCollapsed(groups_.whiteBalance);
  cache_.focus = tasks_->IsCollapsed(groups_.efl);
  cache_.exposure = tasks_->IsCollapsed(groups_.exposure);
  cache_.histogram = tasks_->IsCollapsed(groups_.histogram);
  cache_.roi = tasks_->IsCollapsed(groups_.roi);
  cache_.abbColor = tasks_->IsCollapsed(groups_.abbColor);
  cache_.abbMono = tasks_->IsCollapsed(groups_.abbMono);
}

void CCameraPane::SaveState() {
  if (!env_.profile) return;
  // Uses the same range and names as RestoreCollapseState. Sections that the current layout leaves
  // out are not written, so their earlier entries stay.
  for (int g = 2; g < tasks_->GroupCount(); ++g) {
    if (!dynamic_cast<CCameraBaseDlg*>(tasks_->GroupWindow(g))) continue;
    const std::string name = "Collapse" + std::to_string(unsigned(tasks_->GroupUserData(g)));
    env_.profile->WriteInt("CameraPane", name.c_str(), tasks_->IsCollapsed(g) ? 1 : 0);
  }
}

void CCameraPane::RecalcAndRepaint() {
  // The content widget is sized first, since collapsing or opening a group changes the height to
  // be painted.
  tasks_->widget()->adjustSize();
  tasks_->update();
  for (int g = 1; g < tasks_->GroupCount(); ++g)
    if (QWidget* w = tasks_->GroupWindow(g)) w->update();
}

void CCameraPane::OnStyleChanged() {
  // Goes over all constructed sections, including those outside the current layout, so one added
  // later does not depend on a second call.
  for (auto& [name, s] : sections_)
    if (s) s->ThemeChildren(true);
  for (auto& t : triggers_)
    if (t) t->ThemeChildren(true);
}

std::vector<int> CCameraPane::GroupNumbers() const {
  std::vector<int> out;
  for (int g = 1; g < tasks_->GroupCount(); ++g) out.push_back(tasks_->GroupUserData(g));
  return out;
}

int CCameraPane::GroupOf(int number) const {
  // The first group with the number wins; a section that is hidden or not in the layout gives -1.
  for (int g = 1; g < tasks_->GroupCount(); ++g)
    if (tasks_->GroupUserData(g) == number) return g;
  return -1;
}

// A group index of -1 counts as not expanded, so a remembered index can be passed without testing
// it first.
bool CCameraPane::Expanded(int group) const { return group >= 0 && !tasks_->IsCollapsed(group); }

bool CCameraPane::event(QEvent* e) {
  // Messages with a handler set through OnMessage, such as the rebuild request, end here; the rest
  // go on to QWidget.
  if (HandleMessageEvent(e)) return true;
  return QWidget::event(e);
}
