// The SDK as an installed Linux library: `cmake --install` into a temporary prefix, a C host
// built with pkg-config from there and run on the simulated network camera, the CMake package,
// and the public header against the built library's exports and records.
#include "TestPaths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sdk/include/nembra.h"
// The library's own definitions, to hold the public records to them.
#include "platform/win/Utf.h"
#include "sdk/api/BaseImpl.h"
#include "sdk/api/DeviceList.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/include/ICam.h"
#include "sdk/pipeline/PlBase.h"
#include "sdk/usb/AfEngine.h"
#include "sdk/usb/ModelTable.h"
#include "tests/sim/gige/SimGigeCamera.h"

namespace fs = std::filesystem;

// Compares size and alignment at compile time, so a mismatch stops the build. Two records with the
// same fields in another order can pass this check, which is why the larger records also get
// SAME_OFFSET lines below.
#define SAME_LAYOUT(pub, own)                                       \
  static_assert(sizeof(pub) == sizeof(own), #pub " size");          \
  static_assert(alignof(pub) == alignof(own), #pub " alignment")
// The field must have the same name in both records, as one argument serves both offsetof calls.
// Neither macro ends in a semicolon, so the line that uses it supplies one.
#define SAME_OFFSET(pub, own, field) \
  static_assert(offsetof(pub, field) == offsetof(own, field), #pub "." #field)

SAME_LAYOUT(NembraFrameInfo, FrameInfo);
SAME_OFFSET(NembraFrameInfo, FrameInfo, timestamp);
SAME_OFFSET(NembraFrameInfo, FrameInfo, luminance);
SAME_OFFSET(NembraFrameInfo, FrameInfo, framevalue);
SAME_OFFSET(NembraFrameInfo, FrameInfo, gpsStart);
SAME_OFFSET(NembraFrameInfo, FrameInfo, satellites);
SAME_LAYOUT(NembraFrameInfoV2, FrameInfoV2);
SAME_LAYOUT(NembraDeviceEntry, DeviceListEntry);
SAME_OFFSET(NembraDeviceEntry, DeviceListEntry, model);
// Held to a fixed byte count instead of a library type, so a deliberate change of this record
// needs a new number here.
static_assert(sizeof(NembraLegacyDeviceEntry) == 264);
SAME_LAYOUT(NembraModel, DeviceModel);
SAME_OFFSET(NembraModel, DeviceModel, flag);
SAME_OFFSET(NembraModel, DeviceModel, xpixsz);
SAME_OFFSET(NembraModel, DeviceModel, res);
SAME_OFFSET(NembraModel, DeviceModel, pid);
SAME_OFFSET(NembraModel, DeviceModel, cls);
SAME_OFFSET(NembraModel, DeviceModel, restable);
SAME_OFFSET(NembraModel, DeviceModel, defectnum);
SAME_OFFSET(NembraModel, DeviceModel, usbblocksize);
SAME_OFFSET(NembraModel, DeviceModel, defres);
SAME_OFFSET(NembraModel, DeviceModel, bayer);
SAME_OFFSET(NembraModel, DeviceModel, maxbitdepth);
SAME_OFFSET(NembraModel, DeviceModel, deflane);
SAME_OFFSET(NembraModel, DeviceModel, roin);
SAME_OFFSET(NembraModel, DeviceModel, defblacklevel);
SAME_OFFSET(NembraModel, DeviceModel, deftectarget);
SAME_OFFSET(NembraModel, DeviceModel, colormatrix);
SAME_OFFSET(NembraModel, DeviceModel, wbgain);
SAME_OFFSET(NembraModel, DeviceModel, mingain);
SAME_OFFSET(NembraModel, DeviceModel, minexpotime);
SAME_OFFSET(NembraModel, DeviceModel, triggertimeout);
SAME_LAYOUT(NembraLegacyModel, LegacyModel);
SAME_OFFSET(NembraLegacyModel, LegacyModel, res);
SAME_LAYOUT(NembraResolutionEntry, ResolutionEntry);
SAME_LAYOUT(NembraExposureRange, ExposureRangeEntry);
SAME_LAYOUT(NembraResolution, ResolutionSize);
SAME_LAYOUT(NembraRect, RECT);
SAME_LAYOUT(NembraBitmapInfoHeader, BITMAPINFOHEADER);
SAME_OFFSET(NembraBitmapInfoHeader, BITMAPINFOHEADER, biSizeImage);
SAME_LAYOUT(NembraSelfTrigger, SelfTrigger);
SAME_OFFSET(NembraSelfTrigger, SelfTrigger, gain);
SAME_LAYOUT(NembraLensInfo, LensInfo);
SAME_OFFSET(NembraLensInfo, LensInfo, engine16);
SAME_LAYOUT(NembraAfState, AfState);
#undef SAME_LAYOUT
#undef SAME_OFFSET
static_assert(sizeof(NembraFocusMotor) == 28);
// The public header has its own names for these values. Comparing them here stops the build when
// one side changes alone; the timeout code is matched to RPC_E_TIMEOUT, which bears a different
// prefix.
static_assert(NEMBRA_MAX_DEVICES == kMaxDeviceList && NEMBRA_MAX_RESOLUTIONS == kMaxResolutions);
static_assert(NEMBRA_E_INVALIDARG == E_INVALIDARG && NEMBRA_E_PENDING == E_PENDING &&
              NEMBRA_E_NOTIMPL == E_NOTIMPL && NEMBRA_E_TIMEOUT == RPC_E_TIMEOUT);
static_assert(NEMBRA_EVENT_IMAGE == kEvtImage && NEMBRA_EVENT_DISCONNECTED == kEvtDisconnected);
static_assert(NEMBRA_FLAG_MONO == FLAG_MONO && NEMBRA_FLAG_RAW10PACK == FLAG_RAW10PACK &&
              NEMBRA_FLAG_USB32_OVER_USB30 == FLAG_USB32_OVER_USB30);
static_assert(NEMBRA_BAYER_RGGB == BAYER_RGGB && NEMBRA_BAYER_MONO == BAYER_MONO);

namespace {

// Output and exit status of a shell command.
struct Result {
  // Holds standard output with error output mixed in, so callers that parse it must expect stray
  // diagnostic lines.
  std::string out;
  // Stays -1 when the command could not be started or its shell did not exit normally, so a check
  // against 0 fails in those cases too.
  int status = -1;
};
// Runs the command through the shell and blocks until it ends. The redirection is appended to the
// text, so in a pipeline it applies to the last command alone, and the status is that command's
// too.
Result Shell(const std::string& cmd) {
  Result r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  // Reads to the end of the output before pclose: a child with more output than the pipe holds
  // would otherwise be cut off. Appending by count keeps zero bytes.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Single quotes keep spaces and dollar signs from the shell. The path itself must hold no single
// quote, which would end the quoting early.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Takes names from the header's text, without compiling it. In "NEMBRA_API int Foo(void);" the
// lazy part grows until a word is directly followed by a parenthesis, which gives Foo. Excluding
// the semicolon and the parenthesis from that part keeps a match inside one declaration, while
// line breaks may be crossed.
std::set<std::string> HeaderNames() {
  // This is the header in the source tree, not the installed copy. If it can't be read the set is
  // empty, and the comparisons with the library's exports fail.
  std::ifstream in(std::string(NEMBRA_SOURCE_DIR) + "/sdk/include/nembra.h");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  const std::regex decl(R"(NEMBRA_API[^;(]*?\b(\w+)\s*\()");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

// Lists the dynamic symbols that the library defines itself, leaving out those it imports. The
// type letter is read but not tested, so exported data would count as well as functions.
std::set<std::string> LibraryNames(const fs::path& lib) {
  std::set<std::string> names;
  std::istringstream lines(Shell("nm -D --defined-only " + Quote(lib)).out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string addr, type, name;
    // A defined symbol is printed as address, type letter and name; a line with fewer than three
    // words is skipped.
    if (words >> addr >> type >> name) names.insert(name);
  }
  return names;
}

// Owns a fresh directory for as long as the object lives. It must not be copied, since the first
// copy destroyed would remove the directory under the other.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/nembra-install.XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  // Removes all that the tests put there, including the install prefix, built hosts and received
  // frames.
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One install of the SDK for the tests of this file.
class InstalledSdk : public testing::Test {
 protected:
  // Runs once before the first test of the suite. The tests share this directory, so each gives
  // its hosts, sources and frame folders names that no other uses.
  static void SetUpTestSuite() {
    // Has to come first: Prefix() and LibDir() dereference dir_.
    dir_ = new TempDir;
    const Result r = Shell("cmake --install " + Quote(NEMBRA_BUILD_DIR) + " --prefix " + Quote(Prefix()) +
                        " --component sdk");
    ASSERT_EQ(r.status, 0) << r.out;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A level below the temporary directory, so that files the tests create beside it stay out of
  // the installed tree.
  static fs::path Prefix() { return dir_->path() / "prefix"; }
  // The configured directory has to be relative: joining an absolute path would drop the prefix.
  static fs::path LibDir() { return Prefix() / NEMBRA_INSTALL_LIBDIR; }
  // Host compiler flags: a sanitizer build of the library needs its runtime in the host too.
  static std::string HostFlags() { return NEMBRA_HOST_FLAGS; }

  // Valid from SetUpTestSuite to TearDownTestSuite, which deletes it. It is static because the
  // suite's hooks run without a test object.
  static TempDir* dir_;
};
TempDir* InstalledSdk::dir_ = nullptr;

}  // namespace

TEST(PublicHeader, DeclaresExactlyTheLibraryExports) {
  const std::set<std::string> declared = HeaderNames();
  const std::set<std::string> exported = LibraryNames(NEMBRA_LIB_PATH);
  // An empty set means that nm yielded nothing; stopping here avoids reporting the whole header as
  // missing.
  ASSERT_FALSE(exported.empty());
  std::vector<std::string> undeclared, missing;
  // set_difference needs sorted ranges, which std::set gives. It works in one direction, hence the
  // second call with the sets swapped.
  std::set_difference(exported.begin(), exported.end(), declared.begin(), declared.end(),
                      std::back_inserter(undeclared));
  std::set_difference(declared.begin(), declared.end(), exported.begin(), exported.end(),
                      std::back_inserter(missing));
  EXPECT_TRUE(undeclared.empty()) << "exported, not declared: " << testing::PrintToString(undeclared);
  EXPECT_TRUE(missing.empty()) << "declared, not exported: " << testing::PrintToString(missing);
}

// The header is the sole input of each compilation, so it must include whatever it needs itself.
// The -x option names the language, since the .h suffix would not tell C from C++, and
// -fsyntax-only leaves no output file behind.
TEST(PublicHeader, CompilesAsStrictC99AndAsCxx) {
  const std::string header = Quote(std::string(NEMBRA_SOURCE_DIR) + "/sdk/include/nembra.h");
  struct Case {
    const char* compiler;
    const char* flags;
  } cases[] = {
      {NEMBRA_C_COMPILER, "-x c -std=c99 -pedantic-errors"},
      {NEMBRA_C_COMPILER, "-x c -std=c11 -pedantic-errors"},
      {NEMBRA_CXX_COMPILER, "-x c++ -std=c++11 -pedantic-errors"},
      {NEMBRA_CXX_COMPILER, "-x c++ -std=c++20"},
  };
  for (const Case& c : cases) {
    const Result r = Shell(std::string(c.compiler) + " " + c.flags + " -Wall -Wextra -Werror -fsyntax-only " + header);
    EXPECT_EQ(r.status, 0) << c.flags << "\n" << r.out;
  }
}

TEST_F(InstalledSdk, LibraryCarriesItsSonameAndVersionLinks) {
  const fs::path dev = LibDir() / "libnembra.so";
  ASSERT_TRUE(fs::is_symlink(dev)) << dev;
  // read_symlink returns the stored text, so the links must be bare file names, not absolute
  // paths; such links still work when the tree is moved. The chain goes from the name used for
  // linking, through the soname that hosts load, to the file with the full version.
  EXPECT_EQ(fs::read_symlink(dev), "libnembra.so.31");
  EXPECT_EQ(fs::read_symlink(LibDir() / "libnembra.so.31"), "libnembra.so.31.20417.20261130");
  EXPECT_TRUE(fs::is_regular_file(LibDir() / "libnembra.so.31.20417.20261130"));
  const Result soname = Shell("objdump -p " + Quote(dev) + " | grep SONAME");
  EXPECT_NE(soname.out.find("libnembra.so.31"), std::string::npos) << soname.out;
  EXPECT_TRUE(fs::is_regular_file(Prefix() / "include/nembra.h"));
  const fs::path rules = NEMBRA_UDEV_RULES_SUBDIR;  // absolute: a place the install was told to use
  EXPECT_TRUE(fs::is_regular_file((rules.is_relative() ? Prefix() / rules : rules) / "70-nembra.rules"));
  // Installing may rewrite the file, but must not change the set of exported names.
  EXPECT_EQ(LibraryNames(dev), LibraryNames(NEMBRA_LIB_PATH));
}

// udev grants the local user access (TAG+="uaccess") only in files read before
// 73-seat-late.rules; the guide-port adapter is opened through hidraw.
TEST_F(InstalledSdk, UdevRulesSortBeforeTheSeatRulesAndCoverTheGuidePort) {
  const fs::path sub = NEMBRA_UDEV_RULES_SUBDIR;
  const fs::path dir = sub.is_relative() ? Prefix() / sub : sub;
  std::vector<fs::path> ours;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find("nembra") != std::string::npos) ours.push_back(e.path());
  // The directory may be a system one holding other packages' rules, so files are picked by name,
  // and exactly one must be ours.
  ASSERT_EQ(ours.size(), 1u);
  const std::string name = ours[0].filename().string();
  // A plain string comparison, in line with udev's ordering by file name: "70-" sorts before "73-"
  // at the second character.
  EXPECT_LT(name, "73-seat-late.rules");
  EXPECT_EQ(ours[0].extension(), ".rules");
  std::ifstream f(ours[0]);
  std::stringstream text;
  text << f.rdbuf();
  // Matched character for character, spacing included. ATTRS looks at parent devices as well,
  // which is needed because the vendor and product ids belong to the USB device above the hidraw
  // node.
  EXPECT_NE(text.str().find("SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"10c4\", ATTRS{idProduct}==\"82cd\""),
            std::string::npos)
      << text.str();
}

TEST_F(InstalledSdk, CHostBuiltWithPkgConfigPullsTheCameraFrames) {
  const fs::path host = dir_->path() / "pull_frames";
  const std::string pc = "PKG_CONFIG_PATH=" + Quote(LibDir() / "pkgconfig") + " pkg-config";
  // Run on its own first, because the exit status of pkg-config is lost when it runs inside $( )
  // on the compiler's command line.
  const Result flags = Shell(pc + " --cflags --libs nembra");
  ASSERT_EQ(flags.status, 0) << flags.out;
  EXPECT_NE(flags.out.find("-lnembra"), std::string::npos) << flags.out;
  const Result build = Shell(std::string(NEMBRA_C_COMPILER) + " -std=c99 -Wall -Wextra -Werror " + HostFlags() + " " +
                          Quote(std::string(NEMBRA_SOURCE_DIR) + "/tests/data/host/pull_frames.c") + " -o " + Quote(host) +
                          " $(" + pc + " --cflags --libs nembra) -Wl,-rpath," + LibDir().string());
  ASSERT_EQ(build.status, 0) << build.out;
  // The host binds to the installed library, not to the build tree's.
  const Result ldd = Shell("ldd " + Quote(host));
  // ldd prints the path that the loader resolved, which the rpath given at link time should lead
  // to the prefix.
  EXPECT_NE(ldd.out.find((LibDir() / "libnembra.so.31").string()), std::string::npos) << ldd.out;

  gige::sim::SimGigeCamera::Options o;
  // Must stay alive through the host's run and the loop below, which asks it for the frames it
  // sent.
  gige::sim::SimGigeCamera sim(o);
  sim.SetAutoStream(true);
  const fs::path frames = dir_->path() / "frames";
  fs::create_directories(frames);
  // Leaks are the C-interface tests' business; a sanitizer build of the host only has to run.
  const std::string env = "ASAN_OPTIONS=detect_leaks=0 NEMBRA_REGISTRY_DIR=" + Quote(dir_->path()) +
                          " NEMBRA_GIGE_SIM=127.0.0.1:" + std::to_string(sim.discoveryPort());
  const Result run = Shell(env + " " + Quote(host) + " " + Quote(frames) + " 3");
  ASSERT_EQ(run.status, 0) << run.out;
  std::istringstream lines(run.out);
  std::string first;
  // The version line is taken whole; the remaining output is then read as number triples.
  std::getline(lines, first);
  EXPECT_EQ(first, "version 31.20417.20261130");
  unsigned seq = 0, w = 0, h = 0, n = 0;
  // Files are named by their order of arrival, n, while seq is the camera's frame number, used to
  // ask the simulator for the same frame. The two need not be equal.
  for (; lines >> seq >> w >> h; ++n) {
    SCOPED_TRACE(n);
    std::ifstream f(frames / (std::to_string(n) + ".raw"), std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // One byte per pixel is expected. The size is asserted before the contents are compared.
    ASSERT_EQ(got.size(), size_t(w) * h);
    EXPECT_EQ(w, 256u);
    const std::vector<uint8_t> sent = sim.FrameBytes(seq);
    // std::equal with three iterators reads as many bytes from sent as got holds, so sent must not
    // be shorter.
    ASSERT_GE(sent.size(), got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin())) << "frame " << seq << " differs from the camera's";
    // Rules out a match between two blank frames.
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](uint8_t b) { return b != 0; }));
  }
  // Without this count, a host that printed no frame lines would skip the loop and pass.
  EXPECT_EQ(n, 3u);
}

#ifdef NEMBRA_SIM_LIB_PATH
// A plain C host on the installed header, linked with the library that plugs simulated cameras
// of the library's own models: one model of each family, each driven by its real model code.
TEST_F(InstalledSdk, CHostStreamsOneSimulatedModelOfEachFamily) {
  const fs::path host = dir_->path() / "model_frames";
  const fs::path sim = NEMBRA_SIM_LIB_PATH;
  const Result build = Shell(std::string(NEMBRA_C_COMPILER) + " -std=c99 -Wall -Wextra -Werror " + HostFlags() + " -I" +
                             Quote(Prefix() / "include") + " " +
                             Quote(std::string(NEMBRA_SOURCE_DIR) + "/tests/data/host/model_frames.c") + " -o " + Quote(host) + " " +
                             Quote(sim) + " -Wl,-rpath," + sim.parent_path().string());
  ASSERT_EQ(build.status, 0) << build.out;
  // S01, K01, K08 on the C2630 chip, Q01; Q01's row has a temperature sensor that reads about
  // 25 degrees.
  const uint16_t pids[] = {0x110D, 0x110F, 0xC630, 0x6101};
  // The host is given the model names in the order of pids, and its output is compared by
  // position. The list in NEMBRA_SIM_USB repeats the same ids in hexadecimal and must be changed
  // together with pids.
  std::string args;
  std::vector<std::string> expected;
  for (uint16_t pid : pids) {
    const DeviceModel* row = ModelTable::Instance().FindByUsbId(kMakerUsbVendorId, pid);
    ASSERT_NE(row, nullptr);
    const std::string name = win::Utf16ToUtf8(row->name);
    args += " " + Quote(name);
    // The last field is "2" for a row with the temperature flag and "-" for one without; the
    // comparison below depends on that final character.
    expected.push_back(name + "|100|" + ((row->flag & FLAG_TEMPERATURE) ? "2" : "-"));
  }
  const std::string env = "ASAN_OPTIONS=detect_leaks=0 NEMBRA_REGISTRY_DIR=" + Quote(dir_->path()) +
                          " NEMBRA_SIM_USB=110d,110f,c630,6101";
  const Result run = Shell(env + " " + Quote(host) + args);
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);)
    if (line.find('|') != std::string::npos) lines.push_back(line);
  // Stops on a differing count, since the loop indexes expected by the position in lines.
  ASSERT_EQ(lines.size(), expected.size()) << run.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Temperatures are checked by their leading digit (20.0 to 29.9 degrees, three digits).
    const bool temperature = expected[i].back() == '2';
    // A line ending in "|253" loses its last two characters and is compared as "|2"; a line
    // without a temperature is compared whole.
    EXPECT_EQ(temperature ? lines[i].substr(0, lines[i].size() - 2) : lines[i], expected[i]) << run.out;
  }
}
#endif

