/*
 * Keeps keys with typed values in two text files, one for the machine and one for the user, and
 * answers queries from maps held in memory. Load reads a file line by line through Unescape and
 * ParseValue; Save turns a whole map back into text through Escape and FormatValue. Calls that
 * take a key normalise it before they lock the mutex and touch the maps. A change is made in
 * memory, written out at once and undone in memory if the write fails. Changing calls return
 * errno-style numbers, with 0 for success.
 */
#include "platform/registry/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/win/AtomicFile.h"

namespace reg {

namespace {

// Works on ASCII alone and ignores the locale: bytes of UTF-8 letters pass unchanged, so only A to
// Z compare without case.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

const char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// %XX-escapes '%', the characters in `special`, control characters, and leading blanks.
std::string Escape(std::string_view s, std::string_view special) {
  std::string out;
  // Stays true up to the first non-blank, so each blank in front is escaped: "  a b" becomes
  // "%20%20a b".
  bool leading = true;
  for (char c : s) {
    // Plain char may be signed; as unsigned, UTF-8 bytes do not pass for control characters and
    // the shift below gives a valid index into kHex.
    const auto u = static_cast<unsigned char>(c);
    const bool blank = (c == ' ' || c == '\t');
    if (c == '%' || u < 0x20 || u == 0x7F || special.find(c) != std::string_view::npos || (leading && blank)) {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
    if (!blank) leading = false;
  }
  // A trailing blank would be lost to line trimming by editors; keep it escaped.
  if (!out.empty() && (out.back() == ' ' || out.back() == '\t')) {
    const char c = out.back();
    out.pop_back();
    out += c == ' ' ? "%20" : "%09";
  }
  return out;
}

// Undoes Escape: "a%3Db" becomes "a=b". A '%' without two hex digits after it rejects the whole
// text.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexDigit(s[i + 1]);
    const int lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Dropping '\r' lets files with CRLF line ends load as well. The result points into the caller's
// text and must not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The digit limit guards against overflow: 16 digits fill the 64 bits exactly. A sign or 0x prefix
// is refused.
std::optional<uint64_t> ParseHexNumber(std::string_view s, size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + uint64_t(d);
  }
  return v;
}

// Reads the forms FormatValue writes. The split is at the first colon, so a text may hold further
// ones. An unknown kind or a bad body gives nullopt, and Load then skips the line.
std::optional<Value> ParseValue(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view kind = text.substr(0, colon);
  const std::string_view body = text.substr(colon + 1);
  if (kind == "dword") {
    auto v = ParseHexNumber(body, 8);
    if (!v) return std::nullopt;
    return Value::Dword(static_cast<uint32_t>(*v));
  }
  if (kind == "qword") {
    auto v = ParseHexNumber(body, 16);
    if (!v) return std::nullopt;
    return Value::Qword(*v);
  }
  if (kind == "sz") {
    auto s = Unescape(body);
    if (!s) return std::nullopt;
    return Value::String(*s);
  }
  // "hex(7)" has 6 characters, and substr(4, 1) below takes the "7"; "hex()" has 5 and is refused.
  const bool typedHex = kind.size() > 5 && kind.substr(0, 4) == "hex(" && kind.back() == ')';
  if (kind == "hex" || kind == "none" || typedHex) {
    Value v;
    v.type = kind == "hex" ? Type::Binary : Type::None;
    if (typedHex) {
      const std::string_view digits = kind.substr(4, kind.size() - 5);
      // Nine decimal digits stay below 2^32, so n cannot overflow.
      if (digits.size() > 9) return std::nullopt;
      uint32_t n = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + uint32_t(c - '0');
      }
      v.type = static_cast<Type>(n);
    }
    std::string_view rest = body;
    // Takes one byte per round: "0a,ff" gives 0x0a, then 0xff. An empty body gives a value without
    // data, and a comma at the end is tolerated.
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view byte = rest.substr(0, comma);
      auto b = ParseHexNumber(byte, 2);
      if (!b) return std::nullopt;
      v.data.push_back(static_cast<uint8_t>(*b));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return v;
  }
  return std::nullopt;
}

std::string FormatValue(const Value& v) {
  std::ostringstream out;
  switch (v.type) {
    case Type::Dword:
      // AsDword makes the same size test, so the dereference below has a value. Dword(255) comes
      // out as "dword:000000ff".
      if (v.data.size() == 4) {
        char buf[16];
        snprintf(buf, sizeof buf, "dword:%08x", *v.AsDword());
        return buf;
      }
      break;
    case Type::Qword:
      if (v.data.size() == 8) {
        char buf[32];
        snprintf(buf, sizeof buf, "qword:%016llx", static_cast<unsigned long long>(*v.AsQword()));
        return buf;
      }
      break;
    case Type::Sz:
      // No extra characters need escaping here: Load splits at the first '=' and looks for '[',
      // ';' and '#' only at the start of a line.
      if (auto s = v.AsString()) return "sz:" + Escape(*s, "");
      break;
    default:
      break;
  }
  // Binary, None, and typed values whose size does not fit their type keep their bytes.
  std::string s = v.type == Type::None     ? std::string("none:")
                  : v.type == Type::Binary ? std::string("hex:")
                                           : "hex(" + std::to_string(static_cast<uint32_t>(v.type)) + "):";
  for (size_t i = 0; i < v.data.size(); ++i) {
    if (i) s.push_back(',');
    s.push_back(kHex[v.data[i] >> 4]);
    s.push_back(kHex[v.data[i] & 15]);
  }
  return s;
}

}  // namespace

