// The focus-stacking wizard and run dialog on the offscreen platform, and the whole road from the
// Process menu over three open images to the result window.
#include <QAction>
#include <QCheckBox>
#include <QToolBar>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QWizardPage>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "app/core/Profile.h"
#include "app/multi/EdfWizard.h"
#include "app/multi/edf/EdfEngine.h"
#include "app/multi/edf/EdfService.h"
#include "app/view/OpenImageViews.h"
#include "platform/florix/DibBlock.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/TestUtil.h"
#include "tests/app/edf/StackGen.h"

namespace {

// A missing child is reported by name and null is returned. ASSERT_TRUE cannot be used here
// because the function returns a value, so the caller goes on after the failure.
template <class W>
W* EdfChild(QWidget* parent, const char* name) {
  W* w = parent->findChild<W*>(name);
  EXPECT_TRUE(w) << name;
  return w;
}

TEST(EdfWizard, SliderAngles) {
  // The angle is in tenths of a degree: position 101 gives 10, which the alignment page's label
  // shows as 1.0. Above that the steps are coarser, and 201 gives 100.
  const std::pair<int, int> cases[] = {{1, 1}, {101, 10}, {102, 10}, {201, 100}};
  for (auto [p, a] : cases) EXPECT_EQ(MaxAngleFromSlider(p), a) << p;
  // Positions 101 and 102 both give 10, so the way back is not unique; the lower position is the
  // expected one.
  EXPECT_EQ(SliderFromMaxAngle(10), 101);
  EXPECT_EQ(SliderFromMaxAngle(100), 201);
  EXPECT_EQ(SliderFromMaxAngle(1), 1);
}

TEST(EdfWizard, StoredMethodIsClampedAndSharedWithTheLiveSetting) {
  TempProfile profile;
  // The live view's setting writes "EDF"; the wizard reads "Edf": one value.
  profile->WriteInt("EDF", "Method", 7);
  // The constructor already reads and clamps the method, so the sheet need not be shown: the
  // stored 7 comes out as 2 in the field and in the combo box alike.
  CEdfPropertySheet sheet(0, profile.profile.get());
  EXPECT_EQ(sheet.method, 2);
  EXPECT_EQ(EdfChild<QComboBox>(&sheet, "1143")->currentIndex(), 2);
}

TEST(EdfWizard, PyramidPageFollowsTheMethodAndItsDefaults) {
  TempProfile profile;
  // The digit that ends each key is the method's index, so method 0 and method 1 keep separate
  // slider values.
  profile->WriteInt("EdfPyd", "Brightness0", 150);
  profile->WriteInt("EdfPyd", "Foreground0", 300);  // clamped to 240
  profile->WriteInt("EdfPyd", "Background1", 93);   // a value the user stored stays
  CEdfPropertySheet sheet(0, profile.profile.get());
  sheet.show();
  QComboBox* method = EdfChild<QComboBox>(&sheet, "1143");
  method->setCurrentIndex(0);
  sheet.next();
  // The pointer stays usable after back() and next(), since QWizard shows the same page object
  // again. The later checks therefore prove that the page reloads its sliders when it is entered
  // with another method.
  QWidget* pyd = sheet.currentPage();
  ASSERT_EQ(pyd->objectName(), "IDD_EDF_PYD");
  EXPECT_EQ(EdfChild<QSlider>(pyd, "1421")->value(), 150);
  EXPECT_EQ(EdfChild<QSlider>(pyd, "1423")->value(), 240);
  EXPECT_EQ(EdfChild<QSlider>(pyd, "1425")->value(), 100);  // neutral brightness unless chosen
  sheet.back();
  method->setCurrentIndex(1);
  sheet.next();
  // Nothing is stored for this slider under method 1, so it must drop method 0's 150 and show the
  // default 100; likewise the next one goes from 240 to 125. Only the third has a stored value,
  // 93.
  EXPECT_EQ(EdfChild<QSlider>(pyd, "1421")->value(), 100);
  EXPECT_EQ(EdfChild<QSlider>(pyd, "1423")->value(), 125);
  EXPECT_EQ(EdfChild<QSlider>(pyd, "1425")->value(), 93);
  // The button's values are not the ones an empty profile gives: the middle slider goes to 150,
  // while it started at 125 without a stored value. The stored 93 is replaced by 100 as well.
  EdfChild<QPushButton>(pyd, "1092")->click();
  EXPECT_EQ(EdfChild<QSlider>(pyd, "1421")->value(), 100);
  EXPECT_EQ(EdfChild<QSlider>(pyd, "1423")->value(), 150);
  EXPECT_EQ(EdfChild<QSlider>(pyd, "1425")->value(), 100);
  sheet.next();  // leaving stores them under method 1's keys
  EXPECT_EQ(profile->GetInt("EdfPyd", "Foreground1", 0), 150);
  EXPECT_EQ(sheet.params.v[1], 150);
}

TEST(EdfWizard, AlignmentPageChoices) {
  TempProfile profile;
  profile->WriteInt("EdfAlign", "AutoAlign", 2);
  // The profile keeps the slider's position, not the angle. The constructor converts it, so 201
  // arrives in params.v[5] as 100.
  profile->WriteInt("EdfAlign", "MaxAngleP", 201);
  CEdfPropertySheet sheet(0, profile.profile.get());
  EXPECT_EQ(sheet.params.v[5], 100);
  sheet.show();
  EdfChild<QComboBox>(&sheet, "1143")->setCurrentIndex(1);
  // With method 1 the first step leads to the pyramid page and the second to the alignment page.
  sheet.next(), sheet.next();
  QWidget* align = sheet.currentPage();
  ASSERT_EQ(align->objectName(), "IDD_EDF_ALIGN");
  EXPECT_TRUE(EdfChild<QRadioButton>(align, "1206")->isChecked());
  QSlider* slider = EdfChild<QSlider>(align, "1421");
  slider->setValue(101);
  EXPECT_EQ(EdfChild<QLabel>(align, "1141")->text(), "1.0" + LoText("ids_anglesym1"));
  // "None": the angle keeps its loaded value and no alignment bits reach the mode.
  EdfChild<QRadioButton>(align, "1197")->setChecked(true);
  EXPECT_FALSE(slider->isEnabled());
  sheet.button(QWizard::FinishButton)->click();
  EXPECT_EQ(sheet.alignMode, 0);
  // The slider was moved to 101, which would have given 10. With the alignment off that move is
  // dropped and the 100 from the profile stays.
  EXPECT_EQ(sheet.params.v[5], 100);
  // The default of -1 tells a stored 0 from a key that is missing.
  EXPECT_EQ(profile->GetInt("EdfAlign", "AutoAlign", -1), 0);
}

TEST(EdfWizard, FastPageLeavesTheAlignmentAsLoaded) {
  TempProfile profile;
  profile->WriteInt("EdfAlign", "AutoAlign", 2);
  profile->WriteInt("Edf", "AutoRef", 0);
  CEdfPropertySheet sheet(0, profile.profile.get());
  sheet.show();
  EdfChild<QComboBox>(&sheet, "1143")->setCurrentIndex(2);
  // Method 2 goes straight to its own page and never passes the alignment page, so the stored
  // alignment choice has to survive without that page.
  sheet.next();
  ASSERT_EQ(sheet.currentPage()->objectName(), "IDD_EDF_FM");
  QCheckBox* autoRef = EdfChild<QCheckBox>(sheet.currentPage(), "1059");
  EXPECT_FALSE(autoRef->isChecked());
  autoRef->setChecked(true);
  sheet.button(QWizard::FinishButton)->click();
  EXPECT_EQ(sheet.method, 2);
  EXPECT_EQ(sheet.alignMode, 2);
  // For this method params.v[0] carries the check box, whereas the pyramid methods fill the same
  // array from their sliders.
  EXPECT_EQ(sheet.params.v[0], 1);
  EXPECT_EQ(profile->GetInt("Edf", "AutoRef", 0), 1);
}

TEST(EdfWizard, SelectionPageWantsTwoImagesOfOneSize) {
  TempProfile profile;
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scoped(script);
  PackedDib* a = PackedDib::Create(40, 30, 24);
  PackedDib* b = PackedDib::Create(40, 30, 24);
  PackedDib* other = PackedDib::Create(41, 30, 24);
  PackedDib* d = PackedDib::Create(40, 30, 24);
  // The first argument 1 makes the wizard begin with the selection page; with 0, as in the tests
  // above, it begins with the choice of method.
  CEdfPropertySheet sheet(1, profile.profile.get());
  sheet.AddImages({{"/x/a.bmp", a, 0}, {"/x/b.bmp", b, 0}, {"/x/c.bmp", other, 0}, {"/x/d.bmp", d, 0}, {"", a, 0}});
  sheet.show();
  QWizardPage* page = sheet.currentPage();
  ASSERT_EQ(page->objectName(), "IDD_EDF_SELECT");
  QListWidget* open = EdfChild<QListWidget>(page, "1244");
  QListWidget* chosen = EdfChild<QListWidget>(page, "1239");
  EXPECT_EQ(open->count(), 4);  // an unsaved image is not offered
  EXPECT_FALSE(page->isComplete());
  open->item(0)->setSelected(true);
  EdfChild<QPushButton>(page, "1249")->click();
  EdfChild<QPushButton>(page, "1249")->click();  // the same image again is kept once
  EXPECT_EQ(chosen->count(), 1);
  EXPECT_FALSE(page->isComplete());
  EdfChild<QPushButton>(page, "1253")->click();  // Add all stops at the image of another size
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].text, LoText("ids_imagesizenotsame").replace("%s", "c.bmp"));
  // The first image was already chosen, b.bmp was added and c.bmp was refused because it is 41
  // wide instead of 40. d.bmp would fit but comes after the stop, which leaves two.
  EXPECT_EQ(chosen->count(), 2);
  EXPECT_TRUE(page->isComplete());
  sheet.next();
  // Leaving the page fills in the selection as indices into the list given to AddImages, not as
  // rows or paths.
  EXPECT_EQ(sheet.selected, (std::vector<int>{0, 1}));
  // The test owns the images and frees them while the sheet still exists, so the sheet's
  // destructor must not use them.
  for (PackedDib* p : {a, b, other, d}) PackedDib::Free(p);
}

