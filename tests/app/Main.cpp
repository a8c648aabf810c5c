// Test entry: one QApplication on the offscreen platform for all tests. With
// "--child-handover <server> <args...>" the binary acts as a second program start that hands
// its files over and exits with the hand-over's code.
#include "app/shell/App.h"
#include "app/count/CountModule.h"
#include "tests/app/TestModules.h"
#include "tests/app/TestUtil.h"
#include "app/shell/KeepAwake.h"

#include "platform/ui/Prompter.h"
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

// The leak check runs while the application still exists: the font library's caches, which
// Qt frees only in its teardown, are not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

// A tree that builds only some of the suites (the thread-sanitizer tree) lacks the other suites'
// child entries: they are weak there, and skipped.
#if defined(QUARVEL_TEST_SUBSET)
#define CHILD_ENTRY __attribute__((weak))
#else
#define CHILD_ENTRY
#endif
template <typename F>
bool Present(F* entry) {
  return entry != nullptr;
}

// The installed program on the virtual screen, checked by screenshots of the screen.
CHILD_ENTRY int RunScreenshotChild();
// The live camera session of the end-to-end tests, as a program of its own (png: a screenshot).
CHILD_ENTRY int RunLiveCameraChild(const char* png);
// Screenshots of the metadata page and the colour popup, saved into the folder.
CHILD_ENTRY int RunDialogShotsChild(const char* folder);
// Screenshots of the capture pages, the wizard and the save-as dialog, saved into the folder.
CHILD_ENTRY int RunCaptureShotsChild(const char* folder);
// The camera pane's exposure sections on the simulated camera (png: a screenshot of them).
CHILD_ENTRY int RunExposureCameraChild(const char* png);
// A screenshot of the camera pane's nosepiece and filter wheel sections, saved into the folder.
CHILD_ENTRY int RunHardwareSectionsShotChild(const char* folder);
// Screenshots of the curve and range dialogs, saved into the folder.
CHILD_ENTRY int RunImageDialogShotsChild(const char* folder);
// The camera pane's level histogram with a live histogram, saved as a picture.
CHILD_ENTRY int RunHistogramSectionShotChild(const char* png);
// The live stacking section while it runs and a live frame with a watermark, saved into the folder.
CHILD_ENTRY int RunLiveStackShotsChild(const char* folder);
// The non-local means dialog after its first preview, saved into the folder.
CHILD_ENTRY int RunLibraryFilterShotChild(const char* folder);
// The camera pane's image and sensor sections on the simulated camera.
CHILD_ENTRY int RunImageSectionsChild();
// A capture from the live window while a quarter turn takes effect.
CHILD_ENTRY int RunTurnedCaptureChild();
// Still windows with guide lines and a division, and a live window with the circle reticle.
CHILD_ENTRY int RunGridShotsChild(const char* folder);
CHILD_ENTRY int RunRulerShotsChild(const char* folder);
// The camera pane's trigger section in trigger mode, saved as a picture.
CHILD_ENTRY int RunTriggerSectionShotChild(const char* png);
// The trigger sheet's sequence page with a loaded sequence, saved as a picture.
CHILD_ENTRY int RunTriggerSheetShotChild(const char* png);
// The filter sheet on its morphological page with a preview, saved into the folder.
CHILD_ENTRY int RunFilterSheetShotChild(const char* folder);
// The camera pane's pixel-format list on a simulated camera with three formats.
CHILD_ENTRY int RunPixelFormatChild();
// The trigger section on a simulated triggered camera: kind "io" (png: a screenshot while
// recording) or "single".
CHILD_ENTRY int RunTriggerCameraChild(const char* kind, const char* png);
// The exposure progress of a long exposure set from the camera pane.
CHILD_ENTRY int RunExposureProgressChild();
// The program started as a user starts it, opening the simulated camera from its device list.
CHILD_ENTRY int RunStartedProgramChild();
// File > Exit answered "No" with an edited image, in the started program.
CHILD_ENTRY int RunExitAnsweredNoChild();
// A simulated USB video camera opened from the device menu into a live window (png: a screenshot).
CHILD_ENTRY int RunUvcShotChild(const char* png);
// A simulated USB camera of one of the library's models listed and opened into a live window.
CHILD_ENTRY int RunUsbModelChild();
// The camera pane of a colour camera in both editions and of a UVC device, saved as pictures.
CHILD_ENTRY int RunCameraPaneShotsChild(const char* folder);
CHILD_ENTRY int RunCameraPaneChild(const char* png);
// The preferences sheet of both editions and a live window with a running time lapse, saved into the folder.
CHILD_ENTRY int RunSavingShotsChild(const char* folder);
// A live window of a network stream served on loopback, shot on the screen into png.
CHILD_ENTRY int RunStreamShotChild(const char* png);
// A broadcast sent to a loopback address received in a live window through Open Broadcast.
CHILD_ENTRY int RunBroadcastReceiveChild();
// A live window on the simulated camera: recordings and Open URL.
CHILD_ENTRY int RunCameraWindowChild(const char* which);
// A live window on the simulated camera just opened: ruler zero and a monochrome snap.
CHILD_ENTRY int RunCameraLiveChild(const char* which);
// Raw and 48-bit captures of the simulated camera at twelve bits.
CHILD_ENTRY int RunCaptureFormatsChild();
// The Miscellaneous preferences changed from the menu over the simulated camera's live window.
CHILD_ENTRY int RunMiscLiveChild();
// Tab switches between the simulated camera's live window, an image and the browser.
CHILD_ENTRY int RunLiveTabsChild();
// The camera pane's region, sizes and snap on the simulated camera while it streams.
CHILD_ENTRY int RunLiveGeometryChild();
CHILD_ENTRY int RunLiveDepthAndBinChild();
// The profile window over an image with a line, shot on the screen into png.
CHILD_ENTRY int RunProfileShotChild(const char* png);
// The About box, the folders pane beside a browse window and the Open dialog with a preview.
CHILD_ENTRY int RunShellDialogShotsChild(const char* folder);
// The folder browser over a folder of test images, in large and in small icons, with a selection.
CHILD_ENTRY int RunBrowseShotsChild(const char* folder);
// The thumbnail strip beside the simulated camera's live window, shot on the screen into png.
CHILD_ENTRY int RunStripShotChild(const char* png);
// The focus-stacking wizard's alignment page and the run dialog during a job.
CHILD_ENTRY int RunEdfShotsChild(const char* folder);
// The compare window with four panes and a contact-sheet page in its window.
CHILD_ENTRY int RunCompareShotsChild(const char* folder);
// The live focus-stacking and live stitching windows over a fake camera.
CHILD_ENTRY int RunLiveWindowShotsChild(const char* folder);
// Labelled points over an image with the Layer pane docked.
CHILD_ENTRY int RunLayerShotChild(const char* folder);
CHILD_ENTRY int RunPropertyShotChild(const char* folder);
// Every measurement class drawn by the tools, handles and a toolbar drop-down shown, into folder.
CHILD_ENTRY int RunToolsShotChild(const char* folder);
// The measurement options sheet on its Objects page with two groups open, saved into the folder.
CHILD_ENTRY int RunObjectsPageShotChild(const char* folder);
// The counting windows beside a counted image, saved into the folder.
CHILD_ENTRY int RunCountShotsChild(const char* folder);
// The Measurement pane with object, group, script and statistic rows, saved into the folder.
CHILD_ENTRY int RunMeasureSheetShotChild(const char* folder);
// Every measurement shape with labels, a turned boxed scale bar, drawn over an image into png.
CHILD_ENTRY int RunShapesShotChild(const char* png);
// Process > Surface Plot... drawn by OpenGL, the unfolded dialog saved into png.
CHILD_ENTRY int RunSurfacePlotShotChild(const char* png);
// The surface plot's kept mesh against its client-side arrays, pixel by pixel.
CHILD_ENTRY int RunSurfaceMeshCompareChild();
// The colour composite dialog beside its result and the live composite, saved into the folder.
CHILD_ENTRY int RunCompositeShotsChild(const char* folder);
// The live colour composite on the simulated camera, its picture saved into the folder.
CHILD_ENTRY int RunLiveCompositeShotChild(const char* folder);
// The program beside a shipped dye table and without a user one: Edit Dye List's state.
CHILD_ENTRY int RunShippedDyeChild();
CHILD_ENTRY int RunShippedDyeReadsChild();

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TestModules modules;
  if (argc >= 3 && std::strcmp(argv[1], "--child-handover") == 0) {
    QStringList args{QString::fromLocal8Bit(argv[0])};
    for (int i = 3; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // The start's message boxes are answered and written to standard error for the test.
    ui::ScriptedPrompter script;
    const int rc = [&] {
      ui::ScopedPrompter scope(script);
      return HandOverToRunningInstance(QString::fromLocal8Bit(argv[2]), args, false);
    }();
    for (const auto& m : script.shown) std::fprintf(stderr, "message box: %s\n", m.text.toUtf8().constData());
    return rc;
  }
  if (Present(RunScreenshotChild) && argc >= 2 && std::strcmp(argv[1], "--child-screenshot") == 0) return RunScreenshotChild();
  if (Present(RunLiveCameraChild) && argc >= 2 && std::strcmp(argv[1], "--child-live") == 0) return RunLiveCameraChild(argc >= 3 ? argv[2] : nullptr);
  if (Present(RunShapesShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-shapes-shot") == 0) return RunShapesShotChild(argv[2]);
  if (Present(RunDialogShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-dialog-shots") == 0) return RunDialogShotsChild(argv[2]);
  if (Present(RunCaptureShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-capture-shots") == 0) return RunCaptureShotsChild(argv[2]);
  if (Present(RunImageSectionsChild) && argc >= 2 && std::strcmp(argv[1], "--child-image-sections") == 0) return RunImageSectionsChild();
  if (Present(RunTurnedCaptureChild) && argc >= 2 && std::strcmp(argv[1], "--child-turned-capture") == 0) return RunTurnedCaptureChild();
  if (Present(RunExposureCameraChild) && argc >= 2 && std::strcmp(argv[1], "--child-exposure") == 0) return RunExposureCameraChild(argc >= 3 ? argv[2] : nullptr);
  if (Present(RunHardwareSectionsShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-hardware-shot") == 0) return RunHardwareSectionsShotChild(argv[2]);
  if (Present(RunImageDialogShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-image-dialog-shots") == 0) return RunImageDialogShotsChild(argv[2]);
  if (Present(RunHistogramSectionShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-histogram-shot") == 0) return RunHistogramSectionShotChild(argv[2]);
  if (Present(RunLiveStackShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-livestack-shots") == 0) return RunLiveStackShotsChild(argv[2]);
  if (Present(RunLibraryFilterShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-library-filter-shot") == 0) return RunLibraryFilterShotChild(argv[2]);
  if (Present(RunGridShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-grid-shots") == 0) return RunGridShotsChild(argv[2]);
  if (Present(RunRulerShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-ruler-shots") == 0) return RunRulerShotsChild(argv[2]);
  if (Present(RunTriggerSectionShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-trigger-shot") == 0) return RunTriggerSectionShotChild(argv[2]);
  if (Present(RunTriggerSheetShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-trigger-sheet-shot") == 0) return RunTriggerSheetShotChild(argv[2]);
  if (Present(RunFilterSheetShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-filter-sheet-shot") == 0) return RunFilterSheetShotChild(argv[2]);
  if (Present(RunPixelFormatChild) && argc >= 2 && std::strcmp(argv[1], "--child-pixel-formats") == 0) return RunPixelFormatChild();
  if (Present(RunTriggerCameraChild) && argc >= 3 && std::strcmp(argv[1], "--child-trigger-camera") == 0)
    return RunTriggerCameraChild(argv[2], argc >= 4 ? argv[3] : nullptr);
  if (Present(RunExposureProgressChild) && argc >= 2 && std::strcmp(argv[1], "--child-exposure-progress") == 0) return RunExposureProgressChild();
  if (Present(RunStartedProgramChild) && argc >= 2 && std::strcmp(argv[1], "--child-started-program") == 0) return RunStartedProgramChild();
  if (Present(RunExitAnsweredNoChild) && argc >= 2 && std::strcmp(argv[1], "--child-exit-no") == 0) return RunExitAnsweredNoChild();
  if (Present(RunUvcShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-uvc-shot") == 0) return RunUvcShotChild(argv[2]);
  if (Present(RunUsbModelChild) && argc >= 2 && std::strcmp(argv[1], "--child-usb-model") == 0) return RunUsbModelChild();
  if (Present(RunCameraPaneShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-camera-pane-shots") == 0) return RunCameraPaneShotsChild(argv[2]);
  if (Present(RunCameraPaneChild) && argc >= 2 && std::strcmp(argv[1], "--child-camera-pane") == 0) return RunCameraPaneChild(argc >= 3 ? argv[2] : nullptr);
  if (Present(RunSavingShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-saving-shots") == 0) return RunSavingShotsChild(argv[2]);
  if (Present(RunStreamShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-stream-shot") == 0) return RunStreamShotChild(argv[2]);
  if (Present(RunBroadcastReceiveChild) && argc >= 2 && std::strcmp(argv[1], "--child-broadcast-receive") == 0) return RunBroadcastReceiveChild();
  if (Present(RunCameraWindowChild) && argc >= 3 && std::strcmp(argv[1], "--child-camera-window") == 0) return RunCameraWindowChild(argv[2]);
  if (Present(RunCameraLiveChild) && argc >= 3 && std::strcmp(argv[1], "--child-camera-live") == 0) return RunCameraLiveChild(argv[2]);
  if (Present(RunCaptureFormatsChild) && argc >= 2 && std::strcmp(argv[1], "--child-capture-formats") == 0) return RunCaptureFormatsChild();
  if (Present(RunMiscLiveChild) && argc >= 2 && std::strcmp(argv[1], "--child-misc-live") == 0) return RunMiscLiveChild();
  if (Present(RunLiveTabsChild) && argc >= 2 && std::strcmp(argv[1], "--child-live-tabs") == 0) return RunLiveTabsChild();
  if (Present(RunLiveGeometryChild) && argc >= 2 && std::strcmp(argv[1], "--child-live-geometry") == 0) return RunLiveGeometryChild();
  if (Present(RunLiveDepthAndBinChild) && argc >= 2 && std::strcmp(argv[1], "--child-live-depth-bin") == 0) return RunLiveDepthAndBinChild();
  if (Present(RunProfileShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-profile-shot") == 0) return RunProfileShotChild(argv[2]);
  if (Present(RunBrowseShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-browse-shots") == 0) return RunBrowseShotsChild(argv[2]);
  if (Present(RunShellDialogShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-shell-dialog-shots") == 0) return RunShellDialogShotsChild(argv[2]);
  if (Present(RunEdfShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-edf-shots") == 0) return RunEdfShotsChild(argv[2]);
  if (Present(RunCompareShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-compare-shots") == 0)
    return RunCompareShotsChild(argv[2]);
  if (Present(RunLiveWindowShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-live-window-shots") == 0)
    return RunLiveWindowShotsChild(argv[2]);
  if (Present(RunLayerShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-layer-shot") == 0) return RunLayerShotChild(argv[2]);
  if (Present(RunPropertyShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-property-shot") == 0)
    return RunPropertyShotChild(argv[2]);
  if (Present(RunToolsShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-tools-shot") == 0)
    return RunToolsShotChild(argv[2]);
  if (Present(RunObjectsPageShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-objects-page-shot") == 0)
    return RunObjectsPageShotChild(argv[2]);
  if (Present(RunCountShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-count-shots") == 0) return RunCountShotsChild(argv[2]);
  if (Present(RunMeasureSheetShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-measure-sheet-shot") == 0)
    return RunMeasureSheetShotChild(argv[2]);
  if (Present(RunStripShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-strip-shot") == 0) return RunStripShotChild(argv[2]);
  if (Present(RunSurfacePlotShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-surface-plot-shot") == 0)
    return RunSurfacePlotShotChild(argv[2]);
  if (Present(RunSurfaceMeshCompareChild) && argc >= 2 && std::strcmp(argv[1], "--child-surface-mesh-compare") == 0)
    return RunSurfaceMeshCompareChild();
  if (Present(RunCompositeShotsChild) && argc >= 3 && std::strcmp(argv[1], "--child-composite-shots") == 0)
    return RunCompositeShotsChild(argv[2]);
  if (Present(RunLiveCompositeShotChild) && argc >= 3 && std::strcmp(argv[1], "--child-live-composite-shot") == 0)
    return RunLiveCompositeShotChild(argv[2]);
  if (Present(RunShippedDyeChild) && argc >= 2 && std::strcmp(argv[1], "--child-shipped-dye") == 0) return RunShippedDyeChild();
  if (Present(RunShippedDyeReadsChild) && argc >= 2 && std::strcmp(argv[1], "--child-shipped-dye-reads") == 0)
    return RunShippedDyeReadsChild();
  ::testing::InitGoogleTest(&argc, argv);
  // A test's profile goes with the test: the counting module forgets it, so that a later test's
  // main window (its result pane reads the profile) never reads a profile that is gone.
  struct ForgetCountProfile : ::testing::EmptyTestEventListener {
    explicit ForgetCountProfile(core::ModuleRegistry& r) : registry(r) {}
    void OnTestEnd(const ::testing::TestInfo&) override { InitCountModule(registry, nullptr); }
    core::ModuleRegistry& registry;
  };
  ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetCountProfile(modules.registry));
  // Dialog handlers armed by a test end with it.
  struct EndModalHandlers : ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { ++ModalGeneration(); }
  };
  ::testing::UnitTest::GetInstance()->listeners().Append(new EndModalHandlers);
  // Tests never hold the real desktop's sleep inhibitors (a live source left running through a
  // suite would otherwise ask the system bus).
  struct NoDesktop : AwakeInhibitor {
    bool HoldSystem(bool) override { return false; }
    bool HoldScreen(bool) override { return false; }
  };
  static NoDesktop noDesktop;
  SetAwakeInhibitor(&noDesktop);
  const int result = RUN_ALL_TESTS();
  // A suite runs many windows in one process, and Qt's D-Bus connection thread (the desktop's
  // menu and theme services) can still be handling a request while static objects are destroyed
  // at exit, which crashes. The tests are over: check for leaks, then leave without that teardown.
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::fflush(nullptr);
  std::_Exit(result);
}
