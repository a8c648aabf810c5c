// The file-format table: the image formats the program knows by extension, each with the flag
// that lets the folder browser list its files (section "filefmt" of the profile).
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

class Profile;

struct FileFormatRow {
  QString extension, description, name;
  uint32_t enabled;
};
// Edition rows first, then one per library extension; enable flags from section filefmt.
void BuildFileFormatTable(Profile* profile, bool astronomy);
const std::vector<FileFormatRow>& FileFormatTable();
// Format id of the FITS row (astronomy edition).
constexpr uint32_t kFitsFormatId = 65;
// Sets the browse flag of a row (the profile follows at exit); a row past the end is ignored.
void SetFileFormatEnabled(size_t row, uint32_t enabled);
// The browse flag of the extension's row (a leading "." is ignored); false without a row.
bool IsFileFormatEnabled(const QString& extension);
