// Scale bars: their texts, sizes, records of every version, hit tests at every rotation,
// drawing probes, rows, and the length, pixel and text dialogs.
#include "LayerFixture.h"

#include "app/core/Dpi.h"
#include "app/measure/layers/MeasureBlock.h"
#include "app/measure/shapes/ScalebarObject.h"
#include "app/measure/ui/ScalebarDialogs.h"
#include "platform/lokyra/Lokyra.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cmath>
#include <cstring>

namespace {

// Positions in the table of length units, where 0 is the pixel unit. The length dialog's list
// leaves out that first entry, so its index is one lower than these numbers.
constexpr int kMicrometres = 4, kMillimetres = 3;

class ScalebarTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    layer_ = set_->AddLayer(nullptr);
    // Pen width and font size are percentages tied to the image height. At 1024 pixels, 100
    // percent comes to whole numbers: 8 for the pen and 16 for the font.
    set_->imageRect = MRect{0, 0, 1024, 1024};
  }
  Scalebar* Add(QPoint at, int pixels) {
    auto b = std::make_unique<Scalebar>(at);
    // A positive value makes a bar of that many pixels. With -1 the bar is defined by its length
    // in metres, and its size in pixels then depends on the calibration.
    b->pixelLength = pixels;
    // A percentage, not a width in pixels as the field holds for other objects; PenWidth turns it
    // into pixels.
    b->logpen.lopnWidth.x = 100;
    b->fontPercent = 100;
    b->complete = true;
    return static_cast<Scalebar*>(layer_->AppendObject(std::move(b)));
  }
  CLayer* layer_ = nullptr;
};

TEST_F(ScalebarTest, LengthTexts) {
  measureDefaults.Decimal = 2;
  // Lengths are kept in metres and converted to the unit asked for. The Decimal setting does not
  // cut digits off: 0.0025 keeps four places at a setting of 2, and 12.5 keeps its half at a
  // setting of 0.
  EXPECT_EQ(FormatScalebarLength(kMicrometres, 0.0000025), "2.5");
  EXPECT_EQ(FormatScalebarLength(kMillimetres, 0.0000025), "0.0025");
  EXPECT_EQ(FormatScalebarLength(1, 0.5), "0.5");
  EXPECT_EQ(FormatScalebarLength(kMillimetres, 0.003), "3");
  measureDefaults.Decimal = 0;
  EXPECT_EQ(FormatScalebarLength(kMillimetres, 0.0125), "12.5");
  measureDefaults.Decimal = 5;
  EXPECT_EQ(FormatScalebarLength(kMillimetres, 0.0123456), "12.3456");
  EXPECT_EQ(FormatScalebarLength(0, 1), "");  // the pixel unit
  EXPECT_EQ(FormatScalebarLength(1, 0), "");
  QString t = "100";
  TrimTrailingZeros(t);
  EXPECT_EQ(t, "100");  // no decimal point: the zeros are digits

  Scalebar* px = Add({100, 100}, 250);
  measureDefaults.DrawSize_Space = false;
  ASSERT_TRUE(px->FormatText(t));
  EXPECT_EQ(t, "250px");
  measureDefaults.DrawSize_Space = true;
  ASSERT_TRUE(px->FormatText(t));
  EXPECT_EQ(t, "250 px");
  Scalebar* len = Add({100, 100}, -1);
  len->length = 0.0000025;
  EXPECT_FALSE(len->FormatText(t));  // no calibration
  // At ten million pixels per metre, 0.0000025 m is 25 pixels. That is the value expected further
  // down, once the unit has been switched to pixels.
  set_->resolution = 1e7;
  currentLengthUnit = kMicrometres;
  measureDefaults.Decimal = 2;
  ASSERT_TRUE(len->FormatText(t));
  EXPECT_EQ(t, "2.5 um");
  double v = 0;
  ASSERT_TRUE(len->GetPerimeter(v));
  EXPECT_NEAR(v, 2.5, 1e-12);
  EXPECT_FALSE(px->GetPerimeter(v));  // a pixel bar on a calibrated image
  currentLengthUnit = 0;
  // In the pixel unit a bar defined by a length has no text, although its size can still be
  // measured.
  EXPECT_FALSE(len->FormatText(t));
  ASSERT_TRUE(len->GetPerimeter(v));
  EXPECT_EQ(v, 25);
}

