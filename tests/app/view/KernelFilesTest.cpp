// The kernel page's lists: the user kernel files (both forms, damaged files), the built-in
// seeds, and the kernel editor driven through its window offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstring>
#include <map>
#include <utility>

#include "app/widgets/UpDownField.h"
#include "app/imaging/KerStructDlg.h"
#include "app/imaging/KernelLists.h"
#include "app/core/PddllKey.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"

namespace {

// Follows the two kernel lists, structuring elements and convolution kernels, between the built-in
// table, the files on disk and the editor dialog. Small byte builders assemble kernel files by
// hand, so reading and writing are checked against a layout that does not come from the code under
// test. The fixture redirects the data folder and the profile to temporary places and restores the
// process settings afterwards. A stored FirstOpen value marks that the files exist and are to be
// read. Editor tests register a handler first and then run the page command, because that command
// blocks until the dialog closes.
const QStringList kBuiltinStructuring = {"Circle 5x5", "Circle 7x7", "Colomn 1x3", "Cross 3x3", "Ring 3x3",
                                         "Ring 5x5",   "Ring 7x7",   "Row 3x1",    "Square 2x2"};
// In the order the list shows them; tests compute insert positions from it. The trailing space in
// "sculpt " belongs to the name and is needed to find it.
const QStringList kBuiltinConvolution = {
    "higauss 5x5",  "higauss 7x7",  "higauss 9x9", "hipass 3x3",  "hipass 5x5",   "hipass 7x7",  "horzedge 3x3",
    "horzedge 5x5", "horzedge 7x7", "laplace 3x3", "laplace 5x5", "laplace 7x7",  "sculpt ",     "tophat 3x3",
    "tophat 5x5",   "tophat 7x7",   "unsharp 3x3", "unsharp 5x5", "unsharp 7x7",  "vertedge 3x3", "vertedge 5x5",
    "vertedge 7x7", "well 3x3",     "well 5x5",    "well 7x7"};

// Known bytes of a kernel file, little-endian.
struct KernelBytes {
  std::string b;
  // Appends four bytes, lowest first. The unsigned copy keeps the shifts well defined for negative
  // values: -1 becomes four bytes of 0xFF.
  KernelBytes& I(int32_t v) {
    const uint32_t u = uint32_t(v);
    for (int s = 0; s < 32; s += 8) b.push_back(char(u >> s & 0xFF));
    return *this;
  }
  // The length counts UTF-16 units, not bytes, and no terminator follows: "Mine" is written as 4
  // and then 8 bytes.
  KernelBytes& Wide(const std::u16string& s) {
    I(int32_t(s.size()));
    for (char16_t c : s) {
      b.push_back(char(c & 0xFF));
      b.push_back(char(c >> 8));
    }
    return *this;
  }
  // The older form of a name: a byte count followed by the bytes themselves.
  KernelBytes& Narrow(const std::string& s) {
    I(int32_t(s.size()));
    b += s;
    return *this;
  }
  // Writes no length, so a test can state one that breaks the rules and supply the bytes
  // separately.
  KernelBytes& Raw(const std::string& s) {
    b += s;
    return *this;
  }
};

// One record: a w x h box, anchor (ax, ay), taps (dx, dy, weight).
struct Tap {
  // Offsets from the anchor. A positive dx goes right and a positive dy goes up, against the row
  // order of the grid.
  int32_t dx, dy, w;
};
// Fixes the field order: six numbers, the offsets, the name, then the weights, so the name
// separates the two arrays. The name comes from a callback because its form differs between the
// file versions. One tap with a one-letter wide name takes 24 + 8 + 6 + 4 = 42 bytes.
KernelBytes& KernelRecord(KernelBytes& out, int32_t w, int32_t h, int32_t ax, int32_t ay, const std::vector<Tap>& taps,
              const std::function<void(KernelBytes&)>& name, int32_t boost = 0) {
  out.I(w).I(h).I(ax).I(ay).I(int32_t(taps.size())).I(boost);
  for (const Tap& t : taps) out.I(t.dx).I(t.dy);
  name(out);
  for (const Tap& t : taps) out.I(t.w);
  return out;
}

std::string OneWideKernel(const std::u16string& name) {
  KernelBytes f;
  // The marker -1 announces the newer form with wide names, and the real count follows it.
  f.I(-1).I(1);
  KernelRecord(f, 3, 3, 1, 1, {{0, 0, 1}}, [&](KernelBytes& o) { o.Wide(name); });
  return f.b;
}

// Position -> summed weight; what a convolution makes of the taps.
std::map<std::pair<int, int>, int64_t> Footprint(const ConvolutionKernel* k) {
  std::map<std::pair<int, int>, int64_t> m;
  // The offsets are x, y pairs in one array. Summing into a map makes two kernels equal when they
  // have the same effect, even if taps are repeated or in another order.
  for (int i = 0; i < k->count; ++i) m[{k->offsets[2 * i], k->offsets[2 * i + 1]}] += k->weights[i];
  return m;
}

class KernelFilesTest : public ::testing::Test {
 protected:
  // The data folder is built from the organisation and application names under XDG_DATA_HOME, so
  // all three are replaced before a test touches a kernel file.
  void SetUp() override {
    org_ = QCoreApplication::organizationName();
    app_ = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName("TestCompany");
    QCoreApplication::setApplicationName("TestProduct");
    dataHome_ = qgetenv("XDG_DATA_HOME");
    // Stored separately because qgetenv returns an empty array both for an unset variable and for
    // an empty one, and TearDown must restore the right state.
    hadDataHome_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    PddllKey::Open(profile_.profile.get());
  }
  void TearDown() override {
    // Closes the key first, while the profile it was opened on still exists.
    PddllKey::Open(nullptr);
    if (hadDataHome_) qputenv("XDG_DATA_HOME", dataHome_);
    else qunsetenv("XDG_DATA_HOME");
    QCoreApplication::setOrganizationName(org_);
    QCoreApplication::setApplicationName(app_);
  }

