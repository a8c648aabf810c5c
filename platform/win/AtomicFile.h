// Replacing user files safely: the new contents go to a temporary file in the same folder,
// which is flushed and renamed over the target only after a successful close.
#pragma once

#include <filesystem>
#include <string_view>

namespace win {

// Returns 0 or an errno value; on failure the old file is untouched and no temporary remains.
int WriteFileAtomic(const std::filesystem::path& file, std::string_view contents);

}  // namespace win
