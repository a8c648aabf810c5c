/*
 * Reads and writes the dye table as text: a header line, then per dye the emission, excitation,
 * red, green, blue and name, and a closing line of five -1. ReadDyeTable prefers the user's copy
 * and falls back to the shipped one, while WriteUserDyeTable writes to the user's copy. An empty
 * path stands for a location that is not available.
 */
#include "app/multi/DyeTable.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/core/CompanionFile.h"
#include "app/core/UserDataPath.h"
#include "platform/win/AtomicFile.h"

namespace {

// A dye file is a few kilobytes; anything far larger is not one.
constexpr uint64_t kDyeFileLimit = 4u << 20;
// A line longer than this (a name of 200 characters in UTF-8 and the numbers fit easily) is damaged.
constexpr size_t kDyeLineLimit = 2048;

// Splits at LF, dropping a CR before it; the last line may end without a line break.
std::vector<std::string> DyeFileLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // Steps over the LF. A file ending in LF stops here without an extra empty line: "a\n" gives
    // one line, "a\nb" two.
    at = end + 1;
  }
  return lines;
}

bool DyeIsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The next decimal number after blanks, as the formatted reader takes it.
bool DyeNextNumber(const std::string& line, size_t& at, int32_t& value) {
  while (at < line.size() && DyeIsBlank(line[at])) ++at;
  if (at >= line.size()) return false;
  const char* start = line.c_str() + at;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
  // number. The bounds check covers platforms where long is wider than 32 bits.
  errno = 0;
  const long v = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  at += size_t(end - start);
  value = int32_t(v);
  return true;
}

}  // namespace

// Stops at the first line that breaks a rule and returns the dyes read before it, so damage near
// the end costs only the rest. The closing line of -1 ends the loop in the same way.
DyeTable ParseDyeTable(const std::string& bytes, DyeRangeCheck check) {
  DyeTable table;
  const std::vector<std::string> lines = DyeFileLines(bytes);
  if (lines.empty()) return table;
  table.header = lines[0].substr(0, 499);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.size() > kDyeLineLimit) break;
    int32_t v[5];
    size_t at = 0;
    bool complete = true;
    for (int32_t& n : v)
      if (!(complete = DyeNextNumber(line, at, n))) break;
    if (!complete) break;
    // The file has emission before excitation.
    const int32_t emission = v[0], excitation = v[1];
    if (check == DyeRangeCheck::kWavelengths &&
        (excitation < 300 || excitation > 800 || emission < 300 || emission > 800))
      break;
    // Without a range check, -1 in any of the five numbers ends the table. Under kWavelengths a
    // wavelength of -1 has already failed above, so the colour values are left to test.
    if (check == DyeRangeCheck::kNone ? (v[0] == -1 || v[1] == -1 || v[2] == -1 || v[3] == -1 || v[4] == -1)
                                      : (v[2] == -1 || v[3] == -1 || v[4] == -1))
      break;
    // The separator after the last number, then the name up to the line end.
    while (at < line.size() && DyeIsBlank(line[at])) ++at;
    DyeRecord d;
    d.emission = emission, d.excitation = excitation;
    // Each part keeps its low byte, with red lowest: 255, 128, 0 give 0x0080FF, and a value of 300
    // would become 44.
    d.colour = uint32_t(uint8_t(v[2])) | uint32_t(uint8_t(v[3])) << 8 | uint32_t(uint8_t(v[4])) << 16;
    d.name = QString::fromUtf8(line.data() + at, qsizetype(line.size() - at)).left(kMaxDyeNameLength);
    table.dyes.push_back(std::move(d));
  }
  return table;
}

std::string FormatDyeTable(const DyeTable& table) {
  std::string out = table.header + "\r\n";
  char numbers[96];
  for (const DyeRecord& d : table.dyes) {
    // At most 36 characters: two numbers of up to 11, three of up to 3, and five tabs.
    std::snprintf(numbers, sizeof numbers, "%d\t%d\t%d\t%d\t%d\t", d.emission, d.excitation, int(d.colour & 0xFF),
                  int(d.colour >> 8 & 0xFF), int(d.colour >> 16 & 0xFF));
    out += numbers;
    out += d.name.left(kMaxDyeNameLength).toStdString();
    out += "\r\n";
  }
  out += "-1\t-1\t-1\t-1\t-1";
  return out;
}

std::filesystem::path UserDyeFilePath() {
  std::filesystem::path p;
  return GetUserDataPath(p, u".dye") ? p : std::filesystem::path();
}

std::filesystem::path ShippedDyeFilePath() {
  const QString exe = QCoreApplication::applicationFilePath();
  if (exe.isEmpty()) return {};
  return CompanionFile(std::filesystem::path(exe.toStdString()), ".dye");
}

bool ReadDyeTable(DyeTable& table, DyeRangeCheck check, bool shippedOnly) {
  std::string bytes;
  const std::filesystem::path user = shippedOnly ? std::filesystem::path() : UserDyeFilePath();
  const std::filesystem::path shipped = ShippedDyeFilePath();
  // The fallback depends on whether the file can be read, not on its content: a readable user file
  // without dyes gives an empty table.
  if ((user.empty() || !ReadFileBytes(user, bytes, kDyeFileLimit)) &&
      (shipped.empty() || !ReadFileBytes(shipped, bytes, kDyeFileLimit)))
    return false;
  table = ParseDyeTable(bytes, check);
  return true;
}

bool WriteUserDyeTable(const DyeTable& table) {
  const std::filesystem::path user = UserDyeFilePath();
  return !user.empty() && win::WriteFileAtomic(user, FormatDyeTable(table)) == 0;
}

// emplace() keeps the first entry, so when dyes share a colour the one earlier in the table gives
// the name.
std::map<uint32_t, QString> DyeNamesByColour(const DyeTable& table) {
  std::map<uint32_t, QString> names;
  for (const DyeRecord& d : table.dyes)
    if (!d.name.isEmpty()) names.emplace(d.colour, d.name);
  return names;
}

bool DyeFileExists() {
  // With the error code, exists() reports a failed lookup as false instead of throwing.
  std::error_code ec;
  const std::filesystem::path user = UserDyeFilePath(), shipped = ShippedDyeFilePath();
  return (!user.empty() && std::filesystem::exists(user, ec)) || (!shipped.empty() && std::filesystem::exists(shipped, ec));
}
