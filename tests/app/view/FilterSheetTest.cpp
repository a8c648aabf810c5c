// The filter sheet opened by Process > Filter... on real image windows: the settings its pages
// show and its previews use, the morphology choices of colour images, panning, Apply, the sheet's
// own Undo, OK and Cancel, and the kernel page over the user kernel lists.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "app/imaging/FilterPages.h"
#include "app/imaging/FilterSheet.h"
#include "app/imaging/Histograms.h"
#include "app/imaging/KerPage.h"
#include "app/imaging/KerStructDlg.h"
#include "app/imaging/Morphology.h"
#include "app/imaging/NeighbourhoodFilters.h"
#include "app/core/Profile.h"
#include "platform/registry/Registry.h"
#include "tests/app/view/CursorIds.h"
#include "tests/app/view/ImageCommandsFixture.h"

namespace image_commands_test {
namespace {

// Drive sends this command to open the sheet, so the tests go through the view's command path;
// only the 32-bit test builds a sheet by hand.
constexpr uint32_t kFilterCommand = 30905;

// The tests compare the sheet with the filter functions themselves. Drive opens the real dialog,
// Click, Type and Tab work its controls, and Shown, Filtered and After yield pictures or bytes
// that must be equal. Settings pass through the store: Store plants a value before the sheet
// opens, Stored reads what a page wrote.
class FilterSheetTest : public ImageCommandsTest {
 protected:
  void SetUp() override {
    ImageCommandsTest::SetUp();
    // The kernel page writes its files into the per-user data folder.
    dataHome_ = qgetenv("XDG_DATA_HOME");
    // An unset variable and an empty one both read as an empty array, so whether it was set is
    // kept apart from its value.
    hadDataHome_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
  }
  void TearDown() override {
    // The base closes down while the variable still names the temporary folder, so a late write
    // cannot land in the real one.
    ImageCommandsTest::TearDown();
    // Putting back an empty value would leave the variable set, so one that was unset before is
    // removed instead.
    if (hadDataHome_) qputenv("XDG_DATA_HOME", dataHome_);
    else qunsetenv("XDG_DATA_HOME");
  }

