// The colour composite's data without a window: the preset bytes of every form, the composite
// arithmetic, the dye table file and the hue conversions.
#include "TestPaths.h"
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <utility>
#include <vector>

#include "app/core/Md5Digest.h"
#include "app/core/ImagingThreads.h"
#include "app/core/PackedDib.h"
#include "app/multi/CompositeArithmetic.h"
#include "app/multi/CompositePreset.h"
#include "app/multi/DyeTable.h"
#include "app/multi/HslColor.h"
#include "tests/app/TestUtil.h"

namespace {

// Builds preset blocks, images and dye tables in memory and checks what the composite code makes
// of them. The preset tests assemble bytes by hand, seal them with a correct digest and pass them
// to the reader, so that a refusal comes from the body and not from the digest. The arithmetic
// tests put generated images into a composite state, run Compose and compare result samples with
// values worked out separately. The dye and hue tests feed text and colours through their
// conversions and back. Multi-byte numbers are written low byte first, as in 1 giving 01 00 00 00.
void CompositePutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Bytes of an older form: its GUID, the body and a correct digest.
std::vector<uint8_t> WithDigest(const uint8_t guid[16], const std::vector<uint8_t>& body) {
  // The block is 16 bytes of GUID, 16 of digest, then the body from byte 32. The GUID is copied
  // into a new vector first, so the pointer may point into the block that the caller is about to
  // replace.
  std::vector<uint8_t> out(guid, guid + 16);
  // Makes room for the digest, which is filled in last. MD5 runs over the body alone, so a changed
  // GUID does not upset the digest and has to be caught by comparing the GUID itself.
  out.resize(32);
  out.insert(out.end(), body.begin(), body.end());
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, out.data() + 32, uint32_t(out.size() - 32));
  MD5Final(out.data() + 16, &ctx);
  return out;
}

const uint8_t kGuidV2[16] = {0x9E, 0xCA, 0xA7, 0x3E, 0xDF, 0xB8, 0x4F, 0x40, 0xB2, 0x4C, 0x41, 0x40, 0x9B, 0x76, 0xEF, 0x15};
const uint8_t kGuidV1[16] = {0x95, 0xB3, 0x44, 0x0B, 0x52, 0x88, 0x98, 0x48, 0x9A, 0xDD, 0xB9, 0xF9, 0xDD, 0x8E, 0x50, 0x35};

// One preset "P" of one channel in an older form: ten or seven values a channel.
std::vector<uint8_t> OldPreset(int version) {
  // The body is a preset count, then for the preset a name length, the name, five values, a
  // channel count and the channels. The length 1 covers the two bytes 'P' and 0, so it counts
  // 16-bit units and not bytes.
  std::vector<uint8_t> body;
  CompositePutU32(body, 1);
  CompositePutU32(body, 1);
  body.push_back('P');
  body.push_back(0);
  for (uint32_t v : {40u, 60u, 50u, uint32_t(-3), 7u}) CompositePutU32(body, v);
  CompositePutU32(body, 1);
  // The seven-value form stops after the seventh entry. The exposure time 1500 and the gain 3
  // therefore exist only in the bytes of version 2.
  const uint32_t channel[10] = {0x00FF00, 55, 45, 50, uint32_t(-1), 2, 0, 0, 1500, 3};
  for (int i = 0; i < (version == 2 ? 10 : 7); ++i) CompositePutU32(body, channel[i]);
  return WithDigest(version == 2 ? kGuidV2 : kGuidV1, body);
}

// Picks values that a careless writer or reader would lose: a character outside the 16-bit range
// (two units in a QString), negative offsets, the lowest 32-bit integer and one channel without a
// dye name. The lowest integer is written as a subtraction because 2147483648 does not fit an int
// literal.
CompositePreset SamplePreset() {
  CompositePreset p;
  p.name = QString::fromUtf8("Grün & Rot \xF0\x9F\x94\xAC");
  p.brightness = 51, p.contrast = 52, p.gamma = 53, p.offsetX = -4, p.offsetY = -2147483647 - 1;
  CompositePresetChannel c;
  c.colour = 0x0000FF, c.brightness = 10, c.contrast = 90, c.gamma = 33, c.offsetX = -7, c.offsetY = 12;
  c.background = 0, c.autoExposure = 0, c.exposureTime = 25000, c.gain = 150;
  c.dyeName = QString::fromUtf8("Rhodamin Ä");
  p.channels = {c, c};
  p.channels[1].background = 1, p.channels[1].colour = 0xFFFFFF, p.channels[1].dyeName.clear();
  return p;
}

// The channel counts are compared before the loop, which indexes b by the size of a. A field added
// to the preset or its channels has to be added here too, or the round trips will not notice its
// loss.
bool SamePreset(const CompositePreset& a, const CompositePreset& b) {
  if (a.name != b.name || a.brightness != b.brightness || a.contrast != b.contrast || a.gamma != b.gamma ||
      a.offsetX != b.offsetX || a.offsetY != b.offsetY || a.channels.size() != b.channels.size())
    return false;
  for (size_t i = 0; i < a.channels.size(); ++i) {
    const CompositePresetChannel &x = a.channels[i], &y = b.channels[i];
    if (x.colour != y.colour || x.brightness != y.brightness || x.contrast != y.contrast || x.gamma != y.gamma ||
        x.offsetX != y.offsetX || x.offsetY != y.offsetY || x.background != y.background ||
        x.autoExposure != y.autoExposure || x.exposureTime != y.exposureTime || x.gain != y.gain ||
        x.dyeName != y.dyeName)
      return false;
  }
  return true;
}

}  // namespace

