// The GigE backend's network: UDP socket helpers, the adapter scan and its filter, and the
// injectable network environment that lets tests run the real protocol on loopback.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gige {

constexpr uint16_t kDiscoveryPort = 59018;
constexpr size_t kMinDatagram = 30;

// One interface as the system reports it, before the filter.
struct AdapterScan {
  std::string name;  // system name of the interface
  std::string desc;  // description (driver), may be empty
  std::string pci;   // PCI location path, may be empty
  uint32_t ifindex = 0;
  uint32_t mtu = 0;
  int type = 0;  // 6 Ethernet, 71 IEEE 802.11, other values are other kinds
  bool up = false;
  // The kernel's own facts say no hardware is behind it: no device link, or a bridge, a
  // tun/tap device or a veth pair end. Cameras are never found there.
  bool isVirtual = false;
  std::vector<uint8_t> hw;          // hardware address
  std::vector<in_addr> unicast4;    // IPv4 unicast addresses in system order
  bool hasUnicast = false;          // any unicast address of any family
  uint64_t txBps = 0, rxBps = 0;    // link speed in bits per second
};

// One usable adapter. Records are held where they never move (cameras refer to them).
struct GAdapter {
  sockaddr_in address{};  // first IPv4 unicast address, port 0
  uint8_t mac[8] = {};
  uint32_t ifindex = 0;
  uint32_t mtu = 0;
  int32_t speed = 0;  // Mbit/s
  std::string desc, pci, name, ip;
  sockaddr_in bcast{};  // discovery target
  int sendSocket = -1;
  int recvSocket = -1;
  int32_t sent = 0;
  int32_t received = 0;
};

// Where the adapter list and the discovery target come from. The default scans the system
// and broadcasts to 255.255.255.255:59018; tests inject loopback adapters and targets.
struct NetEnv {
  std::function<std::vector<AdapterScan>()> scan;  // empty: ScanSystemAdapters
  in_addr_t target = htonl(INADDR_BROADCAST);       // network order
  uint16_t discoveryPort = kDiscoveryPort;          // host order
};

// Accept rule of the adapter scan.
bool AdapterAccepted(const AdapterScan& a, bool supportWifi);
// Interfaces of this machine from getifaddrs and /sys/class/net.
std::vector<AdapterScan> ScanSystemAdapters();
// Scan and filter: the first nine fields of the kept adapters.
std::vector<GAdapter> enum_adapter(const NetEnv& env);
// Full records: bcast from env, no sockets, counters 0.
std::vector<GAdapter> BuildAdapterList(const NetEnv& env);

// "2.5G", "100M" or "".
std::string SpeedText(int32_t mbps);
// Option string tokens split at ';': "wifi" switches wireless support on. Returns that flag.
bool OptionsWantWifi(const char* options);

int socksetopt(bool broadcast);
int socknew(const sockaddr_in& address, bool broadcast);
bool socknewEx(GAdapter& a);
// Payloads below 30 bytes go out zero-padded to 30.
int socksendto(int s, const void* data, size_t len, const sockaddr_in& target);
int socksend(int s, const void* data, size_t len);
void sockclose(int& s);

std::string IpText(const sockaddr_in& a);
sockaddr_in MakeAddr(in_addr_t addrNet, uint16_t portHost);

// Address-change notifications (netlink). fd() is readable after a change; Drain() empties it.
class NetChangeWatch {
 public:
  NetChangeWatch();
  ~NetChangeWatch();
  NetChangeWatch(const NetChangeWatch&) = delete;
  NetChangeWatch& operator=(const NetChangeWatch&) = delete;
  int fd() const { return fd_; }
  bool Drain();  // true when at least one message was read

 private:
  int fd_ = -1;
};

}  // namespace gige
