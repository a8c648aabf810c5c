// Colour/grey, conversion gain, bit depth and pixel format sections on a real pane: an SDK
// camera stand-in, the second library's entries as plain functions and family devices of the
// fake engine. Every other section is a recording test section.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/BitDepthSections.h"
#include "app/camera/ColourModeSections.h"
#include "app/camera/HarvexEntries.h"
#include "tests/sim/ProbeCam.h"

#include <gtest/gtest.h>

#include <QApplication>

using namespace panetest;

namespace {

const std::vector<std::string> kRealColourFormat = {"CCameraModeDlg", "CCameraModeFbsDlg", "CCameraCGDlg",
                                                    "CCameraCGHDRDlg", "CCameraCGHMLDlg", "CCameraBitDepthDlg",
                                                    "CCameraPixelFormat3Dlg", "CCameraPixelFormatDlg"};

std::vector<std::string> ColourFormatTestSectionsOnly() { return ClassesOtherThan(kRealColourFormat); }

// The cast to 64 bits comes before the shift because the tests use positions above 31, such as
// Bit(35) = 0x800000000. Shifting a plain int that far is undefined. n must stay within 0 to 63.
constexpr uint64_t Bit(int n) { return uint64_t(1) << n; }

// A pane whose image sections are the real ones, and an SDK camera with an option table.
struct ColourFormatFixture {
  // The pane is built with no camera attached. A test first fills in the camera's options and then
  // calls Open, so the sections meet the prepared values on their first read.
  ColourFormatFixture() : f(false, ColourFormatTestSectionsOnly()) {
    cam.optionsOnly = true;
    f.Make();
  }
  CCameraPane& P() { return *f.pane; }
  void Open(uint64_t flags) {
    // The model bytes are kept in a member, so the pointer passed to the pane still points at live
    // data after Open returns.
    model = ModelOf(flags);
    P().OnCameraChanged(FakeHandle(), &cam, kBackendSdk, 0, model.data());
  }
  template <class T>
  T* Get(const char* cls, int templateId) {
    // T may be a base class, which lets one test handle three gain sections through CCameraCGBase.
    // The result is null when the pane has no such section or it is of another type, and most
    // callers use it unchecked, so a wrong class name ends in a crash rather than a failed check.
    auto* s = dynamic_cast<T*>(P().Section(cls));
    if (s && !s->Created()) s->CreateSection(templateId, P().Tasks());
    if (s) s->RefreshFromCamera();  // a section outside the layout was last refreshed with it
    return s;
  }
  std::vector<int> Writes(unsigned option) {
    std::vector<int> out;
    // Keeps the order of the writes and drops those to other options. The log is not cleared here,
    // so the result covers everything since the fixture was built, including writes made while the
    // camera was opened.
    for (auto [o, v] : cam.optionWrites)
      if (o == option) out.push_back(v);
    return out;
  }
  PaneFixture f;
  sim::ProbeCam cam;
  std::array<uint8_t, 176> model{};
};

// Notices between sections can travel as posted events, so a test has to run this between a click
// and its check of what another section received.
void PumpColourFormat() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// ---- colour / grey ----

TEST(ColourModeSection, SdkCameraReadsAndWritesTheColourMode) {
  {
    ColourFormatFixture x;
    // The camera reports 0, which stands for colour, yet grey (1018) is expected to be checked.
    // The model flag outranks the camera's answer and also locks both buttons.
    x.cam.chrome = 0;
    x.Open(0x10);  // monochrome sensor
    auto* s = x.Get<CCameraModeDlg>("CCameraModeDlg", 445);
    EXPECT_TRUE(Button(s, 1018)->isChecked());
    EXPECT_FALSE(Button(s, 1016)->isChecked());
    EXPECT_FALSE(Enabled(s, 1016));
    EXPECT_FALSE(Enabled(s, 1018));
  }
  ColourFormatFixture x;
  x.cam.chrome = 0;
  // Without the mono flag the same camera value 0 selects colour (1016) and both modes can be
  // chosen. Clicking 1018 must reach the camera as 1.
  x.Open(0);
  auto* s = x.Get<CCameraModeDlg>("CCameraModeDlg", 445);
  EXPECT_TRUE(Button(s, 1016)->isChecked());
  EXPECT_TRUE(Enabled(s, 1018));
  Button(s, 1018)->click();
  EXPECT_EQ(x.cam.chrome, 1);
  EXPECT_TRUE(Button(s, 1018)->isChecked());
  EXPECT_FALSE(Button(s, 1016)->isChecked());
  x.cam.chrome = 0;  // the camera changes its mode; a reload shows it
  s->OnSettingsReloaded(false);
  EXPECT_TRUE(Button(s, 1016)->isChecked());
}

// The entries are plain function pointers and carry no state of their own, so the device record
// and the call log are globals. The test sets both again for each round of its loop.
HarvexDeviceRecord g_colourFormatDevice{};
std::vector<std::string> g_colourFormatCalls;
HarvexDeviceRecord ColourFormatGetDevice(void*) { return g_colourFormatDevice; }
int32_t ColourFormatGetPara(void*, int32_t p, int32_t* v) {
  // Both getters answer 1, so the section shows grey whichever route it takes. What tells the
  // routes apart is the name and number recorded in the log.
  g_colourFormatCalls.push_back("get_Para " + std::to_string(p));
  *v = 1;
  return 0;
}
int32_t ColourFormatPutPara(void*, int32_t p, int32_t v) {
  g_colourFormatCalls.push_back("put_Para " + std::to_string(p) + "=" + std::to_string(v));
  return 0;
}
int32_t GetChrome(void*, int32_t* v) {
  g_colourFormatCalls.push_back("get_Chrome");
  *v = 1;
  return 0;
}
int32_t PutChrome(void*, int32_t v) {
  g_colourFormatCalls.push_back("put_Chrome=" + std::to_string(v));
  return 0;
}

TEST(ColourModeSection, HarvexCameraUsesParameter38UnlessItIsReadOnly) {
  for (int readOnly : {0, 1}) {
    PaneFixture f(false, ColourFormatTestSectionsOnly());
    f.env.harvex.getDevice = &ColourFormatGetDevice;
    f.env.harvex.getPara = &ColourFormatGetPara;
    f.env.harvex.putPara = &ColourFormatPutPara;
    f.env.harvex.getChrome = &GetChrome;
    f.env.harvex.putChrome = &PutChrome;
    CCameraPane& p = f.Make();
    g_colourFormatDevice = {};
    // The flag is set before the camera is opened, so the record already has its final content
    // whenever the pane asks for it. Clearing the whole record first removes the flag left by the
    // previous round.
    g_colourFormatDevice.params[38].readOnly = readOnly;
    int handle = 0;
    p.OnCameraChanged(FakeHandle(), &handle, kBackendHarvex, 0, nullptr);
    auto* s = dynamic_cast<CCameraModeDlg*>(p.Section("CCameraModeDlg"));
    ASSERT_TRUE(s && s->Created());
    // Opening the camera may already have called the entries. Emptying the log here leaves just
    // the explicit refresh and the click to be compared.
    g_colourFormatCalls.clear();
    s->RefreshFromCamera();
    EXPECT_TRUE(Button(s, 1018)->isChecked());
    Button(s, 1016)->click();
    // Comparing the whole log pins three things: one read per refresh, one write per click with no
    // read afterwards, and no call at all on the other route. Colour is written as 0 on both
    // routes.
    const std::vector<std::string> want =
        readOnly ? std::vector<std::string>{"get_Chrome", "put_Chrome=0"}
                 : std::vector<std::string>{"get_Para 38", "put_Para 38=0"};
    EXPECT_EQ(g_colourFormatCalls, want) << readOnly;
  }
}

TEST(ColourModeSection, EngineDevicesByFamily) {
  // fbs devices in the plain section: enabled, but nothing is read or written.
  {
    EngineDevice dev;
    ASSERT_TRUE(dev.source);
    ColourFormatFixture x;
    x.P().OnCameraChanged(dev.source, nullptr, kBackendEngine, kFamilyFbs, nullptr);
    auto* s = x.Get<CCameraModeDlg>("CCameraModeDlg", 445);
    EXPECT_TRUE(Enabled(s, 1018));
    // The click is accepted by the button but must leave both places untouched: the engine's mode
    // stays 0 and the device receives no property write.
    Button(s, 1018)->click();
    EXPECT_EQ(trelvo_get_chrome(dev.source), 0);
    EXPECT_TRUE(dev.device->puts.empty());
  }
  // fbs section: property 1 with three values.
  {
    EngineDevice dev;
    // Device values are keyed by a family letter and a property number. The stored 2 selects the
    // third button, 1023, and clicking 1018 must write 1 to the same property.
    dev.device->values[{'f', 1}] = 2;
    ColourFormatFixture x;
    x.P().OnCameraChanged(dev.source, nullptr, kBackendEngine, kFamilyFbs, nullptr);
    auto* s = x.Get<CCameraModeFbsDlg>("CCameraModeFbsDlg", 499);
    EXPECT_TRUE(Button(s, 1023)->isChecked());
    EXPECT_FALSE(Button(s, 1016)->isChecked());
    Button(s, 1018)->click();
    ASSERT_EQ(dev.device->puts.size(), 1u);
    EXPECT_EQ(dev.device->puts[0], std::make_tuple('f', 1, 1));
    // Not an fbs device: all three disabled.
    x.P().OnCameraChanged(dev.source, nullptr, kBackendEngine, kFamilySam, nullptr);
    // The fbs section may be outside the layout of the new family, so it is refreshed by hand to
    // make it look at the changed device.
    s->RefreshFromCamera();
    EXPECT_FALSE(Enabled(s, 1016) || Enabled(s, 1018) || Enabled(s, 1023));
  }
  // his generation 11: property 32 overrides the engine's mode and is written first.
  {
    EngineDevice dev;
    // Property 32 is set to 1 while the engine's mode is not touched, so a checked grey button
    // shows that the property was the source. After the click both must hold 0, or the section and
    // the engine would disagree.
    dev.device->values[{'h', 32}] = 1;
    ColourFormatFixture x;
    x.P().OnCameraChanged(dev.source, nullptr, kBackendEngine, kFamilyHis | kFamilyHisGen11, nullptr);
    auto* s = x.Get<CCameraModeDlg>("CCameraModeDlg", 445);
    s->RefreshFromCamera();
    EXPECT_TRUE(Button(s, 1018)->isChecked());
    Button(s, 1016)->click();
    ASSERT_FALSE(dev.device->puts.empty());
    EXPECT_EQ(dev.device->puts.back(), std::make_tuple('h', 32, 0));
    EXPECT_EQ(trelvo_get_chrome(dev.source), 0);
  }
}

TEST(ColourModeSection, SamDeviceTellsTheHistogramSection) {
  EngineDevice dev;
  ColourFormatFixture x;
  x.P().OnCameraChanged(dev.source, nullptr, kBackendEngine, kFamilySam, nullptr);
  auto* s = x.Get<CCameraModeDlg>("CCameraModeDlg", 445);
  ASSERT_NE(s->histogramSection, nullptr);
  // The histogram section is a recording one in this fixture and may not be created yet. It is
  // created before the spy is attached, and the spy comes after Open, so messages sent while
  // opening are not counted.
  if (!s->histogramSection->Created()) s->histogramSection->CreateSection(1, x.P().Tasks());
  MessageSpy spy;
  s->histogramSection->installEventFilter(&spy);
  Button(s, 1018)->click();
  PumpColourFormat();
  EXPECT_EQ(trelvo_get_chrome(dev.source), 1);
  EXPECT_EQ(spy.got, std::vector<UINT>{1128});
  // A started source re-reads the engine's mode.
  trelvo_put_chrome(dev.source, 0);
  x.P().SetActivityFlags(0, kEventSourceStarted);
  EXPECT_TRUE(Button(s, 1016)->isChecked());
}

// ---- conversion gain ----

TEST(ConversionGainSection, ModelBitsQualifyOneSection) {
  struct Case {
    uint64_t flags;
    bool plain, hdr, hml;
  };
  // The rows fix how the bits combine. Bit 26 alone gives the plain section, bit 35 gives the HDR
  // section with or without bit 26, and bit 56 gives the HML section when bit 26 is set too. Bit
  // 56 alone qualifies none.
  const Case cases[] = {{Bit(26), true, false, false},
                        {Bit(26) | Bit(35), false, true, false},
                        {Bit(35), false, true, false},
                        {Bit(26) | Bit(56), false, false, true},
                        {Bit(56), false, false, false},
                        {0, false, false, false}};
  for (const Case& c : cases) {
    ColourFormatFixture x;
    x.cam.options[25].value = 1;
    // Option 26 holds the pixel format. It is kept at 0, the 8-bit format, because an HDR format
    // such as 17 disables the gain buttons even on a model that qualifies.
    x.cam.options[26].value = 0;
    x.Open(c.flags);
    auto* plain = x.Get<CCameraCGBase>("CCameraCGDlg", 115);
    auto* hdr = x.Get<CCameraCGBase>("CCameraCGHDRDlg", 1741);
    auto* hml = x.Get<CCameraCGBase>("CCameraCGHMLDlg", 1742);
    for (auto* s : {plain, hdr, hml}) s->RefreshFromCamera();
    EXPECT_EQ(Enabled(plain, 1562), c.plain) << std::hex << c.flags;
    EXPECT_EQ(Enabled(hdr, 1594), c.hdr) << std::hex << c.flags;
    EXPECT_EQ(Enabled(hml, 2006), c.hml) << std::hex << c.flags;
    // Option 25 was set to 1 above, and that value belongs to button 1562, so a qualified plain
    // section must show it checked.
    if (c.plain) {
      EXPECT_TRUE(Button(plain, 1562)->isChecked());
    }
  }
  // Clicks write option 25 with the button's value.
  ColourFormatFixture x;
  x.cam.options[25].value = 0;
  x.Open(Bit(26) | Bit(56));
  auto* hml = x.Get<CCameraCGBase>("CCameraCGHMLDlg", 1742);
  hml->RefreshFromCamera();
  EXPECT_TRUE(Button(hml, 1564)->isChecked());
  Button(hml, 2006)->click();
  Button(hml, 1562)->click();
  // The three buttons stand for fixed values: 1564 is 0, 1562 is 1 and 2006 is 2. Clicking 2006
  // and then 1562 therefore logs 2, 1, and the last click also clears the earlier choice.
  EXPECT_EQ(x.Writes(25), (std::vector<int>{2, 1}));
  EXPECT_FALSE(Button(hml, 2006)->isChecked());
}

// ---- bit depth and pixel format ----

QStringList BoxItems(QComboBox* c) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  return out;
}

