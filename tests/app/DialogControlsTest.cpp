// The shared dialog controls through real widgets on the offscreen platform.
#include "app/core/PackedDib.h"
#include "app/widgets/Styles.h"
#include "app/shell/CheckCombo.h"
#include "app/widgets/ColorButton.h"
#include "app/widgets/EditBrowse.h"
#include "app/core/Dpi.h"
#include "app/widgets/ListUtils.h"
#include "app/widgets/NameDlg.h"
#include "app/widgets/NumEdit.h"
#include "app/shell/TextHelpers.h"
#include "app/widgets/DragImage.h"
#include "platform/florix/Florix.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "TestUtil.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QFileDialog>
#include <QHelpEvent>
#include <QMimeData>
#include <QToolTip>
#include <QTreeWidget>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A parent that records every private message it gets.
class Listener : public QWidget, public ui::MessageTarget {
 public:
  // Each listed message gets the same handler, which appends its number and wParam to got in order
  // of arrival. Returning 0 is the answer the sender sees.
  explicit Listener(std::initializer_list<UINT> msgs) {
    for (UINT m : msgs)
      OnMessage(m, [this](ui::MessageEvent& e) {
        got.push_back({e.msg, e.wParam});
        return 0;
      });
  }
  // Private messages are tried first. An event that HandleMessageEvent does not take goes on to
  // QWidget, so painting, focus and the like still work.
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QWidget::event(e); }
  std::vector<std::pair<UINT, WPARAM>> got;
};

// Screen DPI for one test.
struct DpiScope {
  // The destructor passes 0 rather than the earlier value, so an inner scope would not bring back
  // the DPI of an outer one.
  explicit DpiScope(int dpi) { SetScreenDpi(dpi); }
  ~DpiScope() { SetScreenDpi(0); }
};

}  // namespace

// Each text is validated twice: with errors off the code must come back without a box, and with
// errors on the same code comes back and the box, if the case has one, appears.
TEST(NumEdit, ClassifiesTextsAndReportsThroughThePrompter) {
  struct Case {
    const char* text;
    int code;
    const char* box;  // shown with errors on, or null
  };
  // With the range 0 to 10, code 0 is a valid number, 1 a number out of range, 2 no number and 3 a
  // lone sign, which shows no box. Blanks around a number pass, as in " 7  ", but a blank inside
  // it gives code 2.
  const Case cases[] = {
      {"11", 1, "Given value is out of range.\n"},
      {"-", 3, nullptr},
      {"+", 3, nullptr},
      {"1a", 2, "Characters must be a number.\n"},
      {"", 2, "Characters must be a number.\n"},
      {" 7  ", 0, nullptr},
      {"1 2", 2, "Characters must be a number.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scope(prompter);
    CNumEdit e;
    e.SetRange(0, 10);
    e.setText(c.text);
    EXPECT_EQ(e.Validate(), c.code);
    EXPECT_TRUE(prompter.shown.empty());
    e.SetShowErrors(true);
    EXPECT_EQ(e.Validate(), c.code);
    if (c.box) {
      ASSERT_EQ(prompter.shown.size(), 1u);
      EXPECT_EQ(prompter.shown[0].text, c.box);
      EXPECT_EQ(prompter.shown[0].icon, ui::Icon::Error);
    } else {
      EXPECT_TRUE(prompter.shown.empty());
    }
    // A text that does not validate reads as 0, so a caller cannot tell it from a typed 0 by
    // GetValue alone.
    if (c.code != 0) {
      EXPECT_EQ(e.GetValue(), 0.0f);
    }
  }
}

TEST(NumEdit, RefusedKeystrokesRestoreAndSelectThePreviousValue) {
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope(prompter);
  CNumEdit e;
  e.SetRange(0, 100);
  e.show();
  ASSERT_TRUE(e.SetValue(5));
  e.setFocus();
  // The caret goes behind the 5 with nothing selected, so the next key would make "5a", which is
  // refused.
  e.end(false);
  QTest::keyClick(&e, Qt::Key_A);
  EXPECT_EQ(e.text(), "5");
  EXPECT_EQ(e.selectedText(), "5");
  // A blank is swallowed; a digit that keeps the number valid stays.
  e.end(false);
  // The refusal left the 5 selected. Without the move to the end, the 2 would replace it and give
  // "2" instead of "52".
  QTest::keyClick(&e, Qt::Key_Space);
  QTest::keyClick(&e, Qt::Key_2);
  EXPECT_EQ(e.text(), "52");
  QTest::keyClick(&e, Qt::Key_9);  // 529 is out of range
  EXPECT_EQ(e.text(), "52");
  // Backspace on a lone digit empties the text: the digit comes back, after the box.
  e.SetShowErrors(true);
  e.SetValue(3);
  e.end(false);
  QTest::keyClick(&e, Qt::Key_Backspace);
  EXPECT_EQ(e.text(), "3");
  EXPECT_EQ(e.selectedText(), "3");
  // One box in all: the refused A and 9 came while errors were still off.
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].text, "Characters must be a number.\n");
  // A lone sign is left as typed.
  e.selectAll();
  // The selected 3 is replaced, so the whole text is "-", the code 3 case that may still become a
  // number.
  QTest::keyClick(&e, Qt::Key_Minus);
  EXPECT_EQ(e.text(), "-");
  // A paste is one insertion: a refused paste leaves nothing of itself.
  e.SetShowErrors(false);
  e.SetValue(4);
  // Pasted behind the 4 this would make "412x45". Taking it key by key would keep "412", so the
  // expected "4" shows that the text is judged as a whole.
  QApplication::clipboard()->setText("12x45");
  e.end(false);
  QTest::keySequence(&e, QKeySequence::Paste);
  EXPECT_EQ(e.text(), "4");
}

