/*
 * Builds the miscellaneous options as a tree of checks, radios and fields, and writes the choices
 * back to the profile. The constructor loads some settings into members; BuildTree runs at the
 * first show and files nodes under key paths, by which SaveValues finds them again, so a path must
 * be changed in both. SaveValues runs from OnKillActive and from OnApply: it stores and applies
 * many settings at once and moves the rest into members, which OnApply then writes. Functions set
 * in the page's environment replace the default sources, such as those for languages and OpenCL
 * devices.
 */
#include "app/frame/MiscPage.h"

#include <QCoreApplication>
#include <QHash>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "app/widgets/FileNameUtils.h"
#include "app/camera/CameraPane.h"
#include "app/camera/NosepieceInfo.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/OptionsTree.h"
#include "app/core/MeasurementServices.h"
#include "app/core/MultiImageWindows.h"
#include "app/shell/AppCommands.h"
#include "app/shell/AutoCaptureNames.h"
#include "app/shell/RecentFiles.h"
#include "app/widgets/Styles.h"
#include "app/core/Profile.h"
#include "app/view/CaptureEnv.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"

namespace {

QString T(const char* key) { return LoText(key); }
QString T2(const char* a, const char* b) { return QString("%1 (%2)").arg(T(a), T(b)); }
QString Plus(const char* a, const char* b) { return QString("%1 + %2").arg(T(a), T(b)); }

struct Section {
  const char* key;
  // Names the section's profile entry under CameraSidebar and is read back from the tree item by
  // SaveValues. A changed number would lose the user's stored choice.
  int n;
  int edition;  // 0 both, 1 microscopy, 2 astronomy
};
// The camera pane's sections in the order the page lists them.
const Section kSections[] = {
    {"ids_focus", 27, 0},      {"ids_bitdepth", 2, 0},   {"ids_pxf", 24, 0},         {"ids_whitebalance", 3, 0},
    {"ids_blackbalance", 23, 1}, {"ids_coloradjust", 4, 0}, {"ids_power", 5, 0},     {"ids_framerate", 6, 0},
    {"ids_oclock", 34, 0},     {"ids_bpsmb", 20, 0},     {"ids_codec", 30, 0},       {"ids_colorgray", 7, 0},
    {"ids_flip", 8, 0},        {"ids_rotate", 9, 0},     {"ids_sampling", 10, 0},    {"ids_exporm", 41, 0},
    {"ids_roi", 11, 0},        {"ids_hwbin", 42, 0},     {"ids_digbin", 12, 0},      {"ids_histogram", 13, 0},
    {"ids_dfc", 14, 0},        {"ids_ffc", 25, 0},       {"ids_fpnc", 37, 0},        {"ids_bl", 15, 0},
    {"ids_cvtgain", 22, 0},    {"ids_livestack", 16, 2}, {"ids_cool", 17, 0},        {"ids_heat", 29, 0},
    {"ids_sharpen", 26, 0},    {"ids_den", 28, 0},       {"ids_cds", 39, 0},         {"ids_dynamicdefect", 32, 0},
    {"ids_hdr", 33, 0},        {"ids_shtt", 40, 0},      {"ids_lane", 43, 0},        {"ids_vbias", 44, 0},
    {"ids_misc", 18, 0},       {"ids_preset", 19, 0},    {"ids_propfmt", 21, 0},     {"ids_pdpseudocolor", 36, 0},
    {"ids_fw", 35, 0},
};

// The eleven UI styles are named by the text table (keys "ids_uistyle0" to "ids_uistyle10", the
// stored numbers of the style table); the first names the default it follows.
constexpr int kUiStyleCount = 11;
QString UiStyleName(int n) {
  const QString text = LoText(QByteArray("ids_uistyle" + QByteArray::number(n)).constData());
  return n == 0 ? QString(text).replace("%s", LoText("ids_default")) : text;
}

// The members a caller left unset reach the camera pane and the nosepiece settings: a change of
// the pane's sections or of the temperature unit shows at OK, not after the camera is reopened.
MiscPageEnv WithPaneDefaults(MiscPageEnv env) {
  // env is a copy, so the defaults serve this call only and the shared environment keeps its unset
  // members.
  if (!env.rebuildCameraPane)
    env.rebuildCameraPane = [] {
      // The pane is looked up at each call instead of being captured, so one created later is
      // found; without a pane nothing happens.
      if (CCameraPane* pane = TheCameraPaneObject()) pane->RebuildSections();
    };
  if (!env.refreshTemperature)
    env.refreshTemperature = [] {
      if (CCameraPane* pane = TheCameraPaneObject()) pane->RefreshCoolingSection();
      // The cast gives null both when no capture frame is active and when the active one is of
      // another class.
      if (auto* live = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data())) live->UpdateTemperatureText();
    };
  if (!env.hasNosepiece) env.hasNosepiece = [] { return IsNosepieceConfigured(); };
  return env;
}

