// The Open dialog's preview panel over real files, and the Open URL dialog.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include "TestPaths.h"
#include "app/browse/FitsFile.h"
#include "app/browse/SerReader.h"
#include "app/frame/OpenDialogs.h"
#include "app/core/PackedDib.h"
#include "app/shell/LibraryBinding.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Florix.h"
#include "tests/app/TestUtil.h"

namespace {

// Drives the Open dialog, its preview panel and the Open URL dialog on image files that the tests
// write to a temporary directory. The fixture points the process-wide environment at a temporary
// profile, because the dialog's preview switch is kept there, and starts with the astronomy flag
// off, because that flag decides which reader a preview load uses. A selected name goes through
// the dialog to the panel, and the tests then read back the image and the text fields. Placement
// and URL trimming need no environment and run without the fixture.
class OpenDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Env().profile = profile_.profile.get();
    Env().astronomy = false;
  }
  void TearDown() override {
    Env().profile = nullptr;
    // A failed ASSERT leaves a test early, possibly with the flag still on, so it is cleared here
    // as well.
    Env().astronomy = false;
  }
  QString Save(const char* name, int w, int h, unsigned bits) {
    PackedDib* dib = PackedDib::Create(w, h, bits);
    EXPECT_NE(dib, nullptr);
    FlorixOptions o{};
    const QString path = dir_.filePath(name);
    EXPECT_EQ(Florix_Save(path.toStdU16String().c_str(), dib, &o), S_OK) << name;
    PackedDib::Free(dib);
    return path;
  }
  TempProfile profile_;
  QTemporaryDir dir_;
};

TEST_F(OpenDialogTest, SelectionFillsOrClearsThePreviewAndItsTexts) {
  const QString png = Save("a.png", 30, 20, 24);
  COpenDlg dlg("Images (*.png *.tif)");
  dlg.OnFileNameChange(png);
  EXPECT_NE(dlg.Preview()->Image(), nullptr);
  EXPECT_EQ(dlg.WidthText()->text(), "30");
  EXPECT_EQ(dlg.HeightText()->text(), "20");
  EXPECT_EQ(dlg.CurrentFile()->text(), png);

  // A folder, a missing file and an empty name must each clear the panel. The good image is
  // selected again first, so an empty panel proves clearing and not merely the starting state.
  for (const QString& p : {dir_.path(), dir_.filePath("missing.png"), QString()}) {
    dlg.OnFileNameChange(png);
    dlg.OnFileNameChange(p);
    EXPECT_EQ(dlg.Preview()->Image(), nullptr) << p.toStdString();
    EXPECT_TRUE(dlg.WidthText()->text().isEmpty());
    EXPECT_TRUE(dlg.CurrentFile()->text().isEmpty());
  }
  dlg.OnFileNameChange(png);
  dlg.OnFolderChange();
  EXPECT_EQ(dlg.Preview()->Image(), nullptr);
  EXPECT_TRUE(dlg.HeightText()->text().isEmpty());
}

TEST_F(OpenDialogTest, PreviewSwitchIsStoredAndPreviewsAtOnce) {
  const QString png = Save("a.png", 8, 8, 24);
  // Stored before the dialog is built, because the constructor's switch state is expected to come
  // from the profile.
  profile_->WriteInt("Settings", "Preview", 0);
  COpenDlg dlg("Images (*.png)");
  EXPECT_FALSE(dlg.PreviewSwitch()->isChecked());
  dlg.OnFileNameChange(png);
  EXPECT_EQ(dlg.Preview()->Image(), nullptr);
  dlg.PreviewSwitch()->setChecked(true);
  // No file is selected again here, so the dialog has to remember the name it was given while the
  // switch was off.
  EXPECT_NE(dlg.Preview()->Image(), nullptr);
  // The default passed is the opposite of the expected value, so a key that was never written
  // fails the check.
  EXPECT_EQ(profile_->GetInt("Settings", "Preview", 0), 1);
  dlg.PreviewSwitch()->setChecked(false);
  EXPECT_EQ(dlg.Preview()->Image(), nullptr);
  EXPECT_EQ(profile_->GetInt("Settings", "Preview", 1), 0);
}

TEST_F(OpenDialogTest, DeepColourPreviewsAsTwentyFourBits) {
  const QString tif = Save("deep.tif", 12, 6, 48);
  CBitmapPreview preview;
  ASSERT_EQ(preview.Load(tif), 1);
  EXPECT_EQ(preview.Image()->biBitCount, 24);
  EXPECT_EQ(preview.ImageWidth(), 12);
  // A failed load must also drop the image left by the successful one before it.
  EXPECT_EQ(preview.Load(dir_.filePath("none.tif")), 0);
  EXPECT_EQ(preview.Image(), nullptr);
}