  // Runs Process > Filter... with `body` driving the sheet; a sheet still open afterwards is
  // cancelled.
  static void Drive(CScopeView* v, std::function<void(CFilterSheet*)> body) {
    // The body runs inside the dialog's modal loop, and Run returns once the sheet has closed.
    // Results a test needs afterwards have to be copied out by the body.
    Run(v, kFilterCommand, [body](QDialog* d) {
      auto* sheet = dynamic_cast<CFilterSheet*>(d);
      EXPECT_NE(sheet, nullptr);
      if (sheet) body(sheet);
      // A failed ASSERT leaves only the body, not the test, so the sheet may still be open here
      // and would keep the command from returning. Bodies that accept or reject have already
      // hidden it.
      if (d->isVisible()) d->reject();
    });
  }
  static void Tab(CFilterSheet* s, int index) {
    s->Tabs()->setCurrentIndex(index);
    PumpEvents();
  }
  template <typename T = QWidget>
  static T* In(QWidget* page, int id) {
    // Controls carry their number as object name, so 1422 is looked up as "1422". A miss is
    // recorded as a failure and gives null.
    T* w = page->findChild<T*>(QString::number(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  static void Click(QWidget* page, int id) {
    if (auto* b = In<QAbstractButton>(page, id)) b->click();
    PumpEvents();
  }
  // Types into an edit and leaves it.
  static void Type(QWidget* page, int id, const QString& text) {
    auto* e = In<QLineEdit>(page, id);
    e->setText(text);
    // Setting the text by code does not emit this signal, and the pages write their values on it;
    // without it the store would keep its old contents.
    Q_EMIT e->editingFinished();
    PumpEvents();
  }
  static QString Text(QWidget* page, int id) { return In<QLineEdit>(page, id)->text(); }
  void Store(const char* subkey, const char* name, const reg::Value& value) {
    // Goes straight to the store rather than through a page, so a test can plant types and ranges
    // that the sheet itself would not write.
    profile_->Store().Set(reg::Scope::User, profile_->RegistryKey() + "\\pddll\\" + subkey, name, value);
  }
  void StoreDword(const char* subkey, const char* name, uint32_t v) { Store(subkey, name, reg::Value::Dword(v)); }
  std::optional<uint32_t> Stored(const char* subkey, const char* name) {
    // The result is an optional, so comparing it with a number also fails when the value is
    // missing.
    return PddllKey::Current()->GetDword(subkey, name);
  }

  // What the box shows: its top-left w x h pixels.
  static QImage Shown(CPreviewPage* page, int w, int h) {
    // Pending repaints have to finish before the grab. Filtered uses the same RGB32 format,
    // because images of different formats would not compare equal; the crop drops the part of the
    // box beside a small picture.
    PumpEvents();
    return page->PreviewBox()->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(0, 0, w, h);
  }
  // The rectangle of the image after the worker.
  static QImage Filtered(const PackedDib* image, const QRect& r, const std::function<bool(PackedDib*)>& worker) {
    // The worker gets a copy of just this rectangle, so the view's image stays as it is and the
    // filter meets the rectangle's border as the image border. A preview that filters its visible
    // part has the same borders.
    PackedDib* copy = DibCopyRect(image, r.x(), r.y(), r.width(), r.height());
    EXPECT_TRUE(worker(copy));
    QImage out = DibToQImage(copy).convertToFormat(QImage::Format_RGB32);
    PackedDib::Free(copy);
    return out;
  }
  // The whole image after the worker, as bytes.
  static std::vector<uint8_t> After(const std::vector<uint8_t>& before, const std::function<bool(PackedDib*)>& worker) {
    // The bytes are a complete bitmap, header included, so copying them into a block of the same
    // size gives an image the worker can use.
    PackedDib* copy = PackedDib::Allocate(before.size());
    std::memcpy(static_cast<void*>(copy), before.data(), before.size());
    EXPECT_TRUE(worker(copy));
    std::vector<uint8_t> out = Bytes(copy);
    PackedDib::Free(copy);
    return out;
  }
  // A smooth picture with detail, so every filter changes it.
  static PackedDib* Picture(unsigned bits, int w, int h) {
    // Meant for 8 and 24 bits: other depths would be filled as if they had one byte per pixel.
    PackedDib* d = PackedDib::Create(w, h, bits);
    const int channels = bits == 24 ? 3 : 1;
    // The sum stays below 256 and never wraps: at most 199 + 10 * 5 = 249. Pixel (1, 0) of the
    // first channel is 3 + 7 * 5 = 38. The c * 40 term keeps the colour channels different.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c)
          d->Row(y)[x * channels + c] = uint8_t((x * 3 + y * 2 + c * 40) % 200 + ((x * 7 + y * 13) % 11) * 5);
    return d;
  }

  // Lives as long as the fixture, so the folder outlasts TearDown and is removed with its files
  // afterwards.
  QTemporaryDir data_;
  QByteArray dataHome_;
  bool hadDataHome_ = false;
};

// With nothing stored, the page shows strength 1 in its edit while the preview falls back to
// strength 10. The two agree once the page has written its values.
TEST_F(FilterSheetTest, FirstUseShowsPageDefaultsWhileThePreviewUsesItsOwnUntilThePageWrites) {
  CScopeView* v = Window(Picture(24, 64, 48));
  ASSERT_TRUE(v);
  const QRect all(0, 0, 64, 48);
  Drive(v, [&](CFilterSheet* s) {
    CEnhancePage* page = s->Enhance();
    EXPECT_EQ(s->Tabs()->currentIndex(), 0);
    EXPECT_EQ(Text(page, 1419), "1");
    EXPECT_EQ(Text(page, 1422), "128");
    const QImage strong = Filtered(v->Image(), all, [](PackedDib* d) { return DibEnhanceFilter(d, 0, 1, 10, 56, 50, 0, 0, 0); });
    const QImage weak = Filtered(v->Image(), all, [](PackedDib* d) { return DibEnhanceFilter(d, 0, 1, 1, 56, 50, 0, 0, 0); });
    // If both strengths gave the same picture, the two preview checks below would prove nothing.
    ASSERT_NE(strong, weak);
    EXPECT_EQ(Shown(page, 64, 48), strong);
    // Leaving an edit writes the page's values: now the preview uses strength 1.
    Type(page, 1417, "1");
    // The edit typed into holds the passes, yet Strength and WindowSize are stored too: leaving
    // one edit writes the page's other values as well.
    EXPECT_EQ(Stored("Share_Data", "Strength"), 1u);
    EXPECT_EQ(Stored("Enhance_Page", "WindowSize"), 128u);
    EXPECT_EQ(Shown(page, 64, 48), weak);
  });
}

TEST_F(FilterSheetTest, AStoredValueOfAnotherTypeOrSizeCountsAsMissing) {
  Store("Enhance_Page", "WindowSize", reg::Value::String("77"));
  Store("Share_Data", "Strength", reg::Value::Qword(5));
  const uint16_t two = 30;
  // Two bytes do not make a DWORD, so the 30 is ignored and edit 1424 shows its default 50.
  Store("Enhance_Page", "MedianRank", reg::Value::Binary(&two, sizeof two));
  StoreDword("Share_Data", "Passes", 40);  // forced into 1..10 at load
  CScopeView* v = Window(Picture(8, 40, 30));
  ASSERT_TRUE(v);
  Drive(v, [&](CFilterSheet* s) {
    CEnhancePage* page = s->Enhance();
    EXPECT_EQ(Text(page, 1422), "128");
    EXPECT_EQ(Text(page, 1419), "1");
    EXPECT_EQ(Text(page, 1424), "50");
    // Only the page forces the stored 40 into its range; the store keeps it, which is why the
    // expected preview below runs 40 passes.
    EXPECT_EQ(Text(page, 1417), "10");
    // The preview takes its own defaults for the unreadable values (strength 10), the stored 40 passes.
    const QImage expected =
        Filtered(v->Image(), {0, 0, 40, 30}, [](PackedDib* d) { return DibEnhanceFilter(d, 0, 40, 10, 56, 50, 0, 0, 0); });
    EXPECT_EQ(Shown(page, 40, 30), expected);
  });
}

TEST_F(FilterSheetTest, TheEdgePageOpensAgainWithItsLastSizeAndItsPreviewUsesIt) {
  CScopeView* v = Window(Picture(8, 50, 40));
  ASSERT_TRUE(v);
  Drive(v, [&](CFilterSheet* s) {
    Tab(s, 1);
    Click(s->Edge(), 1525);  // Laplace
    Click(s->Edge(), 1062);  // 7 x 7
  });
  // The count is 1 for a freshly opened window, so an applied filter would show as 2. Later tests
  // count from the same base.
  EXPECT_EQ(Steps(v), 1u);  // nothing applied
  // Cancelling the first sheet did not take back its settings: the page index and both radio
  // choices were stored while it was open.
  Drive(v, [&](CFilterSheet* s) {
    EXPECT_EQ(s->Tabs()->currentIndex(), 1);
    EXPECT_TRUE(In<QRadioButton>(s->Edge(), 1062)->isChecked());
    EXPECT_TRUE(In<QRadioButton>(s->Edge(), 1525)->isChecked());
    const QImage expected =
        Filtered(v->Image(), {0, 0, 50, 40}, [](PackedDib* d) { return DibEdgeFilter(d, 2, 1, 1, 3); });
    EXPECT_EQ(Shown(s->Edge(), 50, 40), expected);
  });
}

TEST_F(FilterSheetTest, ColourImagesDisableFourMorphologyChoicesAndAStoredOneBecomesErode) {
  struct Case {
    unsigned bits;
    bool enabled;
    int checked;
  };
  // Both cases start from the stored type 9, whose radio is 1122. The grey image keeps it; the
  // colour image has it disabled and falls back to 1085.
  for (const Case& c : {Case{24, false, 1085}, Case{8, true, 1122}}) {
    // Stored anew for each case, since the sheet of the case before may have written other values.
    StoreDword("Share_Data", "CurrentPage", 2);
    StoreDword("Morphological_Page", "FilterType", 9);
    CScopeView* v = Window(Picture(c.bits, 30, 20));
    ASSERT_TRUE(v);
    Drive(v, [&](CFilterSheet* s) {
      EXPECT_EQ(s->Tabs()->currentIndex(), 2);
      for (int id : {1058, 1116, 1079, 1122}) EXPECT_EQ(In(s->Morphological(), id)->isEnabled(), c.enabled) << id;
      EXPECT_TRUE(In<QRadioButton>(s->Morphological(), c.checked)->isChecked()) << c.bits;
    });
    CloseAllFrames(frame_.get());
    PumpEvents();
  }
}

TEST_F(FilterSheetTest, PanningMovesThePreviewOnlyWhereTheImageIsLargerThanTheBox) {
  CScopeView* v = Window(Picture(8, 120, 400));
  ASSERT_TRUE(v);
  StoreDword("Share_Data", "CurrentPage", 2);
  Drive(v, [&](CFilterSheet* s) {
    CMorPage* page = s->Morphological();
    QWidget* box = page->PreviewBox();
    ASSERT_LT(box->height(), 400);
    // The rest of the test relies on these two sizes: the picture is taller than the box, so it
    // pans vertically, and narrower, so the horizontal offset has to stay 0.
    ASSERT_GT(box->width(), 120);
    EXPECT_EQ(CursorId(box->cursor()), kCursorLineBody);  // the program's move cursor
    // No move event is sent between press and release, so the release position alone has to
    // complete the pan.
    auto drag = [box](QPoint from, QPoint to) {
      QTest::mousePress(box, Qt::LeftButton, {}, from);
      QTest::mouseRelease(box, Qt::LeftButton, {}, to);
      PumpEvents();
    };
    drag({100, 100}, {50, 40});  // left and up: shows parts further right and down
    // The drag by (-50, -60) asks for the offset (50, 60); the horizontal part is forced to 0
    // because the full width already fits.
    EXPECT_EQ(page->PreviewOffset(), QPoint(0, 60));
    const int h = box->height();
    const QImage expected = Filtered(v->Image(), {0, 60, 120, h}, [](PackedDib* d) { return RunStoredMorphologyFilter(d, 8); });
    EXPECT_EQ(Shown(page, 120, h), expected);
    // Two drags of 150 ask for 60 + 300 = 360, more than the image has left, so the offset stops
    // where the last row meets the bottom of the box.
    drag({10, 150}, {10, 0});
    drag({10, 150}, {10, 0});
    EXPECT_EQ(page->PreviewOffset(), QPoint(0, 400 - h));
    // The way back is limited too: 300 pixels down passes the top edge and the offset ends at 0.
    drag({10, 0}, {90, 150});
    drag({10, 0}, {90, 150});
    EXPECT_EQ(page->PreviewOffset(), QPoint(0, 0));
  });
}

TEST_F(FilterSheetTest, TwoAppliesThenTwoUndosGiveTheImageBeforeTheSheetAndAThirdUndoIsDisabled) {
  CScopeView* v = Window(Picture(8, 40, 30));
  ASSERT_TRUE(v);
  Run(v, 30895);  // a step recorded before the sheet
  ASSERT_EQ(Steps(v), 2u);
  const std::vector<uint8_t> before = Bytes(v->Image());
  Drive(v, [&](CFilterSheet* s) {
    QPushButton* undo = s->UndoButton();
    EXPECT_EQ(undo->text(), LoText("ids_pdundo"));
    EXPECT_FALSE(undo->isEnabled());
    s->ApplyButton()->click();
    const std::vector<uint8_t> once = Bytes(v->Image());
    EXPECT_EQ(once, After(before, RunStoredEnhanceFilter));
    s->ApplyButton()->click();
    // One step from opening, one from the command before the sheet, and two from Apply.
    EXPECT_EQ(Steps(v), 4u);
    EXPECT_EQ(LastCaption(v), LoText("ids_pdenhancement"));
    EXPECT_EQ(CFilterSheet::AppliedSteps(), 2);
    EXPECT_TRUE(undo->isEnabled());
    undo->click();
    EXPECT_EQ(Bytes(v->Image()), once);
    EXPECT_TRUE(undo->isEnabled());
    undo->click();
    EXPECT_EQ(Bytes(v->Image()), before);
    // The view still holds the earlier step, but the sheet's Undo covers just what this sheet
    // applied.
    EXPECT_FALSE(undo->isEnabled());
    // A click on the disabled button would do nothing, so the handler is called directly to show
    // that it stops by itself.
    s->OnUndo();  // the third takes nothing more
    EXPECT_EQ(Steps(v), 2u);
    EXPECT_EQ(Bytes(v->Image()), before);
  });
  EXPECT_EQ(Steps(v), 2u);
  EXPECT_EQ(LastCaption(v), LoText("ids_pdinvert"));
}

TEST_F(FilterSheetTest, CancelAfterOneApplyKeepsItAndTheViewTakesItAsAnEdit) {
  CScopeView* v = Window(Picture(24, 40, 30));
  ASSERT_TRUE(v);
  const std::vector<uint8_t> before = Bytes(v->Image());
  // Control run: opening and cancelling without Apply must not mark the image as modified.
  Drive(v, [](CFilterSheet* s) { s->reject(); });
  EXPECT_FALSE(Modified(v));
  Drive(v, [](CFilterSheet* s) {
    s->ApplyButton()->click();
    s->reject();
  });
  // Cancel closes the sheet without rolling back, so the applied filter stays in the image as a
  // normal step.
  EXPECT_EQ(Bytes(v->Image()), After(before, RunStoredEnhanceFilter));
  EXPECT_EQ(Steps(v), 2u);
  EXPECT_TRUE(Modified(v));
  EXPECT_EQ(CFilterSheet::OpenSheet(), nullptr);
  // The count belongs to one opening of the sheet; left over, it would let the next sheet undo
  // steps that are not its own.
  EXPECT_EQ(CFilterSheet::AppliedSteps(), 0);
}

TEST_F(FilterSheetTest, OkOnTheMorphologicalPageAfterVisitingAnotherRunsOnlyTheMorphologicalFilter) {
  StoreDword("Share_Data", "CurrentPage", 7);  // names no page: the first opens
  CScopeView* v = Window(Picture(8, 40, 30));
  ASSERT_TRUE(v);
  const std::vector<uint8_t> before = Bytes(v->Image());
  Drive(v, [](CFilterSheet* s) {
    EXPECT_EQ(s->Tabs()->currentIndex(), 0);
    Tab(s, 2);
    Click(s->Morphological(), 1110);  // Close
    Click(s->Morphological(), 1029);  // 3 x 3 Cross
    s->accept();
  });
  // One step beyond the opening one: the first page was shown but adds nothing.
  EXPECT_EQ(Steps(v), 2u);
  EXPECT_EQ(LastCaption(v), LoText("ids_pdmorphologic"));
  EXPECT_EQ(Bytes(v->Image()), After(before, [](PackedDib* d) { return DibMorphologyFilter(d, 8, 1, 1, 3, 0, 3, 50); }));
  EXPECT_TRUE(Modified(v));
}

TEST_F(FilterSheetTest, WithoutAReadableCurrentPageOnlyTheActivePageApplies) {
  CScopeView* v = Window(Picture(8, 40, 30));
  ASSERT_TRUE(v);
  PddllKey::Open(nullptr);  // every value takes its default, nothing is written
  const std::vector<uint8_t> before = Bytes(v->Image());
  Drive(v, [](CFilterSheet* s) {
    Tab(s, 1);
    Tab(s, 2);
    s->accept();
  });
  EXPECT_EQ(Steps(v), 2u);
  EXPECT_EQ(LastCaption(v), LoText("ids_pdmorphologic"));
  // The fourth argument is 10, the default used when nothing can be read, where the test above has
  // the 1 its page had stored.
  EXPECT_EQ(Bytes(v->Image()), After(before, [](PackedDib* d) { return DibMorphologyFilter(d, 8, 1, 10, 0, 0, 0, 50); }));
}

TEST_F(FilterSheetTest, EqualisationWithLocalOffDisablesTheBlockSizeAndEqualisesGlobally) {
  CScopeView* v = Window(Picture(8, 40, 30));
  ASSERT_TRUE(v);
  const std::vector<uint8_t> before = Bytes(v->Image());
  Drive(v, [&](CFilterSheet* s) {
    CEnhancePage* page = s->Enhance();
    Click(page, 1042);
    // The set is rebuilt for the chosen filter, so its size is checked before its buttons are
    // used: five here, three for the filter chosen at the end.
    ASSERT_EQ(page->RuntimeButtons().size(), 5u);
    QLineEdit* window = In<QLineEdit>(page, 1422);
    EXPECT_FALSE(window->isHidden());
    // The edit stays visible but locked, since the global mapping takes no block size; turning
    // Local on below unlocks it.
    EXPECT_FALSE(window->isEnabled());
    EXPECT_TRUE(In(page, 1419)->isHidden());
    // The label names the mapping the index selects: 1 logarithmic, 2 exponential.
    EXPECT_EQ(In<QRadioButton>(page, 12289)->text(), LoText("ids_log"));
    EXPECT_EQ(In<QRadioButton>(page, 12290)->text(), LoText("ids_exp"));
    Click(page, 12289);
    EXPECT_EQ(Stored("Enhance_Page", "LocalEqualizeSelection"), 1u);
    s->ApplyButton()->click();
    EXPECT_EQ(Bytes(v->Image()), After(before, [](PackedDib* d) { return DibEqualizeLog(d); }));
    Click(page, 12292);
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(Stored("Enhance_Page", "LocalEqualizeOrNot"), 1u);
    // Other filters: three size radios, "5 x 5" first for High Gauss.
    Click(page, 1519);
    ASSERT_EQ(page->RuntimeButtons().size(), 3u);
    EXPECT_EQ(page->RuntimeButtons()[0]->text(), "5 x 5");
    EXPECT_TRUE(window->isHidden());
  });
}

TEST_F(FilterSheetTest, WatershedOnAGreyImageRecordsAStepWithoutChangingPixels) {
  StoreDword("Share_Data", "CurrentPage", 2);
  StoreDword("Morphological_Page", "FilterType", 9);
  CScopeView* v = Window(Picture(8, 40, 30));
  ASSERT_TRUE(v);
  const std::vector<uint8_t> before = Bytes(v->Image());
  Drive(v, [](CFilterSheet* s) { s->accept(); });
  // The step is recorded because the filter ran, not because pixels changed; the bytes are equal
  // and the count still goes from 1 to 2.
  EXPECT_EQ(Steps(v), 2u);
  EXPECT_EQ(Bytes(v->Image()), before);
}

TEST_F(FilterSheetTest, AnImageOfAnotherDepthIsNotFilteredAndOffersTheColourBits) {
  PackedDib* deep = PackedDib::Create(20, 10, 32);
  CFilterSheet sheet("Filters");
  // The sheet works through a pointer to the image pointer, so the local variable and its image
  // must stay valid until the sheet is closed.
  sheet.imageSlot = &deep;
  sheet.show();
  PumpEvents();
  // The answer has to be waiting before the click, because the question is asked while the click
  // is handled. No leaves the image at 32 bits, with no step to undo.
  prompter_.answers = {ui::IDNO};
  sheet.ApplyButton()->click();
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_pdconvertbit"));
  EXPECT_EQ(CFilterSheet::AppliedSteps(), 0);
  EXPECT_FALSE(sheet.UndoButton()->isEnabled());
  sheet.reject();
  PackedDib::Free(deep);
}

// ---- kernel page ----

TEST_F(FilterSheetTest, KernelPageRunsTheSelectedKernelByKindAndOperation) {
  struct Case {
    unsigned bits;
    int kindRadio;
    int operationRadio;  // 0: none
    const char* name;
    std::function<bool(PackedDib*, const ConvolutionKernel*)> worker;
  };
  // The 2 and 7 in the workers are what the test types into edits 1287 and 1528. Only the
  // convolution takes the 7; the two morphological workers have no such parameter.
  const Case cases[] = {
      {8, 1224, 0, "laplace 3x3", [](PackedDib* d, const ConvolutionKernel* k) { return DibConvolve(d, k, 2, 7); }},
      {8, 1133, 1207, "Cross 3x3", [](PackedDib* d, const ConvolutionKernel* k) { return DibDilate8ByKernel(d, k, 2); }},
      {24, 1133, 1029, "Circle 5x5", [](PackedDib* d, const ConvolutionKernel* k) { return DibClosing24(d, k, 2); }},
  };
  for (const Case& c : cases) {
    StoreDword("Share_Data", "CurrentPage", 3);
    CScopeView* v = Window(Picture(c.bits, 30, 24));
    ASSERT_TRUE(v);
    const std::vector<uint8_t> before = Bytes(v->Image());
    ConvolutionKernel* used = nullptr;
    Drive(v, [&](CFilterSheet* s) {
      CKerPage* page = s->Kernel();
      Click(page, c.kindRadio);
      if (c.operationRadio) Click(page, c.operationRadio);
      // The position in the kernel list of this kind is also the row in the list box, so a kernel
      // is found by name rather than by a fixed row.
      const int row = page->Lists().Find(page->Kind(), c.name);
      ASSERT_GE(row, 0) << c.name;
      page->List()->setCurrentRow(row);
      In<QLineEdit>(page, 1287)->setText("2");
      In<QLineEdit>(page, 1528)->setText("7");
      // The comparison runs after the sheet has gone, so the test takes its own copy of the kernel
      // and frees it at the end of the case.
      used = ConvolutionKernel::Clone(page->SelectedKernel());
      s->accept();
    });
    // A failed ASSERT in the body ends only the body and leaves this null; the check stops the
    // test before the name is read.
    ASSERT_TRUE(used);
    EXPECT_EQ(QString::fromUtf16(used->name), c.name);
    EXPECT_EQ(Steps(v), 2u) << c.name;
    EXPECT_EQ(LastCaption(v), LoText("ids_pdkernel"));
    EXPECT_EQ(Bytes(v->Image()), After(before, [&](PackedDib* d) { return c.worker(d, used); })) << c.name;
    ConvolutionKernel::Free(used);
    CloseAllFrames(frame_.get());
    PumpEvents();
  }
}

TEST_F(FilterSheetTest, AStoredKernelIndexThatNamesNoKernelAppliesNothing) {
  StoreDword("Share_Data", "CurrentPage", 3);
  StoreDword("Kernel_Page", "ConvoluteStruct", 999);
  CScopeView* v = Window(Picture(8, 30, 24));
  ASSERT_TRUE(v);
  const std::vector<uint8_t> before = Bytes(v->Image());
  Drive(v, [&](CFilterSheet* s) {
    // An index out of range selects no row instead of falling back to the first, although the list
    // has entries. Apply then asks for a kernel and records no step.
    EXPECT_EQ(s->Kernel()->List()->currentRow(), -1);
    EXPECT_GT(s->Kernel()->List()->count(), 0);
    s->ApplyButton()->click();
    ASSERT_FALSE(prompter_.shown.empty());
    EXPECT_EQ(prompter_.shown.back().text, LoText("ids_pdmuststructure"));
  });
  EXPECT_EQ(Steps(v), 1u);
  EXPECT_EQ(Bytes(v->Image()), before);
}

TEST_F(FilterSheetTest, KernelStrengthIsOneToTenOnLoadAndWhenTyped) {
  StoreDword("Share_Data", "CurrentPage", 3);
  StoreDword("Share_Data", "Strength", 60);
  CScopeView* v = Window(Picture(8, 30, 24));
  ASSERT_TRUE(v);
  Drive(v, [&](CFilterSheet* s) {
    CKerPage* page = s->Kernel();
    EXPECT_EQ(Text(page, 1528), "10");
    In<QLineEdit>(page, 1528)->setText("11");
    // Leaving the page checks the edit: 11 is refused with the message, and the last valid
    // strength, 10, is kept and stored.
    Tab(s, 0);
    ASSERT_FALSE(prompter_.shown.empty());
    EXPECT_EQ(prompter_.shown.back().text, QString::asprintf(LoText("ids_intminmax").toUtf8().constData(), 1, 10));
    EXPECT_EQ(page->Strength(), 10);
    EXPECT_EQ(Stored("Share_Data", "Strength"), 10u);
  });
}

TEST_F(FilterSheetTest, KernelPageShowsTheListOfItsKindAndNewAddsToIt) {
  StoreDword("Share_Data", "CurrentPage", 3);
  CScopeView* v = Window(Picture(8, 30, 24));
  ASSERT_TRUE(v);
  Drive(v, [&](CFilterSheet* s) {
    CKerPage* page = s->Kernel();
    QListWidget* list = page->List();
    EXPECT_EQ(list->count(), 25);
    EXPECT_EQ(list->item(0)->text(), "higauss 5x5");
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(In(page, 1197)->isHidden());
    Click(page, 1133);
    EXPECT_EQ(Stored("Kernel_Page", "FilterType"), 1u);
    EXPECT_EQ(list->count(), 9);
    EXPECT_EQ(list->item(0)->text(), "Circle 5x5");
    EXPECT_FALSE(In(page, 1197)->isHidden());
    EXPECT_TRUE(In(page, 1528)->isHidden());
    // New...: the editor stores "Aa" where the list puts it, and the page selects it.
    OnModal([](QDialog* d) {
      auto* editor = dynamic_cast<CKerStructDlg*>(d);
      if (!editor) return d->reject();
      editor->NameEdit()->setText("Aa");
      editor->Cells()[4]->setText("1");
      editor->accept();
      // If the editor refuses the input it stays open; rejecting it lets the test fail on the
      // count below instead of hanging.
      if (editor->isVisible()) editor->reject();
    });
    Click(page, 1413);
    ASSERT_EQ(list->count(), 10);
    // The new entry goes ahead of "Circle 5x5" rather than to the end, so the selected row and the
    // stored index both have to be 0.
    EXPECT_EQ(list->item(0)->text(), "Aa");
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(page->StoredIndex(), 0);
  });
  // Each kind keeps its selection under its own name: this one for the morphological kernels,
  // ConvoluteStruct for the convolution list.
  EXPECT_EQ(Stored("Kernel_Page", "MorphologicalStruct"), 0u);
  EXPECT_EQ(Stored("Share_Data", "FirstOpen"), 0u);
}

}  // namespace
}  // namespace image_commands_test
