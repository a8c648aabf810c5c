// Files that come with the program (its configuration, its splash picture, the dye table).
#pragma once

#include <filesystem>
#include <string>

// The file beside the program: <parent of exeDir>/<name>.exml when it exists, else <exeDir>/<name>.exml.
std::filesystem::path CompanionFile(const std::filesystem::path& exe, const std::string& extension);