TEST(CompositePresets, EmptyListIsTheHeaderWithTheDigestOfAZeroCount) {
  const std::vector<uint8_t> bytes = CompositePresetWrite({});
  // 36 bytes are 16 of GUID, 16 of digest and a 4-byte preset count of 0.
  ASSERT_EQ(bytes.size(), 36u);
  const uint8_t v3[16] = {0x57, 0x9E, 0x8C, 0xF1, 0xC5, 0x3A, 0xDB, 0x47, 0xB8, 0x93, 0x17, 0xD5, 0xDE, 0xD5, 0x0F, 0x12};
  EXPECT_EQ(std::memcmp(bytes.data(), v3, 16), 0);
  // MD5 of four zero bytes.
  const uint8_t md5[16] = {0xf1, 0xd3, 0xff, 0x84, 0x43, 0x29, 0x77, 0x32, 0x86, 0x2d, 0xf2, 0x1d, 0xc4, 0xe5, 0x72, 0x62};
  EXPECT_EQ(std::memcmp(bytes.data() + 16, md5, 16), 0);
  // The OR of the four count bytes is 0 only if each of them is 0.
  EXPECT_EQ(bytes[32] | bytes[33] | bytes[34] | bytes[35], 0);
  EXPECT_TRUE(CompositePresetRead(bytes.data(), bytes.size()).empty());
}

TEST(CompositePresets, RoundTripKeepsNegativeOffsetsEmptyChannelListsAndNonAsciiNames) {
  CompositePreset empty;
  // The second preset has no channels, so the reader must accept a channel count of 0 and still
  // return the preset.
  empty.name = "none";
  const std::vector<CompositePreset> list = {SamplePreset(), empty};
  const std::vector<uint8_t> bytes = CompositePresetWrite(list);
  const std::vector<CompositePreset> back = CompositePresetRead(bytes.data(), bytes.size());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(SamePreset(back[0], list[0]));
  EXPECT_TRUE(SamePreset(back[1], list[1]));
  EXPECT_TRUE(back[1].channels.empty());
}

TEST(CompositePresets, AnyChangedByteAfterTheDigestMakesTheDataUnreadable) {
  const std::vector<uint8_t> good = CompositePresetWrite({SamplePreset()});
  // Starts at the first byte after the digest and flips one bit at a time. The stored digest stays
  // as it was, so each copy must fail the comparison wherever the flip lies: in a count, a name or
  // a value.
  for (size_t at = 32; at < good.size(); ++at) {
    std::vector<uint8_t> bad = good;
    bad[at] ^= 0x01;
    EXPECT_TRUE(CompositePresetRead(bad.data(), bad.size()).empty()) << at;
  }
  // An unknown GUID, a short block and a changed digest byte are refused too.
  std::vector<uint8_t> guid = good, digest = good;
  guid[3] ^= 0x80;
  digest[20] ^= 0x01;
  EXPECT_TRUE(CompositePresetRead(guid.data(), guid.size()).empty());
  EXPECT_TRUE(CompositePresetRead(digest.data(), digest.size()).empty());
  // 35 is one byte less than the smallest complete block, GUID, digest and count. The null pointer
  // with length 0 must be turned away by its length before any byte is looked at.
  EXPECT_TRUE(CompositePresetRead(good.data(), 35).empty());
  EXPECT_TRUE(CompositePresetRead(nullptr, 0).empty());
}

TEST(CompositePresets, OlderFormsComeBackAsTheCurrentFormWithEmptyFields) {
  for (int version : {2, 1}) {
    const std::vector<uint8_t> old = OldPreset(version);
    const std::vector<CompositePreset> read = CompositePresetRead(old.data(), old.size());
    ASSERT_EQ(read.size(), 1u) << version;
    ASSERT_EQ(read[0].channels.size(), 1u);
    const CompositePresetChannel& c = read[0].channels[0];
    EXPECT_EQ(read[0].name, "P");
    EXPECT_EQ(read[0].offsetX, -3);
    EXPECT_EQ(c.colour, 0x00FF00u);
    EXPECT_EQ(c.offsetX, -1);
    EXPECT_EQ(c.offsetY, 2);
    EXPECT_TRUE(c.dyeName.isEmpty());
    // The seven-value form has no exposure fields, so they come back as 0 and not as leftovers of
    // the bytes that follow.
    EXPECT_EQ(c.exposureTime, version == 2 ? 1500u : 0u) << version;
    EXPECT_EQ(c.gain, version == 2 ? 3u : 0u) << version;
    // Written again: the current form, read back the same.
    const std::vector<uint8_t> again = CompositePresetWrite(read);
    // 0x57 is the first byte of the current GUID. Writing does not keep the older form that the
    // preset came from.
    EXPECT_EQ(again[0], 0x57);
    EXPECT_TRUE(SamePreset(CompositePresetRead(again.data(), again.size())[0], read[0]));
  }
}

TEST(CompositePresets, CountsThatCannotFitMakeNothingLarge) {
  // A preset count of 0xFFFFFFFF with a correct digest.
  std::vector<uint8_t> body;
  CompositePutU32(body, 0xFFFFFFFFu);
  // The GUID is borrowed from an empty list written just now. The temporary vector lives until the
  // end of the full expression, so its pointer is valid throughout the call.
  std::vector<uint8_t> bytes = WithDigest(CompositePresetWrite({}).data(), body);
  EXPECT_TRUE(CompositePresetRead(bytes.data(), bytes.size()).empty());
  // A channel count that cannot fit ends the reading at that preset, which keeps what it read.
  body.clear();
  CompositePutU32(body, 1);
  CompositePutU32(body, 0);
  for (int i = 0; i < 5; ++i) CompositePutU32(body, 50);
  // 0x40000000 times any multiple of 4 is 0 modulo 2^32, so a size check done in 32 bits would let
  // this count through. The count has to be weighed against the bytes that are left.
  CompositePutU32(body, 0x40000000u);
  bytes = WithDigest(CompositePresetWrite({}).data(), body);
  std::vector<CompositePreset> read = CompositePresetRead(bytes.data(), bytes.size());
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].brightness, 50);
  EXPECT_TRUE(read[0].channels.empty());
  // More presets than the bytes could hold: nothing is read.
  CompositePutU32(body, 0);
  // Changes the low byte of the preset count from 1 to 3. A preset takes at least 28 bytes (name
  // length, five values, channel count), so three need 84 while only 32 follow the count.
  body[0] = 3;
  bytes = WithDigest(CompositePresetWrite({}).data(), body);
  EXPECT_TRUE(CompositePresetRead(bytes.data(), bytes.size()).empty());
  // Data that ends inside a preset: the presets before it, the partial one and defaults.
  const std::vector<uint8_t> two = CompositePresetWrite({SamplePreset(), SamplePreset()});
  std::vector<uint8_t> cut(two.begin(), two.end() - 10);
  // The digest is worked out again over the shortened body. Without that the block would be
  // refused for its digest and the reading of a partial preset would not be reached.
  cut = WithDigest(cut.data(), std::vector<uint8_t>(cut.begin() + 32, cut.end()));
  read = CompositePresetRead(cut.data(), cut.size());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(SamePreset(read[0], SamplePreset()));
  EXPECT_EQ(read[1].name, SamplePreset().name);
}

