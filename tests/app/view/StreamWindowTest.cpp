// A network stream in a live window, opened as the Open URL command does, from an MPEG-TS
// stream the test serves on loopback, and a broadcast received through Open Broadcast. Each runs
// as a program of its own (this binary started with "--child-stream-shot <png>" on a virtual
// screen, or "--child-broadcast-receive").
#include "TestPaths.h"
#include "app/core/AppContext.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/OemConfig.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "tests/ChildProcess.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"
#include "tests/sim/trelvo/LoopbackStream.h"

#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLineEdit>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <filesystem>

namespace {

int StreamShotSession(const char* png) {
  char tmpl[] = "/tmp/quarvel-stream.XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  setenv("NEMBRA_REGISTRY_DIR", dir.c_str(), 1);
  int result = 0;
  {
    ui::ScriptedPrompter script;
    ui::ScopedPrompter scope(script);
    TempProfile profile;
    StartupContext ctx;
    ctx.identity = MakeIdentity({});
    ctx.exeDir = dir;  // no camera library: only the stream opens
    auto frame = std::make_unique<CMainFrame>(ctx);
    result = [&]() -> int {
      CHILD_CHECK(frame->Create(), 2);
      g_mainFrame = frame.get();
      Env().app->mainWindow = frame.get();
      frame->resize(1000, 700);
      frame->show();
      InstallImageWindows(frame.get(), profile.profile.get(), {false, 0, 0, -1, 8});
      // Frames enough to be seen; the sender then stays connected and silent.
      trelvo::sim::StreamServer server(trelvo::sim::TransportStream(100, 128, true), false);
      ui::Post(frame.get(), msg::kCreatePlaybackWindow, 0, 1,
               std::make_unique<ui::Boxed<QString>>(QString::fromStdString(server.Url())));
      CScopeFrame* live = nullptr;
      CHILD_CHECK(WaitFor([&] {
                    live = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
                    return live && live->EngineSource() && trelvo_get_state(live->EngineSource()) == 1;
                  }),
                  3);
      TrelvoSource* source = live->EngineSource();
      CHILD_CHECK(trelvo_info(source) && trelvo_info(source)->kind == 6, 4);
      CHILD_CHECK(WaitFor([&] { return trelvo_get_framecount(source) >= 20; }), 5);
      int w = 0, h = 0;
      CHILD_CHECK(trelvo_video_size(source, &w, &h) && w == 64 && h == 48, 6);
      // The view paints the stream's picture into its live rectangle.
      CHILD_CHECK(WaitFor([&] {
                    const QRect r = live->View()->LiveImageRect();
                    return r.width() > 32 && r.height() > 24 && DistinctColours(live->View()->Render().copy(r)) >= 16;
                  }),
                  7);
      PumpEvents();
      CHILD_CHECK(frame->grab().toImage().save(QString::fromLocal8Bit(png), "PNG"), 8);
      live->CloseFrame(false);
      CHILD_CHECK(WaitFor([&] { return g_activeCaptureFrame == nullptr; }), 9);
      CHILD_CHECK(script.shown.empty(), 10);
      return 0;
    }();
    frame.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
  }
  std::filesystem::remove_all(dir);
  return result;
}

// Open Broadcast asks for the address to receive at; the window then shows what a sender (here
// the test, as a broadcasting program does: transport stream packets, seven to a datagram)
// sends there.
int BroadcastReceiveSession() {
  char tmpl[] = "/tmp/quarvel-broadcast.XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  setenv("NEMBRA_REGISTRY_DIR", dir.c_str(), 1);
  int result = 0;
  {
    ui::ScriptedPrompter script;
    ui::ScopedPrompter scope(script);
    TempProfile profile;
    StartupContext ctx;
    ctx.identity = MakeIdentity({});
    ctx.exeDir = dir;  // no camera library
    auto frame = std::make_unique<CMainFrame>(ctx);
    result = [&]() -> int {
      CHILD_CHECK(frame->Create(), 2);
      g_mainFrame = frame.get();
      Env().app->mainWindow = frame.get();
      frame->resize(1000, 700);
      frame->show();
      InstallImageWindows(frame.get(), profile.profile.get(), {false, 0, 0, -1, 8});
      const int port = trelvo::sim::FreeUdpPort();
      const QString address = QString("udp://127.0.0.1:%1").arg(port);
      QString asked;
      OnModal([&](QDialog* d) {
        asked = d->objectName();
        d->findChild<QLineEdit*>("address")->setText(address);
        d->accept();
      });
      ui::Post(frame.get(), msg::kCommand, 30202);
      CScopeFrame* live = nullptr;
      CHILD_CHECK(WaitFor([&] {
                    live = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
                    return live && live->EngineSource() && trelvo_get_state(live->EngineSource()) == 1;
                  }),
                  3);
      CHILD_CHECK(asked == "IDD_OPENBROADCAST", 4);
      TrelvoSource* source = live->EngineSource();
      CHILD_CHECK(trelvo_info(source) && trelvo_info(source)->kind == 5, 5);
      const std::vector<uint8_t> stream = trelvo::sim::TransportStream(100, 128, true);
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(uint16_t(port));
      size_t at = 0;
      const bool received = WaitFor([&] {
        const size_t n = std::min<size_t>(7 * 188, stream.size() - at);
        sendto(fd, stream.data() + at, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        at = at + n >= stream.size() ? 0 : at + n;
        return trelvo_get_framecount(source) >= 20;
      });
      close(fd);
      CHILD_CHECK(received, 6);
      int w = 0, h = 0;
      CHILD_CHECK(trelvo_video_size(source, &w, &h) && w == 64 && h == 48, 7);
      live->CloseFrame(false);
      CHILD_CHECK(WaitFor([&] { return g_activeCaptureFrame == nullptr; }), 8);
      CHILD_CHECK(script.shown.empty(), 9);
      return 0;
    }();
    frame.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
  }
  std::filesystem::remove_all(dir);
  return result;
}

}  // namespace

// Entries of the child programs (see Main.cpp).
int RunStreamShotChild(const char* png) { return StreamShotSession(png); }
int RunBroadcastReceiveChild() { return BroadcastReceiveSession(); }

TEST(StreamWindow, OpenBroadcastReceivesWhatIsSentToTheAddressGiven) {
  EXPECT_EQ(RunSelfOffscreen({"--child-broadcast-receive"}, 120000), 0);
}

TEST(StreamWindow, ScreenshotOfALiveStreamWindowOnAVirtualScreen) {
  const QString png = QString(QUARVEL_BUILD_DIR) + "/stream-window.png";
  QFile::remove(png);
  ASSERT_EQ(RunSelfUnderXvfb({"--child-stream-shot", png}, 120000), 0);
  QImage shot(png);
  ASSERT_FALSE(shot.isNull()) << png.toStdString();
  EXPECT_GE(shot.width(), 600);
  EXPECT_GE(shot.height(), 400);
  // A drawn window with the stream's picture in it, not one flat colour.
  EXPECT_GE(DistinctColours(shot), 32u);
}
