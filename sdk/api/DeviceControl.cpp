/*
 * Switches USB devices off and on, and describes the nodes above them, through the text files of
 * sysfs. An exported call normalises its id, GetDevInst turns that into node directories, and
 * these are then written to or walked upwards. An id is either an interface path, which names one
 * location, or a driver id, which can match several nodes. Replug and enable therefore answer the
 * number of nodes that succeeded: 0 means each one failed, while a negative value means that none
 * was tried.
 */
#include "sdk/api/DeviceControl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/win/Clock.h"
#include "platform/win/Utf.h"
#include "sdk/api/Enumerate.h"
#include "sdk/api/ExportsCommon.h"
#include "sdk/usb/ModelTable.h"
#include "sdk/usb/UsbId.h"

namespace fs = std::filesystem;

namespace devctl {
namespace {

std::mutex g_rootMu;
std::string g_root = "/sys";

std::string Root() {
  std::lock_guard lk(g_rootMu);
  return g_root;
}

// A missing, unreadable or empty file gives an empty string, which callers treat as no value.
std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string s;
  if (!in || !std::getline(in, s)) return {};
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Takes one to four bare hex digits, which always fit 16 bits: "1a" gives 1, then 1 * 16 + 10 =
// 26. A 0x prefix fails at the x. On failure *out keeps its value, so callers preset it.
bool ReadHex(const fs::path& file, uint16_t* out) {
  const std::string s = ReadLine(file);
  if (s.empty() || s.size() > 4) return false;
  unsigned v = 0;
  for (char c : s) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + unsigned(d);
  }
  *out = uint16_t(v);
  return true;
}

// The device location of an interface path: the part after "vid_XXXX&pid_XXXX#". Only bus
// and port numbers may appear, so an id cannot point outside the device tree.
std::string PathLocation(const std::u16string& id) {
  const size_t first = id.find(u'#');
  if (first == std::u16string::npos) return {};
  const size_t second = id.find(u'#', first + 1);
  if (second == std::u16string::npos) return {};
  const size_t end = id.find(u'#', second + 1);
  const std::u16string loc = id.substr(second + 1, end == std::u16string::npos ? std::u16string::npos : end - second - 1);
  // The first character must be a digit because dots are allowed later: ".." would otherwise pass
  // and lead out of the directory.
  if (loc.empty() || loc[0] < u'0' || loc[0] > u'9') return {};
  for (char16_t c : loc)
    if (!((c >= u'0' && c <= u'9') || c == u'-' || c == u'.')) return {};
  return win::Utf16ToUtf8(loc);
}

bool IsPathId(const std::u16string& id) {
  return id.find(u"\\\\?\\usb#vid") != std::u16string::npos || id.find(u"\\\\?\\USB#VID") != std::u16string::npos;
}

// The kernel's authorized attribute takes a single character: 0 makes it drop the device's
// configuration, 1 lets the device be set up again. Without write permission on the file the
// answer is E_ACCESSDENIED.
HRESULT WriteAuthorized(const std::string& node, bool on) {
  const std::string file = node + "/authorized";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return MapErrno(errno);
  const char c = on ? '1' : '0';
  const HRESULT hr = ::write(fd, &c, 1) == 1 ? S_OK : MapErrno(errno);
  ::close(fd);
  return hr;
}

// Re-plug of one node: off, on, wait for the device to come back, open it and reset it.
HRESULT UsbReplug(const std::string& node, const std::u16string& id) {
  win::Clock& clock = win::DefaultClock();
  const bool driverId = !IsPathId(id);
  if (driverId) clock.SleepMs(200);
  HRESULT hr = WriteAuthorized(node, false);
  if (LogDebugOn()) LogPrint("%s: disable, errno = 0x%08x", "UsbReplug", unsigned(hr));
  if (FAILED(hr)) return hr;
  // The sleeps block the caller for each node: 1200 + 1800 = 3000 ms for a path id, and 200 + 1200
  // + 2000 = 3400 ms for a driver id.
  clock.SleepMs(1200);
  hr = WriteAuthorized(node, true);
  if (LogDebugOn()) LogPrint("%s: enable, errno = 0x%08x", "UsbReplug", unsigned(hr));
  if (FAILED(hr)) return hr;
  clock.SleepMs(driverId ? 2000 : 1800);
  const std::u16string text = id + u";updatefw";
  ICam* cam = OpenInternal(text.c_str());
  if (!cam) return E_POINTER;
  if (LogDebugOn()) LogPrint("%s: device reset", "UsbReplug");
  hr = cam->put_Option(0x22, 1);
  if (LogDebugOn()) LogPrint("%s: device reset, hr = 0x%08x", "UsbReplug", unsigned(hr));
  cam->Close();
  return hr;
}

HRESULT UsbEnable(const std::u16string& id, bool enable) {
  if (id.empty()) return E_INVALIDARG;
  std::vector<std::string> nodes;
  HRESULT hr = GetDevInst(id, nodes);
  if (FAILED(hr)) return hr;
  int count = 0;
  for (const std::string& node : nodes) {
    if (!enable && !IsPathId(id)) win::DefaultClock().SleepMs(200);
    hr = WriteAuthorized(node, enable);
    if (LogDebugOn()) LogPrint("%s: hr = 0x%08x", "UsbEnable", unsigned(hr));
    if (SUCCEEDED(hr)) ++count;
  }
  // A node that fails is only logged: with two nodes and one refused the answer is 1, not an
  // error.
  return count;
}

// GigE and empty ids are not device nodes of this machine.
HRESULT CheckId(const char16_t* id, std::u16string& norm) {
  if (!id || !id[0]) return E_INVALIDARG;
  norm = NormaliseDeviceId(id);
  if (norm.empty() || IsGigeId(norm)) return E_NOTIMPL;
  return S_OK;
}

struct NodeText {
  std::string hardwareId;
  std::string name;
  std::string provider;
  std::string version;
  std::string manufacturer;
};

// Tells the kind of node by the files it has: USB ids first, then PCI, then an ACPI hid. False
// means none of them could be read, which ends the walk in DumpDeviceInfo.
bool Describe(const fs::path& dir, NodeText& t) {
  std::error_code ec;
  uint16_t vid = 0, pid = 0, rev = 0;
  char buf[96];
  if (ReadHex(dir / "idVendor", &vid) && ReadHex(dir / "idProduct", &pid)) {
    // The result is ignored on purpose of the preset: without a readable bcdDevice the text ends
    // in REV_0000.
    ReadHex(dir / "bcdDevice", &rev);
    std::snprintf(buf, sizeof buf, "USB\\VID_%04X&PID_%04X&REV_%04X", vid, pid, rev);
    t.hardwareId = buf;
    t.name = ReadLine(dir / "product");
    t.manufacturer = ReadLine(dir / "manufacturer");
  } else if (fs::exists(dir / "vendor", ec) && fs::exists(dir / "device", ec)) {
    // PCI ids are written with a 0x prefix.
    unsigned v = 0, d = 0;
    // Here %x is used because it accepts the prefix that ReadHex refuses.
    if (std::sscanf(ReadLine(dir / "vendor").c_str(), "%x", &v) != 1 ||
        std::sscanf(ReadLine(dir / "device").c_str(), "%x", &d) != 1)
      return false;
    std::snprintf(buf, sizeof buf, "PCI\\VEN_%04X&DEV_%04X", v & 0xFFFF, d & 0xFFFF);
    t.hardwareId = buf;
  } else {
    const std::string hid = ReadLine(dir / "firmware_node" / "hid");
    if (hid.empty()) return false;
    t.hardwareId = "ACPI\\" + hid;
  }
  // The driver entry is a link whose last path part is the driver's name. A node without a driver
  // has no link and just keeps an empty provider.
  const fs::path driver = fs::read_symlink(dir / "driver", ec);
  if (!ec) t.provider = driver.filename().string();
  if (t.name.empty()) t.name = dir.filename().string();
  return true;
}

// A node "hub" with provider "usb" and manufacturer "(x)" gives "hub[usb;;x;" followed by the
// hardware id and "]". With those fields all empty the list collapses to "hub[;" and the id, so a
// reader cannot count on a fixed number of semicolons.
std::string Format(const NodeText& t) {
  std::string s = t.name + "[";
  if (!t.manufacturer.empty() || !t.provider.empty() || !t.version.empty()) {
    std::string m = t.manufacturer;
    if (m.size() >= 2 && m.front() == '(' && m.back() == ')') m = m.substr(1, m.size() - 2);
    s += t.provider + ";" + t.version + ";" + m;
  }
  return s + ";" + t.hardwareId + "]";
}

}  // namespace

