// The About box built from identities: product line marks, title order, link, contact lines,
// the upgrade button and the copy shortcut.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/shell/AboutBox.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// Each test copies one sample AboutInfo, changes the fields under test, builds CAboutDlg from it
// and reads the result by label number, position, title or copied text. Visibility and geometry
// are read only after the dialog has been shown. The upgrade test swaps the hooks behind
// TheUpdateLink and the title test swaps the loaded language. Both are shared by the whole
// process, so they are put back before the test ends.
AboutInfo Info() {
  AboutInfo i;
  i.identity.product = "Quarvel";
  i.identity.company = "Corvessa";
  i.identity.url = "https://example.invalid";
  i.identity.display = "example.invalid";
  i.identity.version = "4.12.20417.20261130";
  i.identity.tel = "+1 555 0100";
  i.identity.email = "help@example.invalid";
  return i;
}

// A mark is added only for "tm" or "r"; "x" adds nothing. The company name is left out when the
// product name already begins with it: "Quarvel Pro" by "Quarvel" stays "Quarvel Pro" plus its own
// mark. A display name replaces the whole line and takes no marks, even with both set.
TEST(AboutBox, ProductLineMarks) {
  struct Case {
    const char *product, *company, *display, *appTmr, *companyTmr;
    QString want;
  } cases[] = {
      {"Quarvel", "Quarvel", "", "tm", "r", "Quarvel" + LoText("ids_tmchar")},
      {"Quarvel Pro", "Quarvel", "", "r", "", "Quarvel Pro" + LoText("ids_rchar")},
      {"Quarvel", "Corvessa", "", "tm", "r", "Corvessa" + LoText("ids_rchar") + " Quarvel" + LoText("ids_tmchar")},
      {"Quarvel", "Corvessa", "", "x", "", "Corvessa Quarvel"},
      {"Quarvel", "Corvessa", "QV Studio", "tm", "r", "QV Studio"},
  };
  for (const Case& c : cases) {
    AboutInfo i = Info();
    i.identity.product = c.product, i.identity.company = c.company, i.identity.productDisplay = c.display;
    i.identity.appTmr = c.appTmr, i.identity.companyTmr = c.companyTmr;
    CAboutDlg dlg(i);
    EXPECT_EQ(dlg.Text(1141)->text(), c.want) << c.product << "/" << c.company;
  }
}

TEST(AboutBox, MissingContactLineClosesTheirSpace) {
  CAboutDlg both(Info());
  AboutInfo telOnly = Info();
  telOnly.identity.email.clear();
  CAboutDlg shorter(telOnly);
  for (QDialog* d : {static_cast<QDialog*>(&both), static_cast<QDialog*>(&shorter)}) {
    d->show();
    // Positions and heights are compared without running the event loop, so the layout has to be
    // computed here.
    d->layout()->activate();
  }
  EXPECT_TRUE(both.Text(1055)->isVisible());
  EXPECT_EQ(both.Text(1327)->text(), LoText("ids_email") + ": help@example.invalid");
  EXPECT_FALSE(shorter.Text(1055)->isVisible());
  EXPECT_FALSE(shorter.Text(1327)->isVisible());
  const int d = both.Text(1327)->mapTo(&both, QPoint(0, both.Text(1327)->height())).y() -
                both.Text(1055)->mapTo(&both, QPoint(0, 0)).y();
  EXPECT_GT(d, 0);
  EXPECT_NEAR(both.height() - shorter.height(), d, 8);
  EXPECT_NEAR(both.Text(1138)->y() - shorter.Text(1138)->y(), d, 8);
  EXPECT_GT(both.Text(1138)->y(), shorter.Text(1138)->y());
}

TEST(AboutBox, LinkVersionAndUpgradeButton) {
  AboutInfo hidden = Info();
  hidden.identity.display = "0";
  CAboutDlg noLink(hidden);
  noLink.show();
  EXPECT_FALSE(noLink.Text(1138)->isVisible());
  EXPECT_FALSE(noLink.Upgrade()->isVisible());

  QString ready;
  int executed = 0;
  const UpdateLink saved = TheUpdateLink();
  // Both hooks capture locals by reference, so the saved pair must return before those locals go
  // out of scope.
  TheUpdateLink() = {[&] { return ready; }, [&] { ++executed; }};
  {
    CAboutDlg before(Info());
    before.show();
    EXPECT_FALSE(before.Upgrade()->isVisible());
  }
  // The button follows the version known when the box is built, so a second box is needed to see
  // the change.
  ready = "4.12.20500.20270101";
  CAboutDlg after(Info());
  after.show();
  EXPECT_TRUE(after.Upgrade()->isVisible());
  after.Upgrade()->click();
  EXPECT_EQ(executed, 1);
  EXPECT_TRUE(after.isVisible());
  TheUpdateLink() = saved;

  EXPECT_TRUE(after.Text(1138)->isVisible());
  EXPECT_TRUE(after.Text(1138)->text().contains("href=\"https://example.invalid\""));
  EXPECT_EQ(after.Text(1192)->text(), LoText("ids_version") + ": x86-64, 4.12.20417.20261130");
  const QString copied = after.CopyText();
  EXPECT_TRUE(copied.startsWith(after.Text(1141)->text() + "\r\n" + after.Text(1182)->text() + "\r\n"));
  EXPECT_TRUE(copied.endsWith("example.invalid\r\n"));
  EXPECT_EQ(copied.count("\r\n"), 5);
  QTest::keyClick(after.Upgrade(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), copied);
}

TEST(AboutBox, AboutTextStandsLastInJapanese) {
  QTemporaryDir dir;
  QFile ja(dir.filePath("ja.txt"));
  ASSERT_TRUE(ja.open(QIODevice::WriteOnly));
  ja.write("@name=Japanese\nids_about=ABOUT-JA\n");
  ja.close();
  AboutInfo i = Info();
  i.showCompanyOnMainWindow = true;
  lokyra_init(dir.path().toStdString(), "ja");
  const QString japanese = CAboutDlg(i).windowTitle();
  // English must be back before the second title is built; there the About text stands first
  // instead of last.
  lokyra_init({}, "en");
  EXPECT_EQ(japanese, "Corvessa Quarvel ABOUT-JA");
  EXPECT_EQ(CAboutDlg(i).windowTitle(), LoText("ids_about") + " Corvessa Quarvel");
}

}  // namespace