TEST(PixelFormatSection, ListsTheModelFormatsAndSelectsTheCurrentOne) {
  ColourFormatFixture x;
  // With this value at 1 the model opens as format type 3, the list section. The bit-depth test
  // further down opens a similar model without it and gets type 1.
  x.cam.namedValues["isepf"] = 1;
  x.cam.options[26].value = 2;
  x.Open(Bit(31) | Bit(13));
  EXPECT_EQ(x.P().State().formatType, 3);
  auto* s = x.Get<CCameraPixelFormatDlg>("CCameraPixelFormatDlg", 1563);
  EXPECT_EQ(BoxItems(s->formatList), (QStringList{"8 Bits", "12 Bits"}));
  // Format value 2 is the 12-bit entry, which stands second because the 8-bit entry comes first.
  EXPECT_EQ(s->formatList->currentIndex(), 1);
  EXPECT_TRUE(Enabled(s, 1143));
}

TEST(PixelFormatSection, ExcludedFormatsComeBackAfterASizeChange) {
  ColourFormatFixture x;
  x.cam.namedValues["isepf"] = 1;
  bool exclude = true;
  x.cam.readPtr = [&](const std::string& name, unsigned code) -> HRESULT {
    // An answer of 0 means excluded and 1 means allowed, so S_OK must not be read as approval
    // here. Code 4 is the 16-bit format. The lambda holds exclude by reference, so changing the
    // variable later changes the answers without installing it again.
    return name == "checkepf" && exclude && code == 4 ? 0 : 1;
  };
  x.Open(Bit(31) | Bit(15));
  auto* s = x.Get<CCameraPixelFormatDlg>("CCameraPixelFormatDlg", 1563);
  EXPECT_EQ(BoxItems(s->formatList), (QStringList{"8 Bits"}));
  exclude = false;
  x.P().SetActivityFlags(0, kEventSourceStarted);
  EXPECT_EQ(BoxItems(s->formatList), (QStringList{"8 Bits", "16 Bits"}));
  // Without per-resolution exclusions a size change does not rebuild the list.
  x.cam.namedValues["isepf"] = 0;
  // Excluding the format again is what gives the next check its force: a rebuilt list would shrink
  // to one entry, so a count of 2 shows that the list was left alone.
  exclude = true;
  x.P().SetActivityFlags(0, kEventSourceStarted);
  EXPECT_EQ(s->formatList->count(), 2);
  // A camera without the query: every format counts as allowed.
  x.cam.readPtr = nullptr;
  // The list is filled directly, since the start event no longer rebuilds it while the named value
  // is 0.
  s->FillFormatList();
  EXPECT_EQ(s->formatList->count(), 2);
}