Value Value::Dword(uint32_t v) {
  Value r;
  r.type = Type::Dword;
  // Lowest byte first, whatever the machine's own order: 0x12345678 is stored as 78 56 34 12.
  // AsDword puts it together the same way.
  r.data = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return r;
}

Value Value::Qword(uint64_t v) {
  Value r;
  r.type = Type::Qword;
  for (int i = 0; i < 8; ++i) r.data.push_back(uint8_t(v >> (8 * i)));
  return r;
}

Value Value::String(std::string_view utf8) {
  Value r;
  r.type = Type::Sz;
  r.data.assign(utf8.begin(), utf8.end());
  // The closing NUL is part of the data, so "ab" takes 3 bytes.
  r.data.push_back(0);
  return r;
}

Value Value::Binary(const void* p, size_t n) {
  Value r;
  r.type = Type::Binary;
  const auto* b = static_cast<const uint8_t*>(p);
  // With n at 0 the pointer is not used, so it may be null.
  if (n) r.data.assign(b, b + n);
  return r;
}

std::optional<uint32_t> Value::AsDword() const {
  if (type != Type::Dword || data.size() != 4) return std::nullopt;
  return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
}

std::optional<uint64_t> Value::AsQword() const {
  if (type != Type::Qword || data.size() != 8) return std::nullopt;
  uint64_t v = 0;
  // Goes from the highest byte down, so data[0] ends up as the lowest byte.
  for (int i = 7; i >= 0; --i) v = (v << 8) | data[size_t(i)];
  return v;
}

std::optional<std::string> Value::AsString() const {
  if (type != Type::Sz) return std::nullopt;
  // Text up to the first NUL; a value stored without one is taken whole.
  const auto* p = reinterpret_cast<const char*>(data.data());
  return std::string(p, strnlen(p, data.size()));
}

// The first differing byte decides, and a prefix sorts before the longer text. Must fold case just
// as EqualNoCase does: names that are equal there must have no order here.
bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

Registry::Registry(std::filesystem::path machineFile, std::filesystem::path userFile, bool machineWritable)
    : machineFile_(std::move(machineFile)), userFile_(std::move(userFile)), machineWritable_(machineWritable) {
  Reload();
}

namespace {
// A function-local static is built on first use, so Sdk also works while other globals are still
// being constructed.
std::unique_ptr<Registry>& SdkSlot() {
  static std::unique_ptr<Registry> slot;
  return slot;
}
std::mutex& SdkMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

// Builds the shared registry on the first call. The environment is read only while the slot is
// empty, so a later change to it has no effect until ResetSdk clears the slot.
Registry& Registry::Sdk() {
  std::lock_guard<std::mutex> lock(SdkMutex());
  auto& slot = SdkSlot();
  if (!slot) {
    if (const char* dir = getenv("NEMBRA_REGISTRY_DIR"); dir && *dir) {
      slot = std::make_unique<Registry>(std::filesystem::path(dir) / "machine.ini", std::filesystem::path(dir) / "user.ini");
    } else {
      std::filesystem::path user;
      if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x) {
        user = std::filesystem::path(x);
      } else if (const char* h = getenv("HOME"); h && *h) {
        user = std::filesystem::path(h) / ".config";
      }
      // With neither variable set the path stays empty; Load then gives no keys and Writable
      // refuses the user scope.
      if (!user.empty()) user = user / "nembra" / "registry.ini";
      slot = std::make_unique<Registry>("/etc/nembra/registry.ini", user);
    }
  }
  return *slot;
}

