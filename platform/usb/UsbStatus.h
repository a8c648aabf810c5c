// Result of one USB operation, in a vocabulary shared by every UsbDevice implementation.
// The SDK reasons in Windows error numbers and HRESULTs; the one conversion table is in
// UsbStatus.cpp.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

namespace usb {

enum class UsbStatus : uint8_t {
  Ok,
  Pending,       // an asynchronous read has been queued
  Timeout,       // the transfer did not finish in time
  Stall,         // the endpoint answered STALL
  NoDevice,      // the device is gone
  Busy,          // someone else holds the device or interface
  Access,        // no permission to open the device
  Cancelled,     // aborted by AbortPipe or Cancel
  Overflow,      // the device sent more than the buffer holds
  NotFound,      // no such device or path
  InvalidParam,  // refused before reaching the device
  NotSupported,  // the operation has no meaning on this device
  NoMem,
  Io,            // any other transfer failure
};

// Windows error number that the transport logic expects for a status (0 for Ok).
DWORD UsbStatusToWin32(UsbStatus s);
// HRESULT of a failed request: time-outs and general failures are 0x8007001F, everything
// else HRESULT_FROM_WIN32 of the error number.
HRESULT UsbStatusToHr(UsbStatus s);
HRESULT UsbWin32ToHr(DWORD err);
// libusb error codes (LIBUSB_ERROR_*) and transfer states (LIBUSB_TRANSFER_*).
UsbStatus UsbStatusFromLibusbError(int code);
UsbStatus UsbStatusFromLibusbTransfer(int transferStatus);
const char* UsbStatusName(UsbStatus s);

// Windows error numbers used by the transport.
constexpr DWORD kErrFileNotFound = 2;
constexpr DWORD kErrAccessDenied = 5;
constexpr DWORD kErrNotEnoughMemory = 8;
constexpr DWORD kErrInvalidFunction = 1;
constexpr DWORD kErrBadCommand = 22;
constexpr DWORD kErrGenFailure = 31;
constexpr DWORD kErrNotSupported = 50;
constexpr DWORD kErrInvalidParameter = 87;
constexpr DWORD kErrSemTimeout = 121;
constexpr DWORD kErrBusy = 170;
constexpr DWORD kErrMoreData = 234;
constexpr DWORD kErrOperationAborted = 995;
constexpr DWORD kErrIoPending = 997;

}  // namespace usb
