// Open, Save and Save As of a document without a window: what opening keeps of a file, where
// the image goes (the database it came from, its own file, or a chosen one), what the record
// carries to the writer, when the save asks again, and which path and flags the document has
// afterwards. The window's part is a scripted stand-in that records what it was asked.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/DocumentFiles.h"
#include "app/core/ImageDocument.h"
#include "app/core/PackedDib.h"

namespace document_saving_test {
namespace {

using core::DocumentFiles;
using core::ImageDocument;

// Makes a small picture the caller owns until it hands it to a document or frees it. The bytes
// count up in steps of 7 and wrap at 256, so byte 37 holds 259 - 256 = 3.
PackedDib* Picture() {
  PackedDib* d = PackedDib::Create(6, 4, 24);
  for (size_t i = 0; i < d->PixelBytes(); ++i) d->Bits()[i] = uint8_t(i * 7);
  return d;
}

// A copy of what the writer was given. The block is copied out because the record points to it
// only for the length of the write.
struct Write {
  QString path;
  uint32_t format;
  double calibration;
  std::string block;  // what the record carried
  bool calibrationFlag, hasExtension;
};

// Stands in for the window: the fields at the top are the answers a test prepares, the lists are
// what the document asked for and in which order. With nothing set, a read yields no image, a
// write succeeds and the save dialog is cancelled.
class ScriptedFiles : public DocumentFiles {
 public:
  // Opening.
  std::optional<bool> ownWay;
  bool readRefused = false;
  PackedDib* readImage = nullptr;  // handed over by the read
  FlorixOptions readRecord{};      // what the reader fills in
  std::vector<std::string> openSteps;

  // By default the document came from no database, so a save goes on to the file.
  DatabaseAnswer database = kNotStored;
  QByteArray block;
  bool blockFails = false;
  bool holds = true;
  std::deque<int> writeAnswers;      // empty: kWroteImage
  std::deque<QString> chosenPaths;   // empty: the dialog is cancelled
  std::vector<Write> writes;
  std::vector<QString> proposed, failures, recent;
  std::vector<int> saved;
  int retitled = 0;

  void PrepareRecord(ImageDocument&, FlorixOptions& record) override {
    openSteps.push_back("prepare");
    // Leaves a mark in the record that ReadImage looks for, to prove that the read uses the same
    // record that was prepared.
    record.wantMeasurements = 1;
  }
  std::optional<bool> OpenOwnWay(ImageDocument&, const QString&) override { return ownWay; }
  bool ReadImage(ImageDocument& d, const QString&, PackedDib*& image) override {
    openSteps.push_back(d.FileOptions().wantMeasurements ? "read with the prepared record" : "read");
    // A refused read returns false, which differs from a read that succeeds without an image: only
    // the second leads to a failure message.
    if (readRefused) return false;
    d.FileOptions().calibration = readRecord.calibration;
    // Hands the picture over and forgets it, so there is one owner at a time and a second read
    // would yield nothing.
    image = std::exchange(readImage, nullptr);
    return true;
  }
  void TakeImage(ImageDocument& d, PackedDib* image) override {
    openSteps.push_back("take");
    d.TakeImage(image);
  }
  bool WantsMeasurements() const override { return true; }
  void ImageRead(ImageDocument&) override { openSteps.push_back("laid out"); }
  void ShowOpenFailure(ImageDocument&, const QString& path) override { failures.push_back(path); }
  void Opened(ImageDocument&) override { openSteps.push_back("opened"); }

