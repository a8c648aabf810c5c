/*
 * Starts, runs and ends the program around one CApp object. Run loads the OEM configuration, which
 * opens the profile and the language, settles the single-instance question, binds the libraries,
 * reads the settings, builds the main frame and enters the event loop; ExitInstance then stores
 * state and stops what Run started. Many steps publish pointers to members through globals such as
 * Env and g_mainFrame, so the order of set-up and teardown matters. The astronomy flag selects
 * between two editions, and the measurement, count and database parts belong to the other one.
 */
#include "app/shell/App.h"
#include "app/view/CaptureQueues.h"
#include "app/frame/MiscPage.h"

#include "app/camera/NosepieceInfo.h"
#include "app/browse/SerReader.h"
#include "app/camera/TriggerState.h"

#include "app/browse/BrowseModule.h"
#include "app/core/Dpi.h"
#include "app/browse/FitsFile.h"
#include "app/camera/ExposureText.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/FoldersPane.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameMessages.h"
#include "app/core/MetadataTable.h"
#include "app/core/CountRun.h"
#include "app/count/CountModule.h"
#include "app/core/LengthUnits.h"
#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/multi/LibraryCalls.h"
#include "app/shell/AppCommands.h"
#include "app/core/AppHooks.h"
#include "app/shell/CaptureFiles.h"
#include "app/widgets/Cursors.h"
#include "app/shell/FileKinds.h"
#include "app/shell/FormatOptionDlgs.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/SavePrompts.h"
#include "app/widgets/ListUtils.h"
#include "app/shell/Magnification.h"
#include "app/shell/MessageFilter.h"
#include "app/report/ReportTemplates.h"
#include "app/report/ui/ReportModule.h"
#include "app/shell/Modules.h"
#include "app/core/PddllKey.h"
#include "app/shell/PelUpdate.h"
#include "app/shell/RawLayout.h"
#include "app/shell/ShellDialogs.h"
#include "app/db/DbModule.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/Splash.h"
#include "app/shell/StaticObjects.h"
#include "app/widgets/Styles.h"
#include "app/view/GridPresets.h"
#include "app/view/FileCommands.h"
#include "app/view/SourceLifeCycle.h"
#include "app/view/UndoHistory.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Fopsa.h"
#include "platform/graventa/FftPlanner.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "platform/usb/UsbHotplug.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QScreen>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Devices arriving and leaving while the program runs.
std::unique_ptr<usb::UsbHotplugWatch>& DeviceWatch() {
  // Filled by Run and emptied by ExitInstance, so the watch ends before the frame it posts to is
  // deleted.
  static std::unique_ptr<usb::UsbHotplugWatch> watch;
  return watch;
}

constexpr uint32_t kDeveloperMagic = 0x5C3E91;

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  // The link names the running binary whatever the working folder or the way it was started; Qt's
  // own answer serves when the link cannot be read.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return QCoreApplication::applicationFilePath().toStdString();
  return p;
}

// Prints 1.2 in the current C locale and looks at the character between the digits: "1,2" gives a
// comma. If the 2 is not at index 2, the separator is longer than one byte and the point is used.
// The result depends on setlocale having run first.
char ProbeDecimalSeparator() {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f", 1.2);
  return buf[2] == '2' ? buf[1] : '.';
}

}  // namespace

CApp::CApp(std::filesystem::path program) : program_(program.empty() ? ExecutablePath() : std::move(program)) {
  // Modules are registered before a profile exists; InitIdentity puts it into app_ later.
  RegisterModules(app_);
  previousApp_ = Env().app;
  Env().app = &app_;
}

CApp::~CApp() {
  // The frame goes first, while the profile and the context it was built with still exist. The Env
  // pointers are reset just when they still point to this object, so a CApp that took them over
  // later is not disturbed.
  delete frame_;
  g_mainFrame = nullptr;
  if (Env().app == &app_) Env().app = previousApp_;
  if (Env().profile == profile_.get()) Env().profile = nullptr;
  PddllKey::Close(profile_.get());
  if (metadata_) SetMetadataTable(nullptr);
}