// The number of decimals rises to fit a value and stays there: 0.25 needs two, so a later 3 is
// written "3.00". Steps are cut to the range instead of being refused.
TEST(NumEdit, DecimalsOnlyGrowAndStepsStayInRange) {
  CNumEdit e;
  EXPECT_EQ(e.FormatValue(2), "%.0f");
  ASSERT_TRUE(e.SetValue(0.25f));
  EXPECT_EQ(e.text(), "0.25");
  ASSERT_TRUE(e.SetValue(3));
  EXPECT_EQ(e.text(), "3.00");
  e.SetRange(1, 2);
  // A refused value leaves the text alone. It still reads "3.00", although 3 is itself outside the
  // new range of 1 to 2, because SetRange does not rewrite the text either.
  EXPECT_FALSE(e.SetValue(5));
  EXPECT_EQ(e.text(), "3.00");
  e.SetValue(1);
  // One step down from 1 would leave the range, so the value stays at the lower end.
  e.StepBy(-1);
  EXPECT_EQ(e.text(), "1.00");
  e.SetStep(0.5f);
  e.SetValue(1.25f);
  e.StepBy(1);
  EXPECT_EQ(e.text(), "1.75");
  // Three steps of 0.5 from 1.75 would reach 3.25, which is cut to the upper end, 2.
  e.StepBy(3);
  EXPECT_EQ(e.text(), "2.00");
}

TEST(NumSpinCtrl, ArrowsStepTheBuddyEdit) {
  QWidget host;
  auto* edit = new CNumEdit(&host);
  edit->setText("7");
  // The spin control lives on the stack but has host as its parent, so it must be declared after
  // host. It is then destroyed first and leaves host's child list; in the other order host would
  // delete it as well.
  CNumSpinCtrl spin(&host);
  spin.SetBuddyEdit(edit);
  // Attaching the edit overwrites its 7, so a caller must set the wanted value after SetBuddyEdit,
  // not before.
  EXPECT_EQ(edit->text(), "0");
  spin.SetRange(-1, 1);
  spin.SetStep(0.5f);
  host.show();
  auto* up = spin.findChild<QToolButton*>("up");
  auto* down = spin.findChild<QToolButton*>("down");
  ASSERT_TRUE(up && down);
  QTest::mouseClick(up, Qt::LeftButton);
  EXPECT_EQ(edit->text(), "0.5");
  // Four clicks from 0.5 give 0, -0.5 and -1, and the last one stays at the lower end. The one
  // decimal gained by 0.5 is kept in "-1.0".
  for (int i = 0; i < 4; ++i) QTest::mouseClick(down, Qt::LeftButton);
  EXPECT_EQ(edit->text(), "-1.0");
  EXPECT_EQ(spin.GetValue(), -1.0f);
  // Another buddy kind: nothing to step.
  QLineEdit plain(&host);
  spin.SetBuddyEdit(&plain);
  // With an edit that is not a CNumEdit the calls do nothing harmful: SetValue reports false and
  // the step reads as 0.
  EXPECT_FALSE(spin.SetValue(1));
  EXPECT_EQ(spin.GetStep(), 0.0f);
}