// Destroys the registry in use, so nobody may still hold a reference from Sdk. After a null
// replacement the next Sdk call builds a new one.
void Registry::ResetSdk(std::unique_ptr<Registry> replacement) {
  std::lock_guard<std::mutex> lock(SdkMutex());
  SdkSlot() = std::move(replacement);
}

std::string Registry::NormaliseKey(std::string_view key) {
  // Drop empty components: "\A\\B\" is "A\B".
  std::string out;
  size_t i = 0;
  while (i <= key.size()) {
    size_t j = key.find('\\', i);
    if (j == std::string_view::npos) j = key.size();
    if (j > i) {
      if (!out.empty()) out.push_back('\\');
      out.append(key.substr(i, j - i));
    }
    i = j + 1;
  }
  // A key of backslashes alone comes out empty; SetValues, CreateKey and DeleteKey refuse it with
  // EINVAL.
  return out;
}

// Lines that cannot be read are skipped, and a file that cannot be opened gives no keys. Save
// writes only what is in the map, so comments and skipped lines do not survive the next change.
// When a name appears twice under a key, the later line wins.
Registry::KeyMap Registry::Load(const std::filesystem::path& file) {
  KeyMap keys;
  if (file.empty()) return keys;
  std::ifstream in(file, std::ios::binary);
  if (!in) return keys;
  std::string line;
  ValueMap* current = nullptr;
  while (std::getline(in, line)) {
    std::string_view s = Trim(line);
    if (s.empty() || s.front() == ';' || s.front() == '#') continue;
    if (s.front() == '[') {
      // Cleared first, so the values under a bad heading are dropped instead of landing in the key
      // before it.
      current = nullptr;
      if (s.back() != ']') continue;
      auto name = Unescape(s.substr(1, s.size() - 2));
      if (!name) continue;
      std::string key = NormaliseKey(*name);
      if (key.empty()) continue;
      // Creates the key even if no value follows, so an empty key made by CreateKey survives a
      // reload.
      current = &keys[key];
      continue;
    }
    if (!current) continue;
    const size_t eq = s.find('=');
    if (eq == std::string_view::npos) continue;
    auto name = Unescape(Trim(s.substr(0, eq)));
    auto value = ParseValue(Trim(s.substr(eq + 1)));
    if (!name || !value) continue;
    (*current)[*name] = std::move(*value);
  }
  return keys;
}

void Registry::Reload() {
  // Both files are read before the lock is taken, so other threads wait only for the exchange of
  // the maps.
  KeyMap m = Load(machineFile_);
  KeyMap u = Load(userFile_);
  std::lock_guard<std::mutex> lock(mu_);
  machine_ = std::move(m);
  user_ = std::move(u);
}

// Tells only whether the scope is set up for writing; file permissions show up when Save fails.
bool Registry::Writable(Scope scope) const {
  if (scope == Scope::Machine) return machineWritable_ && !machineFile_.empty();
  return !userFile_.empty();
}

// Writes the whole scope, not just the change. It takes no lock itself, so the caller must hold
// mu_.
int Registry::Save(Scope scope) const {
  const KeyMap& keys = MapOf(scope);
  std::string out;
  for (const auto& [key, values] : keys) {
    out += '[';
    out += Escape(key, "[]");
    out += "]\n";
    for (const auto& [name, value] : values) {
      // A raw '=' would end the name too early, and a '[', ';' or '#' in front would make Load
      // take the line for a heading or comment.
      out += Escape(name, "=[];#");
      out += '=';
      out += FormatValue(value);
      out += '\n';
    }
    out += "\n";
  }
  const auto& file = FileOf(scope);
  std::error_code ec;
  // Passing ec keeps a file error from throwing; the result comes from the write below.
  std::filesystem::create_directories(file.parent_path(), ec);
  return win::WriteFileAtomic(file, out);
}

bool Registry::KeyExists(Scope scope, std::string_view key) const {
  const std::string k = NormaliseKey(key);
  std::lock_guard<std::mutex> lock(mu_);
  const KeyMap& keys = MapOf(scope);
  if (keys.count(k)) return true;
  // A key exists also when only its subkeys hold values.
  auto it = keys.lower_bound(k + "\\");
  // If there are subkeys, lower_bound lands on the first of them. Comparing with the backslash
  // included keeps "AB" from counting as a subkey of "A".
  return it != keys.end() && it->first.size() > k.size() && EqualNoCase(std::string_view(it->first).substr(0, k.size() + 1), k + "\\");
}

