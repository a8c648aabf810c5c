/*
 * Finds the network interfaces a GigE camera can be reached through and supplies the UDP sockets
 * used on them. The adapter list is built in stages: a raw scan, injected or read from the system,
 * then the filter, then one record per accepted interface, and last the discovery target. Those
 * records start without sockets; socknewEx later binds one to an adapter's own address. Sockets
 * made here are non-blocking, and a failed creation is logged and reported as -1. NetChangeWatch
 * shares no state with the rest and tells only that something changed, so learning what changed
 * takes a new scan.
 */
#include "sdk/gige/GNet.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "sdk/gige/GConfig.h"

namespace gige {

bool AdapterAccepted(const AdapterScan& a, bool supportWifi) {
  static const char* const kVirtual[] = {"VirtualBox", "VMware", "Hyper-V", "TAP", "Npcap",
                                         "Wi-Fi Direct Virtual Adapter"};
  // The hardware address must be exactly six bytes because enum_adapter copies that many without
  // checking again.
  if (!a.hasUnicast || a.mtu < 1460 || a.hw.size() != 6 || !a.up) return false;
  if (!(a.type == 6 || (a.type == 71 && supportWifi))) return false;
  if (a.isVirtual) return false;
  // Case-sensitive substring match, so a longer description containing one of these names is
  // rejected too.
  for (const char* v : kVirtual)
    if (a.desc.find(v) != std::string::npos) return false;
  return true;
}

namespace {

std::string ReadLine(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::string s;
  std::getline(f, s);
  return s;
}

}  // namespace

std::vector<AdapterScan> ScanSystemAdapters() {
  std::vector<AdapterScan> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  // getifaddrs yields one entry per address, so an interface can appear several times. The map
  // holds indexes rather than pointers because out reallocates as it grows.
  std::map<std::string, size_t> byName;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_name) continue;
    auto [it, fresh] = byName.try_emplace(i->ifa_name, out.size());
    if (fresh) {
      out.emplace_back();
      out.back().name = i->ifa_name;
    }
    AdapterScan& a = out[it->second];
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      a.hasUnicast = true;
      a.unicast4.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      a.hasUnicast = true;
    } else if (i->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
      a.hw.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr));
    }
  }
  freeifaddrs(list);
  namespace fs = std::filesystem;
  for (auto& a : out) {
    fs::path dir = fs::path("/sys/class/net") / a.name;
    std::error_code ec;
    a.ifindex = if_nametoindex(a.name.c_str());
    // An unreadable file gives an empty line and so an MTU of 0, which the filter rejects.
    a.mtu = uint32_t(std::strtoul(ReadLine(dir / "mtu").c_str(), nullptr, 10));
    int arp = std::atoi(ReadLine(dir / "type").c_str());
    // Wireless interfaces also report link type 1, so these directories are what tells them from
    // wired ones.
    bool wireless = fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec);
    // Only real Ethernet-framed links count; bridges, tunnels and loopback have other kinds.
    a.type = arp == 1 ? (wireless ? 71 : 6) : arp;
    // Any other state counts as down, including "unknown", which some drivers report.
    a.up = ReadLine(dir / "operstate") == "up";
    long mbps = std::strtol(ReadLine(dir / "speed").c_str(), nullptr, 10);
    // A speed that is missing, zero or negative leaves both rates at 0.
    if (mbps > 0) a.txBps = a.rxBps = uint64_t(mbps) * 1000000u;
    fs::path dev = fs::read_symlink(dir / "device", ec);
    // Saved now because the calls below reuse ec.
    const bool hasDevice = !ec;
    if (hasDevice) {
      fs::path drv = fs::read_symlink(dir / "device" / "driver", ec);
      if (!ec) a.desc = drv.filename().string();
      fs::path real = fs::canonical(dir / "device", ec);
      if (!ec && real.string().find("/pci") != std::string::npos)
        a.pci = real.lexically_relative("/sys/devices").string();
    }
    a.isVirtual = !hasDevice || fs::exists(dir / "bridge", ec) || fs::exists(dir / "tun_flags", ec) || a.desc == "veth";
  }
  return out;
}

std::vector<GAdapter> enum_adapter(const NetEnv& env) {
  std::vector<AdapterScan> scan = env.scan ? env.scan() : ScanSystemAdapters();
  const bool wifi = g_cfg.SupportWifi;
  std::vector<GAdapter> out;
  for (const auto& s : scan) {
    // hasUnicast is also set by an IPv6 address, so an interface can pass the filter and still
    // have no IPv4 address to bind to.
    if (!AdapterAccepted(s, wifi) || s.unicast4.empty()) continue;
    GAdapter a;
    a.address.sin_family = AF_INET;
    a.address.sin_addr = s.unicast4.front();
    std::memcpy(a.mac, s.hw.data(), 6);
    a.ifindex = s.ifindex;
    a.mtu = s.mtu;
    // Mean of both directions in Mbit/s: 1000000000 each way gives 1000.
    a.speed = int32_t((s.txBps + s.rxBps) / 2 / 1000000u);
    // A description with any non-ASCII byte is dropped whole, not trimmed.
    bool ascii = std::all_of(s.desc.begin(), s.desc.end(), [](char c) { return uint8_t(c) < 128; });
    a.desc = ascii ? s.desc : std::string();
    a.pci = s.pci;
    a.name = s.name;
    a.ip = IpText(a.address);
    out.push_back(std::move(a));
  }
  GLog(kOptLogInfo, "%s: %u", "enum_adapter", unsigned(out.size()));
  return out;
}

