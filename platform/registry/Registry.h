// A typed key/value store with registry semantics over INI files.
//
// Two scopes: the machine scope (read-only, system-wide switches) and the user scope
// (read-write, per-user stores and profiles). Key paths use "\" between components; key and
// value names compare without regard to ASCII case; values keep their type and byte size.
//
// File form: one section per key, "[Software\Company\Product]", one line per value,
// "Name=dword:0000000a", "Name=qword:...", "Name=sz:text", "Name=hex:01,ff", "Name=none:".
// '%', '=', ']', control characters and leading blanks in names and texts are %XX-escaped.
// Damaged lines are skipped. Writes replace the user file atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reg {

enum class Type : uint32_t { None = 0, Sz = 1, Binary = 3, Dword = 4, Qword = 11 };
enum class Scope { Machine, User };

struct Value {
  Type type = Type::None;
  // Dword: 4 bytes little-endian; Qword: 8 bytes; Sz: UTF-8 text plus a terminating NUL;
  // Binary and None: the bytes as stored.
  std::vector<uint8_t> data;

  static Value Dword(uint32_t v);
  static Value Qword(uint64_t v);
  static Value String(std::string_view utf8);
  static Value Binary(const void* p, size_t n);

  // Typed reads that check the type and the exact size; nullopt otherwise.
  std::optional<uint32_t> AsDword() const;
  std::optional<uint64_t> AsQword() const;
  std::optional<std::string> AsString() const;
  bool operator==(const Value&) const = default;
};

// Case-insensitive (ASCII) ordering for key and value names.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
bool EqualNoCase(std::string_view a, std::string_view b);

class Registry {
 public:
  // Either path may be empty: that scope then has no keys. The machine scope is read-only
  // unless machineWritable (test set-up only).
  Registry(std::filesystem::path machineFile, std::filesystem::path userFile, bool machineWritable = false);

  // The camera library's store: machine scope /etc/nembra/registry.ini, user scope
  // $XDG_CONFIG_HOME/nembra/registry.ini (~/.config when unset). NEMBRA_REGISTRY_DIR, when
  // set, puts both in that folder as machine.ini and user.ini.
  static Registry& Sdk();
  // Test hook: replaces the process-wide store (null restores the default locations).
  static void ResetSdk(std::unique_ptr<Registry> replacement = nullptr);

  bool KeyExists(Scope scope, std::string_view key) const;
  std::optional<Value> Get(Scope scope, std::string_view key, std::string_view name) const;
  // 0 on success, else an errno value: EACCES for the read-only machine scope or an
  // unwritable file, EINVAL for an empty key or a bad name, EIO when the file write fails.
  int Set(Scope scope, std::string_view key, std::string_view name, const Value& value);
  // Sets all values of one key with one file write: all are applied, or none on failure.
  int SetValues(Scope scope, std::string_view key, const std::vector<std::pair<std::string, Value>>& values);
  int CreateKey(Scope scope, std::string_view key);
  // Remove one value / a key with all its subkeys. ENOENT when absent.
  int Delete(Scope scope, std::string_view key, std::string_view name);
  int DeleteKey(Scope scope, std::string_view key);

  std::vector<std::string> ValueNames(Scope scope, std::string_view key) const;
  std::vector<std::string> SubKeys(Scope scope, std::string_view key) const;

  // Reads both files again (changes made by other processes).
  void Reload();

  const std::filesystem::path& FileOf(Scope scope) const { return scope == Scope::Machine ? machineFile_ : userFile_; }

 private:
  using ValueMap = std::map<std::string, Value, NoCaseLess>;
  using KeyMap = std::map<std::string, ValueMap, NoCaseLess>;

  static KeyMap Load(const std::filesystem::path& file);
  int Save(Scope scope) const;
  static std::string NormaliseKey(std::string_view key);
  KeyMap& MapOf(Scope scope) { return scope == Scope::Machine ? machine_ : user_; }
  const KeyMap& MapOf(Scope scope) const { return scope == Scope::Machine ? machine_ : user_; }
  bool Writable(Scope scope) const;

  std::filesystem::path machineFile_;
  std::filesystem::path userFile_;
  bool machineWritable_;
  mutable std::mutex mu_;
  KeyMap machine_;
  KeyMap user_;
};

}  // namespace reg
