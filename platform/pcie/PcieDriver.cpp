#include "platform/pcie/PcieDriver.h"

#include <cerrno>
#include <mutex>

namespace pcie {

namespace {

struct Row {
  int error;
  DWORD win32;
};

// The one table between errno and the Windows error numbers the backend reports. A card
// held by another process (the lock is taken) reads as a sharing violation, as an unshared
// open does there.
constexpr Row kRows[] = {
    {ENOENT, 2},          {ENODEV, 2},        {ENXIO, 2},           {EACCES, 5},
    {EPERM, 5},           {ENOMEM, 8},        {EWOULDBLOCK, kErrSharingViolation},
    {EBUSY, 170},         {EINVAL, 87},       {ENOTTY, 1},          {EINTR, kErrOperationAborted},
    {ECANCELED, kErrOperationAborted},        {ETIMEDOUT, 1460},    {EIO, 31},
    {EFAULT, 998},        {ESHUTDOWN, kErrDeviceNotConnected},
};

std::mutex g_mu;
PcieDriver* g_driver = nullptr;

}  // namespace

DWORD Win32FromErrno(int error) {
  if (error == 0) return 0;
  for (const Row& r : kRows)
    if (r.error == error) return r.win32;
  return 31;  // ERROR_GEN_FAILURE
}

PcieDriver& DefaultPcieDriver() {
  static std::unique_ptr<PcieDriver> nodes = MakeNodeDriver();
  std::lock_guard<std::mutex> lk(g_mu);
  return g_driver ? *g_driver : *nodes;
}

void SetPcieDriver(PcieDriver* driver) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_driver = driver;
}

}  // namespace pcie
