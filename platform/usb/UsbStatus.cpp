#include "platform/usb/UsbStatus.h"

#include <libusb.h>

namespace usb {
namespace {

struct Row {
  UsbStatus status;
  int libusbError;     // LIBUSB_ERROR_* that maps here (0: none)
  int libusbTransfer;  // LIBUSB_TRANSFER_* that maps here (-1: none)
  DWORD win32;
  const char* name;
};

// The one table between libusb, the transport's Windows error numbers and HRESULTs. A
// vanished device reads as ERROR_BAD_COMMAND, which is what the pipe reset and the frame
// reader take for "gone"; stalls and I/O failures are ERROR_GEN_FAILURE.
constexpr Row kRows[] = {
    {UsbStatus::Ok, LIBUSB_SUCCESS, LIBUSB_TRANSFER_COMPLETED, 0, "ok"},
    {UsbStatus::Pending, 0, -1, kErrIoPending, "pending"},
    {UsbStatus::Timeout, LIBUSB_ERROR_TIMEOUT, LIBUSB_TRANSFER_TIMED_OUT, kErrSemTimeout, "timeout"},
    {UsbStatus::Stall, LIBUSB_ERROR_PIPE, LIBUSB_TRANSFER_STALL, kErrGenFailure, "stall"},
    {UsbStatus::NoDevice, LIBUSB_ERROR_NO_DEVICE, LIBUSB_TRANSFER_NO_DEVICE, kErrBadCommand, "no device"},
    {UsbStatus::Busy, LIBUSB_ERROR_BUSY, -1, kErrBusy, "busy"},
    {UsbStatus::Access, LIBUSB_ERROR_ACCESS, -1, kErrAccessDenied, "access denied"},
    {UsbStatus::Cancelled, LIBUSB_ERROR_INTERRUPTED, LIBUSB_TRANSFER_CANCELLED, kErrOperationAborted, "cancelled"},
    {UsbStatus::Overflow, LIBUSB_ERROR_OVERFLOW, LIBUSB_TRANSFER_OVERFLOW, kErrMoreData, "overflow"},
    {UsbStatus::NotFound, LIBUSB_ERROR_NOT_FOUND, -1, kErrFileNotFound, "not found"},
    {UsbStatus::InvalidParam, LIBUSB_ERROR_INVALID_PARAM, -1, kErrInvalidParameter, "invalid parameter"},
    {UsbStatus::NotSupported, LIBUSB_ERROR_NOT_SUPPORTED, -1, kErrNotSupported, "not supported"},
    {UsbStatus::NoMem, LIBUSB_ERROR_NO_MEM, -1, kErrNotEnoughMemory, "out of memory"},
    {UsbStatus::Io, LIBUSB_ERROR_IO, LIBUSB_TRANSFER_ERROR, kErrGenFailure, "i/o error"},
};

const Row& RowOf(UsbStatus s) {
  for (const Row& r : kRows)
    if (r.status == s) return r;
  return kRows[sizeof(kRows) / sizeof(kRows[0]) - 1];
}

}  // namespace

DWORD UsbStatusToWin32(UsbStatus s) { return RowOf(s).win32; }

HRESULT UsbWin32ToHr(DWORD err) {
  if (err == kErrSemTimeout || err == kErrGenFailure) return HRESULT_FROM_WIN32(kErrGenFailure);
  return HRESULT_FROM_WIN32(err);
}

HRESULT UsbStatusToHr(UsbStatus s) { return UsbWin32ToHr(UsbStatusToWin32(s)); }

UsbStatus UsbStatusFromLibusbError(int code) {
  if (code >= 0) return UsbStatus::Ok;
  for (const Row& r : kRows)
    if (r.libusbError == code) return r.status;
  return UsbStatus::Io;
}

UsbStatus UsbStatusFromLibusbTransfer(int transferStatus) {
  for (const Row& r : kRows)
    if (r.libusbTransfer == transferStatus) return r.status;
  return UsbStatus::Io;
}

const char* UsbStatusName(UsbStatus s) { return RowOf(s).name; }

}  // namespace usb
