// The focus-stacking service: one long-lived worker thread that runs one job at a time (images
// in memory or image files), reports through the job's callback and can be cancelled at any
// moment. A client submits, waits for the final callback (0 with the result, or negative) and
// calls Cancel after every job, also a successful one, before its window goes.
#pragma once

#include "app/multi/edf/EdfTypes.h"
#include "app/multi/edf/FastFusion.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace win {
class Event;
}

namespace edf {

// The reference chooser of the fast method's AutoRef.
using ReferenceChooser = int (*)(const void* const* table, int count, int width, int height);

class EdfService {
 public:
  struct Hooks {
    Matcher matcher;            // registration of the fast method
    ReferenceChooser chooser;   // AutoRef
    int processors = 0;         // for the engine's pool; 0 = the machine's
    TurnProbe turnProbe = nullptr;  // the engine's alignment
  };
  EdfService();
  explicit EdfService(const Hooks& hooks);
  ~EdfService();
  EdfService(const EdfService&) = delete;
  EdfService& operator=(const EdfService&) = delete;

  void Start();
  // Waits for a running job, then ends the worker; no job may be submitted afterwards.
  void Stop();
  bool Running() const { return worker_.joinable(); }

  // Wait for the previous job to end, then queue this one. A count outside 1 .. 512 is refused
  // with kTooMany through the callback.
  void SubmitImages(const uint8_t* const* table, int count, int width, int height, int mode, const Params& params,
                    uint8_t* output, Callback callback, uintptr_t user);
  void SubmitFiles(const std::vector<std::u16string>& names, int mode, const Params& params, Callback callback,
                   uintptr_t user);
  // Stops the running job and returns once it has ended (its final callback made).
  void Cancel();
  // Asks the running job to stop without waiting (also from its callback); Cancel still follows.
  void RequestStop() { run_.store(0); }

 private:
  struct Job {
    int code = 1;  // 0 end, 1 nothing, 256 images, 257 files
    uintptr_t user = 0;
    int width = 0, height = 0, mode = 0;
    Params params;
    Callback callback = nullptr;
    std::vector<const uint8_t*> table;
    std::vector<std::u16string> names;
    uint8_t* output = nullptr;
  };
  void Loop();
  void Queue(Job job);
  void RunImages(Job& job);
  void RunFiles(Job& job);
  void RunEngine(Job& job, bool files);

  Hooks hooks_;
  std::mutex lock_;
  Job job_;
  RunFlag run_{0};
  std::unique_ptr<win::Event> jobEvent_, idleEvent_;
  std::thread worker_;
  bool stopped_ = false;
};

}  // namespace edf