TEST(EdfRunDialog, ImagesOfAnotherSizeOrDepthAreRefusedBeforeTheJob) {
  struct Case {
    int w, bits;
    const char* key;
    QString name;
  };
  const Case cases[] = {{41, 24, "ids_imagesizenotsame", "b.bmp"}, {40, 8, "ids_watermarkdlg24bit", ""}};
  edf::EdfService service;
  service.Start();
  for (const Case& c : cases) {
    ui::ScriptedPrompter script;
    ui::ScopedPrompter scoped(script);
    PackedDib* a = PackedDib::Create(40, 30, 24);
    PackedDib* b = PackedDib::Create(c.w, 30, c.bits);
    CEDFProgessDlg dlg(*Env().app, service, 1, {a, b}, {"/x/a.bmp", "/x/b.bmp"}, 0, 0, edf::Params{}, false, 0);
    // The timer is bound to the dialog. When exec() refuses at once, the timer goes away with the
    // dialog, and its references to these locals are not used after the loop step ends.
    bool opened = false;
    // A dialog that opened would have submitted the job: close it so the case fails instead of waiting.
    QTimer::singleShot(0, &dlg, [&] {
      opened = dlg.isVisible();
      dlg.reject();
    });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected) << c.key;
    EXPECT_FALSE(opened) << c.key;
    ASSERT_EQ(script.shown.size(), 1u) << c.key;
    QString text = LoText(c.key);
    EXPECT_EQ(script.shown[0].text, text.replace("%s", c.name)) << c.key;
    PackedDib::Free(a);
    PackedDib::Free(b);
  }
}