// The measurement module's cursor style; 0 without one.
int MeasurementCursorStyle() {
  int style = 0;
  auto* measurement = EnvService<core::MeasurementPanes>();
  return measurement && measurement->CursorStyle(style) ? style : 0;
}

}  // namespace

// Holds pointers to nodes that belong to the tree. byPath finds a node by its key path; sections
// lists the camera section checks for the loop in SaveValues.
struct CMiscPage::Items {
  QHash<QString, QTreeWidgetItem*> byPath;
  std::vector<QTreeWidgetItem*> sections;
};

// Handed out by reference so that others can set its functions. The page copies it in BuildTree
// and again in SaveValues, so a change in between takes effect at the next save.
MiscPageEnv& TheMiscPageEnv() {
  static MiscPageEnv env;
  return env;
}

// Settings that OnApply writes are loaded here rather than in BuildTree. If the page is never
// shown, SaveValues returns early and OnApply writes these loaded values back unchanged.
CMiscPage::CMiscPage(bool astronomy, QWidget* parent)
    : CPropertyPage(parent), astronomy_(astronomy), items_(std::make_shared<Items>()) {
  setObjectName("IDD_MISC");
  tree_ = new COptionsTree(this);
  tree_->setObjectName("1187");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tree_);
  tree_->onFieldEdited = [this](QTreeWidgetItem*) { SetModified(true); };

  // One member serves a different setting in each edition. OnApply picks the entry name by the
  // same test, and the two must agree.
  fousOrRemind_ = astronomy_ ? ProfileInt("Settings", "FousNew", 1) : ProfileInt("Settings", "RemindSaveNotSft", 1);
  splash_ = ProfileInt("Settings", "SplashWnd", 1);
  screenSaver_ = ProfileInt("Settings", "ScreenSaver", 1);
  fsToolbar_ = ProfileInt("Settings", "FullScreenToolbar", 1);
  fsFit_ = ProfileInt("Settings", "FullScreenFitWindow", 0);
  triggerSeq_ = ProfileInt("Settings", "TriggerSeqNew", 0);
  clearRecent_ = ProfileInt("Settings", "ClearRecentFiles", 0);
  saveDir_ = ProfileInt("Settings", "SaveCurrentDirectory", 1);
  autoMeasurePane_ = ProfileInt("Settings", "AutoMeasurePane", 1);
  autoFoldersPane_ = ProfileInt("Settings", "AutoFoldersPane", 1);
  dblclickFolders_ = ProfileInt("Settings", "DblclickFolders", 1);
  startupCameraPane_ = ProfileInt("Settings", "StartupCameraPane", 1);
  if (Env().profile) {
    external_ = Env().profile->GetString("Settings", "External", QString());
    // "auto" stands for no fixed language; BuildTree tests for this word and SaveValues writes it.
    languageName_ = Env().profile->GetString("Settings", "LanguageName", "auto");
  }
  // Decides whether the splash check exists. Without it SaveValues keeps the member and OnApply
  // leaves the stored setting alone.
  splashOffered_ = !QCoreApplication::applicationFilePath().isEmpty();
}

// Without a profile every setting takes its default and WriteInt does nothing, so the page can
// still be shown.
int CMiscPage::ProfileInt(const char* section, const char* entry, int def) const {
  return Env().profile ? Env().profile->GetInt(section, entry, def) : def;
}

void CMiscPage::WriteInt(const char* section, const char* entry, int value) {
  if (Env().profile) Env().profile->WriteInt(section, entry, value);
}

// Gives null for a path that was not built, which is how SaveValues tests for the optional splash
// check.
QTreeWidgetItem* CMiscPage::Item(const QString& path) const { return items_->byPath.value(path, nullptr); }

// Built once, at the first show. A second build would add every node again and reset choices not
// yet saved.
void CMiscPage::showEvent(QShowEvent* e) {
  if (!built_) BuildTree();
  CPropertyPage::showEvent(e);
}

