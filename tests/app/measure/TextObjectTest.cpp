// Text annotations: records of both layouts, damaged counts, drawing either way round and at
// zoom 2:1, rows.
#include "LayerFixture.h"

#include "app/core/Dpi.h"
#include "app/measure/layers/MeasureBlock.h"
#include "app/measure/shapes/TextObject.h"

#include <QImage>
#include <QPainter>

#include <cstring>

namespace {

class TextObjectTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    layer_ = set_->AddLayer(nullptr);
    set_->imageRect = MRect{0, 0, 200, 200};
  }
  Text* Add(MRect r, const std::u16string& s) {
    auto t = std::make_unique<Text>(QPoint(r.left, r.top));
    t->rect = r;
    t->text = s;
    t->complete = true;
    return static_cast<Text*>(layer_->AppendObject(std::move(t)));
  }
  CLayer* layer_ = nullptr;
};

// A version-2 record: the root of versions 1..3, a 60-byte narrow font, colour, format, count
// and the narrow text.
std::vector<uint8_t> NarrowRecord(const std::string& face, const std::string& text, uint32_t count) {
  std::vector<uint8_t> b(60, 0);
  const uint32_t tag = 7;
  std::memcpy(b.data() + 4, &tag, 4);
  const auto put = [&](const void* p, size_t n) { b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + n); };
  const int32_t height = -12, zero = 0, weight = 700;
  put(&height, 4), put(&zero, 4), put(&zero, 4), put(&zero, 4), put(&weight, 4);
  b.insert(b.end(), 8, 0);
  char faceBytes[32] = {};
  std::memcpy(faceBytes, face.data(), std::min<size_t>(face.size(), 31));
  put(faceBytes, 32);
  const uint32_t colour = 0x00FF00, format = 2;
  put(&colour, 4), put(&format, 4), put(&count, 4);
  put(text.data(), text.size());
  const uint32_t size = uint32_t(b.size());
  std::memcpy(b.data(), &size, 4);
  return b;
}

TEST_F(TextObjectTest, RecordsOfBothLayoutsAndDamagedCounts) {
  std::string narrow = "Zelle\n2";
  narrow.push_back('\0');
  std::vector<uint8_t> rec = NarrowRecord("Sans", narrow, uint32_t(narrow.size()));
  RecordReader in(rec.data(), rec.size());
  auto o = CreateMobjFromRecord(in, 2, layer_);
  ASSERT_TRUE(o);
  auto* t = static_cast<Text*>(o.get());
  EXPECT_EQ(t->text, u"Zelle\n2");
  EXPECT_EQ(std::u16string(t->font.lfFaceName), u"Sans");
  EXPECT_EQ(t->font.lfHeight, -12);
  EXPECT_EQ(t->font.lfWeight, 700);
  EXPECT_EQ(t->format, 2u);
  // Written back in the current layout, it reads the same.
  const std::vector<uint8_t> wide = SerializeMobj(*t);
  ASSERT_EQ(wide.size(), t->GetSerializedSize());
  RecordReader again(wide.data(), wide.size());
  auto back = CreateMobjFromRecord(again, kBlockVersion, layer_);
  ASSERT_TRUE(back);
  EXPECT_EQ(static_cast<Text*>(back.get())->text, u"Zelle\n2");
  EXPECT_EQ(std::u16string(static_cast<Text*>(back.get())->font.lfFaceName), u"Sans");

  // Invalid UTF-8 in a narrow text loads with replacement characters.
  const std::string bad = std::string("a\xFF\xFE") + 'b';
  rec = NarrowRecord("Sans", bad, uint32_t(bad.size()));
  RecordReader badIn(rec.data(), rec.size());
  auto replaced = CreateMobjFromRecord(badIn, 2, layer_);
  ASSERT_TRUE(replaced);
  const std::u16string got = static_cast<Text*>(replaced.get())->text;
  EXPECT_EQ(got.front(), u'a');
  EXPECT_EQ(got.back(), u'b');
  EXPECT_NE(got.find(u'\uFFFD'), std::u16string::npos);

  // Counts of 0 and 8193 refuse the record; the reader stands at its end.
  for (uint32_t count : {0u, 8193u}) {
    std::string filler(count, 'x');
    rec = NarrowRecord("Sans", filler, count);
    RecordReader r(rec.data(), rec.size());
    EXPECT_FALSE(CreateMobjFromRecord(r, 2, layer_)) << count;
    EXPECT_EQ(r.remaining(), 0u);
  }
  // A text too long for a record refuses to be written.
  Text* huge = Add(MRect{0, 0, 10, 10}, std::u16string(8192, u'x'));
  EXPECT_TRUE(SerializeMobj(*huge).empty());
}

