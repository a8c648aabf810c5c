// The focus-stacking service: jobs of images and files on its worker, the callback sequences,
// cancelling, the idle gate and the failures of file jobs.
#include "app/multi/edf/EdfService.h"

#include "app/multi/edf/EdfEngine.h"
#include "platform/florix/DibBlock.h"
#include "platform/florix/Florix.h"

#include "Recorder.h"
#include "StackGen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>

using edf::EdfService;
using edftest::Image24;
using edftest::Recorder;

namespace {

// Stands in for the registration step. It returns 0 without touching the image, which the service
// takes as success; the -1 hook further down makes the job fail with edf::kNoRegistration.
int Matches(void*, const void*, int, int) { return 0; }

// A service whose fast method registers every image as it is and whose reference chooser says 3.
struct FakeHooks {
  // Index 3 exists only with at least four images, so shorter stacks get 0 and the answer stays
  // inside the table.
  static int Choose3(const void* const*, int count, int, int) { return count > 3 ? 3 : 0; }
};

// Answers edf::kAllocate with one block for the 40-byte header and the padded rows: 64 x 48 gives
// 40 + 192 * 48 = 9256 bytes. The block is zeroed, so header values a test finds in it were
// written by the job. It comes from calloc, so whoever receives it must release it with std::free.
intptr_t AllocateDib(Recorder*, int w, int h) {
  return reinterpret_cast<intptr_t>(std::calloc(1, 40 + size_t(edf::Stride24(w)) * size_t(h)));
}

// Each test gets its own fixture and so an empty folder. The process id in the name keeps test
// processes running side by side from deleting each other's files.
struct ServiceTest : ::testing::Test {
  std::filesystem::path dir;
  ServiceTest() {
    dir = std::filesystem::temp_directory_path() / ("edf-service-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  ~ServiceTest() override { std::filesystem::remove_all(dir); }

  // Copies the rows as one block, which works because Image24 and the 24-bit DIB both pad rows to
  // 4 bytes. A failed save is reported with EXPECT, since ASSERT cannot be used in a function that
  // returns a value.
  std::u16string Save(const std::string& name, const Image24& im) {
    BITMAPINFOHEADER* dib = florix::NewDib(im.w, im.h, 24);
    std::memcpy(florix::DibBits(dib), im.bytes.data(), im.bytes.size());
    const std::u16string path = (dir / name).u16string();
    FlorixOptions options{};
    EXPECT_EQ(Florix_Save(path.c_str(), dib, &options), S_OK);
    florix::FreeBlock(dib);
    return path;
  }
};

edf::Params Neutral() { return edf::Params{}; }

// Progress values only (codes 0..100 without a result).
std::vector<int> Progress(Recorder& rec) {
  std::vector<int> p;
  // The final success call also has code 0 but carries the result in first, so testing first keeps
  // it out of the list.
  for (const edftest::Call& c : rec.calls())
    if (c.code >= 0 && c.code <= 100 && !c.first) p.push_back(c.code);
  return p;
}

TEST_F(ServiceTest, ImagesJobReportsItsStepsAndTheResult) {
  const cv::Mat truth = edftest::SharpTexture(96, 72, 41);
  const auto stack = edftest::FocusStack(truth, 4, 4);
  const auto table = edftest::Table(stack);
  for (int mode : {0, 1, 0x100 | 1}) {
    EdfService service;
    service.Start();
    Recorder rec;
    Image24 out(96, 72);
    service.SubmitImages(table.data(), 4, 96, 72, mode, Neutral(), out.bytes.data(), Recorder::Callback, rec.user());
    const edftest::Call last = rec.WaitFinal();
    // WaitFinal can return while the worker is still inside Recorder::Callback, about to notify.
    // Cancel returns only once the job is over, so rec, which is destroyed before service, is no
    // longer in use when it goes out of scope.
    service.Cancel();
    EXPECT_EQ(last.code, 0);
    EXPECT_EQ(last.first, reinterpret_cast<intptr_t>(out.bytes.data()));
    EXPECT_EQ(rec.finals(), 1);
    const bool aligned = mode & 0x100;
    std::vector<int> expected{2, 2, 6, 10, 14, 20};
    if (aligned) expected.push_back(30);
    // Integer division sets the steps: 20, 38, 57, 76 without alignment and 30, 46, 62, 78 with
    // it. The first step repeats the value before it, so 20 or 30 is expected twice in a row.
    for (int i = 0; i < 4; ++i) expected.push_back(aligned ? 30 + 65 * i / 4 : 20 + 75 * i / 4);
    expected.push_back(100);
    EXPECT_EQ(Progress(rec), expected) << mode;
    int stored = 0;
    // For edf::kImageStored, first holds an image index rather than a pointer; the indexes must
    // come as 0, 1, 2, 3.
    for (const edftest::Call& c : rec.calls())
      if (c.code == edf::kImageStored) EXPECT_EQ(c.first, stored++);
    EXPECT_EQ(stored, 4);
    // A single input is sharp only in its own depth band, so a working merge has to come closer to
    // the truth than the first image does.
    EXPECT_GT(cv::PSNR(out.mat(), truth), cv::PSNR(stack[0].mat(), truth));
  }
}

TEST_F(ServiceTest, FilesJobAllocatesTheResultWithTheFirstFilesHeader) {
  const cv::Mat truth = edftest::SharpTexture(64, 48, 42);
  const auto stack = edftest::FocusStack(truth, 3, 3);
  std::vector<std::u16string> names;
  for (int i = 0; i < 3; ++i) names.push_back(Save("f" + std::to_string(i) + ".bmp", stack[size_t(i)]));
  for (int mode : {0, 2}) {
    EdfService service(EdfService::Hooks{Matches, nullptr, 0});
    service.Start();
    Recorder rec;
    rec.allocate = AllocateDib;
    service.SubmitFiles(names, mode, Neutral(), Recorder::Callback, rec.user());
    const edftest::Call last = rec.WaitFinal();
    service.Cancel();
    // This must be an ASSERT: after a failure first may hold a file index, and the lines below use
    // it as a pointer.
    ASSERT_EQ(last.code, 0) << mode;
    auto* dib = reinterpret_cast<BITMAPINFOHEADER*>(last.first);
    EXPECT_EQ(dib->biWidth, 64);
    EXPECT_EQ(dib->biBitCount, 24);
    EXPECT_EQ(last.width, 64);
    EXPECT_EQ(last.height, 48);
    const std::vector<int> p = Progress(rec);
    if (mode == 0) {
      EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 6), (std::vector<int>{1, 3, 4, 9, 14, 20}));
    } else {
      EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 3), (std::vector<int>{3, 6, 10}));
    }
    EXPECT_EQ(p.back(), 100);
    // The bitmap belongs to the client once the job succeeds, and it was made by AllocateDib.
    std::free(dib);
  }
}

