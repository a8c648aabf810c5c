// Saving from the image windows into real files: Save, Save As with the format reminder, Quick
// Save under automatic names, the close question and the batch save, with a scripted prompter
// and a stand-in save dialog.
#include <QPointer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>

#include "app/browse/FitsFile.h"
#include "app/browse/FitsIo.h"
#include "TestPaths.h"
#include "app/shell/LibraryBinding.h"
#include "app/view/OpenImageViews.h"
#include "app/frame/ChildFrames.h"
#include "app/shell/AutoCaptureNames.h"
#include "app/shell/CaptureDialogs.h"
#include "app/widgets/EditBrowse.h"
#include "app/shell/FormatOptionDlgs.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/SavePrompts.h"
#include "app/shell/NamingPages.h"
#include "app/shell/ShellDialogs.h"
#include "app/core/Profile.h"
#include "app/shell/SaveDlg.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewSaving.h"
#include "platform/florix/DibBlock.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"
#include "app/engine/Trelvo.h"

namespace {

PackedDib* SavingRgb24(int w, int h) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = d->Row(y) + 3 * x;
      p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 5), p[2] = uint8_t(x + y);
    }
  return d;
}

class ViewSavingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(frame_);
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
    savedNames_ = TheCaptureFileSettings();
    TheCaptureFileSettings() = CaptureFileSettings{};
    profile_->WriteString("QuickSave", "Path", Path("quick"));
    SaveDialogs& d = TheSaveDialogs();
    d.saveAs = [this](CScopeView*, QString& path, const QStringList& filters, const QString& ext, FlorixOptions&) {
      dialogs_.push_back({path, filters, ext});
      if (chosen_.empty()) return false;
      path = chosen_.front();
      chosen_.erase(chosen_.begin());
      return true;
    };
    d.formatReminder = [this](uint64_t size, bool& dontRemind) {
      reminders_.push_back(size);
      dontRemind = dontRemind_;
      return reminderAnswer_;
    };
    d.measurementBlock = [this](CScopeView*, bool) { return block_; };
  }
  void TearDown() override {
    CloseAllFrames(frame_.get());
    PumpEvents();
    TheSaveDialogs() = SaveDialogs{};
    TheCaptureFileSettings() = savedNames_;
    SetSaveFilesDialog(nullptr);
    g_savePromptAnswer = 0;
    prompter_.reset();
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    Env().astronomy = false;
  }

  QString Path(const QString& name) const { return dir_.filePath(name); }
  CScopeView* Untitled() {
    CScopeView* v = OpenImageWindow(SavingRgb24(8, 6), nullptr, nullptr, false, 0, true, 1, 1, QString());
    PumpEvents();
    return v;
  }
  // A window over a file written first; then edited.
  CScopeView* FromFile(const QString& name) {
    PackedDib* image = SavingRgb24(8, 6);
    FlorixOptions o{};
    const std::u16string wide = Path(name).toStdU16String();
    EXPECT_EQ(Florix_Save(wide.c_str(), image, &o), S_OK);
    PackedDib::Free(image);
    CScopeFrame* f = OpenImageFile(Path(name));
    PumpEvents();
    CScopeView* v = f ? f->View() : nullptr;
    if (v) v->SetModified(true);
    return v;
  }
  static QStringList Files(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

  struct Dialog {
    QString path;
    QStringList filters;
    QString ext;
  };
  TempProfile profile_;
  QTemporaryDir dir_;
  std::unique_ptr<CMainFrame> frame_;
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  CaptureFileSettings savedNames_;
  std::vector<Dialog> dialogs_;
  std::vector<QString> chosen_;
  std::vector<uint64_t> reminders_;
  bool dontRemind_ = false;
  int reminderAnswer_ = kReminderContinue;
  QByteArray block_;
};