// Shows the message and gives Run its exit code.
int CApp::Fail(const QString& message) {
  ui::MessageBox(message, ui::Icon::Error);
  return 1;
}

bool CApp::LoadOemConfiguration(QString* error) {
  const std::filesystem::path& exe = program_;
  if (exe.empty()) {
    *error = OemErrorText(OemError::NoExecutablePath);
    return false;
  }
  ctx_.exeDir = exe.parent_path();
  const auto file = CompanionFile(exe, ".exml");
  // The key file lies beside the program and has its stem: bin/view looks for bin/view.oemkey.
  const auto key = ctx_.exeDir / (exe.stem().string() + ".oemkey");
  OemConfig cfg;
  const OemError e = LoadOemFile(file, key, cfg);
  if (e != OemError::None) {
    *error = OemErrorText(e);
    return false;
  }
  // Reached after a successful load, so a failed one leaves the configuration and the identity as
  // they were. The edition flag goes into both contexts, because the modules see app_ and the
  // frame gets ctx_.
  ctx_.oem = cfg;
  ctx_.astronomy = cfg.astronomy;
  app_.astronomy = cfg.astronomy;
  InitIdentity();
  return true;
}

void CApp::InitIdentity() {
  ctx_.identity = MakeIdentity(ctx_.oem);
  QCoreApplication::setApplicationName(ctx_.identity.product);
  QCoreApplication::setOrganizationName(ctx_.identity.company);
  // The store has to be open before the profile, which works on it, and the profile before the
  // language, whose name is read from it.
  store_ = Profile::OpenApplicationStore();
  profile_ = std::make_unique<Profile>(*store_, ctx_.identity.company, ctx_.identity.product);
  ctx_.profile = profile_.get();
  app_.profile = profile_.get();
  // Panes built with the main frame read their settings from it.
  Env().profile = profile_.get();
  PddllKey::Open(profile_.get());
  const QString lang = profile_->GetString("Settings", "LanguageName", "auto");
  // The language files are one level above the program's folder: for /opt/x/bin that is
  // /opt/x/lokyra.
  lokyra_init(ctx_.exeDir.parent_path() / "lokyra", lang.toStdString());
}

int ApplyAppUiStyle(int style) {
  // The style that InstallUiStyle returns is the one stored and handed back, not the one asked
  // for. During start-up there is no frame yet, so Run applies the frame's colours later.
  const int s = InstallUiStyle(style);
  if (Profile* profile = Env().profile) profile->WriteInt("Settings", "UIStyle", s);
  if (g_mainFrame) g_mainFrame->ApplyStyleColors();
  return s;
}

int CApp::ApplyUiStyle(int style) { return ApplyAppUiStyle(style); }

bool CApp::IsWorkspaceLayoutValid() {
  if (profile_->GetInt("Ui", "UiVersion", 0) != 24) return false;
  // The reset mark works once: it is cleared as it is read, so the next start can keep its layout
  // again.
  if (static_cast<uint32_t>(profile_->GetInt("Ui", "ResetLayout", 0)) == 0x12345678u) {
    profile_->WriteInt("Ui", "ResetLayout", 0);
    return false;
  }
  const LokyraLanguage* cur = lokyra_current();
  const QString name = cur && cur->code ? QString::fromUtf16(cur->code) : QString("en");
  // With no stored language the current one is the default, so a missing entry counts as
  // unchanged. Another language makes the stored layout invalid.
  return profile_->GetString("Ui", "UiLangName", name).compare(name, Qt::CaseInsensitive) == 0;
}

void CApp::OpenImageFile(const QString& path) {
  // The path is posted to the frame instead of being opened here, so callers return before the
  // file is read. Before the frame exists the request is dropped.
  if (frame_) ui::Post(frame_, msg::kOpenFile, 0, 0, std::make_unique<ui::Boxed<QString>>(path));
}

