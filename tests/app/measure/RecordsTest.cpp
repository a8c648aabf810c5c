// Object records and measurement blocks of every version, built here from their layouts, and
// damaged ones: each is refused with a clear message, never read past its data.
#include "LayerFixture.h"

#include "app/measure/layers/MeasureBlock.h"
#include "app/measure/settings/Definitions.h"
#include "app/measure/shapes/AngleObject.h"
#include "app/measure/shapes/PolyObject.h"
#include "app/measure/shapes/RectObject.h"
#include "app/measure/shapes/ScalebarObject.h"
#include "app/measure/shapes/TextObject.h"
#include "platform/lokyra/Lokyra.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstring>
#include <typeinfo>
#include <random>

namespace {

// Little-endian bytes in the order they are added.
struct Bytes {
  // The adders return *this, so a record can be written as one chain whose order is the byte order
  // on disk. Nothing aligns or pads between fields, so a u8 shifts everything after it by one
  // byte; the fixed offsets used in the tests below count on that.
  std::vector<uint8_t> b;
  Bytes& u8(uint8_t v) { return b.push_back(v), *this; }
  Bytes& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Bytes& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  // Copies the bit pattern and then adds the low half first, so the eight bytes come out
  // little-endian like the integers.
  Bytes& f64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return u32(uint32_t(u)).u32(uint32_t(u >> 32));
  }
  Bytes& raw(const void* p, size_t n) {
    b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return *this;
  }
  Bytes& zeros(size_t n) { return b.insert(b.end(), n, 0), *this; }
  // Writes exactly `units` 16-bit units: a shorter string is padded with zeros and a longer one is
  // cut with no terminator. Passing s.size() + 1 therefore adds one terminator, and passing
  // s.size() adds none.
  Bytes& wide(const std::u16string& s, size_t units) {
    for (size_t i = 0; i < units; ++i) u16(i < s.size() ? s[i] : 0);
    return *this;
  }
  Bytes& add(const Bytes& o) { return raw(o.b.data(), o.b.size()); }
};

// What the test records hold.
struct PointFields {
  MRect rect{3, 4, 3, 4};
  uint32_t penColour = 0x123456;
  // Gives the number of one label item, not a mask: 1 is expected to come back as labelMix 1 << 1
  // = 0x2.
  uint8_t single = 1;  // label item of versions 4..14
  QPoint offset{5, -6};
  std::u16string name = u"p\u00e9";
  uint8_t labelpos = 1;
  // Bits 1 and 11, the two items the version table below expects a point to keep.
  uint64_t mask = 0x802;
  std::vector<std::string> keys;
  uint32_t labelColour = 0xABCDEF;
  uint32_t cross = 9;
};

// A point record in the layout of a block version.
Bytes PointRecord(int version, const PointFields& f, uint32_t tag = 0) {
  Bytes body;
  body.u32(uint32_t(f.rect.left)).u32(uint32_t(f.rect.top)).u32(uint32_t(f.rect.right)).u32(uint32_t(f.rect.bottom));
  body.u32(0).u32(0).u32(1).u32(0).u32(f.penColour).u32(0).u32(0).u32(0).u32(0);
  if (version >= 4) body.u8(f.single).u32(uint32_t(f.offset.x())).u32(uint32_t(f.offset.y())).wide(f.name, 64);
  if (version >= 11) body.u8(f.labelpos);
  if (version >= 15) body.u32(uint32_t(f.mask)).u32(uint32_t(f.mask >> 32));
  if (version >= 20) {
    // Count and lengths are one byte each, so a test may give at most 255 keys of at most 255
    // bytes; more would wrap and describe a different record.
    body.u8(uint8_t(f.keys.size()));
    for (const auto& k : f.keys) body.u8(uint8_t(k.size())).raw(k.data(), k.size());
  }
  if (version >= 21) body.u32(f.labelColour);
  body.u32(f.cross);
  Bytes r;
  // The stored size counts the eight header bytes too, so the smallest size that makes sense is 8.
  r.u32(uint32_t(body.b.size() + 8)).u32(tag).add(body);
  return r;
}

// The records and groups are finished bytes that Block copies in unchanged, which lets a test
// place a damaged record inside a block whose digest is still right.
struct LayerSpec {
  std::u16string name;
  bool visible = true;
  std::vector<Bytes> records;
  std::vector<Bytes> groups;  // whole group records
};

