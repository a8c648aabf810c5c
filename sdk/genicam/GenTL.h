// The GenTL C interface as this library calls it: handle and value types, the 30 functions
// bound from a producer, and the info and access values passed to them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gentl {

// Zero means success and the failures listed below are negative, so the sign alone separates them.
typedef int32_t GC_ERROR;
// The handle types are all plain aliases of void*, so the compiler accepts a DS_HANDLE where a
// DEV_HANDLE is expected. Check the argument order by eye at each call.
typedef void* TL_HANDLE;
typedef void* IF_HANDLE;
typedef void* DEV_HANDLE;
typedef void* DS_HANDLE;
typedef void* PORT_HANDLE;
typedef void* BUFFER_HANDLE;
typedef void* EVENT_HANDLE;
typedef void* EVENTSRC_HANDLE;
// Exactly one byte, because the two update functions write their "list changed" answer through a
// pointer to it.
typedef uint8_t bool8_t;
typedef int32_t INFO_DATATYPE;
typedef int32_t TL_INFO_CMD;
typedef int32_t INTERFACE_INFO_CMD;
typedef int32_t URL_INFO_CMD;
typedef int32_t DEVICE_ACCESS_FLAGS;
typedef int32_t EVENT_TYPE;
typedef int32_t ACQ_START_FLAGS;
typedef int32_t ACQ_STOP_FLAGS;

// Values this library passes.
constexpr INFO_DATATYPE INFO_DATATYPE_STRING = 1;
constexpr TL_INFO_CMD TL_INFO_MODEL = 2;
constexpr TL_INFO_CMD TL_INFO_VERSION = 3;
// Has the same number as TL_INFO_MODEL and DEVICE_ACCESS_READONLY. The command types are aliases
// of int32_t, so a constant from the wrong group compiles and asks for something else.
constexpr INTERFACE_INFO_CMD INTERFACE_INFO_TLTYPE = 2;
constexpr URL_INFO_CMD URL_INFO_URL = 0;
constexpr DEVICE_ACCESS_FLAGS DEVICE_ACCESS_READONLY = 2;
// All 64 bits set. It fits the uint64_t parameters, such as the time-out of EventGetData or the
// frame count of DSStartAcquisition.
constexpr uint64_t GENTL_INFINITE = 0xFFFFFFFFFFFFFFFFull;

// Status codes.
constexpr GC_ERROR GC_ERR_SUCCESS = 0;
// The failures run down from -1001 to -1022 without a gap, so -1001 - code gives a dense index: 0
// for GC_ERR_ERROR, 21 for GC_ERR_BUSY.
constexpr GC_ERROR GC_ERR_ERROR = -1001;
constexpr GC_ERROR GC_ERR_NOT_INITIALIZED = -1002;
constexpr GC_ERROR GC_ERR_NOT_IMPLEMENTED = -1003;
constexpr GC_ERROR GC_ERR_RESOURCE_IN_USE = -1004;
constexpr GC_ERROR GC_ERR_ACCESS_DENIED = -1005;
constexpr GC_ERROR GC_ERR_INVALID_HANDLE = -1006;
constexpr GC_ERROR GC_ERR_INVALID_ID = -1007;
constexpr GC_ERROR GC_ERR_NO_DATA = -1008;
constexpr GC_ERROR GC_ERR_INVALID_PARAMETER = -1009;
constexpr GC_ERROR GC_ERR_IO = -1010;
constexpr GC_ERROR GC_ERR_TIMEOUT = -1011;
constexpr GC_ERROR GC_ERR_ABORT = -1012;
constexpr GC_ERROR GC_ERR_INVALID_BUFFER = -1013;
constexpr GC_ERROR GC_ERR_NOT_AVAILABLE = -1014;
constexpr GC_ERROR GC_ERR_INVALID_ADDRESS = -1015;
constexpr GC_ERROR GC_ERR_BUFFER_TOO_SMALL = -1016;
constexpr GC_ERROR GC_ERR_INVALID_INDEX = -1017;
constexpr GC_ERROR GC_ERR_PARSING_CHUNK_DATA = -1018;
constexpr GC_ERROR GC_ERR_INVALID_VALUE = -1019;
constexpr GC_ERROR GC_ERR_RESOURCE_EXHAUSTED = -1020;
constexpr GC_ERROR GC_ERR_OUT_OF_MEMORY = -1021;
constexpr GC_ERROR GC_ERR_BUSY = -1022;