// A step of the job on the worker that has the dialog's Cancel clicked and goes on once the click
// is under way: the fast method's registration of image 1 (inside the accumulation), or the first
// turn the alignment's rotation search tries for image 2. Stopping the job here as well pins the
// cancel to that point (the click's own stop may land a moment later).
struct CancelFromWorker {
  // These statics are shared by the worker and the window's thread. RunBothKinds resets or sets
  // all four before each job starts.
  static inline std::atomic<int> calls{0};
  static inline std::atomic<bool> clicked{false};
  static inline QPushButton* cancel = nullptr;
  static inline edf::EdfService* service = nullptr;
  // Runs on the worker. Widgets may be touched only on their own thread, so the click is queued to
  // the button's thread. The flag is set before click(): if it were set afterwards, a click
  // handler that waited for the worker would wait forever, since the worker would still be held
  // here.
  static void Click() {
    QMetaObject::invokeMethod(cancel, [] {
      clicked.store(true);
      clicked.notify_all();
      cancel->click();
    }, Qt::QueuedConnection);
    clicked.wait(false);
    service->RequestStop();
  }
  static int Match(void*, const void*, int, int) {
    // fetch_add returns the old count, so only the first call clicks. Further calls still raise
    // the count, which lets RunBothKinds notice a job that went on after the cancel.
    if (calls.fetch_add(1) == 0) Click();
    return 0;
  }
  static void Turn(int image, double) {
    // The image is tested first, so turns tried for other images are neither counted nor clicked.
    if (image == 2 && calls.fetch_add(1) == 0) Click();
  }
};