TEST(PixelFormatSection, DeviceFormatsWithHdrNames) {
  ColourFormatFixture x;
  x.cam.hasDevicePixelFormats = true;
  // The 8-bit entry is listed first although the device does not name it. Value 2 appears as
  // RAW12, 17 gets its HDR name, and 99 has no entry in the list. Current value 17 therefore
  // selects index 2.
  x.cam.devicePixelFormats = {2, 17, 99};
  x.cam.options[26].value = 17;
  x.Open(Bit(31));
  auto* s = x.Get<CCameraPixelFormatDlg>("CCameraPixelFormatDlg", 1563);
  EXPECT_EQ(BoxItems(s->formatList), (QStringList{"8 Bits", "RAW12", "16 Bits (HDR12HL)"}));
  EXPECT_EQ(s->formatList->currentIndex(), 2);
}

TEST(PixelFormatSection, ClassChangeRefillsTheCaptureFormatsAndNotifiesTheGainSections) {
  ColourFormatFixture x;
  x.cam.namedValues["isepf"] = 1;
  x.cam.hasDevicePixelFormats = true;
  x.cam.devicePixelFormats = {17};
  x.cam.options[26].value = 0;
  x.cam.options[25].value = 1;
  x.Open(Bit(26) | Bit(31) | Bit(13) | Bit(15));
  auto* s = x.Get<CCameraPixelFormatDlg>("CCameraPixelFormatDlg", 1563);
  auto* cg = x.Get<CCameraCGBase>("CCameraCGDlg", 115);
  auto* cgHdr = x.Get<CCameraCGBase>("CCameraCGHDRDlg", 1741);
  // The model's formats come first and the device's own format follows. The indices 0 to 3 used
  // below stand for the option values 0, 2, 4 and 17.
  ASSERT_EQ(BoxItems(s->formatList), (QStringList{"8 Bits", "12 Bits", "16 Bits", "16 Bits (HDR12HL)"}));
  auto choose = [&](int index) {
    CallLog().clear();
    // QComboBox does not emit activated when the index is set from code, so the user's choice is
    // imitated by sending the signal by hand. The log is emptied first, so the count belongs to
    // this one choice.
    s->formatList->setCurrentIndex(index);
    emit s->formatList->activated(index);
    PumpColourFormat();
    return CountCalls("CCameraPreviewDlg.RefillCaptureFormats");
  };
  EXPECT_EQ(choose(1), 1u);  // RAW8 -> RAW12
  EXPECT_EQ(choose(2), 0u);  // RAW12 -> RAW16
  EXPECT_TRUE(Enabled(cg, 1562));
  EXPECT_EQ(choose(3), 0u);  // RAW16 -> HDR12HL: both deep raw
  // The test does not refresh the gain section between the choice and this check, so the disabled
  // buttons come from the notice sent by the format section.
  EXPECT_FALSE(Enabled(cg, 1562));
  EXPECT_FALSE(Enabled(cg, 1564));
  cgHdr->RefreshFromCamera();
  EXPECT_FALSE(Enabled(cgHdr, 1562));  // not qualified on this model, whatever the format
  EXPECT_EQ(choose(0), 1u);            // back to RAW8
  EXPECT_TRUE(Enabled(cg, 1562));
  EXPECT_EQ(x.Writes(26), (std::vector<int>{2, 4, 17, 0}));
  // A notice with nothing selected sends nothing.
  s->formatList->setCurrentIndex(-1);
  emit s->formatList->activated(-1);
  EXPECT_EQ(x.Writes(26).size(), 4u);
}

