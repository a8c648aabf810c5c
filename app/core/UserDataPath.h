// Where the application keeps its per-user data files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The per-user data folder (the generic data location, then the company and product names;
// created when missing) joined with the executable's file name with `extension` in place of its
// own (".unit", ".jdw", ...). Without an extension the path names the folder itself. False when
// the executable's path or the data location is unknown.
bool GetUserDataPath(std::filesystem::path& path, const char16_t* extension);

// Reads a whole file of at most `limit` bytes; false when it cannot be opened, cannot be
// read or is larger.
bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes, uint64_t limit);
// Replaces a user file atomically; a failure is reported to the user and gives false.
bool WriteUserFile(const std::filesystem::path& path, std::string_view bytes);