class EdfRunTest : public MainWindowTest {
 protected:
  // The process id keeps test processes that run at the same time out of each other's files.
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() / ("edf-run-" + std::to_string(::getpid()));
  void SetUp() override {
    MainWindowTest::SetUp();
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The base class goes first, so the main window is done with before the files opened in it are
    // deleted.
    MainWindowTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  QString Save(const std::string& name, const edftest::Image24& im) {
    BITMAPINFOHEADER* dib = florix::NewDib(im.w, im.h, 24);
    // The pixels are copied as one block, so both sides need the same row layout. At the widths
    // used here, 96 and 32, a row takes 288 or 96 bytes, multiples of four that need no padding.
    std::memcpy(florix::DibBits(dib), im.bytes.data(), im.bytes.size());
    const std::u16string path = (dir_ / name).u16string();
    FlorixOptions options{};
    EXPECT_EQ(Florix_Save(path.c_str(), dib, &options), S_OK);
    florix::FreeBlock(dib);
    return QString::fromStdU16String(path);
  }
  // A files job (kind 0) and an images job (kind 1) over three images, each cancelled at the
  // worker's step: the dialog closes once the worker stopped, nothing opens, and a files job has
  // the main window say it was cancelled, once.
  void RunBothKinds(edf::EdfService& service, int method, int alignLevel) {
    const cv::Mat truth = edftest::SharpTexture(96, 72, 17);
    const auto stack = edftest::FocusStack(truth, 3, 3);
    std::vector<QString> files;
    std::vector<PackedDib*> images;
    for (int i = 0; i < 3; ++i) {
      files.push_back(Save("c" + std::to_string(i) + ".bmp", stack[size_t(i)]));
      images.push_back(PackedDib::Create(96, 72, 24));
      std::memcpy(images.back()->Bits(), stack[size_t(i)].bytes.data(), stack[size_t(i)].bytes.size());
    }
    service.Start();
    for (int kind : {0, 1}) {
      SCOPED_TRACE(kind);
      // Values left from the first kind would spoil the second: a count of 1 would mean no click
      // at all, and a flag still true would let the worker pass without waiting.
      CancelFromWorker::calls = 0, CancelFromWorker::clicked = false;
      CancelFromWorker::service = &service;
      script_.shown.clear();
      const size_t windows = OpenImageViews().size();
      CEDFProgessDlg dlg(*Env().app, service, kind, kind ? images : std::vector<PackedDib*>{}, files, method, alignLevel,
                         edf::Params{}, false, 0);
      // The button exists only once the dialog is built, and it must be known before exec(), since
      // the worker may reach its step as soon as the job runs.
      CancelFromWorker::cancel = EdfChild<QPushButton>(&dlg, "1216");
      dlg.exec();
      EXPECT_EQ(CancelFromWorker::calls.load(), 1) << "cancelled at the step, which never came again";
      PumpEvents();
      // The cancelled job's last call reached the dialog before it went (files: the main window tells it).
      EXPECT_EQ(OpenImageViews().size(), windows);
      if (kind == 0) {
        ASSERT_EQ(script_.shown.size(), 1u);
        EXPECT_EQ(script_.shown[0].text, LoText("ids_actioncanceld"));
      } else {
        EXPECT_TRUE(script_.shown.empty());
      }
    }
    for (PackedDib* p : images) PackedDib::Free(p);
  }
};

TEST_F(EdfRunTest, ProcessMenuStacksOpenImagesIntoAResultWindow) {
  const cv::Mat truth = edftest::SharpTexture(96, 72, 61);
  const auto stack = edftest::FocusStack(truth, 3, 3);
  std::vector<const PackedDib*> images;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(OpenImageFile(Save("s" + std::to_string(i) + ".bmp", stack[size_t(i)])));
    PumpEvents();
  }
  const size_t before = OpenImageViews().size();
  ASSERT_EQ(before, 3u);
  // The images are taken in the order of the windows, so that the comparison below feeds the
  // engine the same sequence.
  for (CScopeView* v : OpenImageViews()) images.push_back(v->Image());
  ASSERT_TRUE(State(cmd::kEdf).enabled);
  bool wizardSeen = false;
  // The wizard is modal and Command() returns only after it closes, so the steps that drive it
  // must be registered beforehand.
  OnModal([&](QDialog* d) {
    auto* sheet = dynamic_cast<CEdfPropertySheet*>(d);
    ASSERT_TRUE(sheet);
    wizardSeen = true;
    EdfChild<QPushButton>(sheet->currentPage(), "1253")->click();
    sheet->next();
    EdfChild<QComboBox>(sheet, "1143")->setCurrentIndex(0);
    sheet->next();
    sheet->next();
    EdfChild<QRadioButton>(sheet->currentPage(), "1197")->setChecked(true);
    sheet->button(QWizard::FinishButton)->click();
  });
  Command(cmd::kEdf);
  EXPECT_TRUE(wizardSeen);
  // The result window opens some time after the command returns. The limit on the rounds turns a
  // job that never finishes into a failed check instead of an endless wait.
  for (int i = 0; i < 100000 && OpenImageViews().size() == before; ++i) PumpEvents();
  ASSERT_EQ(OpenImageViews().size(), before + 1);
  const PackedDib* result = OpenImageViews().back()->Image();
  ASSERT_TRUE(result);
  // The engine's own output for the same stack (in the windows' row order) and parameters.
  edf::RunFlag run{1};
  edf::EdfEngine engine;
  engine.Init(&run, nullptr, 0);
  std::vector<const uint8_t*> table;
  for (const PackedDib* p : images) table.push_back(p->Bits());
  ASSERT_TRUE(engine.LoadImages(table.data(), 3, 96, 72));
  engine.PrepareAccumulators();
  for (int i = 0; i < 3; ++i) engine.AccumulateImage(i);
  // These are the pyramid page's values when nothing is stored: 100, 125 and 100. They must match
  // what the untouched page hands over, or the byte comparison fails.
  engine.ComposeSharpest(100, 125, 100);
  std::vector<uint8_t> expected(size_t(edf::Stride24(96)) * 72);
  engine.WriteResult(expected.data());
  EXPECT_EQ(result->biWidth, 96);
  EXPECT_EQ(0, std::memcmp(result->Bits(), expected.data(), expected.size()));
}

