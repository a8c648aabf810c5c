// Small fixtures for the log, start-up and configuration tests.
#pragma once

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/FakeClock.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "tests/TempDir.h"

namespace logtest {

namespace fs = std::filesystem;

struct TempDir : testutil::TempDir {
  TempDir() : testutil::TempDir("nembralog") {}
};

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

inline std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

// The text of a log line: what follows its time and thread stamps.
inline std::string Msg(const std::string& line) {
  const size_t first = line.find(']');
  const size_t second = first == std::string::npos ? first : line.find(']', first + 1);
  return second == std::string::npos ? std::string() : line.substr(second + 1);
}

// True when text starts with shape, where '#' in shape stands for any decimal digit.
inline bool StartsWithShape(const std::string& text, const std::string& shape) {
  if (text.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == '#' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
  return true;
}

inline unsigned Tid() { return unsigned(syscall(SYS_gettid)); }

// Fresh log state, settings and a fake clock for each test; restored afterwards.
class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    LogResetForTest();
    GlobalConfigResetForTest();
    win::SetDefaultClock(&clock);
  }
  void TearDown() override {
    win::SetDefaultClock(nullptr);
    LogResetForTest();
    GlobalConfigResetForTest();
  }
  win::FakeClock clock{5'000'000};  // 5000 ms
  TempDir dir;
};

}  // namespace logtest