TEST_F(ServiceTest, BadFilesEndTheJobNamingTheFile) {
  const cv::Mat truth = edftest::SharpTexture(64, 48, 43);
  const Image24 a = Image24::From(truth);
  const Image24 other = Image24::From(edftest::SharpTexture(60, 48, 44));
  const std::u16string f0 = Save("a0.bmp", a), f1 = Save("a1.bmp", a), bad = Save("other.bmp", other);
  const std::u16string missing = (dir / "missing.bmp").u16string();
  // A truncated copy, a text file named as an image and a folder (its reading is refused, also
  // to root).
  const std::filesystem::path truncated = dir / "cut.bmp", text = dir / "text.bmp", folder = dir / "folder.bmp";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(std::filesystem::path(f1), truncated);
  // 500 bytes fall far short of the 48 rows of 192 bytes (9216) that the picture needs.
  std::filesystem::resize_file(truncated, 500);
  std::ofstream(text) << "not an image";
  struct Case {
    std::vector<std::u16string> names;
    int code;
    // Zero-based position in names of the file at fault, which the final call carries in first.
    intptr_t index;
  } cases[] = {
      {{f0, f1, bad}, edf::kOtherSize, 2},           {{f0, missing, f1}, edf::kOpenFailed, 1},
      {{f0, truncated.u16string()}, edf::kOpenFailed, 1}, {{f0, text.u16string()}, edf::kOpenFailed, 1},
      {{f0, folder.u16string(), f1}, edf::kOpenFailed, 1},
  };
  for (int mode : {0, 2}) {
    EdfService service(EdfService::Hooks{Matches, nullptr, 0});
    service.Start();
    // All cases share one service, so this also checks that a failed job leaves the worker fit for
    // the next one.
    for (const Case& c : cases) {
      Recorder rec;
      rec.allocate = AllocateDib;
      service.SubmitFiles(c.names, mode, Neutral(), Recorder::Callback, rec.user());
      const edftest::Call last = rec.WaitFinal();
      service.Cancel();
      EXPECT_EQ(last.code, c.code) << mode;
      EXPECT_EQ(last.first, c.index) << mode;
      EXPECT_EQ(rec.finals(), 1);
      // The failure must come before the bitmap is requested, as nobody would free it.
      for (const edftest::Call& call : rec.calls()) EXPECT_NE(call.code, edf::kAllocate);
    }
  }
}

