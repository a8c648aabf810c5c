// The metadata table against a real profile store in a temporary folder.
#include "app/core/MetadataTable.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

namespace {

// Writes the text as raw UTF-16 units without a terminator, so "ab" takes 4 bytes. A nonzero
// extraByte is appended to make the length odd; zero appends nothing.
void StoreText(Profile& p, const char* entry, const QString& text, int extraByte = 0) {
  std::u16string u = text.toStdU16String();
  std::vector<uint8_t> bytes(u.size() * 2);
  std::memcpy(bytes.data(), u.data(), bytes.size());
  if (extraByte) bytes.push_back(uint8_t(extraByte));
  ASSERT_TRUE(p.WriteBinary("Metadata", entry, bytes.data(), bytes.size()));
}

// Halving the size turns bytes into UTF-16 units. A missing entry gives a null string, so a later
// check for contained text fails instead of crashing.
QString StoredText(Profile& p, const char* entry) {
  auto bytes = p.GetBinary("Metadata", entry);
  if (!bytes) return QString();
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes->data()), qsizetype(bytes->size() / 2));
}

// MetadataRef addresses an item by its position, so tests look the position up by name and do not
// depend on the row order. An unknown name gives the largest size_t.
size_t IndexOf(const MetadataTable& t, const char* name) {
  for (size_t i = 0; i < t.Items().size(); ++i)
    if (t.Items()[i].name == name) return i;
  return size_t(-1);
}

}  // namespace

TEST(MetadataTable, BuiltInRowsCarryTheirKeysTypesAndEditionDefaults) {
  const MetadataTable astro(true), micro(false);
  ASSERT_EQ(astro.Items().size(), 61u);
  int offered = 0;
  // Offered counts as 0 or 1. The microscopy table also holds items it does not offer, such as the
  // telescope asked for below, so the number of items would not do here.
  for (const MetadataItem& i : micro.Items()) offered += micro.Offered(i);
  EXPECT_EQ(offered, 13);
  const MetadataItem& lat = astro.FindMetadataItem("latitude");
  EXPECT_STREQ(lat.type, "latitude");
  EXPECT_STREQ(lat.minimum, "-90");
  EXPECT_STREQ(lat.maximum, "90");
  EXPECT_EQ(astro.Item("longitude").fitsKeyword, "LONGITUD");
  EXPECT_STREQ(astro.Item("rapnt").type, "real");
  EXPECT_EQ(astro.Item("rapnt").fitsKeyword, "RA_PNT");
  EXPECT_EQ(astro.Item("description").exifName, "ImageDescription");
  EXPECT_EQ(astro.Item("program").captionKey, "ids_fitscreator");
  EXPECT_TRUE(astro.Item("timestamp").enabled);
  EXPECT_FALSE(micro.Item("timestamp").enabled);
  EXPECT_FALSE(micro.Item("telescope").enabled);
  EXPECT_TRUE(micro.Item("model").automatic);
  // An unknown name still yields an item to read from, one that is switched off.
  EXPECT_FALSE(micro.FindMetadataItem("nosuch").enabled);
}

TEST(MetadataTable, StoredSwitchesAndValuesSurviveARestart) {
  TempProfile p;
  {
    MetadataTable t(true, p.profile.get());
    t.SetMetadataValue({MetadataRef::Item, IndexOf(t, "comment")}, "a=b;c$d");
    t.SetMetadataEnabled({MetadataRef::Item, IndexOf(t, "observer")}, false);
    // An automatic item keeps no value.
    t.SetMetadataValue({MetadataRef::Item, IndexOf(t, "model")}, "typed");
    // Index 999 lies far beyond the 61 items; the call must leave the others as they are.
    t.SetMetadataValue({MetadataRef::Item, 999}, "nowhere");
    ASSERT_TRUE(t.AddCustomFitsKey("SEEING", "2;5", "real", true));
    ASSERT_TRUE(t.SaveItems());
    ASSERT_TRUE(t.SaveCustomKeys());
  }
  const QString save = StoredText(*p, "save");
  // The characters that structure the text are escaped: "$" as $1, ";" as $2 and "=" as $3. So
  // "a=b;c$d" becomes a, $3, b, $2, c, $1, d.
  EXPECT_TRUE(save.contains("comment=en=1;comment=val=a$3b$2c$1d;")) << save.toStdString();
  EXPECT_TRUE(save.contains("observer=en=0;"));
  EXPECT_TRUE(save.contains("model=en=1;"));
  EXPECT_FALSE(save.contains("model=val"));
  // A custom key is stored as keyword, switch, type and value. The semicolon in "2;5" is written
  // as $2, which gives "2$25".
  EXPECT_EQ(StoredText(*p, "save2"), "SEEING=1=real=2$25;");

  MetadataTable back(true, p.profile.get());
  EXPECT_EQ(back.Item("comment").value, "a=b;c$d");
  EXPECT_FALSE(back.Item("observer").enabled);
  EXPECT_TRUE(back.Item("model").value.isEmpty());
  ASSERT_EQ(back.CustomKeys().size(), 1u);
  EXPECT_EQ(back.CustomKeys()[0].keyword, "SEEING");
  EXPECT_STREQ(back.CustomKeys()[0].type, "real");
  EXPECT_EQ(back.CustomKeys()[0].value, "2;5");
}

