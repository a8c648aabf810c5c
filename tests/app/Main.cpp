// Test entry: one QApplication on the offscreen platform for all tests. With
// "--child-handover <server> <args...>" the binary acts as a second program start that hands
// its files over and exits with the hand-over's code.
#include "app/shell/App.h"
#include "tests/app/TestModules.h"
#include "app/shell/KeepAwake.h"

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

// The installed program on the virtual screen, checked by screenshots of the screen.
int RunScreenshotChild();
// The live camera session of the end-to-end tests, as a program of its own (png: a screenshot).
int RunLiveCameraChild(const char* png);
// Screenshots of the metadata page and the colour popup, saved into the folder.
int RunDialogShotsChild(const char* folder);
// Screenshots of the capture pages, the wizard and the save-as dialog, saved into the folder.
int RunCaptureShotsChild(const char* folder);
// The camera pane's exposure sections on the simulated camera (png: a screenshot of them).
int RunExposureCameraChild(const char* png);
// A screenshot of the camera pane's nosepiece and filter wheel sections, saved into the folder.
int RunHardwareSectionsShotChild(const char* folder);
// Screenshots of the curve and range dialogs, saved into the folder.
int RunImageDialogShotsChild(const char* folder);
// The camera pane's level histogram with a live histogram, saved as a picture.
int RunHistogramSectionShotChild(const char* png);
// The live stacking section while it runs and a live frame with a watermark, saved into the folder.
int RunLiveStackShotsChild(const char* folder);
// The non-local means dialog after its first preview, saved into the folder.
int RunLibraryFilterShotChild(const char* folder);
// The camera pane's image and sensor sections on the simulated camera.
int RunImageSectionsChild();
// Still windows with guide lines and a division, and a live window with the circle reticle.
int RunGridShotsChild(const char* folder);
int RunRulerShotsChild(const char* folder);
// The camera pane's trigger section in trigger mode, saved as a picture.
int RunTriggerSectionShotChild(const char* png);
// The trigger sheet's sequence page with a loaded sequence, saved as a picture.
int RunTriggerSheetShotChild(const char* png);
// The filter sheet on its morphological page with a preview, saved into the folder.
int RunFilterSheetShotChild(const char* folder);
// The camera pane's pixel-format list on a simulated camera with three formats.
int RunPixelFormatChild();
// The trigger section on a simulated triggered camera: kind "io" (png: a screenshot while
// recording) or "single".
int RunTriggerCameraChild(const char* kind, const char* png);
// The exposure progress of a long exposure set from the camera pane.
int RunExposureProgressChild();
// The program started as a user starts it, opening the simulated camera from its device list.
int RunStartedProgramChild();
// A simulated USB video camera opened from the device menu into a live window (png: a screenshot).
int RunUvcShotChild(const char* png);
// A simulated USB camera of one of the library's models listed and opened into a live window.
int RunUsbModelChild();
// The camera pane of a colour camera in both editions and of a UVC device, saved as pictures.
int RunCameraPaneShotsChild(const char* folder);
int RunCameraPaneChild(const char* png);
// The preferences sheet of both editions and a live window with a running time lapse, saved into the folder.
int RunSavingShotsChild(const char* folder);
// A live window of a network stream served on loopback, shot on the screen into png.
int RunStreamShotChild(const char* png);
// Raw and 48-bit captures of the simulated camera at twelve bits.
int RunCaptureFormatsChild();
// The profile window over an image with a line, shot on the screen into png.
int RunProfileShotChild(const char* png);
// The About box, the folders pane beside a browse window and the Open dialog with a preview.
int RunShellDialogShotsChild(const char* folder);

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TestModules modules;
  if (argc >= 3 && std::strcmp(argv[1], "--child-handover") == 0) {
    QStringList args{QString::fromLocal8Bit(argv[0])};
    for (int i = 3; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return HandOverToRunningInstance(QString::fromLocal8Bit(argv[2]), args, false);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--child-screenshot") == 0) return RunScreenshotChild();
  if (argc >= 2 && std::strcmp(argv[1], "--child-live") == 0) return RunLiveCameraChild(argc >= 3 ? argv[2] : nullptr);
  if (argc >= 3 && std::strcmp(argv[1], "--child-dialog-shots") == 0) return RunDialogShotsChild(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--child-capture-shots") == 0) return RunCaptureShotsChild(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "--child-image-sections") == 0) return RunImageSectionsChild();
  if (argc >= 2 && std::strcmp(argv[1], "--child-exposure") == 0) return RunExposureCameraChild(argc >= 3 ? argv[2] : nullptr);
  if (argc >= 3 && std::strcmp(argv[1], "--child-hardware-shot") == 0) return RunHardwareSectionsShotChild(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--child-image-dialog-shots") == 0) return RunImageDialogShotsChild(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--child-histogram-shot") == 0) return RunHistogramSectionShotChild(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--child-livestack-shots") == 0) return RunLiveStackShotsChild(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--child-library-filter-shot") == 0) return RunLibraryFilterShotChild(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--child-grid-shots") == 0) return RunGridShotsChild(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--child-ruler-shots") == 0) return RunRulerShotsChild(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--child-trigger-shot") == 0) return RunTriggerSectionShotChild(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--child-trigger-sheet-shot") == 0) return RunTriggerSheetShotChild(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--child-filter-sheet-shot") == 0) return RunFilterSheetShotChild(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "--child-pixel-formats") == 0) return RunPixelFormatChild();
  if (argc >= 3 && std::strcmp(argv[1], "--child-trigger-camera") == 0)
    return RunTriggerCameraChild(argv[2], argc >= 4 ? argv[3] : nullptr);
  if (argc >= 2 && std::strcmp(argv[1], "--child-exposure-progress") == 0) return RunExposureProgressChild();
  if (argc >= 2 && std::strcmp(argv[1], "--child-started-program") == 0) return RunStartedProgramChild();
  if (argc >= 3 && std::strcmp(argv[1], "--child-uvc-shot") == 0) return RunUvcShotChild(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "--child-usb-model") == 0) return RunUsbModelChild();
  if (argc >= 3 && std::strcmp(argv[1], "--child-camera-pane-shots") == 0) return RunCameraPaneShotsChild(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "--child-camera-pane") == 0) return RunCameraPaneChild(argc >= 3 ? argv[2] : nullptr);
  if (argc >= 3 && std::strcmp(argv[1], "--child-saving-shots") == 0) return RunSavingShotsChild(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--child-stream-shot") == 0) return RunStreamShotChild(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "--child-capture-formats") == 0) return RunCaptureFormatsChild();
  if (argc >= 3 && std::strcmp(argv[1], "--child-profile-shot") == 0) return RunProfileShotChild(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--child-shell-dialog-shots") == 0) return RunShellDialogShotsChild(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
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
