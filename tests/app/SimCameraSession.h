// A main frame with the simulated network camera (or another camera of the chosen library) open
// in a live window, through the real capture engine and camera library (for the end-to-end
// child programs).
#pragma once

#include "TestPaths.h"
#include <QComboBox>  // ChildFrames.h keeps a pointer to one
#include <QMdiArea>
#include <QMdiSubWindow>

#include "app/core/AppContext.h"
#include "app/camera/CameraPane.h"
#include "app/frame/CameraList.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/ChildFrames.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/sim/gige/SimGigeCamera.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

// Waits for what has to happen, handling posted events meanwhile. The bound only ends a wait
// for something that never comes: it is generous, as a loaded machine can be slow.
template <class Pred>
bool WaitFor(Pred pred, int ms = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    PumpEvents();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Counts the engine's frame messages (2124) reaching a live window's view.
class FrameCounter : public QObject {
 public:
  explicit FrameCounter(QObject* view) { view->installEventFilter(this); }
  int frames = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (const ui::MessageEvent* m = ui::MessageOf(e); m && m->msg == 2124) ++frames;
    return false;
  }
};

// What a live window and its camera had when a wait for the stream ended, for a run that fails
// on a loaded machine.
inline void PrintLiveState(CScopeFrame* live, const gige::sim::SimGigeCamera& sim) {
  TrelvoSource* source = live ? live->EngineSource() : nullptr;
  std::fprintf(stderr, "live window: %s, source: %s, state %d, camera connected %d, streaming %d\n",
               live ? "open" : "none", source ? "open" : "none", source ? trelvo_get_state(source) : -1,
               int(sim.connected()), int(sim.streaming()));
}

struct SimCameraSession {
  // The camera's record and behaviour: the simulator's default unless a test gives its own.
  explicit SimCameraSession(gige::sim::SimGigeCamera::Options options = {}) {
    char tmpl[] = "/tmp/quarvel-live.XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("NEMBRA_REGISTRY_DIR", dir.c_str(), 1);
    gige::sim::WritePatientHostSettings(dir / "machine.ini");
    sim = std::make_unique<gige::sim::SimGigeCamera>(std::move(options));
    sim->SetAutoStream(true);
    const std::string target = "127.0.0.1:" + std::to_string(sim->discoveryPort());
    setenv("NEMBRA_GIGE_SIM", target.c_str(), 1);
  }
  ~SimCameraSession() {
    frame.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    std::filesystem::remove_all(dir);
  }

  // Starts the main frame (which starts the engine with the camera library) and opens the
  // camera from the device menu: 0 once it streams, else the failing step (2 to 4).
  int Open(int width, int height) {
    StartupContext ctx;
    ctx.astronomy = astronomy;
    Env().astronomy = astronomy;
    ctx.exeDir = library.parent_path();
    ctx.identity.kestrix = QString::fromStdString(library.filename().string());
    ctx.oem.gige = true;
    if (engineStore) ctx.profile = profile.profile.get();
    frame = std::make_unique<CMainFrame>(ctx);
    if (!frame->Create()) return 2;
    g_mainFrame = frame.get();
    Env().app->mainWindow = frame.get();
    frame->resize(width, height);
    frame->show();
    InstallImageWindows(frame.get(), profile.profile.get(), {astronomy, 0, 0, -1, 8});
    // The engine's first device list holds the camera: no device change needed.
    if (!WaitFor([&] {
          const auto& list = TheDeviceList().Entries();
          for (size_t i = 0; i < list.size(); ++i)
            if (list[i].id.contains(QString::fromStdString(cameraId))) index = int(i);
          return index >= 0;
        })) {
      std::fprintf(stderr, "device list: %zu entries without %s\n", TheDeviceList().Entries().size(),
                   cameraId.c_str());
      return 3;
    }
    // The camera menu command opens it in a new live window, which starts it.
    ui::Post(frame.get(), msg::kCommand, kFirstCameraCommand + uint32_t(index));
    if (!WaitFor([&] {
          live = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
          return live && live->EngineSource() && trelvo_get_state(live->EngineSource()) == 1;
        })) {
      PrintLiveState(live, *sim);
      return 4;
    }
    return 0;
  }

  // Open, then wait until the camera pane holds the live window's camera: 0, or the failing
  // step (2 to 7).
  int OpenWithPane(int width, int height) {
    if (const int failed = Open(width, height)) return failed;
    camera = live->Camera();
    if (!camera) return 5;
    pane = TheCameraPaneObject();
    if (!pane) return 6;
    if (WaitFor([&] { return pane->State().camera == camera; })) return 0;
    std::fprintf(stderr, "camera pane: %s camera\n", pane->State().camera ? "another" : "no");
    return 7;
  }

  // Closes the live window and then every other window (images it opened are not saved): true
  // once the live window is gone.
  bool CloseWindows() {
    live->CloseFrame(false);
    if (!WaitFor([&] { return g_activeCaptureFrame == nullptr; })) return false;
    ui::ScriptedPrompter prompter;
    prompter.answers.push_back(ui::IDNO);
    ui::ScopedPrompter scoped(prompter);
    for (QMdiSubWindow* s : frame->MdiArea()->subWindowList()) s->close();
    PumpEvents();
    return true;
  }

  // The camera library the frame loads, and a part of the id of the camera that Open opens.
  std::filesystem::path library = NEMBRA_LIB_PATH;
  std::string cameraId = "~SIMCAM1";
  // The engine keeps its own settings in the session's profile store (else it has none).
  bool engineStore = false;
  // The astronomy edition's frame instead of the microscopy one.
  bool astronomy = false;
  std::filesystem::path dir;
  std::unique_ptr<gige::sim::SimGigeCamera> sim;
  TempProfile profile;
  std::unique_ptr<CMainFrame> frame;
  CScopeFrame* live = nullptr;
  ICam* camera = nullptr;
  CCameraPane* pane = nullptr;
  int index = -1;
};