// A block of any version with its size and digest.
std::vector<uint8_t> Block(int version, const std::vector<LayerSpec>& layers, int current, double resolution,
                           const std::u16string& name = u"") {
  Bytes b;
  // The first 36 bytes are only reserved here and get their contents from SealBlock at the end.
  // The layer count then sits at offset 36 and the current index at 40.
  b.zeros(36).u32(uint32_t(layers.size())).u32(uint32_t(current)).u32(7);
  if (version >= 5) b.f64(resolution);
  // The length byte counts the terminator, so an empty name still takes three bytes: a 1 and one
  // zero unit.
  if (version >= 22) b.u8(uint8_t(name.size() + 1)).wide(name, name.size() + 1);
  for (const auto& l : layers) {
    b.u32(uint32_t(l.records.size())).u32(l.visible ? 1 : 0);
    if (version <= 2) {
      const std::string narrow = QString::fromStdU16String(l.name).toStdString();
      char field[64] = {};
      // Copies at most 63 bytes into a zeroed field of 64, so the narrow name keeps its
      // terminator.
      std::memcpy(field, narrow.data(), std::min<size_t>(narrow.size(), 63));
      b.raw(field, 64);
      if (version == 1) b.zeros(212);
    } else {
      b.wide(l.name, 64);
    }
    for (const auto& r : l.records) b.add(r);
    // From version 9 the group count is written even when it is 0, since a reader expects it after
    // the objects. In older blocks the groups of a LayerSpec are left out.
    if (version >= 9) {
      b.u32(uint32_t(l.groups.size()));
      for (const auto& g : l.groups) b.add(g);
    }
  }
  // Has to come last: the size and the digest cover the finished bytes, and anything added or
  // changed afterwards would make the block count as damaged.
  SealBlock(b.b.data(), b.b.size(), version);
  return b.b;
}

// A version-21 group record of member positions.
Bytes GroupRecord(const std::vector<int32_t>& members, const std::u16string& name = u"") {
  // Members are positions among the layer's records, counted from 0, and are not checked here, so
  // a test can name a record that does not exist. The name is stored with its length in units and
  // no terminator. The tests use the same layout in blocks of version 22 and in clipboard
  // payloads.
  Bytes g;
  g.u32(uint32_t(members.size()));
  for (int32_t m : members) g.u32(uint32_t(m));
  g.u8(0).u8(uint8_t(name.size())).wide(name, name.size());
  g.u8(1).u32(0).u32(0).u8(1).u8(4).raw("name", 4).u32(0xFF);
  return g;
}

class RecordsTest : public LayerTest {
 protected:
  // Runs one record through the factory as an object for layer_. With `out` the caller gets the
  // reader's state after the call and can check whether it failed and how many bytes it left.
  std::unique_ptr<Mobj> Read(const Bytes& r, int version, RecordReader* out = nullptr) {
    RecordReader in(r.b.data(), r.b.size());
    auto o = CreateMobjFromRecord(in, version, layer_);
    if (out) *out = in;
    return o;
  }
  void SetUp() override {
    // The fixture's own setup has to run first, as set_ is used right after it.
    LayerTest::SetUp();
    layer_ = set_->AddLayer(nullptr);
    // One script object whose key a label may carry.
    scriptObjectList = std::make_unique<std::vector<ScriptObjectDefinition>>();
    // Label keys are checked against this list while reading: "known" survives, and a key such as
    // "gone" that has no definition is dropped.
    ScriptObjectDefinition s;
    s.guid = "known";
    s.drawType = MT_POINT;
    scriptObjectList->push_back(s);
  }
  // Texts of the boxes shown so far, in order. Comparing the whole list also checks their number,
  // so a test clears prompter_.shown before the step it looks at.
  std::vector<QString> Messages() const {
    std::vector<QString> m;
    for (const auto& box : prompter_.shown) m.push_back(box.text);
    return m;
  }
  // Not owned: it belongs to set_. Loading a block into set_ replaces the layers, so after that a
  // test has to fetch them again with GetLayer.
  CLayer* layer_ = nullptr;
};