TEST(NameDlg, TrimsChecksAndCutsTheName) {
  struct Case {
    const char* typed;
    bool notEmpty;
    bool validator;
    bool okEnabled;
    const char* name;
  };
  // Blanks alone disable OK only if an empty name is refused. Trimming covers wide blanks such as
  // U+3000 and U+2003 but keeps a blank inside the name. A name the validator refuses still lands
  // in dlg.name, so the disabled OK is what stops it.
  const Case cases[] = {
      {"   ", true, false, false, ""},
      {"   ", false, false, true, ""},
      {"  ab  ", true, false, true, "ab"},
      {"\u3000a b\u2003", true, false, true, "a b"},
      {"a/b", true, true, false, "a/b"},
      {"ab", true, true, true, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    CNameDlg dlg("", 64, c.notEmpty);
    if (c.validator) dlg.SetValidator(IsValidFileName);
    dlg.show();
    // The controls are found by object name, here the numbers 1039 and 1 as text. Renaming either
    // in the dialog makes the lookup return null.
    auto* edit = dlg.findChild<QLineEdit*>("1039");
    auto* ok = dlg.findChild<QPushButton*>("1");
    ASSERT_TRUE(edit && ok);
    const QString typed = QString::fromUtf8(c.typed);
    // Key clicks know ASCII only; wide blanks go in as one insertion.
    if (typed.toLatin1() == typed.toUtf8()) QTest::keyClicks(edit, typed);
    else edit->insert(typed);
    EXPECT_EQ(ok->isEnabled(), c.okEnabled);
    EXPECT_EQ(dlg.name, QString::fromUtf8(c.name));
    EXPECT_EQ(edit->text(), QString::fromUtf8(c.typed));  // the edit keeps what was typed
  }
}

TEST(NameDlg, SlashDisablesOkUntilDeletedAndReadNameCutsToTheMaximum) {
  CNameDlg dlg("abcdefg", 5, true);
  dlg.SetValidator(IsValidFileName);
  dlg.show();
  auto* edit = dlg.findChild<QLineEdit*>("1039");
  auto* ok = dlg.findChild<QPushButton*>("1");
  EXPECT_TRUE(ok->isEnabled());
  dlg.ReadName();
  // A maximum of 5 leaves four characters, so "abcdefg" is cut to "abcd".
  EXPECT_EQ(dlg.name, "abcd");
  edit->setFocus();
  // With the caret at the end the slash is the last character, and one Backspace removes exactly
  // that.
  edit->end(false);
  QTest::keyClick(edit, Qt::Key_Slash);
  EXPECT_FALSE(ok->isEnabled());
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_TRUE(ok->isEnabled());
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// One click toggles the item and sends the parent two commands, first the selection change and
// then its end, while the popup stays open. The combo's current index plays no part in the ticks
// and stays -1.
TEST(CheckComboBox, ClicksToggleItemsAndKeepTheListOpen) {
  Listener parent({kWmCommand});
  parent.resize(300, 200);
  auto* combo = new CCheckComboBox(1200, &parent);
  combo->addItems({"Red", "Green", "Blue"});
  parent.show();
  combo->showPopup();
  QAbstractItemView* view = combo->view();
  ASSERT_TRUE(view->isVisible());
  const QRect green = view->visualRect(view->model()->index(1, 0));
  // Item views take mouse input on their viewport, and visualRect gives positions in the
  // viewport's coordinates.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, green.center());
  EXPECT_TRUE(view->isVisible());
  EXPECT_TRUE(combo->GetCheck(1));
  EXPECT_FALSE(combo->GetCheck(0));
  EXPECT_EQ(combo->currentIndex(), -1);
  ASSERT_EQ(parent.got.size(), 2u);
  // The wParam carries the notification code in its high word and the control's id, 1200, in its
  // low word.
  EXPECT_EQ(parent.got[0].second, WPARAM(kCbnSelChange) << 16 | 1200);
  EXPECT_EQ(parent.got[1].second, WPARAM(kCbnSelEndOk) << 16 | 1200);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, green.center());
  EXPECT_FALSE(combo->GetCheck(1));
  EXPECT_EQ(parent.got.size(), 4u);
  // Below the last item: nothing.
  const QRect blue = view->visualRect(view->model()->index(2, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(blue.center().x(), blue.bottom() + 40));
  EXPECT_EQ(parent.got.size(), 4u);
  EXPECT_FALSE(combo->GetCheck(2));
  // There are three items, so index 7 is refused with -1.
  EXPECT_EQ(combo->SetCheck(7, true), -1);
  combo->hidePopup();
}

TEST(CheckComboBox, GlyphAndGapsScaleWithTheScreen) {
  struct Case {
    int dpi;
    int glyph;
    int gap;
  };
  // A style not drawn natively: the 13-pixel square scaled to the screen.
  InstallUiStyle(7);
  // At 144 DPI the scale is 1.5: 13 becomes 19.5, rounded to 20, and the gap of 4 becomes 6.
  for (const Case& c : {Case{96, 13, 4}, Case{144, 20, 6}}) {
    SCOPED_TRACE(c.dpi);
    DpiScope dpi(c.dpi);
    const QRect row(10, 0, 200, 30);
    const QRect g = CCheckComboBox::GlyphRect(row);
    EXPECT_EQ(g.size(), QSize(c.glyph, c.glyph));
    EXPECT_EQ(g.left() - row.left(), c.gap);
    // The glyph is centred in the row with whole-number division: (30 - 13) / 2 gives 8, and (30 -
    // 20) / 2 gives 5.
    EXPECT_EQ(g.top() - row.top(), (30 - c.glyph) / 2);
    // QRect::right() is the last column inside the rectangle, so one is added to measure the gap
    // from the first column after the glyph.
    EXPECT_EQ(CCheckComboBox::TextRect(row).left() - (g.right() + 1), c.gap);
    QWidget w;
    EXPECT_EQ(GetCheckBoxSize(&w), QSize(c.glyph, c.glyph));
    EXPECT_EQ(GetTextItemHeight(&w), w.fontMetrics().height() + w.fontMetrics().leading() + c.gap / 2);
  }
  // The native styles take the widget style's check box, as a check box widget draws it.
  for (int style : {0, 1}) {
    InstallUiStyle(style);
    QWidget w;
    const QSize box(w.style()->pixelMetric(QStyle::PM_IndicatorWidth), w.style()->pixelMetric(QStyle::PM_IndicatorHeight));
    EXPECT_EQ(GetCheckBoxSize(&w), box);
    EXPECT_EQ(CCheckComboBox::GlyphRect(QRect(0, 0, 200, 30)).size(), box);
  }
  // Style 0 is put back so that the style of the last case does not carry over into later tests of
  // the same process.
  InstallUiStyle(0);
}

TEST(FocusEdit, EnterAndLeavingTellTheParent) {
  Listener parent({kFocusEditDone});
  auto* edit = new CFocusEdit(&parent);
  auto* other = new QLineEdit(&parent);
  other->move(0, 40);
  parent.show();
  // Focus changes reach widgets of the active window, so without this the edit would neither gain
  // nor lose the focus.
  QApplication::setActiveWindow(&parent);
  edit->setFocus();
  edit->setText("ab");
  QTest::keyClick(edit, Qt::Key_Return);
  PumpEvents();
  EXPECT_EQ(edit->text(), "ab");
  ASSERT_EQ(parent.got.size(), 1u);
  QTest::mouseClick(other, Qt::LeftButton);
  // The click normally moves the focus already, and a repeated setFocus changes nothing, so
  // leaving the edit adds one message and the total goes from 1 to 2.
  other->setFocus();
  PumpEvents();
  EXPECT_EQ(parent.got.size(), 2u);
}

TEST(ListUtils, CheckBoxGeometryInCells) {
  QRect r(0, 0, 10, 10);
  // A size larger than the rectangle is cut to it, so a check box cannot be drawn outside its
  // cell.
  CenterSizeInRect(r, QSize(20, 20));
  EXPECT_EQ(r, QRect(0, 0, 10, 10));
  r = QRect(0, 0, 21, 11);
  CenterSizeInRect(r, QSize(13, 13));
  // Across, (21 - 13) / 2 gives 4. Down, 13 does not fit into 11, so the full height is kept and
  // the top stays 0.
  EXPECT_EQ(r, QRect(4, 0, 13, 11));
  r = QRect(5, 0, 15, 20);
  PlaceSizeLeftInRect(r, QSize(13, 13));
  // The left edge keeps a margin of 2 pixels, 5 + 2 = 7, and the box is centred down the cell: (20
  // - 13) / 2 gives 3.
  EXPECT_EQ(r, QRect(7, 3, 13, 13));
  // This is no real window. The test needs nothing more than a value that comes back unchanged,
  // and it is cleared below so that no later code finds it.
  HWND target = reinterpret_cast<HWND>(0x1234);
  SetMosaicPageTarget(target);
  EXPECT_EQ(MosaicPageTarget(), target);
  SetMosaicPageTarget(nullptr);
}

TEST(TextHelpers, SizesMeasuresAndFills) {
  struct Case {
    int dpi;
    float size;
    int px;
  };
  // A negative size is a height in pixels and ignores the DPI. A positive one is in points of 1/72
  // inch: 9 points are 9 * 96 / 72 = 12 pixels at 96 DPI and 18 at 144.
  for (const Case& c : {Case{96, -12, 12}, Case{144, -12, 12}, Case{96, 9, 12}, Case{144, 9, 18}}) {
    DpiScope dpi(c.dpi);
    EXPECT_EQ(CreateDWriteTextFormat("Sans", 700, c.size).pixelSize(), c.px) << c.dpi << " " << c.size;
  }
  EXPECT_EQ(CreateDWriteTextFormat("Sans", 700, 9).weight(), QFont::Bold);
  EXPECT_EQ(RoundUpSize(QSizeF(10.2, 14.0)), QSize(11, 14));
  const QFont f = CreateDWriteTextFormat("Sans", 400, -20);
  const QSizeF exact = QFontMetricsF(f).size(0, "Wide text");
  EXPECT_EQ(MeasureDWriteText("Wide text", f), QSize(int(std::ceil(exact.width())), int(std::ceil(exact.height()))));
  EXPECT_EQ(MeasureDWriteText("a\nb", f).height(), RoundUpSize(QFontMetricsF(f).size(0, "a\nb")).height());
  QImage img(4, 4, QImage::Format_ARGB32);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    // The colour is a COLORREF with red in its low byte, so 0x0000FF is red. The enclosing block
    // ends the painter before the pixels are read.
    FillD2DRectangle(p, QRectF(0, 0, 2, 2), 0x0000FF);
  }
  EXPECT_EQ(img.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(img.pixel(3, 3), qRgb(255, 255, 255));
}

namespace {

// The file-name field of the Save dialog that opens for the edit-browse field, or "(none)".
QString SaveDialogName(CMFCEditBrowseCtrlEx& edit) {
  // This value stays if the dialog that opens is not a Save dialog or has no such field, so a
  // failed lookup cannot be mistaken for an empty file name.
  QString name = "(none)";
  OnModal([&](QDialog* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    if (fd && fd->acceptMode() == QFileDialog::AcceptSave)
      if (auto* field = fd->findChild<QLineEdit*>("fileNameEdit")) name = field->text();
    // Rejecting whatever dialog came up ends its modal loop. Otherwise the mouse click below,
    // which opens it, would not return.
    d->reject();
  });
  QTest::mouseClick(edit.BrowseButton(), Qt::LeftButton);
  return name;
}

class TipSource : public IListCtrlEx {
 public:
  // Item 1 alone has a tip, and at 300 characters it is long enough to show any shortening.
  QString GetTipText(int item) override { return item == 1 ? QString(300, 'x') : QString(); }
};

}  // namespace

TEST(EditBrowse, SaveModeChecksTheNameBeforeTheSaveDialog) {
  struct Case {
    const char* text;
    bool refused;
    const char* dialogName;
  };
  // A text with a folder in it is refused, in Windows or Unix form. A plain name goes into the
  // dialog as it is, and a name that is blank before its extension leaves the field empty.
  const Case cases[] = {
      {"C:\\images\\a.png", true, nullptr},
      {"/home/user/a.png", true, nullptr},
      {"name.ext", false, "name.ext"},
      {"   .png", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scope(prompter);
    CMFCEditBrowseCtrlEx edit;
    edit.saveMode = true;
    edit.defaultExtension = "png";
    edit.setText(c.text);
    edit.resize(200, 24);
    edit.show();
    if (c.refused) {
      QTest::mouseClick(edit.BrowseButton(), Qt::LeftButton);
      ASSERT_EQ(prompter.shown.size(), 1u);
      EXPECT_EQ(prompter.shown[0].text, LoText("ids_filenr"));
      EXPECT_EQ(prompter.shown[0].icon, ui::Icon::Information);
      continue;
    }
    EXPECT_EQ(SaveDialogName(edit), c.dialogName);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(edit.text(), c.text);  // cancelled: unchanged
  }
}

TEST(EditBrowse, BrowsePictureScalesWithTheScreen) {
  for (int dpi : {96, 144}) {
    DpiScope scope(dpi);
    CMFCEditBrowseCtrlEx edit;
    const QPixmap p = LoadScaledBrowseButtonImage(&edit);
    const int side = dpi == 96 ? 16 : 24;
    EXPECT_EQ(p.size(), QSize(side, side));
    EXPECT_EQ(edit.BrowseButton()->iconSize(), QSize(side, side));
  }
}

TEST(ListCtrlEx, TheOwnersWholeTipShows) {
  TipSource tips;
  CListCtrlEx list(&tips);
  list.setHeaderLabels({"Name"});
  for (const char* n : {"a", "b", "c"}) list.addTopLevelItem(new QTreeWidgetItem(QStringList{n}));
  list.resize(300, 200);
  list.show();
  // The tooltip belongs to the whole application, so one left over from earlier would spoil the
  // check that the first row shows none.
  QToolTip::hideText();
  const QRect first = list.visualItemRect(list.topLevelItem(0));
  // The help event is sent by hand, which avoids waiting for the hover delay. It needs the
  // position both in the viewport and on the screen.
  QHelpEvent none(QEvent::ToolTip, first.center(), list.viewport()->mapToGlobal(first.center()));
  QApplication::sendEvent(list.viewport(), &none);
  EXPECT_FALSE(QToolTip::isVisible());
  const QRect second = list.visualItemRect(list.topLevelItem(1));
  QHelpEvent tip(QEvent::ToolTip, second.center(), list.viewport()->mapToGlobal(second.center()));
  QApplication::sendEvent(list.viewport(), &tip);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), QString(300, 'x'));
}

TEST(SvgResources, RenderAtTheAskedSizeOrGiveNull) {
  const QImage img = LoadSvgResourceBitmap(900, 40, 20);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(40, 20));
  EXPECT_TRUE(img.hasAlphaChannel());
  // Two samples at half height: opaque red on the left, full transparency on the right, so the
  // area outside the drawing is not filled with a background.
  EXPECT_EQ(QColor::fromRgba(img.pixel(5, 10)), QColor(255, 0, 0));
  EXPECT_EQ(qAlpha(img.pixel(35, 10)), 0);
  EXPECT_TRUE(LoadSvgResourceBitmap(378999, 40, 20).isNull());
  EXPECT_TRUE(LoadSvgResourceBitmap(901, 40, 20).isNull());
}

