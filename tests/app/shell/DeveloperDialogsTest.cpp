// Service dialogs against a camera that records its vendor requests and pointer writes.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/frame/ChildFrames.h"
#include "app/frame/DeveloperDialogs.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/LibraryBinding.h"
#include "app/shell/StartupContext.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/graventa/Graventa.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/BinDir.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"
#include "tests/sim/ProbeCam.h"

namespace {

// Plays the camera for the dialogs. VenReq keeps each vendor request with a copy of its outgoing
// bytes, and WritePtr keeps each named write. A test sets reply, answer and writeAnswer beforehand
// to choose what comes back, then reads requests and writes to see what the dialog really sent.
class RecordingCam : public sim::ProbeCam {
 public:
  struct Request {
    bool obscure;
    int request, direction, index, value;
    std::vector<uint8_t> sent;
    unsigned length;
  };
  HRESULT VenReq(unsigned char scramble, unsigned char request, unsigned char direction, unsigned short index,
                 unsigned short value, void* buffer, unsigned length, unsigned* bytesReturned) override {
    Request r{scramble != 0, request, direction, index, value, {}, length};
    // Direction 0 carries data to the camera. The bytes are copied because the buffer belongs to
    // the caller and need not outlive the call.
    if (buffer && direction == 0) r.sent.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    requests.push_back(r);
    // Direction 1 reads from the camera. The copy is bounded by both sides: a reply of 2 bytes to
    // a request for 4 copies 2 and reports 2. For other directions bytesReturned is left as the
    // caller set it.
    if (direction == 1 && buffer) {
      const size_t n = std::min<size_t>(reply.size(), length);
      std::memcpy(buffer, reply.data(), n);
      *bytesReturned = unsigned(n);
    }
    // The reply has been copied by now even if answer is a failure, so a test can check that the
    // dialog ignores such bytes.
    return answer;
  }
  HRESULT WritePtr(const char* name, const void* data, unsigned length) override {
    int16_t v = 0;
    // Just a two-byte payload is decoded; a write of another length is recorded with the value 0.
    if (length == 2) std::memcpy(&v, data, 2);
    writes.emplace_back(name, v);
    return writeAnswer;
  }
  std::vector<Request> requests;
  std::vector<uint8_t> reply;
  HRESULT answer = S_OK, writeAnswer = S_OK;
  std::vector<std::pair<std::string, int16_t>> writes;
};

// Gives every test a shown main frame and an active capture frame whose camera is cam_, so a
// dialog that looks up the active camera ends in the recorder. Message boxes go to script_, which
// holds the answers and keeps the texts shown.
class DeveloperDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(main_);
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
    live_ = CreateChildFrame(kLive);
    ASSERT_NE(live_, nullptr);
    SetActiveCaptureFrame(live_);
    live_->sourceKind = 1;
    live_->camera = static_cast<ICam*>(&cam_);
  }
  void TearDown() override {
    // cam_ is a member of this fixture and not the frame's property, so the pointer is taken out
    // before the frames are closed.
    live_->camera = nullptr;
    live_->sourceKind = 0;
    SetActiveCaptureFrame(nullptr);
    CloseAllFrames(main_.get());
    PumpEvents();
    prompter_.reset();
    main_.reset();
    // These globals outlive the test. They are cleared so that the next test finds neither the
    // destroyed frame nor this test's profile.
    g_mainFrame = nullptr;
    Env().profile = nullptr;
  }
  TempProfile profile_;
  std::unique_ptr<CMainFrame> main_;
  ui::ScriptedPrompter script_;
  // Built on script_ and therefore declared after it: members are destroyed in reverse order.
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  CScopeFrame* live_ = nullptr;
  RecordingCam cam_;
};

TEST_F(DeveloperDialogs, VendorRequestInShowsTheTransferredBytes) {
  CVenReqDlg dlg;
  dlg.Direction()->setCurrentIndex(1);
  // The fields are read as hexadecimal, with or without 0x and with spaces around them: "12"
  // arrives as 0x12, which is 18, and " ff " as 255.
  dlg.Field(1039)->setText("0x3b");
  dlg.Field(1041)->setText("12");
  dlg.Field(1050)->setText(" ff ");
  dlg.Field(1057)->setText("4");
  // Two bytes answer a request for four. The dialog then puts the real count, 2, in the length
  // field and shows the data as "0aff".
  cam_.reply = {0x0A, 0xFF};
  dlg.Send();
  ASSERT_EQ(cam_.requests.size(), 1u);
  EXPECT_EQ(cam_.requests[0].request, 0x3b);
  EXPECT_EQ(cam_.requests[0].direction, 1);
  EXPECT_EQ(cam_.requests[0].index, 0x12);
  EXPECT_EQ(cam_.requests[0].value, 0xff);
  EXPECT_EQ(cam_.requests[0].length, 4u);
  EXPECT_EQ(dlg.Field(1057)->text(), "2");
  EXPECT_EQ(dlg.Field(1044)->text(), "0aff");
  EXPECT_EQ(dlg.Result()->text(), "HRESULT: OK");

  // The failed request must also wipe the bytes shown by the one before, although the camera still
  // copies its reply.
  cam_.answer = E_FAIL;
  dlg.Send();
  EXPECT_TRUE(dlg.Field(1044)->text().isEmpty());
  EXPECT_EQ(dlg.Result()->text(), "HRESULT: FAIL");
  // E_FAIL is shown by name; this code is shown as a number in lower-case hexadecimal.
  cam_.answer = HRESULT(0x8007001F);
  dlg.Send();
  EXPECT_EQ(dlg.Result()->text(), "HRESULT: 0x8007001f");
}