int InkColumns(const QImage& img, int y, QRgb colour) {
  int n = 0;
  for (int x = 0; x < img.width(); ++x) n += img.pixel(x, y) == colour;
  return n;
}

TEST_F(TextObjectTest, BoxesDrawAlikeEitherWayAndFramesScaleWithTheZoom) {
  SetScreenDpi(96);
  const auto draw = [&](Text* t) {
    QImage img(200, 200, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    t->Draw(p, true);
    return img;
  };
  Text* a = Add(MRect{20, 20, 120, 80}, u"Nucleus\nleft");
  Text* b = Add(MRect{120, 80, 20, 20}, u"Nucleus\nleft");
  for (Text* t : {a, b}) t->bPen = 1, t->logpen.lopnWidth.x = 1, t->logpen.lopnColor = 0;
  EXPECT_EQ(draw(a), draw(b));
  EXPECT_EQ(a->HitTest({20, 50}), b->HitTest({20, 50}));
  EXPECT_EQ(a->HitTest({70, 20}), b->HitTest({70, 20}));

  // Zoom 2:1 with a pen of 3: a 6-pixel frame, and no text within 6 pixels of the box.
  set_->ViewState().zoomNum = 2;
  a->logpen.lopnWidth.x = 3;
  a->text = u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";
  a->textColour = 0x0000FF;
  a->format = 0;
  a->rect = MRect{10, 10, 90, 60};
  const QImage img = draw(a);
  int frame = 0;
  for (int x = 14; x < 32; ++x) frame += img.pixel(x, 60) == qRgb(0, 0, 0);  // the left edge
  EXPECT_EQ(frame, 6);
  int thickness = 0;
  for (int y = 14; y < 32; ++y) thickness += img.pixel(100, y) == qRgb(0, 0, 0);
  EXPECT_EQ(thickness, 6);
  // Text stays inside the inset: nothing red in the 6 pixels within the frame.
  for (int y = 20; y < 26; ++y) EXPECT_EQ(InkColumns(img, y, qRgb(255, 0, 0)), 0) << y;
  bool red = false;
  for (int y = 26; y < 60 && !red; ++y) red = InkColumns(img, y, qRgb(255, 0, 0)) > 0;
  EXPECT_TRUE(red);
}

TEST_F(TextObjectTest, RowsAndAppliers) {
  Text* t = Add(MRect{0, 0, 30, 20}, u"  Kern  ");
  CPropertyRows rows(7);
  t->FillPropertyRows(rows, 7);
  ASSERT_TRUE(rows.Find(16));
  EXPECT_EQ(rows.Find(16)->text, "Kern");
  t->text = u" Nucleus ";
  CPropertyRows again(1);
  t->FillPropertyRows(again, 1);
  EXPECT_EQ(again.Find(16)->text, "N...");
  codes_.clear();
  PropertyRow frame;
  frame.id = 11, frame.value = 5;
  EXPECT_TRUE(t->ApplyProperty(frame));
  EXPECT_EQ(t->bPen, 1u);
  EXPECT_EQ(Count(kChangeProperty), 1);
  EXPECT_TRUE(t->ApplyProperty(frame));
  EXPECT_EQ(Count(kChangeProperty), 1);
  PropertyRow unknown;
  unknown.id = 77;
  EXPECT_FALSE(t->ApplyProperty(unknown));
}

}  // namespace