// Function types, in binding order.
typedef GC_ERROR (*PGCInitLib)();
typedef GC_ERROR (*PGCCloseLib)();
// The size_t* works both ways in the GenTL calls that fill a buffer: capacity going in, bytes used
// or needed coming out. It must be set again before each call.
typedef GC_ERROR (*PGCGetInfo)(TL_INFO_CMD, INFO_DATATYPE*, void*, size_t*);
typedef GC_ERROR (*PGCReadPort)(PORT_HANDLE, uint64_t, void*, size_t*);
typedef GC_ERROR (*PGCWritePort)(PORT_HANDLE, uint64_t, const void*, size_t*);
typedef GC_ERROR (*PGCRegisterEvent)(EVENTSRC_HANDLE, EVENT_TYPE, EVENT_HANDLE*);
typedef GC_ERROR (*PGCUnregisterEvent)(EVENTSRC_HANDLE, EVENT_TYPE);
typedef GC_ERROR (*PEventGetData)(EVENT_HANDLE, void*, size_t*, uint64_t);
typedef GC_ERROR (*PTLOpen)(TL_HANDLE*);
typedef GC_ERROR (*PTLClose)(TL_HANDLE);
typedef GC_ERROR (*PTLGetNumInterfaces)(TL_HANDLE, uint32_t*);
typedef GC_ERROR (*PTLGetInterfaceID)(TL_HANDLE, uint32_t, char*, size_t*);
typedef GC_ERROR (*PTLGetInterfaceInfo)(TL_HANDLE, const char*, INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*);
typedef GC_ERROR (*PTLOpenInterface)(TL_HANDLE, const char*, IF_HANDLE*);
// The interface count and IDs describe the list as of the last update, so this call comes before
// TLGetNumInterfaces and TLGetInterfaceID. PIFUpdateDeviceList has the same role for devices.
typedef GC_ERROR (*PTLUpdateInterfaceList)(TL_HANDLE, bool8_t*, uint64_t);
typedef GC_ERROR (*PIFClose)(IF_HANDLE);
typedef GC_ERROR (*PIFGetNumDevices)(IF_HANDLE, uint32_t*);
typedef GC_ERROR (*PIFGetDeviceID)(IF_HANDLE, uint32_t, char*, size_t*);
typedef GC_ERROR (*PIFUpdateDeviceList)(IF_HANDLE, bool8_t*, uint64_t);
typedef GC_ERROR (*PIFOpenDevice)(IF_HANDLE, const char*, DEVICE_ACCESS_FLAGS, DEV_HANDLE*);
typedef GC_ERROR (*PDevGetPort)(DEV_HANDLE, PORT_HANDLE*);
typedef GC_ERROR (*PDevGetDataStreamID)(DEV_HANDLE, uint32_t, char*, size_t*);
typedef GC_ERROR (*PDevOpenDataStream)(DEV_HANDLE, const char*, DS_HANDLE*);
typedef GC_ERROR (*PDevClose)(DEV_HANDLE);
// The first void* is the frame memory, which stays the caller's and must outlive its announcement;
// the second is a private pointer handed back with the buffer.
typedef GC_ERROR (*PDSAnnounceBuffer)(DS_HANDLE, void*, size_t, void*, BUFFER_HANDLE*);
typedef GC_ERROR (*PDSStartAcquisition)(DS_HANDLE, ACQ_START_FLAGS, uint64_t);
typedef GC_ERROR (*PDSStopAcquisition)(DS_HANDLE, ACQ_STOP_FLAGS);
typedef GC_ERROR (*PDSClose)(DS_HANDLE);
typedef GC_ERROR (*PDSQueueBuffer)(DS_HANDLE, BUFFER_HANDLE);
typedef GC_ERROR (*PGCGetPortURLInfo)(PORT_HANDLE, uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*);