TEST(CompositePresets, StoredValueReadsAsAListOrIsDamagedAndLeavesTheListAndItsBytes) {
  TempProfile profile;
  std::vector<CompositePreset> list = {SamplePreset()};
  // With nothing stored the caller's list is left as it is. The empty list stored next is a
  // different case: it reads as kRead and clears the list.
  EXPECT_EQ(LoadStoredPresets(profile.profile.get(), list), StoredPresets::kAbsent);
  EXPECT_EQ(list.size(), 1u);
  ASSERT_TRUE(StorePresets(profile.profile.get(), {}));
  EXPECT_EQ(profile->GetBinary("ColorComposite", "save")->size(), 36u);
  EXPECT_EQ(LoadStoredPresets(profile.profile.get(), list), StoredPresets::kRead);
  EXPECT_TRUE(list.empty());
  ASSERT_TRUE(StorePresets(profile.profile.get(), {SamplePreset()}));
  ASSERT_EQ(LoadStoredPresets(profile.profile.get(), list), StoredPresets::kRead);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(SamePreset(list[0], SamplePreset()));

  const std::vector<uint8_t> good = CompositePresetWrite({SamplePreset()});
  std::vector<uint8_t> body;
  CompositePutU32(body, 0xFFFFFFFFu);
  // Each case is damaged in another way. The changes to single bytes are made below the table,
  // because four of the entries start from the same good block.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"wrong digest", good},
      {"too short", std::vector<uint8_t>(good.begin(), good.begin() + 35)},
      {"a few bytes", {'s', 'h', 'o', 'r', 't'}},
      {"longer with a bad digest", good},
      {"unknown form", good},
      {"count that cannot fit", WithDigest(good.data(), body)},
  };
  // Byte 40 lies in the body, behind the preset count and the name length, so the digest no longer
  // matches. The change to byte 0 further down hits the GUID instead and leaves the digest
  // correct.
  cases[0].bytes[40] ^= 0x10;
  cases[3].bytes.push_back(0);
  cases[4].bytes[0] ^= 0x01;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(profile->WriteBinary("ColorComposite", "save", c.bytes.data(), c.bytes.size()));
    // Two presets go in while the good block holds one, so a list that was cleared or partly
    // replaced would show in its size.
    list = {SamplePreset(), SamplePreset()};
    EXPECT_EQ(LoadStoredPresets(profile.profile.get(), list), StoredPresets::kDamaged);
    EXPECT_EQ(list.size(), 2u);
    // Loading must not rewrite or remove a value it cannot read; the stored bytes stay exactly as
    // they were.
    EXPECT_EQ(*profile->GetBinary("ColorComposite", "save"), c.bytes);
  }
}

// Automatic exposure goes with a time and gain of 0, manual exposure with both above 0. A manual
// setting with just one of them, such as time 5 and gain 0, is invalid.
TEST(CompositePresets, ExposureSettingsAreValidOnlyInTheirTwoShapes) {
  struct Case {
    int32_t automatic;
    uint32_t time, gain;
    bool valid;
  } cases[] = {{1, 0, 0, true}, {1, 5, 0, false}, {0, 5, 2, true}, {0, 5, 0, false}, {0, 0, 2, false}, {0, 0, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(ExposureSettingsValid(c.automatic, c.time, c.gain), c.valid) << c.time;
}

// ---- arithmetic ---------------------------------------------------------------------------------

namespace {

// A grey 8-bit image (identity table) or a 24-bit image filled by f(x, y) (y from the bottom row).
template <typename F>
PackedDib* CompositeImage(int w, int h, unsigned bits, F f) {
  // The caller owns the image and has to free it, or hand it to Channels::Add, which takes it
  // over.
  PackedDib* d = PackedDib::Create(w, h, bits);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = d->Bits() + size_t(y) * d->Stride();
    for (int x = 0; x < w; ++x) {
      // Any depth other than 8 and 24 is filled with three 16-bit samples a pixel. That suits 36
      // and 48 bits but not 16, which is why tests that need a 16-bit image call PackedDib::Create
      // directly.
      if (bits == 8) row[x] = uint8_t(f(x, y));
      else if (bits == 24) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uint8_t(f(x, y));
      else for (int c = 0; c < 3; ++c) reinterpret_cast<uint16_t*>(row)[3 * x + c] = uint16_t(f(x, y));
    }
  }
  return d;
}

// Sample 0 is blue, 1 green and 2 red, and row 0 is the bottom row. Depths other than 24 are read
// as 16-bit samples, so an 8-bit image must not be passed here.
uint32_t CompositeSample(const PackedDib* d, int x, int y, int c) {
  const uint8_t* row = d->Bits() + size_t(y) * d->Stride();
  return d->biBitCount == 24 ? row[3 * x + c] : reinterpret_cast<const uint16_t*>(row)[3 * x + c];
}

// Holds a composite state together with the images it points to and frees the result and the
// images at the end of the test. An image given to Add must not be freed elsewhere or added twice,
// and the struct must not be copied, or the same memory would be freed twice.
struct Channels {
  explicit Channels(int w, int h, int bitsPerChannel = 8) {
    state.width = w, state.height = h, state.bitsPerChannel = bitsPerChannel;
    // A depth of 12 bits a channel also gets a 48-bit result: its samples are stored in 16 bits
    // and reach 4095 at most.
    state.resultBits = bitsPerChannel > 8 ? 48 : 24;
    state.result = CreateCompositeResult(state);
  }
  ~Channels() {
    PackedDib::Free(state.result);
    for (PackedDib* d : owned) PackedDib::Free(d);
  }
  // The returned reference points into a vector and is good only until the next Add. Tests set
  // their fields at once or go back through state.items later.
  CompositeItem& Add(PackedDib* image, uint32_t colour) {
    owned.push_back(image);
    CompositeItem item;
    item.kind = CompositeItem::Image::kSource;
    item.image = image;
    item.isChannel = true;
    item.colour = colour;
    state.items.push_back(item);
    return state.items.back();
  }
  CompositeState state;
  std::vector<PackedDib*> owned;
};

}  // namespace

TEST(CompositeArithmetic, WhiteChannelReproducesItsImageAndTintsSplitTheSamples) {
  for (unsigned bits : {8u, 24u}) {
    Channels c(7, 3);
    // The largest value is 30 * 6 + 2 = 182, so nothing is cut to a byte. A white tint gives 255 *
    // v / 255 = v, which is why the result must equal the image exactly.
    PackedDib* image = CompositeImage(7, 3, bits, [](int x, int y) { return 30 * x + y; });
    c.Add(image, 0xFFFFFF);
    Compose(c.state);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(CompositeSample(c.state.result, x, y, k), uint32_t(30 * x + y)) << bits;
  }
  // One grey image as a red and a green channel: red = green = grey, blue = 0.
  Channels c(5, 2);
  c.Add(CompositeImage(5, 2, 8, [](int x, int) { return 50 * x; }), 0x0000FF);
  // The second channel gets its own copy, since Channels frees what it is given once for each Add.
  // Colours are 0x00BBGGRR, so 0x0000FF is red and lands in sample 2.
  c.Add(PackedDib::Copy(c.owned[0]), 0x00FF00);
  Compose(c.state);
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(CompositeSample(c.state.result, x, 0, 2), uint32_t(50 * x));
    EXPECT_EQ(CompositeSample(c.state.result, x, 0, 1), uint32_t(50 * x));
    EXPECT_EQ(CompositeSample(c.state.result, x, 0, 0), 0u);
  }
}