std::vector<GAdapter> BuildAdapterList(const NetEnv& env) {
  auto list = enum_adapter(env);
  for (auto& a : list) a.bcast = MakeAddr(env.target, env.discoveryPort);
  return list;
}

// 2500 gives "2.5G", 1000 gives "1.0G", 100 gives "100M"; zero or less gives an empty text.
std::string SpeedText(int32_t mbps) {
  char t[32] = {};
  if (mbps >= 1000)
    std::snprintf(t, sizeof t, "%.1fG", mbps / 1000.0);
  else if (mbps > 0)
    std::snprintf(t, sizeof t, "%dM", mbps);
  return t;
}

bool OptionsWantWifi(const char* options) {
  if (!options || !*options) return false;
  std::string s(options);
  size_t start = 0;
  bool wifi = false;
  // For "a;wifi" (size 6) the tokens start at 0 and 2, then start becomes 7 and the loop ends. A
  // trailing ';' gives one empty token at start == size, which compare still accepts. Tokens must
  // match exactly, so " wifi" does not count.
  while (start <= s.size()) {
    size_t end = s.find(';', start);
    if (end == std::string::npos) end = s.size();
    if (s.compare(start, end - start, "wifi") == 0) wifi = true;
    start = end + 1;
  }
  return wifi;
}

int socksetopt(bool broadcast) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) {
    GLog(kOptLogError, "%s: errno = %u", "socksetopt", unsigned(errno));
    return -1;
  }
  int one = 1;
  if (broadcast && setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
    // Logged before the close, which could overwrite errno.
    GLog(kOptLogError, "%s: errno = %u", "socksetopt", unsigned(errno));
    ::close(s);
    return -1;
  }
  int fl = fcntl(s, F_GETFL);
  fcntl(s, F_SETFL, fl | O_NONBLOCK);
  return s;
}

// On success the caller owns the descriptor; on a failed bind it is closed here.
int socknew(const sockaddr_in& address, bool broadcast) {
  int s = socksetopt(broadcast);
  if (s < 0) return -1;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    GLog(kOptLogError, "%s: errno = %u", "socknew", unsigned(errno));
    ::close(s);
    return -1;
  }
  return s;
}

bool socknewEx(GAdapter& a) {
  sockaddr_in addr = a.address;
  // Port 0 lets the system pick a free port, so several sockets can share one adapter address.
  addr.sin_port = 0;
  int s = socknew(addr, true);
  if (s < 0) {
    a.sendSocket = a.recvSocket = -1;
    return false;
  }
  // Both fields hold the same descriptor. It must be closed once only, and the other field reset,
  // since sockclose clears just the one it is given.
  a.sendSocket = a.recvSocket = s;
  return true;
}

namespace {
int SendPadded(int s, const void* data, size_t len, const sockaddr_in* target, const char* name) {
  uint8_t pad[kMinDatagram];
  const void* p = data;
  size_t n = len;
  if (len < kMinDatagram) {
    std::memset(pad, 0, sizeof pad);
    // With a length of 0 data is not touched, and the datagram is all zeros.
    if (len) std::memcpy(pad, data, len);
    p = pad;
    n = kMinDatagram;
  }
  ssize_t r = target ? ::sendto(s, p, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(target), sizeof *target)
                     : ::send(s, p, n, MSG_NOSIGNAL);
  if (r <= 0) GLog(kOptLogError, "%s: errno = %u, len = %u", name, unsigned(errno), unsigned(len));
  // The count includes the padding: an 8-byte payload returns 30, so compare with the padded size.
  // A full send buffer returns -1 instead of waiting.
  return int(r);
}
}  // namespace

int socksendto(int s, const void* data, size_t len, const sockaddr_in& target) {
  return SendPadded(s, data, len, &target, "socksendto");
}
// Has no target, so the socket must already be connected.
int socksend(int s, const void* data, size_t len) { return SendPadded(s, data, len, nullptr, "socksend"); }

// Resetting the caller's variable makes a second call harmless.
void sockclose(int& s) {
  if (s >= 0) ::close(s);
  s = -1;
}

std::string IpText(const sockaddr_in& a) {
  char t[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, t, sizeof t);
  return t;
}

// Mixed byte orders: the address is stored as given, in network order, while the port is converted
// from host order.
sockaddr_in MakeAddr(in_addr_t addrNet, uint16_t portHost) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = addrNet;
  a.sin_port = htons(portHost);
  return a;
}

NetChangeWatch::NetChangeWatch() {
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd_ < 0) return;
  sockaddr_nl nl{};
  nl.nl_family = AF_NETLINK;
  // Link changes and IPv4 address changes are subscribed; IPv6 address changes are not.
  nl.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&nl), sizeof nl) != 0) {
    ::close(fd_);
    // A failed watch stays constructed with fd -1, and Drain then returns false.
    fd_ = -1;
  }
}

NetChangeWatch::~NetChangeWatch() {
  if (fd_ >= 0) ::close(fd_);
}

// Relies on the non-blocking socket: recv fails once the queue is empty, which ends the loop.
// Message contents are discarded, so a burst of changes counts as one.
bool NetChangeWatch::Drain() {
  if (fd_ < 0) return false;
  bool any = false;
  char buf[8192];
  while (::recv(fd_, buf, sizeof buf, 0) > 0) any = true;
  return any;
}

}  // namespace gige
