// Stand-alone simulated GigE camera on loopback. The SDK finds it when NEMBRA_GIGE_SIM names
// its discovery address (for example NEMBRA_GIGE_SIM=127.0.0.1:59018).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/sim/gige/SimGigeCamera.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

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
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nembra-gige-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
