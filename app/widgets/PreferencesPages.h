// The pages of the preferences sheet that modules add: what the sheet hands them and the makers
// they register by the page's class name.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "app/widgets/PropertyPage.h"

class Profile;
class QWidget;

// What the sheet hands to the pages it builds.
struct PreferencesPageArgs {
  bool astronomy = false;
  Profile* profile = nullptr;
  QWidget* captureDialog = nullptr;  // the camera pane's capture-group dialog, or none
  int batchNumber = 10;              // BatchRecord\Number, 2..10000
  int batchInterval = 10;            // BatchRecord\Inteval in seconds, 0..36000
  QStringList targets;               // the astronomy target list
};

// Pages owned by other modules register their factory by class name ("CQuickSavePage", ...).
// Without a factory the sheet shows an empty page with the page's caption.
using PreferencesPageFactory = std::function<CPropertyPage*(const PreferencesPageArgs& args, QWidget* parent)>;
void RegisterPreferencesPage(const char* className, PreferencesPageFactory factory);
// The page a registered factory makes; null when none is registered or it makes none.
CPropertyPage* MakeRegisteredPreferencesPage(const char* className, const PreferencesPageArgs& args, QWidget* parent);