TEST(DragImage, MimeDataCarriesAnIndependentCopy) {
  PackedDib* image = PackedDib::Create(6, 4, 24);
  std::memset(image->Bits(), 0x40, image->PixelBytes());
  std::unique_ptr<QMimeData> data(MakeImageMimeData(image));
  // The source is freed before the data is read, so both the image and the BMP bytes must be
  // copies and not views of its memory.
  PackedDib::Free(image);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->hasImage());
  const QImage shown = qvariant_cast<QImage>(data->imageData());
  EXPECT_EQ(shown.size(), QSize(6, 4));
  const QByteArray bmp = data->data("image/bmp");
  ASSERT_GE(bmp.size(), 2);
  // The two letters open a BMP file header: the bytes form a whole file, which the image library
  // can open from memory below.
  EXPECT_EQ(bmp.left(2), "BM");
  FlorixOptions o{};
  auto* back = Florix_OpenMemory(bmp.constData(), size_t(bmp.size()), &o);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->biWidth, 6);
  EXPECT_EQ(static_cast<PackedDib*>(back)->Bits()[0], 0x40);
  Florix_Free(back);
  EXPECT_EQ(MakeImageMimeData(nullptr), nullptr);
}

namespace {

// Records what a colour bar tells its owner, so a test can check the chosen colours and that the
// end was reported once.
struct BarOwner : IColorBarOwner {
  void OnColorChosen(COLORREF c) override { chosen.push_back(c); }
  void OnBarDestroyed() override { ++destroyed; }
  void OnColorDialog(bool) override {}
  std::vector<COLORREF> chosen;
  int destroyed = 0;
};

}  // namespace

