// The program ships without test code: no simulated engine, source opener seam or fake.
#include "TestPaths.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Returns nm's demangled output, one entry per line read. Both a failed popen and an nm that
// prints nothing give an empty list, since its error text is dropped and its exit status is not
// looked at.
std::vector<std::string> Symbols(const std::string& binary) {
  std::vector<std::string> out;
  FILE* p = popen(("nm -C '" + binary + "' 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (fgets(line, sizeof line, p)) out.emplace_back(line);
  pclose(p);
  return out;
}

TEST(ProgramSymbols, EngineHoldsNoFakeOrSeam) {
  const auto symbols = Symbols(std::string(QUARVEL_BIN_DIR) + "/quarvel");
  // Without this stop an empty list would pass every banned-name check below.
  ASSERT_FALSE(symbols.empty()) << "nm read nothing";
  bool realOpener = false, realNodes = false;
  for (const std::string& s : symbols) {
    realOpener |= s.find("trelvo::OpenDeviceSource(") != std::string::npos;
    realNodes |= s.find("trelvo::OpenV4l2(") != std::string::npos;
    // Plain substring search, so members and nested names containing a banned word count too.
    for (const char* banned : {"FakeEngine", "FakeProducer", "ProducerFactory", "trelvo::sim::", "InstallOpener"})
      EXPECT_EQ(s.find(banned), std::string::npos) << s;
  }
  EXPECT_TRUE(realOpener) << "the engine's own source opener is linked";
  EXPECT_TRUE(realNodes) << "the engine's own video device nodes are linked";
}

}  // namespace
