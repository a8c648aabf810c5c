// The browse list on real folders: what is listed (images, links, case), the sort orders, files
// appearing, changing and vanishing, the status texts, bad files, and the thread's pass.
#include "tests/app/browse/BrowseFixture.h"

#include <QDir>

#include "app/browse/ThumbnailCache.h"

using namespace browsetest;
namespace fs = std::filesystem;

// Scan alone decides membership, since no pass has run when the names are compared. A directory
// named like an image, a .lnk that is plain text, a dangling link and a link to a text file must
// all stay out.
TEST_F(BrowseModuleFixture, ScanListsImagesAndLinksToImagesOnly) {
  testutil::TempDir other("browseother");
  ASSERT_TRUE(WriteImage(dir.path / "a.png", 8, 4));
  ASSERT_TRUE(WriteImage(dir.path / "A.png", 8, 4));
  ASSERT_TRUE(WriteImage(dir.path / "b.tif", 8, 4));
  ASSERT_TRUE(WriteImage(other.path / "far.jpg", 30, 10));
  WriteText(dir.path / "note.txt", "x");
  WriteText(dir.path / "readme", "x");
  WriteText(dir.path / "plain.lnk", "not a link");
  WriteText(other.path / "text.txt", "x");
  fs::create_directory(dir.path / "sub.png");
  fs::create_symlink(other.path / "far.jpg", dir.path / "far.jpg.lnk");
  fs::create_symlink("../missing.png", dir.path / "dangling.lnk");
  fs::create_symlink(other.path / "text.txt", dir.path / "text.lnk");
  fs::create_symlink(other.path / "far.jpg", dir.path / "alias.png");  // read through the link

  M().folder = Folder();
  M().ScanFolder();
  M().Sort();
  // Code unit order puts "A.png" before "a.png", and "a.png" before "alias.png" because '.' sorts
  // below 'l'.
  EXPECT_EQ(Names(), (std::vector<QString>{"A.png", "a.png", "alias.png", "b.tif", "far.jpg.lnk"}));
  browse::BrowseItem* link = Find("far.jpg.lnk");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Target(), Q(other.path / "far.jpg"));
  // Target() is the resolved file, while Path() stays that of the link itself inside the browsed
  // folder.
  EXPECT_EQ(link->Path(), Folder() + "far.jpg.lnk");
  EXPECT_FALSE(Find("alias.png")->IsShortcut());

  // The shortcut takes its size and type key from its target.
  ASSERT_TRUE(ShowAndPass(Folder()));
  // ShowAndPass scans the folder again, so the item is looked up anew instead of through the
  // pointer from before.
  link = Find("far.jpg.lnk");
  EXPECT_EQ(link->sourceWidth.load(), 30);
  EXPECT_EQ(link->sourceHeight.load(), 10);
  int jpg = 0;
  // Finds the position of jpg in the format table, whose end is an entry with a null extension;
  // the expected key thus follows the table's own order.
  for (const FlorixExt* e = Florix_ExtFmt(); e->extension && QString(e->extension) != "jpg"; ++e) ++jpg;
  EXPECT_EQ(M().FormatIndex(*link), jpg);
  EXPECT_NE(M().FormatIndex(*Find("alias.png")), jpg) << "a link of another name is the type its name says";
}