TEST(ColorButton, DialogTextsFollowTheLanguageUnlessEmpty) {
  QTemporaryDir dir;
  QFile de(dir.filePath("de.txt"));
  ASSERT_TRUE(de.open(QIODevice::WriteOnly));
  // The green text is present but empty, which must count as untranslated: the German dialog still
  // shows "&Green:".
  de.write("@name=Deutsch\nids_color=Farben\nids_colorred=Rot:\nids_colorgreen=\nids_cancel=Abbrechen\n");
  de.close();
  struct Case {
    const char* language;
    const char* title;
    const char* red;
    const char* green;
  };
  for (const Case& c : {Case{"en", nullptr, "&Red:", "&Green:"}, Case{"de", "Farben", "Rot:", "&Green:"}}) {
    SCOPED_TRACE(c.language);
    lokyra_init(dir.path().toStdString(), c.language);
    // The title to compare with is taken from a plain QColorDialog instead of being written out,
    // since its wording is Qt's.
    const QString framework = QColorDialog().windowTitle();
    CMFCColorDialogEx dlg(0x0000FF);
    EXPECT_EQ(dlg.windowTitle(), c.title ? QString(c.title) : framework);
    QStringList labels;
    for (QLabel* l : dlg.findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains(c.red)) << labels.join("|").toStdString();
    EXPECT_TRUE(labels.contains(c.green)) << labels.join("|").toStdString();
    EXPECT_EQ(dlg.currentColor(), QColor(255, 0, 0));
  }
  // The language is set for the whole process and its folder goes away with this test, so English
  // is put back.
  lokyra_init({}, "en");
}