void SetSysfsRootForTest(const std::string& root) {
  std::lock_guard lk(g_rootMu);
  g_root = root.empty() ? "/sys" : root;
}

HRESULT MapErrno(int error) {
  switch (error) {
    case 0:
      return S_OK;
    case ENOMEM:
      return E_OUTOFMEMORY;
    case EFAULT:
      return E_POINTER;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return E_INVALIDARG;
    case EACCES:
    case EPERM:
    case EROFS:
      return E_ACCESSDENIED;
    case EBUSY:
      return HRESULT_FROM_WIN32(ERROR_BUSY);
    default:
      return E_FAIL;
  }
}

HRESULT GetDevInst(const std::u16string& id, std::vector<std::string>& nodes) {
  nodes.clear();
  const fs::path devices = fs::path(Root()) / "bus" / "usb" / "devices";
  uint16_t vid = 0, pid = 0;
  unsigned instance = 0;
  std::error_code ec;
  if (DllParseToPidVid(id.c_str(), &vid, &pid)) {
    const std::string loc = PathLocation(id);
    uint16_t v = 0, p = 0;
    // The ids are compared again at the location, as another device may sit in that port by now.
    if (!loc.empty() && ReadHex(devices / loc / "idVendor", &v) && ReadHex(devices / loc / "idProduct", &p) &&
        v == vid && p == pid)
      nodes.push_back((devices / loc).string());
  } else if (ParseDriverId(id.c_str(), &instance, &pid)) {
    // With the error code passed in, a missing directory gives an empty loop instead of an
    // exception, and the call ends in E_INVALIDARG.
    for (const fs::directory_entry& e : fs::directory_iterator(devices, ec)) {
      const std::string name = e.path().filename().string();
      if (name.find(':') != std::string::npos) continue;  // interfaces, not devices
      uint16_t v = 0, p = 0;
      if (!ReadHex(e.path() / "idVendor", &v) || !ReadHex(e.path() / "idProduct", &p)) continue;
      if (p != 0 && p == pid && v != 0 && UsbVendorAccepted(v, p)) nodes.push_back(e.path().string());
    }
  } else {
    return E_INVALIDARG;
  }
  if (LogDebugOn()) LogPrint("%s: num = %u", "GetDevInst", unsigned(nodes.size()));
  return nodes.empty() ? E_INVALIDARG : S_OK;
}

