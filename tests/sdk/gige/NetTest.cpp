/*
 * Checks which network adapters camera discovery may use, how small datagrams go out, and how
 * processes share a counter and a stop signal by name. The adapter tests edit or inject scan
 * records, so their results don't depend on the machine's own links; one test instead builds
 * virtual links in a private namespace and runs the real scan on them. The socket test stays on
 * loopback. The counter and stop tests use named objects that outlive their handles, so each
 * unlinks its tag before it starts and again at its end.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "sdk/gige/GConfig.h"
#include "sdk/gige/GIpc.h"
#include "sdk/gige/GNet.h"
#include "tests/ChildProcess.h"
#include "tests/sdk/gige/GigeHarness.h"

using namespace gige;

namespace {

// An adapter that the filter accepts, for tests to spoil one property at a time. The ifindex, cut
// to 8 bits, is also passed on as the hardware address's distinguishing byte: index 2 shows up as
// mac[5] == 2 in the list test.
AdapterScan Eth(const char* name, const char* ip, uint32_t ifindex) {
  AdapterScan a = test::LoopAdapter(ip, ifindex, uint8_t(ifindex));
  a.name = name;
  a.desc = "e1000e";
  a.txBps = a.rxBps = 2500000000ull;
  return a;
}

std::string Tag() { return test::UniqueTag(); }

}  // namespace

TEST(GigeNet, AdapterFilter) {
  // Each edit is a lambda without captures, so it converts to the plain function pointer. The two
  // flags are the expected answers without and with Wi-Fi allowed; only the wireless case differs
  // between them.
  struct Case {
    const char* what;
    void (*edit)(AdapterScan&);
    bool wifiOff, wifiOn;
  } cases[] = {
      {"ethernet", [](AdapterScan&) {}, true, true},
      {"mtu 1459", [](AdapterScan& a) { a.mtu = 1459; }, false, false},
      {"8-byte hw", [](AdapterScan& a) { a.hw.resize(8); }, false, false},
      {"down", [](AdapterScan& a) { a.up = false; }, false, false},
      {"Hyper-V", [](AdapterScan& a) { a.desc = "Microsoft Hyper-V Network Adapter"; }, false, false},
      {"tap lower case", [](AdapterScan& a) { a.desc = "tap0"; }, true, true},
      {"no unicast", [](AdapterScan& a) { a.hasUnicast = false; }, false, false},
      {"wireless", [](AdapterScan& a) { a.type = 71; }, false, true},
      {"loopback kind", [](AdapterScan& a) { a.type = 772; }, false, false},
  };
  for (const auto& c : cases) {
    // A fresh adapter for each case, so a refusal can come only from the one field that was
    // edited.
    AdapterScan a = Eth("eth0", "127.0.0.1", 2);
    c.edit(a);
    EXPECT_EQ(AdapterAccepted(a, false), c.wifiOff) << c.what;
    EXPECT_EQ(AdapterAccepted(a, true), c.wifiOn) << c.what;
  }
}

TEST(GigeNet, AdapterListFromInjectedScan) {
  NetEnv env;
  env.target = htonl(INADDR_LOOPBACK);
  env.discoveryPort = 4242;
  env.scan = [] {
    auto v6only = Eth("eth1", "127.0.0.2", 3);
    // An adapter without an IPv4 address must drop out of the list, which leaves eth0 as its
    // single entry.
    v6only.unicast4.clear();
    return std::vector<AdapterScan>{Eth("eth0", "127.0.0.1", 2), v6only};
  };
  auto list = BuildAdapterList(env);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ip, "127.0.0.1");
  // Speed is in megabits: 2500000000 bits per second become 2500.
  EXPECT_EQ(list[0].speed, 2500);
  EXPECT_EQ(list[0].mac[5], 2);
  EXPECT_EQ(list[0].sendSocket, -1);
  // The port is set in host order in the environment and stored in network order, hence the ntohs.
  EXPECT_EQ(ntohs(list[0].bcast.sin_port), 4242);
  EXPECT_EQ(IpText(list[0].bcast), "127.0.0.1");
  // The real scan reads the machine without sending anything.
  for (const auto& a : ScanSystemAdapters()) EXPECT_FALSE(a.name.empty());
}

TEST(GigeNet, SpeedTextAndOptions) {
  EXPECT_EQ(SpeedText(2500), "2.5G");
  EXPECT_EQ(SpeedText(100), "100M");
  EXPECT_EQ(SpeedText(0), "");
  // The option must match a whole item between semicolons, in lower case; a null string counts as
  // no options.
  EXPECT_TRUE(OptionsWantWifi("wifi;x"));
  EXPECT_TRUE(OptionsWantWifi("x;wifi"));
  EXPECT_FALSE(OptionsWantWifi("Wifi"));
  EXPECT_FALSE(OptionsWantWifi("wifi2"));
  EXPECT_FALSE(OptionsWantWifi(nullptr));
}

TEST(GigeNet, ShortDatagramsArePaddedToThirty) {
  sockaddr_in lo = MakeAddr(htonl(INADDR_LOOPBACK), 0);
  int rx = socknew(lo, false);
  ASSERT_GE(rx, 0);
  socklen_t sl = sizeof lo;
  // The socket was bound to port 0, so the port the kernel picked has to be read back before
  // anything can be sent to it.
  getsockname(rx, reinterpret_cast<sockaddr*>(&lo), &sl);
  int tx = socknew(MakeAddr(htonl(INADDR_LOOPBACK), 0), false);
  ASSERT_GE(tx, 0);
  ASSERT_EQ(::connect(tx, reinterpret_cast<sockaddr*>(&lo), sizeof lo), 0);
  const uint8_t four[4] = {1, 2, 3, 4};
  // The result counts the padded length, not the 4 bytes handed in.
  EXPECT_EQ(socksend(tx, four, 4), 30);
  std::vector<uint8_t> big(40, 9);
  EXPECT_EQ(socksendto(tx, big.data(), big.size(), lo), 40);
  uint8_t buf[64];
  pollfd pf{rx, POLLIN, 0};
  ASSERT_EQ(::poll(&pf, 1, 1000), 1);
  ASSERT_EQ(::recv(rx, buf, sizeof buf, 0), 30);
  EXPECT_EQ(std::memcmp(buf, four, 4), 0);
  for (int i = 4; i < 30; ++i) EXPECT_EQ(buf[i], 0) << i;
  ASSERT_EQ(::poll(&pf, 1, 1000), 1);
  EXPECT_EQ(::recv(rx, buf, sizeof buf, 0), 40);
  sockclose(rx);
  sockclose(tx);
}

TEST(GigeIpc, SharedCounterAcrossProcesses) {
  const std::string tag = Tag();
  // A leftover object would continue its old numbering, and the first Increment would not return
  // 1.
  SharedCounter::Unlink(tag);
  {
    SharedCounter parent(tag);
    ASSERT_TRUE(parent.shared()) << parent.error();
    EXPECT_EQ(parent.Increment(), 1u);
    pid_t pid = fork();
    if (pid == 0) {
      SharedCounter child(tag);
      // The child finds the counter already there and continues its numbering.
      bool ok = child.shared() && child.Load() == 1 && child.Increment() == 2 && child.Increment() == 3;
      // _exit skips the test framework's exit handlers and buffered output, which the child
      // inherited through fork.
      _exit(ok ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // The parent took 1 and the child 2 and 3; having waited for the child, the parent must see 4.
    EXPECT_EQ(parent.Increment(), 4u);
  }
  // Per user: the name carries the uid and only the owner may open it.
  std::string name = IpcName("x", tag);
  EXPECT_NE(name.find(std::to_string(getuid())), std::string::npos);
  struct stat st {};
  // POSIX shared memory appears under /dev/shm on Linux, and IpcName supplies the leading slash.
  // The object is still there after the counter's scope has ended, since only Unlink removes its
  // name.
  std::string path = "/dev/shm" + IpcName("nembra-gige-cnt-cb508249-5cc3-4ff3-8b8a-2141afa9f644", tag);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  SharedCounter::Unlink(tag);
}

TEST(GigeIpc, CounterRefusesAnObjectOpenToOthers) {
  const std::string tag = Tag();
  std::string path = "/dev/shm" + IpcName("nembra-gige-cnt-cb508249-5cc3-4ff3-8b8a-2141afa9f644", tag);
  SharedCounter::Unlink(tag);
  {
    SharedCounter first(tag);
    ASSERT_TRUE(first.shared());
  }
  // Changes the mode of the object that the first counter left behind, so the second one finds an
  // existing object with the wrong permissions.
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  SharedCounter second(tag);
  EXPECT_FALSE(second.shared());
  // It still counts, privately.
  EXPECT_EQ(second.Increment(), 1u);
  SharedCounter::Unlink(tag);
}

TEST(GigeIpc, GlobalStopIsAutoReset) {
  const std::string tag = Tag();
  GlobalStop::Unlink(tag);
  GlobalStop a(tag), b(tag);
  ASSERT_TRUE(a.valid());
  EXPECT_FALSE(b.TryWait());
  EXPECT_TRUE(a.Set());
  EXPECT_TRUE(a.Set());  // still one signal
  // The wait through one handle consumes the signal set through the other, so the next TryWait
  // finds nothing even though Set was called twice.
  EXPECT_TRUE(b.TryWait());
  EXPECT_FALSE(a.TryWait());
  GlobalStop::Unlink(tag);
}

namespace {

// Runs one command without a shell; true when it exits with 0.
bool Run(std::vector<const char*> argv) {
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    // Hides the command's error text; callers go by the exit code alone.
    if (null >= 0) dup2(null, 2);
    execvp(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Lies outside the check codes 1 to 16 used below, so the test can tell a skip from a failure.
constexpr int kNoNamespace = 77;

// In a network namespace of its own (and a mount namespace, for a sysfs that shows it): a veth
// pair whose second end is a port of a bridge, all up and addressed as a camera network would
// be, and a tap device. The real scan finds them as Ethernet links that are up, and the filter
// refuses every one. The address watch sees the addresses come.
int VirtualLinksInANamespace() {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return kNoNamespace;
  // Mounts are made private first, or the new sysfs could spread to the mount namespace outside.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
    return kNoNamespace;
  // Created after unshare, so that it watches the new namespace, and before the first address is
  // added, so that no change is missed.
  NetChangeWatch watch;
  CHILD_CHECK(watch.fd() >= 0, 1);
  // The first use of the ip tool doubles as a probe: failure here skips the test, while later
  // commands must succeed.
  if (!Run({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"})) return kNoNamespace;
  CHILD_CHECK(Run({"ip", "link", "add", "br0", "type", "bridge"}), 2);
  CHILD_CHECK(Run({"ip", "link", "set", "v1", "master", "br0"}), 3);
  CHILD_CHECK(Run({"ip", "tuntap", "add", "dev", "tp0", "mode", "tap"}), 4);
  for (const char* dev : {"v0", "v1", "br0", "tp0"}) CHILD_CHECK(Run({"ip", "link", "set", dev, "up"}), 5);
  CHILD_CHECK(Run({"ip", "addr", "add", "10.77.0.1/24", "dev", "v0"}), 6);
  CHILD_CHECK(Run({"ip", "addr", "add", "10.77.0.2/24", "dev", "br0"}), 7);
  CHILD_CHECK(Run({"ip", "addr", "add", "10.78.0.1/24", "dev", "tp0"}), 8);
  pollfd pf{watch.fd(), POLLIN, 0};
  CHILD_CHECK(::poll(&pf, 1, 5000) == 1 && watch.Drain(), 9);
  CHILD_CHECK(!watch.Drain(), 10);  // drained: nothing further until the next change

  // Wait until the kernel reports the veth end and the bridge up (carrier comes a moment later).
  std::vector<AdapterScan> scan;
  // The pointer refers into scan and is void once scan is assigned again.
  auto find = [&](const char* name) -> const AdapterScan* {
    for (const auto& a : scan)
      if (a.name == name) return &a;
    return nullptr;
  };
  CHILD_CHECK(test::WaitFor([&] {
                scan = ScanSystemAdapters();
                return find("v0") && find("v0")->up && find("br0") && find("br0")->up;
              }),
              11);
  for (const char* name : {"v0", "br0", "tp0"}) {
    const AdapterScan* a = find(name);
    CHILD_CHECK(a != nullptr, 12);
    // Rules out the other grounds for refusal, such as a small MTU or a missing address, before
    // the virtual flag is checked.
    CHILD_CHECK(a->type == 6 && a->hw.size() == 6 && a->mtu >= 1460 && !a->unicast4.empty(), 13);
    CHILD_CHECK(a->isVirtual, 14);
    CHILD_CHECK(!AdapterAccepted(*a, true), 15);
  }
  // Discovery would broadcast on none of them.
  CHILD_CHECK(BuildAdapterList(NetEnv{}).empty(), 16);
  return 0;
}

}  // namespace

TEST(GigeNet, VirtualLinksAreRefusedOnARealScan) {
  // A child process is needed because unshare would otherwise move the test process itself into
  // the empty network.
  const int code = InChild(VirtualLinksInANamespace);
  if (code == kNoNamespace) GTEST_SKIP() << "no private network namespace or no ip tool here";
  EXPECT_EQ(code, 0);
}
