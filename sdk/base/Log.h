// The library's one process-wide log and its private flag word.
//
// Every message goes through LogPrint: one stamped line to the log file when one is open,
// else to the debugger output (standard error here). Callers test the message class against
// the flag word before they format anything:
//
//   if (LogDebugOn()) LogPrint("%s: h = %p", "OpenUsb", h);
//
// The flag word also carries switches that are not about logging (SIMD, IPP, service mode).
// It is atomic: any thread reads it, the host and start-up change it.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/win/WinTypes.h"

// Bits of the private flag word.
inline constexpr uint32_t LogError = 0x100;
inline constexpr uint32_t LogDebug = 0x200;
inline constexpr uint32_t LogDefect = 0x400;
inline constexpr uint32_t GigeDebug = 0x800;
inline constexpr uint32_t LogLut = 0x1000;
inline constexpr uint32_t UseIpp = 0x2000;
inline constexpr uint32_t UseSimd = 0x4000;
inline constexpr uint32_t LogVerbose = 0x8000;
inline constexpr uint32_t LogTrace = 0x10000;
inline constexpr uint32_t LogWallClock = 0x20000;
inline constexpr uint32_t ServiceMode = 0x80000;
inline constexpr uint32_t IppLut = 0x100000;

// The three level bits; level operations keep at most one of them set.
inline constexpr uint32_t LogLevelBits = LogError | LogDebug | LogVerbose;

// Message classes: a class is on when any bit of its mask is set.
inline constexpr uint32_t LogClassError = 0x8300;
inline constexpr uint32_t LogClassDebug = 0x8200;
inline constexpr uint32_t LogClassVerbose = 0x8000;

// The private flag word (0 when the library is loaded).
extern std::atomic<uint32_t> g_privateFlag;

inline uint32_t PrivateFlags() { return g_privateFlag.load(std::memory_order_relaxed); }
inline bool PrivateFlagSet(uint32_t bit) { return (PrivateFlags() & bit) != 0; }
inline bool LogErrorOn() { return (PrivateFlags() & LogClassError) != 0; }
inline bool LogDebugOn() { return (PrivateFlags() & LogClassDebug) != 0; }
inline bool LogVerboseOn() { return (PrivateFlags() & LogClassVerbose) != 0; }
inline bool LogTraceOn() {
  const uint32_t f = PrivateFlags();
  return (f & LogClassDebug) && (f & LogTrace);
}

// A flag as log text.
inline const char* TF(bool b) { return b ? "true" : "false"; }

// Atomic updates of the flag word.
void PrivateFlagOr(uint32_t bits);
void PrivateFlagClear(uint32_t bits);
// word = value | (word & ~bits), in one atomic step.
void PrivateFlagPut(uint32_t value, uint32_t bits);
// Sets exactly one level bit (or none for 0) and clears the other level bits; extra bits are
// set too. Returns the word as it was before.
uint32_t PrivateFlagSetLevel(uint32_t levelBit, uint32_t extraSet = 0, uint32_t extraClear = 0);

// Writers. Messages longer than the 2048-byte buffers are cut at the buffer's end.
void LogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// 0 when the line went to the debugger output, else the result of flushing the log file.
int LogFormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// One line with the usual stamps; the text is written unchanged.
int LogRaw(const char* text);
// A line written whatever the level (start-up report).
int LogRawFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The call line of an export: internal name such as "Kestrix_put_Speed" and a printf format
// of the arguments. Callers test LogDebugOn() first.
void LogApiCall(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The file beside the library with the given extension: the library's file name with its
// ".so" tail (".so", ".so.31", ".so.31.2") or else its last extension replaced by ext, so
// libnembra.so gives libnembra.<ext>. Empty when the file name has neither.
std::string LibrarySiblingPath(const std::string& libraryPath, const std::string& ext);

// Start-up probe: opens an existing log file beside the library (suffixes "", a, g, l, ag,
// ...; "a" appends, "g" turns the trace class on, "l" wall-clock stamps) and switches the
// verbose level on. Returns true when a file was opened.
bool LogStartupProbe(const std::string& libraryPath);

// Test hook: closes the log file and clears the flag word and the time base.
void LogResetForTest();

// True when a debugger (any tracer) is attached to this process.
bool TracerAttached();

NEMBRA_EXPORT HRESULT DllputPrivateFlag(uint32_t value, uint32_t bits);
NEMBRA_EXPORT uint32_t DllgetPrivateFlag();
NEMBRA_EXPORT HRESULT Nembra_log_Level(uint32_t level);
NEMBRA_EXPORT HRESULT Nembra_log_File(const char16_t* path);
NEMBRA_EXPORT uint8_t Nembra_log(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
NEMBRA_EXPORT uint8_t Dlllog(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
NEMBRA_EXPORT uint8_t Nembra_log_str(uint32_t level, const char* text);
NEMBRA_EXPORT uint8_t Dlllogstr(uint32_t level, const char* text);
