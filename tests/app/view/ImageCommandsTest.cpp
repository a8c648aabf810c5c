// The image commands on real still windows: enable rules, the protocol around workers, runners and
// previewing dialogs with the real undo history, captions, failures and crop.
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <array>
#include <cstring>
#include <set>

#include "app/browse/Graph.h"
#include "app/imaging/CurveDlg.h"
#include "app/imaging/HisDlg.h"
#include "app/imaging/ImageOpDialogs.h"
#include "app/imaging/ProfileDlg.h"
#include "app/imaging/RangeDlg.h"
#include "app/frame/ChildFrames.h"
#include "app/shell/AppCommands.h"
#include "app/view/ScopeFrame.h"
#include "app/core/SurfacePlot.h"
#include "app/view/ScopeViewAnalysis.h"
#include "tests/app/MenuEntries.h"
#include "tests/app/view/ImageCommandsFixture.h"
#include "tests/app/view/ModuleFakes.h"

#include <string>

namespace image_commands_test {
namespace {

const std::vector<uint32_t> kAllCommands = {30882, 30883, 30884, 30885, 30886, 30889, 30890, 30891,
                                            30892, 30893, 30894, 30895, 30896, 30897, 30898, 30899,
                                            30900, 30901, 30902, 30903, 30905, 30906, 30908, 30910};

// Asked as a menu asks: through the active view's command updater.
bool EnabledInMenu(const CScopeView* v, uint32_t id) {
  EXPECT_EQ(g_currentView, v);
  CommandState state{};
  EXPECT_TRUE(QueryCommandState(id, state)) << id;
  return state.enabled;
}

std::set<uint32_t> EnabledOf(const CScopeView* v) {
  std::set<uint32_t> on;
  for (uint32_t id : kAllCommands)
    if (EnabledInMenu(v, id)) on.insert(id);
  return on;
}

std::set<uint32_t> AllBut(std::initializer_list<uint32_t> off) {
  std::set<uint32_t> s(kAllCommands.begin(), kAllCommands.end());
  for (uint32_t id : off) s.erase(id);
  return s;
}

TEST_F(ImageCommandsTest, EnableRulesFollowTheImageKind) {
  // Without a selection Crop is off; Filter takes 8- and 24-bit images only.
  const std::set<uint32_t> deep = {30889, 30892, 30893, 30895, 30883, 30910, 30882, 30900, 30901, 30903};
  const struct {
    unsigned bits;
    bool greyTable;
    std::set<uint32_t> enabled;
  } rows[] = {
      {1, false, AllBut({30902, 30905})},
      {4, true, AllBut({30902, 30905, 30883})},  // a grey palette cannot turn grey
      {8, true, AllBut({30902, 30883})},
      {8, false, AllBut({30902})},
      {24, false, AllBut({30902})},
      // Colour with alpha: no tone or colour adjustment (curve, brightness and contrast, colour,
      // HMS, gamma, extract colour).
      // Nor Color Quantize or Binary, whose palette and black-and-white results hold no alpha.
      {32, false, AllBut({30902, 30905, 30884, 30889, 30890, 30891, 30892, 30894, 30882, 30908})},
      {16, false, AllBut({30902, 30905, 30883, 30910})},  // 16-bit grey: neither grey nor pseudo colour
      {30, false, deep},
      {36, false, deep},
      {48, false, deep},
  };
  for (const auto& row : rows) {
    CScopeView* v = Window(Patterned(row.bits, 24, 16, row.greyTable));
    ASSERT_NE(v, nullptr) << row.bits;
    EXPECT_EQ(EnabledOf(v), row.enabled) << row.bits << (row.greyTable ? " grey" : "");
    v->SetSelection(2, 2, 10, 10);
    EXPECT_TRUE(EnabledInMenu(v, 30902)) << row.bits;
  }
  // A SER window showing a frame and a live window edit nothing.
  for (int kind : {kSer, kLive}) {
    CScopeFrame* f = CreateChildFrame(kind);
    ASSERT_NE(f, nullptr) << kind;
    PumpEvents();
    CScopeView* v = f->View();
    if (kind == kSer) *v->ImageSlot() = Patterned(24);
    EXPECT_TRUE(EnabledOf(v).empty()) << kind;
  }
  // The filter sheet takes 8- and 24-bit images only.
  for (unsigned bits : {8u, 24u, 32u, 48u}) {
    CScopeView* v = Window(Patterned(bits));
    EXPECT_EQ(EnabledInMenu(v, 30905), bits == 8 || bits == 24) << bits;
  }
  // An attached segmentation (or compare view, or count) blocks every command.
  CScopeView* attached = Window(Patterned(24));
  fakes::ProvidedEditGuard guard;
  guard->blocked = [attached](const CScopeView* v) { return v == attached; };
  EXPECT_TRUE(EnabledOf(attached).empty());
  bool unknown = false;
  EXPECT_FALSE(UpdateImageCommand(attached, 30904, unknown));
}

// The histogram, profile and surface plot entries take their states from the view's analysis
// rules when a menu asks.
TEST_F(ImageCommandsTest, AnalysisEntriesFollowTheImageWhenAMenuAsks) {
  CScopeView* colour = Window(Patterned(24));
  EXPECT_TRUE(EnabledInMenu(colour, 30954));
  EXPECT_TRUE(EnabledInMenu(colour, 30916));
  EXPECT_TRUE(EnabledInMenu(colour, 30915));  // the start-up list registers the plot
  std::shared_ptr<core::SurfacePlot> plot = Env().app->registry.Take<core::SurfacePlot>();
  ASSERT_TRUE(plot);
  EXPECT_FALSE(EnabledInMenu(colour, 30915));  // no surface plot without its module
  Env().app->registry.Provide<core::SurfacePlot>(std::move(plot));
  EXPECT_TRUE(EnabledInMenu(colour, 30915));
  CScopeView* deep = Window(Patterned(48));
  EXPECT_FALSE(EnabledInMenu(deep, 30954));
  EXPECT_FALSE(EnabledInMenu(deep, 30915));
  EXPECT_TRUE(EnabledInMenu(deep, 30916));
  CScopeView* grey = Window(Patterned(8));
  EXPECT_FALSE(EnabledInMenu(grey, 30915));  // 24-bit images only
  EXPECT_TRUE(EnabledInMenu(grey, 30954));
}

TEST_F(ImageCommandsTest, AnalysisCommandsOpenTheirWindows) {
  CScopeView* v = Window(Patterned(24, 24, 16));
  const std::vector<uint8_t> before = Bytes(v->Image());
  // Histogram: a modal dialog over the image with its pixel count; nothing changes.
  QString name;
  uint32_t pixels = 0;
  OnModal([&](QDialog* d) {
    name = d->objectName();
    if (auto* h = dynamic_cast<CHisDlg*>(d)) pixels = h->pixelCount;
    d->reject();
  });
  ASSERT_TRUE(OnViewAnalysisCommand(v, 30954));
  PumpEvents();
  EXPECT_EQ(name, "IDD_HISTOGRAM");
  EXPECT_EQ(pixels, 24u * 16u);
  EXPECT_EQ(Bytes(v->Image()), before);
  EXPECT_EQ(Steps(v), 1u);

  // Profile: the one window, made on first use with the statistics line the settings ask for.
  ASSERT_TRUE(PddllKey::Current()->SetDword("Profile", "Stat", 0));
  ASSERT_EQ(CProfileDlg::Instance(), nullptr);
  ASSERT_TRUE(OnViewAnalysisCommand(v, 30916));
  PumpEvents();
  CProfileDlg* dlg = CProfileDlg::Instance();
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_FALSE(dlg->Chart()->IsStatisticsShown());
  EXPECT_EQ(dlg->BoundView(), v);
  dlg->reject();
  ASSERT_TRUE(OnViewAnalysisCommand(v, 30916));
  EXPECT_EQ(CProfileDlg::Instance(), dlg);
  EXPECT_TRUE(dlg->isVisible());
  delete dlg;
}

// Each previewing dialog, with a few previews made by `act` before OK or Cancel.
struct DialogCase {
  const char* name;
  uint32_t id;
  unsigned bits;
  std::function<void(QDialog*)> act;
  QString caption;  // after OK
};

void MoveSlider(QDialog* d, const char* id, int value) {
  auto* s = d->findChild<QSlider*>(id);
  ASSERT_NE(s, nullptr) << id;
  s->setValue(value);  // as a key or wheel step does
}

std::vector<DialogCase> PreviewCases() {
  return {
      {"brightness/contrast", 30889, 24,
       [](QDialog* d) {
         MoveSlider(d, "1389", 40);
         MoveSlider(d, "1223", -30);
         MoveSlider(d, "1389", 70);
       },
       LoText("ids_pdbcadj")},
      {"gamma", 30892, 24,
       [](QDialog* d) {
         MoveSlider(d, "1217", 22);
         MoveSlider(d, "1217", 15);
       },
       LoText("ids_pdgammaadj") + ": 1.5"},
      {"hms", 30891, 24,
       [](QDialog* d) {
         MoveSlider(d, "1313", 50);
         MoveSlider(d, "1339", -40);
       },
       LoText("ids_pdhmsadj")},
      {"colour", 30890, 24,
       [](QDialog* d) {
         MoveSlider(d, "1421", 60);
         d->findChild<QRadioButton*>("1159")->click();
         MoveSlider(d, "1423", 100);
       },
       LoText("ids_pdcoloradj")},
      {"pseudo colour", 30910, 8,
       [](QDialog* d) {
         d->findChild<QComboBox*>("1143")->setCurrentIndex(3);
         d->findChild<QComboBox*>("1143")->setCurrentIndex(7);
       },
       LoText("ids_pdpseudocolor")},
      {"curve", 30884, 24,
       [](QDialog* d) {
         auto* c = static_cast<CCurve3Dlg*>(d)->Control();
         QTest::mouseClick(c, Qt::LeftButton, {}, c->PointToClient(100, 180));
         QTest::mouseClick(c, Qt::LeftButton, {}, c->PointToClient(180, 120));
       },
       LoText("ids_pdcurve")},
      {"range", 30906, 24,
       [](QDialog* d) {
         d->findChild<QLineEdit*>("1009")->setText("30");
         d->findChild<QLineEdit*>("1017")->setText("200");
         d->findChild<QPushButton*>("1083")->click();
       },
       LoText("ids_pdrange") + ": 30 200"},
      {"binary", 30908, 24, [](QDialog* d) { d->findChild<QLineEdit*>("1009")->setText("100"); },
       LoText("ids_pdbinary") + ": 100"},
  };
}

TEST_F(ImageCommandsTest, CancelAfterPreviewsRestoresTheImageAndRecordsNothing) {
  for (const DialogCase& c : PreviewCases()) {
    CScopeView* v = Window(Patterned(c.bits));
    const std::vector<uint8_t> before = Bytes(v->Image());
    bool changedWhileOpen = false;
    Run(v, c.id, [&](QDialog* d) {
      c.act(d);
      changedWhileOpen = Bytes(v->Image()) != before;
      d->reject();
    });
    EXPECT_TRUE(changedWhileOpen) << c.name << ": the previews show on the image";
    EXPECT_EQ(Bytes(v->Image()), before) << c.name;
    EXPECT_EQ(Steps(v), 1u) << c.name;
    EXPECT_FALSE(Modified(v)) << c.name;
  }
}

TEST_F(ImageCommandsTest, OkRecordsOneStepWithTheCaptionOfTheTable) {
  for (const DialogCase& c : PreviewCases()) {
    CScopeView* v = Window(Patterned(c.bits));
    const std::vector<uint8_t> before = Bytes(v->Image());
    std::vector<uint8_t> shown;
    Run(v, c.id, [&](QDialog* d) {
      c.act(d);
      if (c.id == 30906) d->findChild<QLineEdit*>("1017")->setText("201");  // after Invert: the stretch
      shown = Bytes(v->Image());
      d->accept();
    });
    ASSERT_EQ(Steps(v), 2u) << c.name;
    const QString expected = c.id == 30906 ? LoText("ids_pdrange") + ": 30 201" : c.caption;
    EXPECT_EQ(LastCaption(v), expected) << c.name;
    EXPECT_NE(Bytes(v->Image()), before) << c.name;
    EXPECT_EQ(Bytes(v->Image()), shown) << c.name << ": OK keeps what the last preview showed";
    EXPECT_TRUE(Modified(v)) << c.name;
    // The step holds the image as it now is; the base entry the one before.
    const UndoHistory& h = FindUndoHistory(v);
    EXPECT_EQ(Bytes(h.steps[1].image.get()), Bytes(v->Image())) << c.name;
    EXPECT_EQ(Bytes(h.steps[0].image.get()), before) << c.name;
  }
}

TEST_F(ImageCommandsTest, DirectCommandsRecordTheirCaptions) {
  const QString deg = LoText("ids_anglesym1");
  const struct {
    uint32_t id;
    QString caption;
    bool sizeChanges;
  } rows[] = {
      {30883, LoText("ids_pdgray"), false},
      {30895, LoText("ids_pdinvert"), false},
      {30900, LoText("ids_pdfliphorz"), false},
      {30901, LoText("ids_pdflipvert"), false},
      {30885, LoText("ids_pdautolevel"), false},
      {30886, LoText("ids_pdautocontrast"), false},
      {30896, LoText("ids_rotate") + ": 90" + deg, true},
      {30897, LoText("ids_rotate") + ": 180" + deg, false},
      {30898, LoText("ids_rotate") + ": 270" + deg, true},
  };
  for (const auto& row : rows) {
    CScopeView* v = Window(Patterned(24, 24, 16));
    Run(v, row.id);
    ASSERT_EQ(Steps(v), 2u) << row.id;
    EXPECT_EQ(LastCaption(v), row.caption);
    EXPECT_TRUE(Modified(v)) << row.id;
    EXPECT_EQ(v->Image()->biWidth, row.sizeChanges ? 16 : 24) << row.id;
  }
}

// A colour picture with alpha (32 bits, as an RGBA file opens): the direct commands are offered
// and each changes the picture with its step, or says why not; none does nothing. Invert turns
// the colour and keeps the alpha, the flips move whole pixels.
// The adjustments greyed for colour with alpha say why in their entries; a picture without alpha
// has them as they are.
TEST_F(ImageCommandsTest, AdjustmentsGreyedForColourWithAlphaSayWhy) {
  const QString why = LoText("ids_noalphaadjust");
  ASSERT_FALSE(why.isEmpty());
  for (uint32_t id : {30884u, 30889u, 30890u, 30891u, 30892u, 30894u}) {
    SCOPED_TRACE(id);
    Window(Patterned(32, 24, 16));
    CommandState alpha{};
    ASSERT_TRUE(QueryCommandState(id, alpha));
    EXPECT_FALSE(alpha.enabled);
    EXPECT_TRUE(alpha.text.contains(why)) << alpha.text.toStdString();
    EXPECT_TRUE(alpha.text.startsWith(LoText(("idm_" + std::to_string(id)).c_str()))) << alpha.text.toStdString();
    Window(Patterned(24, 24, 16));
    CommandState plain{};
    ASSERT_TRUE(QueryCommandState(id, plain));
    EXPECT_TRUE(plain.enabled);
    EXPECT_FALSE(plain.text.contains(why)) << plain.text.toStdString();
  }
}

TEST_F(ImageCommandsTest, DirectCommandsWorkOnColourWithAlphaOrSayWhy) {
  auto pixel = [](const PackedDib* d, int x, int y) {
    const uint8_t* p = d->Row(y) + 4 * x;
    return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  for (uint32_t id : {30883u, 30895u, 30900u, 30901u, 30885u, 30886u, 30896u, 30897u, 30898u}) {
    SCOPED_TRACE(id);
    CScopeView* v = Window(Patterned(32, 24, 16));
    PackedDib* before = PackedDib::Create(24, 16, 32);
    std::memcpy(before->Bits(), v->Image()->Bits(), before->PixelBytes());
    CommandState state{};
    EXPECT_TRUE(QueryCommandState(id, state) && state.enabled);
    prompter_.shown.clear();
    Run(v, id);
    const PackedDib* after = v->Image();
    const bool changed = after->biWidth != 24 || after->biBitCount != 32 ||
                         std::memcmp(after->Bits(), before->Bits(), before->PixelBytes()) != 0;
    EXPECT_TRUE((changed && Steps(v) == 2u) || (!changed && prompter_.shown.size() == 1u))
        << "changed " << changed << ", steps " << Steps(v) << ", messages " << prompter_.shown.size();
    if (id == 30896 || id == 30898) {
      // A quarter turn: the picture's first row becomes its last (90) or first (270) column.
      ASSERT_EQ(after->biWidth, 16);
      for (int x = 0; x < 24; ++x)
        ASSERT_EQ(id == 30896 ? pixel(after, 15, x) : pixel(after, 0, 23 - x), pixel(before, x, 0)) << x;
    }
    if (id == 30895 || id == 30900 || id == 30901) {
      ASSERT_EQ(after->biBitCount, 32);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
          std::array<uint8_t, 4> want = pixel(before, id == 30900 ? 23 - x : x, id == 30901 ? 15 - y : y);
          if (id == 30895) want = {uint8_t(255 - want[0]), uint8_t(255 - want[1]), uint8_t(255 - want[2]), want[3]};
          ASSERT_EQ(pixel(after, x, y), want) << x << "," << y;
        }
    }
    PackedDib::Free(before);
  }
}

TEST_F(ImageCommandsTest, ChoiceDialogsChooseWhatTheWorkerGets) {
  // Filter Color with green.
  CScopeView* v = Window(Patterned(24));
  Run(v, 30893, [](QDialog* d) {
    d->findChild<QRadioButton*>("1100")->click();
    d->accept();
  });
  EXPECT_EQ(LastCaption(v), LoText("ids_pdfiltercolor") + ": " + LoText("ids_green"));
  for (int y = 0; y < v->Image()->biHeight; ++y) EXPECT_EQ(v->Image()->Row(y)[1], 0);

  // Color Quantize to 8 bits; then Cancel changes nothing.
  CScopeView* q = Window(Patterned(24));
  Run(q, 30882, [](QDialog* d) {
    d->findChild<QRadioButton*>("1210")->click();
    d->accept();
  });
  EXPECT_EQ(q->Image()->biBitCount, 8u);
  EXPECT_EQ(LastCaption(q), QString(LoText("ids_pdcolorquantize")).replace("%d", "8"));
  Run(q, 30882, [](QDialog* d) { d->reject(); });
  EXPECT_EQ(Steps(q), 2u);

  // A deep-colour image quantised to 24 bits becomes its 24-bit copy.
  CScopeView* deep = Window(Patterned(48));
  Run(deep, 30882, [](QDialog* d) { d->accept(); });
  EXPECT_EQ(deep->Image()->biBitCount, 24u);
  EXPECT_EQ(Steps(deep), 2u);

  // The colour-bits choice keeps an unknown count and checks nothing.
  CColorBitsDlg bits(16);
  EXPECT_EQ(bits.bits, 16);
  EXPECT_FALSE(bits.findChild<QRadioButton*>("1539")->isChecked());
  EXPECT_FALSE(bits.findChild<QRadioButton*>("1544")->isEnabled());
  CClrQuantDlg quant(16);
  EXPECT_EQ(quant.bits, 24);
}

TEST_F(ImageCommandsTest, FailingWorkersRecordNothingAndSendNoNotice) {
  // A request that changes nothing records nothing and says nothing.
  const struct {
    const char* name;
    unsigned bits;
    uint32_t id;
    std::function<void(QDialog*)> act;
  } rows[] = {
      {"image size unchanged", 24, 30903,
       [](QDialog* d) {
         d->findChild<QLineEdit*>("1006")->setText("24");
         d->accept();
       }},
      {"rotation by 360", 24, 30899,
       [](QDialog* d) {
         d->findChild<QLineEdit*>("1547")->setText("360");
         d->accept();
       }},
      {"quantize 8 bits to its own count", 8, 30882, [](QDialog* d) { d->accept(); }},
      {"cancelled", 24, 30894, [](QDialog* d) { d->reject(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CScopeView* v = Window(Patterned(row.bits));
    const std::vector<uint8_t> before = Bytes(v->Image());
    prompter_.shown.clear();
    Run(v, row.id, row.act);
    EXPECT_EQ(Steps(v), 1u);
    EXPECT_FALSE(Modified(v));
    EXPECT_EQ(Bytes(v->Image()), before);
    EXPECT_TRUE(prompter_.shown.empty());
  }
}

TEST_F(ImageCommandsTest, SizeAndArbitraryRotationTakeTheDialogsValues) {
  CScopeView* v = Window(Patterned(24, 40, 30));
  Run(v, 30903, [](QDialog* d) {
    d->findChild<QLineEdit*>("1006")->setText("20");  // height follows: 15
    d->accept();
  });
  EXPECT_EQ(v->Image()->biWidth, 20);
  EXPECT_EQ(v->Image()->biHeight, 15);
  EXPECT_EQ(LastCaption(v), LoText("ids_pdimagescale") + ": 20 " + LoText("ids_mul") + " 15");

  CScopeView* r = Window(Patterned(24, 40, 30));
  PddllKey::Current()->SetDword("Rotate", "Quality", 7);  // above 1 reads as 1
  Run(r, 30899, [](QDialog* d) {
    EXPECT_EQ(d->findChild<QComboBox*>("1051")->currentIndex(), 1);
    d->findChild<QLineEdit*>("1547")->setText("12.5");
    d->findChild<QRadioButton*>("1176")->click();
    d->accept();
  });
  EXPECT_EQ(LastCaption(r), LoText("ids_pdrotateccw") + ": 12.50" + LoText("ids_anglesym1"));
  EXPECT_GT(r->Image()->biWidth, 40);

  // Colour with alpha is resized as its colour alone would be, and keeps an even alpha even.
  PackedDib* colour = Patterned(24, 40, 30);
  PackedDib* rgba = PackedDib::Create(40, 30, 32);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      std::memcpy(rgba->Row(y) + 4 * x, colour->Row(y) + 3 * x, 3);
      rgba->Row(y)[4 * x + 3] = 200;
    }
  CScopeView* plain = Window(colour);
  CScopeView* withAlpha = Window(rgba);
  for (CScopeView* view : {plain, withAlpha})
    Run(view, 30903, [](QDialog* d) {
      d->findChild<QLineEdit*>("1006")->setText("20");
      d->accept();
    });
  const PackedDib* a = withAlpha->Image();
  const PackedDib* c = plain->Image();
  ASSERT_EQ(a->biBitCount, 32);
  ASSERT_EQ(a->biWidth, 20);
  ASSERT_EQ(a->biHeight, 15);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) {
      ASSERT_EQ(std::memcmp(a->Row(y) + 4 * x, c->Row(y) + 3 * x, 3), 0) << x << "," << y;
      ASSERT_NEAR(a->Row(y)[4 * x + 3], 200, 1) << x << "," << y;
    }
}

TEST_F(ImageCommandsTest, CropUsesTheInclusiveSelectionAndMovesTheOrigin) {
  CScopeView* v = Window(Patterned(24, 20, 20));
  // One pixel wide counts as empty: nothing happens and the selection stays.
  v->SetSelection(3, 3, 4, 10);
  Run(v, 30902);
  EXPECT_EQ(v->Image()->biWidth, 20);
  EXPECT_TRUE(v->Flags() & CScopeView::kHasSelection);
  EXPECT_EQ(Steps(v), 1u);

  int countRoi = 0;
  fakes::ProvidedCounting counting;
  counting->applyCountRoi = [&](CScopeView*) { ++countRoi; };
  const PackedDib* src = v->Image();
  const uint8_t expected = src->Row(3)[5 * 3];
  v->SetSelection(5, 3, 7, 5);
  Run(v, 30902);
  ASSERT_EQ(v->Image()->biWidth, 2);
  ASSERT_EQ(v->Image()->biHeight, 2);
  EXPECT_EQ(v->Image()->Row(0)[0], expected);
  EXPECT_FALSE(v->Flags() & CScopeView::kHasSelection);
  EXPECT_EQ(countRoi, 1);
  EXPECT_EQ(LastCaption(v), LoText("ids_pdcrop"));
  const UndoHistory& h = FindUndoHistory(v);
  EXPECT_EQ(h.steps.back().originX, 5);
  EXPECT_EQ(h.steps.back().originY, 3);

  // A second crop adds to the origin.
  CScopeView* w = Window(Patterned(24, 20, 20));
  w->SetSelection(4, 2, 16, 12);
  Run(w, 30902);
  w->SetSelection(1, 1, 5, 5);
  Run(w, 30902);
  EXPECT_EQ(FindUndoHistory(w).steps.back().originX, 5);
  EXPECT_EQ(FindUndoHistory(w).steps.back().originY, 3);
  EXPECT_EQ(w->ImageOrigin(), QPoint(5, 3));

  // Colour with alpha is cut with its alpha.
  CScopeView* rgba = Window(Patterned(32, 20, 20));
  std::vector<uint8_t> want;
  for (int y = 3; y < 5; ++y)
    for (int x = 5; x < 7; ++x) want.insert(want.end(), rgba->Image()->Row(y) + 4 * x, rgba->Image()->Row(y) + 4 * x + 4);
  rgba->SetSelection(5, 3, 7, 5);
  Run(rgba, 30902);
  ASSERT_EQ(rgba->Image()->biWidth, 2);
  ASSERT_EQ(rgba->Image()->biBitCount, 32);
  std::vector<uint8_t> got;
  for (int y = 0; y < 2; ++y) got.insert(got.end(), rgba->Image()->Row(y), rgba->Image()->Row(y) + 8);
  EXPECT_EQ(got, want);
}

TEST_F(ImageCommandsTest, OperationErrorsAreReportedByTheirCode) {
  ReportImageOperationError(0);
  ReportImageOperationError(1);
  EXPECT_TRUE(prompter_.shown.empty());
  ReportImageOperationError(E_OUTOFMEMORY);
  ReportImageOperationError(E_FAIL);
  ASSERT_EQ(prompter_.shown.size(), 2u);
  EXPECT_EQ(prompter_.shown[0].text, LoText("ids_memoryx86"));
  EXPECT_EQ(prompter_.shown[1].text, LoText("ids_actionfailed"));
  EXPECT_EQ(prompter_.shown[1].icon, ui::Icon::Warning);
}

}  // namespace
}  // namespace image_commands_test

namespace image_commands_test {
namespace {

QAction* FindInMenus(const QList<QAction*>& actions, uint32_t id) {
  for (QAction* a : actions) {
    if (a->menu()) {
      if (QAction* found = FindInMenus(a->menu()->actions(), id)) return found;
    } else if (a->data().toUInt() == id) {
      return a;
    }
  }
  return nullptr;
}

TEST_F(ImageCommandsTest, ImageWindowsShowTheImageMenu) {
  QMenuBar* bar = frame_->menuBar();
  EXPECT_EQ(FindInMenus(bar->actions(), 30889), nullptr);
  CScopeView* v = Window(Patterned(24));
  PumpEvents();
  QAction* bc = FindInMenus(bar->actions(), 30889);
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(bc->text(), LoText("idm_30889"));
  for (uint32_t id : {30892u, 30905u, 30906u, 30908u, 30882u, 30884u, 30954u, 30916u})
    EXPECT_NE(FindInMenus(bar->actions(), id), nullptr) << id;
  // The command goes from the menu to the window.
  FindInMenus(bar->actions(), 30895)->trigger();
  PumpEvents();
  EXPECT_EQ(LastCaption(v), LoText("ids_pdinvert"));
  CloseAllFrames(frame_.get());
  PumpEvents();
  EXPECT_EQ(FindInMenus(bar->actions(), 30889), nullptr);
}

// A textured colour picture with alpha (as an RGBA file opens), driven through the menu bar:
// Range stretches its colour and keeps every alpha byte; Color Quantize and Binary, whose palette
// and black-and-white results hold no alpha, are greyed and say why; with a picture without alpha
// active again both are offered under their plain captions.
TEST_F(ImageCommandsTest, RangeWorksOnColourWithAlphaQuantizeAndBinarySayWhy) {
  InstallCommandStateUpdates(frame_.get());  // as start-up does: popups ask their entries' states
  constexpr int w = 40, h = 24;
  PackedDib* picture = PackedDib::Create(w, h, 32);
  ASSERT_NE(picture, nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = picture->Row(y) + 4 * x;
      p[0] = uint8_t(x * 6 + y), p[1] = uint8_t(y * 10 + (x & 3) * 5), p[2] = uint8_t((x * y * 7) % 256);
      p[3] = uint8_t((x * 7 + y * 13) % 256);
    }
  PackedDib* before = PackedDib::Copy(picture);
  CScopeView* v = Window(picture);
  ASSERT_NE(v, nullptr);
  QMenuBar* bar = frame_->menuBar();
  const QString why = LoText("ids_noalphaadjust");
  for (uint32_t id : {30882u, 30908u}) {
    SCOPED_TRACE(id);
    QAction* entry = ShowBarEntry(bar, id);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->isEnabled());
    EXPECT_EQ(entry->text(), LoText(("idm_" + std::to_string(id)).c_str()) + " (" + why + ")");
    HideBarPopups(bar);
  }

