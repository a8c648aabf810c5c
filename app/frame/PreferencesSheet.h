// The preferences sheet: one modal dialog with the page names listed at the left and the pages
// stacked at the right, OK, Cancel and Apply. The sheet owns no setting: each page loads its
// values when it is built and stores them in its OnApply.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "app/widgets/PreferencesPages.h"
#include "app/widgets/PropertyPage.h"

class CMainFrame;
class Profile;
class QListWidget;
class QPushButton;
class QStackedWidget;

// BatchRecord\Number clamped to 2..10000; BatchRecord\Inteval above 36000 taken as unsigned
// (every negative value too) becomes 36000.
int ReadBatchRecordNumber(const Profile* profile);
int ReadBatchRecordInterval(const Profile* profile);

class CPreferencesSheet : public QDialog {
 public:
  CPreferencesSheet(QWidget* parent, QWidget* captureDialog, int startPage);

  QListWidget* Navigation() const { return nav_; }
  QStackedWidget* Pages() const { return stack_; }
  int PageCount() const { return int(pages_.size()); }
  CPropertyPage* Page(int index) const;
  // The class name of a page ("CGridPage", ...).
  QString PageClass(int index) const;
  QPushButton* ApplyButton() const { return apply_; }
  // Width of the page list from the measured captions.
  int NavigationWidth() const { return navWidth_; }

  // Makes a page current; the page left first runs its OnKillActive (false keeps it).
  bool SetActivePage(int index);
  // OK and Apply: every page's OnApply; false when one keeps the sheet open.
  bool ApplyAll();

 protected:
  void accept() override;
  void showEvent(QShowEvent* e) override;

 private:
  struct PageRow {
    QString className;
    QString caption;
    CPropertyPage* page;
    bool shown;
  };
  void AddPage(const char* className, const char* captionKey);
  void FitNavigationHeight();

  PreferencesPageArgs args_;
  QListWidget* nav_;
  QStackedWidget* stack_;
  QPushButton* apply_;
  std::vector<PageRow> pages_;
  int navWidth_ = 0;
  int current_ = -1;
};

// Runs the sheet modally at a start page; what commands 31107, 30978 and the camera pane's
// options command call.
void RunPreferencesSheet(QWidget* parent, QWidget* captureDialog, int startPage);
// The grids page's index in this edition (command 30978).
int GridsPageIndex(bool astronomy);
// The general options page's index in this edition (the camera pane's options command).
int OptionsPageIndex(bool astronomy);
// Fills the popups that follow the sheet's settings as they open: the grid presets, the cameras
// and the length units.
void InstallPopupFillers();
