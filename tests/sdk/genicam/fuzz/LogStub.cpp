// The log symbols the description reader reaches, for fuzzing it without the rest of the library.
#include <atomic>
#include <cstdint>

std::atomic<uint32_t> g_privateFlag{0};
void LogPrint(const char*, ...) {}