TEST_F(ScalebarTest, SizesFromTheImageHeight) {
  Scalebar* b = Add({500, 500}, 200);
  EXPECT_EQ(b->PenWidth(), 8);
  EXPECT_EQ(b->FontSize(), 16);
  SetScreenDpi(96);
  QFont font;
  ASSERT_TRUE(b->MakeFont(font));
  // 16 points at 96 dpi are 16 * 96 / 72 = 21.33 pixels, rounded to 21.
  EXPECT_EQ(font.pixelSize(), 21);  // a GDI height of -21
  MRect r;
  ASSERT_TRUE(b->GetBarRect(r));
  // 200 pixels centred on 500 run from 400 to 600, and half the pen width of 8 is added on all
  // sides. Rotation 1 exchanges the two axes around the same centre.
  EXPECT_EQ(r, (MRect{396, 496, 604, 504}));
  b->rotation = 1;
  ASSERT_TRUE(b->GetBarRect(r));
  EXPECT_EQ(r, (MRect{496, 396, 504, 604}));
}

TEST_F(ScalebarTest, RecordsOfEveryVersion) {
  Scalebar* b = Add({300, 200}, -1);
  b->length = 0.001;
  b->rotation = 2;
  b->style = kBarBold | kBarHalfTicks;
  const std::vector<uint8_t> bytes = SerializeMobj(*b);
  ASSERT_EQ(bytes.size(), b->GetSerializedSize());
  RecordReader in(bytes.data(), bytes.size());
  auto back = CreateMobjFromRecord(in, kBlockVersion, layer_);
  ASSERT_TRUE(back);
  auto* r = static_cast<Scalebar*>(back.get());
  EXPECT_EQ(r->length, 0.001);
  EXPECT_EQ(r->rotation, 2u);
  EXPECT_EQ(r->style, b->style);
  EXPECT_EQ(r->fontPercent, 100u);

  // Old blocks: the root of version 6 and 7 is that of versions 4..10 (197 bytes with header).
  const auto old = [&](int version, uint32_t font, int32_t pen) {
    std::vector<uint8_t> rec(197, 0);
    const uint32_t tag = 15;
    std::memcpy(rec.data() + 4, &tag, 4);
    // Offset 32: 8 bytes of header, 16 of rectangle and two fields of 4 before the pen width. In
    // these old records the pen width is in pixels.
    std::memcpy(rec.data() + 8 + 16 + 4 + 4, &pen, 4);  // the pen width after rect, bPen, style
    const auto put = [&](const void* p, size_t n) { rec.insert(rec.end(), (const uint8_t*)p, (const uint8_t*)p + n); };
    const uint32_t colour = 0x112233, back = 0x445566, flags = kBarNoTicks, rotation = 3;
    const double metres = 0.002;
    const int32_t pixels = -1;
    // The order is that of the stored fields: 4 + 4 + 4 + 8 + 4 + 4 = 28 bytes. Version 7 adds the
    // rotation at the end, which makes 32.
    put(&font, 4), put(&colour, 4), put(&back, 4), put(&metres, 8), put(&pixels, 4), put(&flags, 4);
    if (version >= 7) put(&rotation, 4);
    const uint32_t size = uint32_t(rec.size());
    // Written last, because the record has grown since the buffer was made and the size covers the
    // header as well.
    std::memcpy(rec.data(), &size, 4);
    return rec;
  };
  // Differs from the 3 that the version 7 record carries, so the checks can tell a rotation taken
  // from the defaults from one that was read.
  measureDefaults.SCALEBAR.rotate = 1;
  // Version 6: 28-byte body, the rotation of the defaults, 16 pixels of 1024 = 100 %.
  std::vector<uint8_t> v6 = old(6, 16, 8);
  ASSERT_EQ(v6.size(), 197u + 28);
  RecordReader in6(v6.data(), v6.size());
  auto o6 = CreateMobjFromRecord(in6, 6, layer_);
  ASSERT_TRUE(o6);
  auto* s6 = static_cast<Scalebar*>(o6.get());
  EXPECT_EQ(s6->rotation, 1u);
  EXPECT_EQ(s6->fontPercent, 100u);
  EXPECT_EQ(s6->logpen.lopnWidth.x, 100);
  EXPECT_EQ(s6->style, uint32_t(kBarNoTicks));
  // Version 7: a font of 401 % becomes 100 %; 200 % stays.
  const uint32_t font401 = uint32_t((401 * 16 * 1024 + 51200) / 102400);
  std::vector<uint8_t> v7 = old(7, 65, 16);
  RecordReader in7(v7.data(), v7.size());
  auto o7 = CreateMobjFromRecord(in7, 7, layer_);
  ASSERT_TRUE(o7);
  auto* s7 = static_cast<Scalebar*>(o7.get());
  EXPECT_EQ(s7->rotation, 3u);
  EXPECT_EQ(s7->fontPercent, 100u) << font401;
  // 16 pixels of pen are twice the 8 that make 100 percent at this image height.
  EXPECT_EQ(s7->logpen.lopnWidth.x, 200);
  // A cut body is refused; the reader stands at its end.
  std::vector<uint8_t> cut(v7.begin(), v7.end() - 6);
  const uint32_t size = uint32_t(cut.size());
  // The size is brought into line with the shortened record, so it is the body that proves too
  // short, with 26 bytes of the 32 needed, and not the record that runs past the buffer.
  std::memcpy(cut.data(), &size, 4);
  RecordReader inCut(cut.data(), cut.size());
  EXPECT_FALSE(CreateMobjFromRecord(inCut, 7, layer_));
  EXPECT_EQ(inCut.remaining(), 0u);
}