TEST(CompositeArithmetic, SumsSaturateAtTheDepthsTop) {
  struct Case {
    int bitsPerChannel;
    unsigned imageBits;
    uint32_t value, top;
  } cases[] = {{8, 24, 200, 255}, {12, 36, 3000, 4095}, {16, 48, 60000, 65535}};
  // Two equal white channels overshoot the top at each depth: 200 + 200 = 400 becomes 255, 6000
  // becomes 4095 and 120000 becomes 65535. A sum that wrapped at 8 or 16 bits would give a smaller
  // number.
  for (const Case& k : cases) {
    Channels c(4, 2, k.bitsPerChannel);
    c.Add(CompositeImage(4, 2, k.imageBits, [&](int, int) { return k.value; }), 0xFFFFFF);
    c.Add(CompositeImage(4, 2, k.imageBits, [&](int, int) { return k.value; }), 0xFFFFFF);
    Compose(c.state);
    EXPECT_EQ(CompositeSample(c.state.result, 3, 1, 0), k.top) << k.bitsPerChannel;
  }
  // A deep sample above the depth's top is limited before the tint.
  Channels c(2, 1, 12);
  c.Add(CompositeImage(2, 1, 36, [](int, int) { return 65535; }), 0x0000FF);
  Compose(c.state);
  EXPECT_EQ(CompositeSample(c.state.result, 0, 0, 2), 4095u);
  EXPECT_EQ(CompositeSample(c.state.result, 0, 0, 0), 0u);
}

TEST(CompositeArithmetic, OffsetsShiftTheChannelAndDropWhatFallsOutside) {
  Channels c(10, 4);
  CompositeItem& item = c.Add(CompositeImage(10, 4, 24, [](int x, int y) { return 10 + 20 * x + y; }), 0xFFFFFF);
  // Result column x takes image column x - 5, so columns 0 to 4 stay black and column 5 of row 2
  // shows 10 + 0 + 2 = 12.
  item.offsetX = 5;
  Compose(c.state);
  for (int x = 0; x < 10; ++x)
    EXPECT_EQ(CompositeSample(c.state.result, x, 2, 1), x < 5 ? 0u : uint32_t(10 + 20 * (x - 5) + 2)) << x;
  // The overall offset adds to the channel's; positive y moves up (bottom-up rows).
  c.state.items[0].offsetX = 0;
  // Result row 1 now takes image row 0, so its column 3 is 10 + 60 = 70, and row 0 has no source
  // row and turns black. Composing again into the same result also shows that the earlier picture
  // is cleared.
  c.state.offsetY = 1;
  Compose(c.state);
  EXPECT_EQ(CompositeSample(c.state.result, 3, 0, 0), 0u);
  EXPECT_EQ(CompositeSample(c.state.result, 3, 1, 0), uint32_t(10 + 60 + 0));
  // At width 10 an offset of 10 or -10 is the first that leaves no overlap. The larger ones make
  // sure that the number of columns to copy does not go negative or run past the row.
  for (int dx : {10, 11, -10, 1000000}) {
    c.state.offsetY = 0;
    c.state.items[0].offsetX = dx;
    Compose(c.state);
    for (int x = 0; x < 10; ++x) ASSERT_EQ(CompositeSample(c.state.result, x, 1, 0), 0u) << dx;
  }
}

