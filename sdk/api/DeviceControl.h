// Device control of USB cameras through the kernel's device tree (sysfs): re-plug, disable and
// enable a camera's device node (its "authorized" switch), and describe the chain of its
// parent nodes for diagnostics.
#pragma once

#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

namespace devctl {

// Each text DllDumpStack copies is cut to fit a buffer of this many wide characters.
constexpr size_t kDumpTextChars = 512;

// The sysfs nodes (device directories) of a USB id: the one device of an interface path, or
// every present device with the product id of a driver id. E_INVALIDARG when none.
HRESULT GetDevInst(const std::u16string& id, std::vector<std::string>& nodes);
// The result of a failed write to a device node, as an HRESULT.
HRESULT MapErrno(int error);
// One text per ancestor of the node, its parent first, up to the first firmware (ACPI) node.
std::vector<std::u16string> DumpDeviceInfo(const std::string& node);

// Test hook: another sysfs root (empty restores "/sys"). Waits run on win::DefaultClock().
void SetSysfsRootForTest(const std::string& root);

}  // namespace devctl

NEMBRA_EXPORT HRESULT Nembra_Replug(const char16_t* id);
NEMBRA_EXPORT HRESULT DllReplug(const char16_t* id);
NEMBRA_EXPORT HRESULT Nembra_Enable(const char16_t* id, int enable);
// buffers: pointers to buffers of kDumpTextChars wide characters each, ended by a null
// pointer; texts beyond the last buffer are dropped.
NEMBRA_EXPORT void DllDumpStack(const char16_t* id, char16_t** buffers);
