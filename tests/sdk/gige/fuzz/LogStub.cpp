// The two log symbols the parsers reach, for fuzzing them without the rest of the library.
#include <atomic>
#include <cstdarg>
#include <cstdint>

std::atomic<uint32_t> g_privateFlag{0};
int LogFormatV(const char*, va_list) { return 0; }