TEST(CompositeArithmetic, AdjustmentTablesFollowTheirFormulas) {
  // 50/50/50 changes nothing; contrast 100 is a gain of 255/63 around the centre.
  PackedDib* ramp = CompositeImage(256, 1, 8, [](int x, int) { return x; });
  PackedDib* copy = PackedDib::Copy(ramp);
  // 50 is the neutral setting for all three: the brightness and contrast offsets are 0, and the
  // gamma power is 0.00062 * 2500 - 0.111 * 50 + 5 = 1. The final 0 stands for 8-bit samples; deep
  // images pass their bits a channel.
  ASSERT_TRUE(AdjustImage(copy, 50, 50, 50, 0));
  EXPECT_EQ(std::memcmp(copy->Bits(), ramp->Bits(), 256), 0);
  ASSERT_TRUE(AdjustImage(copy, 50, 100, 50, 0));
  // The points lie on both sides of the ends of the ramp: 96 maps to 0 and 159 to 255. In between,
  // 100 gives 4 * 255 / 63 = 16.19, stored as 16.
  for (int i : {0, 95, 96, 100, 127, 128, 159, 160, 255}) {
    const double want = std::clamp((i - 96) * 255.0 / 63, 0.0, 255.0);
    EXPECT_EQ(copy->Bits()[i], uint8_t(want)) << i;
  }
  // Brightness 100 lifts by 128; gamma 0 is a power of 5.
  std::memcpy(copy->Bits(), ramp->Bits(), 256);
  // AdjustImage works in place, so the ramp is copied back before each new setting; otherwise the
  // adjustments would add up.
  ASSERT_TRUE(AdjustImage(copy, 100, 50, 50, 0));
  EXPECT_EQ(copy->Bits()[0], 128);
  EXPECT_EQ(copy->Bits()[200], 255);
  std::memcpy(copy->Bits(), ramp->Bits(), 256);
  ASSERT_TRUE(AdjustImage(copy, 50, 50, 0, 0));
  // (128 / 255)^5 * 255 is about 8.13, which is stored as 8.
  EXPECT_EQ(copy->Bits()[128], uint8_t(std::pow(128 / 255.0, 5) * 255));
  // Deep tables have 2^bits entries; samples above the top are limited first.
  PackedDib* deep = CompositeImage(3, 1, 36, [](int x, int) { return x == 2 ? 65535 : 1000 * x; });
  ASSERT_TRUE(AdjustImage(deep, 100, 50, 50, 12));
  // The lift of 128 is scaled to the depth: 128 * 4095 / 255 = 2055.5, stored as 2055.
  EXPECT_EQ(CompositeSample(deep, 0, 0, 0), uint32_t(0 + 128.0 * 4095 / 255));
  EXPECT_EQ(CompositeSample(deep, 2, 0, 1), 4095u);
  // Depths it does not handle.
  EXPECT_FALSE(AdjustImage(deep, 60, 50, 50, 10));
  PackedDib* grey16 = PackedDib::Create(2, 2, 16);
  EXPECT_FALSE(AdjustImage(grey16, 60, 50, 50, 0));
  for (PackedDib* d : {ramp, copy, deep, grey16}) PackedDib::Free(d);
}

TEST(CompositeArithmetic, DeepTablesMapSamplesAsTheirFormulasGive) {
  // Values worked out by hand from the brightness offset d = (B - 50) * 128 / 50, the contrast
  // e = (C - 50) * 96 / 50, the power 0.00062 * G^2 - 0.111 * G + 5 and the top M = 2^bits - 1:
  // first clamp((j + (d - e) * M / 255) / (1 - 2e / 255)), then M * (k / M)^power, truncated.
  // Points sit well away from the next integer.
  struct Case {
    int bits, brightness, contrast, gamma;
    std::vector<std::pair<uint32_t, uint32_t>> points;  // sample, mapped
  };
  // The clamped value k is cut to a whole number before the power is taken. At 12 bits and
  // 80/70/30, d = 76.8 and e = 38.4, so sample 500 gives 1597.9, cut to 1597, and then 502.
  // Carrying the fraction into the power would give 503.
  const Case cases[] = {
      // Contrast 100: a gain of 255/63 around the middle, 1541.6 and below go to 0.
      {12, 50, 100, 50, {{1541, 0}, {1600, 236}, {2048, 2049}, {2500, 3879}, {2553, 4093}, {3000, 4095}}},
      // Gamma 0: a power of 5.
      {12, 50, 50, 0, {{1000, 3}, {2048, 128}, {3000, 864}, {4095, 4095}}},
      // Brightness, contrast and gamma together.
      {12, 80, 70, 30, {{0, 133}, {500, 502}, {2000, 3353}, {3500, 4095}}},
      // Contrast 0 squeezes 16-bit samples into 14074..51460.
      {16, 50, 0, 50, {{0, 14074}, {1000, 14645}, {32768, 32767}, {65535, 51460}}},
      // Brightness 20 lowers by 0.6 * 128 / 255 of the range.
      {16, 20, 50, 50, {{10000, 0}, {40000, 20262}, {65535, 45797}}},
      // Gamma 100: a power of 0.1 lifts the dark end.
      {16, 50, 50, 100, {{0, 0}, {1, 21618}, {100, 34263}, {30000, 60609}}},
      {16, 80, 70, 30, {{0, 2144}, {5000, 5344}, {20000, 25286}, {40000, 65535}}},
  };
  for (const Case& c : cases) {
    const int w = int(c.points.size());
    // Each point becomes one column, repeated over two rows and three samples, so a mapping that
    // stops after the first row or treats one colour differently fails as well.
    PackedDib* image = CompositeImage(w, 2, unsigned(3 * c.bits), [&](int x, int) { return c.points[x].first; });
    ASSERT_TRUE(AdjustImage(image, c.brightness, c.contrast, c.gamma, c.bits));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(CompositeSample(image, x, y, k), c.points[x].second)
              << c.bits << " bits " << c.brightness << "/" << c.contrast << "/" << c.gamma << " sample "
              << c.points[x].first;
    PackedDib::Free(image);
  }
}