  QString Folder() const { return data_.filePath("TestCompany/TestProduct"); }
  QString FilePath(const char* name) const { return Folder() + "/" + name; }
  void Write(const char* name, const std::string& bytes) {
    // The temporary folder starts empty, so the two levels below it have to be created before the
    // first file.
    QDir().mkpath(Folder());
    QFile f(FilePath(name));
    // A failure here leaves this helper but not the calling test.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), qint64(bytes.size()));
  }
  std::string Read(const char* name) const {
    QFile f(FilePath(name));
    // A missing file reads as empty content, so the byte comparison in the caller fails and
    // reports it.
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray a = f.readAll();
    return std::string(a.constData(), size_t(a.size()));
  }
  // Puts the value in the state that a first opening leaves behind.
  void FilesRead() { PddllKey::Current()->SetDword("Share_Data", "FirstOpen", 0); }

  // Opens the editor through the page command and runs `act` in it.
  bool RunEditor(bool edit, int kind, int& index, const std::function<void(CKerStructDlg*)>& act) {
    // The handler must be in place before the command runs, because the command does not return
    // until the dialog is closed.
    OnModal([act](QDialog* d) {
      auto* dlg = dynamic_cast<CKerStructDlg*>(d);
      ASSERT_NE(dlg, nullptr);
      act(dlg);
      // An editor that refused OK is still open at this point. Rejecting it lets the command
      // return, with false as its result.
      if (dlg->isVisible()) dlg->reject();
    });
    return edit ? lists_.OnEditKernel(nullptr, kind, index) : lists_.OnNewKernel(nullptr, kind, index);
  }
  // The OK button is found by its object name, "1".
  static void Ok(CKerStructDlg* d) { d->findChild<QPushButton*>("1")->click(); }
  static void Type(QLineEdit* e, const QString& text) {
    // Selecting the old text makes the typed keys replace it. Real key events are used because
    // setText does not emit the signal for edits by the user.
    e->selectAll();
    QTest::keyClicks(e, text);
  }