TEST(BitDepthSections, HighDepthLabelsByModelBit) {
  struct Case {
    uint64_t flags;
    const char* bitDepth;
    const char* threeWay;
  };
  // The first two rows set two depth bits at once to fix which one wins: bit 12 before 13, and bit
  // 55 before 57. Bit 33 is the one row where the two label sets differ, with 12 bits in the
  // bit-depth section and 16 in the three-way section.
  const Case cases[] = {{Bit(12) | Bit(13), "10 Bits", "10 Bits"},
                        {Bit(55) | Bit(57), "11 Bits", "11 Bits"},
                        {Bit(33), "12 Bits", "16 Bits"},
                        {Bit(53), "12 Bits(Packed)", "12 Bits(Packed)"},
                        {Bit(57), "10 Bits(Packed)", "10 Bits(Packed)"},
                        {Bit(14), "14 Bits", "14 Bits"},
                        {Bit(15), "16 Bits", "16 Bits"}};
  for (const Case& c : cases) {
    EXPECT_EQ(FormatBitsLabel(c.flags, true), QString(c.bitDepth)) << std::hex << c.flags;
    EXPECT_EQ(FormatBitsLabel(c.flags, false), QString(c.threeWay)) << std::hex << c.flags;
  }
}

TEST(BitDepthSections, BitDepthChoiceIsWrittenAndAnnounced) {
  ColourFormatFixture x;
  x.cam.options[6].value = 1;
  x.Open(Bit(31) | Bit(14));  // two raw formats: the bit-depth section
  EXPECT_EQ(x.P().State().formatType, 1);
  auto* s = x.Get<CCameraBitDepthDlg>("CCameraBitDepthDlg", 1370);
  EXPECT_EQ(Button(s, 1443)->text(), "14 Bits");
  EXPECT_EQ(Button(s, 1442)->text(), "8 Bits");
  EXPECT_TRUE(Button(s, 1443)->isChecked());
  // Opening the camera may have refilled the capture formats already. The count below is taken
  // without pumping events, so the refill has to happen within the click itself.
  CallLog().clear();
  Button(s, 1442)->click();
  EXPECT_EQ(x.Writes(6), std::vector<int>{0});
  EXPECT_FALSE(Button(s, 1443)->isChecked());
  EXPECT_EQ(CountCalls("CCameraPreviewDlg.RefillCaptureFormats"), 1u);
  // Another format type leaves the section disabled and silent.
  x.P().MutableState().formatType = 3;
  s->RefreshFromCamera();
  EXPECT_FALSE(Enabled(s, 1442));
  // QAbstractButton::click() does nothing on a disabled button, so the number of writes must stay
  // at 1.
  Button(s, 1443)->click();
  EXPECT_EQ(x.Writes(6).size(), 1u);
}