void CMiscPage::BuildTree() {
  built_ = true;
  const MiscPageEnv env = WithPaneDefaults(TheMiscPageEnv());
  COptionsTree* t = tree_;
  const bool M = !astronomy_, A = astronomy_;
  auto& by = items_->byPath;
  // The comma expression files the node and then returns it, so a call can be nested in another.
  auto keep = [&](QTreeWidgetItem* item, const QString& path) { return by.insert(path, item), item; };
  // A child's path is its parent's path, a slash and the key, as in ids_stitch/ids_precs. The
  // parent node and the parent path are passed separately and must name the same place.
  auto group = [&](const char* key, const QString& text, QTreeWidgetItem* parent, const QString& parentPath) {
    return keep(t->AddGroup(text, parent, style()->standardIcon(QStyle::SP_DirIcon)),
                parentPath.isEmpty() ? key : parentPath + "/" + key);
  };
  auto check = [&](const char* key, const QString& text, QTreeWidgetItem* parent, const QString& parentPath, bool on) {
    return keep(t->AddCheck(text, parent, on), parentPath.isEmpty() ? key : parentPath + "/" + key);
  };
  // Radios get no path of their own: they are read by their index in the group, so the order of
  // the texts fixes what a stored number means. An index outside the list checks none.
  auto radios = [&](QTreeWidgetItem* g, const QStringList& texts, int checked) {
    for (int i = 0; i < texts.size(); ++i) t->AddRadio(texts[i], g, i == checked);
  };

  if (splashOffered_) check("ids_miscsplash", T("ids_miscsplash"), nullptr, "", splash_);
  check("ids_miscscreensaver", T("ids_miscscreensaver"), nullptr, "", screenSaver_);
  check("ids_fstbar", T("ids_fstbar"), nullptr, "", fsToolbar_);
  check("ids_fsamd", T("ids_fsamd"), nullptr, "", fsFit_);
  check("ids_triggerseqnew", T2("ids_triggerseqnew", "ids_miscte"), nullptr, "", triggerSeq_);
  if (A) check("ids_fnew", T("ids_fnew"), nullptr, "", fousOrRemind_);
  if (M) {
    QTreeWidgetItem* wb = group("ids_whitebalance", T2("ids_whitebalance", "ids_miscte"), nullptr, "");
    radios(wb, {T("ids_temptint"), T("ids_rgbgain")}, ProfileInt("Settings", "RGBGain", 0) ? 1 : 0);
  }
  QTreeWidgetItem* unit = group("ids_tempunit", T("ids_tempunit"), nullptr, "");
  // Any nonzero Centigrade picks the first radio, Celsius; SaveValues turns index 0 back into 1.
  radios(unit, {T2("ids_celsius", "ids_ucelsius"), T2("ids_fahrenheit", "ids_ufahrenheit")},
         ProfileInt("Settings", "Centigrade", 1) ? 0 : 1);
  QTreeWidgetItem* side = group("ids_miscsidebar", T("ids_miscsidebar"), nullptr, "");
  if (M) check("ids_miscsidebarmeasurement", T("ids_miscsidebarmeasurement"), side, "ids_miscsidebar", autoMeasurePane_);
  check("ids_miscsidebarfolders", T("ids_miscsidebarfolders"), side, "ids_miscsidebar", autoFoldersPane_);
  check("ids_miscsidebarbrowse", T("ids_miscsidebarbrowse"), side, "ids_miscsidebar", dblclickFolders_);
  check("ids_miscsidebarcamerastartup", T("ids_miscsidebarcamerastartup"), side, "ids_miscsidebar", startupCameraPane_);

  QTreeWidgetItem* interp = group("ids_interp", T("ids_interp"), nullptr, "");
  QTreeWidgetItem* video = group("ids_video", T("ids_video"), interp, "ids_interp");
  // Stored values run from -1 for automatic to 4 for the last method, one below the radio index,
  // so a stored 4 checks radio 5. The clamp keeps an odd stored number on the list.
  radios(video,
         {T2("ids_auto", "ids_default"), T2("ids_interpnn", "ids_lowestcpu"), T2("ids_bilinear", "ids_highcpu"),
          T2("ids_bicubic", "ids_highercpu"), T("ids_interparea"), T2("ids_interplanczos", "ids_highestcpu")},
         std::clamp(ProfileInt("Settings", "videoInterp", -1), -1, 4) + 1);
  QTreeWidgetItem* image = group("ids_imag", T("ids_imag"), interp, "ids_interp");
  // Same order and same shift by one as the video group, under a separate profile entry.
  radios(image,
         {T2("ids_auto", "ids_default"), T("ids_interpnn"), T("ids_bilinear"), T("ids_bicubic"), T("ids_interparea"),
          T("ids_interplanczos")},
         std::clamp(ProfileInt("Settings", "imageInterp", -1), -1, 4) + 1);

  QTreeWidgetItem* queues = group("ids_deqdepth", T2("ids_deqdepth", "ids_tecam"), nullptr, "");
  // Yields a caption of the form "name (range:[2, 1024], default:4)". The limits stand here, in
  // the AddNumber calls and in the checks of SaveValues, and have to change together.
  auto queueCaption = [](const char* key, int def) {
    return QString("%1 (%2:[%3, %4], %5:%6)").arg(T(key), T("ids_range")).arg(2).arg(1024).arg(T("ids_default")).arg(def);
  };
  keep(t->AddNumber(queueCaption("ids_fend", 4), queues, QString::number(ProfileInt("Settings", "FrontEnd", 4)), 2, 1024),
       "ids_deqdepth/ids_fend");
  keep(t->AddNumber(queueCaption("ids_bend", 3), queues, QString::number(ProfileInt("Settings", "BackEnd", 3)), 2, 1024),
       "ids_deqdepth/ids_bend");

  QTreeWidgetItem* stitch = group("ids_stitch", T2("ids_stitch", "ids_video"), nullptr, "");
  check("ids_stitchautocrop", T("ids_stitchautocrop"), stitch, "ids_stitch", ProfileInt("Stitch", "AutoCrop", 1));
  check("ids_stitchexpdis", T("ids_stitchexpdis"), stitch, "ids_stitch", ProfileInt("Stitch", "DisableAutoExpo", 1));
  check("ids_stitchres", T("ids_stitchres"), stitch, "ids_stitch", ProfileInt("Stitch", "Res", 1));
  radios(group("ids_precs", T2("ids_precs", "ids_stitchpre"), stitch, "ids_stitch"),
         {T("ids_lower"), T("ids_low"), T("ids_medium"), T("ids_high"), T("ids_higher")},
         ProfileInt("Stitch", "Precision", 2));
  radios(group("ids_threshold", T2("ids_threshold", "ids_stitchthr"), stitch, "ids_stitch"),
         {T("ids_smaller"), T("ids_small"), T("ids_medium"), T("ids_large"), T("ids_larger")},
         ProfileInt("Stitch", "Threshold", 2));
  radios(group("ids_lbkclr", T("ids_lbkclr"), stitch, "ids_stitch"), {T("ids_cpattern"), T("ids_white"), T("ids_black")},
         ProfileInt("Stitch", "Background", 0));
  // Stored the other way round from its neighbours: a nonzero ScrollMode picks the first radio,
  // and SaveValues writes 1 for index 0.
  radios(group("ids_stitchscroll", T("ids_stitchscroll"), stitch, "ids_stitch"), {T("ids_aggr"), T("ids_pasi")},
         ProfileInt("Stitch", "ScrollMode", 1) ? 0 : 1);

  // SaveValues reads these groups under the same edition test, since their paths exist only here.
  if (M) {
    QTreeWidgetItem* edf = group("ids_edf", T2("ids_edf", "ids_video"), nullptr, "");
    check("ids_edfexpdis", T("ids_edfexpdis"), edf, "ids_edf", ProfileInt("EDF", "DisableAutoExpo", 1));
    check("ids_edfres", T("ids_edfres"), edf, "ids_edf", ProfileInt("EDF", "Res", 1));
    radios(group("ids_edfmethod", T("ids_edfmethod") + ":", edf, "ids_edf"), {T("ids_edfc"), T("ids_edfw"), T("ids_edfs")},
           std::clamp(ProfileInt("EDF", "Method", 0), 0, 2));
    // The profile holds the index, not the percentage: the default 3 means 25%. The clamp covers
    // the seven entries, 0 to 6.
    radios(group("ids_edfsize", T("ids_edfsize"), edf, "ids_edf"), {"40%", "35%", "30%", "25%", "20%", "15%", "10%"},
           std::clamp(ProfileInt("EDF", "Size", 3), 0, 6));
    QTreeWidgetItem* exp = group("ids_exportmea", T("ids_exportmea"), nullptr, "");
    check("ids_exportshowdlg", T("ids_exportshowdlg"), exp, "ids_exportmea", ProfileInt("ExportOptions", "ShowDlg", 1));
    QTreeWidgetItem* ext = group("ids_external", T("ids_external"), nullptr, "");
    keep(t->AddPath(T("ids_exe"), ext, external_), "ids_external/ids_exe");
  }
  QTreeWidgetItem* grey = group("ids_toolbargray", T("ids_toolbargray"), nullptr, "");
  // Shown checked and locked. It has no bit in the stored number and is not read back.
  t->SetItemEnabled(check("ids_mean", T("ids_mean"), grey, "ids_toolbargray", true), false);
  // Two switches share one number: bit 1 is the sum, bit 2 the standard deviation, so a stored 3
  // checks both.
  const int greyBits = ProfileInt("Settings", "GreyCalibration", 0);
  check("ids_sum", T("ids_sum"), grey, "ids_toolbargray", greyBits & 1);
  check("ids_starddev", T("ids_starddev"), grey, "ids_toolbargray", greyBits & 2);
  radios(group("ids_zoom", T("ids_zoom"), nullptr, ""), {T("ids_zoomnoctrl"), T("ids_zoomctrl")},
         ProfileInt("Settings", "CtrlZoom", 1) == 1 ? 1 : 0);
  if (M) {
    QTreeWidgetItem* tft = group("ids_misctft", T("ids_misctft"), nullptr, "");
    check("ids_misctftremind", T("ids_misctftremind"), tft, "ids_misctft", fousOrRemind_);
    check("ids_miscbmp", T("ids_miscbmp"), tft, "ids_misctft", ProfileInt("Auto", "BMP", 0));
    check("ids_csvutf8", T("ids_csvutf8"), tft, "ids_misctft", ProfileInt("Settings", "CSVUTF8", 0));
  }
  QTreeWidgetItem* ts = group("ids_timestamp", T("ids_timestamp"), nullptr, "");
  check("ids_timestamptxt", T("ids_timestamptxt"), ts, "ids_timestamp", ProfileInt("Timestamp", "Txt", 0));

  // Camera pane sections.
  QTreeWidgetItem* sectionParent = nullptr;
  if (A) {
    sectionParent = group("ids_shcsidebar", T2("ids_shcsidebar", "ids_tecam"), nullptr, "");
  } else {
    QTreeWidgetItem* cam = group("ids_camsidebar", T("ids_camsidebar"), nullptr, "");
    const int button = ProfileInt("CameraSidebar", "button", 0);
    QTreeWidgetItem* buttons = group("ids_camsidebarbtn", T2("ids_camsidebarbtn", "ids_miscte"), cam, "ids_camsidebar");
    // A stored number other than 1 or 2 falls back to the first radio.
    radios(buttons, {Plus("ids_snap", "ids_record"), Plus("ids_snap", "ids_quicksave"), Plus("ids_quicksave", "ids_record")},
           button == 1 || button == 2 ? button : 0);
    // Writes the shown choice back while the tree is still being built, so an unknown stored
    // number is replaced without waiting for a save.
    WriteInt("CameraSidebar", "button", t->RadioIndex(buttons));
    sectionParent = group("ids_shsidebar", T2("ids_shsidebar", "ids_tecam"), cam, "ids_camsidebar");
  }
  // Must name the same node as sectionParent, which sits one level deeper in the microscopy
  // edition.
  const QString sectionPath = A ? "ids_shcsidebar" : "ids_camsidebar/ids_shsidebar";
  // This row and the next two are shown checked but locked. They are not added to the sections
  // list, so saving leaves them alone.
  if (env.hasNosepiece && env.hasNosepiece())
    t->SetItemEnabled(check("ids_nosep", T("ids_nosep"), sectionParent, sectionPath, true), false);
  t->SetItemEnabled(check("ids_capres", T("ids_capres"), sectionParent, sectionPath, true), false);
  t->SetItemEnabled(check("ids_expandgain", T("ids_expandgain"), sectionParent, sectionPath, true), false);
  for (const Section& s : kSections) {
    // A section of the other edition gets no node, and its stored switch is left untouched at
    // saving.
    if ((s.edition == 1 && A) || (s.edition == 2 && M)) continue;
    // The environment's answer goes before the profile. SaveValues takes the old state from the
    // same source, or it would see changes that never happened.
    const bool on = env.isSidebarSectionEnabled ? env.isSidebarSectionEnabled(s.n)
                                                : ProfileInt("CameraSidebar", QByteArray::number(s.n).constData(), 1) != 0;
    QTreeWidgetItem* item = t->AddCheck(StripMnemonic(T(s.key)), sectionParent, on, s.n);
    keep(item, sectionPath + "/" + s.key);
    items_->sections.push_back(item);
  }

  if (M) {
    QTreeWidgetItem* cursor = group("ids_cursor", T("ids_cursor"), nullptr, "");
    // The marker runs from -1 for none to 5, one below the radio index of the seven entries.
    radios(group("ids_cursorcross", T("ids_cursorcross"), cursor, "ids_cursor"),
           {T("ids_none"), T("ids_crosssingle"), T("ids_cross1"), T("ids_cross3"), T("ids_cross5"), T("ids_cross7"),
            T("ids_cross9")},
           std::clamp(Env().mouseMarker, -1, 5) + 1);
    radios(group("ids_type", T("ids_type"), cursor, "ids_cursor"),
           {T("ids_cursorcross"), T("ids_cursorcrosshair"), T("ids_cursorpoint"), T("ids_cursornull")},
           MeasurementCursorStyle());
  }
  QTreeWidgetItem* uiStyle = group("ids_miscuistyle", T("ids_miscuistyle"), nullptr, "");
  QStringList styles;
  for (int n = 0; n < kUiStyleCount; ++n) styles << UiStyleName(n);
  // Here the radio index is the style number itself, and SaveValues passes it on to
  // ApplyAppUiStyle unchanged.
  radios(uiStyle, styles, CurrentUiStyle());

  // Languages: "default" unless an available language has the stored name.
  QTreeWidgetItem* lang = group("ids_misclang", T2("ids_misclang", "ids_miscte"), nullptr, "");
  // The default takes index 0, so the first available language has index 1, the second index 2.
  // SaveValues counts in the same way.
  t->AddRadio(T("ids_default"), lang, languageName_ == "auto");
  bool langChecked = languageName_ == "auto";
  const LokyraLanguage* list = env.languages ? env.languages() : lokyra_list();
  // A null code marks the end of the list; a null list leaves just the default.
  for (const LokyraLanguage* l = list; l && l->code; ++l) {
    if (!l->available) continue;
    const QString name = QString::fromUtf16(l->name ? l->name : u"");
    const QString second = QString::fromUtf16(l->name2 ? l->name2 : u"");
    // Only the first entry with the stored code is checked, even if the code occurs twice.
    const bool mine = !langChecked && QString::fromUtf16(l->code) == languageName_;
    t->AddRadio(second.isEmpty() ? name : QString("%1 (%2)").arg(name, second), lang, mine);
    langChecked |= mine;
  }
  // A stored language that is not available falls back to the default, and the next save turns its
  // name into "auto".
  if (!langChecked) t->SetRadioIndex(lang, 0);

  // OpenCL: the devices when the library has OpenCL, else two disabled radios.
  QTreeWidgetItem* ocl = group("ids_miscopencl", T2("ids_miscopencl", "ids_miscte"), nullptr, "");
  const bool has = env.hasOpencl ? env.hasOpencl() : tarsk_has_opencl();
  // Kept in a member because SaveValues needs the same order to turn a radio index back into a
  // device id.
  devices_ = has ? (env.openclDevices ? env.openclDevices() : tarsk_opencl_enum_device()) : std::vector<GraventaOpenclDevice>{};
  hasDevices_ = !devices_.empty();
  if (hasDevices_) {
    const bool inUse = env.openclInUse ? env.openclInUse() : tarsk_use_opencl();
    const QByteArray stored = Env().profile ? Env().profile->GetString("Settings", "OpenclDev", QString()).toUtf8() : QByteArray();
    int checked = 0;
    // Radio 0 means no and device i sits at radio i + 1. With OpenCL in use the first device is
    // checked beforehand, so a stored id that matches no device ends there.
    if (inUse) {
      checked = 1;
      for (size_t i = 0; i < devices_.size(); ++i)
        if (QByteArray::fromStdString(devices_[i].id) == stored) checked = int(i) + 1;
    }
    QStringList texts{T("ids_no")};
    for (const GraventaOpenclDevice& d : devices_) texts << QString("%1 (%2)").arg(T("ids_yes"), QString::fromStdString(d.name));
    radios(ocl, texts, checked);
  } else {
    radios(ocl, {T("ids_no"), T("ids_yes")}, 0);
    for (int i = 0; i < ocl->childCount(); ++i) t->SetItemEnabled(ocl->child(i), false);
  }

  QTreeWidgetItem* privacy = group("ids_miscprivacy", T("ids_miscprivacy"), nullptr, "");
  // The list holds at most its room, whatever the stored size says.
  const int recent = std::min(GetMaxRecentFiles(), int(CRecentFileListEx::kRoom));
  keep(t->AddNumber(T("ids_miscrecent"), privacy, QString::number(recent), 0, 8), "ids_miscprivacy/ids_miscrecent");
  check("ids_miscclear", T("ids_miscclear"), privacy, "ids_miscprivacy", clearRecent_);
  check("ids_miscrestore", T("ids_miscrestore"), privacy, "ids_miscprivacy", saveDir_);

  t->expandAll();
  t->scrollToTop();
}

