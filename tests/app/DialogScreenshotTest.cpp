// Screenshots of the metadata page (astronomy edition, one custom key) and of the colour popup,
// drawn by the program's X11 platform on a virtual screen.
#include "app/frame/MetadataPage.h"
#include "app/widgets/ColorButton.h"
#include "ScreenshotUtil.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <unordered_set>

// The child: shows both and saves what the screen shows of them into the folder.
int RunDialogShotsChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  TempProfile profile;
  MetadataTable table(true, profile.profile.get());
  table.SetItem("observer", true, "A. Observer");
  if (!table.AddCustomFitsKey("SQM", "21.3", "real", true)) return 2;
  CMetadataPage page(table);
  page.resize(800, 500);
  page.show();
  QWidget host;
  host.resize(300, 300);
  auto* button = new CColorButton(0x00FF00, &host);
  button->move(10, 10);
  host.move(820, 0);
  host.show();
  button->OnShowColorPopup();
  for (int i = 0; i < 20; ++i) PumpEvents();
  if (!button->Popup()) return 3;
  if (!page.grab().save(dir + "/metadata-page.png")) return 4;
  if (!button->Popup()->grab().save(dir + "/colour-popup.png")) return 5;
  return 0;
}

TEST(DialogScreenshots, MetadataPageAndColourPopupAreDrawn) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-dialog-shots", dir.path()}, 60000), 0);
  for (const char* name : {"metadata-page.png", "colour-popup.png"}) {
    SCOPED_TRACE(name);
    const QImage shot(dir.filePath(name));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 100);
    EXPECT_GE(DistinctColours(shot), 8u) << "blank";
  }
}