// The bound functions of one producer, in binding order.
struct Functions {
  // Each pointer has the same position here as its name has in kFunctionNames: GCInitLib is 0 in
  // both, TLOpen 8, GCGetPortURLInfo 29. A function added, removed or moved here needs the same
  // change there.
  PGCInitLib GCInitLib;
  PGCCloseLib GCCloseLib;
  PGCGetInfo GCGetInfo;
  PGCReadPort GCReadPort;
  PGCWritePort GCWritePort;
  PGCRegisterEvent GCRegisterEvent;
  PGCUnregisterEvent GCUnregisterEvent;
  PEventGetData EventGetData;
  PTLOpen TLOpen;
  PTLClose TLClose;
  PTLGetNumInterfaces TLGetNumInterfaces;
  PTLGetInterfaceID TLGetInterfaceID;
  PTLGetInterfaceInfo TLGetInterfaceInfo;
  PTLOpenInterface TLOpenInterface;
  PTLUpdateInterfaceList TLUpdateInterfaceList;
  PIFClose IFClose;
  PIFGetNumDevices IFGetNumDevices;
  PIFGetDeviceID IFGetDeviceID;
  PIFUpdateDeviceList IFUpdateDeviceList;
  PIFOpenDevice IFOpenDevice;
  PDevGetPort DevGetPort;
  PDevGetDataStreamID DevGetDataStreamID;
  PDevOpenDataStream DevOpenDataStream;
  PDevClose DevClose;
  PDSAnnounceBuffer DSAnnounceBuffer;
  PDSStartAcquisition DSStartAcquisition;
  PDSStopAcquisition DSStopAcquisition;
  PDSClose DSClose;
  PDSQueueBuffer DSQueueBuffer;
  PGCGetPortURLInfo GCGetPortURLInfo;
};

struct FunctionName {
  const char* name;
  // True for GCCloseLib, TLClose and IFClose only; DevClose and DSClose carry false like the rest.
  bool optional;
};
// The fixed size of 30 rejects an extra entry at compile time, but a dropped one would leave a
// null name at the end.
inline constexpr FunctionName kFunctionNames[30] = {
    {"GCInitLib", false},          {"GCCloseLib", true},          {"GCGetInfo", false},
    {"GCReadPort", false},         {"GCWritePort", false},        {"GCRegisterEvent", false},
    {"GCUnregisterEvent", false},  {"EventGetData", false},       {"TLOpen", false},
    {"TLClose", true},             {"TLGetNumInterfaces", false}, {"TLGetInterfaceID", false},
    {"TLGetInterfaceInfo", false}, {"TLOpenInterface", false},    {"TLUpdateInterfaceList", false},
    {"IFClose", true},             {"IFGetNumDevices", false},    {"IFGetDeviceID", false},
    {"IFUpdateDeviceList", false}, {"IFOpenDevice", false},       {"DevGetPort", false},
    {"DevGetDataStreamID", false}, {"DevOpenDataStream", false},  {"DevClose", false},
    {"DSAnnounceBuffer", false},   {"DSStartAcquisition", false}, {"DSStopAcquisition", false},
    {"DSClose", false},            {"DSQueueBuffer", false},      {"GCGetPortURLInfo", false},
};
// Requires room for exactly 30 pointers, 240 bytes where a pointer has 8. It catches a member
// added or removed, but not two members swapped, since the size stays the same.
static_assert(sizeof(Functions) == sizeof(void*) * 30);

}  // namespace gentl