TEST(CompositeArithmetic, BestFitStretchesTheHistogramEnds) {
  uint32_t counts[256];
  // Five grey levels with 200 pixels each. Best Fit answers so narrow a histogram with the neutral
  // 50/50/50 and does not stretch it.
  PackedDib* narrow = CompositeImage(100, 10, 24, [](int x, int) { return 120 + x % 5; });
  ASSERT_TRUE(ComputeLuminanceHistogram(narrow, counts));
  EXPECT_EQ(counts[120] + counts[121] + counts[122] + counts[123] + counts[124], 1000u);
  int32_t b = 0, c = 0, g = 0;
  ComputeBestFit(narrow, b, c, g);
  EXPECT_EQ(b, 50);
  EXPECT_EQ(c, 50);
  EXPECT_EQ(g, 50);
  // A ramp 50..149 over 100 columns: 1 % cut at each end leaves the bins of 51 and 148 (the
  // luminance is truncated, so a grey level may fall into the bin below).
  PackedDib* ramp = CompositeImage(100, 10, 8, [](int x, int) { return 50 + x; });
  // The weights add up to 1, but the floating-point sum can end just below v and be truncated to v
  // - 1. The expected bins are therefore worked out with the same expression and not written as 51
  // and 148.
  const auto bin = [](int v) { return int(0.587 * v + 0.299 * v + 0.114 * v); };
  const int lo = bin(51), hi = bin(148);
  ComputeBestFit(ramp, b, c, g);
  // Each level has 10 of the 1000 pixels, so the 1 % cut removes just levels 50 and 149. With bins
  // 51 and 148 the brightness is (255 - 199) / 2 = 28, times 50 / 128 plus 50, truncated to 60.
  // The inner division is done in integers and has to stay so.
  EXPECT_EQ(b, int32_t(double((255 - lo - hi) / 2) * 50 / 128 + 50));
  // With the same bins this is 158 / 2 = 79, times 50 / 96 plus 50, truncated to 91. The bound of
  // 85 below holds without relying on the formula.
  EXPECT_EQ(c, int32_t(double((255 + lo - hi) / 2) * 50 / 96 + 50));
  EXPECT_GT(c, 85);
  // Deep images count into 256 bins from their top bits.
  PackedDib* deep = CompositeImage(4, 1, 36, [](int, int) { return 4095; });
  ASSERT_TRUE(ComputeLuminanceHistogram(deep, counts));
  // 4095 in 12 bits has all its top eight bits set, so the four pixels fall into the last bin.
  EXPECT_EQ(counts[255], 4u);
  PackedDib* grey16 = PackedDib::Create(2, 2, 16);
  EXPECT_FALSE(ComputeLuminanceHistogram(grey16, counts));
  for (PackedDib* d : {narrow, ramp, deep, grey16}) PackedDib::Free(d);
}

TEST(CompositeArithmetic, AdjustedChannelsLeaveTheirImagesAndOnlyTheFirstPendingShowsTheLiveFrame) {
  Channels c(4, 1);
  CompositeItem& item = c.Add(CompositeImage(4, 1, 24, [](int x, int) { return 40 * x; }), 0xFFFFFF);
  // The black pixel shows 128 in the result while the source still holds 0, so the adjustment must
  // run on a copy.
  item.brightness = 100;
  Compose(c.state);
  EXPECT_EQ(CompositeSample(c.owned[0], 0, 0, 0), 0u);
  EXPECT_EQ(CompositeSample(c.state.result, 0, 0, 0), 128u);
  // Best Fit measures the raw composite: every adjustment is skipped then.
  c.state.bestFitPending = true;
  // Both the channel's brightness of 100 and the overall 0 are now set, yet pixel 1 must show its
  // raw 40. Measuring an adjusted picture would make Best Fit depend on the settings it is about
  // to replace.
  c.state.brightness = 0;
  Compose(c.state);
  EXPECT_EQ(CompositeSample(c.state.result, 1, 0, 0), 40u);

  Channels live(4, 1);
  PackedDib* frame = CompositeImage(4, 1, 24, [](int, int) { return 100; });
  // The frame goes straight into owned, so that it is freed with the rest without becoming a
  // channel of its own.
  live.owned.push_back(frame);
  live.state.liveFrame = frame;
  CompositeItem pending;
  pending.kind = CompositeItem::Image::kPending;
  pending.isChannel = true;
  pending.colour = 0x0000FF;
  live.state.items = {pending, pending};
  // Different colours tell the two pending channels apart: red at 100 is the first one, and green
  // at 0 shows that the second got no frame.
  live.state.items[1].colour = 0x00FF00;
  Compose(live.state);
  EXPECT_EQ(CompositeSample(live.state.result, 0, 0, 2), 100u);
  EXPECT_EQ(CompositeSample(live.state.result, 0, 0, 1), 0u);
}