QImage Draw(Scalebar* b, int w = 1024, int h = 1024) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter painter(&img);
  b->Draw(painter, false);
  return img;
}

bool Ink(const QImage& img, QRect area, QRgb colour) {
  // QRect's bottom and right belong to the rectangle, so a 1 by 1 area is a single pixel. Colours
  // must match exactly, so blended edge pixels do not count, and parts outside the image are
  // skipped.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (img.rect().contains(x, y) && img.pixel(x, y) == colour) return true;
  return false;
}

TEST_F(ScalebarTest, TextHitAtItsTurnedPositions) {
  SetScreenDpi(96);
  for (uint32_t rotation = 0; rotation < 4; ++rotation) {
    Scalebar* b = Add({500, 500}, 200);
    b->style = kBarTransparent | kBarNormal;
    b->rotation = rotation;
    // Before the first drawing only the bar is hit.
    const QPoint above[4] = {{500, 500 - 8 - 5}, {500 + 8 + 5, 500}, {500, 500 + 8 + 5}, {500 - 8 - 5, 500}};
    // The text's size is measured while drawing, so before the first Draw there is no text area to
    // hit. The points lie 13 pixels from the bar's axis: above, right, below and left for
    // rotations 0 to 3.
    EXPECT_FALSE(b->HitTest(above[rotation])) << rotation;
    EXPECT_TRUE(b->HitTest(rotation % 2 ? QPoint(500, 590) : QPoint(590, 500))) << rotation;
    const QImage img = Draw(b);
    ASSERT_GT(b->textWidth, 0);
    ASSERT_GT(b->textHeight, 0);
    EXPECT_TRUE(b->HitTest(above[rotation])) << rotation;
    // The side the text is not on stays free.
    EXPECT_FALSE(b->HitTest(above[(rotation + 2) % 4])) << rotation;
    // The text is drawn where the hit test finds it.
    const QPoint t = above[rotation];
    EXPECT_TRUE(Ink(img, QRect(t - QPoint(8, 8), QSize(17, 17)), qRgb(255, 0, 0))) << rotation;
    layer_->DeleteObject(b);
  }
}

