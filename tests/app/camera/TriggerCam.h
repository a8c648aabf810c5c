// A triggered camera for the trigger section tests: exposure, gain and the two mode times as
// state, and every trigger-related call in a log with its arguments; and the section's timers
// as a test drives them.
#pragma once

#include "app/camera/CameraTriggerDlg.h"
#include "platform/win/Clock.h"
#include "tests/FakeClock.h"
#include "tests/sim/ProbeCam.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QStyle>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace triggertest {

// A fake clock for the default clock that lives to the end of the process: the camera layer's
// threads (the network manager among them) read the default clock whenever they run, and one
// may have taken it just before a test put the system clock back.
inline win::FakeClock& KeptFakeClock() {
  static auto* kept = new std::vector<std::unique_ptr<win::FakeClock>>;
  kept->push_back(std::make_unique<win::FakeClock>());
  return *kept->back();
}

constexpr uint64_t kSw = 0x80000, kExt = 0x100000, kSingleFrame = 0x200000;

// A triggered camera: exposure, gain and the two mode times as state; every trigger-related
// call in a log with its arguments.
class TriggerCam : public sim::ProbeCam {
 public:
  TriggerCam() {
    optionsOnly = true;
    options[16] = {S_OK, S_OK, 1};
    namedValues["islooptriggersupport"] = 0;
    namedValues["issupportgain"] = 1;
    namedValues["supportenisp"] = 0;
  }
  std::vector<std::string> log;
  unsigned time = 20000, timeMin = 100, timeMax = 10000000, timeDef = 20000;
  unsigned modeTime[2] = {20000, 100000};
  unsigned short gain = 100, gainMin = 100, gainMax = 500, gainDef = 100, target = 120;
  int autoOn = 0;
  unsigned fourcc = 0, bits = 0;

  size_t Count(const std::string& entry) const { return size_t(std::count(log.begin(), log.end(), entry)); }
  std::vector<std::string> Take() { return std::exchange(log, {}); }
  std::vector<std::string> Triggers() const {
    std::vector<std::string> out;
    for (const auto& e : log)
      if (e.rfind("Trigger(", 0) == 0) out.push_back(e);
    return out;
  }

  HRESULT Trigger(unsigned short n) override {
    log.push_back("Trigger(" + std::to_string(n) + ")");
    return S_OK;
  }
  HRESULT put_ModeTime(int mode, unsigned t) override {
    log.push_back("ModeTime(" + std::to_string(mode) + "," + std::to_string(t) + ")");
    modeTime[mode ? 1 : 0] = t;
    time = t;
    return S_OK;
  }
  HRESULT get_ModeTime(int mode, unsigned* t) override { return *t = modeTime[mode ? 1 : 0], S_OK; }
  HRESULT IoControl(unsigned line, unsigned type, int value, int*) override {
    log.push_back("Io(" + std::to_string(line) + "," + std::to_string(type) + "," + std::to_string(value) + ")");
    return S_OK;
  }
  HRESULT put_Option(unsigned option, int value) override {
    log.push_back("Option(" + std::to_string(option) + "," + std::to_string(value) + ")");
    return S_OK;
  }
  HRESULT put_ExpoAGain(unsigned short g) override {
    log.push_back("Gain(" + std::to_string(g) + ")");
    gain = g;
    return S_OK;
  }
  HRESULT put_ExpoTime(unsigned t) override {
    log.push_back("ExpoTime(" + std::to_string(t) + ")");
    time = t;
    return S_OK;
  }
  HRESULT put_AutoExpoTarget(unsigned short t) override {
    log.push_back("Target(" + std::to_string(t) + ")");
    target = t;
    return S_OK;
  }
  HRESULT ReadPtr(const char* name, void* out, unsigned) override {
    log.push_back(std::string("ReadPtr(") + name + ")");
    return out ? S_OK : E_POINTER;  // the camera leaves the preset record as it is
  }
  HRESULT get_ExpoTime(unsigned* t) override { return *t = time, S_OK; }
  HRESULT get_RealExpoTime(unsigned* t) override { return *t = time, S_OK; }
  HRESULT get_ExpoAGain(unsigned short* g) override { return *g = gain, S_OK; }
  HRESULT get_ExpTimeRange(unsigned* a, unsigned* b, unsigned* c) override {
    return *a = timeMin, *b = timeMax, *c = timeDef, S_OK;
  }
  HRESULT get_ExpoAGainRange(unsigned short* a, unsigned short* b, unsigned short* c) override {
    return *a = gainMin, *b = gainMax, *c = gainDef, S_OK;
  }
  HRESULT get_AutoExpoEnable(int* v) override { return *v = autoOn, S_OK; }
  HRESULT put_AutoExpoEnable(int v) override { return autoOn = v, S_OK; }
  HRESULT get_AutoExpoTarget(unsigned short* v) override { return *v = target, S_OK; }
  HRESULT put_ExpoCallback(PEXPO_CALLBACK, void*) override { return S_OK; }
  int get_ResolutionNumber() override { return 2; }
  HRESULT get_Resolution(unsigned i, int* w, int* h) override {
    if (i > 1) return E_INVALIDARG;
    *w = i ? 640 : 1280, *h = i ? 480 : 960;
    return S_OK;
  }
  HRESULT get_eSize(unsigned* i) override { return *i = 0, S_OK; }
  HRESULT get_RawFormat(unsigned* f, unsigned* b) override { return *f = fourcc, *b = bits, S_OK; }
};

// Timers 1 and 2 as the section starts and stops them.
struct FakeTimers : TriggerTimerSeam {
  void Start(int id, int ms) override {
    running[id] = ms;
    starts.push_back({id, ms});
  }
  void Stop(int id) override { running.erase(id); }
  std::map<int, int> running;
  std::vector<std::pair<int, int>> starts;
};

// The image of an icon at its largest size. Smaller sizes are scaled from whichever of the
// style's images Qt has loaded so far, so two copies of one icon can differ there.
inline QImage IconImage(const QIcon& icon) { return icon.pixmap(QSize(512, 512)).toImage(); }
// The image a button shows (null without a button or an icon), and a standard image of the style.
inline QImage ButtonImage(QWidget* w) {
  auto* b = qobject_cast<QAbstractButton*>(w);
  return b && !b->icon().isNull() ? IconImage(b->icon()) : QImage();
}
inline QImage StyleImage(QStyle::StandardPixmap pixmap) {
  return IconImage(QApplication::style()->standardIcon(pixmap));
}

}  // namespace triggertest
