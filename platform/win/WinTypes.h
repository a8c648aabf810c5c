// Basic Windows-style types and result codes used across the SDK and its C interface.
// Numeric values are the standard ones so callers written against them keep working.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

typedef int32_t HRESULT;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define NEMBRA_HR(x) static_cast<HRESULT>(static_cast<uint32_t>(x))

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = NEMBRA_HR(0x80004001);
constexpr HRESULT E_NOINTERFACE = NEMBRA_HR(0x80004002);
constexpr HRESULT E_POINTER = NEMBRA_HR(0x80004003);
constexpr HRESULT E_ABORT = NEMBRA_HR(0x80004004);
constexpr HRESULT E_FAIL = NEMBRA_HR(0x80004005);
constexpr HRESULT E_UNEXPECTED = NEMBRA_HR(0x8000FFFF);
constexpr HRESULT E_PENDING = NEMBRA_HR(0x8000000A);
constexpr HRESULT E_ACCESSDENIED = NEMBRA_HR(0x80070005);
constexpr HRESULT E_HANDLE = NEMBRA_HR(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = NEMBRA_HR(0x8007000E);
constexpr HRESULT E_INVALIDARG = NEMBRA_HR(0x80070057);
constexpr HRESULT RPC_E_WRONG_THREAD = NEMBRA_HR(0x8001010E);
constexpr HRESULT RPC_E_TIMEOUT = NEMBRA_HR(0x8001011F);

// Win32 error numbers that the SDK reports in the 0x8007xxxx form.
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_TIMEOUT = 1460;

constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
  return e == 0 ? S_OK : NEMBRA_HR((e & 0x0000FFFFu) | 0x80070000u);
}
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// GUID with the Windows memory layout: Data1..3 little-endian integers, Data4 bytes.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
typedef GUID IID;
typedef const GUID& REFIID;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
static_assert(sizeof(RECT) == 16);

struct POINT {
  LONG x;
  LONG y;
};

#pragma pack(push, 2)
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// Colour table entry of a DIB.
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;

// Four-character code as a little-endian 32-bit value: MAKEFOURCC('M','O','N','O').
constexpr uint32_t MAKEFOURCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Exported entry points of the shared library (hidden visibility is the default).
#define NEMBRA_EXPORT extern "C" __attribute__((visibility("default")))