TEST_F(DeveloperDialogs, VendorRequestOutParsesItsBufferAndRefusesBadFields) {
  CVenReqDlg dlg;
  dlg.Obscure()->setChecked(true);
  dlg.Field(1039)->setText("1");
  dlg.Field(1057)->setText("3");
  // Digits are taken in pairs, one that is not hexadecimal counting as 0: "1g" gives 0x10, and the
  // lone "2" is a high half, 0x20. The length of 3 asks for one byte more than the text holds, so
  // a zero follows.
  dlg.Field(1044)->setText("1g2");
  dlg.Send();
  ASSERT_EQ(cam_.requests.size(), 1u);
  EXPECT_TRUE(cam_.requests[0].obscure);
  EXPECT_EQ(cam_.requests[0].sent, (std::vector<uint8_t>{0x10, 0x20, 0x00}));
  EXPECT_EQ(dlg.Result()->text(), "HRESULT: OK");

  // One value has a stray letter, one is 0x10000 and so one past 16 bits, one is negative. Each
  // must be stopped before the camera is called, so the request count stays at 1 from the send
  // above and one message appears.
  for (const char* bad : {"12x", "10000", "-1"}) {
    dlg.Field(1041)->setText(bad);
    script_.shown.clear();
    dlg.Send();
    EXPECT_EQ(cam_.requests.size(), 1u) << bad;
    ASSERT_EQ(script_.shown.size(), 1u) << bad;
    EXPECT_EQ(script_.shown[0].text, LoText("ids_inputv"));
  }
  // Cancel only hides the modeless dialog.
  dlg.show();
  // Called through QDialog, where reject is public whatever access the dialog class gives it; the
  // call is virtual, so the dialog's own version would still run.
  static_cast<QDialog&>(dlg).reject();
  EXPECT_FALSE(dlg.isVisible());
}

TEST_F(DeveloperDialogs, AdOffsetRangeAndTheEmptyValue) {
  CAdOffsetDlg dlg;
  EXPECT_EQ(dlg.Edit()->text(), "0");
  struct Case {
    const char* text;
    bool ok;
    int sent;  // 0: nothing sent
    const char* box;
  } cases[] = {
      {"300", false, 0, "ids_outofrange"}, {"-255", true, -255, nullptr}, {"255", true, 255, nullptr},
      {"12a", false, 0, "ids_inputv"},     {"", true, -32768, nullptr},
  };
  for (const Case& c : cases) {
    cam_.writes.clear();
    script_.shown.clear();
    // No case sends 7, so finding it afterwards proves that the setting was not written.
    profile_->WriteInt("Settings", "AdOffset", 7);
    dlg.Edit()->setText(c.text);
    EXPECT_EQ(dlg.ApplyAdOffset(), c.ok) << c.text;
    // Zero can mean "nothing sent" because no case enters a real offset of 0.
    if (c.sent) {
      ASSERT_EQ(cam_.writes.size(), 1u) << c.text;
      EXPECT_EQ(cam_.writes[0].first, "~adoffset");
      EXPECT_EQ(cam_.writes[0].second, c.sent);
    } else {
      EXPECT_TRUE(cam_.writes.empty()) << c.text;
    }
    // An accepted number is both sent and stored, as with -255. The empty text is accepted and
    // sends -32768 but leaves the stored 7 alone, as a refused text does.
    const int stored = c.ok && c.sent != -32768 ? c.sent : 7;
    EXPECT_EQ(profile_->GetInt("Settings", "AdOffset", 0), stored) << c.text;
    if (c.box) {
      ASSERT_EQ(script_.shown.size(), 1u) << c.text;
      EXPECT_EQ(script_.shown[0].text, LoText(c.box));
    }
  }
}

