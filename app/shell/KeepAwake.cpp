/*
 * Collects the wishes of live sources in one map and turns them into two D-Bus holds, one against
 * sleep and one against screen blanking. KeepAwake records a source's wish, works out the combined
 * need and calls the inhibitor only when that need differs from the hold it has noted.
 * TheAwakeInhibitor picks the installed inhibitor or else a static desktop one. SetAwakeInhibitor
 * also clears the noted wishes and holds, so the next KeepAwake call starts from nothing.
 */
#include "app/shell/KeepAwake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <map>
#include <unistd.h>

namespace {

// logind's sleep inhibitor is held as long as its descriptor is open; the screen saver's by a
// cookie given back with UnInhibit.
class DesktopInhibitor : public AwakeInhibitor {
 public:
  ~DesktopInhibitor() override {
    HoldSystem(false);
    HoldScreen(false);
  }
  bool HoldSystem(bool on) override {
    if (!on) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return true;
    }
    if (fd_ >= 0) return true;
    QDBusInterface logind("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                          QDBusConnection::systemBus());
    if (!logind.isValid()) return false;
    const QDBusReply<QDBusUnixFileDescriptor> r =
        logind.call("Inhibit", "sleep", QCoreApplication::applicationName(), "A live camera is running", "block");
    if (!r.isValid() || !r.value().isValid()) return false;
    // The reply object closes its own descriptor when it is destroyed, so a duplicate is kept;
    // without it the hold would end as this method returns.
    fd_ = ::dup(r.value().fileDescriptor());
    return fd_ >= 0;
  }
  bool HoldScreen(bool on) override {
    QDBusInterface saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                         QDBusConnection::sessionBus());
    if (!on) {
      if (cookie_ && saver.isValid()) saver.call("UnInhibit", cookie_);
      // The cookie is forgotten even when the service is gone: 0 means no hold, and a later
      // request asks for a new one.
      cookie_ = 0;
      return true;
    }
    if (cookie_) return true;
    if (!saver.isValid()) return false;
    const QDBusReply<uint> r = saver.call("Inhibit", QCoreApplication::applicationName(), "A live camera is running");
    if (!r.isValid()) return false;
    cookie_ = r.value();
    return cookie_ != 0;
  }

 private:
  int fd_ = -1;
  uint cookie_ = 0;
};

AwakeInhibitor* g_installed = nullptr;

struct Holds {
  std::map<const void*, bool> wanted;  // source -> the screen too
  bool system = false, screen = false;
};
Holds& TheHolds() {
  static Holds h;
  return h;
}

}  // namespace

AwakeInhibitor& TheAwakeInhibitor() {
  static DesktopInhibitor desktop;
  return g_installed ? *g_installed : desktop;
}

void SetAwakeInhibitor(AwakeInhibitor* inhibitor) {
  g_installed = inhibitor;
  TheHolds() = Holds{};
}

void KeepAwake(const void* source, bool awake, bool screen) {
  Holds& h = TheHolds();
  if (awake) h.wanted[source] = screen;
  else h.wanted.erase(source);
  // With one source at (true, false) and another at (true, true) both holds are wanted; when the
  // second withdraws, only the system hold stays.
  bool system = !h.wanted.empty(), display = false;
  for (const auto& [s, wantsScreen] : h.wanted) display = display || wantsScreen;
  AwakeInhibitor& in = TheAwakeInhibitor();
  // A desktop without the service is asked again at the next tick.
  if (system != h.system) h.system = in.HoldSystem(system) ? system : false;
  if (display != h.screen) h.screen = in.HoldScreen(display) ? display : false;
}
