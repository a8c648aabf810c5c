// The library filter commands and their dialogs on real image windows: format gates, the
// arguments each dialog passes (through a recording stand-in of the library), when previews
// run, error reports, and the divide dialog's limits.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QWheelEvent>

#include <string>

#include "app/imaging/DivideDlg.h"
#include "app/imaging/LibraryFilterDlgs.h"
#include "app/core/LengthUnits.h"
#include "app/shell/AppCommands.h"
#include "app/shell/MessageFilter.h"
#include "app/view/LibraryFilterCommands.h"
#include "tests/app/view/ImageCommandsFixture.h"

namespace image_commands_test {
namespace {

// Every library call the dialogs and commands make, as "name(args)".
struct FilterRecorder {
  std::vector<std::string> calls;
  int result = 0;

  // Replaces entries of the global library with lambdas that only log their arguments and leave
  // the image untouched. Each holds a copy of `note`, which points back to this recorder, so the
  // recorder must outlive them until the library is reset.
  void Install() {
    TarskLibrary& l = TheTarskLibrary();
    auto note = [this](std::string s) {
      calls.push_back(std::move(s));
      return result;
    };
    l.nlm = [=](PackedDib*, float h, float h2, int t, int s) {
      // Strengths are cut to whole numbers to keep the expected strings simple; a fractional part
      // would not show up in a comparison.
      return note("nlm(" + std::to_string(int(h)) + "," + std::to_string(int(h2)) + "," + std::to_string(t) + "," +
                  std::to_string(s) + ")");
    };
    l.bm3d = [=](PackedDib*, float sigma, int b, int s) {
      return note("bm3d(" + std::to_string(int(sigma)) + "," + std::to_string(b) + "," + std::to_string(s) + ")");
    };
    l.bilateral = [=](PackedDib*, int v, int s) {
      return note("bilateral(" + std::to_string(v) + "," + std::to_string(s) + ")");
    };
    l.awf = [=](PackedDib*) { return note("awf"); };
    l.laplacianSharp = [=](PackedDib*) { return note("laplacian"); };
    l.llc = [=](PackedDib*, int level) { return note("llc(" + std::to_string(level) + ")"); };
    l.edgePreservingSmooth = [=](PackedDib*, int k, int s, int r) {
      return note("eps(" + std::to_string(k) + "," + std::to_string(s) + "," + std::to_string(r) + ")");
    };
  }
  // Gives an empty string when nothing was recorded, so a comparison fails normally instead of
  // calling back() on an empty vector.
  std::string Last() const { return calls.empty() ? std::string() : calls.back(); }
};

// Adds the recorder to the image window fixture. A test that never calls Install works with the
// real library.
class LibraryFiltersTest : public ImageCommandsTest {
 protected:
  void TearDown() override {
    TheTarskLibrary().Reset();
    ImageCommandsTest::TearDown();
  }
  // The command, with `act` driving its dialog; OnLibraryFilterCommand must know the id.
  static void RunFilter(CScopeView* v, uint32_t id, std::function<void(QDialog*)> act = nullptr) {
    // The driver has to be registered before the command, because a modal dialog does not return
    // control until it is closed. Without `act` the command is expected to finish with no dialog.
    if (act) OnModal(act);
    ASSERT_TRUE(OnLibraryFilterCommand(v, id));
    PumpEvents();
  }
  // A thumb drag to `to`, released.
  static void Drag(QSlider* s, int to) {
    // Previews are tied to the release, so the move happens while the thumb counts as held and the
    // last call triggers the filter.
    s->setSliderDown(true);
    s->setSliderPosition(to);
    s->setSliderDown(false);
  }
  // Buttons are found by object name: "1" is OK, "2" is Cancel and "1092" is Defaults.
  static void Press(QDialog* d, const char* name) { Child<QPushButton>(d, name)->click(); }

