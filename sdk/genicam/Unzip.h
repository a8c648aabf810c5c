// Description text from files and ZIP archives held in memory.
#pragma once

#include <cstdint>
#include <string>

namespace genicam {

// Largest description accepted from a device, a file or an archive's declared size. Real
// descriptions are a few megabytes at most. A parse takes about 28 times the text's size in
// memory and about a third of a second per megabyte (optimised build): the cap keeps a
// crafted description from costing hundreds of megabytes and seconds on every read.
inline constexpr uint64_t kMaxDescriptionBytes = 4ull << 20;

// Extracts the first file of the ZIP archive held in zipped into out. False (out emptied,
// or untouched when the archive does not open) on any failure, an empty first file, or a
// declared size above kMaxDescriptionBytes.
bool unzip(const std::string& zipped, std::string& out);

// Reads the whole file in binary mode. out is unchanged when the file cannot be opened, is
// empty or is larger than kMaxDescriptionBytes; it is emptied when fewer bytes were read
// than the file holds.
void ReadFileToString(const std::string& path, std::string& out);

// ReadFileToString into a temporary, then unzip into out when the temporary is not empty.
void ReadZipFile(const std::string& path, std::string& out);

}  // namespace genicam