QString CApp::TempFolder() const { return temp_ && temp_->isValid() ? temp_->path() : QString(); }

int HandOverToRunningInstance(const QString& serverPath, const QStringList& args, bool astronomy) {
  QStringList paths;
  // Starts at 1 because the first argument is the program itself.
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    if (!IsOpenableFile(a, astronomy)) continue;
    // The running instance has its own working folder: hand over absolute paths.
    paths << QFileInfo(a).absoluteFilePath();
  }
  switch (SingleInstance::HandOver(serverPath, paths)) {
    case SingleInstance::kHandedOver:
      std::fprintf(stderr, "The program is already running for this user: %d file(s) handed over to it.\n",
                   int(paths.size()));
      // A start from a desktop has no terminal: the user is told where the files went.
      ui::MessageBox(LoText("ids_handedover").replace("%d", QString::number(paths.size())), ui::Icon::Information);
      return 0;
    case SingleInstance::kOtherUser:
      std::fprintf(stderr, "The instance listening at %s belongs to another user: nothing handed over.\n",
                   qUtf8Printable(serverPath));
      return kHandOverOtherUser;
    case SingleInstance::kNoAnswer: break;
  }
  std::fprintf(stderr, "The program is already running for this user but does not answer.\n");
  ui::MessageBox(LoText("ids_handovernoanswer"), ui::Icon::Warning);
  return kHandOverNoAnswer;
}

// Returns 0 to go on, -1 when the files were handed over and this start should end with success,
// or another value as the exit code. Developer mode must be known before the call, since it allows
// several instances.
int CApp::CheckSingleInstance(const QStringList& args) {
  if (ctx_.astronomy || developer || ctx_.identity.company == "Calverin") return 0;
  instance_ = std::make_unique<SingleInstance>(ctx_.identity.company + "\\" + ctx_.identity.product);
  if (instance_->TryBecomeFirst()) {
    instance_->Listen();
    instance_->onOpen = [this](const QString& p) { OpenImageFile(p); };
    instance_->onActivate = [this] {
      // Requests can arrive while the start is still under way and there is no window to raise.
      if (!frame_) return;
      if (frame_->isMinimized()) frame_->showNormal();
      frame_->raise();
      frame_->activateWindow();
    };
    return 0;
  }
  const int rc = HandOverToRunningInstance(instance_->ServerPath(), args, ctx_.astronomy);
  instance_.reset();
  // Another user's instance is never this one's: this start runs on its own.
  if (rc == kHandOverOtherUser) return 0;
  // Handed over: this start is done. No running window: the files are dropped.
  return rc == 0 ? -1 : rc;
}