// Both functions are defined in ExportCDeclarations.cpp and declared here by hand. A change of
// return type there must be repeated here, because the linker does not compare return types.
std::map<std::string, std::string> LibraryExportCDeclarations();
std::vector<std::pair<std::string, std::string>> LibraryCallbackCDeclarations();

// A strict C99 host on the installed header takes every export into a pointer of the type the
// library defines it with, and every callback type the header names into the type the library
// calls: a declaration that differs does not compile.
TEST_F(InstalledSdk, CHostTakesEveryExportAtTheLibrarysType) {
  const std::map<std::string, std::string> exports = LibraryExportCDeclarations();
  std::set<std::string> names;
  for (const auto& e : exports) names.insert(e.first);
  // Compared in full before compiling, because a name absent from the library's list would
  // otherwise go unchecked.
  ASSERT_EQ(names, HeaderNames());  // every export the header declares
  std::string body;
  // A function taking nothing and returning int becomes "{ int (*p)(void) = &Foo; (void)p; }". The
  // braces give each p its own scope, and the cast avoids an unused-variable warning, which
  // -Werror would turn into a failure.
  for (const auto& [name, decl] : exports) body += "  { " + decl + " = &" + name + "; (void)p; }\n";
  for (const auto& [type, decl] : LibraryCallbackCDeclarations())
    body += "  { " + decl + " = 0; " + type + " x = q; (void)x; }\n";
  const auto compile = [&](const std::string& file, const std::string& extra) {
    const fs::path src = dir_->path() / file;
    // The temporary stream is closed at the end of this statement, so the source is completely
    // written before the compiler reads it.
    std::ofstream(src) << "#include <nembra.h>\nvoid check_exports(void);\nvoid check_exports(void) {\n"
                       << body << extra << "}\n";
    return Shell(std::string(NEMBRA_C_COMPILER) + " -std=c99 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only -I" +
                 Quote(Prefix() / "include") + " " + Quote(src));
  };
  const Result r = compile("exports_check.c", "");
  EXPECT_EQ(r.status, 0) << r.out;
  // The same host with one callback of the wrong type is refused.
  const Result wrong = compile("exports_wrong.c",
                               "  { void (*q)(const float*, const float*, const float*, const float*, void*) = 0;"
                               " NEMBRA_HISTOGRAM_CALLBACKV2 x = q; (void)x; }\n");
  // Shows that these compiler options do reject a mismatch; without that, the successful
  // compilation above would prove little.
  EXPECT_NE(wrong.status, 0) << wrong.out;
}

