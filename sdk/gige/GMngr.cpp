/*
 * Finds cameras by periodic broadcasts on the local adapters and keeps those that answer in a map
 * keyed by sid. One loop thread does the discovery, packet reading, expiry and resending; other
 * threads queue a request in put, wake the loop and wait for the result. A second thread watches
 * for address changes and hands the work to the loop through notifyCount_. mu_ guards the camera
 * map and the request queue, adaptersMu_ the adapter list. The functions at the end hold one
 * process-wide manager, which gige_init must create before cameras can be listed or opened.
 */
#include "sdk/gige/GMngr.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win/Utf.h"
#include "sdk/gige/GBytes.h"
#include "sdk/api/BackendStart.h"
#include "sdk/gige/GConfig.h"
#include "sdk/gige/GImpl.h"

namespace gige {

GMngr::GMngr(std::function<void()> hotplug, MngrEnv env)
    : GQueue(env.clock), env_(std::move(env)), hotplug_(std::move(hotplug)),
      counter_(env_.ipcTag), gstop_(env_.ipcTag) {
  // Wake socket: bound to loopback and connected to itself.
  wake_ = socksetopt(false);
  if (wake_ >= 0) {
    // Port 0 lets the system pick a free port, getsockname reads it back into a, and connecting to
    // that same address makes what wake sends arrive on wake_ itself. If a step fails the socket
    // is closed, and the loop sees new work only when its poll returns for another reason, at the
    // latest after 5 ms.
    sockaddr_in a = MakeAddr(htonl(INADDR_LOOPBACK), 0);
    socklen_t sl = sizeof a;
    if (::bind(wake_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(wake_, reinterpret_cast<sockaddr*>(&a), &sl) != 0 ||
        ::connect(wake_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      sockclose(wake_);
  }
  notifyStop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  link_->mngr = this;
  hasCallback_ = static_cast<bool>(hotplug_);
  if (!counter_.shared()) GLog(kOptLogError, "%s: shm exception, %s", "GMngr", counter_.error().c_str());
  GLog(kOptLogInfo, "%s: ok, sid = %u", "GMngr", counter_.Load());
  loopThread_ = std::thread([this] { loop(); });
}

// Ends both threads, then drops the cameras. The loop is joined before notifyThread_ is looked at,
// because initloop assigns notifyThread_ on the loop thread. A second call, such as the
// destructor's after gige_fini, finds no thread left to join and an empty map.
void GMngr::Shutdown() {
  std::lock_guard<std::mutex> guard(shutdownMu_);
  // Host callbacks of the manager run on its loop thread: that thread cannot wait for itself.
  if (std::this_thread::get_id() == loopThread_.get_id()) {
    GLog(kOptLogError, "%s: ignore, wrong thread", "Shutdown");
    return;
  }
  {
    // Cameras still held elsewhere answer errors from here on; calls under way end first.
    std::unique_lock<std::shared_mutex> lk(link_->mu);
    link_->mngr = nullptr;
  }
  running_ = false;
  wake();
  if (loopThread_.joinable()) loopThread_.join();
  stop_ = true;
  if (notifyStop_ >= 0) {
    // The eventfd is never read, so it stays readable after this write and ends the watcher's poll
    // even if that poll starts later.
    const uint64_t one = 1;
    if (::write(notifyStop_, &one, sizeof one) < 0) GLog(kOptLogError, "%s: errno = %u", "Shutdown", unsigned(errno));
  }
  if (notifyThread_.joinable()) notifyThread_.join();
  std::map<std::string, std::shared_ptr<GCam>> cams;
  {
    std::lock_guard<std::mutex> lk(mu_);
    cams.swap(cams_);
  }
  cams.clear();
}

GMngr::~GMngr() {
  GLog(kOptLogInfo, "%s: <--", "~GMngr");
  Shutdown();
  GLog(kOptLogInfo, "%s: -->", "~GMngr");
  for (auto& a : adapters_) sockclose(a->sendSocket), a->recvSocket = -1;
  sockclose(wake_);
  if (notifyStop_ >= 0) ::close(notifyStop_);
}

void GMngr::wake() {
  if (wake_ >= 0) {
    char t = 't';
    ::send(wake_, &t, 1, MSG_NOSIGNAL);
  }
}

// Takes the low byte of the counter shared between processes and skips 0. With the counter at 255,
// the first increment gives 256, whose low byte is 0, and the second gives 257, so the id is 1.
uint8_t GMngr::NextConnectionId() {
  for (;;) {
    uint32_t v = counter_.Increment();
    if (v & 0xFF) return uint8_t(v & 0xFF);
  }
}

bool GMngr::SetHotplugIfNone(std::function<void()> hotplug) {
  std::lock_guard<std::mutex> lk(hotplugMu_);
  if (hasCallback_ || !hotplug) return false;
  hotplug_ = std::move(hotplug);
  hasCallback_ = true;
  return true;
}

// The callback is copied under the lock and run without it, so it may call SetHotplugIfNone
// without a deadlock.
void GMngr::NotifyHost() {
  std::function<void()> cb;
  {
    std::lock_guard<std::mutex> lk(hotplugMu_);
    if (hasCallback_) cb = hotplug_;
  }
  if (cb) cb();
}

// Only counts and wakes. The loop swaps the count for 0 and runs notifyproc once, so several
// changes between two passes cost one rescan.
void GMngr::NotifyNetworkChange() {
  uint32_t n = ++notifyCount_;
  GLog(kOptLogInfo, "%s: notify = %u", "notifyloop", n);
  wake();
}

std::vector<std::shared_ptr<GCam>> GMngr::Cameras() {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<std::shared_ptr<GCam>> v;
  for (auto& [sid, c] : cams_) v.push_back(c);
  return v;
}

std::vector<std::shared_ptr<GAdapter>> GMngr::Adapters() {
  std::lock_guard<std::mutex> lk(adaptersMu_);
  return {adapters_.begin(), adapters_.end()};
}

std::shared_ptr<GCam> GMngr::FindBySn(const std::string& sn) {
  std::lock_guard<std::mutex> lk(mu_);
  for (auto& [sid, c] : cams_)
    if (c->info().sn == sn) return c;
  return nullptr;
}

std::shared_ptr<GCam> GMngr::FindByIp(const std::string& ip) {
  std::lock_guard<std::mutex> lk(mu_);
  for (auto& [sid, c] : cams_)
    if (c->info().ip == ip) return c;
  return nullptr;
}

std::shared_ptr<GCam> GMngr::FindByName(const std::string& name) {
  std::lock_guard<std::mutex> lk(mu_);
  for (auto& [sid, c] : cams_) {
    std::string n = c->name();
    if (!n.empty() && n == name) return c;
  }
  return nullptr;
}

// Picks the lookup by prefix; a leading ~ tries the rest as a sid and then as an sn. An id with no
// known prefix loses its first four characters and the rest is taken as the sn, so abcd123 looks
// for 123.
std::shared_ptr<GCam> GMngr::FindCamera(const std::string& id) {
  if (id.rfind("~", 0) == 0) {
    std::string x = id.substr(1);
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto it = cams_.find(x);
      if (it != cams_.end()) return it->second;
    }
    return FindBySn(x);
  }
  if (id.rfind("ip:", 0) == 0) return FindByIp(id.substr(3));
  if (id.rfind("sn:", 0) == 0) return FindBySn(id.substr(3));
  if (id.rfind("name:", 0) == 0) return FindByName(id.substr(5));
  if (id.size() <= 4) return nullptr;
  return FindBySn(id.substr(4));
}

// Queues a request for the loop thread and blocks in Wait for the outcome. The camera's adapter
// must still be in the list, because send looks it up there.
HRESULT GMngr::put(std::shared_ptr<GCmd> c, GCam& cam, uint16_t timeoutMs) {
  {
    std::lock_guard<std::mutex> lk(adaptersMu_);
    if (std::find(adapters_.begin(), adapters_.end(), cam.adapter()) == adapters_.end()) return E_INVALIDARG;
  }
  const uint8_t* m = cam.adapter()->mac;
  uint32_t v0 = 0;
  std::memcpy(&v0, m, 4);
  // The adapter's six MAC bytes travel in the request: four in val[0], two in the low half of
  // val[1], whose upper half is kept. Bytes 0x12 and 0x34 in m[4] and m[5] become 0x3412; send
  // takes them apart again.
  c->val[0] = int32_t(v0);
  c->val[1] = int32_t((uint32_t(c->val[1]) & 0xFFFF0000u) | uint32_t(m[4] | (m[5] << 8)));
  c->kind = 'P';
  c->limit = 0;
  c->timeout = uint16_t((timeoutMs ? timeoutMs : timeout_.load()) * (Lenient() ? 2 : 1));
  c->waiting = 1;
  c->res = std::make_shared<GRes>();
  {
    std::lock_guard<std::mutex> lk(mu_);
    c->seq = ++seq_;
    pending_.push_back(c);
  }
  wake();
  // Covers the attempts the loop makes: 3 tries of 200 ms give 3 * 200 + 15 = 615 ms, the 15
  // leaving the loop room to report its own time-out first.
  const uint32_t waitMs = uint32_t(EffectiveRetry()) * c->timeout + 15;
  GLog(kOptLogFrame,
       "%s: seq = 0x%08x, para = 0x%08x, val = [%d, %d], timeout = %hu, retry = %hu, resend = %hu, waittime = %hu",
       "put", c->seq, c->code, c->val[0], c->val[1], c->timeout, EffectiveRetry(), c->copies, uint16_t(waitMs));
  return Wait(c, waitMs);
}

// Starts the oldest queued request unless one is in flight. A retry renews sent but not first, so
// the log can show the whole delay.
void GMngr::next() {
  if (current_) return;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (pending_.empty()) return;
    current_ = pending_.front();
    pending_.pop_front();
  }
  current_->sent = current_->first = Now();
  send(*current_);
}

// Lays out a 4-byte header, seq at 4, code at 8 and the data from 12. If no open adapter has the
// MAC any more, nothing goes out and the request runs into the loop's time-out. adaptersMu_ stays
// held during the send so that notifyproc cannot close the socket in between.
void GMngr::send(const GCmd& c) {
  uint8_t mac[6];
  uint32_t v0 = uint32_t(c.val[0]), v1 = uint32_t(c.val[1]);
  std::memcpy(mac, &v0, 4);
  mac[4] = uint8_t(v1);
  mac[5] = uint8_t(v1 >> 8);
  std::vector<uint8_t> d(12 + c.data.size());
  WrHeader(d.data(), 0, 'P');
  Wr32(&d[4], c.seq);
  Wr32(&d[8], c.code);
  if (!c.data.empty()) std::memcpy(&d[12], c.data.data(), c.data.size());
  std::lock_guard<std::mutex> lk(adaptersMu_);
  for (auto& a : adapters_)
    if (std::memcmp(a->mac, mac, 6) == 0 && a->sendSocket >= 0) {
      if (socksendto(a->sendSocket, d.data(), d.size(), a->bcast) > 0) ++a->sent;
      return;
    }
}

void GMngr::AddAdapter(const std::shared_ptr<GAdapter>& a, const char* who) {
  GLog(kOptLogInfo, "%s: %s, mtu = %d, speed = %s, ifindex = %d, desc = %s, pci = %s", who, a->ip.c_str(), int(a->mtu),
       SpeedText(a->speed).c_str(), int(a->ifindex), a->desc.c_str(), a->pci.c_str());
  std::lock_guard<std::mutex> lk(adaptersMu_);
  adapters_.push_back(a);
}

void GMngr::initloop() {
  GLog(kOptLogInfo, "%s", "initloop");
  for (auto& a : BuildAdapterList(env_.net)) {
    auto p = std::make_shared<GAdapter>(std::move(a));
    if (socknewEx(*p)) AddAdapter(p, "initloop");
  }
  // Without its stop signal the thread could never be ended: then no address watch.
  if (notifyStop_ >= 0) notifyThread_ = std::thread([this] { notifyloop(); });
}

void GMngr::notifyloop() {
  GLog(kOptLogInfo, "%s: <--", "notifyloop");
  NetChangeWatch watch;
  // Blocks until the system reports an address change or the manager ends.
  while (!stop_.load()) {
    pollfd pf[2] = {{notifyStop_, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    if (::poll(pf, watch.fd() >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if (stop_.load() || (pf[0].revents & POLLIN)) break;
    if ((pf[1].revents & POLLIN) && watch.Drain()) NotifyNetworkChange();
  }
  GLog(kOptLogInfo, "%s: -->", "notifyloop");
}

// TryWait takes the signal away, so one Set is acted on by a single process, whichever polls
// first.
void GMngr::CheckGlobalStop() {
  if (!gstop_.TryWait()) return;
  GLog(kOptLogInfo, "%s", "notifystop");
  std::vector<std::shared_ptr<GCam>> cams;
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& [sid, c] : cams_) {
      GLog(kOptLogInfo, "%s: sid = %s, model = %s, ifindex = %d", "notifystop", sid.c_str(), c->info().model.c_str(),
           int(c->adapter()->ifindex));
      cams.push_back(c);
    }
  }
  // Outside the map's lock; the events themselves reach the hosts on each camera's own thread.
  for (auto& c : cams) c->MarkDisconnected();
}

// Brings the adapter list in line with the system. To stay open, an entry must match a fresh one
// in index, MTU, MAC, name and address; a changed MTU alone closes it, and it comes back as a new
// adapter once the old entry is gone.
void GMngr::notifyproc() {
  GLog(kOptLogInfo, "%s", "notifyproc");
  std::vector<GAdapter> fresh = BuildAdapterList(env_.net);
  bool closed = false;
  std::vector<std::shared_ptr<GAdapter>> current = Adapters();
  for (auto& a : current) {
    if (a->sendSocket < 0) continue;
    bool same = std::any_of(fresh.begin(), fresh.end(), [&](const GAdapter& f) {
      return f.ifindex == a->ifindex && f.mtu == a->mtu && std::memcmp(f.mac, a->mac, 6) == 0 && f.name == a->name &&
             f.address.sin_addr.s_addr == a->address.sin_addr.s_addr;
    });
    if (!same) {
      GLog(kOptLogInfo, "%s: del, %s, mtu = %d, ifindex = %d", "notifyproc", a->ip.c_str(), int(a->mtu), int(a->ifindex));
      std::lock_guard<std::mutex> lk(adaptersMu_);
      sockclose(a->sendSocket);
      a->recvSocket = -1;
      closed = true;
    }
  }
  // Has to come before the list is read again: a closed entry still in it would count as known
  // below and keep its replacement out.
  if (closed) cleanadapter(false);
  current = Adapters();
  for (auto& f : fresh) {
    // One match in index, MAC or name is enough here. A closed adapter that a camera still holds
    // therefore blocks its successor until the camera expires and cleanadapter(true) asks for
    // another round.
    bool known = std::any_of(current.begin(), current.end(), [&](const std::shared_ptr<GAdapter>& a) {
      return a->ifindex == f.ifindex || std::memcmp(a->mac, f.mac, 6) == 0 || a->name == f.name;
    });
    if (known) continue;
    auto p = std::make_shared<GAdapter>(std::move(f));
    if (socknewEx(*p)) AddAdapter(p, "notifyproc");
  }
}

// Erases closed adapters that no camera in the map uses. With retry it also raises notifyCount_,
// which the loop checks later in the same pass, so notifyproc can add what the erased entry was
// blocking.
void GMngr::cleanadapter(bool retry) {
  GLog(kOptLogInfo, "%s: retry = %d", "cleanadapter", int(retry));
  std::vector<std::shared_ptr<GCam>> cams = Cameras();
  {
    std::lock_guard<std::mutex> lk(adaptersMu_);
    for (auto it = adapters_.begin(); it != adapters_.end();) {
      const auto& a = *it;
      bool held = std::any_of(cams.begin(), cams.end(), [&](const auto& c) { return c->adapter() == a; });
      if (a->sendSocket < 0 && !held) {
        GLog(kOptLogInfo, "%s: %s, mtu = %d, ifindex = %d", "cleanadapter", a->ip.c_str(), int(a->mtu), int(a->ifindex));
        it = adapters_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (retry) {
    uint32_t n = ++notifyCount_;
    GLog(kOptLogInfo, "%s: notify = %u", "cleanadapter", n);
  }
}

void GMngr::broadcast() {
  uint8_t req[30] = {};
  WrHeader(req, 0, 'B');
  std::lock_guard<std::mutex> lk(adaptersMu_);
  for (auto& a : adapters_) {
    if (a->sent % 10 == 0)
      GLog(kOptLogFrame, "%s: %s, send = %d, recv = %d", "broadcast", a->ip.c_str(), a->sent, a->received);
    if (a->sendSocket >= 0 && socksendto(a->sendSocket, req, sizeof req, a->bcast) > 0) ++a->sent;
  }
}

namespace {
// Returns the first size, from large to small, that fits the MTU together with hsize and 28. With
// hsize 16, an MTU of 1500 gives 1408 (16 + 1408 + 28 = 1452), and 9000 gives 8832 from the first
// table (8876). An MTU too small for all four still yields 1408.
uint32_t ChooseDsize(const GDeviceInfo& r, uint32_t mtu, uint32_t hsize) {
  static const uint32_t kLarge[] = {8832, 6400, 3968, 1408};
  static const uint32_t kSecond[] = {8000, 6400, 4000, 1408};
  static const uint32_t kThird[] = {8800, 6400, 4000, 1408};
  const uint32_t* sizes = (r.flags2 >> 8) & 1 ? kLarge : ((r.flags >> 45) & 1) ? kSecond : kThird;
  for (int i = 0; i < 4; ++i)
    if (uint64_t(hsize) + sizes[i] + 28 <= mtu) return sizes[i];
  return 1408;
}
}  // namespace

// Handles one broadcast reply in two steps. The short identity read is enough to refresh or rename
// a known camera; only an unknown sid goes on to the full record, from which the camera is built.
// Host callbacks wait until mu_ is released.
void GMngr::discovery(const uint8_t* d, size_t n, const std::shared_ptr<GAdapter>& a, const sockaddr_in& from) {
  GDeviceInfo id;
  if (!ReadIdentity(d, n, id)) return;
  CompleteIdentity(id, from, a->ifindex);
  enum { kNew, kRenamed, kUnchanged, kConflict } result = kNew;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = cams_.find(id.sid);
    if (it != cams_.end()) {
      auto& cam = it->second;
      if (std::memcmp(cam->adapter()->mac, a->mac, 6) == 0) {
        cam->StampSeen();
        if (cam->name() != id.name) {
          cam->SetName(id.name);
          result = kRenamed;
        } else {
          result = kUnchanged;
        }
      } else {
        result = kConflict;
      }
    }
  }
  if (result == kConflict) GLog(kOptLogInfo, "%s: conflict, sid = %s", "discovery", id.sid.c_str());
  if (result == kRenamed) {
    GLog(kOptLogInfo, "%s: update name", "discovery");
    NotifyHost();
  }
  if (result != kNew) return;

  GDeviceInfo rec;
  bool accepted = false;
  int hsize = -1;
  if (n > 0 && d[0] >= 1 && d[0] <= 127 && ReadDeviceInfo(d, n, rec)) {
    CompleteIdentity(rec, from, a->ifindex);
    if (rec.TrailerOk()) {
      hsize = rec.hsizecode == 0 ? 16 : rec.hsizecode == 1 ? 18 : -1;
      GLog(kOptLogInfo,
           "%s: ip = %s, pdate = %s, model = %s, hwver = %s, fwver = %s, fpgaver = %s, res = %u, hsize = %d",
           "gige_unpack", rec.ip.c_str(), rec.pdate.c_str(), rec.model.c_str(), rec.hwver.c_str(), rec.fwver.c_str(),
           rec.fpgaver.c_str(), unsigned(rec.resolutions.size()), hsize);
      accepted = !rec.model.empty() && !rec.resolutions.empty() && rec.resolutions.size() <= 16 &&
                 !rec.params.empty() && hsize > 0;
    } else {
      GLog(kOptLogError, "%s: bad magic", "gige_unpack");
    }
    if (!accepted && !Lenient()) {
      GLog(kOptLogError, "%s: failed, ip = %s", "gige_unpack", rec.ip.c_str());
      return;
    }
  } else {
    // A record that cannot be read at all has nothing to go on with, in any mode.
    GLog(kOptLogError, "%s: failed, ip = %s", "gige_unpack", id.ip.c_str());
    return;
  }
  if (hsize < 0) hsize = 16;
  if (!fix_camera(rec, from, a->ifindex)) return;
  if (rec.resolutions.empty()) return;  // the stream needs at least one resolution
  const uint32_t dsize = ChooseDsize(rec, a->mtu, uint32_t(hsize));
  auto cam = std::make_shared<GCam>(*this, a, uint32_t(hsize), dsize, rec);
  bool inserted;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The key comes from the full record, not from the identity looked up above, so it is checked
    // again here: emplace leaves an existing entry alone and the new camera is dropped.
    inserted = cams_.emplace(rec.sid, cam).second;
  }
  if (inserted) {
    GLog(kOptLogInfo, "%s: ok, sid = %s", "discovery", rec.sid.c_str());
    NotifyHost();
  } else {
    GLog(kOptLogInfo, "%s: conflict, sid = %s", "discovery", rec.sid.c_str());
  }
}

// Runs on the loop thread until running_ is cleared. A pass waits in poll for at most 5 ms and
// works on copies of the adapter and camera lists taken at its start, so a camera found in this
// pass is first polled in the next one.
void GMngr::loop() {
  GLog(kOptLogInfo, "%s: <--", "loop");
  initloop();
  lastBroadcast_ = Now();
  broadcast();
  std::vector<pollfd> fds;
  uint8_t buf[1500];
  while (running_.load()) {
    // 1. read set
    fds.clear();
    auto add = [&](int s) {
      if (s < 0 || fds.size() >= 64) return;
      for (auto& f : fds)
        if (f.fd == s) return;
      fds.push_back({s, POLLIN, 0});
    };
    add(wake_);
    std::vector<std::shared_ptr<GAdapter>> ads = Adapters();
    for (auto& a : ads) add(a->recvSocket);
    std::vector<std::shared_ptr<GCam>> cams = Cameras();
    for (auto& c : cams) add(c->socket());
    ::poll(fds.data(), fds.size(), 5);
    // An error counts as readable too, so that the read that follows picks it up instead of poll
    // returning at once again and again.
    auto readable = [&](int s) {
      for (auto& f : fds)
        if (f.fd == s) return (f.revents & (POLLIN | POLLERR)) != 0;
      return false;
    };
    if (!running_.load()) break;
    // 3. requests and periodic channel steps
    next();
    for (auto& c : cams) c->next();
    // 4. wake socket
    if (readable(wake_))
      while (::recv(wake_, buf, 1, 0) > 0) {
      }
    // 5. adapters
    for (auto& a : ads) {
      if (a->recvSocket < 0 || !readable(a->recvSocket)) continue;
      for (;;) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(a->recvSocket, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 3) break;
        if (!HasMagic(buf, size_t(n))) continue;
        ++a->received;
        if (buf[3] == 'B') {
          discovery(buf + 4, size_t(n) - 4, a, from);
        } else if (buf[3] == 'R' && n > 11) {
          // A late reply to an earlier request carries another seq and is ignored. next sends at
          // once if the reply has freed current_.
          if (current_ && Rd32(buf + 4) == current_->seq) res(buf, size_t(n));
          next();
        }
      }
    }
    // 6. cameras
    for (auto& c : cams) {
      if (c->socket() < 0 || !readable(c->socket())) continue;
      for (;;) {
        ssize_t n = ::recv(c->socket(), buf, sizeof buf, 0);
        if (n <= 3) break;
        if (c->DrawLoss()) break;
        c->onread(buf, size_t(n));
      }
    }
    // 7. expiry
    bool removed = false;
    for (auto& c : cams)
      if (c->timeout()) {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = cams_.find(c->sid());
        if (it != cams_.end() && it->second == c) {
          cams_.erase(it);
          removed = true;
        }
      }
    cams.clear();
    if (removed) {
      NotifyHost();
      cleanadapter(true);
    }
    // 8. broadcast
    const uint32_t now = Now();
    if (now - lastBroadcast_ > 999) {
      broadcast();
      lastBroadcast_ = now;
    }
    // 9. manager request time-out
    LoopStep();
    if (current_ && now - current_->sent >= current_->timeout) {
      // With EffectiveRetry() at 3, the first two time-outs send again and the third gives up,
      // three sends in all, which is what put allows for. A request no longer marked waiting is
      // dropped without another send.
      if (current_->waiting && ++current_->retries < EffectiveRetry()) {
        GLog(kOptLogInfo, "%s: retry = %u, para = 0x%08x, delta = %u", "timeout", current_->retries, current_->code,
             now - current_->first);
        current_->sent = now;
        send(*current_);
      } else {
        GLog(kOptLogError, "%s: give up, para = 0x%08x, delta = %u", "timeout", current_->code, now - current_->first);
        if (current_->waiting && current_->res) current_->res->Complete(RPC_E_TIMEOUT);
        current_.reset();
        next();
      }
    }
    // 10. network changes and the global stop of another process
    if (notifyCount_.exchange(0) != 0) notifyproc();
    CheckGlobalStop();
    ++passes_;
  }
  GLog(kOptLogInfo, "%s: -->", "loop");
}

// ---- process-wide start ----

namespace {
// Neither is ever destroyed: the library's unload runs after static destructors at process
// exit and still asks for the manager.
std::mutex& g_mngrMu = *new std::mutex;
std::shared_ptr<GMngr>& g_mngr = *new std::shared_ptr<GMngr>;
MngrEnv& InitEnv() {
  static MngrEnv env;
  return env;
}
}  // namespace

void SetInitEnv(const MngrEnv& env) { InitEnv() = env; }

// Accepts an IPv4 address, a colon and a port, and points discovery there. A missing colon, a
// malformed address, one outside the 127 network or a port outside 1 to 65535 returns false and
// leaves env unchanged.
bool SimTargetFromText(const char* text, MngrEnv& env) {
  if (!text || !*text) return false;
  std::string s(text);
  size_t colon = s.rfind(':');
  in_addr a{};
  if (colon == std::string::npos || inet_pton(AF_INET, s.substr(0, colon).c_str(), &a) != 1) return false;
  if ((ntohl(a.s_addr) >> 24) != 127) return false;  // loopback only
  long port = std::strtol(s.c_str() + colon + 1, nullptr, 10);
  if (port <= 0 || port > 65535) return false;
  env.net.target = a.s_addr;
  env.net.discoveryPort = uint16_t(port);
  // One synthetic Ethernet-like adapter on the loopback address itself; one that broadcasts to
  // the loopback network (to find several cameras) sends from the usual loopback address.
  if (ntohl(a.s_addr) == 0x7FFFFFFFu) a.s_addr = htonl(INADDR_LOOPBACK);
  // The lambda keeps the adjusted address, while env.net.target was set before the adjustment: a
  // broadcast target stays one, and only the adapter's own address becomes the usual loopback one.
  env.net.scan = [a] {
    AdapterScan l;
    l.name = "lo";
    l.desc = "loopback";
    l.ifindex = 1;
    l.mtu = 1500;
    l.type = 6;
    l.up = true;
    l.hw = {0x02, 0, 0x7f, 0, 0, 1};
    l.unicast4 = {a};
    l.hasUnicast = true;
    return std::vector<AdapterScan>{l};
  };
  return true;
}

// The returned copy keeps the manager object alive even if gige_fini runs meanwhile. It is null
// before gige_init and after gige_fini.
std::shared_ptr<GMngr> TheManager() {
  std::lock_guard<std::mutex> lk(g_mngrMu);
  return g_mngr;
}

// The first call creates the manager and returns S_OK. Later calls ignore options and return S_OK
// only if their callback was taken because none was set, else S_FALSE.
HRESULT gige_init(const char* options, std::function<void()> hotplug) {
  std::shared_ptr<GMngr> m;
  {
    std::lock_guard<std::mutex> lk(g_mngrMu);
    if (!g_mngr) {
      GLog(kOptLogInfo, "%s: opt = %s", "gige_init", options ? options : "");
      if (OptionsWantWifi(options)) g_cfg.SupportWifi = true;
      GLog(kOptLogInfo, "%s: resendTrigger = %hu, timeout = %hu, retry = %hu", "ginit", g_cfg.GvcpResendTrigger.load(),
           g_cfg.GvcpTimeout.load(), g_cfg.GvcpRetry.load());
      MngrEnv env = InitEnv();
      // Manual tests point discovery at a simulated camera on loopback.
      SimTargetFromText(std::getenv("NEMBRA_GIGE_SIM"), env);
      g_mngr = std::make_shared<GMngr>(std::move(hotplug), env);
      return S_OK;
    }
    m = g_mngr;
  }
  if (hotplug && m->SetHotplugIfNone(std::move(hotplug))) return S_OK;
  return S_FALSE;
}

// Taking the pointer out first makes TheManager return null from then on. Shutdown joins outside
// g_mngrMu because a host callback on the loop thread may need that lock, and the join would then
// never end.
void gige_fini() {
  GLog(kOptLogInfo, "%s", "gige_fini");
  std::shared_ptr<GMngr> m;
  {
    std::lock_guard<std::mutex> lk(g_mngrMu);
    m.swap(g_mngr);
  }
  // Its threads end here; the object itself goes with the last caller that still holds it.
  if (m) m->Shutdown();
  m.reset();
}

void EnumGigeDevices(std::vector<DeviceListEntry>& list) {
  std::shared_ptr<GMngr> m = TheManager();
  if (!m) return;
  for (auto& c : m->Cameras()) {
    DeviceListEntry e{};
    win::U16Copy(e.displayname, 64, c->displayName());
    win::U16Copy(e.id, 64, c->wideId());
    e.model = c->model();
    list.push_back(e);
  }
}

// ipOut is written only on S_OK. Having no manager gives E_UNEXPECTED, a null or unknown id
// E_INVALIDARG.
HRESULT FindGigeDevice(const char16_t* id, std::string& ipOut) {
  std::shared_ptr<GMngr> m = TheManager();
  if (!m) return E_UNEXPECTED;
  if (!id) return E_INVALIDARG;
  auto c = m->FindCamera(win::Utf16ToUtf8(id));
  if (!c) return E_INVALIDARG;
  ipOut = c->info().ip;
  return S_OK;
}

}  // namespace gige

// ---- the library's entry points of the backend ----
// They live beside the manager so that every program that links the manager gets them in
// place of the library's stand-ins (a static link pulls this file in for the manager).

HRESULT gige_init(const char* options, HotplugCallable hotplug) { return gige::gige_init(options, std::move(hotplug)); }

bool gige_destroy() {
  if (!gige::TheManager()) return false;
  gige::gige_fini();
  return true;
}

// Opens a camera that discovery has already found. Null comes back without a manager, for a null
// or unknown id, or when MakeImplG returns null.
ICam* new_gcam(const char16_t* id, const char16_t* options) {
  using namespace gige;
  std::shared_ptr<GMngr> m = TheManager();
  if (!m || !id) return nullptr;
  const std::string sid = win::Utf16ToUtf8(id);
  std::shared_ptr<GCam> ch = m->FindCamera(sid);
  if (!ch) return nullptr;
  const GDeviceInfo& info = ch->info();
  GLog(kOptLogInfo, "%s: sid = %s, oem = %s, model = %s", "new_gcam", info.sid.c_str(), info.oem.c_str(),
       info.model.c_str());
  ImplG* impl = MakeImplG(std::move(ch), options);
  ICam* cam = impl ? impl->cam() : nullptr;
  GLog(kOptLogInfo, "%s: h = %p", "new_gcam", static_cast<void*>(cam));
  return cam;
}