std::optional<Value> Registry::Get(Scope scope, std::string_view key, std::string_view name) const {
  const std::string k = NormaliseKey(key);
  std::lock_guard<std::mutex> lock(mu_);
  const KeyMap& keys = MapOf(scope);
  auto kit = keys.find(k);
  if (kit == keys.end()) return std::nullopt;
  auto vit = kit->second.find(std::string(name));
  if (vit == kit->second.end()) return std::nullopt;
  // Returned as a copy, so it stays valid after the lock is released.
  return vit->second;
}

int Registry::Set(Scope scope, std::string_view key, std::string_view name, const Value& value) {
  return SetValues(scope, key, {{std::string(name), value}});
}

int Registry::SetValues(Scope scope, std::string_view key, const std::vector<std::pair<std::string, Value>>& values) {
  const std::string k = NormaliseKey(key);
  if (k.empty()) return EINVAL;
  std::lock_guard<std::mutex> lock(mu_);
  if (!Writable(scope)) return EACCES;
  KeyMap& keys = MapOf(scope);
  // The full copy also undoes the creation of a key: if Save fails, one that keys[k] has just
  // added is gone again.
  KeyMap before = keys;
  ValueMap& target = keys[k];
  // A name given twice keeps its last value.
  for (const auto& [name, value] : values) target[name] = value;
  const int err = Save(scope);
  if (err) keys = std::move(before);
  return err;
}

int Registry::CreateKey(Scope scope, std::string_view key) {
  const std::string k = NormaliseKey(key);
  if (k.empty()) return EINVAL;
  std::lock_guard<std::mutex> lock(mu_);
  if (!Writable(scope)) return EACCES;
  KeyMap& keys = MapOf(scope);
  // An existing key is a success without a write. One that exists only through its subkeys is not
  // in the map and gets an entry of its own.
  if (keys.count(k)) return 0;
  keys[k];
  const int err = Save(scope);
  if (err) keys.erase(k);
  return err;
}

int Registry::Delete(Scope scope, std::string_view key, std::string_view name) {
  const std::string k = NormaliseKey(key);
  std::lock_guard<std::mutex> lock(mu_);
  if (!Writable(scope)) return EACCES;
  KeyMap& keys = MapOf(scope);
  auto kit = keys.find(k);
  if (kit == keys.end()) return ENOENT;
  auto vit = kit->second.find(std::string(name));
  if (vit == kit->second.end()) return ENOENT;
  // Kept so that a failed Save can put it back. The key itself stays, even when its last value
  // goes.
  Value old = vit->second;
  kit->second.erase(vit);
  const int err = Save(scope);
  if (err) kit->second[std::string(name)] = std::move(old);
  return err;
}

int Registry::DeleteKey(Scope scope, std::string_view key) {
  const std::string k = NormaliseKey(key);
  if (k.empty()) return EINVAL;
  std::lock_guard<std::mutex> lock(mu_);
  if (!Writable(scope)) return EACCES;
  KeyMap& keys = MapOf(scope);
  KeyMap before = keys;
  bool found = false;
  // Looks at the whole map, because the matches need not be adjacent: "A B" sorts between "A" and
  // "A\C", as a blank is less than a backslash.
  for (auto it = keys.begin(); it != keys.end();) {
    const bool same = EqualNoCase(it->first, k);
    const bool below = it->first.size() > k.size() && EqualNoCase(std::string_view(it->first).substr(0, k.size() + 1), k + "\\");
    if (same || below) {
      it = keys.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  if (!found) return ENOENT;
  const int err = Save(scope);
  if (err) keys = std::move(before);
  return err;
}

// A missing key gives an empty list, just like a key without values; KeyExists tells them apart.
std::vector<std::string> Registry::ValueNames(Scope scope, std::string_view key) const {
  const std::string k = NormaliseKey(key);
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> names;
  const KeyMap& keys = MapOf(scope);
  auto kit = keys.find(k);
  if (kit != keys.end())
    for (const auto& [name, value] : kit->second) names.push_back(name);
  return names;
}

// Lists the component right after the prefix: for "A", a stored "A\B\C" gives "B" even if "A\B"
// has no entry. An empty key lists the top level.
std::vector<std::string> Registry::SubKeys(Scope scope, std::string_view key) const {
  const std::string k = NormaliseKey(key);
  const std::string prefix = k.empty() ? std::string() : k + "\\";
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, values] : MapOf(scope)) {
    // The name must be longer than the prefix, so the key itself is left out and substr below has
    // text to take.
    if (name.size() <= prefix.size() || !EqualNoCase(std::string_view(name).substr(0, prefix.size()), prefix)) continue;
    std::string child = name.substr(prefix.size());
    child = child.substr(0, child.find('\\'));
    if (out.empty() || !EqualNoCase(out.back(), child)) out.push_back(child);
  }
  return out;
}

}  // namespace reg