  // The Best Fit points by the rule of the automatic range, counted here over the colour bytes:
  // per channel the first level whose running count exceeds 0.5 % of the pixels and the last one
  // whose count stays within 99.5 %; the smaller of each.
  int fitLow = 255, fitHigh = 255;
  for (int c = 0; c < 3; ++c) {
    uint64_t hist[256] = {};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ++hist[before->Row(y)[4 * x + c]];
    const uint64_t n = uint64_t(w) * h, tl = n * 5 / 1000, th = n * 995 / 1000;
    uint64_t cum = 0;
    int low = -1, high = -1;
    for (int level = 0; level < 256; ++level) {
      cum += hist[level];
      if (low < 0 && cum > tl) low = level;
      if (cum <= th) high = level;
    }
    fitLow = std::min(fitLow, low < 0 ? 0 : low);
    fitHigh = std::min(fitHigh, high < 0 ? 255 : high);
  }
  QString fitShown;
  OnModal([&](QDialog* d) {
    d->findChild<QPushButton*>("1073")->click();
    fitShown = d->findChild<QLineEdit*>("1009")->text() + " " + d->findChild<QLineEdit*>("1017")->text();
    d->findChild<QLineEdit*>("1017")->setText("200");
    d->findChild<QLineEdit*>("1009")->setText("40");
    d->findChild<QPushButton*>("1")->click();
  });
  QAction* range = ShowBarEntry(bar, 30906);
  ASSERT_NE(range, nullptr);
  ASSERT_TRUE(range->isEnabled());
  HideBarPopups(bar);
  range->trigger();
  PumpEvents();
  EXPECT_EQ(fitShown, QString("%1 %2").arg(fitLow).arg(fitHigh));
  ASSERT_EQ(Steps(v), 2u);
  EXPECT_EQ(LastCaption(v), LoText("ids_pdrange") + ": 40 200");
  const PackedDib* after = v->Image();
  ASSERT_EQ(after->biBitCount, 32u);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* was = before->Row(y) + 4 * x;
      const uint8_t* is = after->Row(y) + 4 * x;
      for (int c = 0; c < 3; ++c) {
        const int value = was[c], want = value < 40 ? 0 : value > 200 ? 255 : (value - 40) * 255 / 160;
        ASSERT_EQ(is[c], want) << x << "," << y << " channel " << c;
      }
      ASSERT_EQ(is[3], was[3]) << "alpha at " << x << "," << y;
    }
  PackedDib::Free(before);

  Window(Patterned(24));
  for (uint32_t id : {30882u, 30908u}) {
    SCOPED_TRACE(id);
    QAction* entry = ShowBarEntry(bar, id);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isEnabled());
    EXPECT_EQ(entry->text(), LoText(("idm_" + std::to_string(id)).c_str()));
    HideBarPopups(bar);
  }
}

}  // namespace
}  // namespace image_commands_test