TEST_F(OpenDialogTest, SerFilesGoToTheirReaderOnlyInTheAstronomyEdition) {
  // Two 8 x 8 mono 8-bit frames: the first holds 40 everywhere, the second 90.
  QByteArray bytes(178, '\0');
  // The header is 178 bytes: the 14-byte signature, then six 32-bit fields at offsets 18 to 41,
  // with everything else left zero.
  std::memcpy(bytes.data(), "LUCAM-RECORDER", 14);
  const int32_t fields[] = {0, 0, 8, 8, 8, 2};  // colour, byte order, width, height, depth, frames
  std::memcpy(bytes.data() + 18, fields, sizeof fields);
  bytes.append(64, char(40)).append(64, char(90));
  QFile ser(dir_.filePath("v.ser"));
  ASSERT_TRUE(ser.open(QIODevice::WriteOnly));
  ser.write(bytes);
  ser.close();
  // The reader expands samples through the camera library's demosaic, as the program binds it.
  static void* lib = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // The library handle is static and never closed, so the function pointer stays valid after this
  // test ends.
  SetSerDemosaic(reinterpret_cast<KestrixApi::DeBayer>(dlsym(lib, "Nembra_deBayerV2")));
  CBitmapPreview preview;
  EXPECT_EQ(preview.Load(ser.fileName()), 0);  // microscopy: the image library, which cannot read it
  Env().astronomy = true;
  ASSERT_EQ(preview.Load(ser.fileName()), 1);
  EXPECT_EQ(preview.ImageWidth(), 8);
  ASSERT_NE(preview.Image(), nullptr);
  EXPECT_EQ(preview.Image()->Row(0)[0], 40) << "the first frame";
  // A damaged SER file leaves the preview empty.
  ASSERT_TRUE(ser.open(QIODevice::WriteOnly));
  // Opening for writing truncates the file. The header still promises two frames of 64 bytes, but
  // only 7 bytes of the first follow.
  ser.write(bytes.left(178 + 7));
  ser.close();
  EXPECT_EQ(preview.Load(ser.fileName()), 0);
  EXPECT_EQ(preview.Image(), nullptr);
}

TEST_F(OpenDialogTest, FitsFilesPreviewTheRightWayUpInTheAstronomyEdition) {
  // Rows and channels that differ, so a flip or a colour swap shows.
  PackedDib* image = PackedDib::Create(9, 5, 24);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) {
      uint8_t* p = image->Row(y) + 3 * x;
      // The largest corner, x = 8 and y = 4, gives 80, 160 and 188, so no value wraps in a byte.
      p[0] = uint8_t(10 * x), p[1] = uint8_t(40 * y), p[2] = uint8_t(200 - x - y);
    }
  for (const char* name : {"sky.fits", "sky.fit"}) {
    const QString path = dir_.filePath(name);
    ASSERT_EQ(WriteFitsImage(image, path, false, nullptr, kFitsNone, false, false), 0) << name;
    CBitmapPreview preview;
    EXPECT_EQ(preview.Load(path), 0) << name << ": microscopy asks the image library, which has no FITS reader";
    Env().astronomy = true;
    ASSERT_EQ(preview.Load(path), 1) << name;
    // Switched off again so that the second file name also begins with the microscopy case.
    Env().astronomy = false;
    ASSERT_EQ(preview.Image()->biBitCount, 24) << name;
    EXPECT_EQ(preview.ImageWidth(), 9);
    EXPECT_EQ(std::memcmp(preview.Image()->Bits(), image->Bits(), image->PixelBytes()), 0) << name;
  }
  PackedDib::Free(image);
}

TEST(OpenDialogPlacement, WideAndTallImages) {
  // The long side loses one pixel at each edge, 100 to 98. The short side is 100 * 100 / 200 = 50,
  // centred at (100 - 50) / 2 = 25. In the next case 10000 / 150 is cut to 66, which puts the top
  // at 17.
  EXPECT_EQ(CBitmapPreview::Placement(200, 100, 100, 100), QRect(1, 25, 98, 50));
  EXPECT_EQ(CBitmapPreview::Placement(150, 100, 100, 100), QRect(1, 17, 98, 66));
  EXPECT_EQ(CBitmapPreview::Placement(100, 200, 100, 100), QRect(25, 1, 50, 98));
  EXPECT_TRUE(CBitmapPreview::Placement(10, 10, 0, 100).isEmpty());
}

TEST(OpenUrl, AddressIsTrimmed) {
  COpenurlDlg dlg;
  dlg.Edit()->setText(" rtsp://x ");
  // Called through the base class, the virtual accept still runs the dialog's own override, which
  // fills the address.
  static_cast<QDialog&>(dlg).accept();
  EXPECT_EQ(dlg.address, "rtsp://x");
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

}  // namespace