TEST_F(ScalebarTest, TextHitAtFourToOneKeepsAQuarterOfTheTolerance) {
  // At 4:1 the text is measured in screen pixels and turned back into image pixels, and the hit
  // tolerance is a quarter of the 1:1 one: the text's outer edge is hit, two image pixels beyond
  // it is not.
  SetScreenDpi(96);
  set_->ViewState().zoomNum = 4;
  for (uint32_t rotation = 0; rotation < 4; ++rotation) {
    Scalebar* b = Add({500, 500}, 200);
    b->style = kBarTransparent | kBarNormal;
    b->rotation = rotation;
    // Unit steps from the bar towards its text, one for each rotation. They let the same distances
    // be used for all four directions.
    const QPoint a(500, 500), up[4] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    EXPECT_FALSE(b->HitTest(a + up[rotation] * 10)) << rotation << ": only the bar before the first drawing";
    // Drawn at 4:1 into a window onto the bar's neighbourhood.
    QImage img(1024, 1024, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
      QPainter painter(&img);
      // At 4:1 the bar's centre (500, 500) falls on 2000, and 2000 - 1488 = 512 puts it in the
      // middle of the 1024 pixel window.
      painter.translate(-1488, -1488);
      b->Draw(painter, false);
    }
    ASSERT_GE(b->textHeight, 16) << rotation;
    // The outer edge of the text in image pixels from the bar's axis: a text 16 screen pixels high
    // gives 8 + 4 = 12. Then 11 is hit and 14 is not.
    const int edge = 8 + int(std::lround(b->textHeight / 4.0));
    EXPECT_TRUE(b->HitTest(a + up[rotation] * 10)) << rotation;
    EXPECT_TRUE(b->HitTest(a + up[rotation] * (edge - 1))) << rotation;
    EXPECT_FALSE(b->HitTest(a + up[rotation] * (edge + 2))) << rotation;
    EXPECT_FALSE(b->HitTest(a - up[rotation] * 10)) << rotation << ": the side without text";
    // The text is drawn where the hit test finds it, in screen pixels.
    const QPoint t = (a + up[rotation] * (edge / 2 + 4)) * 4 - QPoint(1488, 1488);
    // The point is midway between 8 and the outer edge, converted to window pixels. The wide
    // square allows for gaps between the letters, while the next check looks at a single pixel
    // beyond the text.
    EXPECT_TRUE(Ink(img, QRect(t - QPoint(30, 30), QSize(61, 61)), qRgb(255, 0, 0))) << rotation;
    EXPECT_FALSE(Ink(img, QRect((a + up[rotation] * (edge + 3)) * 4 - QPoint(1488, 1488), QSize(1, 1)), qRgb(255, 0, 0)))
        << rotation;
    layer_->DeleteObject(b);
  }
  set_->ViewState().zoomNum = 1;
}

TEST_F(ScalebarTest, BarTicksAndBox) {
  SetScreenDpi(96);
  Scalebar* b = Add({500, 500}, 200);
  b->logpen.lopnColor = 0x000000;
  b->style = kBarTransparent | kBarNormal;
  QImage img = Draw(b);
  const QRgb black = qRgb(0, 0, 0);
  EXPECT_TRUE(Ink(img, QRect(450, 500, 1, 1), black));     // the bar
  // The bar is 8 pixels thick and covers about 496 to 504, so rows 492 and 507 can be black just
  // because of a tick.
  EXPECT_TRUE(Ink(img, QRect(402, 492, 1, 1), black));     // full tick above
  EXPECT_TRUE(Ink(img, QRect(402, 507, 1, 1), black));     // and below
  b->style = kBarTransparent | kBarHalfTicks | kBarNormal;
  img = Draw(b);
  EXPECT_TRUE(Ink(img, QRect(402, 492, 1, 1), black));
  EXPECT_FALSE(Ink(img, QRect(402, 506, 1, 2), black));    // half ticks end at the bar
  b->style = kBarTransparent | kBarNoTicks | kBarNormal;
  img = Draw(b);
  EXPECT_FALSE(Ink(img, QRect(402, 490, 1, 4), black));
  // Without the transparent bit the bar gets a box filled with the back colour. The probe sits at
  // the bar's upper left corner, above the bar itself.
  b->style = kBarNormal;  // boxed
  b->backColour = 0x00FF00;
  img = Draw(b);
  EXPECT_TRUE(Ink(img, QRect(395, 490, 3, 3), qRgb(0, 255, 0)));
  MRect r{380, 400, 620, 520};
  EXPECT_TRUE(b->IsInsideRect(r));
  // This rectangle is as wide as the bar, 396 to 604, but the box reaches further, so the bar is
  // not wholly inside.
  EXPECT_FALSE(b->IsInsideRect(MRect{396, 400, 604, 520}));  // the margins count
}