TEST(ColorButton, PopupOpensClosesAndReportsTheChosenColour) {
  QWidget host;
  auto* button = new CColorButton(0x808080, &host);
  host.show();
  QTest::mouseClick(button, Qt::LeftButton);
  // A QPointer turns null when the popup is deleted on closing, so the later checks do not touch a
  // dead widget.
  QPointer<CMFCColorPopupMenuEx> popup = button->Popup();
  ASSERT_TRUE(popup && popup->isVisible());
  EXPECT_EQ(popup->findChild<QToolButton*>("automatic")->text(), LoText("ids_default"));
  EXPECT_EQ(popup->findChild<QToolButton*>("other")->text(), LoText("ids_colorbuttonother"));
  // A second open closes it.
  button->OnShowColorPopup();
  PumpEvents();
  // The popup may be hidden or already deleted at this point, but the button must have let go of
  // it in both cases.
  EXPECT_TRUE(!popup || !popup->isVisible());
  EXPECT_EQ(button->Popup(), nullptr);
  button->OnShowColorPopup();
  // The cells are named by their index in the palette, so color12 must yield entry 12 of
  // DefaultBarColors.
  auto* cell = button->Popup()->findChild<QToolButton*>("color12");
  ASSERT_NE(cell, nullptr);
  QTest::mouseClick(cell, Qt::LeftButton);
  PumpEvents();
  EXPECT_EQ(button->Color(), DefaultBarColors()[12]);
  EXPECT_EQ(button->Popup(), nullptr);
}

