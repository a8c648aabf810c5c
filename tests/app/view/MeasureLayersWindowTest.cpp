// Measurement layers in image windows as a user meets them: points saved with an image come
// back when it is opened again and are drawn over it; a damaged block opens the image without
// measurements after a message; a set that cannot be written keeps the file on disk.
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "app/measure/layers/DocumentLayers.h"
#include "app/measure/layers/MeasureBlock.h"
#include "app/measure/objects/ObjectRecord.h"
#include "app/measure/objects/Point.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/core/CommandIds.h"
#include "app/view/ViewLayers.h"
#include "app/view/ScopeFrame.h"
#include "tests/TempDir.h"
#include "tests/app/view/ImageCommandsFixture.h"

namespace measure_layers_window_test {
namespace {

using image_commands_test::Bytes;
using image_commands_test::Patterned;
using Bytes8 = std::vector<uint8_t>;

// Writes v low byte first whatever the host's byte order, so 4000 (0xFA0) becomes A0 0F 00 00. It
// overwrites four existing bytes and does not grow the vector, so at + 4 must not pass b.size().
void Put32(Bytes8& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A plain .tft file: the bitmap file header, the image block, then the measurement block.
Bytes8 PlainTft(const PackedDib* d, const Bytes8& block) {
  const Bytes8 image = Bytes(d);
  // The bytes of the image that go into the file: info header, palette at four bytes an entry,
  // then pixels. The copy below takes this many from Bytes(d), which must hold at least as many.
  const size_t body = sizeof(BITMAPINFOHEADER) + PackedDib::PaletteEntryCount(d) * 4 + d->PixelBytes();
  // Fourteen zero bytes, so the header fields not set below stay zero and the image is appended at
  // offset 14.
  Bytes8 b(14);
  b[0] = 'B', b[1] = 'M';
  // The file size field counts header and image but not the measurement block, so the block starts
  // exactly where this field says the bitmap ends.
  Put32(b, 2, uint32_t(14 + body));
  // Offset of the pixels from the start of the file: the end of the image less the pixel bytes,
  // which skips info header and palette.
  Put32(b, 10, uint32_t(14 + body - d->PixelBytes()));
  b.insert(b.end(), image.begin(), image.begin() + std::ptrdiff_t(body));
  b.insert(b.end(), block.begin(), block.end());
  return b;
}

// An object whose record cannot be written.
class Unwritable : public Point {
 public:
  Unwritable() : Point(QPoint(3, 3)) {}
  // The refusal does not depend on the arguments, so writing a set that holds this object fails
  // although its other records are good.
  bool Serialize(RecordWriter&, int, int) const override { return false; }
};

class MeasureLayersWindowTest : public image_commands_test::ImageCommandsTest {
 protected:
  // Gives null for a null view and for a document whose layers are not a DocumentLayerSet. The
  // tests that use the result unchecked rely on a window that opened properly.
  static DocumentLayerSet* LayersOf(CScopeView* v) {
    return v ? dynamic_cast<DocumentLayerSet*>(v->Document().Layers()) : nullptr;
  }
  CScopeView* Open(const QString& path) { return image_commands_test::OpenInView(path); }
  QString Write(const char* name, const Bytes8& bytes) {
    const std::string path = (dir_.path / name).string();
    // The stream is a temporary, closed and flushed at the end of this statement, so the file is
    // complete on disk before the caller opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return QString::fromStdString(path);
  }
  static QByteArray ReadAll(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty, the same as an empty file. Two failed reads
    // would compare equal, so check that the first one has content before comparing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // A set of one layer "Cells" with points at (5, 6) and (30, 20).
  static void AddPoints(CLayerSet& set) {
    const std::u16string name = u"Cells";
    set.AddLayer(&name);
    // The order matters: the tests expect (5, 6) as object 0 and (30, 20) as object 1.
    set.AddObjectToCurrentLayer(std::make_unique<Point>(QPoint(5, 6)));
    set.AddObjectToCurrentLayer(std::make_unique<Point>(QPoint(30, 20)));
  }

  // Runs a Layer menu command whose file dialog is answered with `path`.
  static void RunWithFile(CScopeView* v, uint32_t id, const QString& path) {
    // The answer is set up before the command runs, because the command opens the dialog itself.
    // The path is captured by value, so the handler does not depend on this call's argument.
    OnModal([path](QDialog* d) {
      auto* files = qobject_cast<QFileDialog*>(d);
      ASSERT_NE(files, nullptr);
      EXPECT_EQ(files->objectName(), "FileDialog");
      files->selectFile(path);
      // QFileDialog declares accept() protected, while in QDialog it is public. The call is
      // virtual, so the file dialog's own accept still runs.
      static_cast<QDialog*>(files)->accept();
    });
    // A failed assertion leaves this helper but not the calling test, so callers check the outcome
    // of the command themselves.
    ASSERT_TRUE(OnLayerZoomCommand(v, id));
    PumpEvents();
  }
  static void SetClipboard(const QByteArray& payload) {
    auto* mime = new QMimeData;
    mime->setData(kMeasureClipboardFormat, payload);
    // The clipboard takes ownership of the mime data, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
  }

  // The fixture is built anew for each test, so file names cannot collide between tests.
  testutil::TempDir dir_;
};

TEST_F(MeasureLayersWindowTest, SavedPointsComeBackWithTheImageAndAreDrawnOverIt) {
  CScopeView* v = Window(Patterned(24, 48, 32));
  DocumentLayerSet* layers = LayersOf(v);
  ASSERT_NE(layers, nullptr);
  AddPoints(layers->Set());
  // Adding objects marks the measurements modified, and the title shows it.
  EXPECT_TRUE(v->Flags() & CScopeView::kMeasurementsModified);
  EXPECT_TRUE(v->Frame()->windowTitle().endsWith('*'));
  const QString path = QString::fromStdString((dir_.path / "cells.tif").string());
  ASSERT_TRUE(v->SaveImageToFile(&path, nullptr));
  EXPECT_FALSE(v->Flags() & CScopeView::kMeasurementsModified);

  CScopeView* w = Open(path);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(prompter_.shown.empty());
  DocumentLayerSet* read = LayersOf(w);
  ASSERT_NE(read, nullptr);
  const CLayerSet& set = read->Set();
  ASSERT_EQ(set.LayerCount(), 1);
  EXPECT_EQ(set.GetLayer(0)->Name(), u"Cells");
  ASSERT_EQ(set.GetLayer(0)->Objects().size(), 2u);
  EXPECT_EQ(set.GetLayer(0)->Objects()[0]->rect.left, 5);
  EXPECT_EQ(set.GetLayer(0)->Objects()[0]->rect.top, 6);
  EXPECT_EQ(set.GetLayer(0)->Objects()[1]->rect.left, 30);
  EXPECT_EQ(set.GetLayer(0)->Objects()[1]->rect.top, 20);
  // Opening is no change.
  EXPECT_FALSE(w->Flags() & CScopeView::kMeasurementsModified);

  // The points are drawn: the picture changes where they are when their layer is hidden.
  const QImage shown = w->Render();
  CLayerSet& s = read->Set();
  s.SetCurrentLayer(-1);
  // The toggle has to succeed, or both pictures would show the points and the comparison below
  // would say nothing about drawing.
  ASSERT_TRUE(s.ToggleLayerVisibility(0));
  const QImage hidden = w->Render();
  // The screen area of image pixel (5, 6), widened by two pixels on each side to take in the mark
  // drawn around it. The second point is not compared.
  const QRect at = s.ImageToScreenRect(MRect{5, 6, 6, 7}).adjusted(-2, -2, 2, 2);
  bool differs = false;
  for (int y = at.top(); y <= at.bottom(); ++y)
    for (int x = at.left(); x <= at.right(); ++x) differs |= shown.pixel(x, y) != hidden.pixel(x, y);
  EXPECT_TRUE(differs);
}

TEST_F(MeasureLayersWindowTest, DamagedBlocksOpenTheImageWithWhatTheyCanGive) {
  CLayerSet source(nullptr, nullptr);
  AddPoints(source);
  const Bytes8 good = WriteBlock(source, true);
  ASSERT_FALSE(good.empty());
  // Offset of the first object's record in the block. The cases below treat its first four bytes
  // as the record's length and the next four as its class tag.
  const size_t firstRecord = size_t(BlockSize(source, false)) + 136;
  // Seals the block again after an edit. Without this the changed bytes would already be refused
  // by the digest, as in digest.tft, and the reader would not get as far as the record under test.
  const auto reseal = [](Bytes8& b) { SealBlock(b.data(), b.size(), kBlockVersion); };
  // One way to damage a good block, the messages expected in order, and the number of points left.
  // The count defaults to 0 because only the wrong tag leaves a point behind.
  struct Case {
    const char* name;
    std::function<void(Bytes8&)> damage;
    std::vector<const char*> texts;
    int objects = 0;
  } cases[] = {
      {"magic.tft", [](Bytes8& b) { b[3] ^= 0x40; }, {"ids_errorfile"}},
      {"digest.tft", [](Bytes8& b) { b[40] ^= 1; }, {"ids_errordata"}},
      {"size.tft", [](Bytes8& b) { Put32(b, 32, uint32_t(b.size() + 100)); }, {"ids_errordata"}},
      {"cut.tft", [](Bytes8& b) { b.resize(b.size() - 9); }, {"ids_errordata"}},
      // A record claiming more bytes than its layer holds, sealed as if whole.
      {"record.tft", [&](Bytes8& b) { Put32(b, firstRecord, 4000), reseal(b); }, {"ids_errordata"}},
      // A whole record of another class's tag, which that class refuses: that record alone goes.
      {"tag.tft", [&](Bytes8& b) { Put32(b, firstRecord + 4, 29), reseal(b); }, {"ids_errorfile"}, 1},
  };
  // PlainTft copies from this image without taking it over, so it serves the six damaged files and
  // the whole one, and is freed at the end.
  PackedDib* image = Patterned(8, 20, 12, true);
  for (const Case& c : cases) {
    // A fresh copy for each case, so that damage does not pile up from one to the next.
    Bytes8 block = good;
    c.damage(block);
    prompter_.shown.clear();
    CScopeView* v = Open(Write(c.name, PlainTft(image, block)));
    ASSERT_NE(v, nullptr) << c.name;
    ASSERT_NE(v->Image(), nullptr) << c.name;
    EXPECT_EQ(v->Image()->biWidth, 20) << c.name;
    // The count is asserted first because the loop below indexes the shown messages by the
    // expected ones.
    ASSERT_EQ(prompter_.shown.size(), c.texts.size()) << c.name;
    for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(prompter_.shown[i].text, LoText(c.texts[i])) << c.name;
    ASSERT_NE(LayersOf(v), nullptr);
    EXPECT_EQ(LayersOf(v)->ObjectCount(), c.objects) << c.name;
  }
  // The block whole opens with its points and no message.
  prompter_.shown.clear();
  // The control case: the same hand-built file with an untouched block opens silently, so the
  // messages above come from the damage and not from the way PlainTft lays out the file.
  CScopeView* v = Open(Write("whole.tft", PlainTft(image, good)));
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(prompter_.shown.empty());
  EXPECT_EQ(LayersOf(v)->ObjectCount(), 2);
  PackedDib::Free(image);
}

TEST_F(MeasureLayersWindowTest, ASetThatCannotBeWrittenKeepsTheFileOnDisk) {
  CScopeView* v = Window(Patterned(24, 16, 12));
  AddPoints(LayersOf(v)->Set());
  const QString path = QString::fromStdString((dir_.path / "kept.tif").string());
  ASSERT_TRUE(v->SaveImageToFile(&path, nullptr));
  const QByteArray before = ReadAll(path);
  // Guards the comparison at the end, which would also hold between two reads that failed.
  ASSERT_FALSE(before.isEmpty());

  CScopeView* w = Open(path);
  ASSERT_NE(w, nullptr);
  // Goes into the reopened window, whose file already exists, so that Save has something on disk
  // to lose.
  LayersOf(w)->Set().AddObjectToCurrentLayer(std::make_unique<Unwritable>());
  prompter_.shown.clear();
  EXPECT_FALSE(w->Save());
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_savefilefail2").replace("%s", path));
  // Compares the whole file byte for byte, image and measurements alike.
  EXPECT_EQ(ReadAll(path), before);
  // Still unsaved.
  EXPECT_TRUE(w->Flags() & CScopeView::kMeasurementsModified);
}

TEST_F(MeasureLayersWindowTest, ExportedLayersImportIntoAnotherImageWhichKeepsItsCalibration) {
  CScopeView* v = Window(Patterned(24, 48, 32));
  // The two windows get different calibrations, 1e6 here and 5e5 below, so a value carried over by
  // the import would show.
  v->Document().SetCalibration(1e6);
  AddPoints(LayersOf(v)->Set());
  const QString msm = QString::fromStdString((dir_.path / "cells.msm").string());
  RunWithFile(v, cmd::kLayerExport, msm);
  ASSERT_TRUE(QFile::exists(msm));

  CScopeView* w = Window(Patterned(24, 48, 32));
  w->Document().SetCalibration(5e5);
  RunWithFile(w, cmd::kLayerImport, msm);
  EXPECT_TRUE(prompter_.shown.empty());
  const CLayerSet& set = LayersOf(w)->Set();
  ASSERT_EQ(set.LayerCount(), 1);
  EXPECT_EQ(set.GetLayer(0)->Name(), u"Cells");
  EXPECT_EQ(set.CountObjects(), 2);
  EXPECT_EQ(w->Calibration(), 5e5);
  // The set's own resolution is checked beside the window's, since either could have been changed
  // by the import.
  EXPECT_EQ(LayersOf(w)->Resolution(), 5e5);
  // Unlike opening an image with its measurements, importing counts as a change to be saved.
  EXPECT_TRUE(w->Flags() & CScopeView::kMeasurementsModified);

  // Files that are no measurement file leave the layers and say why.
  QByteArray digest = ReadAll(msm);
  // One bit flipped in an otherwise good export and not sealed again, so the digest no longer
  // matches.
  digest[50] = char(digest[50] ^ 1);
  // The text tells the kinds of failure apart: a file cut to three bytes and a digest mismatch are
  // data errors, while 300 bytes of one filler value are no measurement file.
  const struct {
    const char* name;
    QByteArray bytes;
    const char* text;
  } bad[] = {
      {"short.msm", QByteArray("MSM", 3), "ids_errordata"},
      {"random.msm", QByteArray(300, char(0x5A)), "ids_errorfile"},
      {"digest.msm", digest, "ids_errordata"},
  };
  for (const auto& b : bad) {
    const QString path = Write(b.name, Bytes8(b.bytes.begin(), b.bytes.end()));
    prompter_.shown.clear();
    RunWithFile(w, cmd::kLayerImport, path);
    ASSERT_EQ(prompter_.shown.size(), 1u) << b.name;
    EXPECT_EQ(prompter_.shown[0].text, LoText(b.text)) << b.name;
    // set refers to the window's live set, so these checks see what the failed import left: the
    // layer and two points of the good import.
    EXPECT_EQ(set.LayerCount(), 1) << b.name;
    EXPECT_EQ(set.CountObjects(), 2) << b.name;
  }
  // A file with one record of another class's tag imports the rest, told once.
  Bytes8 tagged = WriteBlock(LayersOf(v)->Set(), true);
  // Changes the tag of the first record, the point at (5, 6). It sits four bytes into the record,
  // behind the length.
  Put32(tagged, size_t(BlockSize(LayersOf(v)->Set(), false)) + 136 + 4, 29);
  SealBlock(tagged.data(), tagged.size(), kBlockVersion);
  prompter_.shown.clear();
  RunWithFile(w, cmd::kLayerImport, Write("tagged.msm", tagged));
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_errorfile"));
  // An import replaces the layers instead of adding to them: the two points from before are gone
  // and only the readable one of this file is there.
  ASSERT_EQ(set.LayerCount(), 1);
  ASSERT_EQ(set.CountObjects(), 1);
  // Left edge 30 identifies the second point, so it was the first record that was dropped.
  EXPECT_EQ(set.GetLayer(0)->Objects()[0]->rect.left, 30);
  EXPECT_EQ(w->Calibration(), 5e5);
}

TEST_F(MeasureLayersWindowTest, CopiedObjectsPasteWithWholeGroupsOnly) {
  CScopeView* v = Window(Patterned(24, 48, 32));
  CLayerSet& from = LayersOf(v)->Set();
  AddPoints(from);
  from.AddObjectToCurrentLayer(std::make_unique<Point>(QPoint(12, 24)));
  from.SelectAll();
  // Makes one group of the three points, which the copies below take in part and then whole.
  ASSERT_TRUE(from.CurrentLayer()->CombineSelected());
  CScopeView* w = Window(Patterned(24, 48, 32));
  CLayerSet& to = LayersOf(w)->Set();
  // Gives the target a current layer, which the paste and the checks through CurrentLayer() need.
  to.AddLayer(nullptr);

  const auto copyAndPaste = [&](std::vector<int> members) {
    from.ViewState().ClearSelection();
    // These flags have to add one member without bringing in the rest of its group: the copy of
    // {0, 1} expects exactly two objects, although their group has three.
    for (int i : members) from.ViewState().SelectObject(from.CurrentLayer()->Objects()[size_t(i)].get(), false, true, false);
    ASSERT_TRUE(v->OnEditCommand(cmd::kEditCopy));
    // Empties the target before pasting, so the counts afterwards belong to this paste alone.
    to.ClearObjects();
    ASSERT_TRUE(w->OnEditCommand(cmd::kEditPaste));
  };
  copyAndPaste({0, 1});
  EXPECT_EQ(to.CurrentLayer()->Objects().size(), 2u);
  // Two of three members were copied, so the points arrive but the group does not.
  EXPECT_TRUE(to.CurrentLayer()->Groups().empty());
  copyAndPaste({0, 1, 2});
  EXPECT_EQ(to.CurrentLayer()->Objects().size(), 3u);
  ASSERT_EQ(to.CurrentLayer()->Groups().size(), 1u);
  EXPECT_EQ(to.CurrentLayer()->Groups()[0].members.size(), 3u);

  // Payloads that are not whole paste nothing.
  from.ViewState().ClearSelection();
  from.SelectAll();
  ASSERT_TRUE(v->OnEditCommand(cmd::kEditCopy));
  const QByteArray good = QGuiApplication::clipboard()->mimeData()->data(kMeasureClipboardFormat);
  ASSERT_FALSE(good.isEmpty());
  QByteArray oversize = good;
  // The object count (behind the 39-byte tag) far beyond the records that follow.
  const int countAt = 39;
  // Confirms the offset before the bytes are overwritten: three points were copied, and the
  // count's low byte comes first. Setting the three lowest bytes to FF then makes it at least
  // 16777215.
  ASSERT_EQ(good[countAt], char(3));
  oversize[countAt] = char(0xFF), oversize[countAt + 1] = char(0xFF), oversize[countAt + 2] = char(0xFF);
  QByteArray random(good.size(), '\0');
  // A fixed formula instead of a random source, so a failure repeats with the same bytes: 7, then
  // 138, and so on.
  for (int i = 0; i < random.size(); ++i) random[i] = char((i * 131 + 7) ^ (i >> 3));
  // Puts the real tag back in front, so the payload is not turned away for its tag and the garbage
  // behind it gets read. The length stays that of the good payload.
  random.replace(0, countAt, good.left(countAt));
  for (const QByteArray& payload : {good.left(good.size() - 5), good.left(countAt + 2), oversize, random}) {
    to.ClearObjects();
    SetClipboard(payload);
    // The command reports true even when nothing could be pasted, so the result has to be read
    // from the layer.
    ASSERT_TRUE(w->OnEditCommand(cmd::kEditPaste));
    EXPECT_EQ(to.CountObjects(), 0);
    EXPECT_TRUE(to.CurrentLayer()->Groups().empty());
  }
}

TEST_F(MeasureLayersWindowTest, AReplacedImageMakesItsSetCurrentAndDropsValuesMeasuredOnTheOldPixels) {
  CScopeView* v = Window(Patterned(24, 48, 32));
  CLayerSet& set = LayersOf(v)->Set();
  AddPoints(set);
  CScopeView* w = Window(Patterned(24, 48, 32));
  // Makes the other window's set current, so that a switch to v's set can be seen. It happens
  // before the listener exists and is not counted in switches.
  LayersOf(w)->MakeCurrent();
  ASSERT_EQ(CurrentLayerSet(), &LayersOf(w)->Set());

  // Registers itself on construction and unregisters on destruction, so an assertion that ends the
  // test early leaves no registered pointer to this local object.
  struct Attached : MeasureChangeListener {
    Attached() { AddMeasureChangeListener(this); }
    ~Attached() override { RemoveMeasureChangeListener(this); }
    void OnMeasureChanged(CLayerSet* s, int code, void*) override {
      if (code == kChangeImageAttached) sets.push_back(s);
    }
    void OnActiveSetChanged() override { ++switches; }
    std::vector<CLayerSet*> sets;
    int switches = 0;
  } heard;
  heard.sets.clear();
  const auto cacheValues = [&] {
    // 7 merely stands for a value that was measured; -1 is the count of a dropped cache, which
    // cachesDropped looks for.
    for (const auto& o : set.GetLayer(0)->Objects()) o->intensityCache.count = 7;
  };
  const auto cachesDropped = [&] {
    for (const auto& o : set.GetLayer(0)->Objects())
      if (o->intensityCache.count != -1) return false;
    return true;
  };

  // The image of the window whose set is not current is replaced.
  cacheValues();
  // The new image is smaller, 40 x 30 instead of 48 x 32, but both points still lie inside it, the
  // farther one at (30, 20).
  ASSERT_NE(v->SetImage(Patterned(24, 40, 30), nullptr, 0, 0, "*t", nullptr, false, 0), nullptr);
  EXPECT_EQ(CurrentLayerSet(), &set);
  EXPECT_EQ(heard.switches, 1);
  EXPECT_TRUE(cachesDropped());
  EXPECT_EQ(std::count(heard.sets.begin(), heard.sets.end(), &set), 1);
  // The points stay with the window, on the new image.
  EXPECT_EQ(set.CountObjects(), 2);
  EXPECT_EQ(set.imageRect.right, 40);

  // An edit in place drops the values too; the current set stays as it was.
  cacheValues();
  v->OnImageEdited(false);
  EXPECT_TRUE(cachesDropped());
  // An edit in place is told with the same change code as a new image, so the count for this set
  // rises from 1 to 2 while switches stays at 1.
  EXPECT_EQ(std::count(heard.sets.begin(), heard.sets.end(), &set), 2);
  EXPECT_EQ(heard.switches, 1);
}

}  // namespace
}  // namespace measure_layers_window_test