TEST(MetadataTable, DamagedOrForeignStoredFieldsChangeNothing) {
  struct Case {
    const char* what;
    QString save;
    int oddByte;
  };
  // The first text would be valid but for its last byte, so it must be dropped whole. In the
  // third, "comment=en" has two fields and "comment=val=x=y" four, where a setting has three.
  const Case cases[] = {
      {"odd byte length", "comment=en=0;comment=val=x;", 'x'},
      {"value of an automatic item", "model=val=Scope;", 0},
      {"unknown item and short or long fields", "nosuch=en=0;comment=en;comment=val=x=y;", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempProfile p;
    StoreText(*p, "save", c.save, c.oddByte);
    const MetadataTable t(false, p.profile.get());
    // A table without a profile holds the plain defaults. Comparing every item with it also
    // catches a damaged field that lands on the wrong item.
    const MetadataTable fresh(false);
    for (size_t i = 0; i < t.Items().size(); ++i) {
      EXPECT_EQ(t.Items()[i].enabled, fresh.Items()[i].enabled) << t.Items()[i].name.toStdString();
      EXPECT_EQ(t.Items()[i].value, fresh.Items()[i].value) << t.Items()[i].name.toStdString();
    }
  }
}

TEST(MetadataTable, MicroscopyStoresOnlyItsItemsYetLoadsAstronomySwitches) {
  TempProfile p;
  {
    MetadataTable astro(true, p.profile.get());
    astro.SetItem("telescope", false, "Dob");
    astro.SetItem("description", true, "Slide");
    ASSERT_TRUE(astro.SaveItems());
  }
  // Loading takes in the telescope settings although this edition does not offer them. Saving then
  // writes the whole text anew from the offered items only, so the telescope is no longer in it.
  MetadataTable micro(false, p.profile.get());
  EXPECT_FALSE(micro.Item("telescope").enabled);
  EXPECT_EQ(micro.Item("telescope").value, "Dob");
  EXPECT_TRUE(micro.Item("timestamp").enabled);  // the astronomy edition stored it on
  ASSERT_TRUE(micro.SaveItems());
  const QString save = StoredText(*p, "save");
  EXPECT_TRUE(save.contains("description=val=Slide;"));
  EXPECT_FALSE(save.contains("telescope"));
  EXPECT_FALSE(save.contains("creator"));
}

TEST(MetadataTable, CustomKeysAreRefusedWhenEmptyBuiltInOrTaken) {
  MetadataTable t(true);
  EXPECT_FALSE(t.AddCustomFitsKey("", "1", "int", true));
  EXPECT_FALSE(t.AddCustomFitsKey("OBJECT", "M31", "str", true));
  EXPECT_TRUE(t.AddCustomFitsKey("object", "M31", "str", true));  // exact comparison
  EXPECT_FALSE(t.AddCustomFitsKey("object", "M32", "str", true));
  // An unknown type does not refuse the key; it is taken as "str".
  EXPECT_TRUE(t.AddCustomFitsKey("ROOF", "open", "bogus", false));
  ASSERT_EQ(t.CustomKeys().size(), 2u);
  EXPECT_STREQ(t.CustomKeys()[1].type, "str");
  t.SetMetadataValue({MetadataRef::Custom, 1}, "shut");
  // Two keys exist, so index 2 is the first one past the end and must change neither.
  t.SetMetadataValue({MetadataRef::Custom, 2}, "past the end");
  EXPECT_EQ(t.CustomKeys()[1].value, "shut");
  // Removing a key moves the later ones up, so "ROOF" is now at index 0 and a MetadataRef made
  // earlier would point elsewhere.
  t.RemoveCustomFitsKey(0);
  ASSERT_EQ(t.CustomKeys().size(), 1u);
  EXPECT_EQ(t.CustomKeys()[0].keyword, "ROOF");
}
