#include "app/measure/list/LuaSandbox.h"

#include <lua.hpp>
#include <luajit.h>

#include <cstdlib>

namespace luabox {

namespace {

constexpr int kHookStride = 1000;

// Hooks see the state only; the limit and the count live in the registry of that state.
const char kBudgetKey = 0;

struct InstructionBudget {
  long remaining = 0;
};

void CountHook(lua_State* L, lua_Debug* ar) {
  (void)ar;
  lua_pushlightuserdata(L, const_cast<char*>(&kBudgetKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* b = static_cast<InstructionBudget*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (!b) return;
  b->remaining -= kHookStride;
  if (b->remaining <= 0) luaL_error(L, "instruction limit reached");
}

void OpenLibrary(lua_State* L, lua_CFunction open, const char* name) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

// Chunk names as luaL_loadstring gives them, so messages read "[string "..."]:2: ...".
int LoadText(lua_State* L, std::string_view code) {
  const std::string name(code);
  return luaL_loadbufferx(L, code.data(), code.size(), name.c_str(), "t");
}

std::string PopMessage(lua_State* L) {
  const char* s = lua_tostring(L, -1);
  std::string text = s ? s : "";
  lua_pop(L, 1);
  return text;
}

}  // namespace

void* State::Allocate(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* b = static_cast<Budget*>(ud);
  if (nsize == 0) {
    std::free(ptr);
    b->used -= ptr ? osize : 0;
    return nullptr;
  }
  const size_t before = ptr ? osize : 0;
  if (nsize > before && b->used - before + nsize > b->ceiling) return nullptr;
  void* p = std::realloc(ptr, nsize);
  if (!p) return nullptr;
  b->used = b->used - before + nsize;
  return p;
}

State::State(size_t memoryCeiling, long instructionLimit) {
  budget_.ceiling = memoryCeiling;
  L_ = lua_newstate(&State::Allocate, &budget_);
  if (!L_) return;
  luaJIT_setmode(L_, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
  OpenLibrary(L_, luaopen_base, "");
  OpenLibrary(L_, luaopen_math, LUA_MATHLIBNAME);
  OpenLibrary(L_, luaopen_string, LUA_STRLIBNAME);
  OpenLibrary(L_, luaopen_table, LUA_TABLIBNAME);
  for (const char* name : {"dofile", "loadfile", "load", "loadstring", "require"}) {
    lua_pushnil(L_);
    lua_setglobal(L_, name);
  }
  auto* b = static_cast<InstructionBudget*>(lua_newuserdata(L_, sizeof(InstructionBudget)));
  b->remaining = instructionLimit;
  lua_pushlightuserdata(L_, const_cast<char*>(&kBudgetKey));
  lua_insert(L_, -2);
  lua_rawset(L_, LUA_REGISTRYINDEX);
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
