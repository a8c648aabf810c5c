/*
 * Tests the table of device models: its built-in rows, the lookups over it and the records added
 * while the program runs. Tests of the built-in content use the shared instance and only read it,
 * while tests that add rows make a table of their own. Register takes the next slot and also
 * enters the model in the pointer list; AddRuntimeRecord takes a slot too but stays out of that
 * list. The lookups by USB id, device path and class name all return pointers to the model inside
 * a slot, from which SlotOf leads back to the slot.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/UsbPath.h"
#include "sdk/usb/FirmwareUpdate.h"
#include "sdk/usb/ModelTable.h"

namespace {

const ModelTable& Table() { return ModelTable::Instance(); }

// A missing record or name gives a printable text, so a failed lookup shows up as a mismatch
// instead of a crash.
std::u16string Name(const DeviceModel* m) { return m && m->name ? std::u16string(m->name) : u"(none)"; }

// Walks the pointer list up to its null end and returns the first match. Display names are not
// unique, so this suits only names whose first row is the wanted one.
const DeviceModel* ByName(const char16_t* name) {
  for (const DeviceModel* const* p = Table().Pointers(); *p; ++p)
    if (Name(*p) == name) return *p;
  return nullptr;
}

TEST(ModelTable, PointerListCoversTheRegisteredRowsThenEnds) {
  const ModelTable& t = Table();
  const size_t n = t.RegisteredCount();
  // Each static row must have been accepted; a refused one would make the count smaller.
  EXPECT_EQ(n, ModelTable::StaticRows().size());
  const DeviceModel* const* p = t.Pointers();
  for (size_t i = 0; i < ModelTable::kSlots; ++i) {
    SCOPED_TRACE(i);
    if (i < n) {
      ASSERT_NE(t.Slot(i), nullptr);
      // The list points into the slots themselves, not at copies.
      EXPECT_EQ(p[i], &t.Slot(i)->model);
      EXPECT_NE(p[i]->name, nullptr);
    } else {
      ASSERT_EQ(p[i], nullptr);
    }
  }
  // Callers find the list directly behind the 2048 slots.
  EXPECT_EQ(reinterpret_cast<const char*>(p),
            reinterpret_cast<const char*>(t.Slot(0)) + ModelTable::kSlots * sizeof(ModelSlot));
}

// The positions matter: slots 0 to 3 hold the accessories, and other tests here take the updater
// from slot 1 and the focuser from slot 2. The three arrays run in parallel by slot.
TEST(ModelTable, AccessoriesComeFirstThenCameras) {
  const char* cls[] = {"LEDLIGHTSOURCE", "FwUpdater", "FocuserAccessory", "FILTERWHEEL"};
  const char16_t* names[] = {u"LEDLightSource", u"FwUpdater", u"AAF", u"FILTERWHEEL"};
  const uint64_t kinds[] = {FLAG_ACCESSORY, FLAG_ACCESSORY, FLAG_FOCUSER, FLAG_FILTERWHEEL};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const DeviceModel& m = Table().Slot(i)->model;
    EXPECT_STREQ(m.cls, cls[i]);
    EXPECT_EQ(Name(&m), names[i]);
    // Equality, not a bit test: an accessory carries its kind and no other flag.
    EXPECT_EQ(m.flag, kinds[i]);
    EXPECT_EQ(m.preview, 0u);
    // Even with no resolutions counted, the first entry must be readable and have a numerator of
    // 1.
    EXPECT_EQ(m.restable[0].numerator, 1u);
    EXPECT_EQ(m.bayer, BAYER_MONO);
    // The OR is 0 only if each of the five sizes and limits is 0.
    EXPECT_EQ(m.maxwidth | m.maxheight | m.framesize | m.maxbitdepth | m.maxgain, 0u);
    EXPECT_EQ(m.usbblocksize, 0);
    EXPECT_EQ(Table().Slot(i)->legacy.name, m.name);
  }
  EXPECT_FALSE(IsAccessory(Table().Slot(4)->model.flag));
  EXPECT_EQ(Name(&Table().Slot(4)->model), u"Model A");
}

// These values are the same for accessories and cameras, so the loop makes no exception.
TEST(ModelTable, EveryRowCarriesTheSharedValues) {
  for (const DeviceModel* const* p = Table().Pointers(); *p; ++p) {
    const DeviceModel& m = **p;
    SCOPED_TRACE(m.cls);
    EXPECT_EQ(m.autoexpostep, 3u);
    EXPECT_EQ(m.defblacklevelauto + m.fanoffatclose + m.field, 3);
    EXPECT_EQ(m.defHdrK, 1);
    EXPECT_EQ(m.maxdenoise, 100);
    EXPECT_EQ(m.maxusm, 500);
    EXPECT_EQ(m.deftectarget, 100);
    EXPECT_EQ(m.mintectarget, -500);
    EXPECT_EQ(m.maxtectarget, 400);
    EXPECT_EQ(m.mingain, 100);
    EXPECT_EQ(m.defgain, 100);
    EXPECT_EQ(m.triggertimeout[0], 102);
    EXPECT_EQ(m.triggertimeout[1], 4000);
    EXPECT_EQ(m.triggertimeout[2], 8000);
    EXPECT_EQ(m.expotable, nullptr);
    EXPECT_EQ(m.lowpowertime, 0u);
    EXPECT_NE(m.restable, nullptr);
    // The still resolutions may not outnumber the preview resolutions.
    EXPECT_LE(m.still, m.preview);
  }
}

// Checks the values that depend on the row. With more than 8 bits the frame size is two bytes per
// pixel plus 16384: 2 * 1280 * 960 + 16384 = 2473984 for the first model. The 8-bit model takes
// one byte per pixel plus 8192, which makes 3153920.
TEST(ModelTable, ExampleRowsAfterCompletion) {
  struct Expect {
    const char16_t* name;
    uint16_t pid;
    uint32_t w, h;
    int32_t block;
    uint8_t depth;
    uint32_t defects;
    uint32_t framesize;
  };
  const Expect rows[] = {
      {u"Model A", 0x110D, 1280, 960, 524288, 12, 3, 2 * 1280 * 960 + 16384},
      {u"Model A(USB2.0)", 0x110E, 1280, 960, 262144, 12, 3, 2 * 1280 * 960 + 16384},
      {u"Model B", 0x10F8, 3072, 2048, 524288, 14, 2, 2 * 3072 * 2048 + 16384},
      {u"Model C", 0x1107, 2048, 1536, 262144, 8, 3, 2048 * 1536 + 8192},
  };
  for (const Expect& e : rows) {
    const DeviceModel* m = Table().FindByUsbId(kMakerUsbVendorId, e.pid);
    ASSERT_NE(m, nullptr);
    SCOPED_TRACE(m->cls);
    EXPECT_EQ(Name(m), e.name);
    EXPECT_EQ(m->maxwidth, e.w);
    EXPECT_EQ(m->maxheight, e.h);
    EXPECT_EQ(m->usbblocksize, e.block);
    EXPECT_EQ(m->maxbitdepth, e.depth);
    EXPECT_EQ(m->defectnum, e.defects);
    EXPECT_EQ(m->framesize, e.framesize);
    EXPECT_TRUE(m->flag & FLAG_CMOS);
    EXPECT_TRUE(m->flag & FLAG_RAW8);
  }
  const DeviceModel* b = ByName(u"Model B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->curve, 0);
  // This model's color matrix is all zero, and its curve above is 0 too.
  for (double c : b->colormatrix) EXPECT_EQ(c, 0.0);
  // Pixel size of a 2:1 resolution on a 3.75 um sensor.
  const DeviceModel* a = ByName(u"Model A");
  EXPECT_FLOAT_EQ(a->xpixsz * a->restable[1].numerator / a->restable[1].denominator, 7.5f);
}

// A twin repeats its USB 3 row but for name, product ids, the link bit and the block size.
TEST(ModelTable, TwinsDifferFromTheirUsb3RowOnlyWhereAllowed) {
  size_t twins = 0;
  for (const DeviceModel* const* p = Table().Pointers(); *p; ++p) {
    const std::u16string name = Name(*p);
    const std::u16string suffix = u"(USB2.0)";
    // Only names that are longer than the suffix and end with it count as twins. The length is
    // checked first because the subtraction would wrap around for a shorter name.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    ++twins;
    // Several models share a display name: the twin's USB 3 row is the one of its own model.
    const DeviceModel* usb3 = nullptr;
    for (const DeviceModel* const* q = Table().Pointers(); *q; ++q)
      if (Name(*q) == name.substr(0, name.size() - suffix.size()) && (*q)->variant == (*p)->variant &&
          Table().SlotOf(*q)->factory == Table().SlotOf(*p)->factory)
        usb3 = *q;
    ASSERT_NE(usb3, nullptr);
    SCOPED_TRACE(usb3->cls);
    EXPECT_TRUE((*p)->flag & FLAG_USB30_OVER_USB20);
    EXPECT_FALSE((*p)->flag & FLAG_USB30);
    // The twin's flags follow exactly from the USB 3 row: one link bit is swapped for the other
    // and the rest stays.
    EXPECT_EQ((*p)->flag, (usb3->flag & ~FLAG_USB30) | FLAG_USB30_OVER_USB20);
    EXPECT_EQ((*p)->usbblocksize, ModelTable::kUsbBlockSmall);

    // Works on copies: the fields that may differ are cleared in both, then the rest is compared
    // byte by byte. Pointers such as cls and restable are compared by address, so a twin has to
    // share them with its USB 3 row.
    DeviceModel x = **p, y = *usb3;
    x.name = y.name = nullptr;
    std::memset(x.pid, 0, sizeof(x.pid));
    std::memset(y.pid, 0, sizeof(y.pid));
    x.flag = y.flag = 0;
    x.usbblocksize = y.usbblocksize = 0;
    EXPECT_EQ(std::memcmp(&x, &y, sizeof(x)), 0);
    EXPECT_EQ(Table().SlotOf(*p)->factory, Table().SlotOf(usb3)->factory);
  }
  // Without this the test would also pass if no row carried the suffix.
  EXPECT_GE(twins, 1u);
}

// The completed table: its row, model, twin and product-id counts and how many camera rows
// set each capability bit.
TEST(ModelTable, CompletedTableCounts) {
  size_t rows = 0, cameras = 0, twins = 0, usb2Models = 0, twoIds = 0, ids = 0;
  std::set<ModelFactory> factories;
  std::set<uint16_t> seen;
  std::map<int, int> bits;
  for (const DeviceModel* const* p = Table().Pointers(); *p; ++p) {
    ++rows;
    const DeviceModel& m = **p;
    for (uint16_t pid : m.pid) {
      if (!pid) continue;
      // A product id may occur only once in the whole table, accessories included, since a lookup
      // returns just one record.
      EXPECT_TRUE(seen.insert(pid).second) << std::hex << pid;
    }
    if (IsAccessory(m.flag)) continue;
    ++cameras;
    factories.insert(Table().SlotOf(&m)->factory);
    const std::u16string name = Name(&m);
    // The suffix has 8 characters.
    if (name.size() > 8 && name.compare(name.size() - 8, 8, u"(USB2.0)") == 0) ++twins;
    // A camera with neither link bit is a plain USB 2 model. These 29, the 49 twins and their 49
    // USB 3 rows add up to the 127 cameras.
    if (!(m.flag & (FLAG_USB30 | FLAG_USB30_OVER_USB20))) ++usb2Models;
    const size_t n = size_t(m.pid[0] != 0) + (m.pid[1] != 0) + (m.pid[2] != 0);
    ids += n;
    twoIds += n == 2;
    for (int b = 0; b < 64; ++b)
      if (m.flag >> b & 1) ++bits[b];
  }
  // The numbers hang together: 4 accessories and 127 cameras make 131 rows, and a second id on 8
  // cameras gives 135 camera ids. The set of 140 also holds the 5 ids of the accessories. Adding a
  // model means changing several of them together.
  EXPECT_EQ(rows, 131u);
  EXPECT_EQ(cameras, 127u);
  EXPECT_EQ(factories.size(), 77u);
  EXPECT_EQ(twins, 49u);
  EXPECT_EQ(usb2Models, 29u);
  EXPECT_EQ(twoIds, 8u);
  EXPECT_EQ(ids, 135u);
  EXPECT_EQ(seen.size(), 140u);
  // Maps a bit number to the number of cameras that set it. A bit that no camera sets gets no
  // entry, so the comparison also fails when a new bit appears.
  const std::map<int, int> expected = {{0, 127}, {3, 67},  {4, 10}, {5, 39},  {6, 49},  {8, 49},  {10, 20},
                                       {12, 4},  {13, 52}, {14, 6}, {18, 30}, {19, 6},  {22, 12}, {24, 111},
                                       {25, 10}, {26, 2},  {30, 2}, {31, 127}, {36, 16}, {38, 6}, {42, 2}};
  EXPECT_EQ(bits, expected);
}

// The boot-loader vendor leads only to the updater and only with its one product id, even where
// the product id alone is known. The camera vendor finds cameras as well as the updater. Product
// id 0 marks an unused place in a row and finds nothing.
TEST(ModelTable, LookupByVendorAndProduct) {
  const DeviceModel* updater = &Table().Slot(1)->model;
  struct Case {
    uint16_t vendor, product;
    const DeviceModel* want;
  };
  const Case cases[] = {
      {kCypressVendorId, kCypressUpdaterProductId, updater},
      {kCypressVendorId, 0x110D, nullptr},
      {kCypressVendorId, 0x158E, nullptr},
      {kMakerUsbVendorId, kCypressUpdaterProductId, updater},
      {kMakerUsbVendorId, 0x158E, updater},
      {kMakerUsbVendorId, 0x110D, ByName(u"Model A")},
      {kMakerUsbVendorId, 0, nullptr},
      {0, 0x110D, nullptr},
      {0x1234, 0x110D, nullptr},
      {kMakerUsbVendorId, 0x7777, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.product);
    EXPECT_EQ(Table().FindByUsbId(c.vendor, c.product), c.want);
  }
  // The twin is found by its own product id, so the id alone tells which link the camera runs on.
  const DeviceModel* twin = Table().FindByUsbId(kMakerUsbVendorId, 0x110E);
  ASSERT_NE(twin, nullptr);
  EXPECT_TRUE(twin->flag & FLAG_USB30_OVER_USB20);
  EXPECT_FALSE(twin->flag & FLAG_USB30);
  EXPECT_EQ(twin->usbblocksize, 262144);
}

// Two forms are accepted: an interface path, whose vendor is checked as well, and a short driver
// id with the hex product id after the dash. Anything else gives null.
TEST(ModelTable, LookupByDevicePath) {
  struct Case {
    const char16_t* path;
    const char16_t* want;
  };
  const Case cases[] = {
      {u"\\\\?\\usb#vid_3e7a&pid_110d#5&1a2b3c&0&1#{guid}", u"Model A"},
      {u"\\\\?\\USB#VID_3E7A&PID_10F8#x", u"Model B"},
      {u"\\\\?\\usb#vid_04b4&pid_00e1#x", u"FwUpdater"},
      {u"\\\\?\\usb#vid_04b4&pid_110d#x", nullptr},   // boot-loader vendor, other product
      {u"\\\\?\\usb#vid_1234&pid_110d#x", nullptr},   // foreign vendor
      {u"\\\\?\\usb#VID_3e7a&pid_110d#x", nullptr},   // mixed case is neither form
      {u"\\\\?\\usb#vid_0000&pid_110d#x", nullptr},
      {u"\\\\?\\usb#vid_3e7a&pid_#x", nullptr},
      {u"3-1107", u"Model C"},                         // driver id: no vendor to check
      {u"0-00e1", u"FwUpdater"},
      {u"x-1107", nullptr},
      {u"3-1107x", nullptr},                          // one driver-id rule: nothing may follow
      {u"3-11070", nullptr},
      {u"3-0000", nullptr},
      {u"", nullptr},
  };
  for (const Case& c : cases) {
    // The narrowing is only for the trace text; these paths are plain ASCII.
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    const DeviceModel* m = Table().FindByPath(c.path);
    if (c.want)
      EXPECT_EQ(Name(m), c.want);
    else
      EXPECT_EQ(m, nullptr);
  }
  EXPECT_EQ(Table().FindByPath(nullptr), nullptr);

  uint16_t vendor = 0, product = 0;
  // The id may have fewer than four digits: pid_1 is read as 1.
  EXPECT_TRUE(ParseUsbPath(u"\\\\?\\usb#vid_3e7a&pid_1#", &vendor, &product));
  EXPECT_EQ(vendor, 0x3E7A);
  EXPECT_EQ(product, 1);
  // A product id of 0 counts as a failed parse although the digits are well formed.
  EXPECT_FALSE(ParseUsbPath(u"\\\\?\\usb#vid_3e7a&pid_0000", &vendor, &product));
}

// The one reader of interface paths that the library's table, the firmware updater's boot
// loader check and the libusb layer's open share.
TEST(ModelTable, InterfacePathForms) {
  struct Case {
    const char* path;
    bool ok;
    uint16_t vendor, product;
    // Tells an empty location from none: a path ending in pid_1# has one, a path ending in pid_1
    // does not.
    bool hasLocation;
    const char* location;
  } cases[] = {
      {"\\\\?\\usb#vid_3e7a&pid_11b2#1-4.2#{guid}", true, 0x3E7A, 0x11B2, true, "1-4.2"},
      {"\\\\?\\USB#VID_04B4&PID_00E1#2-1", true, 0x04B4, 0x00E1, true, "2-1"},
      {"\\\\?\\usb#vid_3e7a&pid_1", true, 0x3E7A, 0x0001, false, ""},
      {"\\\\?\\usb#vid_3e7a&pid_1#", true, 0x3E7A, 0x0001, true, ""},
      {"\\\\?\\usb#VID_3e7a&pid_1#1-1", false, 0, 0, false, ""},  // one case per form
      {"\\\\?\\usb#vid_3e7a1&pid_1#1-1", false, 0, 0, false, ""},  // five digits
      {"\\\\?\\usb#vid_&pid_1#1-1", false, 0, 0, false, ""},
      {"usb#vid_3e7a&pid_1#1-1", false, 0, 0, false, ""},
      {"", false, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    usb::UsbPathParts parts;
    ASSERT_EQ(usb::ParseUsbInterfacePath(std::string_view(c.path), parts), c.ok);
    const std::u16string wide(c.path, c.path + std::strlen(c.path));
    usb::UsbPathParts wideParts;
    // The wide form must accept and refuse the same paths as the narrow one.
    EXPECT_EQ(usb::ParseUsbInterfacePath(std::u16string_view(wide), wideParts), c.ok);
    // After a refusal the parts are not looked at, so nothing is promised about them.
    if (!c.ok) continue;
    EXPECT_EQ(parts.vendor, c.vendor);
    EXPECT_EQ(parts.product, c.product);
    EXPECT_EQ(parts.hasLocation, c.hasLocation);
    EXPECT_EQ(parts.location, c.location);
    EXPECT_EQ(wideParts.location, c.location);
  }
  // A character outside ASCII ends the wide form there.
  usb::UsbPathParts parts;
  EXPECT_FALSE(usb::ParseUsbInterfacePath(std::u16string_view(u"\\\\?\\usb#vid_3e7\u00e4&pid_1"), parts));
  EXPECT_TRUE(IsBootloaderId(u"\\\\?\\usb#vid_04b4&pid_00e1#3-1"));
  // The right vendor alone does not make a boot loader; the product id must match too.
  EXPECT_FALSE(IsBootloaderId(u"\\\\?\\usb#vid_04b4&pid_00e2#3-1"));
}

// The class name has to match completely and in case, so neither a lower-case form nor a beginning
// of the name finds a row.
TEST(ModelTable, LookupByClassName) {
  EXPECT_EQ(Table().FindByClass("FocuserAccessory"), &Table().Slot(2)->model);
  EXPECT_EQ(Name(Table().FindByClass("ModelB")), u"Model B");
  EXPECT_EQ(Table().FindByClass("modelb"), nullptr);
  EXPECT_EQ(Table().FindByClass("Model"), nullptr);
  EXPECT_EQ(Table().FindByClass(nullptr), nullptr);
}

TEST(ModelTable, SlotOfAcceptsOnlyRecordsOfTheTable) {
  const DeviceModel* a = ByName(u"Model A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(&Table().SlotOf(a)->model, a);
  DeviceModel outside{};
  EXPECT_EQ(Table().SlotOf(&outside), nullptr);
  // This address lies inside the table but not at the start of a record, so a check of the range
  // alone would not be enough.
  EXPECT_EQ(Table().SlotOf(reinterpret_cast<const DeviceModel*>(reinterpret_cast<const char*>(a) + 8)), nullptr);
  EXPECT_EQ(Table().SlotOf(nullptr), nullptr);
}

// Builds a small row that Register accepts.
ModelRow Row(const char* cls, uint16_t pid0, uint16_t pid1 = 0, uint16_t pid2 = 0) {
  // Static because the row keeps only a pointer to it, which must stay valid after the return.
  static constexpr ResolutionEntry res[] = {{640, 480, 30, 1, 1}};
  ModelRow r{};
  r.name = u"Row";
  r.cls = cls;
  r.flag = FLAG_CMOS | FLAG_RAW8;
  r.pid[0] = pid0;
  r.pid[1] = pid1;
  r.pid[2] = pid2;
  r.variant = 1;
  r.preview = 1;
  r.restable = res;
  return r;
}

TEST(ModelTable, RegisterFillsInOrderAndStopsWhenFull) {
  // The slots lie inside the object, 2048 of them, so the table goes on the heap.
  auto t = std::make_unique<ModelTable>();
  // An empty place between two used product ids is skipped, and 0 itself finds nothing.
  ASSERT_TRUE(t->Register(Row("Gap", 0x1111, 0, 0x2222)));
  // Stopping at the first empty id place would miss 0x2222 here.
  EXPECT_EQ(t->FindByUsbId(kMakerUsbVendorId, 0x2222), t->Pointers()[0]);
  EXPECT_EQ(t->FindByProductId(0), nullptr);
  // The first record listing a product id wins.
  ASSERT_TRUE(t->Register(Row("Second", 0x2222)));
  EXPECT_STREQ(t->FindByProductId(0x2222)->cls, "Gap");

  ModelRow bad = Row("Bad", 1);
  bad.preview = 2;  // more resolutions than the table has
  EXPECT_FALSE(t->Register(bad));

  // Starting at 2 shows that the refused row used up no slot. All these rows share one product id,
  // so a repeated id is no reason to refuse a row.
  for (size_t i = 2; i < ModelTable::kSlots; ++i) ASSERT_TRUE(t->Register(Row("Fill", 0x3000)));
  EXPECT_EQ(t->RegisteredCount(), ModelTable::kSlots);
  // A full table refuses the row and stays as it was: the new product id is not found afterwards.
  EXPECT_FALSE(t->Register(Row("Over", 0x4000)));
  EXPECT_EQ(t->FindByProductId(0x4000), nullptr);
  EXPECT_EQ(t->Pointers()[ModelTable::kSlots - 1], &t->Slot(ModelTable::kSlots - 1)->model);
}

TEST(ModelTable, RuntimeRecordsAreCopiedCompletedAndNotListed) {
  auto t = std::make_unique<ModelTable>();
  ASSERT_TRUE(t->Register(Row("Static", 0x1000)));

  std::string cls = "GigeCam";
  std::u16string name = u"Network camera";
  std::vector<ResolutionEntry> res = {{2448, 2048, 20, 1, 1}, {1224, 1024, 40, 2, 1}};
  DeviceModel d{};
  d.name = name.c_str();
  d.cls = cls.c_str();
  d.flag = FLAG_CMOS | FLAG_RAW8 | FLAG_RAW12 | FLAG_GIGE_CLASS1 | FLAG_CGHDR;
  d.preview = 2;
  d.restable = res.data();
  const DeviceModel* m = t->AddRuntimeRecord(d, true);
  ASSERT_NE(m, nullptr);
  // The caller's buffers go away; the record must not depend on them.
  cls = "XXXXXXX";
  // The new texts are as long as the old ones, so they overwrite the same memory, and a record
  // that had kept the pointer would now show the X characters.
  name = u"XXXXXXXXXXXXXX";
  res.assign(2, ResolutionEntry{});

  EXPECT_EQ(m, &t->Slot(1)->model);
  // A runtime record has no factory, and the two lines below show that it is neither listed nor
  // counted as registered.
  EXPECT_EQ(t->Slot(1)->factory, nullptr);
  EXPECT_EQ(t->Pointers()[1], nullptr);
  EXPECT_EQ(t->RegisteredCount(), 1u);
  EXPECT_STREQ(m->cls, "GigeCam");
  EXPECT_EQ(Name(m), u"Network camera");
  EXPECT_EQ(m->restable[1].width, 1224u);
  // Filled in from the largest resolution; the caller left it 0.
  EXPECT_EQ(m->maxwidth, 2448u);
  EXPECT_EQ(m->maxbitdepth, 16) << "hdr formats listed";
  // FLAG_CGHDR from the caller must not bring FLAG_CG with it.
  EXPECT_FALSE(m->flag & FLAG_CG);
  EXPECT_EQ(m->usbblocksize, 0) << "not a USB record";
  EXPECT_EQ(t->FindByClass("GigeCam"), m);

  // The same kind again gives the same record, not a second slot. The same class under another
  // name, with other resolution sizes or rates, or without the high-depth formats is another
  // kind with a record of its own: a record is shared only where every field agrees.
  const std::vector<ResolutionEntry> same = {{2448, 2048, 20, 1, 1}, {1224, 1024, 40, 2, 1}};
  const std::vector<ResolutionEntry> slower = {{2448, 2048, 5, 1, 1}, {1224, 1024, 10, 2, 1}};
  // The texts and resolutions have the same contents at other addresses, so the comparison has to
  // go by content, not by pointer.
  DeviceModel again = d;
  again.cls = "GigeCam";
  again.name = u"Network camera";
  again.restable = same.data();
  EXPECT_EQ(t->AddRuntimeRecord(again, true), m);
  const std::vector<ResolutionEntry> smaller = {{2448, 2048, 20, 1, 1}, {612, 512, 40, 4, 1}};
  // Four copies, each of which differs from the first record in one respect.
  DeviceModel renamed = again, resized = again, fewer = again, paced = again;
  renamed.name = u"Other camera";
  resized.restable = smaller.data();
  paced.restable = slower.data();
  fewer.preview = 1;
  size_t slot = 2;
  // The last one equals the first record in every field passed, but comes with false instead of
  // true and so is a kind of its own.
  for (const DeviceModel* other : {&renamed, &resized, &fewer, &paced, &again}) {
    const DeviceModel* r = t->AddRuntimeRecord(*other, false);
    // Each new kind takes the next free slot, here 2 to 6, and the repeated call below must not
    // take another.
    EXPECT_EQ(r, &t->Slot(slot++)->model);
    EXPECT_EQ(t->AddRuntimeRecord(*other, false), r);
  }
  EXPECT_EQ(t->Slot(slot), nullptr);
  EXPECT_EQ(t->FindByClass("GigeCam"), m);  // the first of its class
  // This lookup sees only registered rows, while FindByClass also finds runtime records.
  EXPECT_EQ(t->FindRegisteredByClass("GigeCam"), nullptr);
  EXPECT_EQ(t->FindRegisteredByClass("Static"), &t->Slot(0)->model);

  // Three unusable descriptions: 17 resolutions without a table, one resolution without a table,
  // and no class name. The last has no resolutions, so only the missing name can be the reason.
  DeviceModel unusable = again;
  unusable.cls = "Other";
  unusable.restable = nullptr;
  unusable.preview = 17;
  EXPECT_EQ(t->AddRuntimeRecord(unusable, false), nullptr);
  unusable.preview = 1;  // resolutions without a table
  EXPECT_EQ(t->AddRuntimeRecord(unusable, false), nullptr);
  unusable.cls = nullptr;
  unusable.preview = 0;
  EXPECT_EQ(t->AddRuntimeRecord(unusable, false), nullptr);
}

// Several writers add the same kinds at once while readers search. Each kind must end up in
// exactly one slot, and a reader must never meet a half-written record.
TEST(ModelTable, RuntimeRecordsFromManyThreadsWhileOthersLookUp) {
  auto t = std::make_unique<ModelTable>();
  ASSERT_TRUE(t->Register(Row("Static", 0x1000)));
  constexpr int kWriters = 6, kKinds = 40;
  // The first flag lets the threads start together, and the second ends the readers.
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> threads;
  // Sized in advance, so each writer fills only its own inner vector and needs no lock.
  std::vector<std::vector<const DeviceModel*>> got(kWriters, std::vector<const DeviceModel*>(kKinds));
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < kKinds; ++k) {
        // Each writer starts 7 kinds after the one before it and goes round all 40, so the same
        // kind is requested at different moments: writer 0 starts with Kind0, writer 1 with Kind7.
        const std::string cls = "Kind" + std::to_string((k + w * 7) % kKinds);
        DeviceModel d{};
        d.cls = cls.c_str();
        d.flag = FLAG_CMOS | FLAG_RAW8 | FLAG_GIGE_CLASS2;
        // The class text dies at the end of this round, so the record needs its own copy. No
        // resolutions are given, which is allowed as long as preview is 0.
        got[w][(k + w * 7) % kKinds] = t->AddRuntimeRecord(d, false);
      }
    });
  }
  std::atomic<int> seen{0};
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      while (!stop) {
        // Once found, the record must already have its full class name.
        if (const DeviceModel* m = t->FindByClass("Kind7")) seen += std::strcmp(m->cls, "Kind7") == 0;
        // The static row must stay visible while records are added; a miss pushes the counter far
        // below zero, which the check after the joins catches.
        if (t->FindByProductId(0x1000) == nullptr) seen = -1000000;
      }
    });
  }
  go = true;
  // The writers are joined before the readers are told to stop, so the lookups go on for as long
  // as records are being added.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  stop = true;
  for (size_t i = kWriters; i < threads.size(); ++i) threads[i].join();

  EXPECT_GE(seen.load(), 0);
  for (int k = 0; k < kKinds; ++k) {
    const DeviceModel* m = got[0][k];
    ASSERT_NE(m, nullptr);
    // Every writer must have received the same pointer for a kind, whichever of them created it.
    for (int w = 1; w < kWriters; ++w) EXPECT_EQ(got[w][k], m) << "one slot per class name";
    EXPECT_EQ(t->FindByClass(("Kind" + std::to_string(k)).c_str()), m);
  }
  // The records took the slots right after the static row, none beyond.
  for (size_t i = 1; i <= kKinds; ++i) EXPECT_NE(t->Slot(i), nullptr);
  EXPECT_EQ(t->Slot(kKinds + 1), nullptr);
  // However many runtime records there are, the pointer list still ends right after the static
  // row.
  for (size_t i = 1; i < ModelTable::kSlots; ++i) EXPECT_EQ(t->Pointers()[i], nullptr);
}

}  // namespace
