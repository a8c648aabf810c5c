// The one factory of Lua states for user scripts: base (without the loaders), math, string and
// table only, the compiler off so that the instruction limit is heard, an allocator with a
// ceiling, and text chunks only; the pattern functions are the sandbox's own, whose work
// counts against the same limits. Scripts come from shared definition and list files, so none of
// them may reach files, commands or the loader, or hang the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct lua_State;

namespace luabox {

// Defaults: 64 MiB of memory, 10^7 virtual-machine instructions (pattern-matching steps count
// as instructions) and a quarter of a second per state.
constexpr size_t kMemoryCeiling = size_t(64) << 20;
constexpr long kInstructionLimit = 10'000'000;
constexpr int64_t kTimeLimitMs = 250;

// Milliseconds of a monotonic clock.
using Clock = int64_t (*)();
int64_t SteadyMilliseconds();

// What one state may spend. The allocator's user data, so that every part of the sandbox finds
// it from the state alone.
struct Limits {
  size_t used = 0, ceiling = 0;
  long remaining = 0;
  int64_t deadline = 0;
  Clock now = SteadyMilliseconds;
  // Takes `work` instructions' worth; raises the script error when the instructions or the time
  // are used up.
  void Spend(lua_State* L, long work);
};

// Owns one sandboxed state; closing it frees everything the script made.
class State {
 public:
  explicit State(size_t memoryCeiling = kMemoryCeiling, long instructionLimit = kInstructionLimit,
                 int64_t timeLimitMs = kTimeLimitMs, Clock now = SteadyMilliseconds);
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  lua_State* get() const { return L_; }
  explicit operator bool() const { return L_ != nullptr; }
  // Loads and runs a text chunk named like luaL_loadstring names it; false leaves the error
  // message in `error`.
  bool Run(std::string_view code, std::string* error);
  // Loads a text chunk without running it (a precompiled chunk is refused).
  bool Load(std::string_view code, std::string* error);

 private:
  static void* Allocate(void* ud, void* ptr, size_t osize, size_t nsize);
  Limits limits_;
  lua_State* L_ = nullptr;
};

// The compile check of an editor: empty when the code loads, else Lua's message.
std::string CompileError(std::string_view code);

}  // namespace luabox