// Gives false when a number field is refused. Steps 1 to 4 are taken over before the fields are
// checked, the later ones only after all three have passed. A tree that was never built counts as
// success, as there is nothing to read.
bool CMiscPage::SaveValues() {
  if (!built_) return true;
  const MiscPageEnv env = WithPaneDefaults(TheMiscPageEnv());
  COptionsTree* t = tree_;
  // Gives exactly 0 or 1, the form the switches are stored in; the grey setting below also adds
  // these up as bits.
  auto on = [&](const char* path) { return t->Checked(Item(path)) ? 1 : 0; };
  auto radio = [&](const char* path) { return t->RadioIndex(Item(path)); };

  // 1
  if (astronomy_) {
    fousOrRemind_ = on("ids_fnew");
  } else {
    fousOrRemind_ = on("ids_misctft/ids_misctftremind");
    WriteInt("Auto", "BMP", on("ids_misctft/ids_miscbmp"));
    FixAutoSaveFormat();
    WriteInt("Settings", "CSVUTF8", on("ids_misctft/ids_csvutf8"));
  }
  // 2-4
  if (Item("ids_miscsplash")) splash_ = on("ids_miscsplash");
  screenSaver_ = on("ids_miscscreensaver");
  // max keeps a negative index out of the profile.
  if (!astronomy_) WriteInt("CameraSidebar", "button", std::max(0, radio("ids_camsidebar/ids_camsidebarbtn")));
  fsToolbar_ = on("ids_fstbar");
  fsFit_ = on("ids_fsamd");
  triggerSeq_ = on("ids_triggerseqnew");
  // 5
  const int uiStyle = radio("ids_miscuistyle");
  const int language = radio("ids_misclang");
  // 6-7: fields, each checked against its range.
  int front = 0, back = 0, recent = 0;
  QLineEdit* frontField = t->Field(Item("ids_deqdepth/ids_fend"));
  QLineEdit* backField = t->Field(Item("ids_deqdepth/ids_bend"));
  QLineEdit* recentField = t->Field(Item("ids_miscprivacy/ids_miscrecent"));
  // toInt gives 0 for text that is no number or too large for an int, and 0 lies outside 2 to
  // 1024, so such input is refused too.
  if (!DDV_IntRangeMsg(true, frontField, front, frontField->text().toInt(), 2, 1024)) return false;
  if (!DDV_IntRangeMsg(true, backField, back, backField->text().toInt(), 2, 1024)) return false;
  if (!DDV_IntRangeMsg(true, recentField, recent, recentField->text().toInt(), 0, 8)) return false;
  // Called only after all three fields have passed, so a refused queue depth leaves the
  // recent-file limit as it was.
  SetMaxRecentFiles(recent);
  // 8
  clearRecent_ = on("ids_miscprivacy/ids_miscclear");
  saveDir_ = on("ids_miscprivacy/ids_miscrestore");
  if (!astronomy_) autoMeasurePane_ = on("ids_miscsidebar/ids_miscsidebarmeasurement");
  autoFoldersPane_ = on("ids_miscsidebar/ids_miscsidebarfolders");
  dblclickFolders_ = on("ids_miscsidebar/ids_miscsidebarbrowse");
  startupCameraPane_ = on("ids_miscsidebar/ids_miscsidebarcamerastartup");
  if (!astronomy_) external_ = t->FieldText(Item("ids_external/ids_exe"));
  // 9
  WriteInt("Settings", "FrontEnd", front);
  WriteInt("Settings", "BackEnd", back);
  bool sectionsChanged = false;
  for (QTreeWidgetItem* item : items_->sections) {
    const int n = item->data(0, Qt::UserRole).toInt();
    const QByteArray name = QByteArray::number(n);
    // Has to be read before WriteInt below replaces the entry; afterwards old and new would agree
    // and the pane would not be rebuilt.
    const bool old = env.isSidebarSectionEnabled ? env.isSidebarSectionEnabled(n)
                                                 : ProfileInt("CameraSidebar", name.constData(), 1) != 0;
    const bool now = t->Checked(item);
    WriteInt("CameraSidebar", name.constData(), now ? 1 : 0);
    sectionsChanged |= now != old;
  }
  // Waits for the end of the loop, so the pane is rebuilt once and with every section's entry
  // written.
  if (sectionsChanged && env.rebuildCameraPane) env.rebuildCameraPane();
  // Both checks give 1 + 2 = 3, the same bits BuildTree takes apart. The views are refreshed only
  // when the number differs from the stored one.
  const int grey = on("ids_toolbargray/ids_sum") + 2 * on("ids_toolbargray/ids_starddev");
  if (grey != ProfileInt("Settings", "GreyCalibration", 0)) {
    WriteInt("Settings", "GreyCalibration", grey);
    RefreshAllImageViews();
  }
  WriteInt("Stitch", "AutoCrop", on("ids_stitch/ids_stitchautocrop"));
  WriteInt("Stitch", "DisableAutoExpo", on("ids_stitch/ids_stitchexpdis"));
  WriteInt("Stitch", "Res", on("ids_stitch/ids_stitchres"));
  // Turns the reversed order of this group back: index 0 is stored as 1.
  WriteInt("Stitch", "ScrollMode", radio("ids_stitch/ids_stitchscroll") == 0 ? 1 : 0);
  WriteInt("Stitch", "Background", radio("ids_stitch/ids_lbkclr"));
  WriteInt("Stitch", "Precision", radio("ids_stitch/ids_precs"));
  WriteInt("Stitch", "Threshold", radio("ids_stitch/ids_threshold"));
  if (!astronomy_) {
    WriteInt("EDF", "DisableAutoExpo", on("ids_edf/ids_edfexpdis"));
    WriteInt("EDF", "Res", on("ids_edf/ids_edfres"));
    WriteInt("EDF", "Method", radio("ids_edf/ids_edfmethod"));
    WriteInt("EDF", "Size", radio("ids_edf/ids_edfsize"));
    WriteInt("ExportOptions", "ShowDlg", on("ids_exportmea/ids_exportshowdlg"));
  }
  WriteInt("Timestamp", "Txt", on("ids_timestamp/ids_timestamptxt"));
  // 10
  if (!astronomy_) {
    // Moves index 0 to 6 back to -1 to 5. The value is set and stored before the broadcast, so
    // windows that repaint on it find the new marker.
    const int hv = std::clamp(radio("ids_cursor/ids_cursorcross") - 1, -1, 5);
    Env().mouseMarker = hv;
    WriteInt("imgMouse", "hv", hv);
    if (g_mainFrame) ui::Broadcast(g_mainFrame, msg::kSettingsRepaint);
    // The measurement module keeps the cursor style; without it nothing is stored.
    if (int style = 0; auto* measurement = EnvService<core::MeasurementPanes>())
      if (measurement->CursorStyle(style)) measurement->SetCursorStyle(radio("ids_cursor/ids_type"));
  }
  // 11
  if (hasDevices_) {
    // Radio r stands for devices_[r - 1], and 0 switches OpenCL off while keeping the stored
    // device id. Without devices the group is locked and neither entry is written.
    const int r = radio("ids_miscopencl");
    WriteInt("Settings", "Opencl", r > 0 ? 1 : 0);
    if (r > 0 && Env().profile)
      Env().profile->WriteString("Settings", "OpenclDev", QString::fromStdString(devices_[size_t(r - 1)].id));
  }
  // Undoes the shift by one from BuildTree: index 0 becomes -1, automatic. The entry and the
  // environment are both updated before the views refresh.
  const int imageInterp = radio("ids_interp/ids_imag") - 1;
  if (imageInterp != ProfileInt("Settings", "imageInterp", -1)) {
    WriteInt("Settings", "imageInterp", imageInterp);
    Env().imageInterp = imageInterp;
    RefreshAllImageViews();
  }
  const int videoInterp = radio("ids_interp/ids_video") - 1;
  if (videoInterp != ProfileInt("Settings", "videoInterp", -1)) {
    WriteInt("Settings", "videoInterp", videoInterp);
    ApplyVideoInterpolation();
  }
  const bool centigrade = radio("ids_tempunit") == 0;
  // The stored number is reduced to true or false first, so a stored 2 counts as Celsius and not
  // as a change.
  if (centigrade != (ProfileInt("Settings", "Centigrade", 1) != 0)) {
    WriteInt("Settings", "Centigrade", centigrade);
    // Set ahead of the refresh, which updates the temperature displays.
    Capture().centigrade = centigrade;
    if (env.refreshTemperature) env.refreshTemperature();
  }
  if (!astronomy_) WriteInt("Settings", "RGBGain", radio("ids_whitebalance") == 1 ? 1 : 0);
  WriteInt("Settings", "CtrlZoom", radio("ids_zoom") == 1 ? 1 : 0);
  // 12
  if (uiStyle >= 0 && uiStyle != CurrentUiStyle()) ApplyAppUiStyle(uiStyle);
  // Starting from "auto" covers index 0 and also an index that the list does not reach.
  languageName_ = "auto";
  if (language > 0) {
    int n = 0;
    const LokyraLanguage* list = env.languages ? env.languages() : lokyra_list();
    // Counts available languages only, as BuildTree did: of A, B and C with B unavailable, index 2
    // is C.
    for (const LokyraLanguage* l = list; l && l->code; ++l)
      if (l->available && ++n == language) languageName_ = QString::fromUtf16(l->code);
  }
  return true;
}

