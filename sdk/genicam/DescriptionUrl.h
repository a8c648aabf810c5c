// The location URLs a GenTL producer reports for its descriptions.
#pragma once

#include <cstdint>
#include <string>

namespace cti {

// "local:" URLs (ASCII case ignored): file name, address and length of the description in
// the port's memory. False when the URL is not one, has too few fields, or a field is not a
// hexadecimal number of at most 64 bits.
struct LocalUrl {
  std::string file;
  uint64_t address = 0;
  uint64_t length = 0;
};
bool IsLocalUrl(const std::string& url);
bool ParseLocalUrl(const std::string& url, LocalUrl& out);
// The path a "file:" URL (exact case) names: prefix removed, query cut, percent escapes
// decoded; POSIX paths stay as they are.
std::string FileUrlPath(const std::string& url);

}  // namespace cti