  QTemporaryDir data_;
  TempProfile profile_;
  QString org_, app_;
  QByteArray dataHome_;
  bool hadDataHome_ = false;
  ui::ScriptedPrompter prompter_;
  // Declared after the prompter it refers to, so it is destroyed first and the prompter outlives
  // its installation.
  ui::ScopedPrompter scoped_{prompter_};
  KernelLists lists_;
};

TEST_F(KernelFilesTest, FirstOpeningWritesBothFilesFromTheBuiltinKernelsThenReadsThem) {
  // Nothing exists yet, so this call writes both files from the built-in table and then loads
  // them.
  lists_.InitialiseForPage();
  EXPECT_EQ(lists_.Names(kStructuringElements), kBuiltinStructuring);
  EXPECT_EQ(lists_.Names(kConvolutionKernels), kBuiltinConvolution);
  EXPECT_EQ(PddllKey::Current()->GetDword("Share_Data", "FirstOpen"), std::optional<uint32_t>(0));
  EXPECT_EQ(KernelFilePath("morkernel.dat"), std::filesystem::path(FilePath("morkernel.dat").toStdString()));

  // Newer form, every built-in record as it is in the table.
  const std::string con = Read("conkernel.dat");
  ASSERT_GE(con.size(), 8u);
  int32_t head[2];
  std::memcpy(head, con.data(), 8);
  // The marker of the newer form, followed by the number of records.
  EXPECT_EQ(head[0], -1);
  EXPECT_EQ(head[1], 25);
  std::optional<KernelArray> back = ReadKernelFile(con);
  ASSERT_TRUE(back);
  for (size_t i = 0; i < back->size(); ++i) {
    // Looked up by name, so the comparison does not depend on the order of the built-in table.
    const ConvolutionKernel* b = BuiltinKernelByName(kBuiltinConvolution[int(i)].toStdU16String().c_str());
    const ConvolutionKernel* k = (*back)[i].get();
    // Turned into strings because the names are character pointers, and comparing those would
    // compare addresses.
    EXPECT_EQ(std::u16string(k->name), std::u16string(b->name));
    EXPECT_EQ(std::tie(k->width, k->height, k->anchorX, k->anchorY, k->count, k->bias),
              std::tie(b->width, b->height, b->anchorX, b->anchorY, b->count, b->bias));
    // Two numbers per tap, hence the doubled count.
    EXPECT_EQ(std::vector<int32_t>(k->offsets, k->offsets + 2 * k->count),
              std::vector<int32_t>(b->offsets, b->offsets + 2 * b->count));
    EXPECT_EQ(std::vector<int32_t>(k->weights, k->weights + k->count),
              std::vector<int32_t>(b->weights, b->weights + b->count));
  }

  // From now on the files are what counts.
  Write("morkernel.dat", OneWideKernel(u"Mine"));
  // The stored value is 0 by now, so this call has to read the replaced file. Writing the built-in
  // kernels again would destroy the user's own.
  lists_.InitialiseForPage();
  EXPECT_EQ(lists_.Names(kStructuringElements), QStringList{"Mine"});
  EXPECT_EQ(lists_.Names(kConvolutionKernels), kBuiltinConvolution);
  EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(KernelFilesTest, OlderFormIsReadWithByteNamesAndWrittenBackInTheNewerForm) {
  FilesRead();
  KernelBytes mor;
  mor.I(3);  // no marker: names are bytes
  KernelRecord(mor, 3, 1, 1, 0, {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}, [](KernelBytes& o) { o.Narrow("Line"); });
  // These bytes are valid UTF-8 and are decoded as such.
  KernelRecord(mor, 1, 1, 0, 0, {{0, 0, 0}}, [](KernelBytes& o) { o.Narrow("Caf\xC3\xA9 utf8"); });
  // These bytes are not valid UTF-8 and are read as Windows-1252: 0xE9 is é and 0x80 is the euro
  // sign. The name ends at the zero byte, so "tail" is dropped; the length 11 is given because a
  // plain literal would already stop there.
  KernelRecord(mor, 1, 1, 0, 0, {{0, 0, 0}}, [](KernelBytes& o) { o.Narrow(std::string("Caf\xE9 \x80\0tail", 11)); });
  Write("morkernel.dat", mor.b);
  Write("conkernel.dat", OneWideKernel(u"\u00c5ngstr\u00f6m"));
  lists_.LoadKernelFiles();
  // Loading sorts the names, although "Line" is the first record in the file.
  EXPECT_EQ(lists_.Names(kStructuringElements),
            (QStringList{QString::fromUtf8("Caf\xC3\xA9 utf8"), QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC"), "Line"}));
  EXPECT_EQ(lists_.Names(kConvolutionKernels), QStringList{QString::fromUtf8("\xC3\x85ngstr\xC3\xB6m")});
  const ConvolutionKernel* line = lists_.At(kStructuringElements, 2);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(std::vector<int32_t>(line->offsets, line->offsets + 6), (std::vector<int32_t>{-1, 0, 0, 0, 1, 0}));

  // The next store writes both files in the newer form.
  int index = 0;
  prompter_.answers = {ui::IDYES};
  // Index 0 is the UTF-8 name. Deleting it triggers a store, and that store is what converts the
  // file.
  ASSERT_TRUE(lists_.OnDeleteKernel(nullptr, kStructuringElements, index));
  KernelBytes expect;
  // The marker is new here, and the two remaining records follow in sorted order with wide names.
  expect.I(-1).I(2);
  KernelRecord(expect, 1, 1, 0, 0, {{0, 0, 0}}, [](KernelBytes& o) { o.Wide(u"Caf\u00e9 \u20ac"); });
  KernelRecord(expect, 3, 1, 1, 0, {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}, [](KernelBytes& o) { o.Wide(u"Line"); });
  EXPECT_EQ(Read("morkernel.dat"), expect.b);
  EXPECT_EQ(Read("conkernel.dat"), OneWideKernel(u"\u00c5ngstr\u00f6m"));
}

TEST_F(KernelFilesTest, DamagedFilesGiveThatListsBuiltinKernels) {
  FilesRead();
  auto good = [](KernelBytes& f) {
    KernelRecord(f, 3, 3, 1, 1, {{-1, 1, 2}, {1, -1, 3}}, [](KernelBytes& o) { o.Wide(u"good"); });
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", ""});
  cases.push_back({"marker only", KernelBytes().I(-1).b});
  {
    KernelBytes f;
    f.I(-1).I(1);
    good(f);
    // Cuts into the last weight, so everything before it still reads correctly.
    cases.push_back({"truncated record", f.b.substr(0, f.b.size() - 3)});
  }
  {
    KernelBytes f;
    // Announces two records but supplies one.
    f.I(-1).I(2);
    good(f);
    cases.push_back({"count beyond the data", f.b});
  }
  // A record takes at least 28 bytes, so the file cannot hold anything near this count. It has to
  // be refused from the size of the data and not by trying to reserve room.
  cases.push_back({"count 2^31-1", KernelBytes().I(-1).I(0x7FFFFFFF).b});
  {
    KernelBytes f;
    // Written field by field because KernelRecord would supply the true length. As a signed number
    // this length is negative.
    f.I(-1).I(1).I(3).I(3).I(1).I(1).I(1).I(0).I(0).I(0).I(int32_t(0x80000000u));
    cases.push_back({"name length 2^31", f.b});
  }
  {
    KernelBytes f;
    // The length and the bytes agree and the weight follows, so the limit on the name length is
    // the one reason for refusing the file.
    f.I(1).I(3).I(3).I(1).I(1).I(1).I(0).I(0).I(0).I(256).Raw(std::string(256, 'a')).I(1);
    cases.push_back({"byte name of 256", f.b});
  }
  {
    KernelBytes f;
    f.I(-1).I(1);
    // The largest box, 9 x 9, has 81 cells, so 82 elements cannot all have a cell of their own.
    KernelRecord(f, 9, 9, 4, 4, std::vector<Tap>(82, Tap{0, 0, 1}), [](KernelBytes& o) { o.Wide(u"many"); });
    cases.push_back({"82 elements", f.b});
  }
  // With the anchor at (1, 1) in a 3 x 3 box the offsets may run from -1 to 1. The last tap is the
  // smallest 32-bit number, where adding or negating without care would wrap.
  for (Tap t : {Tap{2, 0, 1}, Tap{-2, 0, 1}, Tap{0, 2, 1}, Tap{0, -2, 1}, Tap{int32_t(0x80000000u), 0, 1}}) {
    KernelBytes f;
    f.I(-1).I(1);
    KernelRecord(f, 3, 3, 1, 1, {{0, 0, 1}, t}, [](KernelBytes& o) { o.Wide(u"out"); });
    cases.push_back({"offset outside the box", f.b});
  }
  for (auto [w, h] : {std::pair{10, 3}, std::pair{3, 0}, std::pair{-1, 3}}) {
    KernelBytes f;
    f.I(-1).I(1);
    KernelRecord(f, w, h, 0, 0, {}, [](KernelBytes& o) { o.Wide(u"size"); });
    cases.push_back({"size outside 1..9", f.b});
  }
  {
    KernelBytes f;
    f.I(-1).I(2);
    good(f);
    KernelRecord(f, 3, 3, 1, 1, {{0, 0, 1}}, [](KernelBytes& o) { o.Wide(u"tail"); });
    // The first record is intact, yet the list must not keep it: a damaged file is refused as a
    // whole.
    cases.push_back({"good record then a cut one", f.b.substr(0, f.b.size() - 1)});
  }
  // Values the convolution cannot sum in 32 bits (255 x the weights' magnitudes), and a boost
  // outside the editor's range.
  for (const std::vector<Tap>& taps : {std::vector<Tap>{{0, 0, int32_t(0x80000000u)}},
                                       std::vector<Tap>{{0, 0, INT32_MAX / 255 + 1}},
                                       std::vector<Tap>{{0, 0, INT32_MAX / 255}, {1, 0, -1}}}) {
    // The magnitudes may add up to INT32_MAX / 255 = 8,421,504. One more gives 255 * 8,421,505 =
    // 2,147,483,775, which is above 2,147,483,647. In the third case the -1 counts as 1 and does
    // not lower the sum.
    KernelBytes f;
    f.I(-1).I(1);
    KernelRecord(f, 3, 3, 1, 1, taps, [](KernelBytes& o) { o.Wide(u"wraps"); });
    cases.push_back({"weights beyond the 32-bit sums", f.b});
  }
  // The values right outside the range on both sides, and the smallest number, whose magnitude
  // does not fit into 32 bits.
  for (int32_t boost : {256, -256, INT32_MIN}) {
    KernelBytes f;
    f.I(-1).I(1);
    KernelRecord(f, 3, 3, 1, 1, {{0, 0, 1}}, [](KernelBytes& o) { o.Wide(u"boost"); }, boost);
    cases.push_back({"boost outside -255..255", f.b});
  }
  // An intact file for the other list, to prove that damage in one file leaves the other list
  // alone.
  Write("morkernel.dat", OneWideKernel(u"kept"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("conkernel.dat", c.bytes);
    // Empties both lists, so what is checked below comes from this load and not from the case
    // before.
    lists_.Clear();
    prompter_.shown.clear();
    lists_.LoadKernelFiles();
    EXPECT_EQ(lists_.Names(kConvolutionKernels), kBuiltinConvolution);
    EXPECT_EQ(lists_.Names(kStructuringElements), QStringList{"kept"});
    // The user is told which file was refused.
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_TRUE(prompter_.shown[0].text.contains(FilePath("conkernel.dat")));
  }

  // The largest weights and boost the convolution can take are kept.
  {
    KernelBytes f;
    f.I(-1).I(1);
    // 8,421,503 + 1 reaches the allowed sum exactly, and -255 is the end of the boost range.
    KernelRecord(f, 3, 3, 1, 1, {{0, 0, INT32_MAX / 255 - 1}, {1, 0, -1}}, [](KernelBytes& o) { o.Wide(u"edge"); },
                 -255);
    Write("conkernel.dat", f.b);
    lists_.Clear();
    prompter_.shown.clear();
    lists_.LoadKernelFiles();
    EXPECT_EQ(lists_.Names(kConvolutionKernels), QStringList{"edge"});
    EXPECT_TRUE(prompter_.shown.empty());
  }

  // A negative count is an empty list, not a damaged file.
  Write("conkernel.dat", KernelBytes().I(-1).I(-5).b);
  lists_.Clear();
  lists_.LoadKernelFiles();
  // An empty list is a valid state. Putting the built-in kernels back would undo the user's
  // deletions.
  EXPECT_EQ(lists_.Count(kConvolutionKernels), 0);
}

TEST_F(KernelFilesTest, AMissingFileGivesOnlyItsOwnListTheBuiltinKernels) {
  FilesRead();
  Write("morkernel.dat", OneWideKernel(u"only"));
  lists_.LoadKernelFiles();  // no conkernel.dat
  EXPECT_EQ(lists_.Names(kStructuringElements), QStringList{"only"});
  EXPECT_EQ(lists_.Names(kConvolutionKernels), kBuiltinConvolution);

  // The same check with the roles of the two files exchanged.
  QFile::remove(FilePath("morkernel.dat"));
  Write("conkernel.dat", OneWideKernel(u"conv"));
  lists_.Clear();
  lists_.LoadKernelFiles();
  EXPECT_EQ(lists_.Names(kStructuringElements), kBuiltinStructuring);
  EXPECT_EQ(lists_.Names(kConvolutionKernels), QStringList{"conv"});
}

TEST_F(KernelFilesTest, AFailedWriteIsReportedAndTheOtherFileIsStillWritten) {
  lists_.AddBuiltinKernels();
  // The folder is not empty, so it cannot simply be replaced by a file and the write has to fail.
  QDir().mkpath(FilePath("morkernel.dat") + "/blocked");  // a folder where the file belongs
  // The result covers both files: it is false although the second one was written.
  EXPECT_FALSE(lists_.SaveKernelFiles());
  ASSERT_EQ(prompter_.shown.size(), 1u);
  std::optional<KernelArray> con = ReadKernelFile(Read("conkernel.dat"));
  ASSERT_TRUE(con);
  EXPECT_EQ(con->size(), 25u);
}

TEST_F(KernelFilesTest, AOneInTheTopLeftCellIsAMemberOrAWeightByKind) {
  FilesRead();
  struct Case {
    int kind;
    const char* value;
    int32_t weight;
  };
  // In a structuring element a typed 1 means membership and is stored as weight 0, while other
  // values keep their number. In a convolution kernel 1 is an ordinary weight.
  for (const Case c : {Case{kStructuringElements, "1", 0}, Case{kConvolutionKernels, "1", 1},
                       Case{kStructuringElements, "5", 5}, Case{kConvolutionKernels, "5", 5}}) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.value);
    lists_.Clear();
    int index = -1;
    ASSERT_TRUE(RunEditor(false, c.kind, index, [&](CKerStructDlg* d) {
      EXPECT_EQ(d->WidthEdit()->text(), "3");
      EXPECT_EQ(d->AnchorXEdit()->text(), "1");
      ASSERT_EQ(d->Cells().size(), 9u);
      // A new kernel opens as 3 x 3 with its anchor at (1, 1), which is cell 1 * 3 + 1 = 4.
      EXPECT_EQ(d->AnchorCell(), d->Cells()[4]);
      Type(d->NameEdit(), "dot");
      Type(d->Cells()[0], c.value);
      Ok(d);
    }));
    // The command returns the position of the stored kernel through the reference, replacing the
    // -1 passed in.
    EXPECT_EQ(index, 0);
    const ConvolutionKernel* k = lists_.At(c.kind, 0);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->count, 1);
    // Cell 0 is column 0, row 0. Relative to the anchor (1, 1) this gives x = 0 - 1 = -1 and y = 1
    // - 0 = 1, since y counts upwards.
    EXPECT_EQ(k->offsets[0], -1);
    EXPECT_EQ(k->offsets[1], 1);
    EXPECT_EQ(k->weights[0], c.weight);
    EXPECT_EQ(k->bias, 0);
    // Stored means written.
    std::optional<KernelArray> file =
        ReadKernelFile(Read(c.kind == kStructuringElements ? "morkernel.dat" : "conkernel.dat"));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 1u);
    EXPECT_EQ((*file)[0]->weights[0], c.weight);
  }
}

TEST_F(KernelFilesTest, EditingABuiltinKernelKeepsWhatItDoes) {
  lists_.AddBuiltinKernels();
  for (int kind : {kConvolutionKernels, kStructuringElements}) {
    const QStringList names = lists_.Names(kind);
    for (const QString& name : names) {
      SCOPED_TRACE(name.toStdString());
      // A separate copy, because storing under the same name replaces the kernel in the list.
      const KernelPtr before(ConvolutionKernel::Clone(lists_.At(kind, lists_.Find(kind, name))));
      int index = lists_.Find(kind, name);
      prompter_.shown.clear();
      prompter_.answers = {ui::IDYES};
      ASSERT_TRUE(RunEditor(true, kind, index, [&](CKerStructDlg* d) {
        if (kind == kStructuringElements)  // members show as 1
          for (int i = 0; i < before->count; ++i) {
            // Turns an offset back into a cell: with the anchor at (1, 1) the offset (-1, 1) gives
            // column 0 and row 0.
            const int col = before->anchorX + before->offsets[2 * i], row = before->anchorY - before->offsets[2 * i + 1];
            EXPECT_EQ(d->Cells()[size_t(row * before->width + col)]->text(), "1");
          }
        // Typing a cell's own value again counts as a change.
        QLineEdit* anchor = d->AnchorCell();
        ASSERT_NE(anchor, nullptr);
        Type(anchor, anchor->text());
        Ok(d);
      }));
      // One question per kernel: the name already exists, and the queued Yes allows it to be
      // replaced.
      ASSERT_EQ(prompter_.shown.size(), 1u);
      EXPECT_EQ(prompter_.shown[0].text, LoText("ids_pdoverwrite"));
      const ConvolutionKernel* after = lists_.At(kind, index);
      ASSERT_NE(after, nullptr);
      EXPECT_EQ(QString::fromUtf16(after->name), name);
      EXPECT_EQ(after->bias, before->bias);  // "sculpt " keeps 128
      EXPECT_EQ(std::tie(after->width, after->height, after->anchorX, after->anchorY),
                std::tie(before->width, before->height, before->anchorX, before->anchorY));
      // Convolution: the same weight at every position (repeats summed, zero taps dropped).
      auto expect = Footprint(before.get());
      // Cells with 0 are not stored for a convolution. For structuring elements a weight of 0 is a
      // member, so dropping it would lose part of the shape.
      if (kind == kConvolutionKernels)
        for (auto it = expect.begin(); it != expect.end();) it = it->second ? std::next(it) : expect.erase(it);
      EXPECT_EQ(Footprint(after), expect);
      EXPECT_EQ(lists_.Names(kind), names);
    }
  }
  EXPECT_EQ(lists_.At(kConvolutionKernels, lists_.Find(kConvolutionKernels, "sculpt "))->bias, 128);
}

TEST_F(KernelFilesTest, NamesMatchWithoutRegardToCaseAndARenameAddsASecondKernel) {
  lists_.AddBuiltinKernels();
  const int laplace = lists_.Find(kConvolutionKernels, "laplace 3x3");
  // A new kernel named like an existing one in other letters asks; No keeps the editor open.
  int index = 0;
  prompter_.answers = {ui::IDNO};
  EXPECT_FALSE(RunEditor(false, kConvolutionKernels, index, [&](CKerStructDlg* d) {
    Type(d->NameEdit(), "LAPLACE 3X3");
    Type(d->Cells()[4], "2");
    Ok(d);
    // The No returns to the dialog with the user's input intact, and nothing has been stored.
    EXPECT_TRUE(d->isVisible());
  }));
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_pdoverwrite"));
  EXPECT_EQ(prompter_.shown[0].icon, ui::Icon::Information);
  EXPECT_EQ(prompter_.shown[0].buttons, ui::Buttons::YesNo);
  EXPECT_EQ(lists_.Names(kConvolutionKernels), kBuiltinConvolution);

  // OK on an unchanged kernel stores nothing new but still writes the files.
  index = laplace;
  prompter_.shown.clear();
  // OK succeeds without the overwrite question, because nothing was changed.
  EXPECT_TRUE(RunEditor(true, kConvolutionKernels, index, [&](CKerStructDlg* d) { Ok(d); }));
  EXPECT_TRUE(prompter_.shown.empty());
  EXPECT_EQ(index, laplace);
  EXPECT_TRUE(QFile::exists(FilePath("conkernel.dat")));

  // Renaming adds a kernel at its sorted place and keeps the first.
  EXPECT_TRUE(RunEditor(true, kConvolutionKernels, index, [&](CKerStructDlg* d) {
    Type(d->NameEdit(), "Laplace mine");
    Ok(d);
  }));
  QStringList expect = kBuiltinConvolution;
  // Sorting ignores case and puts digits before letters, so the new name follows the 3x3, 5x5 and
  // 7x7 entries.
  expect.insert(laplace + 3, "Laplace mine");
  EXPECT_EQ(lists_.Names(kConvolutionKernels), expect);
  EXPECT_EQ(index, laplace + 3);
  // The renamed kernel is a second one with the same effect, and the first remains under its old
  // name.
  EXPECT_EQ(Footprint(lists_.At(kConvolutionKernels, index)), Footprint(lists_.At(kConvolutionKernels, laplace)));
}

TEST_F(KernelFilesTest, AFailedStoreOfAnExistingNameKeepsTheOldKernel) {
  lists_.AddBuiltinKernels();
  int index = lists_.Find(kConvolutionKernels, "laplace 3x3");
  const auto before = Footprint(lists_.At(kConvolutionKernels, index));
  prompter_.answers = {ui::IDYES};
  EXPECT_FALSE(RunEditor(true, kConvolutionKernels, index, [&](CKerStructDlg* d) {
    // A valid change, so OK has something to store and gets as far as the overwrite question.
    Type(d->Cells()[0], "7");
    Type(d->AnchorXEdit(), "9");  // beyond 0..8
    Ok(d);
    EXPECT_TRUE(d->isVisible());
  }));
  // The overwrite question comes before the anchor is checked. The user has already said Yes when
  // the store fails, so the old kernel may not be removed before the new one is complete.
  ASSERT_EQ(prompter_.shown.size(), 2u);
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_pdoverwrite"));
  EXPECT_TRUE(prompter_.shown[1].text.startsWith("Please enter an integer between 0 and 8"));
  EXPECT_EQ(lists_.Names(kConvolutionKernels), kBuiltinConvolution);
  EXPECT_EQ(Footprint(lists_.At(kConvolutionKernels, index)), before);
}

TEST_F(KernelFilesTest, EditorRefusalsKeepItOpen) {
  struct Case {
    const char* what;
    std::function<void(CKerStructDlg*)> set;
    const char* key;
  };
  const Case cases[] = {
      {"no name", [](CKerStructDlg* d) { Type(d->Cells()[0], "1"); }, "ids_pdmustname"},
      {"no value", [](CKerStructDlg* d) { Type(d->NameEdit(), "x"); }, "ids_pdinputvalue"},
      {"size 0",
       [](CKerStructDlg* d) {
         Type(d->NameEdit(), "x");
         d->WidthEdit()->setText("0");
       },
       "ids_pdkernelsize"},
      // 255 x (5000000 + 5000000) would wrap the convolution's 32-bit sums.
      {"weights too large",
       [](CKerStructDlg* d) {
         Type(d->NameEdit(), "x");
         // The two weights cancel in a plain sum, but the limit applies to their magnitudes: 255 *
         // 10,000,000 = 2,550,000,000 is more than a signed 32-bit sum can hold.
         Type(d->Cells()[0], "5000000");
         Type(d->Cells()[1], "-5000000");
       },
       "ids_pdweightrange"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompter_.shown.clear();
    int index = 0;
    EXPECT_FALSE(RunEditor(false, kConvolutionKernels, index, [&](CKerStructDlg* d) {
      c.set(d);
      Ok(d);
      EXPECT_TRUE(d->isVisible());
    }));
    ASSERT_FALSE(prompter_.shown.empty());
    // Compares the text up to the first placeholder, because the message shown has its values
    // filled in.
    EXPECT_TRUE(prompter_.shown.back().text.startsWith(LoText(c.key).section("%s", 0, 0)));
    EXPECT_EQ(lists_.Count(kConvolutionKernels), 0);
  }
}

TEST_F(KernelFilesTest, DeletingTheLastKernelLeavesAnEmptyListAtIndexZero) {
  FilesRead();
  Write("morkernel.dat", OneWideKernel(u"last"));
  lists_.LoadKernelFiles();
  int index = 0;
  prompter_.answers = {ui::IDNO};
  // No leaves the kernel in the list and reports that nothing was deleted.
  EXPECT_FALSE(lists_.OnDeleteKernel(nullptr, kStructuringElements, index));
  EXPECT_EQ(lists_.Count(kStructuringElements), 1);
  prompter_.answers = {ui::IDYES};
  EXPECT_TRUE(lists_.OnDeleteKernel(nullptr, kStructuringElements, index));
  EXPECT_EQ(lists_.Count(kStructuringElements), 0);
  // With no entry left the index stays at 0 and does not become negative.
  EXPECT_EQ(index, 0);
  // The empty list is written as the marker and a count of 0, eight bytes in all, so it is still
  // empty after the next load.
  EXPECT_EQ(Read("morkernel.dat"), KernelBytes().I(-1).I(0).b);
  ASSERT_EQ(prompter_.shown.size(), 2u);
  EXPECT_EQ(prompter_.shown[1].text, LoText("ids_pddeletesure"));
  EXPECT_EQ(prompter_.shown[1].icon, ui::Icon::Question);

  // Index 0 now names no kernel: the commands say so instead of reaching into the list.
  prompter_.shown.clear();
  EXPECT_FALSE(lists_.OnEditKernel(nullptr, kStructuringElements, index));
  EXPECT_FALSE(lists_.OnDeleteKernel(nullptr, kStructuringElements, index));
  index = 25;  // one past the built-in convolution kernels
  EXPECT_FALSE(lists_.OnDeleteKernel(nullptr, kConvolutionKernels, index));
  index = -1;
  EXPECT_FALSE(lists_.OnEditKernel(nullptr, kConvolutionKernels, index));
  // One message per refused call, in call order. An empty list, an index past the end and a
  // negative index are all caught before an entry is used.
  ASSERT_EQ(prompter_.shown.size(), 4u);
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_pdmuststructure"));
  EXPECT_EQ(prompter_.shown[1].text, LoText("ids_pdnostructure"));
  EXPECT_EQ(prompter_.shown[2].text, LoText("ids_pdselectstructure"));
  EXPECT_EQ(prompter_.shown[3].text, LoText("ids_pdmuststructure"));
}

TEST_F(KernelFilesTest, SizeControlsRebuildTheGrid) {
  lists_.AddBuiltinKernels();
  int index = lists_.Find(kConvolutionKernels, "laplace 3x3");
  RunEditor(true, kConvolutionKernels, index, [&](CKerStructDlg* d) {
    QApplication::setActiveWindow(d);  // focus moves only inside the active window
    EXPECT_EQ(d->Cells()[4]->text(), "8");
    // Passing through the size edits keeps the cells.
    d->WidthEdit()->setFocus();
    d->HeightEdit()->setFocus();
    EXPECT_EQ(d->Cells()[4]->text(), "8");
    EXPECT_FALSE(d->modified);

    // The width up-down from 3 to 4: zeros, the anchor column at (4 - 1) / 2.
    d->WidthUpDown()->findChild<QToolButton*>("up")->click();
    EXPECT_TRUE(d->modified);
    EXPECT_EQ(d->WidthEdit()->text(), "4");
    ASSERT_EQ(d->Cells().size(), 12u);
    // A new size starts with an empty grid; the old weights are not carried over.
    for (QLineEdit* c : d->Cells()) EXPECT_EQ(c->text(), "0");
    EXPECT_EQ(d->AnchorXEdit()->text(), "1");
    EXPECT_EQ(d->AnchorYEdit()->text(), "1");
    // Cells are stored row by row, so column 1 in row 1 of a grid 4 wide is cell 5.
    EXPECT_EQ(d->AnchorCell(), d->Cells()[1 + 1 * 4]);
    // The anchor must stay inside the box, so its limit follows the width: 4 - 1 = 3.
    EXPECT_EQ(d->AnchorXUpDown()->Maximum(), 3);

    // A typed size of 10 is refused; 0 keeps the grid; 5 x 3 rebuilds it centred.
    d->WidthEdit()->setFocus();
    d->WidthEdit()->setText("10");
    // A typed size takes effect when the edit loses the focus, so each new value is followed by a
    // move to the name edit.
    d->NameEdit()->setFocus();
    ASSERT_FALSE(prompter_.shown.empty());
    EXPECT_EQ(prompter_.shown.back().text, LoText("ids_pdexceed"));
    EXPECT_EQ(d->Cells().size(), 12u);
    d->WidthEdit()->setFocus();
    d->WidthEdit()->setText("0");
    d->NameEdit()->setFocus();
    EXPECT_EQ(d->Cells().size(), 12u);
    d->WidthEdit()->setFocus();
    d->WidthEdit()->setText("5");
    d->NameEdit()->setFocus();
    EXPECT_EQ(d->Cells().size(), 15u);
    EXPECT_EQ(d->AnchorXEdit()->text(), "2");
    // (5 - 1) / 2 = 2 and (3 - 1) / 2 = 1, which is cell 1 * 5 + 2 = 7.
    EXPECT_EQ(d->AnchorCell(), d->Cells()[2 + 1 * 5]);

    // Fill writes the value into every cell.
    OnModal([](QDialog* fill) {
      EXPECT_EQ(fill->objectName(), "IDD_FILLDIALOG");
      auto* edit = fill->findChild<QLineEdit*>("1412");
      EXPECT_EQ(edit->text(), "1");
      edit->setText("101");
      fill->findChild<QPushButton*>("1")->click();
      EXPECT_TRUE(fill->isVisible());  // above 100
      edit->setText("7");
      fill->findChild<QPushButton*>("1")->click();
    });
    // This second modal dialog opens on top of the editor and blocks the click until its handler
    // has closed it, so the handler is registered first.
    d->FillButton()->click();
    for (QLineEdit* c : d->Cells()) EXPECT_EQ(c->text(), "7");
  });
}

}  // namespace