TEST(CompositeArithmetic, BandedComposeMatchesAPixelByPixelSumAtEveryThreadCount) {
  // Rows over more than one band, columns over more than one chunk of the row kernel, offsets
  // both ways, adjusted channels and an overall adjustment; deep samples above the top.
  struct Case {
    int bitsPerChannel;
    unsigned imageBits;
  } cases[] = {{8, 24}, {8, 8}, {12, 36}};
  const int w = 1037, h = 45;
  const uint32_t colours[3] = {0x0000FF, 0x40C0FF, 0xFFFFFF};
  // The offsets combine with odd sizes, so the covered part of a row starts and ends at uneven
  // places. The third channel covers only columns 600 to 1036.
  const int32_t offsets[3][2] = {{0, 0}, {-3, 7}, {600, -2}};
  for (const Case& k : cases)
    for (unsigned threads : {1u, 3u}) {
      Channels c(w, h, k.bitsPerChannel);
      // The seed depends on the image depth and the thread count, so a failure repeats with the
      // same picture on the next run.
      std::mt19937 rng(k.imageBits * 7 + threads);
      const uint32_t top = (1u << k.bitsPerChannel) - 1;
      for (int i = 0; i < 3; ++i) {
        PackedDib* d = PackedDib::Create(w, h, k.imageBits);
        for (int y = 0; y < h; ++y) {
          uint8_t* row = d->Bits() + size_t(y) * d->Stride();
          const int samples = k.imageBits == 8 ? w : 3 * w;
          for (int j = 0; j < samples; ++j) {
            // Values go up to 8191, twice the 12-bit range, so about half the samples have to be
            // limited to 4095.
            if (k.imageBits == 36) reinterpret_cast<uint16_t*>(row)[j] = uint16_t(rng() & 8191);
            else row[j] = uint8_t(rng());
          }
        }
        CompositeItem& it = c.Add(d, colours[i]);
        it.offsetX = offsets[i][0], it.offsetY = offsets[i][1];
        it.brightness = 40 + 10 * i, it.contrast = 55, it.gamma = 45 + 5 * i;
      }
      c.state.brightness = 60, c.state.gamma = 40;
      // The reference: each channel adjusted as a copy, tinted and summed pixel by pixel.
      PackedDib* want = PackedDib::Copy(c.state.result);
      for (const CompositeItem& it : c.state.items) {
        PackedDib* adjusted = AdjustedChannelCopy(c.state, it);
        ASSERT_TRUE(adjusted);
        // The tint is put in sample order, blue, green, red, to match the index s below.
        const uint32_t tint[3] = {(it.colour >> 16) & 255, (it.colour >> 8) & 255, it.colour & 255};
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const int sx = x - it.offsetX, sy = y - it.offsetY;
            if (sx < 0 || sx >= w || sy < 0 || sy >= h) continue;
            uint8_t* out = want->Bits() + size_t(y) * want->Stride();
            for (int s = 0; s < 3; ++s) {
              uint32_t v;
              if (k.imageBits == 8) {
                // An 8-bit pixel is an index, so its colour is looked up in the image's table and
                // not taken from the byte directly.
                const RGBQUAD& e = adjusted->Table()[adjusted->Bits()[size_t(sy) * adjusted->Stride() + size_t(sx)]];
                v = s == 0 ? e.rgbBlue : s == 1 ? e.rgbGreen : e.rgbRed;
              } else {
                v = std::min(CompositeSample(adjusted, sx, sy, s), top);
              }
              // Each channel's product is truncated before it is added: tint 64 on a sample of 100
              // gives 6400 / 255 = 25. Summing first and dividing once could differ by one or
              // more.
              const uint32_t add = tint[s] * v / 255;
              if (k.bitsPerChannel == 8) {
                // The addition is done in 32 bits and limited before it is narrowed. As nothing
                // negative is added, limiting after each channel gives the same as limiting the
                // full sum once.
                out[3 * x + s] = uint8_t(std::min<uint32_t>(top, out[3 * x + s] + add));
              } else {
                uint16_t& o = reinterpret_cast<uint16_t*>(out)[3 * x + s];
                o = uint16_t(std::min<uint32_t>(top, o + add));
              }
            }
          }
        PackedDib::Free(adjusted);
      }
      // The overall adjustment comes after all channels are summed and saturated. Contrast is 50
      // here because the state's own contrast was left at its default.
      ASSERT_TRUE(AdjustImage(want, 60, 50, 40, k.bitsPerChannel > 8 ? k.bitsPerChannel : 0));
      imaging::SetImagingThreads(threads);
      Compose(c.state);
      imaging::SetImagingThreads(0);
      int wrong = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int s = 0; s < 3; ++s)
            if (CompositeSample(c.state.result, x, y, s) != CompositeSample(want, x, y, s) && ++wrong <= 3)
              ADD_FAILURE() << k.imageBits << "-bit, " << threads << " threads: (" << x << ", " << y << ", " << s
                            << ") " << CompositeSample(c.state.result, x, y, s) << " != " << CompositeSample(want, x, y, s);
      PackedDib::Free(want);
    }
}

// ---- dye table ----------------------------------------------------------------------------------

TEST(DyeTable, ReadsRecordsUntilTheTerminatorOrADamagedLine) {
  struct Case {
    const char* text;
    DyeRangeCheck check;
    std::vector<QString> names;
  } cases[] = {
      {"head\r\n461\t358\t0\t0\t255\tDAPI\r\n507\t488\t0\t255\t0\tGFP\r\n-1\t-1\t-1\t-1\t-1", DyeRangeCheck::kWavelengths,
       {"DAPI", "GFP"}},
      // Either line end.
      {"head\n461\t358\t0\t0\t255\tDAPI\n-1\t-1\t-1\t-1\t-1", DyeRangeCheck::kWavelengths, {"DAPI"}},
      // Without a header the first dye is taken as the header.
      {"461\t358\t0\t0\t255\tDAPI\r\n507\t488\t0\t255\t0\tGFP\r\n", DyeRangeCheck::kWavelengths, {"GFP"}},
      // An excitation of 299 or 801 ends the table for the editor, not for the colour dialog.
      {"h\r\n461\t299\t0\t0\t255\tA\r\n507\t488\t0\t255\t0\tB\r\n", DyeRangeCheck::kWavelengths, {}},
      {"h\r\n507\t488\t0\t255\t0\tB\r\n461\t801\t0\t0\t255\tA\r\n", DyeRangeCheck::kWavelengths, {"B"}},
      {"h\r\n461\t801\t0\t0\t255\tA\r\n507\t488\t0\t255\t0\tB\r\n", DyeRangeCheck::kNone, {"A", "B"}},
      {"h\r\n461\t358\t0\tx\t255\tA\r\n507\t488\t0\t255\t0\tB\r\n", DyeRangeCheck::kWavelengths, {}},
      {"h\r\n-1\t358\t0\t0\t255\tA\r\n", DyeRangeCheck::kNone, {}},
      {"", DyeRangeCheck::kWavelengths, {}},
  };
  for (const Case& c : cases) {
    const DyeTable t = ParseDyeTable(c.text, c.check);
    std::vector<QString> names;
    for (const DyeRecord& d : t.dyes) names.push_back(d.name);
    EXPECT_EQ(names, c.names) << c.text;
  }
  const DyeTable t = ParseDyeTable(cases[0].text, DyeRangeCheck::kWavelengths);
  EXPECT_EQ(t.header, "head");
  EXPECT_EQ(t.dyes[0].emission, 461);
  EXPECT_EQ(t.dyes[0].excitation, 358);
  // The file lists 0, 0, 255 as red, green, blue; packed as 0x00BBGGRR, blue ends up in the high
  // byte.
  EXPECT_EQ(t.dyes[0].colour, 0xFF0000u);
}