TEST(ColorButton, FreeStandingBarClosesOnEscOrAClickOutsideWithoutAColour) {
  CMFCColorBarEx::Setup s;
  s.colors = DefaultBarColors();
  // Way 0 presses Esc, way 1 clicks outside and way 2 picks a colour. All three must end with one
  // report of the bar's destruction, and a colour is reported for way 2 alone.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    BarOwner owner;
    {
      QPointer<CMFCColorPopupMenuEx> popup = new CMFCColorPopupMenuEx(s, nullptr);
      // The bar reports to the owner through a plain pointer. The owner is declared outside the
      // block and so outlives the popup, which has no parent and deletes itself on closing.
      popup->Bar()->owner = &owner;
      popup->show();
      if (way == 0) QTest::keyClick(popup->Bar(), Qt::Key_Escape);
      if (way == 1) QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(-20, -20));
      if (way == 2) QTest::mouseClick(popup->findChild<QToolButton*>("color3"), Qt::LeftButton);
      PumpEvents();
      EXPECT_TRUE(popup.isNull());
    }
    EXPECT_EQ(owner.destroyed, 1);
    const std::vector<COLORREF> want = way == 2 ? std::vector<COLORREF>{DefaultBarColors()[3]} : std::vector<COLORREF>{};
    EXPECT_EQ(owner.chosen, want);
  }
}