TEST_F(ViewSavingTest, SaveOfAFormatThatCannotHoldTheMeasurementsOpensSaveAs) {
  CScopeView* v = FromFile("slide.jpg");
  ASSERT_TRUE(v);
  block_ = QByteArray(70000, 'm');
  chosen_ = {Path("slide.tif")};
  EXPECT_TRUE(v->Save());
  ASSERT_EQ(dialogs_.size(), 1u);
  // The proposed name takes an extension that carries the block.
  EXPECT_EQ(QFileInfo(dialogs_[0].path).fileName(), "slide.tif");
  EXPECT_TRUE(QFileInfo::exists(Path("slide.tif")));
  EXPECT_TRUE(reminders_.empty());
  EXPECT_FALSE(v->Flags() & CScopeView::kImageModified);
  // A view with a file keeps its own path.
  EXPECT_EQ(v->Path(), Path("slide.jpg"));

  // Without a block, Save writes the file in place without a dialog.
  block_.clear();
  v->SetModified(true);
  EXPECT_TRUE(v->Save());
  EXPECT_EQ(dialogs_.size(), 1u);
  EXPECT_FALSE(v->Flags() & CScopeView::kImageModified);
}

TEST_F(ViewSavingTest, FormatReminderAnswersAndDontRemindLater) {
  CScopeView* v = Untitled();
  ASSERT_TRUE(v);
  block_ = QByteArray(70000, 'm');
  // Cancel: nothing written; Reselect: the dialog comes again.
  reminderAnswer_ = kReminderCancel;
  chosen_ = {Path("a.jpg")};
  EXPECT_FALSE(v->SaveAs());
  EXPECT_FALSE(QFileInfo::exists(Path("a.jpg")));
  reminderAnswer_ = kReminderReselect;
  chosen_ = {Path("a.jpg")};
  EXPECT_FALSE(v->SaveAs());  // the second dialog is cancelled
  EXPECT_EQ(dialogs_.size(), 3u);
  EXPECT_EQ(reminders_, (std::vector<uint64_t>{70000, 70000}));

  // Continue with "Don't remind later.": written without measurements, never asked again.
  reminderAnswer_ = kReminderContinue;
  dontRemind_ = true;
  chosen_ = {Path("a.jpg")};
  EXPECT_TRUE(v->SaveAs());
  EXPECT_TRUE(QFileInfo::exists(Path("a.jpg")));
  EXPECT_EQ(profile_->GetInt("Settings", "RemindSaveNotSft", 1), 0);
  EXPECT_EQ(v->Path(), Path("a.jpg"));
  EXPECT_FALSE(v->TitleText().endsWith('*'));
  v->SetModified(true);
  chosen_ = {Path("b.jpg")};
  EXPECT_TRUE(v->SaveAs());
  EXPECT_EQ(reminders_.size(), 3u);
  EXPECT_TRUE(QFileInfo::exists(Path("b.jpg")));
}

// The program's own dialogs: the save-as dialog proposes an extension that carries the
// measurements; a format that cannot carry them brings the reminder, whose Reselect opens the
// save-as dialog again.
TEST_F(ViewSavingTest, SaveAsDialogAndFormatReminderAreTheProgramsOwn) {
  CScopeView* v = Untitled();
  ASSERT_TRUE(v);
  TheSaveDialogs().saveAs = nullptr;
  TheSaveDialogs().formatReminder = nullptr;
  block_ = QByteArray(70000, 'm');
  QStringList seen;
  std::function<void(const QString&, std::function<void()>)> saveAs;
  saveAs = [&](const QString& name, std::function<void()> next) {
    OnModal([&, name, next](QDialog* d) {
      auto* s = dynamic_cast<CSaveDlg*>(d);
      if (!s) {
        seen << "other";
        return d->reject();
      }
      seen << "save " + QFileInfo(s->FileNameEdit()->text()).suffix();
      if (next) next();
      s->selectFile(Path(name));
      s->accept();
    });
  };
  auto reselect = [&](std::function<void()> next) {
    OnModal([&, next](QDialog* d) {
      auto* r = dynamic_cast<CSftDlg*>(d);
      seen << (r ? "reminder" : "other");
      if (!r) return d->reject();
      next();
      r->findChild<QPushButton*>("1092")->click();
    });
  };
  saveAs("a.jpg", [&] { reselect([&] { saveAs("a.tif", nullptr); }); });
  EXPECT_TRUE(v->SaveAs());
  EXPECT_EQ(seen, (QStringList{"save tif", "reminder", "save tif"}));
  EXPECT_FALSE(QFileInfo::exists(Path("a.jpg")));
  EXPECT_TRUE(QFileInfo::exists(Path("a.tif")));
  EXPECT_EQ(v->Path(), Path("a.tif"));
}

