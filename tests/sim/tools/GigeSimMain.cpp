// Stand-alone simulated GigE camera on loopback. The SDK finds it when NEMBRA_GIGE_SIM names
// its discovery address (for example NEMBRA_GIGE_SIM=127.0.0.1:59018). It offers software and
// external triggers, a frame-rate limit and a binned size; SIGUSR1 is a pulse on its trigger
// input.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/sim/gige/SimGigeCamera.h"

namespace {
volatile std::sig_atomic_t g_stop = 0, g_pulses = 0;
void OnSignal(int) { g_stop = 1; }
void OnPulse(int) { g_pulses = g_pulses + 1; }

void Usage() {
  std::fprintf(stderr,
               "usage: nembra-gige-sim [--ip 127.0.0.x] [--port 59018] [--name NAME] [--sid SID]\n"
               "                       [--loss PER10K] [--dup PER10K] [--reorder] [--window N]\n");
}
}  // namespace

int main(int argc, char** argv) {
  gige::sim::SimGigeCamera::Options opt;
  opt.discoveryPort = 59018;
  opt.window = 3;
  // What a pane shows of a camera that can: both trigger kinds, the frame-rate limit, and a 2 x 2
  // binned size beside the full one.
  opt.info.flags |= (1ull << 19) | (1ull << 20) | (1ull << 38);
  opt.info.ioctrol = 1;  // one trigger input
  // The line timing the frame-rate limit is reckoned from (up to the 30 frames a second listed).
  opt.info.sensorclock = 1000000;
  opt.info.vminmargin = 2;
  opt.info.vminmax = 65535;
  {
    gige::GResolution binned = opt.info.resolutions.front();
    binned.width /= 2;
    binned.height /= 2;
    opt.info.resolutions.push_back(binned);
  }
  gige::sim::Impair impair;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto val = [&]() -> const char* {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--ip") opt.bindIp = val();
    else if (a == "--port") opt.discoveryPort = uint16_t(std::atoi(val()));
    else if (a == "--name") opt.info.name = val();
    else if (a == "--sid") opt.info.sid = val();
    else if (a == "--loss") impair.dropPer10k = uint16_t(std::atoi(val()));
    else if (a == "--dup") impair.dupPer10k = uint16_t(std::atoi(val()));
    else if (a == "--reorder") impair.reorder = true;
    else if (a == "--window") opt.window = uint32_t(std::atoi(val()));
    else {
      Usage();
      return 2;
    }
  }
  try {
    gige::sim::SimGigeCamera cam(opt);
    cam.SetImpair(impair);
    cam.SetAutoStream(true);
    std::printf("simulated GigE camera %s on %s: discovery %u, control %u, stream %u\n", opt.info.sid.c_str(),
                opt.bindIp.c_str(), cam.discoveryPort(), cam.ctrlPort(), cam.streamPort());
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGUSR1, OnPulse);
    std::sig_atomic_t pulsed = 0;
    while (!g_stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (const std::sig_atomic_t now = g_pulses; pulsed != now; ++pulsed) cam.HardwareTrigger(1);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nembra-gige-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
