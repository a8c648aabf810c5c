/*
 * Runs the preferences sheet: a navigation list beside a stack of pages whose set and order come
 * from one of two tables, chosen by the astronomy mode. List row, stack index and position in
 * pages_ are the same number, and code outside opens pages by it. SetActivePage makes every page
 * change and marks the page as shown; ApplyAll relies on that mark to apply the opened pages and
 * skip the rest. Two readers for batch recording values and the hook that fills popup menus
 * complete the code.
 */
#include "app/frame/PreferencesSheet.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <map>
#include <string>

#include "app/frame/CameraList.h"
#include "app/frame/FileFormatsPage.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MetadataPage.h"
#include "app/frame/MainFrameCommands.h"
#include "app/core/MetadataTable.h"
#include "app/frame/MiscPage.h"
#include "app/frame/OverlayPages.h"
#include "app/frame/ToolbarBoxes.h"
#include "app/shell/ToolbarLists.h"
#include "app/core/Dpi.h"
#include "app/shell/AppCommands.h"
#include "app/shell/CaptureDialogs.h"
#include "app/shell/GridPage.h"
#include "app/shell/NamingPages.h"
#include "app/core/Profile.h"
#include "app/shell/RecentFiles.h"
#include "app/shell/Settings.h"
#include "app/view/CaptureEnv.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// The pages every sheet can build itself.
CPropertyPage* BuildOwnPage(const QString& name, const PreferencesPageArgs& a, QWidget* parent) {
  // The names are those in the page tables below. One without a branch here, such as CReportPage,
  // yields null, and AddPage then falls back to an empty page.
  if (name == "CFilefmtPage") return new CFilefmtPage(a.astronomy, parent);
  if (name == "CGridPage") return new CGridPage(a.profile, a.astronomy, g_mainFrame, parent);
  if (name == "CMetadataPage") return new CMetadataPage(TheMetadataTable(), parent);
  if (name == "CMiscPage") return new CMiscPage(a.astronomy, parent);
  if (name == "CMarkerTxtPage") return new CMarkerTxtPage(a.astronomy, parent);
  if (name == "CCapturePage") return new CCapturePage(parent);
  if (name == "CQuickSavePage") return new CQuickSavePage(parent);
  if (name == "CQuickRecordPage") return new CQuickRecordPage(parent);
  if (name == "CRecordPage") return new CRecordPage(parent);
  if (name == "CBatchRecordDlg") return new CBatchRecordDlg(parent);
  // The format comes from an optional callback, so it is tested before the call; without it the
  // page starts from RGB24.
  if (name == "CAutoastroPage")
    return new CAutoastroPage(Capture().captureFormat ? Capture().captureFormat() : kCaptureRgb24, parent);
  if (name == "CTargetPage") return new CTargetPage(parent);
  return nullptr;
}

struct PageDef {
  const char* className;
  const char* captionKey;
  bool measured;  // its caption sizes the page list
};

// The position in these tables is the page index, so GridsPageIndex and OptionsPageIndex must be
// changed together with them.
const PageDef kMicroscopy[] = {
    {"CQuickSavePage", "ids_quicksave", true}, {"CQuickRecordPage", "ids_quickrecord", true},
    {"CFilefmtPage", "ids_file", true},        {"CReportPage", "ids_report", true},
    {"CGridPage", "ids_grids", true},          {"CCapturePage", "ids_capture", true},
    {"CMetadataPage", "ids_meta", false},      {"CMiscPage", "ids_misc", true},
};
const PageDef kAstronomy[] = {
    {"CRecordPage", "ids_record", true},    {"CBatchRecordDlg", "ids_batchrecord", true},
    {"CAutoastroPage", "ids_autocapture", true}, {"CFilefmtPage", "ids_file", true},
    {"CTargetPage", "ids_target", false},   {"CGridPage", "ids_grids", true},
    {"CMarkerTxtPage", "ids_video", true},  {"CMetadataPage", "ids_meta", false},
    {"CMiscPage", "ids_misc", true},
};

}  // namespace

// Without a profile the default of 10 is used, and it passes through the same limits of 2 and
// 10000 as a stored number.
int ReadBatchRecordNumber(const Profile* p) {
  return ClampRange(p ? p->GetInt("BatchRecord", "Number", 10) : 10, 2, 10000);
}

int ReadBatchRecordInterval(const Profile* p) {
  // The stored name keeps its spelling.
  return ClampUnsigned(p ? p->GetInt("BatchRecord", "Inteval", 10) : 10, 0, 36000);
}

// CGridPage is the sixth entry of the astronomy table and the fifth of the microscopy one, counted
// here from 0.
int GridsPageIndex(bool astronomy) { return astronomy ? 5 : 4; }
int OptionsPageIndex(bool astronomy) { return astronomy ? 8 : 7; }