TEST_F(BrowseModuleFixture, SortKeysAndModes) {
  struct File {
    const char* name;
    int w, h;
  } files[] = {{"axx.png", 20, 10}, {"Bxx.png", 10, 20}, {"c.tif", 40, 5}, {"d.png", 5, 40}, {"e.jpg", 30, 30}};
  for (const File& f : files) ASSERT_TRUE(WriteImage(dir.path / f.name, f.w, f.h));
  ASSERT_TRUE(ShowAndPass(Folder()));
  // The type keys are read from the module, so the expected order does not assume how the format
  // table is arranged. The byType list starts in name order, and the stable sort keeps that order
  // among files of one type.
  const int tif = M().FormatIndex(*Find("c.tif")), png = M().FormatIndex(*Find("d.png")), jpg = M().FormatIndex(*Find("e.jpg"));
  std::vector<std::pair<int, QString>> byType = {{png, "Bxx.png"}, {png, "axx.png"}, {tif, "c.tif"}, {png, "d.png"}, {jpg, "e.jpg"}};
  std::stable_sort(byType.begin(), byType.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<QString> typeOrder;
  for (auto& p : byType) typeOrder.push_back(p.second);
  // Keys 3 and 4 sort by width and height: the widths 5, 10, 20, 30, 40 give d, Bxx, axx, e, c.
  // Mode 1 is the exact reverse of mode 0, ties included.
  const struct {
    int by, mode;
    std::vector<QString> order;
  } cases[] = {
      {0, 0, {"Bxx.png", "axx.png", "c.tif", "d.png", "e.jpg"}},  // code unit order: capitals first
      {0, 1, {"e.jpg", "d.png", "c.tif", "axx.png", "Bxx.png"}},
      {1, 0, typeOrder},
      // 200, 200, 200, 200, 900 pixels: equal counts by width, then path
      {2, 0, {"d.png", "Bxx.png", "axx.png", "c.tif", "e.jpg"}},
      {2, 1, {"e.jpg", "c.tif", "axx.png", "Bxx.png", "d.png"}},
      {3, 0, {"d.png", "Bxx.png", "axx.png", "e.jpg", "c.tif"}},
      {4, 0, {"c.tif", "axx.png", "Bxx.png", "e.jpg", "d.png"}},
  };
  for (const auto& c : cases) {
    M().sortBy = c.by;
    M().sortMode = c.mode;
    M().Sort();
    EXPECT_EQ(Names(), c.order) << "key " << c.by << " mode " << c.mode;
    // Sort reports whether the order changed, so a second call with the same key and mode must
    // return false.
    EXPECT_FALSE(M().Sort()) << "sorting again keeps the order";
  }
}

TEST_F(BrowseModuleFixture, NewFilesAppendAndRecheckSeesChangesAndRemovals) {
  ASSERT_TRUE(WriteImage(dir.path / "b.png", 8, 8));
  ASSERT_TRUE(WriteImage(dir.path / "c.png", 8, 8));
  // Fixed old times make the later change to 2000000 a certain difference, however coarse the file
  // system's clock is.
  SetMTime(dir.path / "b.png", 1000000);
  SetMTime(dir.path / "c.png", 1000000);
  ASSERT_TRUE(ShowAndPass(Folder()));
  QString cacheOfB;
  // The path is worked out with the same cache root and volume test the module uses, and kept so
  // the file can be looked for again after the source changes.
  ASSERT_TRUE(browse::ThumbnailCachePath(M().CacheRoot(), Folder() + "b.png", *volumes, &cacheOfB));
  ASSERT_TRUE(QFile::exists(cacheOfB));

  ASSERT_TRUE(WriteImage(dir.path / "a.png", 8, 8));
  // The list is held from here until Resume hands it back, as in ShowAndPass, while the test adds
  // to it and rechecks its items.
  auto held = M().AcquireList();
  EXPECT_TRUE(M().AddNewFiles(Folder()));
  EXPECT_EQ(Names(), (std::vector<QString>{"b.png", "c.png", "a.png"})) << "new files go to the end";
  EXPECT_FALSE(M().AddNewFiles(Folder()));

  // Recheck gives 0 for nothing to do, 1 for a source that is gone and 2 for one that changed. An
  // item no pass has loaded yet gives 0 as well.
  EXPECT_EQ(M().Recheck(*Find("a.png")), 0) << "never loaded";
  EXPECT_EQ(M().Recheck(*Find("b.png")), 0);
  ASSERT_TRUE(WriteImage(dir.path / "b.png", 16, 8));
  SetMTime(dir.path / "b.png", 2000000);
  // Recheck does more than report: the item stops being ready and its cache file is deleted, as
  // the next two checks show.
  EXPECT_EQ(M().Recheck(*Find("b.png")), 2);
  EXPECT_FALSE(Find("b.png")->Ready());
  EXPECT_FALSE(QFile::exists(cacheOfB)) << "a changed source loses its cache file";
  fs::remove(dir.path / "c.png");
  EXPECT_EQ(M().Recheck(*Find("c.png")), 1);
  M().Resume(held, 0);
}

TEST_F(BrowseModuleFixture, ShortcutRetargetedIsChanged) {
  testutil::TempDir other("browseother");
  ASSERT_TRUE(WriteImage(other.path / "one.png", 8, 8));
  ASSERT_TRUE(WriteImage(other.path / "two.png", 12, 8));
  fs::create_symlink(other.path / "one.png", dir.path / "pic.lnk");
  ASSERT_TRUE(ShowAndPass(Folder()));
  auto held = M().AcquireList();
  browse::BrowseItem* item = Find("pic.lnk");
  ASSERT_TRUE(item);
  EXPECT_EQ(M().Recheck(*item), 0);
  fs::remove(dir.path / "pic.lnk");
  // The link keeps its name and only its destination differs, so the change has to be noticed
  // through the target. Recheck also stores the new target, without another scan.
  fs::create_symlink(other.path / "two.png", dir.path / "pic.lnk");
  EXPECT_EQ(M().Recheck(*item), 2);
  EXPECT_EQ(item->Target(), Q(other.path / "two.png"));
  // Only the link goes away. Its target two.png still exists, yet the item counts as removed.
  fs::remove(dir.path / "pic.lnk");
  EXPECT_EQ(M().Recheck(*item), 1);
  M().Resume(held, 0);
}

TEST_F(BrowseModuleFixture, EmptyFolderEndsAtOnceAndNoFolderLeavesTheThreadAsleep) {
  // No folder: the list empties, nothing wakes the thread, sorting by size stays disabled.
  M().folder.clear();
  M().ScanFolder();
  EXPECT_TRUE(M().Items().empty());
  EXPECT_EQ(M().thumbsDone.load(), 0);
  EXPECT_EQ(view.done, 0);
  // The folder exists but holds nothing, so the pass has no items to work on and must still report
  // its end, or this wait would run into its limit.
  ASSERT_TRUE(ShowAndPass(Folder()));
  EXPECT_EQ(M().thumbsDone.load(), 1);
  EXPECT_EQ(view.done, 1);
}

TEST_F(BrowseModuleFixture, BadFilesGetNoThumbnailAndThePassGoesOn) {
  ASSERT_TRUE(WriteImage(dir.path / "a_good.png", 40, 30));
  WriteText(dir.path / "b_empty.png", "");
  WriteText(dir.path / "c_text.tif", "this is text, not a TIFF file\n");
  {
    // A JPEG cut after its first kilobyte.
    ASSERT_TRUE(WriteImage(dir.path / "tmp.jpg", 200, 200));
    std::ifstream in(dir.path / "tmp.jpg", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The full JPEG serves only as a source of bytes and is removed below, so it adds no eighth
    // item to the list.
    WriteText(dir.path / "d_cut.jpg", bytes.substr(0, 1024));
    fs::remove(dir.path / "tmp.jpg");
  }
  {
    // A BMP header that claims 100000 x 100000 pixels of 24 bits over a few bytes.
    std::string bmp(54, '\0');
    // Copies four bytes at a time with memcpy because header offsets such as 2 and 10 are not
    // aligned for a 32-bit store.
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(2, 54 + 16);
    put(10, 54);
    put(14, 40);
    // At 3 bytes a pixel a row takes 300000 bytes and the image 30000000000, more than 32 bits can
    // hold, while only 16 bytes of pixel data follow the header.
    put(18, 100000);
    put(22, 100000);
    bmp[26] = 1;
    bmp[28] = 24;
    WriteText(dir.path / "e_huge.bmp", bmp + std::string(16, '\x7f'));
  }
  ASSERT_TRUE(WriteImage(dir.path / "f_refused.png", 10, 10));
  // The file itself is a valid image; the maker returns an empty result for its name. Make reads
  // this set without taking its lock, so it is filled before the pass begins.
  maker->refuse.insert("f_refused.png");
  ASSERT_TRUE(WriteImage(dir.path / "z_last.png", 30, 40));
  std::vector<std::pair<std::string, uintmax_t>> before;
  for (auto& e : fs::directory_iterator(dir.path)) before.emplace_back(e.path().filename().string(), e.file_size());
  // Directory iteration has no fixed order, so both snapshots are sorted before they are compared.
  std::sort(before.begin(), before.end());

  ASSERT_TRUE(ShowAndPass(Folder()));
  ASSERT_EQ(M().Items().size(), 7u);
  for (const auto& item : M().Items()) {
    // Ready means the item has been dealt with, not that it worked: a failed file is ready with a
    // null Large().
    EXPECT_TRUE(item->Ready()) << item->FileName().toStdString();
    const bool good = item->FileName() == "a_good.png" || item->FileName() == "z_last.png";
    EXPECT_EQ(item->Large() != nullptr, good) << item->FileName().toStdString();
  }
  // The last name in the list still gets its thumbnail after five failures, and at the source's
  // own width, so a small image is not enlarged.
  EXPECT_EQ(Find("z_last.png")->Large()->width, 30);
  std::vector<std::pair<std::string, uintmax_t>> after;
  for (auto& e : fs::directory_iterator(dir.path)) after.emplace_back(e.path().filename().string(), e.file_size());
  std::sort(after.begin(), after.end());
  // Cache files go under the separate cache root, and the probe of SettleTimes is written beside
  // the folder, not in it.
  EXPECT_EQ(before, after) << "nothing in the folder changes";
}

TEST_F(BrowseModuleFixture, AstronomyEditionSurvivesDamagedSerAndFits) {
  // SetUp has already started the module without astronomy. Starting again resets it and rebuilds
  // the format table, which must happen before the scan for the .ser and .fits names to be listed.
  Start(true);
  WriteText(dir.path / "a.ser", std::string("LUCAM-RECORDER") + std::string(40, '\xff'));
  // The first 30 characters and 50 spaces fill one 80-character FITS card; the second card breaks
  // off after its value and no END follows.
  WriteText(dir.path / "b.fits", "SIMPLE  =                    T" + std::string(50, ' ') + "NAXIS1  = 99999999");
  WriteText(dir.path / "c.fit", "");
  ASSERT_TRUE(WriteImage(dir.path / "d.png", 12, 6));
  ASSERT_TRUE(ShowAndPass(Folder()));
  ASSERT_EQ(Names(), (std::vector<QString>{"a.ser", "b.fits", "c.fit", "d.png"}));
  for (const char* bad : {"a.ser", "b.fits", "c.fit"}) EXPECT_EQ(Find(bad)->Large(), nullptr) << bad;
  EXPECT_TRUE(Find("d.png")->Large());
}

TEST_F(BrowseModuleFixture, StatusTexts) {
  testutil::TempDir other("browseother");
  ASSERT_TRUE(WriteImage(dir.path / "a.png", 40, 30));
  ASSERT_TRUE(WriteImage(dir.path / "b.png", 40, 30));
  ASSERT_TRUE(WriteImage(dir.path / "c.png", 20, 30));
  ASSERT_TRUE(WriteImage(other.path / "far.png", 8, 8));
  fs::create_symlink(other.path / "far.png", dir.path / "d.lnk");
  fs::create_symlink(dir.path / "a.png", dir.path / "e.lnk");
  M().folder = Folder();
  M().ScanFolder();
  M().Sort();
  // Clears the whole selection first, so each case stands alone. Names must be in the list, since
  // the result of Find is used unchecked.
  auto select = [&](std::initializer_list<const char*> names) {
    for (const auto& i : M().Items()) i->SetSelected(false);
    for (const char* n : names) Find(n)->SetSelected(true);
  };
  select({"a.png", "b.png"});
  EXPECT_EQ(M().SizePaneText(), "Waiting...") << "before the thumbnails";
  EXPECT_EQ(M().CountPaneText(), "2, 5");
  EXPECT_EQ(M().ItemStatusText(), "");
  ASSERT_TRUE(ShowAndPass(Folder()));
  // Several selected items show "selected, total", a single one "position/total". The size appears
  // only when all selected items agree, and a link shows its target's size. A target in the
  // browsed folder is given by name alone, one elsewhere by its full path.
  const struct {
    std::initializer_list<const char*> sel;
    QString status, count, size;
  } cases[] = {
      {{"a.png", "b.png"}, "", "2, 5", "40 x 30"},
      {{"a.png", "c.png"}, "", "2, 5", ""},
      {{"b.png"}, "b.png", "2/5", "40 x 30"},
      {{"d.lnk"}, "d.lnk --> " + Q(other.path / "far.png"), "4/5", "8 x 8"},
      {{"e.lnk"}, "e.lnk --> a.png", "5/5", "40 x 30"},
      {{}, "", "0, 5", ""},
  };
  for (const auto& c : cases) {
    select(c.sel);
    EXPECT_EQ(M().ItemStatusText(), c.status);
    EXPECT_EQ(M().CountPaneText(), c.count);
    EXPECT_EQ(M().SizePaneText(), c.size);
  }
}