TEST_F(InstalledSdk, CMakePackageGivesTheImportedTarget) {
  const fs::path src = dir_->path() / "cmake-host";
  // Needed before writing CMakeLists.txt, as an output stream does not create directories.
  fs::create_directories(src);
  std::ofstream(src / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.16)\n"
                                           "project(host C)\n"
                                           "find_package(nembra 31 REQUIRED)\n"
                                           "add_executable(host "
                                        << NEMBRA_SOURCE_DIR << "/tests/data/host/pull_frames.c)\n"
                                           "set_property(TARGET host PROPERTY C_STANDARD 99)\n"
                                           "target_link_libraries(host PRIVATE nembra::nembra)\n";
  const std::string flags = HostFlags().empty() ? "" : " -DCMAKE_C_FLAGS='" + HostFlags() + "'";
  const Result configure = Shell("cmake -G Ninja -S " + Quote(src) + " -B " + Quote(src / "b") + " -DCMAKE_PREFIX_PATH=" +
                              Quote(Prefix()) + " -DCMAKE_C_COMPILER=" + NEMBRA_C_COMPILER + flags);
  ASSERT_EQ(configure.status, 0) << configure.out;
  const Result build = Shell("cmake --build " + Quote(src / "b"));
  ASSERT_EQ(build.status, 0) << build.out;
  // With a frame count of 0 the version line is the entire output, so this test starts no
  // simulated camera. CMake gives programs in the build tree an rpath to the imported library, so
  // no library path is set.
  const Result version = Shell("ASAN_OPTIONS=detect_leaks=0 " + Quote(src / "b/host") + " x 0");
  EXPECT_EQ(version.status, 0) << version.out;
  EXPECT_EQ(version.out, "version 31.20417.20261130\n");
}