TEST_F(RecordsTest, EveryVersionReadsItsBaseBody) {
  PointFields f;
  // Of these three only "known" has a definition, which is why the table expects one key from
  // version 20 on.
  f.keys = {"known", "gone", ""};
  const struct {
    int version;
    uint64_t mask;  // after filtering to a point's items (name 11, coordinates 1)
    bool named, labelpos, colour;
    size_t keys;
  } cases[] = {
      {1, 0x2, false, false, false, 0},  // the point's default mask       {4, 0x2, true, false, false, 0},  {10, 0x2, true, false, false, 0},
      {11, 0x2, true, true, false, 0},      {15, 0x802, true, true, false, 0}, {20, 0x802, true, true, false, 1},
      {21, 0x802, true, true, true, 1},     {22, 0x802, true, true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Starts without data and is overwritten by Read with the reader that did the work.
    RecordReader at(nullptr, 0);
    auto o = Read(PointRecord(c.version, f), c.version, &at);
    ASSERT_TRUE(o);
    EXPECT_TRUE(at.ok());
    // Nothing left over means the class read exactly the fields of this version. A field read in
    // the wrong version would shift all later ones, and the cross size at the end would come out
    // wrong.
    EXPECT_EQ(at.remaining(), 0u);
    auto* p = static_cast<Point*>(o.get());
    EXPECT_EQ(p->rect, f.rect);
    EXPECT_EQ(p->logpen.lopnColor, f.penColour);
    EXPECT_EQ(p->crossSize, f.cross);
    EXPECT_EQ(p->labelMix, c.mask);
    EXPECT_EQ(p->name, c.named ? f.name : u"");
    EXPECT_EQ(p->labelOffset, c.named ? f.offset : QPoint());
    EXPECT_EQ(p->labelpos, c.labelpos ? f.labelpos : 0);
    // Records before version 21 hold no label colour, so the object has to take the one from the
    // defaults.
    EXPECT_EQ(p->labelColor, c.colour ? f.labelColour : measureDefaults.Label_Color);
    EXPECT_EQ(p->scriptLabelKeys.size(), c.keys);
    EXPECT_TRUE(p->complete);
  }
  // A single label item of 64 or more gives no item.
  f.single = 64;
  EXPECT_EQ(Read(PointRecord(10, f), 10)->labelMix, 0u);
}

TEST_F(RecordsTest, WrittenRecordsReadBackEqual) {
  Point p(QPoint(12, 34));
  p.crossSize = 5;
  p.SetName("Zelle");
  p.labelOffset = QPoint(-3, 7);
  p.labelMix = 0x802;
  p.labelColor = 0x00FF00;
  p.scriptLabelKeys = {"known", "gone"};
  Bytes r;
  r.b = SerializeMobj(p);
  // 207 bytes up to and including the key count and 4 for the label colour make 211; each key adds
  // its length byte, 6 for "known" and 5 for "gone", and the cross size adds the last 4. Both keys
  // are thus written, and the one without a definition is only dropped on reading.
  ASSERT_EQ(r.b.size(), 211u + 6 + 5 + 4);
  // The name field is zero after its terminator.
  for (size_t i = 69 + 2 * 5; i < 69 + 128; ++i) ASSERT_EQ(r.b[i], 0) << i;
  auto o = Read(r, kBlockVersion);
  ASSERT_TRUE(o);
  auto* q = static_cast<Point*>(o.get());
  EXPECT_EQ(q->rect, p.rect);
  EXPECT_EQ(q->crossSize, 5u);
  EXPECT_EQ(q->name, p.name);
  EXPECT_EQ(q->labelOffset, p.labelOffset);
  EXPECT_EQ(q->labelMix, p.labelMix);
  EXPECT_EQ(q->labelColor, p.labelColor);
  EXPECT_EQ(q->scriptLabelKeys, std::vector<std::string>{"known"});
}

// Two kinds of damage are told apart. If the declared size does not fit the data, the reader
// itself fails, because the next record can no longer be found. If only the contents are bad, the
// object is refused but the reader stands at the record's end, ready for the next one.
TEST_F(RecordsTest, DamagedRecordsAreRefusedWithinTheirBytes) {
  PointFields f;
  f.keys = {"known"};
  const Bytes good = PointRecord(21, f);
  Bytes shortSize;
  shortSize.u32(3).u32(0);
  Bytes pastBuffer = good;
  // The record is 221 bytes long, so size + 1 = 222 still fits the lowest byte of the size and the
  // other three can stay zero.
  pastBuffer.b[0] = uint8_t(good.b.size() + 1);
  Bytes keyPastRecord = PointRecord(21, PointFields{});
  // The key count (offset 206) says one key of 200 bytes; the record ends long before.
  keyPastRecord.b[206] = 1;
  // Overwrites the first byte of the label colour, which now reads as a key length. Only 7 bytes
  // follow it in the 215-byte record, far fewer than 200.
  keyPastRecord.b[207] = 200;
  Bytes polyProbe;
  polyProbe.u32(8).u32(3);
  Bytes tag2 = PointRecord(21, f, 2), tag31 = PointRecord(21, f, 31), rectTag = PointRecord(21, f, 3);
  Bytes truncatedBody;
  // A size of 28 is honest here: the record really has 28 bytes. The body is what falls short,
  // since 20 bytes hold the rectangle and just one more field.
  truncatedBody.u32(8 + 20).u32(0).zeros(20);
  const struct {
    const char* what;
    const Bytes* record;
    bool readerOk;  // false: the record's size does not fit the data
  } cases[] = {
      {"short size", &shortSize, false},
      {"size past the buffer", &pastBuffer, false},
      {"key length past the record", &keyPastRecord, true},
      {"POLY probe of an 8-byte record", &polyProbe, true},
      {"retired tag 2", &tag2, true},
      {"tag above 30", &tag31, true},
      {"tag without a class yet", &rectTag, true},
      {"body shorter than the class reads", &truncatedBody, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An exact-size copy: ASan sees any read past it.
    std::vector<uint8_t> copy(c.record->b);
    RecordReader in(copy.data(), copy.size());
    EXPECT_FALSE(CreateMobjFromRecord(in, 21, layer_));
    EXPECT_EQ(in.ok(), c.readerOk);
    if (c.readerOk) {
      // A refused record must still be consumed to its end; loading a block relies on this to
      // carry on with the record after it.
      EXPECT_EQ(in.remaining(), 0u);
    }
  }
  // A name without terminator keeps 63 units.
  Bytes unterminated = PointRecord(21, PointFields{});
  // Sets only the low byte of each of the 64 units. The high bytes are already zero, as the
  // default name has no character above 0xFF.
  for (size_t i = 69; i < 69 + 128; i += 2) unterminated.b[i] = 'a';
  auto o = Read(unterminated, 21);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->name, std::u16string(63, u'a'));
  // Without a layer nothing is built.
  RecordReader in(good.b.data(), good.b.size());
  EXPECT_FALSE(CreateMobjFromRecord(in, 21, nullptr));
}

TEST_F(RecordsTest, EmptySetBlockSizeAndFields) {
  set_->name = u"10x";
  set_->resolution = 1234.5;
  set_->reserved = 3;
  const auto block = WriteBlock(*set_, false);
  // 36 header bytes, three 32-bit fields, the 8-byte resolution and the name's length byte make
  // 57; "10x" with its terminator adds four units of two bytes, 65 in all. With `false` the layer
  // from SetUp is not written.
  ASSERT_EQ(block.size(), 57u + 2 * (3 + 1));
  CLayerSet other(view_.get(), nullptr);
  // Gives the target a layer beforehand, so that a count of 0 after loading shows the old layers
  // were replaced and not just left alone.
  other.AddLayer(nullptr);
  ASSERT_TRUE(ReadBlock(other, block.data(), block.size()));
  EXPECT_EQ(other.LayerCount(), 0);
  EXPECT_EQ(other.CurrentIndex(), -1);
  EXPECT_EQ(other.resolution, 1234.5);
  EXPECT_EQ(other.name, u"10x");
  EXPECT_EQ(other.reserved, 3);
}

TEST_F(RecordsTest, BlockRoundTripWithLayersAndGroups) {
  CLayer* second = set_->AddLayer(nullptr);
  second->SetName(u"Zellen");
  second->visible = true;
  layer_->SetName(u"Kerne");
  Point* a = AddPoint(layer_, 1, 1);
  Point* b = AddPoint(layer_, 2, 2);
  AddPoint(second, 3, 3);
  CMobjGroup g;
  g.name = u"pair";
  // Listed against the order of creation on purpose: the first member must come back as the
  // layer's second object, which shows that loading keeps the order of members.
  g.members = {b, a};
  g.labelKeys = {"name"};
  layer_->Groups().push_back(g);
  set_->resolution = 5e5;
  set_->SetCurrentLayer(0);
  const auto block = WriteBlock(*set_, true);
  // The size computed ahead and the bytes really written have to agree, so a field added to one
  // must be added to the other.
  ASSERT_EQ(block.size(), BlockSize(*set_, true));

  CLayerSet other(view_.get(), nullptr);
  codes_.clear();
  ASSERT_TRUE(ReadBlock(other, block.data(), block.size()));
  ASSERT_EQ(other.LayerCount(), 2);
  EXPECT_EQ(other.CurrentIndex(), 0);
  EXPECT_EQ(other.GetLayer(0)->Name(), u"Kerne");
  EXPECT_EQ(other.GetLayer(1)->Name(), u"Zellen");
  EXPECT_EQ(other.CountObjects(), 3);
  ASSERT_EQ(other.GetLayer(0)->Groups().size(), 1u);
  const CMobjGroup& read = other.GetLayer(0)->Groups()[0];
  EXPECT_EQ(read.name, u"pair");
  EXPECT_EQ(read.members[0], other.GetLayer(0)->Objects()[1].get());
  EXPECT_EQ(read.labelKeys, std::vector<std::string>{"name"});
  EXPECT_EQ(other.resolution, 5e5);
  // The same bytes again.
  EXPECT_EQ(WriteBlock(other, true), block);
  EXPECT_EQ(CurrentLayerSet(), &other);
}

TEST_F(RecordsTest, ChangedBytesLeaveTheSetAsItWas) {
  AddPoint(layer_, 1, 1);
  const auto block = WriteBlock(*set_, true);
  CLayerSet other(view_.get(), nullptr);
  other.AddLayer(nullptr)->SetName(u"keep");
  // One offset in the header, the layer count at 36, one past the fixed fields, and the last byte.
  // No digest is renewed after the change, so each must be noticed before the set is touched.
  for (size_t offset : {size_t(32), size_t(36), size_t(60), block.size() - 1}) {
    SCOPED_TRACE(offset);
    auto damaged = block;
    damaged[offset] ^= 0x40;
    prompter_.shown.clear();
    EXPECT_FALSE(ReadBlock(other, damaged.data(), damaged.size()));
    EXPECT_EQ(Messages(), std::vector<QString>{LoText("ids_errordata")});
    ASSERT_EQ(other.LayerCount(), 1);
    EXPECT_EQ(other.GetLayer(0)->Name(), u"keep");
  }
  // A wrong start of the block gives a different message from damaged contents: "ids_errorfile"
  // instead of "ids_errordata".
  auto badMagic = block;
  badMagic[0] ^= 1;
  prompter_.shown.clear();
  EXPECT_FALSE(ReadBlock(other, badMagic.data(), badMagic.size()));
  EXPECT_EQ(Messages(), std::vector<QString>{LoText("ids_errorfile")});
  // Cut short.
  prompter_.shown.clear();
  EXPECT_FALSE(ReadBlock(other, block.data(), block.size() - 1));
  EXPECT_EQ(Messages(), std::vector<QString>{LoText("ids_errordata")});
  EXPECT_EQ(other.LayerCount(), 1);
}

TEST_F(RecordsTest, ACutShapeRecordIsDroppedAndTheRestOfTheBlockLoads) {
  // One shape of every class between good points: whole, the block loads all three; with the
  // shape's record cut by four bytes (its declared size with it), that record is dropped with
  // "ids_errorfile" and the points on either side load.
  std::vector<std::unique_ptr<Mobj>> shapes;
  {
    auto r = std::make_unique<::Rect>(kRect2, QPoint(10, 10));
    r->rect.right = 40, r->rect.bottom = 30;
    shapes.push_back(std::move(r));
    auto p = std::make_unique<Poly>(kPolyPolygon, QPoint(60, 20), false);
    p->points = {{60, 20}, {90, 20}, {90, 50}};
    p->RecomputeBounds();
    shapes.push_back(std::move(p));
    auto a = std::make_unique<Angle>(QPoint(120, 20), Angle::kThreePoint);
    a->points[1] = {120, 60}, a->points[2] = {160, 60}, a->pointCount = 3;
    shapes.push_back(std::move(a));
    auto b = std::make_unique<Scalebar>(QPoint(100, 90));
    b->pixelLength = 60;
    shapes.push_back(std::move(b));
    auto t = std::make_unique<::Text>(QPoint(5, 70));
    t->rect.right = 60, t->rect.bottom = 95;
    t->text = u"Cells";
    shapes.push_back(std::move(t));
  }
  PointFields f;
  for (const auto& shape : shapes) {
    shape->complete = true;
    SCOPED_TRACE(typeid(*shape).name());
    Bytes whole;
    whole.b = SerializeMobj(*shape);
    ASSERT_GT(whole.b.size(), 12u);
    // Lowers the declared size together with the bytes. With the old size the reader would take
    // the first four bytes of the next point as part of this shape, and the start of that point
    // would be lost.
    Bytes cut = whole;
    cut.b.resize(cut.b.size() - 4);
    const uint32_t size = uint32_t(cut.b.size());
    std::memcpy(cut.b.data(), &size, 4);

    CLayerSet other(view_.get(), nullptr);
    other.AddLayer(nullptr)->SetName(u"keep");
    PointFields after;
    // A rectangle different from the first point's, so the checks below can tell which of the two
    // points was loaded and in which order.
    after.rect = MRect{30, 40, 30, 40};
    const auto good = Block(kBlockVersion, {{u"a", true, {PointRecord(kBlockVersion, f), whole, PointRecord(kBlockVersion, after)}, {}}}, 0, 1);
    ASSERT_TRUE(ReadBlock(other, good.data(), good.size()));
    ASSERT_EQ(other.CountObjects(), 3);
    EXPECT_EQ(typeid(*other.GetLayer(0)->Objects()[1]), typeid(*shape));

    CLayerSet kept(view_.get(), nullptr);
    kept.AddLayer(nullptr)->SetName(u"old");
    const auto damaged = Block(kBlockVersion, {{u"a", true, {PointRecord(kBlockVersion, f), cut, PointRecord(kBlockVersion, after)}, {}}}, 0, 1);
    prompter_.shown.clear();
    // The load counts as a success although a record was dropped: the old layer "old" is gone, and
    // the message is the only sign of the loss.
    EXPECT_TRUE(ReadBlock(kept, damaged.data(), damaged.size()));
    EXPECT_EQ(Messages(), std::vector<QString>{LoText("ids_errorfile")});
    ASSERT_EQ(kept.LayerCount(), 1);
    EXPECT_EQ(kept.GetLayer(0)->Name(), u"a");
    ASSERT_EQ(kept.GetLayer(0)->Objects().size(), 2u);
    EXPECT_EQ(kept.GetLayer(0)->Objects()[0]->rect, f.rect);
    EXPECT_EQ(kept.GetLayer(0)->Objects()[1]->rect, after.rect);
  }
}

TEST_F(RecordsTest, OldVersionsAndStoredIndexes) {
  PointFields f;
  set_->resolution = 777;
  // Version 4: no resolution in the block, the set keeps its own.
  auto v4 = Block(4, {{u"eins", true, {PointRecord(4, f)}, {}}}, 0, 0);
  ASSERT_TRUE(ReadBlock(*set_, v4.data(), v4.size()));
  EXPECT_EQ(set_->resolution, 777);
  EXPECT_EQ(set_->CountObjects(), 1);
  // Version 2: narrow names as UTF-8; version 1 with its skipped bytes.
  for (int v : {1, 2}) {
    auto block = Block(v, {{u"Gr\u00fcn", false, {PointRecord(v, f)}, {}}}, 0, 0);
    ASSERT_TRUE(ReadBlock(*set_, block.data(), block.size())) << v;
    EXPECT_EQ(set_->GetLayer(0)->Name(), u"Gr\u00fcn");
    EXPECT_FALSE(set_->GetLayer(0)->visible);
  }
  // A current index beyond the layers loads with none; below -1 is damage.
  auto beyond = Block(22, {{u"a", true, {}, {}}}, 5, 1);
  ASSERT_TRUE(ReadBlock(*set_, beyond.data(), beyond.size()));
  EXPECT_EQ(set_->CurrentIndex(), -1);
  EXPECT_EQ(set_->LayerCount(), 1);
  auto below = Block(22, {{u"a", true, {}, {}}}, -2, 1);
  // The digest is right here, so the bad index is only noticed after loading has begun. Unlike a
  // block with changed bytes, this one leaves the set empty and not as it was.
  EXPECT_FALSE(ReadBlock(*set_, below.data(), below.size()));
  EXPECT_EQ(set_->LayerCount(), 0);
}

TEST_F(RecordsTest, UnresolvableGroupsAreDroppedAndTheLayerStays) {
  PointFields f;
  const struct {
    const char* what;
    std::vector<int32_t> members;
  } bad[] = {{"missing member", {0, 5}}, {"repeated member", {1, 1}}, {"member of an earlier group", {0, 2}}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    // The bad group stands between two good ones, so the test also shows that reading goes on
    // behind it. In the last case it names record 2, which the later group needs: a dropped group
    // must not keep its members taken.
    auto block = Block(21, {{u"a", true, {PointRecord(21, f), PointRecord(21, f), PointRecord(21, f)},
                             {GroupRecord({0, 1}), GroupRecord(c.members), GroupRecord({2}, u"later")}}},
                       0, 1);
    prompter_.shown.clear();
    ASSERT_TRUE(ReadBlock(*set_, block.data(), block.size()));
    EXPECT_EQ(Messages(), std::vector<QString>{LoText("ids_errorfile")});
    CLayer* l = set_->GetLayer(0);
    EXPECT_EQ(l->Objects().size(), 3u);
    ASSERT_EQ(l->Groups().size(), 2u);  // the first and the later one
    EXPECT_EQ(l->Groups()[1].name, u"later");
    // Deleting every object leaves no group pointing anywhere (ASan would see a dangling one).
    while (!l->Objects().empty()) l->RemoveObject(l->Objects().front().get());
    EXPECT_TRUE(l->Groups().empty());
  }
}

// A record whose tag names no class is dropped, once told for the block; the records after it,
// the later layer and the groups keep their members by record position, and a group naming the
// dropped record goes. Damage that loses the way to the next record still refuses the block.
TEST_F(RecordsTest, UnknownObjectsAreDroppedAndTheRestLoads) {
  PointFields f, g, h;
  g.rect = MRect{20, 21, 20, 21};
  h.rect = MRect{40, 41, 40, 41};
  // Records 1 and 3 of the first layer have tags without a class. Record 2 therefore becomes
  // object 1, and the group {0, 2} has to end up with objects 0 and 1; taking the positions as
  // object indexes would miss.
  auto block = Block(22,
                     {{u"a",
                       true,
                       {PointRecord(22, f), PointRecord(22, f, 2), PointRecord(22, g), PointRecord(22, f, 31)},
                       {GroupRecord({0, 2}, u"spans"), GroupRecord({1, 0}, u"names it")}},
                      {u"b", true, {PointRecord(22, h)}, {}}},
                     1, 1);
  prompter_.shown.clear();
  ASSERT_TRUE(ReadBlock(*set_, block.data(), block.size()));
  EXPECT_EQ(Messages(), std::vector<QString>{LoText("ids_errorfile")});
  ASSERT_EQ(set_->LayerCount(), 2);
  EXPECT_EQ(set_->CurrentIndex(), 1);
  CLayer* a = set_->GetLayer(0);
  ASSERT_EQ(a->Objects().size(), 2u);
  EXPECT_EQ(a->Objects()[0]->rect, f.rect);
  EXPECT_EQ(a->Objects()[1]->rect, g.rect);
  ASSERT_EQ(a->Groups().size(), 1u);
  EXPECT_EQ(a->Groups()[0].name, u"spans");
  EXPECT_EQ(a->Groups()[0].members, (std::vector<Mobj*>{a->Objects()[0].get(), a->Objects()[1].get()}));
  ASSERT_EQ(set_->GetLayer(1)->Objects().size(), 1u);
  EXPECT_EQ(set_->GetLayer(1)->Objects()[0]->rect, h.rect);

  // An unknown record whose size runs past the layer: nothing is loaded.
  Bytes runaway = PointRecord(22, f, 2);
  // Changes the size from 215 (0x00D7) to 16599 (0x40D7), well past the end of the block. Block
  // seals it afterwards, so the digest does not catch it and the record reader has to.
  runaway.b[1] = 0x40;
  auto lost = Block(22, {{u"a", true, {PointRecord(22, f), runaway}, {}}}, 0, 1);
  prompter_.shown.clear();
  EXPECT_FALSE(ReadBlock(*set_, lost.data(), lost.size()));
  EXPECT_EQ(Messages(), std::vector<QString>{LoText("ids_errordata")});
  EXPECT_EQ(set_->LayerCount(), 0);
}

TEST_F(RecordsTest, LoadingSendsOneChangeAtTheEnd) {
  AddPoint(layer_, 1, 1);
  AddPoint(layer_, 2, 2);
  const auto block = WriteBlock(*set_, true);
  CLayerSet other(view_.get(), nullptr);
  std::vector<int> seen;
  // Notes only the changes of one set, since a listener is told about every set. Both pointers
  // start out unset and have to be filled in before it is registered.
  struct Recorder : MeasureChangeListener {
    CLayerSet* set;
    std::vector<int>* out;
    void OnMeasureChanged(CLayerSet* s, int code, void*) override {
      if (s == set) out->push_back(code);
    }
  } recorder;
  recorder.set = &other;
  recorder.out = &seen;
  AddMeasureChangeListener(&recorder);
  ASSERT_TRUE(ReadBlock(other, block.data(), block.size()));
  // The recorder is a local object, so it has to be taken off the list before the test ends, or
  // the list would keep a pointer to it.
  RemoveMeasureChangeListener(&recorder);
  EXPECT_EQ(seen, std::vector<int>{kChangeBlockLoaded});
  // A set without a window never tells anything.
  CLayerSet windowless(nullptr, nullptr);
  recorder.set = &windowless;
  AddMeasureChangeListener(&recorder);
  seen.clear();
  windowless.AddLayer(nullptr);
  ASSERT_TRUE(ReadBlock(windowless, block.data(), block.size()));
  RemoveMeasureChangeListener(&recorder);
  EXPECT_TRUE(seen.empty());
}

TEST_F(RecordsTest, ClipboardKeepsOnlyWholeGroups) {
  Point* a = AddPoint(layer_, 1, 1);
  Point* b = AddPoint(layer_, 2, 2);
  Point* c = AddPoint(layer_, 3, 3);
  Point* d = AddPoint(layer_, 4, 4);
  CMobjGroup three;
  three.members = {a, b, c};
  layer_->Groups().push_back(three);
  // Takes part of the group of three. Whether the group is written depends on its first member
  // being copied; whether it survives the paste depends on every member having an object.
  const QByteArray two = ClipboardPayload(*layer_, {b, c});
  // The group's first member was not copied: no group.
  CLayer* target = set_->AddLayer(nullptr);
  EXPECT_EQ(PastePayload(*target, two), 2);
  EXPECT_TRUE(target->Groups().empty());
  // Its first member and one more: the group comes with a member that has no object.
  const QByteArray partial = ClipboardPayload(*layer_, {a, d});
  CLayer* third = set_->AddLayer(nullptr);
  EXPECT_EQ(PastePayload(*third, partial), 2);
  EXPECT_TRUE(third->Groups().empty());
  const QByteArray all = ClipboardPayload(*layer_, {a, b, c});
  // Clears what the two earlier pastes recorded, so that the checks below count only this one:
  // three objects, but a single change and a single callback.
  codes_.clear();
  callbacks_ = 0;
  EXPECT_EQ(PastePayload(*third, all), 3);
  ASSERT_EQ(third->Groups().size(), 1u);
  EXPECT_EQ(third->Groups()[0].members.size(), 3u);
  EXPECT_EQ(set_->ViewState().selection.size(), 3u);
  EXPECT_EQ(Count(kChangeObjectAdded), 1);
  EXPECT_EQ(callbacks_, 1);
  // The header of the payload.
  EXPECT_EQ(std::memcmp(all.constData(), "{CBC50363-6CCA-4883-94E1-6055C1454EA1}", 39), 0);
  // A record the program cannot take is skipped; groups still name their members by record
  // position, so a group around it keeps the right objects and one naming it goes.
  PointFields f, g;
  g.rect = MRect{9, 9, 9, 9};
  Bytes skipped;
  // 38 characters of text and the terminating zero make 39 bytes. The object count follows at
  // offset 39 and the first record at 43; after the records come the group count and the groups.
  skipped.raw("{CBC50363-6CCA-4883-94E1-6055C1454EA1}", 39).u32(3);
  skipped.add(PointRecord(21, f)).add(PointRecord(21, f, 2)).add(PointRecord(21, g));
  // Record 1 is the skipped one. The group {1, 2} names it and goes, while {0, 2} resolves to the
  // two objects that were pasted.
  skipped.u32(2).add(GroupRecord({1, 2})).add(GroupRecord({0, 2}, u"around"));
  CLayer* fourth = set_->AddLayer(nullptr);
  EXPECT_EQ(PastePayload(*fourth, QByteArray(reinterpret_cast<const char*>(skipped.b.data()), qsizetype(skipped.b.size()))), 2);
  ASSERT_EQ(fourth->Objects().size(), 2u);
  EXPECT_EQ(fourth->Objects()[1]->rect, g.rect);
  ASSERT_EQ(fourth->Groups().size(), 1u);
  EXPECT_EQ(fourth->Groups()[0].name, u"around");
  EXPECT_EQ(fourth->Groups()[0].members, (std::vector<Mobj*>{fourth->Objects()[0].get(), fourth->Objects()[1].get()}));
}

TEST_F(RecordsTest, BadPayloadsPasteNothing) {
  Point* a = AddPoint(layer_, 1, 1);
  const QByteArray good = ClipboardPayload(*layer_, {a});
  // The fixed seed gives the same noise in every run, so a failure can be repeated.
  std::mt19937 random(81);
  // Cut by the last byte, two bytes into the first record, inside the leading text, and empty. In
  // the first case the point's own record is whole, and still nothing may be pasted.
  std::vector<QByteArray> payloads = {good.left(good.size() - 1), good.left(45), good.left(20), QByteArray()};
  QByteArray oversize = good;
  oversize[39] = char(0xFF);  // object count far beyond the data
  payloads.push_back(oversize);
  QByteArray noisy = good.left(43);
  for (int i = 0; i < 400; ++i) noisy.append(char(random()));
  payloads.push_back(noisy);
  QByteArray hugeRecord = good;
  // The size is little-endian, so its fourth byte is the highest; 0x7F there claims more than two
  // billion bytes.
  hugeRecord[43 + 3] = char(0x7F);  // the record's size
  payloads.push_back(hugeRecord);
  CLayer* target = set_->AddLayer(nullptr);
  for (const auto& p : payloads) {
    // Exact-size copies: ASan sees any read past them.
    std::vector<char> exact(p.begin(), p.end());
    // fromRawData does not copy, so the paste reads straight from `exact`, which has to outlive
    // the call.
    EXPECT_EQ(PastePayload(*target, QByteArray::fromRawData(exact.data(), qsizetype(exact.size()))), 0);
  }
  EXPECT_TRUE(target->Objects().empty());
  // Through the clipboard too.
  auto* mime = new QMimeData;
  mime->setData(kMeasureClipboardFormat, good);
  // The clipboard takes ownership of the mime data, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(mime);
  EXPECT_TRUE(ClipboardHasMeasureObjects());
  // The undamaged payload does paste its one point into the same layer, so the zeros above came
  // from the damage and not from the target.
  EXPECT_EQ(PasteFromClipboard(*target), 1);
}

}  // namespace