TEST(BitDepthSections, ThreeWayChoiceFollowsItsOwnBitOrder) {
  ColourFormatFixture x;
  x.cam.hasDevicePixelFormats = true;
  x.cam.devicePixelFormats = {16};
  x.cam.options[26].value = 16;
  x.Open(Bit(31) | Bit(55) | Bit(57));
  // The type is set by hand after Open and takes effect in the section with the refresh that
  // follows.
  x.P().MutableState().formatType = 2;
  auto* s = x.Get<CCameraPixelFormat3Dlg>("CCameraPixelFormat3Dlg", 1739);
  s->RefreshFromCamera();
  EXPECT_EQ(Button(s, 1443)->text(), "11 Bits");
  EXPECT_EQ(Button(s, 1594)->text(), "16 Bits (HDR11HL)");
  EXPECT_TRUE(Button(s, 1594)->isChecked());
  EXPECT_FALSE(Button(s, 1443)->isChecked());
  Button(s, 1443)->click();
  Button(s, 1594)->click();
  Button(s, 1442)->click();
  // Each button writes a format value instead of an index: 19 for the 11-bit button, 16 for the
  // device's HDR format and 0 for 8 bits.
  EXPECT_EQ(x.Writes(26), (std::vector<int>{19, 16, 0}));
  EXPECT_TRUE(Button(s, 1442)->isChecked());
  EXPECT_FALSE(Button(s, 1594)->isChecked());
}

}  // namespace
