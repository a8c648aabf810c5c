// The public C header declares every export with the types the library defines it with: a host
// that calls through the header passes what the library reads.
#include <gtest/gtest.h>

#include <map>
#include <string>

std::map<std::string, std::string> PublicExportShapes();
std::map<std::string, std::string> LibraryExportShapes();

TEST(PublicHeader, DeclaresEveryExportWithTheLibrarysSignature) {
  const std::map<std::string, std::string> header = PublicExportShapes(), library = LibraryExportShapes();
  ASSERT_EQ(header.size(), library.size());
  ASSERT_GT(header.size(), 200u);
  for (const auto& [name, shape] : library) {
    auto it = header.find(name);
    ASSERT_NE(it, header.end()) << name;
    EXPECT_EQ(it->second, shape) << name;
  }
}