// The program's save-as dialog writes the format of the typed extension whatever type is chosen,
// and appends the chosen type's extension to a name without one or with one no writer knows: the
// files are checked by their first bytes and read back pixel for pixel (the lossless formats).
TEST_F(ViewSavingTest, SaveAsWritesTheFormatOfTheTypedExtension) {
  CScopeView* v = Untitled();
  ASSERT_TRUE(v);
  TheSaveDialogs().saveAs = nullptr;
  const QByteArray tiffLe("II*\0", 4), tiffBe("MM\0*", 4), png("\x89PNG", 4), bmp("BM"), jpeg("\xff\xd8\xff", 3);
  const struct {
    const char* typed;
    const char* type;  // the type chosen in the dialog
    const char* file;  // what is written
    QByteArray magic;
    bool lossless;
  } rows[] = {
      {"still.tif", "bmp", "still.tif", tiffLe, true},   {"live.png", "tif", "live.png", png, true},
      {"plain", "bmp", "plain.bmp", bmp, true},          {"shot.xyz", "png", "shot.xyz.png", png, true},
      {"photo.JPG", "png", "photo.JPG", jpeg, false},
  };
  for (const auto& r : rows) {
    OnModal([&](QDialog* d) {
      auto* s = dynamic_cast<CSaveDlg*>(d);
      if (!s) return d->reject();
      ASSERT_TRUE(s->SelectTypeForExtension(r.type)) << r.type;
      s->OnTypeChange();
      s->selectFile(Path(r.typed));
      s->accept();
    });
    ASSERT_TRUE(v->SaveAs()) << r.typed;
    QFile f(Path(r.file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << r.file;
    const QByteArray head = f.read(4);
    EXPECT_TRUE(head.startsWith(r.magic) || (r.magic == tiffLe && head.startsWith(tiffBe))) << r.file;
    FlorixOptions o{};
    BITMAPINFOHEADER* back = Florix_Open(Path(r.file).toStdU16String().c_str(), &o);
    ASSERT_NE(back, nullptr) << r.file;
    EXPECT_EQ(back->biWidth, 8);
    EXPECT_EQ(back->biHeight, 6);
    if (r.lossless && back->biBitCount == 24) {
      const PackedDib* image = v->Image();
      bool same = true;
      for (int y = 0; y < 6; ++y) same = same && std::memcmp(florix::DibRow(back, y), image->Row(y), 8 * 3) == 0;
      EXPECT_TRUE(same) << r.file;
    } else if (r.lossless) {
      ADD_FAILURE() << r.file << " read back with " << back->biBitCount << " bits";
    }
    Florix_Free(back);
  }
}

TEST_F(ViewSavingTest, SaveAsRemembersTheChosenExtension) {
  CScopeView* v = Untitled();
  ASSERT_TRUE(v);
  profile_->WriteString("titleext", "save", "png");
  const struct {
    const char* name;
    const char* save;
    const char* rawsave;
  } rows[] = {{"x.dng", "png", "dng"}, {"x.tif", "tif", "dng"}, {"x.tft", "tif", "dng"}, {"x.RAW", "tif", "RAW"}};
  for (const auto& r : rows) {
    chosen_ = {Path(r.name)};
    QString path;
    FlorixOptions record{};
    EXPECT_TRUE(RunSaveAsDialog(v, v->Image(), path, record)) << r.name;
    EXPECT_EQ(path, Path(r.name));
    EXPECT_EQ(profile_->GetString("titleext", "save", ""), r.save) << r.name;
    EXPECT_EQ(profile_->GetString("titleext", "rawsave", "dng"), r.rawsave) << r.name;
  }
  // The filter lists the writable formats, then all supported and all files.
  const QStringList& filters = dialogs_.back().filters;
  ASSERT_GE(filters.size(), 3);
  EXPECT_TRUE(filters.filter("*.png").size() >= 2);
  EXPECT_TRUE(filters[filters.size() - 2].startsWith(LoText("ids_allsupported")));
  EXPECT_TRUE(filters.back().startsWith(LoText("ids_allfiles")));
}

TEST_F(ViewSavingTest, StillImagesSavedAsFitsReadBackTheRightWayUp) {
  // The astronomy edition saves ".fits" and ".fit" through the FITS writer.
  Env().astronomy = true;
  CScopeView* v = Untitled();
  ASSERT_TRUE(v);
  for (const char* name : {"shot.fits", "shot.fit"}) {
    chosen_ = {Path(name)};
    ASSERT_TRUE(v->SaveAs()) << name;
    PackedDib* back = ReadFitsImage(Path(name));
    ASSERT_TRUE(back) << name;
    EXPECT_EQ(back->biBitCount, 24) << name;
    EXPECT_EQ(back->biWidth, 8) << name;
    EXPECT_EQ(std::memcmp(back->Bits(), v->Image()->Bits(), v->Image()->PixelBytes()), 0) << name;
    PackedDib::Free(back);
  }
  EXPECT_TRUE(script_.shown.empty()) << "no failure was shown";
}

// A 16-bit mosaic frame of 8 x 6 textured samples with an astronomer's header, written with
// CFITSIO itself; the mosaic is named by `mosaicKey`.
void WriteAstronomyFrame(const QString& path, const char* mosaicKey) {
  QFile::remove(path);
  fitsfile* f = nullptr;
  int s = 0;
  fits_create_diskfile(&f, QFile::encodeName(path).constData(), &s);
  long axes[2] = {8, 6};
  fits_create_img(f, USHORT_IMG, 2, axes, &s);
  std::vector<uint16_t> samples(48);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t((i * 7919u + (i % 8) * 4099u) & 0xFFFF);
  auto text = [&](const char* key, const char* value) {
    fits_write_key(f, TSTRING, key, const_cast<char*>(value), "", &s);
  };
  text(mosaicKey, "RGGB");
  text("DATE-OBS", "2026-11-30T22:01:02");
  text("OBJECT", "M 42");
  text("TELESCOP", "Refractor 80/480");
  text("FILTER", "L");
  double exposure = 30.5, temperature = -10.25, focal = 480;
  int gain = 120;
  fits_write_key(f, TDOUBLE, "EXPTIME", &exposure, "", &s);
  fits_write_key(f, TDOUBLE, "CCD-TEMP", &temperature, "", &s);
  fits_write_key(f, TDOUBLE, "FOCALLEN", &focal, "", &s);
  fits_write_key(f, TINT, "GAIN", &gain, "", &s);
  fits_write_history(f, "dark frame subtracted", &s);
  fits_write_img(f, TUSHORT, 1, LONGLONG(samples.size()), samples.data(), &s);
  fits_close_file(f, &s);
  ASSERT_EQ(s, 0);
}

// Every card of a file's image header but its layout ones, as CFITSIO reads them.
QStringList HeaderCards(const QString& path) {
  QStringList cards;
  fitsfile* f = nullptr;
  int s = 0, count = 0;
  if (fits_open_image(&f, QFile::encodeName(path).constData(), READONLY, &s)) return cards;
  int more = 0;
  fits_get_hdrspace(f, &count, &more, &s);
  for (int i = 1; i <= count; ++i) {
    char card[FLEN_CARD] = {};
    fits_read_record(f, i, card, &s);
    cards << QString::fromLatin1(card).trimmed();
  }
  fits_close_file(f, &s);
  return cards;
}

// An astronomer's FITS frame saved again: the save dialog starts at the file (its folder, name
// and format), and the copy carries every key the file had; a mosaic named only by BAYERPAT
// opens in colour, as one named by COLORTYP does.
TEST_F(ViewSavingTest, AFitsFileSavedAgainKeepsItsHeaderAndTheDialogStartsAtTheFile) {
  Env().astronomy = true;
  TheSaveDialogs().saveAs = nullptr;
  static void* lib = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib) << dlerror();
  SetFitsDemosaic(reinterpret_cast<KestrixApi::DeBayer>(dlsym(lib, "Nembra_deBayerV2")));
  WriteAstronomyFrame(Path("m42.fits"), "BAYERPAT");
  WriteAstronomyFrame(Path("twin.fits"), "COLORTYP");
  PackedDib* twin = ReadFitsImage(Path("twin.fits"));
  ASSERT_TRUE(twin);
  CScopeFrame* f = OpenImageFile(Path("m42.fits"));
  PumpEvents();
  ASSERT_TRUE(f && f->View() && f->View()->Image());
  CScopeView* v = f->View();
  const PackedDib* image = v->Image();
  ASSERT_EQ(image->biBitCount, twin->biBitCount);
  ASSERT_EQ(image->PixelBytes(), twin->PixelBytes());
  EXPECT_EQ(std::memcmp(image->Bits(), twin->Bits(), twin->PixelBytes()), 0) << "demosaiced as its twin";
  PackedDib::Free(twin);
  bool colour = false;
  for (int x = 0; x < 8 && !colour; ++x) {
    const uint16_t* p = reinterpret_cast<const uint16_t*>(image->Row(2)) + 3 * x;
    colour = p[0] != p[1] || p[1] != p[2];
  }
  EXPECT_TRUE(colour) << "not a grey mosaic";

  QString folder, name, filter;
  OnModal([&](QDialog* d) {
    auto* s = dynamic_cast<CSaveDlg*>(d);
    if (!s) return d->reject();
    folder = s->directory().absolutePath();
    name = s->FileNameEdit()->text();
    filter = s->selectedNameFilter();
    s->selectFile(Path("copy.fits"));
    s->accept();
  });
  ASSERT_TRUE(v->SaveAs());
  EXPECT_EQ(folder, QDir(dir_.path()).absolutePath());
  EXPECT_EQ(name, "m42.fits") << filter.toStdString();
  EXPECT_TRUE(filter.contains("*.fits")) << filter.toStdString();
  ASSERT_TRUE(QFileInfo::exists(Path("copy.fits"))) << Files(dir_.path()).join(" ").toStdString();

  // Every key of the original, value and all, is in the copy.
  const QStringList copy = HeaderCards(Path("copy.fits"));
  for (const QString& card : HeaderCards(Path("m42.fits"))) {
    const QString key = card.left(8).trimmed();
    if (QStringList{"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "EXTEND", "BZERO", "BSCALE", "END"}.contains(key))
      continue;
    EXPECT_TRUE(copy.contains(card)) << card.toStdString();
  }
  PackedDib* back = ReadFitsImage(Path("copy.fits"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->biBitCount, v->Image()->biBitCount);
  EXPECT_EQ(std::memcmp(back->Bits(), v->Image()->Bits(), v->Image()->PixelBytes()), 0);
  PackedDib::Free(back);
  SetFitsDemosaic(nullptr);
}

// A snapped still keeps its capture time and exposure in the record: a FITS file of it has
// them in the standard DATE-OBS and EXPTIME keys, in both editions.
TEST_F(ViewSavingTest, ASnapSavedAsFitsCarriesItsCaptureTimeAndExposure) {
  FlorixOptions options{};
  options.hasInfo = 1;
  std::strcpy(options.info.dateTime, "2026:12:16 18:30:05");
  std::strcpy(options.info.model, "Sim camera");
  options.info.exposureSeconds = 0.25;
  for (const bool astronomy : {true, false}) {
    Env().astronomy = astronomy;
    const size_t before = OpenImageViews().size();
    OpenCapturedImage(SavingRgb24(8, 6), nullptr, &options, 0, 0, 0);
    PumpEvents();
    ASSERT_EQ(OpenImageViews().size(), before + 1);
    CScopeView* v = OpenImageViews().back();
    const QString path = Path(astronomy ? "snap-a.fits" : "snap-m.fits");
    chosen_ = {path};
    ASSERT_TRUE(v->SaveAs()) << astronomy;
    fitsfile* f = nullptr;
    int status = 0;
    ASSERT_EQ(fits_open_file(&f, QFile::encodeName(path).constData(), READONLY, &status), 0) << astronomy;
    char date[FLEN_VALUE] = {}, model[FLEN_VALUE] = {};
    double exposure = -1;
    fits_read_key_str(f, "DATE-OBS", date, nullptr, &status);
    fits_read_key_dbl(f, "EXPTIME", &exposure, nullptr, &status);
    fits_read_key_str(f, "INSTRUME", model, nullptr, &status);
    EXPECT_EQ(status, 0) << astronomy;
    EXPECT_STREQ(date, "2026-12-16T18:30:05");
    EXPECT_DOUBLE_EQ(exposure, 0.25);
    EXPECT_STREQ(model, "Sim camera");
    int closed = 0;
    fits_close_file(f, &closed);
  }
  EXPECT_TRUE(script_.shown.empty());
}

TEST_F(ViewSavingTest, QuickSaveOfAnUntitledViewTakesAnAutomaticName) {
  CScopeView* v = Untitled();
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->TitleText().endsWith('*'));
  TheCaptureFileSettings().nameFormat = 6;
  TheCaptureFileSettings().fileType = "png";
  EXPECT_TRUE(v->CanQuickSave());
  ui::Send(g_mainFrame, msg::kCommand, cmd::kQuickSave);
  PumpEvents();
  const QString expected = QDir(Path("quick")).filePath(QString::asprintf("%04u.png", v->UntitledNumber()));
  EXPECT_EQ(Files(Path("quick")), QStringList{QFileInfo(expected).fileName()});
  EXPECT_EQ(v->Path(), expected);
  EXPECT_TRUE(v->HasFile());
  EXPECT_EQ(v->TitleText(), QFileInfo(expected).fileName());
  EXPECT_FALSE(v->CanQuickSave());
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(ViewSavingTest, FailedWriteReportsThePathAndKeepsTheModifiedFlag) {
  CScopeView* v = Untitled();
  ASSERT_TRUE(v);
  const QString bad = Path("missing/x.png");
  chosen_ = {bad};
  EXPECT_FALSE(v->SaveAs());
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_TRUE(script_.shown[0].text.startsWith(LoText("ids_savefilefail2").replace("%s", bad)));
  EXPECT_EQ(script_.shown[0].icon, ui::Icon::Warning);
  EXPECT_TRUE(v->Flags() & CScopeView::kImageModified);
  EXPECT_TRUE(v->TitleText().endsWith('*'));
}

TEST_F(ViewSavingTest, ClosingWithYesToAllSavesEveryModifiedViewWithoutAsking) {
  CScopeView* a = FromFile("a.png");
  CScopeView* b = FromFile("b.png");
  ASSERT_TRUE(a && b);
  QFile::remove(Path("a.png"));
  QFile::remove(Path("b.png"));
  SetSaveFilesDialog([](const std::vector<CScopeView*>&) { return 4; });
  TheImageWindows()->CloseImageWindows(nullptr);
  PumpEvents();
  EXPECT_TRUE(script_.shown.empty());
  EXPECT_TRUE(QFileInfo::exists(Path("a.png")));
  EXPECT_TRUE(QFileInfo::exists(Path("b.png")));
  EXPECT_TRUE(frame_->MdiArea()->subWindowList().isEmpty());

  // One window asks by itself; Yes saves it.
  CScopeView* c = FromFile("c.png");
  ASSERT_TRUE(c);
  QFile::remove(Path("c.png"));
  script_.answers = {ui::IDYES};
  TheImageWindows()->CloseImageWindows(nullptr);
  PumpEvents();
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_EQ(script_.shown[0].text, LoText("ids_saveimage").replace("%s", "c.png"));  // no modified marker
  EXPECT_TRUE(QFileInfo::exists(Path("c.png")));
}

TEST_F(ViewSavingTest, BatchSaveOfUntitledViewsWritesAutomaticNamesInTheChosenFolder) {
  CScopeView* a = Untitled();
  CScopeView* b = Untitled();
  ASSERT_TRUE(a && b);
  // Cancel saves nothing.
  OnModal([](QDialog* d) { d->reject(); });
  EXPECT_FALSE(BatchSaveViews({a, b}));
  EXPECT_TRUE(a->NeedsSaving() && b->NeedsSaving());
  // Numbered names from the dialog's start number, in the dialog's folder.
  OnModal([this](QDialog* d) {
    auto* dlg = dynamic_cast<CBatchSaveDlg*>(d);
    if (!dlg) return d->reject();
    dlg->block->base->setText(Path("batch"));
    dlg->block->nameFormat->setCurrentIndex(6);
    dlg->block->seqCheck->setChecked(true);
    dlg->block->seqEdit->setText("100");
    dlg->accept();
  });
  EXPECT_TRUE(BatchSaveViews({a, b}));
  const QString ext = "." + TheCaptureFileSettings().fileType;
  const QString na = "0100" + ext, nb = "0101" + ext;
  EXPECT_EQ(Files(Path("batch")), (QStringList{na, nb}));
  EXPECT_EQ(a->Path(), QDir(Path("batch")).filePath(na));
  EXPECT_TRUE(b->HasFile());
  EXPECT_FALSE(a->NeedsSaving() || b->NeedsSaving());
}

// A window closed while the batch dialog asks for the folder is left out; the others are saved.
TEST_F(ViewSavingTest, BatchSaveLeavesOutAWindowClosedWhileItsDialogIsOpen) {
  TheCaptureFileSettings().fileType = "png";
  CScopeView* a = Untitled();
  CScopeView* b = Untitled();
  ASSERT_TRUE(a && b);
  QPointer<CScopeView> gone = b;
  bool closedFirst = false;
  OnModal([&](QDialog* d) {
    auto* dlg = dynamic_cast<CBatchSaveDlg*>(d);
    if (!dlg) return d->reject();
    gone->Frame()->CloseFrame(false);
    PumpEvents();
    closedFirst = gone.isNull();
    dlg->block->base->setText(Path("closing"));
    dlg->accept();
  });
  EXPECT_TRUE(BatchSaveViews({a, b}));
  ASSERT_TRUE(closedFirst) << "the window was not gone during the dialog";
  EXPECT_TRUE(a->HasFile());
  EXPECT_FALSE(a->NeedsSaving());
  EXPECT_EQ(Files(Path("closing")).size(), 1);
}

// The quick-save rename prompt follows the capture naming record: off, the automatic name is
// kept; on, the typed name is used and the check box turns the prompt off, in the profile too.
TEST_F(ViewSavingTest, QuickSaveAsksForANameOnlyWhileTheRecordSaysSo) {
  TheCaptureFileSettings().nameFormat = 6;
  TheCaptureFileSettings().fileType = "png";
  CScopeView* a = Untitled();
  ASSERT_TRUE(a);
  profile_->WriteInt("QuickSave", "ShowRenameDlg", 1);  // read at start-up only
  EXPECT_TRUE(a->QuickSave());
  EXPECT_EQ(Files(Path("quick")), QStringList{QString::asprintf("%04u.png", a->UntitledNumber())});

  CScopeView* b = Untitled();
  ASSERT_TRUE(b);
  TheCaptureFileSettings().quickSaveRename = true;
  bool asked = false;
  OnModal([&](QDialog* d) {
    auto* rename = dynamic_cast<CQuicksaveRenameDlg*>(d);
    asked = rename != nullptr;
    if (!rename) return d->reject();
    rename->Edit()->setText("slide 7");
    rename->DontShowAgain()->setChecked(true);
    rename->OkButton()->click();
  });
  EXPECT_TRUE(b->QuickSave());
  EXPECT_TRUE(asked);
  EXPECT_EQ(b->Path(), QDir(Path("quick")).filePath("slide 7.png"));
  EXPECT_TRUE(QFileInfo::exists(Path("quick/slide 7.png")));
  EXPECT_FALSE(TheCaptureFileSettings().quickSaveRename);
  EXPECT_EQ(profile_->GetInt("QuickSave", "ShowRenameDlg", -1), 0);
}

// A 12-bit raw frame as the engine hands it over: the bit count holds three times the depth.
PackedDib* Raw12(int w, int h) {
  const uint64_t stride = TrelvoRawStride(w, 12);
  PackedDib* raw = PackedDib::Allocate(sizeof(BITMAPINFOHEADER) + size_t(stride) * size_t(h));
  if (!raw) return nullptr;
  raw->biSize = sizeof(BITMAPINFOHEADER);
  raw->biWidth = w, raw->biHeight = h, raw->biPlanes = 1, raw->biBitCount = 36;
  raw->biCompression = 0x42474752u;  // "RGGB"
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint16_t sample = uint16_t(0x0A00 + 16 * y + x);
      std::memcpy(raw->Bits() + stride * uint64_t(y) + 2 * size_t(x), &sample, 2);
    }
  return raw;
}

// The FITS and raw options chosen behind the save-as dialog's Option button reach the writers:
// the FITS zero padding decides whether 12-bit samples are shifted to 16 bits (no BITDEPTH key),
// the raw options decide byte order and padding of the samples.
TEST_F(ViewSavingTest, FitsAndRawOptionsOfTheSaveDialogReachTheFile) {
  TheSaveDialogs().saveAs = nullptr;
  CScopeView* v = Untitled();
  ASSERT_TRUE(v);
  PackedDib* raw = Raw12(4, 2);
  ASSERT_TRUE(raw);
  const uint32_t orderBefore = g_rawFileSettings.byteOrder;
  // Through the real dialog: pick the type, press Option, answer its dialog, then save.
  auto save = [&](const QString& ext, const QString& name, std::function<void(QDialog*)> options) {
    OnModal([this, ext, name, options](QDialog* d) {
      auto* s = dynamic_cast<CSaveDlg*>(d);
      if (!s) return d->reject();
      EXPECT_TRUE(s->SelectTypeForExtension(ext));
      s->OnTypeChange();
      EXPECT_TRUE(s->optionButton->isEnabled());
      OnModal(options);
      s->optionButton->click();
      s->selectFile(Path(name));
      s->accept();
    });
    QString path;
    FlorixOptions record{};
    EXPECT_TRUE(RunSaveAsDialog(v, raw, path, record));
    EXPECT_EQ(path, Path(name));
    EXPECT_EQ(v->WriteImageFile(raw, path, record, true, false, true, false), kWroteImage) << name.toStdString();
  };

  // Astronomy: FITS. The stored default pads (shifts); the dialog's choice decides.
  Env().astronomy = true;
  profile_->WriteInt("Settings", "FitsStretch", 1);
  for (int padding : {0, 1}) {
    const QString name = QString("frame%1.fits").arg(padding);
    save("fits", name, [padding](QDialog* d) {
      auto* f = dynamic_cast<CFitsDlg*>(d);
      if (!f) return d->reject();
      EXPECT_TRUE(f->paddingBox->isEnabled());  // a 12-bit frame has the padding choice
      f->paddingBox->setCurrentIndex(padding);
      f->accept();
    });
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    EXPECT_EQ(file.read(2880 * 4).contains("BITDEPTH"), padding == 0) << name.toStdString();
  }

  // Microscopy: the raw layout, big-endian and without padding.
  Env().astronomy = false;
  save("raw", "frame.raw", [](QDialog* d) {
    auto* r = dynamic_cast<CRawDlg*>(d);
    if (!r) return d->reject();
    EXPECT_TRUE(r->paddingBox->isEnabled());
    r->orderBox->setCurrentIndex(1);
    r->paddingBox->setCurrentIndex(0);
    r->accept();
  });
  PackedDib::Free(raw);
  QFile f(Path("frame.raw"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  ASSERT_GE(bytes.size(), 16);
  const qsizetype at = bytes.size() - 16;  // the samples after the header fields
  // Big-endian, unshifted, the image's top row (its second stored row) first.
  EXPECT_EQ(uint8_t(bytes[at]), 0x0A);
  EXPECT_EQ(uint8_t(bytes[at + 1]), 0x10);
  EXPECT_EQ(uint8_t(bytes[at + 15]), 0x03);
  // The program-wide raw settings are left as they were.
  EXPECT_EQ(g_rawFileSettings.byteOrder, orderBefore);
}

}  // namespace
