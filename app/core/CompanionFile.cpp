/*
 * Looks first in the folder above the executable's, then falls back to the executable's own folder
 * without checking that the file exists.
 */
#include "app/core/CompanionFile.h"

#include <system_error>

std::filesystem::path CompanionFile(const std::filesystem::path& exe, const std::string& extension) {
  const std::filesystem::path name = exe.stem().string() + extension;
  const std::filesystem::path dir = exe.parent_path();
  std::error_code ec;
  const std::filesystem::path above = dir.parent_path() / name;
  if (std::filesystem::exists(above, ec)) return above;
  return dir / name;
}