  FilterRecorder rec_;
};

TEST_F(LibraryFiltersTest, DenoiseDialogsPassTheirWindowRules) {
  rec_.Install();
  CScopeView* v = Window(Patterned(24));
  const size_t steps = Steps(v);
  RunFilter(v, 30263, [&](QDialog* d) {
    auto* dlg = static_cast<CNlmDlg*>(d);
    EXPECT_TRUE(rec_.calls.empty()) << "the first preview waits for the timer";
    EXPECT_FALSE(dlg->DefaultsButton()->isEnabled());
    dlg->OnTimer(1);
    EXPECT_EQ(rec_.Last(), "nlm(5,5,7,21)");
    // The first preview happens once; a further timer tick must not run the filter again.
    dlg->OnTimer(1);
    EXPECT_EQ(rec_.calls.size(), 1u);
    // Setting the value without a drag moves the trackbar but runs nothing; the new value reaches
    // the library with the next release.
    Child<QSlider>(d, "1425")->setValue(8);
    Drag(Child<QSlider>(d, "1426"), 20);
    // Even window sizes are passed as the next odd number: position 8 becomes 9 and 20 becomes 21.
    // The label still shows the position, 8.
    EXPECT_EQ(rec_.Last(), "nlm(5,5,9,21)");
    EXPECT_EQ(Child<QLabel>(d, "1182")->text(), "8");
    EXPECT_TRUE(dlg->DefaultsButton()->isEnabled());
    Drag(Child<QSlider>(d, "1421"), 1);
    EXPECT_EQ(rec_.calls.size(), 2u) << "strength 1 calls nothing";
    Press(d, "1");
  });
  // OK at strength 1 makes no third call, yet the dialog still records its step.
  EXPECT_EQ(rec_.calls.size(), 2u);
  EXPECT_EQ(Steps(v), steps + 1);
  EXPECT_EQ(LastCaption(v), LoText("ids_den"));

  CScopeView* g = Window(Patterned(8, 24, 16, true));
  rec_.calls.clear();
  RunFilter(g, 31524, [&](QDialog* d) {
    auto* dlg = static_cast<CBm3dDlg*>(d);
    dlg->OnTimer(1);
    EXPECT_TRUE(rec_.calls.empty()) << "strength 1 calls nothing";
    Child<QSlider>(d, "1421")->setValue(2);
    Child<QSlider>(d, "1425")->setValue(4);
    Drag(Child<QSlider>(d, "1426"), 8);
    // The block is twice its position, so 4 gives 8. The search window must exceed the block:
    // position 8 is passed as 9, while 16 below goes through unchanged.
    EXPECT_EQ(rec_.Last(), "bm3d(2,8,9)");
    Drag(Child<QSlider>(d, "1426"), 16);
    EXPECT_EQ(rec_.Last(), "bm3d(2,8,16)");
    Press(d, "1092");  // Defaults: 1, 4, 16 and strength 1 calls nothing
    EXPECT_EQ(Child<QSlider>(d, "1421")->value(), 1);
    EXPECT_FALSE(dlg->DefaultsButton()->isEnabled());
    EXPECT_EQ(rec_.calls.size(), 2u);
    Press(d, "2");
  });
  EXPECT_EQ(Steps(g), 1u) << "cancel records no step: only the base";
  // Checks the doubling over the whole list of positions, from 1 to 2 up to 16 to 32.
  for (auto [pos, block] : {std::pair{1, 2}, {2, 4}, {4, 8}, {8, 16}, {16, 32}}) EXPECT_EQ(Bm3dBlock(pos), block);
  // Position 0 still has to give a usable window of one pixel.
  EXPECT_EQ(NlmWindow(0), 1);
}

TEST_F(LibraryFiltersTest, LocalColourCorrectionSkipsUnchangedStrengthsAndSmoothingKindWaitsForOk) {
  rec_.Install();
  CScopeView* v = Window(Patterned(24));
  RunFilter(v, 30955, [&](QDialog* d) {
    // This dialog previews while opening, without a timer tick. The level passed is 101 minus the
    // position, so 50 gives 51 and 30 gives 71.
    EXPECT_EQ(rec_.calls, std::vector<std::string>{"llc(51)"});
    // Releasing the thumb where it already was must not compute the same result again.
    Drag(Child<QSlider>(d, "1421"), 50);
    EXPECT_EQ(rec_.calls.size(), 1u);
    Drag(Child<QSlider>(d, "1421"), 30);
    EXPECT_EQ(rec_.Last(), "llc(71)");
    Press(d, "1");
  });
  EXPECT_EQ(rec_.calls.size(), 2u) << "OK with the applied strength recomputes nothing";
  EXPECT_EQ(LastCaption(v), LoText("ids_llc"));

  rec_.calls.clear();
  RunFilter(v, 30781, [&](QDialog* d) {
    EXPECT_EQ(rec_.Last(), "eps(1,60,40)");
    // The click changes only the kind, the first argument. OK then has to run the filter once
    // more, with 2 in place of 1, or the result would keep the old kind.
    Child<QRadioButton>(d, "1207")->click();
    EXPECT_EQ(rec_.calls.size(), 1u) << "the radio buttons do not preview";
    Press(d, "1");
  });
  EXPECT_EQ(rec_.Last(), "eps(2,60,40)");
  EXPECT_EQ(LastCaption(v), LoText("ids_smooth"));
}

TEST_F(LibraryFiltersTest, TrackbarsPreviewOnReleaseAndOnceForAWheelStepInsideAGroup) {
  rec_.Install();
  CScopeView* v = Window(Patterned(24));
  CAppMessageFilter filter(false);
  // Installed on the application, the filter sees events for every widget, including the wheel
  // event sent to the trackbar below.
  qApp->installEventFilter(&filter);
  RunFilter(v, 30264, [&](QDialog* d) {
    EXPECT_EQ(rec_.calls, std::vector<std::string>{"bilateral(5,20)"});
    QSlider* s = Child<QSlider>(d, "1425");
    // The wheel step must also work for a trackbar that is not a direct child of the dialog, so
    // the test first makes sure of that nesting.
    ASSERT_NE(s->parentWidget(), d) << "the trackbars sit in a group";
    s->setSliderDown(true);
    // Two moves with the thumb held give no preview; only the release runs the filter, with the
    // last position, 40.
    s->setSliderPosition(30);
    s->setSliderPosition(40);
    EXPECT_EQ(rec_.calls.size(), 1u);
    s->setSliderDown(false);
    EXPECT_EQ(rec_.Last(), "bilateral(5,40)");
    Wheel(s, 120);
    PumpEvents();
    // One call on opening, one for the release and one for the wheel notch; a step handled twice
    // would make four.
    EXPECT_EQ(rec_.calls.size(), 3u);
    // The wheel step size is left open here, so the expected argument is read from the trackbar
    // itself.
    EXPECT_EQ(rec_.Last(), "bilateral(5," + std::to_string(s->value()) + ")");
    Press(d, "2");
  });
  qApp->removeEventFilter(&filter);
}

TEST_F(LibraryFiltersTest, FormatGatesRefuseSilentlyOrWithAMessage) {
  rec_.Install();
  struct Case {
    const char* name;
    PackedDib* image;
    uint32_t id;
    // True when the refusal shows the unsupported format text; false when nothing is shown.
    bool message;
    // True when the library is called and a step is recorded; otherwise pixels and history must
    // stay as they were.
    bool runs;
  };
  PackedDib* palette = Patterned(8, 24, 16, false);
  const Case cases[] = {
      {"nlm on 48 bits", Patterned(48), 30263, false, false},
      {"nlm on a colour palette", palette, 30263, true, false},
      {"llc on 48 bits", Patterned(48), 30955, false, false},
      {"bm3d on 24 bits", Patterned(24), 31524, true, false},
      {"bm3d on 4 bits", Patterned(4), 31524, false, false},
      {"smooth on grey", Patterned(8, 24, 16, true), 30781, false, false},
      {"bilateral on 4 bits", Patterned(4), 30264, true, false},
      {"awf on 48 bits", Patterned(48), 31444, false, true},
      {"decolor on grey", Patterned(8, 24, 16, true), 31021, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScopeView* v = Window(c.image);
    const std::vector<uint8_t> before = Bytes(v->Image());
    const size_t steps = Steps(v);
    // Both logs are emptied after the window opens, so the counts below belong to this case alone.
    rec_.calls.clear();
    prompter_.shown.clear();
    RunFilter(v, c.id);  // no dialog may open
    ASSERT_EQ(prompter_.shown.size(), c.message ? 1u : 0u);
    if (c.message) EXPECT_EQ(prompter_.shown[0].text, LoText("ids_unsupportformat"));
    EXPECT_EQ(rec_.calls.size(), c.runs ? 1u : 0u);
    EXPECT_EQ(Steps(v), steps + (c.runs ? 1 : 0));
    if (!c.runs) EXPECT_EQ(Bytes(v->Image()), before);
    PumpEvents();
  }
  // Menus ask the active view: Adaptive Wiener is offered for 48 bits, non-local means is not.
  CScopeView* deep = Window(Patterned(48));
  // The state query takes no view argument, so the newest window has to be the current one for its
  // answers to be about 48 bits.
  ASSERT_EQ(g_currentView, deep);
  CommandState state{};
  EXPECT_TRUE(QueryCommandState(31524, state) && state.enabled);
  // Cleared so that the second answer cannot inherit the first one's enabled flag.
  state = {};
  EXPECT_TRUE(QueryCommandState(30263, state) && !state.enabled);
  bool enabled = false;
  EXPECT_FALSE(UpdateLibraryFilterCommand(deep, 30905, enabled));
}

TEST_F(LibraryFiltersTest, FailuresAreReportedAndDialogsStillCloseAndRecord) {
  rec_.Install();
  CScopeView* v = Window(Patterned(24));
  rec_.result = E_OUTOFMEMORY;
  RunFilter(v, 31444);
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_memoryx86"));
  EXPECT_EQ(Steps(v), 1u) << "only the base: no step for a failed call";
  rec_.result = E_FAIL;
  RunFilter(v, 31401);
  ASSERT_EQ(prompter_.shown.size(), 2u);
  EXPECT_EQ(prompter_.shown[1].text, LoText("ids_actionfailed"));
  EXPECT_EQ(Steps(v), 1u);
  // Both attempts fail and each is reported, which takes the count from 2 to 4. Unlike the direct
  // commands above, the accepted dialog still records a step.
  RunFilter(v, 30264, [](QDialog* d) { static_cast<CLibraryFilterDlg*>(d)->accept(); });
  EXPECT_EQ(prompter_.shown.size(), 4u);  // the first preview and OK
  EXPECT_EQ(Steps(v), 2u);
  EXPECT_EQ(LastCaption(v), LoText("ids_den"));
}

TEST_F(LibraryFiltersTest, RealFiltersChangeTheImageAndDecolorizationUndoes) {
  CScopeView* v = Window(Patterned(24, 40, 30));
  const std::vector<uint8_t> original = Bytes(v->Image());
  RunFilter(v, 31449);
  EXPECT_NE(Bytes(v->Image()), original);
  EXPECT_EQ(LastCaption(v), LoText("ids_deinterlace"));
  const std::vector<uint8_t> deinterlaced = Bytes(v->Image());
  RunFilter(v, 31021);
  // Decolorization replaces the 24-bit image with an 8-bit one, so undo has to bring back the
  // format as well as the pixels.
  ASSERT_EQ(v->Image()->biBitCount, 8);
  EXPECT_TRUE(PackedDib::IsIdentityGray8(v->Image()));
  EXPECT_EQ(LastCaption(v), LoText("ids_decolor"));
  EXPECT_TRUE(Modified(v));
  UndoHistory& h = FindUndoHistory(v);
  // Stands in for the Undo command: the history position moves back first, then the callback loads
  // the step it points to. The result must equal the deinterlaced image, not the original, since
  // only one step is undone.
  h.current -= 1;
  RunUndoCallback(v);
  EXPECT_EQ(Bytes(v->Image()), deinterlaced);
}

// Colour with alpha (an RGBA picture opens with 32 bits): the menu offers the filters, they
// change the colour and keep the alpha; block matching, which takes grey only, says why.
TEST_F(LibraryFiltersTest, ColourWithAlphaIsFilteredAndKeepsItsAlpha) {
  // Collects the fourth byte of each 32-bit pixel, row by row, so alpha can be compared apart from
  // colour.
  auto alpha = [](const PackedDib* d) {
    std::vector<uint8_t> a;
    for (int y = 0; y < d->biHeight; ++y)
      for (int x = 0; x < d->biWidth; ++x) a.push_back(d->Row(y)[4 * x + 3]);
    return a;
  };
  for (uint32_t id : {31444u, 31401u, 31449u}) {
    SCOPED_TRACE(id);
    // A new window for each filter, so none starts from pixels another has already changed.
    CScopeView* v = Window(Patterned(32, 40, 30));
    ASSERT_EQ(g_currentView, v);
    const std::vector<uint8_t> before = Bytes(v->Image()), alphaBefore = alpha(v->Image());
    CommandState state{};
    EXPECT_TRUE(QueryCommandState(id, state) && state.enabled);
    prompter_.shown.clear();
    RunFilter(v, id);
    EXPECT_TRUE(prompter_.shown.empty());
    ASSERT_EQ(v->Image()->biBitCount, 32);
    // Together with the equal alpha checked next, a difference in the bytes can only come from the
    // colour channels.
    EXPECT_NE(Bytes(v->Image()), before);
    EXPECT_EQ(alpha(v->Image()), alphaBefore);
  }
  CScopeView* v = Window(Patterned(32, 40, 30));
  const std::vector<uint8_t> before = Bytes(v->Image());
  prompter_.shown.clear();
  RunFilter(v, 31524);
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_unsupportformat"));
  EXPECT_EQ(Bytes(v->Image()), before);
}

TEST_F(LibraryFiltersTest, DivideDialogChecksItsNumbers) {
  // The unit list is shared state; without the reset, index 1 below could depend on what an
  // earlier test left there.
  ResetLengthUnitsForTest();
  struct Case {
    // True for the pixel unit, which takes whole numbers from 2 to 32767; false for a length,
    // which must be above zero and may have a fraction.
    bool integer;
    const char* text;
    const char* error;  // null: accepted
  };
  // The cases keep two errors apart: text that is no number, such as "12a" or nothing, gives
  // ids_inputv, while a readable number beyond the limits, such as 1 or 32768, gives
  // ids_outofrange. Spaces around a number are accepted.
  const Case cases[] = {
      {true, "2", nullptr},   {true, "32767", nullptr}, {true, " 40 ", nullptr},
      {true, "1", "ids_outofrange"}, {true, "32768", "ids_outofrange"}, {true, "12a", "ids_inputv"},
      {true, "", "ids_inputv"},      {false, "0", "ids_outofrange"},    {false, "-3", "ids_outofrange"},
      {false, "2.5", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    prompter_.shown.clear();
    CDivideDlg dlg;
    OnModal([&](QDialog* d) {
      auto* divide = static_cast<CDivideDlg*>(d);
      // Length mode is any unit after the pixel; the first built-in one is a length unit.
      divide->Units()->setCurrentIndex(c.integer ? 0 : 1);
      divide->Edit()->setText(c.text);
      divide->accept();
      // A refused accept() leaves the dialog open, and exec() would then never return. Rejecting
      // it ends the loop and yields the Rejected result checked below.
      if (d->isVisible()) d->reject();
    });
    const int r = dlg.exec();
    if (c.error) {
      EXPECT_EQ(r, QDialog::Rejected);
      ASSERT_EQ(prompter_.shown.size(), 1u);
      EXPECT_EQ(prompter_.shown[0].text, LoText(c.error));
    } else {
      EXPECT_EQ(r, QDialog::Accepted);
      EXPECT_TRUE(prompter_.shown.empty());
      // Pixel mode fills `value` and length mode fills `length`. The length is only checked to be
      // positive, which keeps the test free of the unit's conversion factor.
      if (c.integer) EXPECT_EQ(dlg.value, QString(c.text).trimmed().toInt());
      else EXPECT_GT(dlg.length, 0);
    }
  }
  CDivideDlg empty;
  OnModal([](QDialog* d) {
    EXPECT_FALSE(static_cast<CDivideDlg*>(d)->OkButton()->isEnabled());
    // Blanks count as empty: OK must stay disabled, not merely fail when pressed.
    static_cast<CDivideDlg*>(d)->Edit()->setText("  ");
    EXPECT_FALSE(static_cast<CDivideDlg*>(d)->OkButton()->isEnabled());
    d->reject();
  });
  empty.exec();
  // Set before the dialog is constructed, so it is built in this mode, where the unit choice is
  // hidden.
  Env().astronomy = true;
  CDivideDlg astro;
  OnModal([](QDialog* d) {
    EXPECT_TRUE(static_cast<CDivideDlg*>(d)->Units()->isHidden());
    d->reject();
  });
  astro.exec();
  // The flag is global, so it is put back for the tests that follow.
  Env().astronomy = false;
}

}  // namespace
}  // namespace image_commands_test