TEST_F(ServiceTest, NullAllocationReportsOutOfMemory) {
  const Image24 a = Image24::From(edftest::SharpTexture(48, 32, 45));
  const std::vector<std::u16string> names{Save("n0.bmp", a), Save("n1.bmp", a)};
  for (int mode : {0, 2}) {
    EdfService service(EdfService::Hooks{Matches, nullptr, 0});
    service.Start();
    Recorder rec;  // answers null to 1000
    service.SubmitFiles(names, mode, Neutral(), Recorder::Callback, rec.user());
    EXPECT_EQ(rec.WaitFinal().code, edf::kNoMemory);
    service.Cancel();
    EXPECT_EQ(rec.finals(), 1);
  }
}

// The fast method asks for the client's bitmap only with a result in hand: a failed job would
// leave the bitmap to nobody (the sanitizer's leak check sees it).
TEST_F(ServiceTest, FailedFastFilesJobAsksForNoBitmap) {
  const Image24 a = Image24::From(edftest::SharpTexture(48, 32, 47));
  const std::vector<std::u16string> names{Save("g0.bmp", a), Save("g1.bmp", a)};
  EdfService service(EdfService::Hooks{[](void*, const void*, int, int) { return -1; }, nullptr, 0});
  service.Start();
  Recorder rec;
  rec.allocate = AllocateDib;
  service.SubmitFiles(names, edf::kFast, Neutral(), Recorder::Callback, rec.user());
  EXPECT_EQ(rec.WaitFinal().code, edf::kNoRegistration);
  service.Cancel();
  for (const edftest::Call& call : rec.calls()) EXPECT_NE(call.code, edf::kAllocate);
}

TEST_F(ServiceTest, CancelAtEachStageEndsWithOneCancelledCall) {
  const auto stack = edftest::FocusStack(edftest::SharpTexture(96, 72, 46), 4, 4);
  const auto table = edftest::Table(stack);
  EdfService service;
  service.Start();
  // Loading (after image 1), before alignment (20), alignment done (30), accumulation, composition (last progress < 100).
  for (int at : {6, 20, 30, 46, 78}) {
    Recorder rec;
    rec.context = &service;
    // onCode is a plain function pointer, so its lambda cannot capture; a static carries the stage
    // into it. It is set before the submit, while no job is running.
    static int stopAt;
    stopAt = at;
    // Runs inside the job's own callback with the recorder's lock held. It may therefore only
    // request the stop: Cancel would wait for the job that is calling it, and calls() would lock
    // the same mutex again. The recorder ignores the returned value.
    rec.onCode = [](Recorder* r, int code) {
      if (code == stopAt) static_cast<EdfService*>(r->context)->RequestStop();
      return false;
    };
    Image24 out(96, 72);
    service.SubmitImages(table.data(), 4, 96, 72, 0x100, Neutral(), out.bytes.data(), Recorder::Callback, rec.user());
    service.Cancel();
    const std::vector<int> codes = rec.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), int(edf::kCancelled)), 1) << at;
    EXPECT_EQ(rec.finals(), 1) << at;
    // Nothing may follow the cancelled call, not even a progress value.
    EXPECT_EQ(codes.back(), edf::kCancelled) << at;
  }
}