int CApp::Run(const QStringList& args) {
  if (!ProcessorHasSse2())
    return Fail("This program cannot run on this computer because the processor does not support the SSE2 instruction set.");
  // Takes the locale from the environment, which makes printf-style output follow its decimal
  // separator; the probe further down relies on it.
  std::setlocale(LC_ALL, "");
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  StartCaptureWorkers();

  QString error;
  if (!LoadOemConfiguration(&error)) return Fail(error);

  // A missing value leaves developer as it was; a value that is there sets it either way.
  if (auto magic = profile_->MachineDword("Magic")) developer = *magic == kDeveloperMagic;
  DeveloperSwitch() = developer;
  if (store_->KeyExists(reg::Scope::Machine, "SYSTEM")) {
    // A stored 0 switches the retry off, and so does developer mode; a missing value or another
    // number leaves it alone.
    if (auto retry = profile_->MachineDword("TriggerRetry"); retry && *retry == 0) triggerRetry = false;
    if (developer) triggerRetry = false;
  }

  const int instance = CheckSingleInstance(args);
  if (instance == -1) return 0;
  if (instance != 0) return instance;

  if (ctx_.astronomy) {
    // These overrides come before the start-up settings are read and the frame is built, as both
    // take values from ctx_.oem.
    ctx_.oem.rtpOverRtsp = ctx_.oem.uvc = ctx_.oem.harvex = false;
    // No network cameras, except a simulated one the environment names for the camera library:
    // the way to try this edition without a camera.
    ctx_.oem.gige = !qEnvironmentVariableIsEmpty("NEMBRA_GIGE_SIM");
    ctx_.oem.uiStyle = kStyleObsidianBlack;
  }
  decimalSeparator = ProbeDecimalSeparator();
  AppDecimalSeparator() = decimalSeparator;
  // Both factors are widened before multiplying, so the product is formed in 64 bits: 4194304
  // pages of 4096 bytes are 17179869184 bytes.
  displayMemoryBudget = DisplayMemoryBudget(static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                                            static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  // One temporary folder per process, so that ending one instance leaves the others' files.
  temp_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/" + ctx_.identity.product + "-XXXXXX");
  SetTempFolder(TempFolder());
  // The shipped report templates lie beside the language files.
  report::SetShippedTemplateFolder(QString::fromStdString((ctx_.exeDir.parent_path() / "mso").string()));

  if (profile_->GetInt("Settings", "SplashWnd", 1) != 0) ShowSplashWindow(CompanionFile(program_, ".dis"));

  // Both libraries have to bind before ctx_.binding is set; a failure of either ends the start
  // with its message and exit code 1.
  if (!binding_.BindFirst(ctx_.exeDir, ctx_.identity.kestrix, &error)) return Fail(error);
  if (!binding_.BindSecond(ctx_.exeDir, ctx_.identity.harvex, &error)) return Fail(error);
  ctx_.binding = &binding_;
  // The FITS and SER readers borrow a function of the bound library, so they depend on the binding
  // staying in place.
  SetFitsDemosaic(binding_.Kestrix().deBayerV2);
  SetSerDemosaic(binding_.Kestrix().deBayerV2);
  SetFitsIdentity(ctx_.identity.product, ctx_.identity.version);

  ctx_.startup = ReadStartupSettings(*profile_, ctx_.astronomy, ctx_.oem.uiStyle, ctx_.oem.quickSave);
  TheTriggerState().captureButtonMode = ctx_.startup.cameraSidebarButton;
  TheTriggerState().triggerRetry = triggerRetry;

  // Asked before the layout check, which can lead to the section being deleted; the invalid branch
  // then sets the flag back to false.
  ctx_.workspaceStored = profile_->HasSection("Workspace");
  if (IsWorkspaceLayoutValid()) {
    profile_->DeleteSection("Workspace\\MFCToolBarParameters");
    profile_->DeleteSection("Workspace\\MFCToolBar-1");
    profile_->DeleteSection("Workspace\\CommandManager");
  } else {
    // Records the version and language that IsWorkspaceLayoutValid compares, so the layout saved
    // by this run passes at the next start unless one of them changes.
    profile_->WriteInt("Ui", "UiVersion", 24);
    const LokyraLanguage* cur = lokyra_current();
    profile_->WriteString("Ui", "UiLangName", cur && cur->code ? QString::fromUtf16(cur->code) : QString("en"));
    profile_->DeleteSection("Workspace");
    ctx_.workspaceStored = false;
  }
  ctx_.startup.uiStyle = ApplyUiStyle(ctx_.startup.uiStyle);
  // The library's OpenCL as the options page left it.
  if (ctx_.startup.opencl != 0) tarsk_set_opencl(true, ctx_.startup.openclDev.toStdString());

  sequence = ReadSequenceSettings(*profile_);
  record = ReadRecordSettings(*profile_, ctx_.astronomy);
  other = ReadOtherSettings(*profile_);
  if (ctx_.astronomy) {
    targets = DefaultTargets();
    LoadDefaultTargets(targets);  // a damaged file keeps the ten bodies
    PublishTargets(targets, other.target);
  } else {
    count = ReadCountSettings(*profile_);
    // The count service is optional: without it the settings are still read but not handed to an
    // engine.
    if (core::CountEngine* engine = registry_.Service<core::CountEngine>())
      engine->UseSettings({count.scene, count.os, count.withholes, count.border}, {count.label, count.labeltype});
    InitCountModule(registry_, profile_.get());
    db::StartDatabase(registry_, app_);
    LoadDefaultMagnificationFile();
  }
  view = ReadViewSettings(*profile_);
  LoadCurrentNosepiece(profile_.get());
  metadata_ = std::make_unique<MetadataTable>(ctx_.astronomy, profile_.get());
  // A global pointer to the table that metadata_ owns; the destructor clears it.
  SetMetadataTable(metadata_.get());
  LoadAppCursors();
  multi::InitImageLibrary();
  fopsa_init(store_.get(), ctx_.identity.company.toStdString(), ctx_.identity.product.toStdString());
  // The update check runs under the fixed product name of both editions.
  ThePelUpdateEnv().store = store_.get();
  pelupdate_init(u"Quarvel", "4.12.20417.20261130");
  {
    // The address is a local that lives through the call. A null pointer is passed when the
    // configuration turns the update check off.
    const std::u16string address = ctx_.oem.manifestUrl.toStdU16String();
    pelupdate_update(ctx_.oem.pelupdate ? address.c_str() : nullptr);
  }
  if (!ctx_.astronomy) {
    InitMeasureModule(profile_.get());
    // The layer sets' export options dialog reads and stores the same profile.
    InitMeasureLayers(registry_, profile_.get());
    // Objects and their move handles show the application's move cursor.
    SetMoveCursor(AppCursor(kCursorLineBody));
    SetMeasureChangeHook([](int code, QWidget* view, void*) { RouteMeasureChange(code, view); });
    // Tells ExitInstance that there are measurement units and defaults to store.
    measureStarted_ = true;
    InstallReportTemplatesAtStart();
  }

  filter_ = std::make_unique<CAppMessageFilter>(ctx_.astronomy);
  // Installed on the application object, the filter sees events before their receivers do.
  // ExitInstance removes it while filter_ still owns it.
  qApp->installEventFilter(filter_.get());

  LoadGridPresets();
  InitUndoRegistry();
  g_barStateSuppressed = true;
  {
    // The folder browser's list, cache and thumbnail thread live as long as the program.
    browse::BrowseSettings settings;
    settings.astronomy = ctx_.astronomy;
    settings.dpi = ScreenDpi();
    settings.mulText = LoText("ids_mul");
    settings.profile = profile_.get();
    browse::BrowseModule::Instance().Init(settings);
  }
  frame_ = new CMainFrame(ctx_);
  // The global and the context get the frame before Create runs, so code called from there can
  // already find it.
  g_mainFrame = frame_;
  app_.mainWindow = frame_;
  if (!frame_->Create()) return 1;
  InstallCommandStateUpdates(frame_);
  if (!ctx_.astronomy) SetMosaicPageTarget(ui::HandleOf(frame_));
  InstallImageWindows(frame_, profile_.get(),
                      {ctx_.astronomy, ctx_.startup.imageInterp, displayMemoryBudget, view.mouseMode, other.maxRecentFiles});
  InstallPromptSaveDialog();
  InstallFoldersPane(frame_);  // reads the profile the image windows hand on
  frame_->LoadBarState(*profile_);  // the user's toolbar, keys and pane layout of the last run
  {
    // USB cameras plugged in later reach the camera menu through the staggered rescans.
    const HWND frameHandle = ui::HandleOf(frame_);
    DeviceWatch() = std::make_unique<usb::UsbHotplugWatch>();
    // The callback holds the window handle by value instead of the frame pointer, and it posts a
    // message, so the camera list is not touched from inside the watch.
    DeviceWatch()->Start([frameHandle](bool arrived) {
      ui::PostToHandle(frameHandle, kDeviceChangeMessage,
                       arrived ? DeviceChangeTimers::kArrival : DeviceChangeTimers::kRemoveComplete, 0, nullptr);
    });
  }
  g_barStateSuppressed = false;
  frame_->ApplyStyleColors();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) frame_->resize(screen->availableGeometry().size());
  frame_->showMaximized();

  if (g_splash) g_splash->StartCloseTimer();
  ui::Post(frame_, msg::kRefreshCameraList, 0, 1);
  if (ctx_.startup.startupCameraPane) ui::Post(frame_, msg::kShowPane, cmd::kCameraPane, 0);
  ui::Post(frame_, msg::kShowPane, static_cast<WPARAM>(-1), 0);

  // The load replaces the whole settings object, so the current target has to be set after it.
  TheCaptureFileSettings() = LoadCaptureFileSettings(*profile_, ctx_.astronomy);
  TheCaptureFileSettings().currentTarget = other.target;
  if (!ctx_.astronomy) LoadRawFileSettings(*profile_);
  if (g_splash) g_splash->CloseAfterMinimum(false);

  // Relative names are resolved against the working folder of this start. The files are posted
  // like those from a later instance, and arguments of other kinds are skipped.
  for (qsizetype i = 1; i < args.size(); ++i)
    if (IsOpenableFile(args[i], ctx_.astronomy)) OpenImageFile(QFileInfo(args[i]).absoluteFilePath());
  if (!ctx_.astronomy && profile_->GetInt("Db", "AutoConnect", 0) != 0) ui::Post(frame_, msg::kAutoConnectDb, 0, 0);

  // Blocks until the program quits. The frame is still there when ExitInstance runs, as it is
  // deleted by the destructor.
  const int rc = QApplication::exec();
  ExitInstance();
  return rc;
}