TEST_F(EdfRunTest, CancelDuringAccumulationClosesAfterTheWorkerStopped) {
  edf::EdfService service(edf::EdfService::Hooks{CancelFromWorker::Match, nullptr, 0});
  RunBothKinds(service, edf::kFast, 0);
}

TEST_F(EdfRunTest, CancelInTheRotationSearchOfImage2ClosesAfterTheWorkerStopped) {
  // Level 2 brings in the rotation search. Without it Turn would not be called, nothing would
  // cancel the job and the count would stay at 0.
  edf::EdfService service(edf::EdfService::Hooks{nullptr, nullptr, 0, CancelFromWorker::Turn});
  RunBothKinds(service, edf::kSharpest, 2);
}

TEST_F(EdfRunTest, ToolbarCarriesTheCombiningCommandsAndItsEdfButtonOpensTheWizard) {
  std::map<uint32_t, QAction*> buttons;
  // Entries without a command id, such as separators, all fall on key 0, where they do not disturb
  // the lookups.
  for (QAction* a : frame_->MainToolBar()->actions()) buttons[a->data().toUInt()] = a;
  for (uint32_t id : {cmd::kEdf, cmd::kStitch, cmd::kHdr}) EXPECT_TRUE(buttons.count(id)) << id;
  // A count only shows that the key exists. The pointer is checked as well because it is triggered
  // further down.
  ASSERT_TRUE(buttons[cmd::kEdf]);
  const cv::Mat truth = edftest::SharpTexture(32, 24, 5);
  const auto stack = edftest::FocusStack(truth, 2, 3);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(OpenImageFile(Save("t" + std::to_string(i) + ".bmp", stack[size_t(i)])));
  PumpEvents();
  bool wizardSeen = false;
  OnModal([&](QDialog* d) {
    wizardSeen = dynamic_cast<CEdfPropertySheet*>(d) != nullptr;
    // Whatever dialog appears is closed, so a wrong one fails the check instead of blocking the
    // test.
    d->reject();
  });
  buttons[cmd::kEdf]->trigger();
  PumpEvents();
  EXPECT_TRUE(wizardSeen);
}

}  // namespace
