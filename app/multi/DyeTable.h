// The dye table: fluorescent dyes with excitation and emission wavelengths and a display
// colour, in a ".dye" text file (a header line, one dye a line as emission, excitation, red,
// green, blue and the name, then five -1). A shipped copy beside the program and a user copy
// that the dye list editor writes.
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct DyeRecord {
  int32_t excitation = 546, emission = 647;  // nanometres
  uint32_t colour = 0x0000FF;                // 0x00BBGGRR
  QString name;
};

struct DyeTable {
  std::string header;  // the first line as read, written back as it is
  std::vector<DyeRecord> dyes;
};

// Names are kept within this many characters.
constexpr int kMaxDyeNameLength = 200;

enum class DyeRangeCheck {
  kWavelengths,  // a wavelength outside 300..800 ends the table (the editor, the composite map)
  kNone,         // only the -1 terminator ends it (the select colour dialog)
};

// Parses a table's bytes; a damaged line ends the table. The header is the first line.
DyeTable ParseDyeTable(const std::string& bytes, DyeRangeCheck check);
// The file's bytes: the header, the dyes in the given order with CR LF, then the terminator.
std::string FormatDyeTable(const DyeTable& table);

// The user copy (per-user data folder) and the shipped copy (beside the program, or in the
// folder above it when there); empty when the folder cannot be found.
std::filesystem::path UserDyeFilePath();
std::filesystem::path ShippedDyeFilePath();
// Reads the user copy, else (or with shippedOnly only) the shipped copy; false when neither
// can be read.
bool ReadDyeTable(DyeTable& table, DyeRangeCheck check, bool shippedOnly = false);
// Replaces the user copy; false when it cannot be written.
bool WriteUserDyeTable(const DyeTable& table);
// Colour to name for the composite dialog: unnamed dyes skipped, the first name of a colour kept.
std::map<uint32_t, QString> DyeNamesByColour(const DyeTable& table);
// Whether either copy exists (Edit Dye List needs one).
bool DyeFileExists();