void CApp::ExitInstance() {
  g_barStateSuppressed = true;
  // The watch goes first, so that no device message is posted to the frame during the teardown.
  DeviceWatch().reset();
  if (profile_) {
    // Saving needs the open profile, so it comes before the shared state below is taken down.
    SaveImageWindowState();
    if (!ctx_.astronomy) SaveDefaultMagnificationFile();
    SaveCaptureFileSettings(*profile_, TheCaptureFileSettings());
    SaveCurrentObjectiveIndex(profile_.get());
    if (profile_->GetInt("Settings", "ClearRecentFiles", 0) != 0) {
      profile_->DeleteSection("Recent File List");
      // The key is made again after the deletion, so the section exists but has no entries.
      store_->CreateKey(reg::Scope::User, profile_->KeyOf("Recent File List"));
    }
  }
  // The capture writers end with the program; what is still queued is dropped.
  StopCaptureWorkers();
  // The thumbnail thread ends after its current file; the browse settings are kept.
  browse::BrowseModule::Instance().Shutdown();
  // The workers ended with the main window; the measurement settings are kept last.
  if (measureStarted_) {
    SaveUnitsFile();
    SaveMeasureDefaults();
  }
  fopsa_fini();
  ReleaseUpdateCheckState();
  // What pointed into this application's store and bound libraries goes with them.
  ThePelUpdateEnv().store = nullptr;
  SetSaveFilesDialog(nullptr);
  if (filter_) qApp->removeEventFilter(filter_.get());
  // The shared path is cleared before the folder is removed: resetting temp_ deletes the directory
  // with its contents.
  SetTempFolder(QString());
  report::SetShippedTemplateFolder(QString());
  temp_.reset();
  // FFTW's threads go once no transform plan is left (a plan still alive keeps them).
  std::lock_guard lock(graventa::FftPlannerLock());
  // Runs under the planner lock, because FFTW's planner and clean-up calls must not overlap in
  // different threads.
  graventa::FftThreadsCleanup();
}
