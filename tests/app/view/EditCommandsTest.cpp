// The Edit menu of image windows as the user reaches it: the command state the menu asks for and
// the command sent to the window, on the offscreen platform's own clipboard.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "app/shell/AppCommands.h"
#include "app/view/ScopeFrame.h"
#include "app/core/CommandIds.h"
#include "tests/app/view/ImageCommandsFixture.h"
#include "tests/app/view/ModuleFakes.h"

namespace image_commands_test {
namespace {

constexpr uint32_t kCut = 57635, kCopy = 57634, kPaste = 57637, kDelete = 30231;

class EditCommandsTest : public ImageCommandsTest {
 protected:
  void TearDown() override {
    g_currentToolMode = 0, g_currentToolKind = 0;
    ImageCommandsTest::TearDown();
  }
  static bool Enabled(uint32_t id) {
    CommandState s{};
    EXPECT_TRUE(QueryCommandState(id, s)) << id;
    return s.enabled;
  }
  static void Command(CScopeView* v, uint32_t id) {
    ui::Send(v->Frame(), msg::kCommand, id);
    PumpEvents();
  }
  // Size, bit count, colour table and rows of an image.
  static std::vector<uint8_t> Picture(const PackedDib* d) {
    if (!d) return {};
    std::vector<uint8_t> b = Bytes(d);
    b.erase(b.begin(), b.begin() + sizeof(BITMAPINFOHEADER));
    for (int32_t v : {d->biWidth, d->biHeight, int32_t(d->biBitCount)})
      b.insert(b.begin(), reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 4);
    return b;
  }
  // The image the clipboard holds, read as Paste as New File reads it.
  static std::vector<uint8_t> ClipboardImage() {
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    if (!m || !m->hasFormat(kDibMime)) return {};
    const QByteArray block = m->data(kDibMime);
    PackedDib* d = DibFromClipboardBlock(block.constData(), size_t(block.size()));
    std::vector<uint8_t> out = Picture(d);
    PackedDib::Free(d);
    return out;
  }
};

TEST_F(EditCommandsTest, CopyPutsTheRoundedSelectionOrTheWholeImage) {
  for (unsigned bits : {24u, 8u}) {
    QGuiApplication::clipboard()->clear();
    PackedDib* image = Patterned(bits, 40, 30);
    CScopeView* v = Window(PackedDib::Copy(image));
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(Enabled(kCopy));
    EXPECT_FALSE(Enabled(kCut));
    EXPECT_FALSE(Enabled(kDelete));
    // Selection edges 3.4, 5.6, 20.5, 17.2 round to columns 3..20 and rows 6..16.
    v->SetSelection(3.4f, 5.6f, 20.5f, 17.2f);
    Command(v, kCopy);
    PackedDib* part = DibCopyRect(image, 3, 6, 18, 11);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(ClipboardImage(), Picture(part)) << bits;
    PackedDib::Free(part);
    v->RemoveSelection();
    Command(v, kCopy);
    EXPECT_EQ(ClipboardImage(), Picture(image)) << bits;
    // Paste as New File reads back exactly those bytes.
    ASSERT_TRUE(PasteAsNewFile());
    PumpEvents();
    ASSERT_TRUE(g_currentView);
    EXPECT_EQ(Picture(g_currentView->Image()), Picture(image));
    PackedDib::Free(image);
  }
}

TEST_F(EditCommandsTest, PasteAndObjectModeGoToTheLayerSet) {
  int layers = 2, added = 0, pasted = 0, copied = 0, current = -1, selected = 0;
  std::vector<std::pair<bool, bool>> deleted;
  fakes::ProvidedLayers layers_;
  fakes::Layers& s = *layers_;
  s.clipboardHasObjects = [] { return true; };
  s.layerCount = [&](const CScopeView*) { return layers; };
  s.currentLayerIndex = [&](const CScopeView*) { return current; };
  s.hasCurrentLayer = [&](const CScopeView*) { return current >= 0; };
  s.selectedCount = [&](const CScopeView*) { return selected; };
  s.addLayer = [&](CScopeView*) { ++added, ++layers; };
  s.pasteFromClipboard = [&](CScopeView*) { ++pasted; };
  s.copyObjects = [&](CScopeView*, QWidget*) { ++copied; };
  s.deleteSelected = [&](CScopeView*, bool copy, bool ask) { deleted.emplace_back(copy, ask); };
  CScopeView* v = Window(Patterned(24));
  ASSERT_NE(v, nullptr);

  // Image mode into a view that has layers: nothing, even when the command arrives anyway.
  EXPECT_FALSE(Enabled(kPaste));
  Command(v, kPaste);
  EXPECT_EQ(added + pasted, 0);
  // Without layers a layer is made, the objects go into it and the object tool is chosen.
  layers = 0;
  ASSERT_TRUE(Enabled(kPaste));
  Command(v, kPaste);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(pasted, 1);
  EXPECT_EQ(v->ToolMode(), 2);
  EXPECT_EQ(g_currentToolKind, 1);

  // Object mode: the current layer's objects.
  current = 0;
  EXPECT_TRUE(Enabled(kPaste));
  Command(v, kPaste);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(pasted, 2);
  EXPECT_FALSE(Enabled(kCut));
  EXPECT_FALSE(Enabled(kCopy));
  selected = 2;
  ASSERT_TRUE(Enabled(kCut) && Enabled(kCopy) && Enabled(kDelete));
  Command(v, kCut);
  Command(v, kCopy);
  Command(v, kDelete);
  EXPECT_EQ(copied, 1);
  EXPECT_EQ(deleted, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));
  // Without objects Paste is the application's: it opens an image of the clipboard, when there is one.
  s.clipboardHasObjects = [] { return false; };
  QGuiApplication::clipboard()->clear();
  EXPECT_FALSE(Enabled(kPaste));
}

}  // namespace
}  // namespace image_commands_test