std::vector<std::u16string> DumpDeviceInfo(const std::string& node) {
  std::vector<std::u16string> texts;
  std::error_code ec;
  // Entries under bus/usb/devices are links. Resolving them first makes parent_path climb the real
  // device tree instead of landing in the bus directory.
  fs::path cur = fs::canonical(node, ec);
  if (ec) return texts;
  const fs::path top = fs::canonical(fs::path(Root()) / "devices", ec);
  for (;;) {
    const fs::path parent = cur.parent_path();
    // Stops below the devices directory itself. From /sys/devices/pci0000:00/0000:00:14.0/usb1/1-2
    // the walk visits usb1, 0000:00:14.0 and pci0000:00, nearest first; the starting node is not
    // listed.
    if (parent == cur || parent.string().size() <= top.string().size()) break;
    NodeText t;
    if (!Describe(parent, t)) break;
    texts.push_back(win::Utf8ToUtf16(Format(t)));
    if (t.hardwareId.rfind("ACPI", 0) == 0) break;
    cur = parent;
  }
  return texts;
}

}  // namespace devctl

using namespace devctl;

NEMBRA_EXPORT HRESULT Nembra_Replug(const char16_t* id) {
  LOG_CALL("Kestrix_Replug", "%s", Narrow(id).c_str());
  std::u16string norm;
  HRESULT hr = CheckId(id, norm);
  if (FAILED(hr)) return hr;
  std::vector<std::string> nodes;
  if (FAILED(hr = GetDevInst(norm, nodes))) return hr;
  int count = 0;
  for (const std::string& node : nodes) {
    hr = UsbReplug(node, norm);
    if (LogDebugOn()) LogPrint("%s: hr = 0x%08x", "UsbReplug", unsigned(hr));
    if (SUCCEEDED(hr)) ++count;
  }
  return count;
}

// An alias names its target by linker symbol, so Nembra_Replug must stay defined in this source
// file under exactly that name.
NEMBRA_EXPORT HRESULT DllReplug(const char16_t* id) __attribute__((alias("Nembra_Replug")));

NEMBRA_EXPORT HRESULT Nembra_Enable(const char16_t* id, int enable) {
  LOG_CALL("Kestrix_Enable", "%s, %d", Narrow(id).c_str(), enable);
  std::u16string norm;
  const HRESULT hr = CheckId(id, norm);
  if (FAILED(hr)) return hr;
  return UsbEnable(norm, enable != 0);
}

NEMBRA_EXPORT void DllDumpStack(const char16_t* id, char16_t** buffers) {
  if (!id || !id[0] || !buffers) return;
  const std::u16string norm = NormaliseDeviceId(id);
  std::vector<std::string> nodes;
  if (FAILED(GetDevInst(norm, nodes))) return;
  // GetDevInst succeeds only with at least one node, so front() is valid. Of several matches only
  // the first is described.
  const std::vector<std::u16string> texts = DumpDeviceInfo(nodes.front());
  // The caller ends the buffer array with a null pointer unless it has an entry for each text, and
  // each buffer must hold kDumpTextChars characters. Buffers beyond the last text are left
  // untouched, as all are when the lookup fails.
  for (size_t i = 0; i < texts.size() && buffers[i]; ++i) win::U16Copy(buffers[i], kDumpTextChars, texts[i]);
}
