/*
 * Runs Lua text in a state with limits on memory, instructions and time. The constructor fills the
 * limits, creates the state on an allocator that counts against them, opens a few libraries and
 * sets a count hook. Hook and pattern matcher both spend from the same budget through SpendWork.
 * Failures come back as message texts.
 */
#include "app/measure/list/LuaSandbox.h"

#include "app/measure/list/LuaPatterns.h"

#include <lua.hpp>
#include <luajit.h>

#include <chrono>
#include <cstdlib>

namespace luabox {

namespace {

constexpr int kHookStride = 1000;

// Runs after each 1000 VM instructions and bills them: with a limit of 10000 and no pattern work,
// the tenth call raises the error.
void CountHook(lua_State* L, lua_Debug* ar) {
  (void)ar;
  SpendWork(L, kHookStride);
}

void OpenLibrary(lua_State* L, lua_CFunction open, const char* name) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

// Chunk names as luaL_loadstring gives them, so messages read "[string "..."]:2: ...".
int LoadText(lua_State* L, std::string_view code) {
  const std::string name(code);
  // Mode "t" accepts source text and refuses precompiled chunks.
  return luaL_loadbufferx(L, code.data(), code.size(), name.c_str(), "t");
}

std::string PopMessage(lua_State* L) {
  const char* s = lua_tostring(L, -1);
  // Copied before the pop, after which Lua may free the string. An error value that is neither
  // string nor number gives an empty text.
  std::string text = s ? s : "";
  lua_pop(L, 1);
  return text;
}

}  // namespace

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Limits::Spend(lua_State* L, long work) {
  remaining -= work;
  if (remaining <= 0) {
    // Stays at zero, so a script that catches the error with pcall meets it again at the next
    // spending.
    remaining = 0;
    luaL_error(L, "instruction limit reached");
  }
  if (now() >= deadline) luaL_error(L, "time limit reached");
}

void* State::Allocate(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* b = static_cast<Limits*>(ud);
  if (nsize == 0) {
    std::free(ptr);
    b->used -= ptr ? osize : 0;
    return nullptr;
  }
  const size_t before = ptr ? osize : 0;
  // With 900 used of 1000, growing a block from 100 to 250 would make 1050 and is refused; the old
  // block and the count stay as they are.
  if (nsize > before && b->used - before + nsize > b->ceiling) return nullptr;
  void* p = std::realloc(ptr, nsize);
  if (!p) return nullptr;
  b->used = b->used - before + nsize;
  return p;
}

State::State(size_t memoryCeiling, long instructionLimit, int64_t timeLimitMs, Clock now) {
  limits_.ceiling = memoryCeiling;
  limits_.remaining = instructionLimit;
  limits_.now = now ? now : SteadyMilliseconds;
  limits_.deadline = limits_.now() + timeLimitMs;
  // Lua keeps the address of limits_ and allocates at once, so the ceiling must be set before
  // this.
  L_ = lua_newstate(&State::Allocate, &limits_);
  if (!L_) return;
  // Compiled traces do not call the count hook, so the interpreter must run everything.
  luaJIT_setmode(L_, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
  OpenLibrary(L_, luaopen_base, "");
  OpenLibrary(L_, luaopen_math, LUA_MATHLIBNAME);
  OpenLibrary(L_, luaopen_string, LUA_STRLIBNAME);
  OpenLibrary(L_, luaopen_table, LUA_TABLIBNAME);
  for (const char* name : {"dofile", "loadfile", "load", "loadstring", "require"}) {
    lua_pushnil(L_);
    lua_setglobal(L_, name);
  }
  // The library's matcher runs in C where the hook is not heard: ours counts its steps.
  lua_getglobal(L_, LUA_STRLIBNAME);
  InstallPatternFunctions(L_);
  lua_pop(L_, 1);
  lua_sethook(L_, CountHook, LUA_MASKCOUNT, kHookStride);
}

State::~State() {
  if (L_) lua_close(L_);
}

bool State::Load(std::string_view code, std::string* error) {
  if (!L_) {
    if (error) *error = "not enough memory";
    return false;
  }
  if (LoadText(L_, code) != 0) {
    std::string m = PopMessage(L_);
    if (error) *error = std::move(m);
    return false;
  }
  return true;
}

// On success the chunk's results stay on the stack.
bool State::Run(std::string_view code, std::string* error) {
  if (!Load(code, error)) return false;
  if (lua_pcall(L_, 0, LUA_MULTRET, 0) != 0) {
    std::string m = PopMessage(L_);
    if (error) *error = std::move(m);
    return false;
  }
  return true;
}

std::string CompileError(std::string_view code) {
  State state;
  std::string error;
  if (state.Load(code, &error)) return {};
  return error.empty() ? std::string("not enough memory") : error;
}

}  // namespace luabox