// EndEdit comes first so that an edit still open is finished before SaveValues reads the fields.
// The result is false when a number is out of range.
bool CMiscPage::OnKillActive() {
  tree_->EndEdit();
  return SaveValues();
}

// Members are written only after the base page and SaveValues have both agreed, so a refused field
// leaves the settings below as stored. The call to SaveValues also brings the members up to date
// with the tree.
bool CMiscPage::OnApply() {
  if (!CPropertyPage::OnApply()) return false;
  tree_->EndEdit();
  if (!SaveValues()) return false;
  WriteInt("Settings", "DblclickFolders", dblclickFolders_);
  if (!astronomy_) WriteInt("Settings", "AutoMeasurePane", autoMeasurePane_);
  WriteInt("Settings", "AutoFoldersPane", autoFoldersPane_);
  WriteInt("Settings", "StartupCameraPane", startupCameraPane_);
  if (Env().profile) Env().profile->WriteString("Settings", "LanguageName", languageName_);
  WriteInt("Settings", astronomy_ ? "FousNew" : "RemindSaveNotSft", fousOrRemind_);
  if (splashOffered_) WriteInt("Settings", "SplashWnd", splash_);
  WriteInt("Settings", "ScreenSaver", screenSaver_);
  WriteInt("Settings", "FullScreenToolbar", fsToolbar_);
  WriteInt("Settings", "FullScreenFitWindow", fsFit_);
  WriteInt("Settings", "TriggerSeqNew", triggerSeq_);
  WriteInt("Settings", "ClearRecentFiles", clearRecent_);
  WriteInt("Settings", "SaveCurrentDirectory", saveDir_);
  // The remembered directory is forgotten.
  const char none = 0;
  // A length of 0 stores an empty entry; none only supplies a valid address.
  if (!saveDir_ && Env().profile) Env().profile->WriteBinary("titleext", "bdir", &none, 0);
  if (!astronomy_ && Env().profile) Env().profile->WriteString("Settings", "External", external_);
  // Runs at each successful apply, whether or not the size changed, and after SaveValues has
  // stored the EDF size.
  if (auto* multiImage = EnvService<core::MultiImageWindows>()) multiImage->EdfSizeChanged();
  return true;
}