  DatabaseAnswer UpdateInDatabase(ImageDocument&) override { return database; }
  QByteArray SaveBlock(ImageDocument&, bool, double, bool* failed) override {
    // An empty block is also what a document without one returns, so failure needs this separate
    // flag; callers may pass null for it.
    if (failed) *failed = blockFails;
    return blockFails ? QByteArray() : block;
  }
  bool HoldsBlock(const QString&, uint64_t) const override { return holds; }
  int WriteImage(ImageDocument&, const QString& path, FlorixOptions& record, bool calibration,
                 bool hasExtension) override {
    // The block is raw bytes with a length and no closing zero, so the string is built from
    // pointer and size. A record without a block is noted as an empty string.
    writes.push_back({path, record.format, record.calibration,
                      record.measurement ? std::string(reinterpret_cast<const char*>(record.measurement),
                                                       record.measurementSize)
                                         : std::string(),
                      calibration, hasExtension});
    if (writeAnswers.empty()) return kWroteImage;
    // Answers are used up in order, which lets a test script a first write that asks for another
    // format and a second one that succeeds.
    const int answer = writeAnswers.front();
    writeAnswers.pop_front();
    return answer;
  }
  bool AskSavePath(ImageDocument&, QString& path, FlorixOptions&) override {
    // The path goes both ways: on entry it is the proposal, noted here, and on return the user's
    // choice.
    proposed.push_back(path);
    if (chosenPaths.empty()) return false;
    path = chosenPaths.front();
    chosenPaths.pop_front();
    return true;
  }
  void ShowSaveFailure(const QString& path) override { failures.push_back(path); }
  void Saved(ImageDocument&, int bits) override { saved.push_back(bits); }
  void PathChanged(ImageDocument&) override { ++retitled; }
  void AddRecentFile(const QString& path) override { recent.push_back(path); }
};

// A document as opening a file leaves it.
void FromFile(ImageDocument& d, const QString& path) {
  // Leaves the calibration and the file options at their initial values; tests that need them set
  // them afterwards.
  d.TakeImage(Picture());
  d.SetPath(path);
  d.SetHasFile(true);
}

// Checks a plain successful open from the record's preparation to the recent files list, including
// the order in which the window is called.
TEST(DocumentSaving, OpenKeepsThePathTheRecordAndTheCalibrationOfWhatWasRead) {
  ImageDocument d;
  ScriptedFiles f;
  f.readImage = Picture();
  f.readRecord.calibration = 2.5e5;
  ASSERT_TRUE(d.Open("/data/open.tif", false, f));
  EXPECT_EQ(d.Path(), "/data/open.tif");
  EXPECT_TRUE(d.HasFile());
  EXPECT_FALSE(d.IsUrl());
  ASSERT_TRUE(d.Image());
  EXPECT_EQ(d.Image()->biWidth, 6);
  // The reader puts the calibration into the file record only; Open has to carry it over to the
  // document.
  EXPECT_EQ(d.Calibration(), 2.5e5);
  EXPECT_TRUE(d.Flags() & ImageDocument::kLoadedFromFile);
  EXPECT_EQ(f.openSteps, (std::vector<std::string>{"prepare", "read with the prepared record", "take", "laid out",
                                                   "opened"}));
  EXPECT_EQ(f.recent, std::vector<QString>{"/data/open.tif"});
  EXPECT_EQ(f.retitled, 1) << "the title shows the file while it is read";
  EXPECT_TRUE(f.failures.empty());
}

// What ends an open: the window's own reader, a read the window refused, or no image at all.
TEST(DocumentSaving, OpenEndsWithTheOwnReaderARefusedReadOrNoImage) {
  // A missing ownWay means the window has no reader of its own, so the normal read follows; true
  // or false ends the open with that result.
  struct Case {
    const char* name;
    std::optional<bool> ownWay;
    bool refused;
    bool image;
    bool result;
    size_t failures;
  } cases[] = {
      {"own reader opened it", true, false, false, true, 0},
      {"own reader failed", false, false, false, false, 0},
      {"read refused", std::nullopt, true, false, false, 0},
      {"nothing read", std::nullopt, false, false, false, 1},
      {"image read", std::nullopt, false, true, true, 0},
  };
  for (const Case& c : cases) {
    ImageDocument d;
    ScriptedFiles f;
    f.ownWay = c.ownWay;
    f.readRefused = c.refused;
    if (c.image) f.readImage = Picture();
    // The path is opened as a web address in every case, and the document must remember that even
    // when the open fails.
    EXPECT_EQ(d.Open("https://host/x.png", true, f), c.result) << c.name;
    EXPECT_TRUE(d.IsUrl()) << c.name;
    // Only a read that went through without an image is reported here. The own reader and the
    // refused read end without a further message.
    EXPECT_EQ(f.failures.size(), c.failures) << c.name;
    EXPECT_EQ(bool(d.Flags() & ImageDocument::kLoadedFromFile), c.image) << c.name;
    // A file opened by the window's own reader is not added by Open either; that case returns
    // before the normal steps.
    EXPECT_EQ(f.recent.size(), c.image ? 1u : 0u) << c.name;
    // Open takes the picture in the one case that sets it; this frees it should a failing Open
    // have left it with the script.
    PackedDib::Free(f.readImage);
  }
}

// Save goes straight to the document's own file. The record keeps what was read, except that the
// format is cleared from 7 to 0 and the calibration and block are filled in.
TEST(DocumentSaving, SaveWritesTheOwnFileWithTheRecordTheDocumentKeeps) {
  ImageDocument d;
  FromFile(d, "/data/cells.tif");
  FlorixOptions options{};
  options.format = 7;  // as read
  options.quality = 81;
  d.SetFileOptions(options);
  d.SetCalibration(1.5e6);
  d.SetCalibrationInFile(true);
  ScriptedFiles f;
  f.block = "LAYERS";
  EXPECT_TRUE(d.Save(f));
  ASSERT_EQ(f.writes.size(), 1u);
  const Write& w = f.writes[0];
  EXPECT_EQ(w.path, "/data/cells.tif");
  EXPECT_EQ(w.format, 0u) << "the file's extension chooses the format";
  EXPECT_EQ(w.calibration, 1.5e6);
  EXPECT_EQ(w.block, "LAYERS");
  EXPECT_TRUE(w.calibrationFlag);
  EXPECT_TRUE(w.hasExtension);
  EXPECT_TRUE(f.proposed.empty()) << "no dialog";
  EXPECT_EQ(f.saved, std::vector<int>{DocumentFiles::kWroteImage});
  EXPECT_TRUE(f.recent.empty()) << "saving under the same name adds no recent file";
  // The document's record must not keep a pointer to the block, because the bytes belong to the
  // save and are gone after it.
  EXPECT_EQ(d.FileOptions().measurement, nullptr) << "the block went with the write only";
}

// Where Save ends: the database it came from, Save As, or nothing at all.
TEST(DocumentSaving, SaveGoesToTheDatabaseOrToSaveAsWhereTheFileCannotTakeIt) {
  struct Case {
    const char* name;
    bool image, hasFile, url, holds;
    DocumentFiles::DatabaseAnswer database;
    bool result;
    size_t dialogs, writes;
  } cases[] = {
      {"no image", false, true, false, true, DocumentFiles::kNotStored, true, 0, 0},
      {"database took it", true, true, false, true, DocumentFiles::kDatabaseUpdated, true, 0, 0},
      {"database refused", true, true, false, true, DocumentFiles::kDatabaseFailed, false, 0, 0},
      {"own file", true, true, false, true, DocumentFiles::kNotStored, true, 0, 1},
      {"untitled", true, false, false, true, DocumentFiles::kNotStored, true, 1, 1},
      {"web address", true, true, true, true, DocumentFiles::kNotStored, true, 1, 1},
      {"format without the block", true, true, false, false, DocumentFiles::kNotStored, true, 1, 1},
  };
  for (const Case& c : cases) {
    ImageDocument d;
    if (c.image) d.TakeImage(Picture());
    d.SetPath("/data/a.bmp");
    d.SetHasFile(c.hasFile);
    d.SetUrl(c.url);
    ScriptedFiles f;
    f.block = "LAYERS";
    f.holds = c.holds;
    f.database = c.database;
    // A choice is ready in every case, so a save that turns into Save As can finish; the count of
    // dialogs tells whether it was used.
    f.chosenPaths = {"/data/a.tft"};
    EXPECT_EQ(d.Save(f), c.result) << c.name;
    EXPECT_EQ(f.proposed.size(), c.dialogs) << c.name;
    EXPECT_EQ(f.writes.size(), c.writes) << c.name;
    if (!f.proposed.empty()) {
      EXPECT_EQ(f.proposed[0], "/data/a.bmp") << c.name << ": the dialog starts at the file";
    }
  }
}

// The block is made before anything is asked or written. When that fails, Save and Save As both
// stop there, and the message names the document's own path, since no new one has been chosen yet.
TEST(DocumentSaving, ABlockThatCannotBeWrittenStopsTheSaveAndLeavesTheFile) {
  for (bool saveAs : {false, true}) {
    ImageDocument d;
    FromFile(d, "/data/b.tif");
    ScriptedFiles f;
    f.blockFails = true;
    f.chosenPaths = {"/data/c.tif"};
    EXPECT_FALSE(saveAs ? d.SaveAs(f) : d.Save(f));
    EXPECT_TRUE(f.writes.empty()) << saveAs;
    EXPECT_TRUE(f.proposed.empty()) << saveAs;
    EXPECT_EQ(f.failures, std::vector<QString>{"/data/b.tif"}) << saveAs;
  }
}

// Save As: another format asks again; a cancel anywhere ends it; only a written file joins the
// recent files, and only a document without a file takes the new name.
TEST(DocumentSaving, SaveAsAsksAgainForAnotherFormatAndTakesTheNameOnlyWhenUntitled) {
  // Each case scripts the dialog's choices and the writer's answers. For "reselect" the first
  // write, to x.jpg, asks for another format, the dialog opens again, and the write to x.tft
  // succeeds, so only x.tft becomes a recent file.
  struct Case {
    const char* name;
    bool hasFile;
    std::deque<int> answers;
    std::deque<QString> chosen;
    bool result;
    size_t dialogs;
    QString pathAfter;
    std::vector<QString> recent;
  } cases[] = {
      {"written", true, {}, {"/out/x.png"}, true, 1, "/in/a.tif", {"/out/x.png"}},
      {"untitled takes the name", false, {}, {"/out/x.png"}, true, 1, "/out/x.png", {"/out/x.png"}},
      {"reselect", true, {DocumentFiles::kWriteReselect}, {"/out/x.jpg", "/out/x.tft"}, true, 2, "/in/a.tif",
       {"/out/x.tft"}},
      {"cancelled at the reminder", false, {DocumentFiles::kWriteCancelled}, {"/out/x.jpg"}, false, 1, "/in/a.tif", {}},
      {"write failed", false, {0}, {"/out/x.jpg"}, false, 1, "/in/a.tif", {}},
      {"dialog cancelled", false, {}, {}, false, 1, "/in/a.tif", {}},
  };
  for (const Case& c : cases) {
    ImageDocument d;
    d.TakeImage(Picture());
    d.SetPath("/in/a.tif");
    d.SetHasFile(c.hasFile);
    ScriptedFiles f;
    f.writeAnswers = c.answers;
    f.chosenPaths = c.chosen;
    EXPECT_EQ(d.SaveAs(f), c.result) << c.name;
    EXPECT_EQ(f.proposed.size(), c.dialogs) << c.name;
    EXPECT_EQ(d.Path(), c.pathAfter) << c.name;
    // An untitled document gains a file only together with the new name; after a cancel or a
    // failed write it stays untitled.
    EXPECT_EQ(d.HasFile(), c.hasFile || c.pathAfter != "/in/a.tif") << c.name;
    EXPECT_EQ(f.recent, c.recent) << c.name;
    // The title is renewed only when the path really changed, so saving a copy of a named document
    // leaves it alone.
    EXPECT_EQ(f.retitled, c.pathAfter != "/in/a.tif" ? 1 : 0) << c.name;
    EXPECT_EQ(f.saved.size(), c.result ? 1u : 0u) << c.name << ": the flags clear only after a write";
    // None of these documents had its calibration marked as being in the file, so the writer is
    // told false on the second attempt too.
    for (const Write& w : f.writes) EXPECT_FALSE(w.calibrationFlag) << c.name;
  }
}

// Values up to about 2.2e-16, the rounding step of a double at 1, count as no calibration. So 0
// and 1e-17 leave the file's 42 in the record, while 3 replaces it.
TEST(DocumentSaving, OnlyACalibrationAboveNoneTravelsWithTheRecord) {
  for (double calibration : {0.0, 1e-17, 3.0}) {
    ImageDocument d;
    FromFile(d, "/data/d.tif");
    FlorixOptions options{};
    options.calibration = 42;  // what the file said
    d.SetFileOptions(options);
    d.SetCalibration(calibration);
    ScriptedFiles f;
    ASSERT_TRUE(d.Save(f));
    ASSERT_EQ(f.writes.size(), 1u);
    EXPECT_EQ(f.writes[0].calibration, calibration > 2.2e-16 ? calibration : 42.0) << calibration;
  }
}

}  // namespace
}  // namespace document_saving_test