#ifdef NEMBRA_INSTALLS_QUARVEL
TEST(InstalledApplication, ProgramWithItsCompanionsDesktopEntryAndIcon) {
  TempDir dir;
  const fs::path prefix = dir.path() / "prefix";
  for (const char* component : {"sdk", "quarvel"}) {
    const Result r = Shell("cmake --install " + Quote(NEMBRA_BUILD_DIR) + " --prefix " + Quote(prefix) +
                        " --component " + component);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  const fs::path program = prefix / "bin/quarvel";
  ASSERT_TRUE(fs::is_symlink(program));
  // Resolves the link in bin to the real program, beside which the companion files are looked for.
  const fs::path home = fs::canonical(program).parent_path();
  EXPECT_EQ(home, fs::canonical(prefix / NEMBRA_INSTALL_LIBDIR / "quarvel"));
  // Beside the program: the camera library under the name the program loads, the second
  // library, the signed vendor file and its key.
  EXPECT_EQ(fs::canonical(home / "libkestrix.so"),
            fs::canonical(prefix / NEMBRA_INSTALL_LIBDIR / "libnembra.so.31.20417.20261130"));
  for (const char* f : {"libharvex.so", "quarvel.exml", "quarvel.oemkey"})
    EXPECT_TRUE(fs::is_regular_file(home / f)) << f;
  EXPECT_TRUE(access(program.c_str(), X_OK) == 0);
  std::ifstream desktop(prefix / "share/applications/quarvel.desktop");
  const std::string entry((std::istreambuf_iterator<char>(desktop)), std::istreambuf_iterator<char>());
  // The leading line break ties the key to the start of a line, so "TryExec=quarvel" would not
  // match. Arguments may follow the program name here, whereas the icon line must end after the
  // name.
  EXPECT_NE(entry.find("\nExec=quarvel"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=quarvel\n"), std::string::npos) << entry;
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps/quarvel.svg"));
}
#endif