// Without stand-ins the library flags go to the camera libraries the program bound.
TEST_F(DeveloperDialogs, SecretDialogFlagsGoToTheBoundLibraries) {
  LibraryBinding binding;
  QString error;
  ASSERT_TRUE(binding.BindFirst(kBin, "libkestrix.so", &error)) << error.toStdString();
  ASSERT_TRUE(binding.BindSecond(kBin, "libharvex.so", &error)) << error.toStdString();
  StartupContext ctx;
  ctx.binding = &binding;
  CMainFrame bound(ctx);
  // The dialog has to find the libraries through the frame that was given the binding, so the
  // global points to that frame while the test runs.
  g_mainFrame = &bound;
  // The engine and the image library stay out of it.
  const DeveloperCalls saved = TheDeveloperCalls();
  // A reference to the shared table, while saved is a copy of it. The private flag calls are not
  // replaced here, since they are what the test is about.
  DeveloperCalls& c = TheDeveloperCalls();
  c.factoryMode = [](int) { return 0; };
  c.getFrameRate = [] { return 0u; };
  c.setFrameRate = [](unsigned) { return 0; };
  c.getIpp = [] { return 0; };
  c.setIpp = [](int) {};
  const uint32_t before = binding.Kestrix().getPrivateFlag();
  {
    CSecretDlg dlg;
    EXPECT_EQ(dlg.Ipp()->isChecked(), (before & 0x2000) != 0);
    EXPECT_EQ(dlg.Simd()->isChecked(), (before & 0x4000) != 0);
    // The box is flipped from whatever state the library starts in, so the test does not depend on
    // its initial flags.
    dlg.Ipp()->setChecked(!(before & 0x2000));
    static_cast<QDialog&>(dlg).accept();
  }
  // Bit 0x2000 must have changed and bit 0x4000 must not: a start of 0x4000 has to end as 0x6000.
  // Other bits are masked out of the comparison.
  EXPECT_EQ(binding.Kestrix().getPrivateFlag() & 0x6000, (before ^ 0x2000) & 0x6000);
  // The flags live in the loaded library, not in this test, so the two bits are put back for
  // whoever uses it next.
  binding.Kestrix().putPrivateFlag(before, 0x6000);
  c = saved;
  // bound is destroyed when this function ends, before TearDown runs, so the global must go back
  // to the fixture's frame first.
  g_mainFrame = main_.get();
}

TEST_F(DeveloperDialogs, SecretDialogSwitchesFactoryModeAndFlags) {
  DeveloperCalls saved = TheDeveloperCalls();
  std::vector<int> factory;
  uint32_t first = 0x2000, second = 0x20 | 0x1;
  unsigned rate = 0;
  DeveloperCalls& c = TheDeveloperCalls();
  // The lambdas refer to local variables of this test, while the table outlives it. The copy in
  // saved must therefore be put back before the function returns.
  c.factoryMode = [&](int e) {
    factory.push_back(e);
    return 0;
  };
  c.getFrameRate = [] { return 80u; };
  c.setFrameRate = [&](unsigned r) {
    rate = r;
    return 0;
  };
  c.getPrivateFlag = [&] { return first; };
  // A masked write: bits set in m come from v, the others stay. With first at 0x2000, a v of
  // 0x4000 and an m of 0x6000 leave 0x4000.
  c.putPrivateFlag = [&](uint32_t v, uint32_t m) { first = (first & ~m) | (v & m); };
  c.putSecondPrivateFlag = [&](uint32_t v, uint32_t m) { second = (second & ~m) | (v & m); };
  // The image library's own switch is not replaced in this test, so its real value is remembered
  // here and restored at the end.
  const int ipp = tarsk_get_ipp();

  // Set before the dialog is built, because its Enable button has to show this state from the
  // start.
  FactoryModeDisabled() = false;
  CSecretDlg dlg;
  EXPECT_TRUE(dlg.EnableButton()->isChecked());
  EXPECT_EQ(dlg.FrameRate()->text(), "80");
  EXPECT_TRUE(dlg.Ipp()->isChecked());
  EXPECT_FALSE(dlg.Simd()->isChecked());
  EXPECT_EQ(dlg.OpenCvIpp()->isChecked(), ipp != 0);
  dlg.DisableButton()->setChecked(true);
  dlg.Ipp()->setChecked(false);
  dlg.Simd()->setChecked(true);
  dlg.OpenCvIpp()->setChecked(false);
  dlg.FrameRate()->setText("120");
  static_cast<QDialog&>(dlg).accept();
  // Choosing Disable leads to exactly one call, with 0.
  EXPECT_EQ(factory, std::vector<int>{0});
  EXPECT_TRUE(FactoryModeDisabled());
  EXPECT_EQ(second, 0x1u);  // bit 0x20 cleared, the others kept
  EXPECT_EQ(first, 0x4000u);
  EXPECT_EQ(rate, 120u);
  EXPECT_EQ(tarsk_get_ipp(), 0);
  tarsk_set_ipp(ipp);
  c = saved;
}

}  // namespace