TEST_F(ServiceTest, SecondSubmitWaitsForTheFirstJob) {
  const auto stack = edftest::FocusStack(edftest::SharpTexture(128, 96, 47), 4, 4);
  const auto table = edftest::Table(stack);
  EdfService service;
  service.Start();
  Recorder first, second;
  Image24 out1(128, 96), out2(128, 96);
  service.SubmitImages(table.data(), 4, 128, 96, 1, Neutral(), out1.bytes.data(), Recorder::Callback, first.user());
  service.SubmitImages(table.data(), 4, 128, 96, 1, Neutral(), out2.bytes.data(), Recorder::Callback, second.user());
  EXPECT_EQ(first.finals(), 1);  // the first job ended before the second submit returned
  EXPECT_EQ(second.WaitFinal().code, 0);
  service.Cancel();
  // Equal input must give identical bytes, so nothing from the first job may leak into the second.
  EXPECT_TRUE(out1.bytes == out2.bytes);
}

TEST_F(ServiceTest, AutoRefPutsTheChosenImageFirst) {
  // Static because the capture-free spy has to reach them, and cleared so that a repeated run
  // starts empty. The spy fills them during the job; they are read only after Cancel.
  static std::vector<int> references, copies;
  references.clear(), copies.clear();
  auto spy = [](void* image, const void* reference, int, int) {
    references.push_back(static_cast<const uint8_t*>(reference)[0]);
    copies.push_back(static_cast<uint8_t*>(image)[0]);
    return 0;
  };
  std::vector<Image24> stack;
  for (uint8_t tag : {10, 11, 12, 13}) {
    Image24 im(16, 12);
    std::fill(im.bytes.begin(), im.bytes.end(), 90);
    // The first byte tags the image, so the spy can tell which one it was given.
    im.bytes[0] = tag;
    stack.push_back(im);
  }
  const auto table = edftest::Table(stack);
  EdfService service(EdfService::Hooks{spy, FakeHooks::Choose3, 0});
  service.Start();
  Recorder rec;
  Image24 out(16, 12);
  edf::Params autoRef;
  autoRef.v[0] = 1;
  service.SubmitImages(table.data(), 4, 16, 12, 2, autoRef, out.bytes.data(), Recorder::Callback, rec.user());
  EXPECT_EQ(rec.WaitFinal().code, 0);
  service.Cancel();
  EXPECT_EQ(references, (std::vector<int>{13, 13, 13}));
  // The chosen image trades places with the first instead of shifting the rest: 10, 11, 12, 13
  // becomes 13, 11, 12, 10. The last three are then registered against 13 in that order.
  EXPECT_EQ(copies, (std::vector<int>{11, 12, 10}));
}

TEST_F(ServiceTest, CountsOutsideTheTableAreRefused) {
  EdfService service;
  service.Start();
  Recorder rec;
  // The entries are all null, so the count has to be refused before any image is read.
  std::vector<const uint8_t*> table(513, nullptr);
  service.SubmitImages(table.data(), 513, 8, 8, 0, Neutral(), nullptr, Recorder::Callback, rec.user());
  service.SubmitFiles({}, 0, Neutral(), Recorder::Callback, rec.user());
  // Read without waiting: a refusal is reported from within the submit call itself. An empty list
  // gets the same code as an overlong one.
  EXPECT_EQ(rec.codes(), (std::vector<int>{edf::kTooMany, edf::kTooMany}));
}

TEST_F(ServiceTest, StoppingWithoutAJobEndsTheWorkerQuietly) {
  EdfService service;
  service.Start();
  EXPECT_TRUE(service.Running());
  service.Stop();
  EXPECT_FALSE(service.Running());
  Recorder rec;
  Image24 out(8, 8);
  const uint8_t* table[] = {out.bytes.data()};
  service.SubmitImages(table, 1, 8, 8, 0, Neutral(), out.bytes.data(), Recorder::Callback, rec.user());
  EXPECT_EQ(rec.codes(), std::vector<int>{edf::kCancelled});  // after the stop nothing runs
}

}  // namespace