TEST(DyeTable, LongNonAsciiNamesSurviveWritingAndReading) {
  DyeTable t;
  t.header = "my dyes";
  DyeRecord d;
  // 190 + 2 + 8 = 200 characters, exactly the limit, but 394 bytes in UTF-8. A limit counted in
  // bytes would cut this name.
  d.name = QString(190, QChar(0x00E9)) + QString::fromUtf8("\xE6\x9F\x93\xE6\x96\x99") + "abcdefgh";
  ASSERT_EQ(d.name.size(), 200);
  d.colour = 0x123456;
  t.dyes = {d, d};
  t.dyes[1].name = "Second";
  const std::string bytes = FormatDyeTable(t);
  EXPECT_EQ(bytes.substr(0, 9), "my dyes\r\n");
  // The 16 bytes are a line end and the terminator, with no line end after it.
  EXPECT_EQ(bytes.substr(bytes.size() - 16), "\r\n-1\t-1\t-1\t-1\t-1");
  // 0x123456 splits into red 0x56 = 86, green 0x34 = 52 and blue 0x12 = 18. The 647 and 546 are
  // the defaults of a new DyeRecord, as the test sets neither.
  EXPECT_NE(bytes.find("647\t546\t86\t52\t18\t"), std::string::npos);
  const DyeTable back = ParseDyeTable(bytes, DyeRangeCheck::kWavelengths);
  ASSERT_EQ(back.dyes.size(), 2u);
  EXPECT_EQ(back.dyes[0].name, d.name);
  EXPECT_EQ(back.dyes[0].colour, 0x123456u);
  EXPECT_EQ(back.dyes[1].name, "Second");
  EXPECT_EQ(back.header, "my dyes");
  // Longer names are kept within 200 characters.
  const DyeTable cut = ParseDyeTable("h\n507\t488\t0\t255\t0\t" + std::string(300, 'n') + "\n", DyeRangeCheck::kWavelengths);
  ASSERT_EQ(cut.dyes.size(), 1u);
  EXPECT_EQ(cut.dyes[0].name.size(), 200);
}

TEST(DyeTable, ALineLongerThanTheLineLimitEndsTheTableThere) {
  // Lines of 2048 bytes (without their line end) are dyes; a longer one is damaged.
  const std::string numbers = "507\t488\t0\t255\t0\t";
  struct Case {
    size_t length;
    const char* end;
    std::vector<QString> names;
  } cases[] = {
      {2048, "\n", {"A", "n", "B"}},
      {2048, "\r\n", {"A", "n", "B"}},
      {2049, "\n", {"A"}},
      {2049, "\r\n", {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // The numbers take 16 bytes, so a line of 2048 carries a name of 2032 letters. The line limit
    // accepts it, and the name is then shortened to kMaxDyeNameLength.
    const std::string line = numbers + std::string(c.length - numbers.size(), 'n');
    const std::string text = std::string("h\n") + numbers + "A" + c.end + line + c.end + numbers + "B" + c.end;
    const DyeTable t = ParseDyeTable(text, DyeRangeCheck::kWavelengths);
    std::vector<QString> names;
    // One letter is enough to tell the three dyes apart and keeps a failure message short.
    for (const DyeRecord& d : t.dyes) names.push_back(d.name.left(1));
    EXPECT_EQ(names, c.names);
    if (t.dyes.size() == 3) EXPECT_EQ(t.dyes[1].name, QString(kMaxDyeNameLength, 'n'));
  }
}

TEST(DyeTable, ColourMapKeepsTheFirstNameOfAColourAndSkipsUnnamedDyes) {
  const DyeTable t = ParseDyeTable("h\n507\t488\t0\t255\t0\t\n507\t488\t0\t255\t0\tFirst\n519\t495\t0\t255\t0\tSecond\n",
                                   DyeRangeCheck::kWavelengths);
  // All three dyes share one colour. The unnamed one comes first and must not claim the entry, and
  // Second must not replace First.
  const auto names = DyeNamesByColour(t);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names.at(0x00FF00), "First");
}

TEST(DyeTable, TheShippedTableReadsWhole) {
  // Opened as binary so that the line ends arrive unchanged for the byte comparison below. If the
  // file cannot be opened the text is empty and the count of dyes fails the test.
  std::ifstream in(std::string(NEMBRA_SOURCE_DIR) + "/res/multi/quarvel.dye", std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const DyeTable t = ParseDyeTable(bytes, DyeRangeCheck::kWavelengths);
  EXPECT_GE(t.dyes.size(), 10u);
  // The file must stay in exactly the form that FormatDyeTable writes, line ends and terminator
  // included; an edit that changes only its layout fails here.
  EXPECT_EQ(FormatDyeTable(t), bytes);
}

// ---- hue ----------------------------------------------------------------------------------------

TEST(HueConversions, RoundTripsAndTheHueTableStartAtRed) {
  struct Case {
    uint32_t colour;
    float hue;
  } cases[] = {{0x0000FF, 360}, {0x00FF00, 120}, {0xFF0000, 240}, {0x00FFFF, 60}, {0xFFFF00, 180},
               {0xFF00FF, 300}, {0x808080, 0},   {0x000000, 0},   {0xFFFFFF, 0}};
  for (const Case& c : cases) {
    // Pure red has hue 360 while greys, black and white have 0, so a hue of 0 marks a colour
    // without one. The way back must still give the exact colour in both cases.
    HslColor h = HslColor::FromRgb(c.colour);
    EXPECT_FLOAT_EQ(h.hue, c.hue) << std::hex << c.colour;
    h.ToRgb();
    EXPECT_EQ(h.Colour(), c.colour) << std::hex << c.colour;
  }
  const HueTable& t = RedHueTable();
  // The table is indexed by degrees and starts with red at 0, although FromRgb reports red as 360.
  // NearestHue accordingly answers 0 for red.
  EXPECT_EQ(t[0], 0x0000FFu);
  EXPECT_EQ(t[120], 0x00FF00u);
  EXPECT_EQ(t[240], 0xFF0000u);
  EXPECT_EQ(NearestHue(0x0000FF), 0);
  EXPECT_EQ(NearestHue(0x00FF00), 120);
  // Red with a trace of blue lies just below the full circle: 360 - 60 * 3 / 255 is about 359.3,
  // so the nearest entry is 359 and not 0.
  EXPECT_EQ(NearestHue(0x0300FF), 359);
  EXPECT_EQ(NearestHue(0xFF0000), 240);
}