CPreferencesSheet::CPreferencesSheet(QWidget* parent, QWidget* captureDialog, int startPage) : QDialog(parent) {
  setObjectName("CPreferencesSheet");
  setWindowTitle(LoText("ids_preferences"));
  // The arguments must be complete before the first AddPage, since factories and pages receive
  // them while being built.
  args_.astronomy = Env().astronomy;
  args_.profile = Env().profile;
  args_.captureDialog = captureDialog;
  args_.batchNumber = ReadBatchRecordNumber(args_.profile);
  args_.batchInterval = ReadBatchRecordInterval(args_.profile);
  args_.targets = TheToolbarLists().targets;

  nav_ = new QListWidget(this);
  nav_->setObjectName("navigation");
  nav_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stack_ = new QStackedWidget(this);
  stack_->setObjectName("12320");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  apply_ = buttons->button(QDialogButtonBox::Apply);
  apply_->setObjectName("12321");
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  connect(buttons, &QDialogButtonBox::accepted, this, &CPreferencesSheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CPreferencesSheet::reject);
  connect(apply_, &QPushButton::clicked, this, [this] { ApplyAll(); });

  // The list is as wide as the longest of the measured captions, never narrower than 64.
  const QFontMetrics fm(font());
  int widest = 64;
  // The two tables differ in length and so in type; copying each into a vector gives both branches
  // of the choice one type to loop over.
  for (const PageDef& d : args_.astronomy ? std::vector<PageDef>(std::begin(kAstronomy), std::end(kAstronomy))
                                           : std::vector<PageDef>(std::begin(kMicroscopy), std::end(kMicroscopy))) {
    if (d.measured) widest = std::max(widest, fm.horizontalAdvance(LoText(d.captionKey)));
    AddPage(d.className, d.captionKey);
  }
  navWidth_ = widest + ScaleDpi(8) + 20;
  nav_->setFixedWidth(navWidth_);

  auto* body = new QHBoxLayout;
  body->addWidget(nav_);
  body->addWidget(stack_, 1);
  auto* root = new QVBoxLayout(this);
  root->addLayout(body, 1);
  root->addWidget(buttons);

  // When the page being left refuses, the list has already moved its selection. It is set back to
  // current_ with signals blocked, so this handler does not run again.
  connect(nav_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row != current_ && !SetActivePage(row)) {
      QSignalBlocker block(nav_);
      nav_->setCurrentRow(current_);
    }
  });
  // The range check needs the page count, so it follows the loop that adds the pages. An index out
  // of range opens the first page.
  SetActivePage(startPage >= 0 && startPage < PageCount() ? startPage : 0);
  FitNavigationHeight();
}

void CPreferencesSheet::AddPage(const char* className, const char* captionKey) {
  const QString caption = LoText(captionKey);
  // A registered factory stands in for the page the sheet would build itself.
  CPropertyPage* page = MakeRegisteredPreferencesPage(className, args_, stack_);
  if (!page) page = BuildOwnPage(className, args_, stack_);
  // An empty page keeps the place, so the indexes of the pages after it do not shift.
  if (!page) page = new CPropertyPage(stack_);
  page->setObjectName(className);
  page->setWindowTitle(caption);
  stack_->addWidget(page);
  nav_->addItem(caption);
  pages_.push_back({className, caption, page, false});
}

CPropertyPage* CPreferencesSheet::Page(int index) const {
  return index >= 0 && index < PageCount() ? pages_[size_t(index)].page : nullptr;
}

QString CPreferencesSheet::PageClass(int index) const {
  return index >= 0 && index < PageCount() ? pages_[size_t(index)].className : QString();
}

// Returns false and changes nothing when the index is out of range or the current page refuses to
// be left. Selecting the current page again does not ask it.
bool CPreferencesSheet::SetActivePage(int index) {
  if (index < 0 || index >= PageCount()) return false;
  if (current_ >= 0 && current_ != index && !Page(current_)->OnKillActive()) return false;
  current_ = index;
  pages_[size_t(index)].shown = true;
  stack_->setCurrentIndex(index);
  // SetActivePage is also called from code, so the list must follow; blocking its signals avoids a
  // second pass through the row handler.
  QSignalBlocker block(nav_);
  nav_->setCurrentRow(index);
  return true;
}

// With pages 0, 2 and 5 opened and 5 in view, the order is 5, 0, 2. The first refusal ends the
// run, but pages applied before it stay applied.
bool CPreferencesSheet::ApplyAll() {
  // The page shown first, so that a refusing page stays in view.
  if (current_ >= 0 && !Page(current_)->OnApply()) return false;
  // Only pages the user has opened apply, as with pages built on first view.
  for (int i = 0; i < PageCount(); ++i) {
    if (i == current_ || !pages_[size_t(i)].shown) continue;
    if (!Page(i)->OnApply()) {
      // Brings the refusing page into view so the user can correct it. The loop ends right after,
      // so the change of current_ does not disturb it.
      SetActivePage(i);
      return false;
    }
  }
  // Reached only when every opened page has accepted.
  NoteCaptureFormat();
  return true;
}

void CPreferencesSheet::accept() {
  if (ApplyAll()) QDialog::accept();
}

void CPreferencesSheet::FitNavigationHeight() {
  // Every page name shows without scrolling.
  const int needed = (QFontMetrics(nav_->font()).height() + 12) * PageCount();
  int rows = 0;
  for (int i = 0; i < nav_->count(); ++i) rows += nav_->sizeHintForRow(i);
  const int frame = 2 * nav_->frameWidth();
  nav_->setMinimumHeight(std::max(needed, rows) + frame);
}

// Measured again here because the font and style may differ from those at construction.
void CPreferencesSheet::showEvent(QShowEvent* e) {
  FitNavigationHeight();
  QDialog::showEvent(e);
}

// Blocks until the sheet closes. The result is not needed, because the pages have stored their
// settings themselves.
void RunPreferencesSheet(QWidget* parent, QWidget* captureDialog, int startPage) {
  CPreferencesSheet sheet(parent, captureDialog, startPage);
  sheet.exec();
}

void InstallPopupFillers() {
  // The first three fillers are handed whatever menu is opening, so any choice between menus is
  // theirs. The last runs only if the first action carries 31162, and the empty test must precede
  // front().
  SetMenuPopupHook([](QMenu* menu) {
    UpdateGridPresetMenu(menu);
    FillCameraMenu(menu);
    FillRecentFileMenu(menu);
    // The length units as the unit table holds them now.
    if (!menu->actions().isEmpty() && menu->actions().front()->data().toUInt() == 31162) FillUnitMenu(menu);
  });
}
