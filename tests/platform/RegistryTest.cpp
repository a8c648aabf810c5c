/*
 * Checks a two-scope registry kept in ini files by calling it and comparing what comes back in
 * memory and on disk. Persistence is tested by writing through one Registry in an inner block,
 * destroying it and opening a second on the same path, so the values have to come from the file.
 * Other tests write the ini file by hand first, or block the target path to see that a failed
 * write leaves memory unchanged. Each test declares its temporary folder before its registries, so
 * the folder goes last.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/registry/Registry.h"

namespace fs = std::filesystem;
using reg::Registry;
using reg::Scope;
using reg::Type;
using reg::Value;

namespace {
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/regtest.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(Registry, ValuesKeepTypeAndSizeAcrossReload) {
  TempDir dir;
  // A raw newline or '=' would split or shift a name=value line, so these bytes survive only if
  // the data is encoded.
  const uint8_t blob[] = {0, 1, 0xFE, '=', '\n'};
  Value odd;  // a DWORD-typed value of the wrong size must come back as stored
  odd.type = Type::Dword;
  odd.data = {1, 2, 3};
  {
    Registry r("", dir.path / "user.ini");
    ASSERT_EQ(r.Set(Scope::User, "Software\\Co\\Prod", "Count", Value::Dword(0xA0B0C0D0)), 0);
    ASSERT_EQ(r.Set(Scope::User, "Software\\Co\\Prod", "Big", Value::Qword(0x0102030405060708ull)), 0);
    // Hard cases for a line-based file: spaces at both ends, '=', '%', a line that looks like a
    // key header, and a two-byte UTF-8 character.
    ASSERT_EQ(r.Set(Scope::User, "Software\\Co\\Prod", "Text", Value::String(" a=b%c\n[x] \xC3\xA9 ")), 0);
    ASSERT_EQ(r.Set(Scope::User, "Software\\Co\\Prod", "Blob", Value::Binary(blob, sizeof blob)), 0);
    ASSERT_EQ(r.Set(Scope::User, "Software\\Co\\Prod", "we=ird;name", odd), 0);
    // Zero bytes of data is still a value: it must come back as present with size 0, not as
    // missing.
    ASSERT_EQ(r.Set(Scope::User, "Software\\Co\\Prod", "Empty", Value::Binary(nullptr, 0)), 0);
  }
  Registry r("", dir.path / "user.ini");
  // Key and value names match without regard to case.
  EXPECT_EQ(r.Get(Scope::User, "software\\co\\PROD", "count")->AsDword(), 0xA0B0C0D0u);
  EXPECT_EQ(r.Get(Scope::User, "Software\\Co\\Prod", "Big")->AsQword(), 0x0102030405060708ull);
  EXPECT_EQ(r.Get(Scope::User, "Software\\Co\\Prod", "Text")->AsString(), " a=b%c\n[x] \xC3\xA9 ");
  EXPECT_EQ(r.Get(Scope::User, "Software\\Co\\Prod", "Blob")->data, std::vector<uint8_t>(blob, blob + sizeof blob));
  EXPECT_EQ(*r.Get(Scope::User, "Software\\Co\\Prod", "WE=IRD;NAME"), odd);
  // The three stored bytes carry the DWORD type, but AsDword must give nothing rather than build a
  // number from them.
  EXPECT_FALSE(r.Get(Scope::User, "Software\\Co\\Prod", "we=ird;name")->AsDword());
  EXPECT_EQ(r.Get(Scope::User, "Software\\Co\\Prod", "Empty")->data.size(), 0u);
  EXPECT_EQ(r.Get(Scope::User, "Software\\Co\\Prod", "Big")->AsDword(), std::nullopt);  // type checked
}

TEST(Registry, MachineScopeIsReadOnlyAndUserScopeIsSeparate) {
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // Registry opens it.
  std::ofstream(dir.path / "machine.ini") << "[SYSTEM]\nLogLevel=dword:00000002\nName=sz:abc\n";
  Registry r(dir.path / "machine.ini", dir.path / "user.ini");
  EXPECT_EQ(r.Get(Scope::Machine, "system", "LOGLEVEL")->AsDword(), 2u);
  EXPECT_EQ(r.Set(Scope::Machine, "SYSTEM", "LogLevel", Value::Dword(3)), EACCES);
  EXPECT_EQ(r.DeleteKey(Scope::Machine, "SYSTEM"), EACCES);
  EXPECT_EQ(r.Get(Scope::Machine, "SYSTEM", "LogLevel")->AsDword(), 2u);
  // A user lookup does not fall back to the machine value of the same name.
  EXPECT_FALSE(r.Get(Scope::User, "SYSTEM", "LogLevel"));
  EXPECT_FALSE(r.KeyExists(Scope::User, "SYSTEM"));
}

TEST(Registry, KeysSubkeysAndDeletion) {
  TempDir dir;
  // Folder "u" does not exist yet, so the registry has to create it for the first Set to succeed.
  Registry r("", dir.path / "u" / "user.ini");
  ASSERT_EQ(r.Set(Scope::User, "A\\B\\C", "v", Value::Dword(1)), 0);
  ASSERT_EQ(r.Set(Scope::User, "A\\b\\D", "v", Value::Dword(2)), 0);
  ASSERT_EQ(r.CreateKey(Scope::User, "A\\E"), 0);
  EXPECT_TRUE(r.KeyExists(Scope::User, "a\\B"));  // exists through its subkeys
  // Only direct children are listed. "B" and "b" are one key under its first spelling, and E
  // counts although it has no values.
  EXPECT_EQ(r.SubKeys(Scope::User, "A"), (std::vector<std::string>{"B", "E"}));
  EXPECT_EQ(r.SubKeys(Scope::User, "A\\B"), (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(r.Delete(Scope::User, "A\\B\\C", "missing"), ENOENT);
  // Deleting a key takes its whole subtree, here C and D, and leaves the sibling E.
  EXPECT_EQ(r.DeleteKey(Scope::User, "a\\b"), 0);
  EXPECT_FALSE(r.KeyExists(Scope::User, "A\\B\\C"));
  EXPECT_TRUE(r.KeyExists(Scope::User, "A\\E"));
  EXPECT_EQ(r.Set(Scope::User, "\\\\", "v", Value::Dword(1)), EINVAL);
}

TEST(Registry, DamagedLinesAreSkippedAndFailedWritesChangeNothing) {
  TempDir dir;
  std::ofstream(dir.path / "user.ini") << "orphan=dword:1\n[K]\ngood=dword:00000010\nbad1=dword:xyz\n"
                                        << "bad2=sz:%4\nbad3=hex:1,2,300\nbad4=qword:11111111111111111\n"
                                        << "noequals\n[unterminated\nlost=dword:1\n[K]\nlater=sz:ok\n";
  Registry r("", dir.path / "user.ini");
  // The second [K] adds to the first. "lost" must not appear here: a broken header ends the
  // current key instead of letting its lines fall into K.
  EXPECT_EQ(r.ValueNames(Scope::User, "K"), (std::vector<std::string>{"good", "later"}));
  EXPECT_EQ(r.Get(Scope::User, "K", "good")->AsDword(), 16u);

  // A user file in a folder that cannot be written: the value stays unset in memory too.
  fs::create_directories(dir.path / "ro");
  fs::permissions(dir.path / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  Registry ro("", dir.path / "ro" / "user.ini");
  if (geteuid() != 0) {  // root writes anyway
    EXPECT_NE(ro.Set(Scope::User, "K", "v", Value::Dword(1)), 0);
    EXPECT_FALSE(ro.Get(Scope::User, "K", "v"));
  }
  fs::permissions(dir.path / "ro", fs::perms::owner_all);
}

TEST(Registry, SdkStoreFollowsEnvironmentAndCanBeReplaced) {
  TempDir dir;
  std::ofstream(dir.path / "machine.ini") << "[SYSTEM]\nX=dword:00000007\n";
  // Set before the reset, so that the shared store is built from this folder's files.
  setenv("NEMBRA_REGISTRY_DIR", dir.path.c_str(), 1);
  Registry::ResetSdk();
  EXPECT_EQ(Registry::Sdk().Get(Scope::Machine, "SYSTEM", "X")->AsDword(), 7u);
  ASSERT_EQ(Registry::Sdk().Set(Scope::User, "Software\\T", "Y", Value::String("z")), 0);
  // The file is read while the store is still alive, so Set itself must have written it.
  EXPECT_NE(ReadAll(dir.path / "user.ini").find("Y=sz:z"), std::string::npos);
  Registry::ResetSdk(std::make_unique<Registry>("", ""));
  EXPECT_FALSE(Registry::Sdk().Get(Scope::Machine, "SYSTEM", "X"));
  // The store and the variable are process-wide; left as they are, they would leak into later
  // tests.
  unsetenv("NEMBRA_REGISTRY_DIR");
  Registry::ResetSdk();
}

TEST(Registry, BatchedWriteAppliesAllValuesOrNone) {
  TempDir dir;
  {
    Registry r("", dir.path / "user.ini");
    ASSERT_EQ(r.Set(Scope::User, "K", "Keep", Value::Dword(1)), 0);
    ASSERT_EQ(r.Set(Scope::User, "K", "Old", Value::Dword(1)), 0);
    const std::vector<std::pair<std::string, Value>> batch = {
        {"OLD", Value::Dword(2)}, {"Mask", Value::Qword(0x1122334455667788ull)}, {"Face", Value::String("Sans")}};
    ASSERT_EQ(r.SetValues(Scope::User, "k", batch), 0);
  }
  Registry r("", dir.path / "user.ini");
  // Names come back sorted, not in the order written, and "OLD" replaced the value of "Old"
  // without changing its spelling.
  EXPECT_EQ(r.ValueNames(Scope::User, "K"), (std::vector<std::string>{"Face", "Keep", "Mask", "Old"}));
  EXPECT_EQ(r.Get(Scope::User, "K", "old")->AsDword(), 2u);
  EXPECT_EQ(r.Get(Scope::User, "K", "Mask")->AsQword(), 0x1122334455667788ull);
  EXPECT_EQ(r.SetValues(Scope::Machine, "K", {{"x", Value::Dword(1)}}), EACCES);

  // The file cannot be replaced (a folder stands in its place): nothing changes in memory.
  Registry blocked("", dir.path / "blocked");
  // Unlike a missing write permission, a folder in the file's place stops root too.
  fs::create_directories(dir.path / "blocked" / "inside");
  EXPECT_NE(blocked.SetValues(Scope::User, "K", {{"a", Value::Dword(1)}, {"b", Value::Dword(2)}}), 0);
  EXPECT_TRUE(blocked.ValueNames(Scope::User, "K").empty());
}