TEST_F(ScalebarTest, RowsApplyOnlyChanges) {
  Scalebar* b = Add({500, 500}, 200);
  // Adding the bar may already have raised notifications; they are dropped so that Count starts
  // from zero.
  codes_.clear();
  PropertyRow ticks;
  ticks.id = 32;
  ticks.value = 1;
  // Value 1 is what the bar already has. The row is accepted with true, but no change is reported.
  // Value 2 then sets half ticks and reports once.
  EXPECT_TRUE(b->ApplyProperty(ticks));
  EXPECT_EQ(Count(kChangeProperty), 0);
  ticks.value = 2;
  EXPECT_TRUE(b->ApplyProperty(ticks));
  EXPECT_TRUE(b->style & kBarHalfTicks);
  EXPECT_EQ(Count(kChangeProperty), 1);
  PropertyRow weight;
  weight.id = 22, weight.value = 2;
  EXPECT_TRUE(b->ApplyProperty(weight));
  // The three weights are bits of one field, and comparing under the mask of all three shows that
  // the old weight was cleared and not just the new one added.
  EXPECT_EQ(b->style & (kBarNormal | kBarBold | kBarHeavy), uint32_t(kBarHeavy));
  CPropertyRows rows(3);
  b->FillPropertyRows(rows, 3);
  ASSERT_TRUE(rows.Find(19));
  EXPECT_EQ(rows.Find(19)->text, "200px");
  ASSERT_TRUE(rows.Find(32));
  EXPECT_EQ(rows.Find(32)->value, 2);
}

TEST_F(ScalebarTest, LengthDialog) {
  currentLengthUnit = 0;
  {
    // With no length unit current, the dialog picks one that suits the value: 0.000025 m is shown
    // as 25 micrometres.
    CScalebarlenDlg dlg(0.000025, nullptr);
    EXPECT_EQ(dlg.units->currentIndex(), kMicrometres - 1);
    EXPECT_EQ(dlg.edit->text(), "25");
    EXPECT_TRUE(dlg.ok->isEnabled());
  }
  CScalebarlenDlg fresh(0, nullptr);
  // Neither a length nor a current unit is there to choose from, so nothing is selected and OK
  // stays disabled.
  EXPECT_EQ(fresh.units->currentIndex(), -1);
  EXPECT_FALSE(fresh.ok->isEnabled());
  currentLengthUnit = kMillimetres;
  // A decimal comma is refused, spaces around the number are allowed, and the value must be above
  // zero. 1e-20 is positive but still refused as too small.
  const struct {
    const char* text;
    bool accepted;
    double metres;
  } cases[] = {{"2,5", false, 0}, {"  2.5  ", true, 0.0025}, {"0", false, 0}, {"-3", false, 0}, {"x", false, 0},
               {"1e-20", false, 0}, {"12", true, 0.012}};
  for (const auto& c : cases) {
    CScalebarlenDlg dlg(0, nullptr);
    EXPECT_EQ(dlg.units->currentIndex(), kMillimetres - 1);
    dlg.edit->setText(c.text);
    const size_t boxes = prompter_.shown.size();
    dlg.accept();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_NEAR(dlg.length, c.metres, 1e-15) << c.text;
    } else {
      // Exactly one message more than before: a refusal has to be explained, and not twice.
      ASSERT_EQ(prompter_.shown.size(), boxes + 1) << c.text;
      EXPECT_EQ(prompter_.shown.back().text, LoText("ids_inputv"));
    }
  }
}

TEST_F(ScalebarTest, PixelAndTextDialogs) {
  // Both limits belong to the range: 10 and 10000 pass, 9 and 10001 do not, and an empty text is
  // refused like a number out of range.
  for (const auto& [text, accepted] : {std::pair{"10", true}, {"10000", true}, {"9", false}, {"10001", false}, {"", false}}) {
    CScalebarpxdlg dlg(100, nullptr);
    EXPECT_EQ(dlg.edit->text(), "100");
    dlg.edit->setText(text);
    const size_t boxes = prompter_.shown.size();
    dlg.accept();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, accepted) << text;
    if (accepted) {
      EXPECT_EQ(dlg.pixels, QString(text).toInt());
    } else {
      ASSERT_EQ(prompter_.shown.size(), boxes + 1) << text;
      EXPECT_EQ(prompter_.shown.back().icon, ui::Icon::Warning);
      // The message depends on the language loaded. If it has places for numbers, the upper limit
      // must have been filled in; otherwise it is shown as it stands.
      if (LoText("ids_intminmax").contains("%d")) {
        EXPECT_TRUE(prompter_.shown.back().text.contains("10000")) << text;
      } else {
        EXPECT_EQ(prompter_.shown.back().text, LoText("ids_intminmax"));
      }
    }
  }
  CTextDlg dlg("first\nsecond", nullptr);
  // Five letters, the line break and six letters make 12, so the cursor stands behind the existing
  // text, ready for typing on.
  EXPECT_EQ(dlg.edit->textCursor().position(), 12);
  dlg.edit->appendPlainText("third");
  dlg.accept();
  EXPECT_EQ(dlg.text, "first\nsecond\nthird");
}

}  // namespace
